/*
 * Tests the .NET Framework detection in two halves. The portable rules are driven from tables on
 * every platform. The Windows half points the registry functions at a private tree under
 * HKEY_CURRENT_USER by way of DotNetKeys, and starts a helper program in the checker's place to
 * observe exit codes, time limits, handles and process state. Where a test must look while the
 * child is alive, the runner works on a second thread and the test waits for a file that the child
 * writes. The last tests read the checker and its configuration from this executable's own
 * resources.
 */
#include "foundation/dotnet.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include <pugixml.hpp>

#include "foundation/path.h"
#include "foundation/test_support.h"
#endif

namespace {

TEST(DotNetRules, TextToIntReadsLikeTheRuntime) {
    struct Case {
        const wchar_t* text;
        int value;
    };
    // "0050727" shows that leading zeros do not switch to octal. The lowest int is written as a
    // subtraction because 2147483648 does not fit an int literal.
    const Case cases[] = {
        {L"4", 4},
        {L"  12x", 12},
        {L"-3", -3},
        {L"+7", 7},
        {L"", 0},
        {L"x1", 0},
        {L"0050727", 50727},
        {L"-", 0},
        {L"99999999999", 2147483647},
        {L"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(DotNetTextToInt(c.text), c.value) << c.text;
}

TEST(DotNetRules, RequirementsSubkeysAndVersions) {
    struct Requirement {
        const wchar_t* text;
        int major, minor;
        bool known;
    };
    // "v4.0" gives major 0 because reading stops at the "v": a requirement is written without the
    // prefix that the registry's subkeys carry.
    const Requirement requirements[] = {
        {L"2.0", 2, 0, true},  {L"3.5", 3, 5, true},  {L"4.8", 4, 8, true}, {L"4.7.2", 4, 7, true}, {L"4", 4, 0, true},
        {L"1.1", 1, 1, false}, {L"5.0", 5, 0, false}, {L"", 0, 0, false},   {L"v4.0", 0, 0, false},
    };
    for (const Requirement& r : requirements) {
        const DotNetRequirement parsed = ParseDotNetRequirement(r.text);
        EXPECT_EQ(parsed.major, r.major) << r.text;
        EXPECT_EQ(parsed.minor, r.minor) << r.text;
        EXPECT_EQ(IsKnownDotNetMajor(parsed.major), r.known) << r.text;
    }

    EXPECT_EQ(DotNetLineOfSubkey(L"v2.0.50727"), L"2");
    EXPECT_EQ(DotNetLineOfSubkey(L"v3.5"), L"3");
    EXPECT_EQ(DotNetLineOfSubkey(L"v4"), L"4");
    EXPECT_EQ(DotNetLineOfSubkey(L"v4.0"), L"4");
    // The first character is dropped whatever it is, so a subkey that names no framework still
    // gives a text; DotNetTextToInt reads "DF" as 0, which is no known line.
    EXPECT_EQ(DotNetLineOfSubkey(L"CDF"), L"DF");
    EXPECT_EQ(DotNetLineOfSubkey(L"v"), L"");
    EXPECT_EQ(DotNetLineOfSubkey(L""), L"");

    EXPECT_EQ(DotNetMinorOfVersion(L"4.8.03761"), 8);
    EXPECT_EQ(DotNetMinorOfVersion(L"4.7.03062"), 7);
    EXPECT_EQ(DotNetMinorOfVersion(L"3.5"), 5);
    EXPECT_EQ(DotNetMinorOfVersion(L"4"), 0);
}

TEST(DotNetRules, WhichLineMeetsWhichRequirement) {
    struct Case {
        int line, minor;
        DotNetRequirement required;
        bool met;
    };
    const Case cases[] = {
        {2, 0, {2, 0}, true},  {3, 5, {2, 0}, true},  {3, 0, {3, 5}, false}, {3, 5, {3, 5}, true},
        {2, 0, {3, 0}, false}, {4, 8, {4, 8}, true},  {4, 7, {4, 8}, false}, {4, 8, {2, 0}, false},
        {4, 8, {3, 5}, false}, {3, 5, {4, 0}, false}, {2, 0, {2, 1}, false}, {4, 0, {4, 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DotNetLineMeets(c.line, c.minor, c.required), c.met)
            << "line " << c.line << "." << c.minor << " for " << c.required.major << "." << c.required.minor;
    }
}

TEST(DotNetRules, WholeVersionIsCompared) {
    EXPECT_EQ(DotNetVersionOfRelease(394254), L"4.6.1");
    // This value is in no table entry; it lies between those of 4.6.1 and 4.6.2 and must count as
    // the lower one.
    EXPECT_EQ(DotNetVersionOfRelease(394271), L"4.6.1");
    EXPECT_EQ(DotNetVersionOfRelease(394802), L"4.6.2");
    EXPECT_EQ(DotNetVersionOfRelease(528372), L"4.8");
    EXPECT_EQ(DotNetVersionOfRelease(999999), L"4.8.1");
    // One below the lowest entry, so there is no version to name.
    EXPECT_EQ(DotNetVersionOfRelease(378388), L"");
    struct Case {
        std::vector<InstalledDotNet> installed;
        const wchar_t* required;
        bool met;
    };
    // v462 and noRelease have the same Version text and differ only in the release, so their
    // different answers for 4.6.2 come from the release alone. A release of 0 stands for an absent
    // value.
    const InstalledDotNet v461 = {4, L"4.6.01586", 394254}, v462 = {4, L"4.6.01590", 394802},
                          v48 = {4, L"4.8.03761", 528040}, v40 = {4, L"4.0.30319", 0}, noRelease = {4, L"4.6.01590", 0},
                          v35 = {3, L"3.5.30729.4926", 0}, v20 = {2, L"2.0.50727.4927", 0};
    const Case cases[] =
        {
            {{v461}, L"4.6.2", false},  // major and minor alone would say yes
            {{v461}, L"4.6.1", true},       {{v462}, L"4.6.2", true}, {{v48}, L"4.7.2", true},
            {{v48}, L"4.8.1", false},       {{v40}, L"4.0", true},    {{v40}, L"4.5", false},
            {{noRelease}, L"4.6", true},  // without a release only major and minor are known
            {{noRelease}, L"4.6.2", false}, {{v35}, L"3.5", true},    {{v35}, L"2.0", true},
            {{v20}, L"3.0", false},         {{v48}, L"3.5", false},  // the 4 runtime does not run 2.0 programs
            {{v35, v48}, L"4.8", true},     {{v48}, L"5.0", false},   {{}, L"2.0", false},
        };
    for (const Case& c : cases) {
        // The wide text is narrowed character by character for the message, which is enough for
        // digits and dots.
        EXPECT_EQ(DotNetInstalledMeets(c.installed, c.required), c.met)
            << std::string(c.required, c.required + wcslen(c.required));
    }
}

TEST(DotNetRules, CommandLineQuotesTheProgram) {
    // The path holds two blanks, and without parameters no blank may follow the closing quote.
    EXPECT_EQ(QuotedCommandLine(L"C:\\Program Files\\a b\\x.exe", L""), L"\"C:\\Program Files\\a b\\x.exe\"");
    EXPECT_EQ(QuotedCommandLine(L"C:\\x.exe", L"exit 3"), L"\"C:\\x.exe\" exit 3");
}

#ifdef _WIN32

// A registry tree of the test's own under HKCU\Software\PymTest, removed with
// the object.
class TestTree {
public:
    // The process id keeps test programs running side by side apart, and the deletion clears what
    // an earlier process with the same id may have left. Within one process all objects share this
    // path, so constructing a second one empties the tree of the first.
    TestTree() : m_path(L"Software\\PymTest\\dotnet_" + std::to_wstring(GetCurrentProcessId())) {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }
    ~TestTree() {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        // RegDeleteKeyW refuses a key that has subkeys, so the tree of another test process still
        // at work survives this.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\PymTest");  // only when empty
    }
    std::wstring Path(const std::wstring& sub) const { return m_path + L"\\" + sub; }

    void SetDword(const std::wstring& sub, const wchar_t* name, DWORD value, DWORD type = REG_DWORD) {
        // Reverses the bytes so that memory holds the order the type promises: 1 becomes
        // 0x01000000, stored on a little-endian machine as 00 00 00 01.
        if (type == REG_DWORD_BIG_ENDIAN)
            value = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
        Set(sub, name, type, &value, sizeof(value));
    }
    void SetText(const std::wstring& sub, const wchar_t* name, const std::wstring& text) {
        // The size of a REG_SZ value is given in bytes and includes the terminating zero, so even
        // an empty text stores one character.
        Set(sub, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    // Without data Set stops after creating the key. Missing parents are created along with it, so
    // "policy\\v2.0" needs no call for "policy".
    void MakeKey(const std::wstring& sub) { Set(sub, nullptr, 0, nullptr, 0); }

    // The DWORD value, or -1 when it is absent.
    long long ReadDword(const std::wstring& sub, const wchar_t* name) const {
        DWORD value = 0;
        DWORD size = sizeof(value);
        // The type flag lets only a DWORD through, so a value of another type reads as absent too.
        // The return type is wider than a DWORD to keep -1 apart from 0xFFFFFFFF.
        if (RegGetValueW(HKEY_CURRENT_USER, Path(sub).c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
            ERROR_SUCCESS) {
            return -1;
        }
        return value;
    }

    dotnet_detail::DotNetKeys Keys() const {
        // The order is that of the members of DotNetKeys, and the leading true selects
        // HKEY_CURRENT_USER. The last path ends in a backslash as the machine's key does in the
        // header, while the tests write to the same key without one.
        return {true, Path(L"NDP"), Path(L"policy\\v2.0"), Path(L"policy\\v2.0.50727"), Path(L"NETFramework\\")};
    }

private:
    void Set(const std::wstring& sub, const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        // ASSERT_EQ leaves only Set when it fails; the calling test is marked as failed but runs
        // on. It also requires that Set returns void.
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, Path(sub).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        if (data != nullptr) {
            EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        }
        RegCloseKey(key);
    }

    std::wstring m_path;
};

TEST(DotNetRegistry, InstalledLinesMeetRequirements) {
    struct Line {
        const wchar_t* subkey;  // below NDP
        const wchar_t* version;
    };
    struct Case {
        std::vector<Line> lines;
        const wchar_t* required;
        bool met;
    };
    // 1.1 and 5.0 are refused although lines are installed: their majors are unknown, and a newer
    // line does not make up for that.
    const Case cases[] = {
        {{{L"v4\\Full", L"4.7.03062"}}, L"4.8", false},
        {{{L"v4\\Full", L"4.8.03761"}}, L"4.8", true},
        {{{L"v3.5", L"3.5.30729.4926"}}, L"2.0", true},
        {{{L"v4\\Full", L"4.8.03761"}}, L"3.5", false},
        {{{L"v4\\Full", L"4.8.03761"}}, L"2.0", false},
        {{{L"v2.0.50727", L"2.0.50727.4927"}}, L"2.0", true},
        {{{L"v2.0.50727", L"2.0.50727.4927"}}, L"3.0", false},
        // The 4 line's facts live in its "Full" subkey only.
        {{{L"v4", L"4.8.03761"}}, L"4.0", false},
        {{{L"v2.0.50727", L"2.0.50727.4927"}, {L"v3.0", L"3.0.30729"}, {L"v4\\Full", L"4.8.03761"}}, L"3.0", true},
        {{{L"v3.5", L"3.5.30729"}, {L"v4\\Full", L"4.8.03761"}}, L"1.1", false},
        {{{L"v3.5", L"3.5.30729"}, {L"v4\\Full", L"4.8.03761"}}, L"5.0", false},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so that the lines of one case cannot answer for the next.
        TestTree tree;
        tree.MakeKey(L"NDP");
        for (const Line& line : c.lines) {
            tree.SetDword(std::wstring(L"NDP\\") + line.subkey, L"Install", 1);
            tree.SetText(std::wstring(L"NDP\\") + line.subkey, L"Version", line.version);
        }
        EXPECT_EQ(dotnet_detail::IsDotNetVersionInstalledIn(tree.Keys(), c.required), c.met)
            << "required " << c.required << ", first line " << c.lines[0].subkey;
    }
}

TEST(DotNetRegistry, InstalledLinesWithTheirRelease) {
    TestTree tree;
    tree.SetDword(L"NDP\\v4\\Full", L"Install", 1);
    tree.SetText(L"NDP\\v4\\Full", L"Version", L"4.6.01586");
    tree.SetDword(L"NDP\\v4\\Full", L"Release", 394254);
    tree.SetDword(L"NDP\\v3.5", L"Install", 1);
    tree.SetText(L"NDP\\v3.5", L"Version", L"3.5.30729.4926");
    // Has a Version but is not installed, so it must be missing from the result.
    tree.SetDword(L"NDP\\v2.0.50727", L"Install", 0);
    tree.SetText(L"NDP\\v2.0.50727", L"Version", L"2.0.50727.4927");
    // A second subkey beside "Full"; it must not turn up as another 4 line, which is why two lines
    // are expected and not three.
    tree.SetText(L"NDP\\v4\\Client", L"Version", L"4.6.01586");
    const std::vector<InstalledDotNet> lines = dotnet_detail::ReadInstalledDotNetIn(tree.Keys());
    ASSERT_EQ(lines.size(), 2u);
    // Accepts the lines in either order, since they come as the registry enumerates them.
    for (const InstalledDotNet& line : lines) {
        if (line.line == 4) {
            EXPECT_EQ(line.version, L"4.6.01586");
            EXPECT_EQ(line.release, 394254u);
        } else {
            EXPECT_EQ(line.line, 3);
            EXPECT_EQ(line.release, 0u);
        }
    }
    EXPECT_FALSE(DotNetInstalledMeets(lines, L"4.6.2"));
    EXPECT_TRUE(DotNetInstalledMeets(lines, L"4.6.1"));
    // The 3.5 line answers this one, as the 2.0 line is marked as not installed.
    EXPECT_TRUE(DotNetInstalledMeets(lines, L"2.0"));
    // The older test reads the same keys by major and minor only.
    EXPECT_TRUE(dotnet_detail::IsDotNetVersionInstalledIn(tree.Keys(), L"4.6.2"));
    // Shares its path with tree, so constructing it deletes the keys set up above. Checks that
    // read tree must stay before this line.
    TestTree empty;
    EXPECT_TRUE(dotnet_detail::ReadInstalledDotNetIn(empty.Keys()).empty());
}

TEST(DotNetRegistry, OnlyAnInstallOfOneCounts) {
    struct Case {
        const char* what;
        bool asText;
        DWORD type;
        DWORD value;
        bool met;
    };
    // REG_NONE marks the case that writes no Install at all. The text case writes "1" as a string
    // and ignores its type and value columns. A one in big-endian order counts like an ordinary
    // one.
    const Case cases[] = {
        {"missing", false, REG_NONE, 0, false}, {"zero", false, REG_DWORD, 0, false},
        {"two", false, REG_DWORD, 2, false},    {"text", true, REG_SZ, 0, false},
        {"one", false, REG_DWORD, 1, true},     {"big-endian one", false, REG_DWORD_BIG_ENDIAN, 1, true},
    };
    for (const Case& c : cases) {
        TestTree tree;
        tree.SetText(L"NDP\\v3.5", L"Version", L"3.5.30729");
        if (c.asText) tree.SetText(L"NDP\\v3.5", L"Install", L"1");
        if (!c.asText && c.type != REG_NONE) tree.SetDword(L"NDP\\v3.5", L"Install", c.value, c.type);
        EXPECT_EQ(dotnet_detail::IsDotNetVersionInstalledIn(tree.Keys(), L"3.5"), c.met) << c.what;
    }

    TestTree noVersion;
    // Installed but without a Version, so no minor is known and even the older 2.0 is not met.
    noVersion.SetDword(L"NDP\\v3.5", L"Install", 1);
    EXPECT_FALSE(dotnet_detail::IsDotNetVersionInstalledIn(noVersion.Keys(), L"2.0"));
    // Its constructor removes the keys of noVersion, so not even the NDP key exists for this
    // check.
    TestTree noNdp;
    EXPECT_FALSE(dotnet_detail::IsDotNetVersionInstalledIn(noNdp.Keys(), L"2.0"));
}

TEST(DotNetRegistry, PolicyNeedsAPolicyKeyAndAnInstallRootText) {
    struct Case {
        const char* what;
        const wchar_t* policy;  // nullptr: none
        int installRoot;        // 0 none, 1 text, 2 empty text, 3 DWORD
        bool has;
    };
    const Case cases[] = {
        {"v2.0 and root", L"policy\\v2.0", 1, true}, {"v2.0.50727 and root", L"policy\\v2.0.50727", 1, true},
        {"no policy key", nullptr, 1, false},        {"no root", L"policy\\v2.0", 0, false},
        {"empty root", L"policy\\v2.0", 2, false},   {"root as DWORD", L"policy\\v2.0", 3, false},
    };
    for (const Case& c : cases) {
        TestTree tree;
        // Always present, so that in the case without a root the missing value decides and not a
        // missing key.
        tree.MakeKey(L"NETFramework");
        if (c.policy != nullptr) tree.MakeKey(c.policy);
        if (c.installRoot == 1)
            tree.SetText(L"NETFramework", L"InstallRoot", L"C:\\Windows\\Microsoft.NET\\Framework\\");
        if (c.installRoot == 2) tree.SetText(L"NETFramework", L"InstallRoot", L"");
        // The right name with the wrong type: a number must not pass for an install path.
        if (c.installRoot == 3) tree.SetDword(L"NETFramework", L"InstallRoot", 1);
        EXPECT_EQ(dotnet_detail::HasDotNet2PolicyIn(tree.Keys()), c.has) << c.what;
    }
}

// The test program beside this one, in the checker's place.
std::wstring TestProgram() { return GetParentFolder(GetModulePath()) + L"pym_testprog.exe"; }

TEST(DotNetChecker, ModulePathIsThisProgram) {
    const std::wstring path = GetModulePath();
    // The expected name is fixed here, so renaming the test executable means changing this line as
    // well.
    EXPECT_EQ(GetFileNameOnly(path, true), L"dotnet_test.exe");
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(DotNetChecker, HiddenRunPassesOnlyExitCodeZero) {
    struct Case {
        const wchar_t* parameters;
        bool works;
    };
    // The helper ends with the code its parameters ask for. Exit codes are unsigned under Windows,
    // so -1 arrives as 0xFFFFFFFF and has to fail just as 42 does.
    const Case cases[] = {
        {L"nfwchk ok", true}, {L"nfwchk fail", false}, {L"exit 0", true},
        {L"exit 42", false},  {L"exit -1", false},     {L"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(RunHiddenAndCheckExit(TestProgram(), c.parameters), c.works) << c.parameters;
    testing_support::ScratchDir scratch;
    // A program that cannot be started gives the same false as one that fails.
    EXPECT_FALSE(RunHiddenAndCheckExit(scratch.Path() + L"missing.exe", L""));
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

bool WaitForFile(const std::wstring& path) {
    // Looks up to 400 times, 25 ms apart, so it gives up after about 10 seconds. It reports only
    // that the file exists, not that its writer is done with it.
    for (int i = 0; i < 400; ++i) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(25);
    }
    return false;
}

TEST(DotNetChecker, HiddenRunInheritsNoHandles) {
    // An inherited copy of this handle would keep the file locked in the
    // child after this process has closed its own.
    testing_support::ScratchDir scratch;
    const std::wstring held = scratch.Path() + L"held.txt";
    const std::wstring started = scratch.Path() + L"started.txt";
    // The TRUE marks the handle as inheritable; without it no child could receive it and the test
    // would pass whatever the runner does.
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE file =
        CreateFileW(held.c_str(), GENERIC_WRITE, 0, &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The runner returns only after the child has ended, so it needs a thread of its own. The
    // child's sleep of 1500 ms leaves time for the checks below while it is alive.
    auto run = std::async(std::launch::async, [&] {
        return RunHiddenAndCheckExit(TestProgram(), L"touch " + Quoted(started) + L" sleep 1500");
    });
    // Handles are passed on when a process is created, so the child must be running before this
    // process closes its copy; closed earlier, the handle could not be inherited at all.
    const bool childRuns = WaitForFile(started);
    CloseHandle(file);
    // Works only if the handle just closed was the last one, that is, if the child holds none.
    HANDLE again = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_TRUE(childRuns);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the child holds an inherited handle";
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    EXPECT_TRUE(run.get());
}

TEST(DotNetChecker, BlankInPathNeverStartsTheShorterProgram) {
    // "<scratch>\a.exe" is what "<scratch>\a b\checker.exe" would start if the
    // line were cut at its blank: it would see "b\checker.exe" and end with 3.
    testing_support::ScratchDir scratch;
    ASSERT_TRUE(CreateDirectoryW((scratch.Path() + L"a b").c_str(), nullptr));
    const std::wstring decoy = scratch.Path() + L"a.exe";
    const std::wstring checker = scratch.Path() + L"a b\\checker.exe";
    // The decoy is the same helper, so if it were started by mistake it would run and be noticed
    // by its exit code.
    ASSERT_TRUE(CopyFileW(TestProgram().c_str(), decoy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(TestProgram().c_str(), checker.c_str(), FALSE));
    const std::wstring marker = scratch.Path() + L"ran.txt";
    EXPECT_TRUE(RunHiddenAndCheckExit(checker, L"touch \"" + marker + L"\""));
    // The marker shows that the parameters arrived too, which exit code 0 alone would not.
    EXPECT_NE(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Runs a hanging stand-in with the limit given; checks it was ended within
// the limit's time and no longer runs.
void ExpectHangEndedAfter(unsigned long limitMs, double minSeconds, double maxSeconds) {
    testing_support::ScratchDir scratch;
    const std::wstring pidFile = scratch.Path() + L"pid.txt";
    const auto start = std::chrono::steady_clock::now();
    // The default limit is tested through the public function, so that the limit it applies by
    // itself is measured; other limits need the inner function, which takes one.
    const bool works =
        limitMs == dotnet_detail::kCheckerLimitMs
            ? RunHiddenAndCheckExit(TestProgram(), L"pidfile \"" + pidFile + L"\" hang")
            : dotnet_detail::RunHiddenAndCheckExitWithin(TestProgram(), L"pidfile \"" + pidFile + L"\" hang", limitMs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(works);
    // The lower bound catches a runner that fails at once, for instance because the helper did not
    // start; that would also return false.
    EXPECT_GE(seconds, minSeconds);
    EXPECT_LE(seconds, maxSeconds);
    // The helper writes its process id before it hangs, so an empty file means that it never got
    // that far.
    const std::string pid = testing_support::ReadFileBytes(pidFile);
    ASSERT_FALSE(pid.empty());
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, std::stoul(pid));
    // No handle means that the id is no longer in use, so the program has ended and there is
    // nothing left to check.
    if (process != nullptr) {
        // A wait of 0 ms only asks: a process handle is signaled once its process has ended.
        EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "the hung program still runs";
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        // The exit code expected from being terminated; a helper that had ended normally would
        // show 0.
        EXPECT_EQ(code, 0xFFFFFFFFu);
        CloseHandle(process);
    }
}

// The lower bound is a little under the 800 ms to allow for timer steps, the upper one generous
// for a slow machine.
TEST(DotNetChecker, HangIsEndedAtTheLimit) { ExpectHangEndedAfter(800, 0.7, 10.0); }

// Really waits out the 20 seconds, which makes it the slowest test here.
TEST(DotNetChecker, DefaultLimitIsTwentySeconds) { ExpectHangEndedAfter(dotnet_detail::kCheckerLimitMs, 19.5, 30.0); }

TEST(DotNetChecker, QuietRunNeedsPolicyAndAProgram) {
    testing_support::ScratchDir scratch;
    const std::wstring marker = scratch.Path() + L"ran.txt";
    TestTree tree;
    tree.SetText(L"NETFramework", L"InstallRoot", L"C:\\Windows\\Microsoft.NET\\Framework\\");
    // No policy key: nothing runs.
    EXPECT_FALSE(
        dotnet_detail::RunDotNetCheckerQuietIn(tree.Keys(), TestProgram(), L"touch \"" + marker + L"\"", 5000));
    // A false result could also come from a failed run; the absent marker proves that nothing was
    // started.
    EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
    // From here on the policy holds, so the next refusal can only be due to the empty program
    // path.
    tree.MakeKey(L"policy\\v2.0.50727");
    EXPECT_FALSE(dotnet_detail::RunDotNetCheckerQuietIn(tree.Keys(), L"", L"", 5000));
    EXPECT_TRUE(dotnet_detail::RunDotNetCheckerQuietIn(tree.Keys(), TestProgram(), L"touch \"" + marker + L"\"", 5000));
    EXPECT_NE(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
    // With every condition met, the helper's own failure must still come through.
    EXPECT_FALSE(dotnet_detail::RunDotNetCheckerQuietIn(tree.Keys(), TestProgram(), L"nfwchk fail", 5000));
}

TEST(DotNetChecker, QuietRunSetsNoGuiFromShimAndErrorModeOnlyForTheRun) {
    struct Case {
        const char* what;
        long long before;  // -1: absent
        long long after;
    };
    // A 0 counts like an absent value: it is set to 1 for the run and removed afterwards, hence
    // -1. The values 1 and 2 are already in force and must stay as they are.
    const Case cases[] = {{"absent", -1, -1}, {"zero", 0, -1}, {"one", 1, 1}, {"two", 2, 2}};
    for (const Case& c : cases) {
        testing_support::ScratchDir scratch;
        const std::wstring started = scratch.Path() + L"started.txt";
        TestTree tree;
        tree.MakeKey(L"policy\\v2.0");
        tree.SetText(L"NETFramework", L"InstallRoot", L"C:\\Windows\\Microsoft.NET\\Framework\\");
        if (c.before >= 0) tree.SetDword(L"NETFramework", L"NoGuiFromShim", static_cast<DWORD>(c.before));
        // What the child must find: a nonzero value unchanged, otherwise the 1 set for the run. A
        // value of 2 thus shows up as 2 and not as 1.
        const std::wstring during = c.before > 0 ? std::to_wstring(c.before) : L"1";
        // Starts from 0 so that bits seen during the run can only come from the runner, and keeps
        // the old mode to put it back below.
        const UINT modeBefore = SetErrorMode(0);
        // The stand-in goes on only when it sees the value in force; the error
        // mode is this process's own, read here while the stand-in runs.
        const std::wstring parameters = L"hkcu-dword " + Quoted(tree.Path(L"NETFramework")) + L" NoGuiFromShim " +
                                        during + L" touch " + Quoted(started) + L" sleep 1000 nfwchk ok";
        // The lambda uses tree, parameters and the rest by reference, so run.get() has to come
        // before they go out of scope at the end of the round.
        auto run = std::async(std::launch::async, [&] {
            return dotnet_detail::RunDotNetCheckerQuietIn(tree.Keys(), TestProgram(), parameters, 5000);
        });
        const bool childRuns = WaitForFile(started);
        // Must be read before run.get(), while the child sleeps; after the run the mode is already
        // back.
        const UINT modeDuring = GetErrorMode();
        EXPECT_TRUE(run.get()) << c.what;
        EXPECT_TRUE(childRuns) << c.what;
        // The mask demands all three bits and leaves others open.
        EXPECT_EQ(modeDuring & 0x8003u, 0x8003u) << c.what;
        EXPECT_EQ(GetErrorMode(), 0u) << c.what;
        SetErrorMode(modeBefore);
        // The value is put right only when the run ends, so this has to follow run.get().
        EXPECT_EQ(tree.ReadDword(L"NETFramework", L"NoGuiFromShim"), c.after) << c.what;
    }
}

std::string ResourceBytes(int id, const wchar_t* type) {
    // A null module means the running executable, so the resources must be linked into this test
    // program. Whatever is missing on the way gives an empty string, which the callers' first
    // checks catch.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return std::string();
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return std::string();
    // Copies by size, because resource data has no terminating zero and may contain zeros.
    return std::string(static_cast<const char*>(data), SizeofResource(nullptr, found));
}

TEST(DotNetCheckerResources, CheckerIsAConsoleAssemblyRunningAsInvoker) {
    const std::string exe = ResourceBytes(105, L"EXE");
    // Makes sure that the field at 0x3C exists before it is read.
    ASSERT_GT(exe.size(), 0x200u);
    ASSERT_EQ(exe.compare(0, 2, "MZ"), 0);
    uint32_t peOffset = 0;
    // Copied with memcpy because the bytes of a string need not be aligned for the wider type.
    memcpy(&peOffset, exe.data() + 0x3C, 4);
    // Covers everything read below: 24 bytes of signature and file header, 96 of the PE32 optional
    // header before its directories, and 16 directories of 8 bytes each.
    ASSERT_LT(peOffset + 24 + 96 + 16 * 8, exe.size());
    // The length is given because the signature ends in two zero bytes, which a plain literal
    // would lose.
    ASSERT_EQ(exe.compare(peOffset, 4, std::string("PE\0\0", 4)), 0);
    const char* optional = exe.data() + peOffset + 24;
    uint16_t subsystem = 0;
    memcpy(&subsystem, optional + 68, 2);
    EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
    // A managed program: its CLI header is the 15th data directory (PE32).
    uint32_t cliHeader = 0;
    // The index constant is 14, so the entry starts at 96 + 14 * 8 = 208 in the optional header.
    // An address of 0 would mean a native program.
    memcpy(&cliHeader, optional + 96 + IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR * 8, 4);
    EXPECT_NE(cliHeader, 0u);
    EXPECT_NE(exe.find("level=\"asInvoker\""), std::string::npos);
    // The lines it writes, UTF-16 in its string heap.
    const std::wstring line = L"Check .Net Framework 2.0 Error:";
    // Compares raw bytes: a wchar_t has two bytes under Windows, so the length in bytes is twice
    // that in characters.
    EXPECT_NE(exe.find(std::string(reinterpret_cast<const char*>(line.c_str()), line.size() * 2)), std::string::npos);
}

TEST(DotNetCheckerResources, ConfigurationAllowsTheTwoAndTheFourRuntime) {
    const std::string xml = ResourceBytes(109, L"XML");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
    // pugixml gives a null node for a missing child and allows further calls on it, so the one
    // check below covers both levels.
    const pugi::xml_node startup = document.child("configuration").child("startup");
    ASSERT_TRUE(startup);
    // A missing attribute reads as "" and fails here without a crash.
    EXPECT_STREQ(startup.attribute("useLegacyV2RuntimeActivationPolicy").value(), "true");
    std::vector<std::string> versions;
    for (pugi::xml_node runtime : startup.children("supportedRuntime")) {
        versions.push_back(runtime.attribute("version").value());
    }
    // The order matters as well as the content: the runtime listed first is preferred, so 2.0 is
    // used where it is installed and 4.0 otherwise.
    EXPECT_EQ(versions, (std::vector<std::string>{"v2.0.50727", "v4.0"}));
}

#endif  // _WIN32

}  // namespace
