// Processes, shell operations and shortcuts: free functions over the Windows
// shell and process interfaces, and the small path and URL rules beside them.
// None keeps state; each runs on its caller's thread and blocks it.
//
// The rules at the top are portable (process_rules.cpp); the rest needs
// Windows (process_win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- Portable rules ----

// True when `path` lies in `windowsFolder` or in a Program Files folder
// ("Program Files", "Program Files (x86)") of the drive root that begins
// `windowsFolder`. Both get a "\" appended before the substring tests, so
// C:\WindowsApps is not inside C:\Windows. Letters a to z compare ignoring
// case, as the file system does. An empty `windowsFolder` protects nothing.
bool IsPathInSystemFolders(const std::wstring& path, const std::wstring& windowsFolder);

// url with "?_t=" + seconds inserted before its "#fragment" (at the end when
// it has none), "&_t=" when the part before the fragment already holds a "?";
// the seconds as an unsigned decimal.
std::wstring AppendTimestampParamAt(const std::wstring& url, uint32_t seconds);
// The same with the current time in whole seconds since 1970 (low 32 bits):
// defeats caches for the server configuration request and the web views.
std::wstring AppendTimestampParam(const std::wstring& url);

// The probe file IsFolderWritable creates: folder, a "\" unless the folder
// ends with one, "pym", `unique` and ".tmp". Empty for an empty folder.
std::wstring WritableProbePath(const std::wstring& folder, const std::wstring& unique);

// The verb RunExe starts programs with: "runas" when the Windows version
// could be read and its major version is 6 or higher, else "open".
const wchar_t* ShellVerbForVersion(bool versionKnown, unsigned long majorVersion);

// The parameter line as RunExe logs it: an installer's argument line carries
// the product token and may end with the user's clipboard text, and the log
// is uploaded. Words before the first switch (a "/" word) stay as they are.
// From the first switch on, the installer's own switches stay with their
// values (/VERYSILENT, /NOPAGE, /LANG=, /LOG=, /PYMWIN=, /PID=,
// /installpath: "...", /DIR=, /SCENE_CODE=, /NOTRUN, /HOSTINFOPATH=; names in
// any case, values a word or a quoted text), /TOKEN_PRODUCTINSTALL_ARG= keeps
// its name and its value becomes "***", and anything else (another switch, a
// switch named a second time, free text such as the clipboard's) makes the
// rest of the line "***".
std::wstring MaskParameterLine(const std::wstring& parameters);

// MD5 hex texts compare ignoring the case of a to f; an empty text matches
// nothing.
bool Md5HexEquals(const std::string& a, const std::string& b);

// ---- Windows ----

// True when the path lies in the Windows folder (environment variable
// "windir") or a Program Files folder of its drive; false without "windir".
bool IsProtectedSystemPath(const std::wstring& path);

// True when a new file can be created in `folder`. The probe is created
// exclusively under a name of its own (an existing file is never opened or
// truncated) and removed again; an empty folder is not writable.
bool IsFolderWritable(const std::wstring& folder);

// RunExe's results that are not exit codes of a started program. A started
// program's own exit code is passed on unchanged, whatever its value, so
// callers that must tell them apart use RunExeChecked.
constexpr int kRunExeCannotOpen = -1;      // the program file cannot be opened
constexpr int kRunExeDigestMismatch = -2;  // its MD5 is not the expected one; nothing started
constexpr int kRunExeNotStarted = -3;      // the shell started no process

enum class RunExeStatus { Ran, CannotOpen, DigestMismatch, NotStarted };
struct RunExeResult {
    RunExeStatus status = RunExeStatus::NotStarted;
    int exitCode = kRunExeNotStarted;  // the program's exit code when status is Ran, else the constant above
};

// Starts `path` elevated where Windows has elevation (ShellVerbForVersion),
// shown normally, with `parameters` as its parameter line, waits without
// time limit and returns its exit code. The log shows the line masked
// (MaskParameterLine).
//
// Unless skipLock, the program file is opened for reading with sharing that
// denies writing and deleting, and stays open until the program has ended.
// With a non-empty `expectedMd5` (32 hex digits) the file is read through that
// same handle immediately before the start, and a different digest starts
// nothing; a digest implies the lock even when skipLock is set. skipLock
// without a digest is for the system's own programs (by their full path,
// SystemProgramPath), which need no lock of ours.
RunExeResult RunExeChecked(const std::wstring& path, const std::wstring& parameters, bool skipLock,
                           const std::string& expectedMd5 = std::string());
