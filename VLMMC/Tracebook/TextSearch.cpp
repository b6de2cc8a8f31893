/*
 * Implements the Find dialog's forward and backward searches over a byte buffer. TextSearch_next
 * and TextSearch_previous work out a start position from the selection, then ask firstFrom or
 * lastUpTo for the nearest raw occurrence. With kSearchWholeWord set, each occurrence is tested
 * with wholeWordAt, and one that fails is stepped past. firstFrom and lastUpTo jump to candidates
 * with memchr or memrchr on find's first byte (both its cases when case does not matter) and
 * confirm each candidate with equalAt. Nothing is kept between calls.
 */
#include "TextSearch.h"

#include <algorithm>
#include <cstring>

namespace {

// Folds only ASCII A to Z; every other byte, UTF-8 bytes included, comes back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only letters and digits are word characters; blanks, punctuation and any byte at or above 0x80
// are not.
bool wordChar(char c) {
    c = lower(c);
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The caller must ensure pos plus find.size() lies within text; firstFrom and lastUpTo only pass
// starts at or below text.size() minus find.size().
bool equalAt(std::string_view text, int64_t pos, std::string_view find, bool matchCase) {
    const char* t = text.data() + pos;
    if (matchCase) return memcmp(t, find.data(), find.size()) == 0;
    for (size_t i = 0; i < find.size(); ++i)
        if (lower(t[i]) != lower(find[i])) return false;
    return true;
}

// The start and the end of text count as blanks, so a match at offset 0, or one ending on the last
// byte, can still be a whole word.
bool wholeWordAt(std::string_view text, int64_t pos, size_t length) {
    const char before = pos > 0 ? text[static_cast<size_t>(pos - 1)] : ' ';
    const size_t after = static_cast<size_t>(pos) + length;
    return TextSearch_isWordBoundary(before, after < text.size() ? text[after] : ' ');
}

// The first occurrence at or after from: memchr on the first character
// (both cases when case does not matter) finds candidates fast.
int64_t firstFrom(std::string_view text, std::string_view find, int64_t from, bool matchCase) {
    // last is the final start at which find still fits; a 10-byte text and a 3-byte find give 7.
    const int64_t last = static_cast<int64_t>(text.size()) - static_cast<int64_t>(find.size());
    const char a = matchCase ? find[0] : lower(find[0]);
    const char b = matchCase ? a : static_cast<char>(a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a);
    for (int64_t p = from; p <= last;) {
        const char* base = text.data() + p;
        const size_t span = static_cast<size_t>(last - p + 1);
        const char* hitA = static_cast<const char*>(memchr(base, a, span));
        // The uppercase form is sought only before hitA, so the earlier of the two hits wins; with
        // no lowercase hit, the whole span is searched.
        const char* hitB = a == b ? nullptr : static_cast<const char*>(memchr(base, b, hitA ? hitA - base : span));
        const char* hit = hitB ? hitB : hitA;
        if (!hit) return -1;
        p = hit - text.data();
        if (equalAt(text, p, find, matchCase)) return p;
        // A failed candidate is stepped past by one byte, so overlapping occurrences are still
        // tried.
        ++p;
    }
    return -1;
}

// The last occurrence that starts at or before upTo.
int64_t lastUpTo(std::string_view text, std::string_view find, int64_t upTo, bool matchCase) {
    const char a = matchCase ? find[0] : lower(find[0]);
    const char b = matchCase ? a : static_cast<char>(a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a);
    for (int64_t p = upTo; p >= 0;) {
        // span covers bytes 0 through p, so no candidate can start after p.
        const size_t span = static_cast<size_t>(p + 1);
        const char* hitA = static_cast<const char*>(memrchr(text.data(), a, span));
        // The other case is sought only after hitA, so the later of the two hits wins.
        const char* from = hitA ? hitA + 1 : text.data();
        const char* hitB =
            a == b ? nullptr : static_cast<const char*>(memrchr(from, b, span - static_cast<size_t>(from - text.data())));
        const char* hit = hitB ? hitB : hitA;
        if (!hit) return -1;
        p = hit - text.data();
        if (equalAt(text, p, find, matchCase)) return p;
        --p;
    }
    return -1;
}

}  // namespace

bool TextSearch_isWordBoundary(char before, char after) { return !wordChar(before) && !wordChar(after); }

int64_t TextSearch_next(std::string_view text, std::string_view find, int64_t selStart, int64_t selLength,
                        unsigned flags) {
    // An empty find never matches, and the helpers read find[0], so they need it non-empty; a find
    // longer than text cannot fit.
    if (find.empty() || find.size() > text.size()) return -1;
    const bool matchCase = flags & kSearchMatchCase;
    // Past the current match, so that it is not found again.
    int64_t from = std::max<int64_t>(0, selStart + (selLength > 0 ? 1 : 0));
    // Example: selStart 10 with a 3-byte selection starts the search at 11; a whole-word miss at
    // 15 retries from 16.
    for (;;) {
        const int64_t p = firstFrom(text, find, from, matchCase);
        if (p < 0) return -1;
        if (!(flags & kSearchWholeWord) || wholeWordAt(text, p, find.size())) return p;
        from = p + 1;
    }
}

int64_t TextSearch_previous(std::string_view text, std::string_view find, int64_t selStart, unsigned flags) {
    if (find.empty() || find.size() > text.size()) return -1;
    const bool matchCase = flags & kSearchMatchCase;
    const int64_t length = static_cast<int64_t>(find.size());
    // A match must end at or before the selection's start.
    int64_t p = std::min<int64_t>(selStart, static_cast<int64_t>(text.size())) - length;
    // Example: selStart 10 and a 3-byte find give p = 7, so a match fills bytes 7 to 9; a p below
    // zero leaves no room and returns -1.
    while (p >= 0) {
        p = lastUpTo(text, find, p, matchCase);
        if (p < 0) return -1;
        if (!(flags & kSearchWholeWord) || wholeWordAt(text, p, find.size())) return p;
        // The next candidate ends before this occurrence begins.
        p -= length;
    }
    return -1;
}
