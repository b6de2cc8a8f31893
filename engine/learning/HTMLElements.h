// What tags mean to the engine: which URLs of a page become learned
// resources, where the resource identifier goes into the page, where forms,
// scripts and style texts begin and end.
#pragma once
#include <cstdint>
#include <string>

struct HTMLDoc;
struct VLURL;

// Resource kinds.
enum {
    HTMLRES_EMBEDDED = 1,   // images, backgrounds, style-sheet URLs, applet and object code
    HTMLRES_NAVIGABLE = 2,  // links, frames, scripts, refresh targets, descriptions
    HTMLRES_LINK = 3,       // the href of a link element
};

// Where an identifier may go: at the current position (HTMLDOC_AT_HERE),
// before the byte at a stream position (0 or more), or nowhere.
enum : int64_t { HTMLDOC_AT_HERE = -1, HTMLDOC_NO_INSERT = -2 };

// Tokenizer events. 1 on success, 0 on failure (logged).
int HTMLDoc_start_element(HTMLDoc* doc, const char* name);
int HTMLDoc_end_element(HTMLDoc* doc, const char* name);
int HTMLDoc_process_attribute(HTMLDoc* doc, const char* name);

// Learns the URL of the attribute value the tokenizer holds. 1 or 0.
int HTMLDoc_add_resource(HTMLDoc* doc, int kind);
// Learns the URL text (references already decoded), resolved against base
// (the page when none), and inserts its identifier at `at` when it gets one.
// 1, or 0 on failure. URLs of other servers and texts that are no links are
// ignored (1), and so is a URL the request carried (reflected: the request
// wrote it; else HTMLDoc_url_left_out) and a text holding a NUL.
int HTMLDoc_learn_url(HTMLDoc* doc, std::string_view text, int kind, VLURL* base, int64_t at,
                      bool reflected = false);
// Inserts the identifier parameter and id at `at`. 1 or 0.
int HTMLDoc_add_resource_block(HTMLDoc* doc, const char* id, int64_t at);
// Resolves text against url's base into url. 1 or 0.
int HTMLDoc_prepare_url(HTMLDoc* doc, VLURL* url, const char* text);
// Learns a form's action (no identifier, nothing inserted). 1 or 0.
int HTMLDoc_add_form_resource(HTMLDoc* doc, const char* action);
// Marks the page's own resource as holding a form. 1 or 0.
int HTMLDoc_set_has_form_flag(HTMLDoc* doc);

int HTMLDoc_process_meta_data(HTMLDoc* doc);
int HTMLDoc_process_param(HTMLDoc* doc);
int HTMLDoc_process_embedded_object(HTMLDoc* doc);
int HTMLDoc_process_style(HTMLDoc* doc);

// The target of a refresh content ("5; URL=next.htm"), read the way
// browsers read it. 1 with *url set, or 0 when it names no other page.
int HTMLDoc_refresh_url(const char* content, std::string* url);
