// .NET Framework detection: the registry test of the installed framework
// lines, the run of the .NET checker (NFWCHK.exe, carried in the resources),
// the plain hidden process runner that starts it, and the program's own path.
// Nothing here keeps state or logs; every failure gives false.
//
// The version rules at the top are portable (dotnet.cpp); the rest needs
// Windows (dotnet_win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- Portable rules ----

// The integer value of the text's beginning, as the C runtime's _wtoi reads
// it: leading white space, an optional sign, digits; 0 without digits; values
// beyond the int range are clamped.
int DotNetTextToInt(const std::wstring& text);

// A required version "major.minor[.more]": major is the value of the text
// before the first ".", minor that of the text between the first and the
// second "." (or to the end).
struct DotNetRequirement {
    int major;
    int minor;
};
DotNetRequirement ParseDotNetRequirement(const std::wstring& required);
// Only the 2, 3 and 4 lines are understood.
bool IsKnownDotNetMajor(int major);

// The framework line an NDP subkey names: from its second character up to the
// first "." ("v2.0.50727" gives "2", "v4" gives "4"); empty for names of one
// character or less.
std::wstring DotNetLineOfSubkey(const std::wstring& name);
// The minor of an installed "Version" text: the value between its first and
// second "." ("4.8.03761" gives 8).
int DotNetMinorOfVersion(const std::wstring& version);

// Whether installed line `line` (2, 3 or 4) at minor `installedMinor` meets
// the requirement: lines 2 and 3 meet an older major or the same major with a
// minor at least the required one; line 4 meets only a 4.x requirement with
// a minor at least the required one.
bool DotNetLineMeets(int line, int installedMinor, const DotNetRequirement& required);

// One installed framework line as the registry records it below NDP.
struct InstalledDotNet {
    int line = 0;          // 2, 3 or 4: the subkey's line
    std::wstring version;  // its "Version" text
    uint32_t release = 0;  // "Release" of the 4 line (4.5 and later); 0 when absent
};

// The version a 4-line "Release" value stands for ("4.5" to "4.8.1"); empty
// below 4.5's first value.
std::wstring DotNetVersionOfRelease(uint32_t release);

// Whether an installed line meets the whole required version, compared with
// CompareVersion: "4.6.2" is not met by 4.6.1. Lines 2 and 3 (the 2.0
// runtime) meet requirements of major 2 and 3 by their Version text. Line 4
// meets 4.x requirements by the version its Release stands for, or without
// one by the major and minor of its Version (the third part of a 4-line
// Version is a build number, not a patch level). Other majors are never met.
bool DotNetInstalledMeets(const std::vector<InstalledDotNet>& installed, const std::wstring& required);

// The command line for a program started with its own application name: the
// program path in quotes, then a blank and `parameters` when there are any.
std::wstring QuotedCommandLine(const std::wstring& program, const std::wstring& parameters);

// ---- Windows ----

// True when an installed framework line under
// HKLM\Software\Microsoft\NET Framework Setup\NDP meets `required`.
bool IsDotNetVersionInstalled(const std::wstring& required);

// The lines whose "Install" is 1 under
// HKLM\Software\Microsoft\NET Framework Setup\NDP, in enumeration order.
std::vector<InstalledDotNet> ReadInstalledDotNet();
// DotNetInstalledMeets over ReadInstalledDotNet.
bool IsDotNetWholeVersionInstalled(const std::wstring& required);

// True when a runtime 2.0 policy key exists and "InstallRoot" of
// HKLM\SOFTWARE\Microsoft\.NETFramework\ is a non-empty REG_SZ.
bool HasDotNet2Policy();

// RunHiddenAndCheckExit(program, parameters) with "NoGuiFromShim" set for the
// run and the system's error boxes switched off; false without running
// anything when `program` is empty or HasDotNet2Policy is false. A
// "NoGuiFromShim" that was absent or 0 before is removed afterwards; one that
// was set stays.
bool RunDotNetCheckerQuiet(const std::wstring& program, const std::wstring& parameters = std::wstring());

// Starts `program` (its path as the application name, the command line
// quoted, no handles inherited) hidden and without a window, waits up to 20
// seconds (then terminates it) and returns true when it ended with exit
// code 0.
bool RunHiddenAndCheckExit(const std::wstring& program, const std::wstring& parameters = std::wstring());

// The full path of the program's own executable.
std::wstring GetModulePath();

namespace dotnet_detail {

// Where the functions above read: the machine's keys, or a test's own tree.
struct DotNetKeys {
    bool currentUser;  // HKEY_CURRENT_USER instead of HKEY_LOCAL_MACHINE
    std::wstring ndp;
    std::wstring policyV20;
    std::wstring policyV2050727;
    std::wstring framework;
};
DotNetKeys MachineDotNetKeys();

bool IsDotNetVersionInstalledIn(const DotNetKeys& keys, const std::wstring& required);
bool HasDotNet2PolicyIn(const DotNetKeys& keys);
std::vector<InstalledDotNet> ReadInstalledDotNetIn(const DotNetKeys& keys);
bool RunDotNetCheckerQuietIn(const DotNetKeys& keys, const std::wstring& program, const std::wstring& parameters,
                             unsigned long limitMs);

constexpr unsigned long kCheckerLimitMs = 20000;
bool RunHiddenAndCheckExitWithin(const std::wstring& program, const std::wstring& parameters, unsigned long limitMs);

}  // namespace dotnet_detail
