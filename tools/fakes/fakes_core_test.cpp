// The portable parts of the fake programs: the installers' command-line rule,
// the package format and the per-run behaviour.
#include "tools/fakes/fake_package.h"
#include "tools/fakes/installer_command_line.h"

#include <gtest/gtest.h>

#include "foundation/digest.h"
#include "foundation/test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

TEST(InstallerCommandLine, SplitsOnBlanksAndTakesQuotesAsSwitchesOnly) {
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> arguments;
    };
    const Case cases[] = {
        {L"setup.exe /VERYSILENT /NOPAGE", {L"setup.exe", L"/VERYSILENT", L"/NOPAGE"}},
        {L"\"C:\\Program Files\\setup.exe\" /A", {L"C:\\Program Files\\setup.exe", L"/A"}},
        // A backslash before the closing quote escapes nothing.
        {L"\"/DIR=C:\\Program Files\\X\\\" /LANG=DEU", {L"/DIR=C:\\Program Files\\X\\", L"/LANG=DEU"}},
        {L"/DIR=\"C:\\Program Files\\X\\\" /LANG=DEU", {L"/DIR=C:\\Program Files\\X\\", L"/LANG=DEU"}},
        // Empty quoted folders: an empty argument, and a switch with an empty value.
        {L"/installpath: \"\" /DIR=\"\" /PYMWIN=1A", {L"/installpath:", L"", L"/DIR=", L"/PYMWIN=1A"}},
        {L"\"\"", {L""}},
        {L"a\"\"b", {L"ab"}},
        {L"\"a b\"c\" d\"", {L"a bc d"}},
        {L"a\\\\\"b c\"", {L"a\\\\b c"}},
        {L"/LOG=\"C:\\my logs\\a.log", {L"/LOG=C:\\my logs\\a.log"}},  // unterminated quote
        {L"x\"", {L"x"}},
        {L"  a \t\r\n b  ", {L"a", L"b"}},
        {L"\"a\tb\"", {L"a\tb"}},
        {L"", {}},
        {L"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitInstallerCommandLine(c.line), c.arguments) << c.line;
}

TEST(InstallerCommandLine, ReadsSwitchesWithTheirValues) {
    const std::vector<std::wstring> arguments = SplitInstallerCommandLine(
        L"/VERYSILENT /nopage /LANG=DEU /log=\"C:\\t\\a=b.log\" /installpath: \"C:\\P F\\X\\\" /DIR=\"\" "
        L"/SCENE_CODE= /TOKEN_PRODUCTINSTALL_ARG=k=v /NOTRUN /first: /PID=7 KEYclip text /last:");
    const InstallerArguments read = ReadInstallerSwitches(arguments);
    struct Expected {
        const wchar_t* name;
        const wchar_t* value;  // nullptr: no value
    };
    const Expected expected[] = {
        {L"VERYSILENT", nullptr},
        {L"NOPAGE", nullptr},
        {L"LANG", L"DEU"},
        {L"LOG", L"C:\\t\\a=b.log"},
        {L"INSTALLPATH", L"C:\\P F\\X\\"},
        {L"DIR", L""},
        {L"SCENE_CODE", L""},
        {L"TOKEN_PRODUCTINSTALL_ARG", L"k=v"},
        {L"NOTRUN", nullptr},
        {L"FIRST", nullptr},  // followed by a switch: no value taken
        {L"PID", L"7"},
        {L"LAST", nullptr},  // nothing follows
    };
    ASSERT_EQ(read.switches.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(read.switches[i].name, expected[i].name);
        EXPECT_EQ(read.switches[i].hasValue, expected[i].value != nullptr) << expected[i].name;
        if (expected[i].value) {
            EXPECT_EQ(read.switches[i].value, expected[i].value);
        }
    }
    EXPECT_EQ(read.others, (std::vector<std::wstring>{L"KEYclip", L"text"}));

    // An empty folder after "/installpath:" is its value.
    const InstallerArguments empty = ReadInstallerSwitches(SplitInstallerCommandLine(L"/installpath: \"\" /DIR=\"\""));
    ASSERT_EQ(empty.switches.size(), 2u);
    EXPECT_TRUE(empty.switches[0].hasValue);
    EXPECT_EQ(empty.switches[0].value, L"");
    EXPECT_TRUE(empty.others.empty());

    const InstallerArguments twice = ReadInstallerSwitches({L"/lang=ENG", L"/LANG=DEU"});
    ASSERT_NE(FindInstallerSwitch(twice, L"Lang"), nullptr);
    EXPECT_EQ(FindInstallerSwitch(twice, L"Lang")->value, L"DEU");
    EXPECT_EQ(FindInstallerSwitch(twice, L"DIR"), nullptr);
}

TEST(InstallerCommandLine, WindowHandleIsHexadecimal) {
    struct Case {
        const wchar_t* text;
        bool ok;
        uint32_t handle;
    };
    const Case cases[] = {
        {L"1A2B", true, 0x1A2B}, {L"1a2b", true, 0x1A2B}, {L"0", true, 0},     {L"FFFFFFFF", true, 0xFFFFFFFF},
        {L"", false, 0},         {L"0x1A", false, 0},     {L"1A2G", false, 0}, {L"100000000", false, 0},
        {L" 1A", false, 0},      {L"1A ", false, 0},      {L"-1", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t handle = 12345;
        EXPECT_EQ(ParseWindowHandleText(c.text, handle), c.ok) << c.text;
        EXPECT_EQ(handle, c.ok ? c.handle : 12345u) << c.text;
    }
}

TEST(FakePackage, CarriesItsBehaviourAfterTheImage) {
    ScratchDir scratch;
    const std::string image = std::string("MZ\0\x90 image bytes", 16);
    const std::wstring imagePath = scratch.Path() + L"image.exe";
    ASSERT_TRUE(WriteFileBytes(imagePath, image));

    std::string error;
    const std::wstring first = scratch.Path() + L"first.exe";
    const std::wstring second = scratch.Path() + L"second.exe";
    const std::string md5First =
        WriteFakePackageFile(imagePath, R"({"exit": 5, "steps": [{"event": "é"}]})", first, 0, error);
    const std::string md5Second = WriteFakePackageFile(imagePath, R"({"exit": 0})", second, 0, error);
    ASSERT_EQ(md5First.size(), 32u) << error;
    EXPECT_EQ(md5First, Md5HexOfFile(first));
    EXPECT_NE(md5First, md5Second);
    EXPECT_EQ(ReadFileBytes(first).compare(0, image.size(), image), 0);

    nlohmann::json behaviour;
    ASSERT_TRUE(ReadFakeBehaviour(first, behaviour, error)) << error;
    EXPECT_EQ(behaviour["exit"], 5);
    EXPECT_EQ(behaviour["steps"][0]["event"], "é");

    // Padded to the size asked for; the behaviour still reads back.
    const std::wstring padded = scratch.Path() + L"padded.exe";
    ASSERT_EQ(WriteFakePackageFile(imagePath, R"({"exit": 1})", padded, 4096, error).size(), 32u) << error;
    EXPECT_EQ(ReadFileBytes(padded).size(), 4096u);
    ASSERT_TRUE(ReadFakeBehaviour(padded, behaviour, error));
    EXPECT_EQ(behaviour["exit"], 1);
    // The same input gives the same bytes.
    EXPECT_EQ(MakeFakePackage(image, R"({"exit":1})", 4096, error), ReadFileBytes(padded));

    // A plain image has the empty behaviour.
    ASSERT_TRUE(ReadFakeBehaviour(imagePath, behaviour, error));
    EXPECT_EQ(behaviour, nlohmann::json::object());
}

TEST(FakePackage, RefusesWhatItCannotMakeOrRead) {
    ScratchDir scratch;
    std::string error;
    EXPECT_EQ(MakeFakePackage("img", "[1, 2]", 0, error), "");
    EXPECT_EQ(MakeFakePackage("img", "{broken", 0, error), "");
    error.clear();
    EXPECT_EQ(MakeFakePackage("img", "{}", 10, error), "");  // smaller than image, behaviour and footer
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(MakeFakePackage("img", "{}", 3 + 2 + kFakeFooterSize, error).size(), 3 + 2 + kFakeFooterSize);
    EXPECT_EQ(WriteFakePackageFile(scratch.Path() + L"missing.exe", "{}", scratch.Path() + L"out.exe", 0, error), "");

    struct Case {
        std::string bytes;
        bool readable;
    };
    const Case cases[] = {
        {"image\nPYMFAKE 0000000002\n{}", true},  // footer not at the end: a plain image
        {"image{}\nPYMFAKE 0000000002\n", true},
        {"{}\nPYMFAKE 0000000099\n", false},        // announces more than there is
        {"image[1]\nPYMFAKE 0000000003\n", false},  // no object
        {"image{}\nPYMFAKE 00000000x2\n", true},    // no footer
        {"", true},
    };
    for (const Case& c : cases) {
        const std::wstring path = scratch.Path() + L"case.exe";
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        nlohmann::json behaviour;
        EXPECT_EQ(ReadFakeBehaviour(path, behaviour, error), c.readable) << c.bytes;
        if (c.readable) {
            EXPECT_TRUE(behaviour.is_object()) << c.bytes;
        }
    }
    nlohmann::json behaviour;
    EXPECT_FALSE(ReadFakeBehaviour(scratch.Path() + L"missing.exe", behaviour, error));
}

TEST(FakePackage, RunsLayTheirValuesOverTheTopLevel) {
    const nlohmann::json behaviour = nlohmann::json::parse(
        R"({"exit": 0, "delayMs": 100, "runs": [{"exit": 5}, {"delayMs": 0, "steps": []}, "odd"]})");
    struct Case {
        int run;
        nlohmann::json values;
    };
    const Case cases[] = {
        {0, nlohmann::json::parse(R"({"exit": 5, "delayMs": 100})")},
        {1, nlohmann::json::parse(R"({"exit": 0, "delayMs": 0, "steps": []})")},
        {2, nlohmann::json::parse(R"({"exit": 0, "delayMs": 100})")},  // an entry that is no object
        {3, nlohmann::json::parse(R"({"exit": 0, "delayMs": 100})")},
        {-1, nlohmann::json::parse(R"({"exit": 0, "delayMs": 100})")},
    };
    for (const Case& c : cases) EXPECT_EQ(BehaviourForRun(behaviour, c.run), c.values) << c.run;
    EXPECT_EQ(BehaviourForRun(nlohmann::json::array(), 0), nlohmann::json::object());
}

TEST(FakePackage, RecordsReadBackLineByLine) {
    ScratchDir scratch;
    const std::wstring path = scratch.Path() + L"record.jsonl";
    EXPECT_TRUE(ReadFakeRecords(path).empty());
    ASSERT_TRUE(WriteFileBytes(path, "{\"run\":0}\n\nnot json\n[1]\n{\"run\":1}"));
    const std::vector<nlohmann::json> records = ReadFakeRecords(path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["run"], 0);
    EXPECT_EQ(records[1]["run"], 1);
}

}  // namespace