// RunExeChecked for a downloaded package that may have several right
// digests (the current one and earlier ones): always locked, read through
// the lock immediately before the start, and started only when its MD5 is
// one of acceptedMd5 (case of a to f ignored). An empty list accepts
// nothing: a package without a known digest is never started.
RunExeResult RunExeVerified(const std::wstring& path, const std::wstring& parameters,
                            const std::vector<std::string>& acceptedMd5);

// RunExeVerified for an elevated run that nothing beside the package can
// reach: the package is opened against writing and deleting and its MD5
// read through that handle; only when it is one of acceptedMd5 are those
// bytes copied into a new folder of CreateAdminOnlyFolder under `runBase`,
// the copy's MD5 computed as it is written and compared again. The copy,
// kept from writing while it runs, is what starts (with the compatibility
// layer when one is named); afterwards its layer is removed, and the folder
// with all it holds then (what is still in use goes at the next start of
// the system). A copy that cannot be made starts nothing (kRunExeNotStarted).
RunExeResult RunExeVerifiedCopy(const std::wstring& path, const std::wstring& parameters,
                                const std::vector<std::string>& acceptedMd5, const std::wstring& compatLayer,
                                const std::wstring& runBase);
// Where RunExeVerifiedCopy's folders go: the Windows folder's "Temp\", in
// which users may create files but not remove what others made; empty when
// it is no folder.
std::wstring AdminRunBase();
// A new folder "pymrun_<process>_<n>_<random>\" under `parent` (the random
// part from the system's cryptographic source, so nobody can make the names
// ahead) whose access list,
// protected from what the parent passes on, gives full control to the system
// and the administrators and nothing to anyone else (passed on to what is
// made inside); its path with a trailing "\", empty when none was made.
std::wstring CreateAdminOnlyFolder(const std::wstring& parent);
// That access list as SDDL: protected, full control for the system and the
// administrators, passed on to files and folders inside.
extern const wchar_t kAdminOnlyAccessList[];
// The MD5 (32 lower-case hex digits) of the whole file read through a handle
// that denies writing and deleting; "" when it cannot be read.
std::string Md5HexOfFileLocked(const std::wstring& path);

// RunExeChecked's exit code, or the kRunExe constant of its failure.
int RunExe(const std::wstring& path, const std::wstring& parameters, bool skipLock,
           const std::string& expectedMd5 = std::string());

// The shell's folder picker rooted at the computer folder that lists the
// drives, with `prompt` as its text; the chosen folder's file system path,
// empty when cancelled or when the item has no path. `owner` is an HWND; the
// calling thread has COM initialised as a single-threaded apartment.
std::wstring BrowseForFolder(void* owner, const std::wstring& prompt);

// A link desktop\name.lnk to folder\name with folder as working directory,
// overwriting one of that name. False only when COM cannot be initialised;
// a missing desktop folder or a failed save is silent.
bool CreateDesktopShortcut(const std::wstring& name, const std::wstring& folder);
// Deletes desktop\<running program's file name>.lnk through the shell, or
// directly when the shell fails. True when the shell deleted it or there is
// no desktop folder. Does not initialise COM.
bool DeleteDesktopShortcut();

namespace process_detail {

// RunExeChecked with the verb given: the start under "open" is the branch
// Windows before Vista takes, which a newer system (or Wine) never picks.
RunExeResult RunExeWithVerb(const std::wstring& path, const std::wstring& parameters, bool skipLock,
                            const std::string& expectedMd5, const wchar_t* verb);

// The shortcut functions with the desktop folder given (empty: none found).
// COM must be initialised by the caller of CreateShortcutOn.
void CreateShortcutOn(const std::wstring& desktop, const std::wstring& name, const std::wstring& folder);
bool DeleteShortcutOn(const std::wstring& desktop, const std::wstring& name);

}  // namespace process_detail
