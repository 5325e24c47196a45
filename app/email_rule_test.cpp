#include "app/email_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EmailRule, Cases) {
    struct Case {
        std::string address;
        int result;
    };
    const std::string fifty = std::string(38, 'a') + "@example.com";  // 50 bytes
    const Case cases[] = {
        {"", kEmailEmpty},
        {"ana@example.com", kEmailValid},
        {"ana_b-c9@mail-1.example.co.uk", kEmailValid},
        {"ANA@EXAMPLE.COM", kEmailValid},
        {fifty, kEmailValid},                            // exactly 50 bytes is allowed
        {"a" + fifty, kEmailTooLong},                    // 51 bytes, though an address
        {std::string(51, 'x'), kEmailTooLong},           // too long comes before the form
        {"ana@example", kEmailNotAnAddress},             // no dot after the "@" part
        {"ana.bell@example.com", kEmailNotAnAddress},    // a dot before the "@": refused, as intended
        {"ana+offers@example.com", kEmailNotAnAddress},  // "+" in the name
        {"ana@@example.com", kEmailNotAnAddress},
        {"@example.com", kEmailNotAnAddress},
        {"ana@.example.com", kEmailNotAnAddress},
        {"ana@example..com", kEmailNotAnAddress},
        {"ana@example.com.", kEmailNotAnAddress},
        {" ana@example.com", kEmailNotAnAddress},  // blanks are not trimmed
        {"ana@example.com ", kEmailNotAnAddress},
        {"ana@exa mple.com", kEmailNotAnAddress},
        {"ana@example.com\nx@example.com", kEmailNotAnAddress},  // the whole text, not a line of it
        {"an\xe4@example.com", kEmailNotAnAddress},              // a code-page letter beyond ASCII
    };
    for (const Case& c : cases) EXPECT_EQ(ValidateEmail(c.address), c.result) << c.address;
}

TEST(EmailRule, TheEditTextIsJudgedInTheCodePage) {
    EXPECT_EQ(ValidateEmailText(L"ana@example.com"), kEmailValid);
    EXPECT_EQ(ValidateEmailText(L""), kEmailEmpty);
    // Letters the code page cannot hold (or holds beyond ASCII) fail the form.
    EXPECT_EQ(ValidateEmailText(L"\x0430\x043d\x0430@example.com"), kEmailNotAnAddress);
    EXPECT_EQ(ValidateEmailText(L"jos\x00e9@example.com"), kEmailNotAnAddress);
    EXPECT_EQ(ValidateEmailText(L"ana@\x4f8b\x5b50.com"), kEmailNotAnAddress);
}

}  // namespace
