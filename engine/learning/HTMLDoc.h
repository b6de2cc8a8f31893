// One HTML page on its way from the protected server to a browser: a
// character-level tokenizer that survives chunk boundaries, the attribute list
// of the tag being read, and the blocks of the rewritten chunk.
//
// Use by the response relay, per page:
//   doc = HTMLDoc_new(); HTMLDoc_set_client(doc, info); HTMLDoc_set_url(doc, pageUrl);
//   HTMLDoc_set_active(doc, contentTypeIsTextHtml);
//   for each piece of the body:
//       HTMLDoc_set_data(doc, bytes); HTMLDoc_set_length(doc, n); HTMLDoc_parse(doc);
//       write the blocks of HTMLDoc_get_blocks(doc) (the rewritten piece), then
//       HTMLBlockList_clear them (or let the next parse do it);
//   HTMLDoc_finish(doc); write the blocks the list then holds; HTMLDoc_delete(doc).
// An unfinished tag at the end of a piece is held back and goes out at the
// start of the next piece (or at finish), so a piece may rewrite to nothing.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CVLog.h"
#include "HTMLAttList.h"
#include "HTMLBlockList.h"
#include "HTMLReflect.h"

struct VLURL;
struct HTTPClientInfo;
struct JVAScript;
struct HTMLDocID;
struct HTMLStyleSheet;
struct HTMLDocForms;

// Page flags.
enum : unsigned {
    HTMLDOC_HAS_FORM = 1u << 0,  // the page's own resource is marked as holding a form
    HTMLDOC_ACTIVE = 1u << 1,    // elements are handled
    HTMLDOC_WRITTEN = 1u << 2,   // text written by a page script
};

// Tokenizer flags.
enum : unsigned {
    HTMLTOK_DQUOTE = 1u << 0,
    HTMLTOK_SQUOTE = 1u << 1,
    HTMLTOK_START_PENDING = 1u << 2,
    HTMLTOK_OPTION_TEXT = 1u << 3,
    HTMLTOK_END_NAMED = 1u << 4,  // the end tag's name is complete; the rest up to ">" is ignored
    HTMLTOK_IN_FORM = 1u << 5,    // inside a form that the engine learns
    HTMLTOK_EQUALS = 1u << 6,
    HTMLTOK_TITLE = 1u << 7,
    HTMLTOK_SCRIPT_SKIPPED = 1u << 8,  // the open script element's text is not run
    HTMLTOK_REFLECTED = 1u << 9,       // the tag being read (or just read) was written by the request
};

// Tokenizer states.
enum {
    HTMLSTATE_INITIAL = 0,
    HTMLSTATE_TAG = 1,
    HTMLSTATE_END_TAG = 3,
    HTMLSTATE_ATT_NAME = 4,
    HTMLSTATE_ATT_VALUE = 5,
    HTMLSTATE_TEXT = 6,
    HTMLSTATE_COMMENT = 7,
    HTMLSTATE_SCRIPT = 8,
    HTMLSTATE_STYLE = 9,
};

// Bounds of what one tag can make the tokenizer hold. Longer names are cut;
// a longer value is neither kept nor learned.
enum : size_t {
    HTMLDOC_MAX_NAME = 1024,
    HTMLDOC_MAX_VALUE = 64 * 1024,
    HTMLDOC_MAX_TEXT = 64 * 1024,
    HTMLDOC_MAX_META_COOKIES = 64,
    // An unfinished tag longer than this at the end of a piece is not held back.
    HTMLDOC_MAX_HELD = HTMLDOC_MAX_VALUE + 4 * HTMLDOC_MAX_NAME,
    // Attributes kept and handled for one tag, and for a whole page; those
    // beyond are skipped (neither kept nor learned).
    HTMLDOC_MAX_TAG_ATTS = 256,
    HTMLDOC_MAX_PAGE_ATTS = 200000,
};

