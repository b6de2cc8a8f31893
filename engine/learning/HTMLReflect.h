// What a request carried that its page may show again: the decoded names and
// values of its query and form data (URL-encoded, or multipart without its
// file parts), so that the page's own URLs are told from URLs the request
// itself wrote into the page.
//
// One rule for URLs: a URL new to the view (or a script the engine would
// fetch) is the request's when it lies anywhere inside a carried value, as
// the engine learns it ("/" path and query, resolved, fragment dropped), or
// when it lies in a value as the page wrote it, where a reader may begin a
// URL (the value's start, or after a quote, "(", "=", ",", ";", a blank or
// another byte readers drop, ">", "@import") and ends there or goes on with
// a byte where some reader stops (a quote, ")", ";", "#", a blank or
// another control byte, ">", NUL). A backtick is a quote.
// Each value is read every way an application may read it: percent-decoded
// (a "+" as a blank and as itself), references decoded, decoded once more,
// with the bytes a URL reader drops left out (and with tabs and line breaks
// as blanks), and with "\" as "/" and its dot segments removed
// (HTMLReflect_carries).
//
// Markup a value writes is found by following the values that can write it
// through the page's bytes as they pass, one step per byte for each:
//   - a tag whose "<" lies inside a verbatim copy of a value holding "<"
//     (an element written from a value: its scripts are not run);
//   - an attribute written from its "=" on inside a copy of a value (one
//     that breaks out of the attribute the page put it in);
//   - an attribute whose value lies inside a copy of a value that goes on
//     past the value's end: its closing quote, or the blank or ">" after an
//     unquoted value;
//   - an attribute whose whole value equals a value (HTMLReflect_isValue).
// Values holding "<", ">" or a quote are always followed: a request
// carrying more (HTMLREFLECT_MAX_MARKUP values or
// HTMLREFLECT_MAX_MARKUP_BYTES) has every tag of its page read as written
// by it. Values holding only blanks are followed while there is room (a
// long form of names and addresses): past it, the URLs they could write are
// still the request's by the rule above.
//
// Costs: a request without values costs a page nothing. The rule's
// comparisons run only for URLs new to the view, and those of one record
// together do work linear in its values as read (n bytes, at most
// HTMLREFLECT_MAX_READ_BYTES) and in the URLs compared:
//   - the first cuts the read values into words (at every place a URL may
//     begin or end) and files their distinct words in a hash table: a step
//     to cut, one to hash and one to compare for each byte (the hash is
//     keyed per process and each of its bits depends on every byte; words
//     that differ only in the byte a reader stops at take one slot);
//   - each URL is cut into words the same way and each word looked up once
//     (a URL whose words the values lack, or whose first word never begins
//     where a URL may, is not theirs: this answers most comparisons); nor
//     is a URL whose last, partial word begins no word of the values (the
//     distinct words in byte order, sorted once when a view first asks:
//     a binary search);
//   - the rest, mostly URLs the values do hold, a plain search answers; it
//     passes each byte of the values once and compares it at most twice,
//     however the URL and the values repeat, and the searches of a record
//     together compare at most HTMLREFLECT_SEARCH_ROUNDS * n +
//     HTMLREFLECT_SEARCH_FLOOR bytes: past that, a URL the words allow
//     counts as the request's.
// So a record's comparisons take at most about 6 steps for each byte of n,
// the sort of its distinct words, 64 KB more, and a few for each byte of
// every URL compared. A request whose values read longer than
// HTMLREFLECT_MAX_READ_BYTES is not indexed: no URL new to its view is
// learned.
//
// The record is made once per request and only read afterwards (its index,
// built once, and its `acted` mark aside); the pages that read it (the page
// and the text its scripts write) each keep their own HTMLReflectScan.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

enum : size_t {
    HTMLREFLECT_MAX_VALUES = 65536,  // distinct names and values kept for whole comparisons
    HTMLREFLECT_MAX_MARKUP = 64,     // values followed through the page
    HTMLREFLECT_MAX_MARKUP_BYTES = 1u << 20,
    HTMLREFLECT_MAX_READ_BYTES = 2u << 20,  // the values as read, every way, indexed
    HTMLREFLECT_TRIM_BYTES = 256u << 10,    // a record of a request this large asks for free memory to go back
    // A record's plain searches together compare at most this many times
    // its values as read, and HTMLREFLECT_SEARCH_FLOOR bytes more.
    HTMLREFLECT_SEARCH_ROUNDS = 2,
    HTMLREFLECT_SEARCH_FLOOR = 64u << 10,
};

