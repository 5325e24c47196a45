// The rule the e-mail box applies to the address a user types before the
// retention offer is redeemed with it.
//
// The address is judged in the ANSI code page, as the offer's request sends
// it: empty, longer than 50 bytes, or not of the form name@label.label...
// where every part is made of ASCII letters, digits, "_" and "-". So a dot
// in the name (first.last@example.com) and a "+" are refused on purpose,
// and a letter the code page cannot hold becomes "?" and fails the form.
#pragma once

#include <string>

enum EmailCheck {
    kEmailValid = 0,
    kEmailEmpty = 1,
    kEmailNotAnAddress = 2,
    kEmailTooLong = 3,
};

constexpr size_t kEmailMaxBytes = 50;

// The check of an address already in the ANSI code page.
int ValidateEmail(const std::string& ansiAddress);
// The same for the edit's text (converted with WideToAcp).
int ValidateEmailText(const std::wstring& text);
