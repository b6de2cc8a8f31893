// Collects style text (a style element, a style attribute, a style sheet
// the server returns, a style value a script assigns) and, when the text is
// complete, learns every url() and @import target in it as a resource of the
// protected server. Imports are also announced to the page's script context.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct VLURL;
struct JVAScript;
struct HTMLDoc;
struct HTMLReflect;

struct HTMLStyleSheet {
    std::string text;             // collected since the last scan
    VLURL* url = nullptr;         // the page or sheet: targets resolve against it; not owned
    VLURL* scratch = nullptr;     // owned; each target is parsed into it
    JVAScript* script = nullptr;  // not owned, may be none
    HTMLDoc* page = nullptr;      // the page of a style element or attribute; not owned, may be none
    // What the request for a sheet the server returns carried (HTMLReflect.h).
    std::shared_ptr<const HTMLReflect> request;
    bool overflow = false;        // text beyond the cap was dropped
};

// Style text kept for one scan; the rest is dropped (a page or sheet larger
// than this is not held whole anyway).
enum : size_t { HTMLSTYLESHEET_MAX_TEXT = 1u << 20 };

HTMLStyleSheet* HTMLStyleSheet_new();
void HTMLStyleSheet_delete(HTMLStyleSheet* sheet);
// 1, or 0 for a missing sheet or text.
int HTMLStyleSheet_append(HTMLStyleSheet* sheet, const char* text);
int HTMLStyleSheet_append_bytes(HTMLStyleSheet* sheet, const char* bytes, size_t n);
int HTMLStyleSheet_append_char(HTMLStyleSheet* sheet, char c);
void HTMLStyleSheet_set_url(HTMLStyleSheet* sheet, VLURL* url);
void HTMLStyleSheet_set_script(HTMLStyleSheet* sheet, JVAScript* script);
// The page the text is part of: a target it offers only inside what its
// request carried is not learned (HTMLDoc_url_left_out).
void HTMLStyleSheet_set_page(HTMLStyleSheet* sheet, HTMLDoc* page);
// What the request for the sheet carried: a target it names only inside
// that is not learned, as on a page (HTMLDoc_set_request).
void HTMLStyleSheet_set_request(HTMLStyleSheet* sheet, const char* query, const char* body, size_t bodyLength,
                                const char* boundary);
// Scans the text, learns its targets and empties it: 0, or -10 on failure
// (the text then stays for another scan; targets learned before stay).
int HTMLStyleSheet_end(HTMLStyleSheet* sheet);
// The url() and @import targets of text, unquoted and trimmed, in order.
struct HTMLStyleTarget {
    std::string text;
    bool import;
};
std::vector<HTMLStyleTarget> HTMLStyleSheet_targets(const std::string& text);
