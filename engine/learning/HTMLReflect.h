// What a request carried that its page may show again: the decoded names and
// values of its query and form data (URL-encoded, or multipart without its
// file parts), so that the page's own URLs are told from URLs the request
// itself wrote into the page. A page learns nothing new from such text:
//   - an attribute whose whole value equals a value, both read as a URL is
//     (references decoded, tabs and line breaks dropped, blanks and
//     controls at the ends trimmed), and a URL a page script sets that
//     equals one;
//   - a tag whose "<" lies inside a verbatim copy of a value holding "<"
//     (an element written from a value);
//   - an attribute written from its "=" on inside a copy of a value (one
//     that breaks out of the attribute the page put it in);
//   - an attribute whose value lies inside a copy of a value that goes on
//     past the value's end: its closing quote, or the blank or ">" after an
//     unquoted value (a value that ends the attribute it was put in).
// The values that can write markup or end an attribute (those holding "<",
// ">", a quote or a blank) are followed through the page's bytes as they
// pass, one step per byte for each; a request without them costs the page
// nothing. A request carrying more such text than is followed
// (HTMLREFLECT_MAX_MARKUP values or HTMLREFLECT_MAX_MARKUP_BYTES) has every
// tag of its page read as written by it.
//
// The record is made once per request and only read afterwards (its `acted`
// mark aside); the pages that read it (the page and the text its scripts
// write) each keep their own HTMLReflectScan.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum : size_t {
    HTMLREFLECT_MAX_VALUES = 65536,  // distinct names and values kept for whole comparisons
    HTMLREFLECT_MAX_MARKUP = 64,     // values followed through the page
    HTMLREFLECT_MAX_MARKUP_BYTES = 1u << 20,
};

struct HTMLReflectPattern {
    std::string text;
    std::vector<uint32_t> border;  // the longest proper prefix of text[0..i] that also ends it
};

struct HTMLReflect {
    std::vector<std::string> values;  // trimmed (and as read as a URL), ordered by length then bytes, each once
    std::vector<HTMLReflectPattern> markup;
    bool starts[256] = {};            // first bytes of the markup values
    bool everything = false;          // more markup than is followed: every tag counts as the request's
    // Set once something was left out because of the request: the page's
    // learning then differs from what its bytes alone would teach.
    mutable std::atomic<bool> acted{false};
};

// Where the request's text stands in one stream of page text: for each
// markup value, its longest beginning that ends the text read so far, and
// its last whole copy. Stream positions count from the page's first byte.
struct HTMLReflectScan {
    struct Track {
        uint32_t matched = 0;
        int64_t from = -1, to = -1;  // the last whole copy, [from, to)
    };
    std::vector<Track> tracks;
    int64_t read = 0;  // text before this position has been read
    // A position watched while text runs on (the "<" of an open script or
    // style element): whether a whole copy covered it.
    int64_t watch = -1;
    bool watchHit = false;
};

// The record of a request: its query (as sent, without "?"), its held body
// (none or empty for none) with the multipart boundary ("" for URL-encoded
// data) and its path (as sent; only markup in it is followed). None when the
// request carries nothing a page could show again, or memory runs out.
HTMLReflect* HTMLReflect_new(std::string_view query, std::string_view body, std::string_view boundary,
                             std::string_view path);
void HTMLReflect_delete(HTMLReflect* r);

// Whether text, without the blanks and controls at its ends (and without
// its tabs and line breaks), is one of the request's names or values.
bool HTMLReflect_isValue(const HTMLReflect* r, std::string_view text);

// Reads n bytes of the stream that start at stream position at; bytes read
// before are skipped, and a gap (bytes never read) ends every copy in
// progress.
void HTMLReflectScan_read(HTMLReflectScan* scan, const HTMLReflect* r, const char* bytes, size_t n, int64_t at);
// Whether one copy of a markup value, as far as the text has been read,
// covers the positions from..to-1 (to at most the position read to).
bool HTMLReflectScan_covers(const HTMLReflectScan* scan, const HTMLReflect* r, int64_t from, int64_t to);
// Watches position at (read already) from now on, forgetting the last
// watched one; whether a copy covers it, counting every whole copy read
// since the watch began (a copy the page shows again later does not hide it).
void HTMLReflectScan_watch(HTMLReflectScan* scan, int64_t at);
bool HTMLReflectScan_watched(const HTMLReflectScan* scan, const HTMLReflect* r);
