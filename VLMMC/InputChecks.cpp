/*
 * Checks typed text with small helpers: trimmed removes blanks at the ends, is_address_part checks
 * one IPv4 part, and the wider checks build on each other, with host names and e-mail domains
 * going through CheckDottedName and ports through IsIntegerInRange. message is written only on
 * failure, except that IsValidEmail clears it first.
 */
#include "InputChecks.h"

namespace {

constexpr const char* kInvalidIP = "Invalid IP address";
constexpr const char* kNoSpace = "No space is allowed.";
constexpr const char* kInvalidDotted = "Invalid dotted name";
constexpr const char* kNotPositive = "Please enter a positive integer";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// One to three decimal digits with a value of at most 255: the form the
// engine's address parser takes.
bool is_address_part(const std::string& part) {
    // At most three digits keep value within 999, so it cannot overflow: "007" passes and "256"
    // does not.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

}  // namespace

bool CheckIPAddressParts(const std::string& text, std::string& message) {
    size_t dots = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '.') continue;
        ++dots;
        if (!is_address_part(text.substr(start, i - start))) {
            message = kInvalidIP;
            return false;
        }
        start = i + 1;
    }
    if (dots != 3 || !is_address_part(text.substr(start))) {
        message = kInvalidIP;
        return false;
    }
    return true;
}

bool IsValidIPAddress(std::string text, std::string& message) {
    text = trimmed(text);
    if (text.empty()) return true;
    return CheckIPAddressParts(text, message);
}

bool ContainsSpace(std::string& text, std::string& message) {
    // Trims the caller's own text, since it is taken by reference.
    text = trimmed(text);
    if (text.find(' ') != std::string::npos) {
        message = kNoSpace;
        return true;
    }
    return false;
}

bool CheckDottedName(std::string text, std::string& message) {
    if (ContainsSpace(text, message)) return false;
    size_t dot = text.find('.');
    // find on the empty text gives npos, so back() is never reached for it and the empty text is
    // refused; "a..b" passes.
    if (dot == std::string::npos || dot == 0 || text.back() == '.') {
        message = kInvalidDotted;
        return false;
    }
    return true;
}

bool IsValidHostName(std::string& text, std::string& message) {
    // Emptiness is tested before trimming, so all-blank text goes on and is refused.
    if (text.empty()) return true;
    return CheckDottedName(text, message);
}

bool IsPositiveInteger(const std::string& text, std::string& message) {
    for (char c : text) {
        if (!is_digit(c)) {
            message = kNotPositive;
            return false;
        }
    }
    return true;
}

bool IsValidPort(std::string text, std::string& message) {
    if (text.empty()) return true;
    return IsIntegerInRange(text, 1, 65535, message);
}

bool IsIntegerInRange(const std::string& text, long long lo, long long hi, std::string& message) {
    if (!text.empty() && !IsPositiveInteger(text, message)) return false;
    // Leading zeros are dropped, so "0080" reads as 80 and "000" as 0; 18 digits stay below the
    // long long limit, so stoll cannot overflow.
    size_t first = text.find_first_not_of('0');
    std::string digits = first == std::string::npos ? std::string() : text.substr(first);
    // Beyond 18 digits the value is past any range a setting has.
    bool inRange = !text.empty() && digits.size() <= 18;
    if (inRange) {
        long long value = digits.empty() ? 0 : std::stoll(digits);
        inRange = value >= lo && value <= hi;
    }
    if (!inRange) {
        message = "Please enter an integer between " + std::to_string(lo) + " and " + std::to_string(hi);
        return false;
    }
    return true;
}

bool IsValidPortText(std::string text, std::string& message) {
    if (text.empty()) return true;
    return IsValidPort(text, message);
}

bool IsValidEmail(const std::string& text, std::string& message) {
    size_t count = 0;
    size_t at = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '@') {
            ++count;
            at = i;
        }
    }
    // The empty text fails on the count; "a@b" passes here but fails CheckDottedName.
    if (count != 1 || at == 0 || at == text.size() - 1) {
        message = "Invalid email address";
        return false;
    }
    message.clear();
    return CheckDottedName(text.substr(at + 1), message);
}
