// The checks the console's pages and views run on typed text before they
// store it. Each answers true when the text is acceptable; on false,
// message holds the reason. ContainsSpace answers the opposite question:
// true means the text is refused. Blanks are the character 32 only.
#pragma once
#include <string>

// The empty text (after trimming blanks), or four dot-separated parts of
// one to three decimal digits, each 0 to 255. "Invalid IP address".
bool IsValidIPAddress(std::string text, std::string& message);
bool CheckIPAddressParts(const std::string& text, std::string& message);
// The empty text, or what CheckDottedName accepts.
bool IsValidHostName(std::string& text, std::string& message);
// No blank inside the trimmed text ("No space is allowed."), a dot that is
// neither its first nor its last character ("Invalid dotted name").
bool CheckDottedName(std::string text, std::string& message);
// Decimal digits only, the empty text too. "Please enter a positive integer".
bool IsPositiveInteger(const std::string& text, std::string& message);
// The empty text, or digits whose value is 1 to 65535 (leading zeros
// allowed): "Please enter a positive integer" or "Please enter an integer
// between 1 and 65535".
bool IsValidPortText(std::string text, std::string& message);
// Digits whose value is lo to hi (leading zeros allowed): "Please enter a
// positive integer", or "Please enter an integer between <lo> and <hi>"
// (for the empty text too).
bool IsIntegerInRange(const std::string& text, long long lo, long long hi, std::string& message);
bool IsValidPort(std::string text, std::string& message);
// Exactly one "@", neither first nor last ("Invalid email address"), and a
// part after it that CheckDottedName accepts (its message).
bool IsValidEmail(const std::string& text, std::string& message);
// Trims text in place; true with "No space is allowed." when a blank is
// left inside it.
bool ContainsSpace(std::string& text, std::string& message);
