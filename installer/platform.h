// The manager's seam to the machine: every fact and effect its rules need of
// the system (folders, drives and free space, files, the registry's product
// records, .NET keys and client identity, the clipboard, the .NET checker's
// run, the installers' runs, the shell's starts of the product and the
// browser, the hidden start of a forked copy, the program's own resources).
// The manager's phases call nothing of the system but this.
//
// SystemPlatform (platform_win32.cpp) is the real one, tested under Wine;
// FakePlatform (testing/platform_fake.h) answers from a table of machine facts, so
// the manager's rules run natively under the sanitizers and the preparation
// tool can replay a machine from a JSON file.
//
// Paths are Windows paths ("\" separates); folders end with "\". Every call
// reports failure only through its result; none throws. Calls may come from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/lang_mgr.h"
#include "foundation/process.h"

// One start through the shell (ShellExecuteW).
struct ShellStart {
    std::wstring verb;  // empty: the default verb
    std::wstring file;
    std::wstring parameters;
    std::wstring folder;   // empty: none
    bool activate = true;  // shown normally; false: shown without activation
};

// How a run of the .NET checker went.
enum class DotNetCheckerRun {
    kNotWritten,  // its files could not be written: nothing was started
    kFailed,      // it ran (or could not start) and did not end with 0
    kPassed,      // it ended with exit code 0
};

class IPlatform {
public:
    virtual ~IPlatform() = default;

    // ---- the system and its folders
    // This 32-bit process runs on 64-bit Windows.
    virtual bool IsWow64() = 0;
    // The 32-bit and the 64-bit Program Files folder, as GetProgramFilesDirs
    // (foundation/system_info.h) chooses them.
    virtual bool ProgramFilesDirs(std::wstring* first, std::wstring* second) = 0;
    // The Windows folder ("C:\Windows"); empty when it cannot be read.
    virtual std::wstring WindowsFolder() = 0;
    // The user's temporary folder, ending with "\".
    virtual std::wstring TempDir() = 0;
    // base + brand + "\", created: the all-users documents, the temporary
    // folder, the running program's folder. Empty without the base.
    virtual std::wstring CommonDocumentsBrandDir(const std::wstring& brand) = 0;
    virtual std::wstring TempBrandDir(const std::wstring& brand) = 0;
    virtual std::wstring ExeBrandDir(const std::wstring& brand) = 0;
    // The local application-data folder of the user who owns the desktop.
    virtual std::wstring ShellUserLocalAppData() = 0;
    // The system's and the user's locale.
    virtual LocaleIds Locales() = 0;

    // ---- drives and files
    // The roots of the fixed drives ("C:\"), in the system's order.
    virtual std::vector<std::wstring> FixedDrives() = 0;
    // Bytes free to this user on the folder's volume; 0 on failure.
    virtual uint64_t DiskFreeBytes(const std::wstring& folder) = 0;
    virtual bool IsDirectory(const std::wstring& path) = 0;
    // A new file can be created in the folder; *error gets the system's
    // error when not.
    virtual bool IsFolderWritable(const std::wstring& folder, int* error) = 0;
    // Creates every missing folder of the path; true when all exist.
    virtual bool CreateFolderChain(const std::wstring& path) = 0;
    // The size of a file that opens for reading; -1 when it does not open.
    virtual int64_t FileSize(const std::wstring& path) = 0;
    // The whole file when it holds at most maxBytes bytes.
    virtual bool ReadFileBytes(const std::wstring& path, size_t maxBytes, std::string* bytes) = 0;
    // The MD5 (hex) of the whole file, read through a handle that denies
    // writing and deleting while it reads; empty when it cannot be read.
    virtual std::string FileMd5(const std::wstring& path) = 0;
    // Writes the bytes to a temporary file beside `path` and renames it into
    // place, so a reader sees the old file or the new one, never a part.
    virtual bool WriteFileReplacing(const std::wstring& path, const std::string& bytes) = 0;
    // True when the file is gone afterwards (also when it never existed).
    virtual bool RemoveFile(const std::wstring& path) = 0;

    // ---- the registry
    // "InstallPath" of the maker's record of the installed product.
    virtual std::wstring InstalledProductPath(const std::wstring& brand, int productId) = 0;
    virtual bool IsSiblingProductInstalled() = 0;
    // The installed .NET Framework meets the whole required version.
    virtual bool IsDotNetInstalled(const std::wstring& required) = 0;
    // The client identity, created on first use.
    virtual std::wstring ClientSign(const std::wstring& brand) = 0;
    virtual void WriteChannelRecord(const std::wstring& productId, const std::wstring& appId,
                                    const std::wstring& channel) = 0;
    virtual std::wstring DefaultChannel() = 0;

    // ---- the clipboard
    // The clipboard's text (CF_TEXT, ANSI bytes up to the first zero), read
    // within the size of its data and at most maxBytes bytes; *longer is set
    // when it held more. Empty when there is no text or it cannot be read.
    virtual std::string ClipboardText(size_t maxBytes, bool* longer) = 0;

    // ---- processes
    // Writes the checker and its configuration into a new folder of this
    // process's own under baseFolder, one that only administrators and the
    // system can write (files created new, never opened when
    // they exist), keeps both open against writing while it runs, starts it
    // hidden with its path as the application name, then removes what it
    // wrote. Nothing runs when the files cannot be written whole.
    virtual DotNetCheckerRun RunDotNetChecker(const std::wstring& baseFolder, const std::string& checker,
                                              const std::string& configuration) = 0;

    // ---- installers, the shell and the forked copy
    // Opens the package against writing and deleting and reads it through
    // that handle; only when its MD5 is one of acceptedMd5 (an empty list
    // accepts nothing) copies those bytes into a new folder of its own that
    // only administrators and the system can write, checking the copy's
    // digest again as it is written, gives the copy the compatibility layer
    // (registry) when one is named, starts the copy elevated and shown with
    // the parameter line and waits for it without a time limit. The copy is
    // kept from writing while it runs, then removed with its folder; nothing
    // the package's own folder holds is beside the program that runs.
    virtual RunExeResult RunInstaller(const std::wstring& package, const std::wstring& parameters,
                                      const std::vector<std::string>& acceptedMd5, const std::wstring& compatLayer) = 0;
    // The fixed file version of a file's version resource ("a.b.c.d"); empty
    // without one.
    virtual std::wstring FileVersion(const std::wstring& path) = 0;
    // The shell's result: above 32 is success.
    virtual int ShellOpen(const ShellStart& start) = 0;
    // The preferred browser's executable (chrome, firefox, Safari, opera, as
    // the registry names them); empty when none is found.
    virtual std::wstring PreferredBrowser() = 0;
    // The sibling product's executable from its registry record; empty
    // without one.
    virtual std::wstring SiblingProductExe() = 0;
    // The running program's full path.
    virtual std::wstring ProgramPath() = 0;
    // Starts the command line hidden, without a window, inheriting the
    // caller's handles, environment and folder, and does not wait; false
    // (with the system's error) when no process started.
    virtual bool StartHidden(const std::wstring& commandLine, uint32_t* error) = 0;

    // ---- the program itself
    // A resource of the program's own module; false when missing (an empty
    // one gives true and no bytes).
    virtual bool ResourceBytes(const std::wstring& type, int id, std::string* bytes) = 0;
    // The four parts of the program's fixed file version; false without a
    // version resource.
    virtual bool ProgramVersion(uint16_t parts[4]) = 0;
};

#ifdef _WIN32
// The real machine.
std::unique_ptr<IPlatform> MakeSystemPlatform();
#endif
