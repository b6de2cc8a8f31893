/*
 * Compiles a wildcard filter into tokens once, then matches whole texts against them. Pattern and
 * text are both decoded from UTF-8 into code points by nextChar and upper-cased by
 * TextPattern_fold before any comparison, so tokens and text meet in the same folded form. The
 * constructor turns ?, #, *, lists and other characters into tokens, merges runs of *, and stops
 * at the first error. matches then walks the text, keeping one saved * position to retry from.
 */
#include "TextPattern.h"

#include <QChar>

namespace {

// The code point at s[i], advancing i; a byte that starts no valid UTF-8
// sequence counts as one character of its own.
char32_t nextChar(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    // The lead byte gives the sequence length, and its low bits hold the first bits of the code
    // point. For "é", bytes C3 A9: len is 2, c starts as C3 & 1F = 03, and the loop makes (03 <<
    // 6) | 29 = E9.
    int len = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    // A byte that leads no sequence, or a sequence cut off by the end of the text, becomes U+FFFD,
    // and only that one byte is consumed.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto n = static_cast<unsigned char>(s[i + k]);
        // On a bad continuation byte only the lead byte is consumed, so the bytes after it are
        // read again as characters of their own.
        if ((n & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (n & 0x3F);
    }
    i += len;
    return c;
}

}  // namespace

char32_t TextPattern_fold(char32_t c) {
    // ASCII is folded here without Qt: 'a' (0x61) becomes 'A' (0x41).
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    return QChar::toUpper(c);
}

TextPattern::TextPattern(std::string_view pattern) {
    // Only the exact text "*" sets the shortcut. "**" compiles to one Star token and matches in
    // the same way.
    if (pattern == "*") {
        everything_ = true;
        return;
    }
    std::vector<char32_t> p;
    // The whole pattern is folded first, so list ranges are case-blind too: "[a-Z]" becomes
    // "[A-Z]" and is ascending.
    for (size_t i = 0; i < pattern.size();) p.push_back(TextPattern_fold(nextChar(pattern, i)));
    for (size_t i = 0; i < p.size(); ++i) {
        const char32_t c = p[i];
        if (c == '?') {
            tokens_.emplace_back(Kind::Any);
        } else if (c == '#') {
            tokens_.emplace_back(Kind::Digit);
        } else if (c == '*') {
            if (tokens_.empty() || tokens_.back().kind != Kind::Star) tokens_.emplace_back(Kind::Star);
        } else if (c == '[') {
            // The first "]" after the "[" closes the list, so "[[]" is a list holding "[".
            size_t end = i + 1;
            while (end < p.size() && p[end] != ']') ++end;
            if (end >= p.size()) {
                // Compiling stops at an error. The tokens made so far stay, but matches refuses
                // the pattern because valid_ is false.
                valid_ = false;
                error_ = "a \"[\" without its \"]\"";
                return;
            }
            Token t(Kind::Set);
            size_t j = i + 1;
            // "[!]" keeps its token with no ranges. Since nothing is in the list, it matches any
            // one character.
            if (j < end && p[j] == '!') {
                t.negated = true;
                ++j;
            }
            // "[]" stands for the empty string: it adds no token.
            if (j == end && !t.negated) {
                i = end;
                continue;
            }
            for (; j < end; ++j) {
                // A "-" forms a range only with a list character on each side; first or last, it
                // becomes a one-character range of its own.
                if (j + 2 < end && p[j + 1] == '-') {
                    if (p[j] > p[j + 2]) {
                        valid_ = false;
                        error_ = "a range in descending order";
                        return;
                    }
                    t.ranges.emplace_back(p[j], p[j + 2]);
                    j += 2;
                } else {
                    t.ranges.emplace_back(p[j], p[j]);
                }
            }
            tokens_.push_back(std::move(t));
            i = end;
        } else {
            Token t(Kind::Literal);
            t.ch = c;
            tokens_.push_back(std::move(t));
        }
    }
}

bool TextPattern::tokenMatches(const Token& t, char32_t c) const {
    switch (t.kind) {
    case Kind::Literal: return t.ch == c;
    case Kind::Any: return true;
    case Kind::Digit: return c >= '0' && c <= '9';
    case Kind::Set: {
        bool in = false;
        for (const auto& [lo, hi] : t.ranges)
            if (c >= lo && c <= hi) {
                in = true;
                break;
            }
        return in != t.negated;
    }
    // matches consumes Star tokens itself, so they never reach this test.
    case Kind::Star: break;
    }
    return false;
}

// Classic wildcard walk: every token but "*" takes one character, so the
// last "*" is the only point to come back to.
bool TextPattern::matches(std::string_view text) const {
    if (everything_) return true;
    if (!valid_) return false;
    // The decoded text goes into a per-thread buffer that is cleared, not rebuilt, on each call.
    thread_local std::vector<char32_t> chars;
    chars.clear();
    for (size_t i = 0; i < text.size();) chars.push_back(TextPattern_fold(nextChar(text, i)));
    size_t t = 0, c = 0;
    size_t starT = SIZE_MAX, starC = 0;
    // For the pattern "A*B" on "AXB": A matches; the * saves t=1, c=1; "X" fails against B, so c
    // retries from 2 and "B" matches, leaving t at 3, the token count.
    while (c < chars.size()) {
        if (t < tokens_.size() && tokens_[t].kind == Kind::Star) {
            starT = t++;
            starC = c;
        } else if (t < tokens_.size() && tokenMatches(tokens_[t], chars[c])) {
            ++t;
            ++c;
        } else if (starT != SIZE_MAX) {
            t = starT + 1;
            c = ++starC;
        } else {
            return false;
        }
    }
    while (t < tokens_.size() && tokens_[t].kind == Kind::Star) ++t;
    return t == tokens_.size();
}