struct HTMLTokenizer {
    std::string tag_name;
    std::string end_name;
    std::string att_name;
    std::string att_value;
    std::string text;  // the title, or the text of an option
    unsigned flags = 0;
    std::string* current = nullptr;  // where tag characters go
    std::string select_name;
    bool hasSelectName = false;
    int end_match = -1;     // letters of "script" or "style" matched so far, -1 when no match runs
    std::string matched;    // those letters as written
    bool end_trailing = false;  // the end tag's name matched; skipping to its ">"
    bool held_lt = false;   // a "<" held back in a script or style
    int state = HTMLSTATE_INITIAL;
    int saved_state = HTMLSTATE_INITIAL;
    int open_dashes = 0;
    int close_dashes = 0;
    char prev = 0;
    bool value_cr = false;            // the value's last character was a CR (a CR LF is one break)
    bool value_overflow = false;
    // Every "#" put into att_value: its index there and its position in the
    // page's byte stream, so the resource identifier can go before a fragment.
    std::vector<std::pair<size_t, int64_t>> hashes;
    // Stream position just after the last byte of att_value that a URL
    // reader keeps: where an identifier goes when the value ends in blanks.
    int64_t value_end = -1;
    int64_t tag_start = -1;  // stream position of the "<" of the tag being read
    // For telling what the request wrote: the "<" of the last tag begun
    // (kept however long the tag), and the "=" of the attribute being read.
    int64_t open_at = -1;
    int64_t eq_at = -1;
    int64_t value_first = -1;  // the value's first byte that a URL reader keeps
};

struct HTMLDoc {
    const char* data = nullptr;  // the piece being parsed, not owned
    uint32_t length = 0;
    VLURL* url = nullptr;        // the page's own URL (not owned unless ownedUrl)
    VLURL* ownedUrl = nullptr;
    VLURL* scratch = nullptr;    // owned; resolves each URL of the page against url
    std::string doc_id;
    HTMLAttList* atts = nullptr;
    HTMLBlockList* blocks = nullptr;
    HTMLDocID* doc_rec = nullptr;  // the form identifiers the page issued (form learning)
    HTTPClientInfo* conn = nullptr;
    unsigned page_flags = 0;
    HTMLTokenizer tok;
    JVAScript* script = nullptr;  // not owned
    HTMLStyleSheet* style = nullptr;  // owned; style elements and attributes
    std::string script_select;        // the select list whose options the script objects get
    std::vector<std::string> meta_cookies;
    size_t cookie_cursor = 0;
    // The page's charset (lower case; empty: undeclared) and whether the
    // answer's Content-Type declared it, which a meta element cannot change.
    std::string charset;
    bool charsetFixed = false;

    // Byte-stream bookkeeping: where the current piece starts, which byte is
    // being handled, and the blocks of an unfinished tag held for the next piece.
    int64_t stream_base = 0;
    uint32_t pos = 0;
    std::vector<HTMLBlock*> held;
    bool overflowLogged = false;
    std::vector<HTMLAtt*> spare_atts;  // records of finished tags, reused for the next
    size_t page_atts = 0;        // attributes handled on this page
    bool attsLogged = false;

    HTMLDocForms* forms = nullptr;  // the page's forms, once it has one

    // Scratch of the link being learned and of its key, kept so that
    // learning a link allocates nothing once they have grown.
    std::string link;
    std::string key;
    std::string resourceID;

    // Page versions (HTMLDocVersions.h): the page comes whole in one piece,
    // how many pieces were parsed, whether a learned version was replayed,
    // and the version's key and the resource store's generation when the
    // page was first seen.
    bool whole = false;
    int parses = 0;
    bool replayed = false;
    bool versionKeyed = false;
    unsigned char versionKey[16] = {};
    uint64_t versionGeneration = 0;

    // What the request carried (none: nothing), shared with the text the
    // page's scripts write, and where this page's text stands against it.
    std::shared_ptr<const HTMLReflect> reflect;
    HTMLReflectScan reflectScan;
    size_t script_from = 0;  // the open script element's text starts here in the pending script text
};

// Module start: the document counter and its lock. 0, or -10.
int HTMLDoc_init();
void HTMLDoc_release();
// The next document identifier (free() it), or none.
char* HTMLDoc_generate_id();

