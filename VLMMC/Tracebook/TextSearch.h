// Finding a text in the activity log as the Find dialog asks: down from
// just after the start of the selection, or up to just before it; with
// match case clear letters compare without regard to case; a whole word
// must have no letter or digit right before and right after it. There is
// no wrap-around at either end. Positions are byte offsets; letters and
// case are those of ASCII.
#pragma once
#include <cstdint>
#include <string_view>

enum : unsigned { kSearchMatchCase = 1, kSearchWholeWord = 2 };

// The first match that starts after selStart (at selStart itself when the
// selection is empty), or -1.
int64_t TextSearch_next(std::string_view text, std::string_view find, int64_t selStart, int64_t selLength,
                        unsigned flags);
// The last match that ends at or before selStart, or -1.
int64_t TextSearch_previous(std::string_view text, std::string_view find, int64_t selStart, unsigned flags);
// True when neither character is a letter or a digit (the start and end of
// the text count as blanks).
bool TextSearch_isWordBoundary(char before, char after);
