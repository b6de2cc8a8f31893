// The alert list's filter patterns, matched against a cell's whole text
// without regard to letter case:
//   ?          any one character
//   *          any run of characters, the empty run included
//   #          any one digit 0 to 9
//   [list]     any one character of the list; [!list] any one not in it.
//              A list holds characters and ascending ranges low-high; "-"
//              first or last stands for itself, and so do [ ? # * inside a
//              list; [] matches the empty string.
//   anything else, "]" outside a list included, matches itself.
// Texts are UTF-8; characters are code points.
//
// A pattern is compiled once: an unclosed "[" or a descending range makes
// it invalid, so a bad filter is reported once, not once per row.
#pragma once
#include <string>
#include <string_view>
#include <vector>

class TextPattern {
public:
    // Compiles pattern; valid() tells whether it is one.
    explicit TextPattern(std::string_view pattern);

    bool valid() const { return valid_; }
    // Why the pattern is not valid ("" when it is).
    const std::string& error() const { return error_; }
    // True when the whole of text matches; false for an invalid pattern.
    bool matches(std::string_view text) const;

private:
    enum class Kind { Literal, Any, Digit, Star, Set };
    struct Token {
        explicit Token(Kind k) : kind(k) {}
        Kind kind;
        char32_t ch = 0;    // Literal: the upper-cased character
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // Set: upper-cased
    };
    bool tokenMatches(const Token& t, char32_t c) const;

    std::vector<Token> tokens_;
    bool everything_ = false;  // exactly "*"
    bool valid_ = true;
    std::string error_;
};

// The character upper-cased as the filter compares it.
char32_t TextPattern_fold(char32_t c);