HTMLDoc* HTMLDoc_new();
void HTMLDoc_delete(HTMLDoc* doc);
void HTMLDoc_set_data(HTMLDoc* doc, const char* bytes);
void HTMLDoc_set_length(HTMLDoc* doc, uint32_t n);
// The page's own URL: relative links are resolved against it, and its
// resource is the page's key. Not owned.
void HTMLDoc_set_url(HTMLDoc* doc, VLURL* url);
// The same from a text ("/shop/list.htm?x=1" or a full URL); 1 or 0.
int HTMLDoc_set_url_text(HTMLDoc* doc, const char* text);
void HTMLDoc_set_client(HTMLDoc* doc, HTTPClientInfo* conn);
// What the request that asked for the page carried, after HTMLDoc_set_url:
// its query (without "?"), its body as the web server got it (none: no
// body) and the body's multipart boundary ("" or none: URL-encoded). URLs
// the page offers only inside that text are not learned, and scripts and
// forms it wrote are neither run nor learned (HTMLReflect.h). Nothing is
// kept when the request carried nothing.
void HTMLDoc_set_request(HTMLDoc* doc, const char* query, const char* body, size_t bodyLength,
                         const char* boundary);
// The text a page's scripts write is held against the page's request.
void HTMLDoc_share_request(HTMLDoc* doc, const HTMLDoc* from);
void HTMLDoc_set_script(HTMLDoc* doc, JVAScript* script);
JVAScript* HTMLDoc_get_script(const HTMLDoc* doc);
void HTMLDoc_set_active(HTMLDoc* doc, int on);
// The charset the answer's Content-Type declares ("" none): the forms of the
// page are submitted in it. Without one the first meta charset counts.
void HTMLDoc_set_charset(HTMLDoc* doc, const char* charset);
// The next piece is the whole page (the relay held its body): a version of
// it learned before is replayed rather than learned again.
void HTMLDoc_set_whole(HTMLDoc* doc, int on);
void HTMLDoc_set_written(HTMLDoc* doc, int on);
HTMLBlockList* HTMLDoc_get_blocks(HTMLDoc* doc);
HTMLDocID* HTMLDoc_get_docID(HTMLDoc* doc);
const char* HTMLDoc_get_doc_id(const HTMLDoc* doc);
// The content of each meta element whose http-equiv is Set-Cookie.
const char* HTMLDoc_first_cookie(HTMLDoc* doc);
const char* HTMLDoc_next_cookie(HTMLDoc* doc);

// Parses the piece set before: 0, or -10 on failure (logged).
int HTMLDoc_parse(HTMLDoc* doc);
// set_data, set_length and parse in one call.
int HTMLDoc_parse_chunk(HTMLDoc* doc, const char* bytes, uint32_t n);
// End of the page: releases a held unfinished tag, handles a start tag that
// ended the page, closes an open form, option or select. 0, or -10.
int HTMLDoc_finish(HTMLDoc* doc);

// ---- shared with the element handlers ----

// Logs an error line "[thread:address] text" under module HTMLDoc.
void HTMLDoc_log_error(const HTMLDoc* doc, const char* function, const char* format, ...) CVLOG_PRINTF(3, 4);
// The same as an information line.
void HTMLDoc_log_msg(const HTMLDoc* doc, const char* function, const char* format, ...) CVLOG_PRINTF(3, 4);
// Stream position of the byte being handled.
int64_t HTMLDoc_stream_pos(const HTMLDoc* doc);
// A charset label met in the page (meta): it becomes the page's charset
// unless the page has one already. Blanks and quotes around it are dropped; a label
// that is no charset name (empty, too long, other characters) is ignored.
void HTMLDoc_take_charset(HTMLDoc* doc, std::string_view label);
// Inserts an engine block holding text: at the current position (at < 0), or
// before the byte at stream position at. 1, 0 on failure, -1 when that byte
// has already been handed out.
int HTMLDoc_insert_text(HTMLDoc* doc, const std::string& text, int64_t at);
// Ends the quoted section and the current buffer.
void HTMLDoc_reset_buffer(HTMLDoc* doc);
