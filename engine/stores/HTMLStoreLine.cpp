/*
 * Builds and parses the comma-separated item lines of the store files: writers append escaped
 * items, split cuts a line at every comma, and the getters unescape one item each.
 */
#include "HTMLStoreLine.h"

#include <climits>

#include "VLStore.h"

namespace {

void separate(std::string* line) {
    // A comma precedes every item unless the line is still empty, so an empty first item would
    // merge with the next one.
    if (!line->empty()) line->push_back(',');
}

}  // namespace

void HTMLStoreLine_text(std::string* line, std::string_view text) {
    separate(line);
    VLStore_appendEscaped(line, text);
}

void HTMLStoreLine_optional(std::string* line, const std::optional<std::string>& text) {
    separate(line);
    if (!text) return;
    line->push_back('=');
    VLStore_appendEscaped(line, *text);
}

void HTMLStoreLine_number(std::string* line, int64_t n) {
    separate(line);
    line->append(std::to_string(n));
}

std::vector<std::string_view> HTMLStoreLine_split(std::string_view line) {
    std::vector<std::string_view> items;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        // Always yields at least one item: "" gives one empty item, and "a,,b" gives "a", "", "b".
        items.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

bool HTMLStoreLine_get(std::string_view item, std::string* text) { return VLStore_unescape(item, text); }

bool HTMLStoreLine_getOptional(std::string_view item, std::optional<std::string>* text) {
    // An empty item means absent, while "=" alone is a present empty string.
    if (item.empty()) {
        text->reset();
        return true;
    }
    if (item.front() != '=') return false;
    std::string value;
    if (!VLStore_unescape(item.substr(1), &value)) return false;
    *text = std::move(value);
    return true;
}

int32_t HTMLStoreLine_int32(long long n) {
    return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
}
