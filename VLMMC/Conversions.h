// Value conversions between the texts of the properties file and the
// sections' fields. Blanks around a value are spaces, tabs and line ends
// (a hand-indented file puts them there). Numeric text: optional blanks
// around the number, an
// optional sign, decimal digits with an optional decimal part (".") and an
// optional exponent. Failures throw RuntimeError (type mismatch, overflow).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Zero gives the empty text, any other number its decimal digits.
std::string VarToString(long long value);
// A text whose number is zero gives the empty text; any other text itself.
std::string VarToString(std::string_view text);

// "" False; "True"/"False" in any letter case; numeric text, zero False and
// any other number True; anything else a type mismatch.
bool VarToBoolean(std::string_view text);

// "" 0; numeric text rounded to the nearest integer (a half to the even
// neighbour); non-numeric text a type mismatch, a result outside
// -32768..32767 an overflow.
int16_t VarToInteger(std::string_view text);
int16_t VarToShort(std::string_view text);
// The same rule for 32-bit fields (ports, counts the engine allows beyond
// 16 bits): outside -2147483648..2147483647 an overflow.
int32_t VarToLong(std::string_view text);

// "True" or "False".
const char* BooleanText(bool value);

// True for the empty text and a text of blanks only.
bool IsBlankText(std::string_view text);

// The value of numeric text; false when text is not numeric text.
bool NumericValue(std::string_view text, double& value);
