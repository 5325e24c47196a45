#include "app/email_rule.h"

#include <regex>

#include "foundation/text.h"

int ValidateEmail(const std::string& ansiAddress) {
    if (ansiAddress.empty()) return kEmailEmpty;
    if (ansiAddress.size() > kEmailMaxBytes) return kEmailTooLong;
    static const std::regex kForm("^[a-zA-Z0-9_-]+@[a-zA-Z0-9_-]+(\\.[a-zA-Z0-9_-]+)+$", std::regex::ECMAScript);
    return std::regex_match(ansiAddress, kForm) ? kEmailValid : kEmailNotAnAddress;
}

int ValidateEmailText(const std::wstring& text) { return ValidateEmail(WideToAcp(text)); }
