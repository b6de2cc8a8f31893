/*
 * Converts the properties file's texts into field values. NumericValue checks the numeric form by
 * hand before strtod reads it. The Boolean, 16-bit and 32-bit conversions all go through
 * NumericValue; the integer ones share one round-and-range step that throws RuntimeError.
 */
#include "Conversions.h"

#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "RuntimeError.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks, and the tabs and line ends a hand-indented file puts around a
// value, which the engine leaves out of it too.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Rounds half to even and checks the range; the text was numeric.
long long rounded_in_range(std::string_view text, long long lo, long long hi) {
    double v = 0;
    if (!NumericValue(text, v)) throw RuntimeError_typeMismatch();
    // Text such as "1e999" has a valid numeric form, but strtod gives infinity for it, so it is
    // reported as an overflow.
    if (!std::isfinite(v)) throw RuntimeError_overflow();
    double r = std::nearbyint(v);  // the default rounding mode: nearest, ties to even
    // Example: "2.5" gives 2 and "3.5" gives 4, but for the 16-bit range "32767.5" rounds to 32768
    // and overflows.
    if (r < static_cast<double>(lo) || r > static_cast<double>(hi)) throw RuntimeError_overflow();
    return static_cast<long long>(r);
}

}  // namespace

bool IsBlankText(std::string_view text) { return trim_blanks(text).empty(); }

bool NumericValue(std::string_view text, double& value) {
    std::string_view s = trim_blanks(text);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // At least one digit is needed before or after the point: ".5" and "5." pass, while "." and
    // "+" fail.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    if (i != s.size()) return false;
    // strtod needs a NUL-terminated string, so the trimmed view is copied first.
    std::string copy(s);
    value = strtod(copy.c_str(), nullptr);
    return true;
}

std::string VarToString(long long value) { return value == 0 ? std::string() : std::to_string(value); }

std::string VarToString(std::string_view text) {
    double v = 0;
    // "0", " 0.0 " and "-0e3" all give the empty text; "12" and "abc" come back unchanged, blanks
    // included.
    if (NumericValue(text, v) && v == 0) return std::string();
    return std::string(text);
}

bool VarToBoolean(std::string_view text) {
    // Only the exactly empty text is False here. Blank-only text matches neither word and has no
    // digits, so it is a type mismatch.
    if (text.empty()) return false;
    std::string_view word = trim_blanks(text);
    if (word.size() == 4 && strncasecmp(word.data(), "True", 4) == 0) return true;
    if (word.size() == 5 && strncasecmp(word.data(), "False", 5) == 0) return false;
    double v = 0;
    if (!NumericValue(text, v)) throw RuntimeError_typeMismatch();
    return v != 0;
}

int16_t VarToInteger(std::string_view text) {
    // Blank-only text is not empty, so it throws a type mismatch instead of giving 0.
    if (text.empty()) return 0;
    return static_cast<int16_t>(rounded_in_range(text, INT16_MIN, INT16_MAX));
}

int16_t VarToShort(std::string_view text) { return VarToInteger(text); }

int32_t VarToLong(std::string_view text) {
    if (text.empty()) return 0;
    return static_cast<int32_t>(rounded_in_range(text, INT32_MIN, INT32_MAX));
}

const char* BooleanText(bool value) { return value ? "True" : "False"; }
