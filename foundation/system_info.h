// Facts about the machine and the running program: versions and how they
// compare, folders, drives, a compact time stamp, window centring and a URL
// test. Nothing here keeps state; every function may be called from any
// thread and reports failure only through an empty, zero, "-" or false result.
//
// The rules that need no system call are portable (system_info.cpp) and are
// what the Windows functions (system_info_win32.cpp) are built from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/sys.h"

#ifdef _WIN32
#include <windows.h>
#endif

// ---------------------------------------------------------------- portable

// The four parts of a dotted version, as "%d.%d.%d.%d" scans it: every part
// starts at 0 and scanning stops at the first character that does not fit
// (leading blanks before a number and a sign are accepted, as by %d). A
// number beyond the range of int is held at INT_MAX or INT_MIN.
using VersionParts = std::array<int, 4>;
VersionParts ParseVersion(const std::wstring& text);

// 1 when a is the higher version, -1 when lower, 0 when equal: the parts are
// compared as signed numbers from the left, so "1.2" equals "1.2.0.0" and
// "1.10" is higher than "1.9".
int CompareVersion(const std::wstring& a, const std::wstring& b);

// True for "http://" followed by at least one character, or "https://"
// followed by at least one character, after trimming blanks at both ends.
// The scheme is compared case-sensitively.
bool IsHttpUrl(const std::wstring& text);

// "%Y%m%d%H%M%S" of the given time: 14 digits.
std::wstring FormatTimeStamp(const sys::LocalTime& time);
// FormatTimeStamp of the local time now.
std::wstring GetTimeStampString();

// Looks an environment variable up: true and its value when it exists.
using EnvironmentLookup = std::function<bool(const std::wstring& name, std::wstring* value)>;

// The Program Files folders from the environment, each ending with one "\".
// A 32-bit process on 64-bit Windows (PROCESSOR_ARCHITEW6432 set) gets the
// 32-bit folder (ProgramFiles(x86)) in first and the native one (the same
// with every " (x86)" removed) in second; the result says whether
// ProgramFiles(x86) was there. Otherwise first gets ProgramFiles, second is
// left as it is, and the result says whether ProgramFiles was there. A folder
// that is not found leaves its out value unchanged.
bool ChooseProgramFilesDirs(const EnvironmentLookup& lookup, std::wstring& first, std::wstring& second);

// base + brand + "\", "Brantivo" standing in for an empty brand; empty when
// the base is empty. The base ends with "\".
std::wstring BrandFolderPath(const std::wstring& base, const std::wstring& brand);

// Appends to `list`, in their order, the roots of `roots` (the system's
// drive-root list: zero-terminated strings one after the other) for which
// isFixed says yes; the list is not cleared. Returns the list's new size.
using FixedDriveTest = std::function<bool(const std::wstring& root)>;
size_t AppendFixedDrives(const std::wstring& roots, const FixedDriveTest& isFixed, std::vector<std::wstring>& list);

// Where a window of the given size sits centred on a screen of the given
// size, halves truncated toward zero. False (and x, y untouched) when the
// screen size is 0 or the window is wider or taller than the screen.
bool CenteredPosition(int screenWidth, int screenHeight, int windowWidth, int windowHeight, int* x, int* y);

#ifdef _WIN32
// ---------------------------------------------------------------- Windows

// The user's temporary folder, ending with "\"; empty when the system gives
// no path or one longer than 259 characters.
std::wstring GetTempDir();

// The full path of a program of the system folder (GetSystemDirectory,
// "C:\Windows\system32\" + name) and of the Windows folder ("C:\Windows\"
// + name): an elevated program starts system programs by these paths, never
// by a bare name the search path resolves. Empty when the folder is unknown.
std::wstring SystemProgramPath(const std::wstring& name);
std::wstring WindowsProgramPath(const std::wstring& name);

// "major.minor.build" of Windows, each in decimal; empty when unreadable.
std::string GetOsVersionWithBuild();

// HKLM "Software\Microsoft\Internet Explorer" value "Version", read in the
// 64-bit view under WOW64; "-" when missing or empty.
std::wstring GetIeVersion();

// True when this 32-bit process runs on 64-bit Windows.
bool IsWow64();

// The fixed file version of the file's version resource as
// "%d.%d.%d.%d"; false (and `version` untouched) without one.
bool GetFileVersionString(const std::wstring& path, std::wstring& version);
// The running program's file version; empty when it has none.
std::wstring GetModuleVersion();
// The running program's file name with its extension.
std::wstring GetModuleFileNameOnly();

// ChooseProgramFilesDirs over the process environment.
bool GetProgramFilesDirs(std::wstring& first, std::wstring& second);

// base + brand + "\" ("Brantivo" for an empty brand), created with all its
// parents when missing; empty when the base folder cannot be found. The path
// is returned even when creating it failed. Bases: the all-users documents
// folder, the temporary folder, the running program's folder.
std::wstring GetCommonDocumentsBrandDir(const std::wstring& brand);
std::wstring GetTempBrandDir(const std::wstring& brand);
std::wstring GetExeBrandDir(const std::wstring& brand);

// The local application-data folder of the user who owns the desktop (the
// shell's desktop window); empty when any step fails.
std::wstring GetShellUserLocalAppData();
// The same for the user of the process that owns `window`: impersonates that
// user on the calling thread for the shell query and reverts before it
// returns. Empty for a null window or when any step fails.
std::wstring GetLocalAppDataOfWindowOwner(HWND window);

// Bytes free to the calling user (quota respected) on the folder's volume;
// 0 on failure.
uint64_t GetDiskFreeBytes(const std::wstring& folder);

// Appends the root ("C:\") of every fixed drive, in the system's order, and
// returns the list's new size; the list is not cleared.
size_t GetFixedDrives(std::vector<std::wstring>& list);

// Moves the window to the centre of the primary screen, keeping its size,
// z-order and activation. False for a null or unreadable window, an unknown
// screen size, or a window wider or taller than the screen (not moved).
bool CenterWindowOnScreen(HWND window);
#endif
