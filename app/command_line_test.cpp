#include "app/command_line.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace {

TEST(CommandLine, ParseTable) {
    struct Case {
        std::wstring text;
        CommandLineMap expected;
    };
    const Case cases[] = {
        {L"", {}},
        {L"OnlyForkInstallDependent=1", {{L"OnlyForkInstallDependent", L"1"}}},
        {L"a=b=c", {{L"a", L"b=c"}}},                       // split at the first "=" only
        {L"=value", {{L"", L"value"}}},                     // empty key
        {L"key=", {{L"key", L""}}},                         // empty value
        {L"flag", {{L"flag", L""}}},                        // no "=" at all
        {L"k=1 k=2", {{L"k", L"2"}}},                       // the later value wins
        {L"  a=1    b=2  ", {{L"a", L"1"}, {L"b", L"2"}}},  // blanks separate
        {L"\"HostLang=Deutsch (Schweiz)\" HostVersion=1.2.3",
         {{L"HostLang", L"Deutsch (Schweiz)"}, {L"HostVersion", L"1.2.3"}}},  // quotes group
        {L"HostLang=\"Espa\u00F1ol\"", {{L"HostLang", L"Espa\u00F1ol"}}},
        {L"Key=1 key=2", {{L"Key", L"1"}, {L"key", L"2"}}},  // keys are case-sensitive
    };
    for (const Case& c : cases) {
        CommandLineMap out;
        ParseCommandLine(c.text, out);
        EXPECT_EQ(out, c.expected) << WideToUtf8(c.text);
    }
}

TEST(CommandLine, ForkModeOnlyForExactlyOne) {
    struct Case {
        std::wstring text;
        bool fork;
    };
    const Case cases[] = {
        {L"OnlyForkInstallDependent=1", true},
        {L"HostLang=English OnlyForkInstallDependent=1 HostHwnd=123", true},
        {L"OnlyForkInstallDependent=true", false},
        {L"OnlyForkInstallDependent=01", false},
        {L"onlyforkinstalldependent=1", false},
        {L"OnlyForkInstallDependent", false},
        {L"OnlyForkInstallDependent=1 OnlyForkInstallDependent=0", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        CommandLineMap args;
        ParseCommandLine(c.text, args);
        EXPECT_EQ(IsForkMode(args), c.fork) << WideToUtf8(c.text);
    }
}

TEST(CommandLine, HostHwndMustBeADecimalInt) {
    struct Case {
        std::wstring text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {L"123", true, 123},
        {L"0", true, 0},
        {L"-5", true, -5},
        {L"2147483647", true, 2147483647},
        {L"-2147483648", true, -2147483647 - 1},
        {L"2147483648", false, 0},  // beyond int
        {L"99999999999", false, 0},
        {L"", false, 0},
        {L"-", false, 0},
        {L"12a", false, 0},
        {L"0x1F", false, 0},
        {L" 12", false, 0},
        {L"+12", false, 0},
    };
    for (const Case& c : cases) {
        int value = 777;
        EXPECT_EQ(ParseHostHwnd(c.text, &value), c.ok) << WideToUtf8(c.text);
        EXPECT_EQ(value, c.ok ? c.value : 777) << WideToUtf8(c.text);  // untouched when refused
    }
}

}  // namespace