struct HTMLReflectPattern {
    std::string text;
    std::vector<uint32_t> border;  // the longest proper prefix of text[0..i] that also ends it
};

struct HTMLReflectIndex;

struct HTMLReflect {
    std::vector<std::string> values;  // trimmed (and as read as a URL), ordered by length then bytes, each once
    std::vector<HTMLReflectPattern> markup;
    bool starts[256] = {};            // first bytes of the markup values
    bool everything = false;          // more markup than is followed: every tag counts as the request's
    // Every name and value as it may be read as a URL, each between NULs
    // ("\0v1\0v2\0"), blanks as "+"; at most HTMLREFLECT_MAX_READ_BYTES.
    std::string read;
    bool unread = false;              // more than is indexed: every URL new to a view is the request's
    bool unmade = false;              // memory ran out making it (unread and everything)
    bool large = false;               // its request's query and form data come to HTMLREFLECT_TRIM_BYTES or more
    // Its words and anchors; built when a view first compares a URL.
    mutable std::once_flag indexOnce;
    mutable std::unique_ptr<HTMLReflectIndex> index;
    // Set once something was left out because of the request: the page's
    // learning then differs from what its bytes alone would teach.
    mutable std::atomic<bool> acted{false};

    HTMLReflect() = default;
    HTMLReflect(const HTMLReflect&) = delete;
    HTMLReflect& operator=(const HTMLReflect&) = delete;
    ~HTMLReflect();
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
// request carries nothing a page could show again. When memory runs out, a
// shared record that takes every tag and every URL new to a view as the
// request's, so that its page teaches only what was learned before (which
// HTMLReflect_delete leaves alone).
HTMLReflect* HTMLReflect_new(std::string_view query, std::string_view body, std::string_view boundary,
                             std::string_view path);
void HTMLReflect_delete(HTMLReflect* r);
// The same as a record pages share (the arguments may be none); none when
// there is nothing to compare.
std::shared_ptr<const HTMLReflect> HTMLReflect_share(const char* query, const char* body, size_t bodyLength,
                                                     const char* boundary, const char* path);

// Whether text, without the blanks and controls at its ends (and without
// its tabs and line breaks), is one of the request's names or values.
bool HTMLReflect_isValue(const HTMLReflect* r, std::string_view text);

// Whether a URL is the request's: target is the URL as the engine learns or
// fetches it ("/", path and query, canonical), written the text the page
// gave for it (after its reader's clean-up; may be relative). guessed (may
// be none): set when it is taken as the request's without being found in
// its values, past the rule's bounds (values too long to read, searched too
// often, a look-up that walked too far, memory short).
bool HTMLReflect_carries(const HTMLReflect* r, std::string_view written, std::string_view target,
                         bool* guessed = nullptr);

// Whether a reader could begin reading text at an anchor of the request's
// values as read (a "/", after a byte it begins a URL after, or after
// "@import") and, when stopped, stop right after it: what
// HTMLReflect_carries asks of each form of a URL; exposed for its test.
bool HTMLReflect_anchored(const HTMLReflect* r, std::string_view text, bool stopped = false);
// The bytes the record's plain searches have compared so far; for its test.
size_t HTMLReflect_searched(const HTMLReflect* r);
// For its test: the record's words filed anew under key (the process's own
// is random) and, when sorted is set, their beginnings sorted.
struct HTMLReflectIndexWork {
    bool gaveUp;         // a look-up walked too far while they were filed
    size_t longestWalk;  // the most slots a look-up could pass: the longest run of filled ones, and one
    size_t words;        // distinct words filed
    size_t sortSteps;    // the sort's moves and the bytes it compared
    uint64_t placed;     // a digest of the slot each word took
    std::vector<std::string_view> beginnings;  // as sorted, in the record's read text
};
HTMLReflectIndexWork HTMLReflect_indexWork(const HTMLReflect* r, uint64_t key, bool sorted);
// The key of the process's word tables from draw (VLRandom_bytes); when it
// fails, logged, and another source's.
uint64_t HTMLReflect_drawKey(int (*draw)(void* out, size_t n));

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
