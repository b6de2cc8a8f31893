// Where form learning, page scripts and style sheets join the page learner.
// The tokenizer and the element handlers call these at the points where a
// form, a field, a script or a style text begins, ends or changes.
#pragma once
#include <string>
#include <string_view>

struct HTMLDoc;
struct HTMLAtt;
struct HTMLReflect;

// ---- forms (HTMLDocForms.cpp) ----
// The learned form of the form start tag being handled, or none; the page's
// script objects keep it to mark fields.
struct HTMLForm;
HTMLForm* HTMLDoc_current_form(HTMLDoc* doc);
// A running script changed the value of the field name of form (all: every
// field of that name, for select lists; else the first): the field takes any
// value from now on. 1 or 0.
int HTMLDoc_script_changed_field(HTMLDoc* doc, HTMLForm* form, const char* name, int all);

// ---- page scripts ----
void HTMLDoc_script_attached(HTMLDoc* doc);
int HTMLDoc_add_image(HTMLDoc* doc);
int HTMLDoc_add_link(HTMLDoc* doc);
int HTMLDoc_add_frame(HTMLDoc* doc);
int HTMLDoc_add_event_handlers(HTMLDoc* doc);
// Event-handler code of an element with the tag (and id) rewritten so that
// "this" is the path by which the page's objects reach the element: counts
// are the objects' links, images and forms and the elements of the last
// form where the element stands. The code unchanged for other tags.
std::string HTMLDoc_expand_this(const char* tag, const char* id, const std::string& code, const long counts[4]);
// Whether a browser runs a script element with these type and language
// attributes (none for a missing one): no type, an empty one or a
// JavaScript MIME type; without type, the language names one. Modules are
// not run (the page's scripts run as classic scripts).
bool HTMLDoc_script_type_runs(const char* type, const char* language);
// Start tag of a script element (its attributes complete): an element a
// browser does not run is skipped to its end tag; one with src has its
// script fetched and, unless the page was written by a script, run, and its
// own text skipped.
int HTMLDoc_script_start(HTMLDoc* doc);
// One character of a script element's text.
int HTMLDoc_script_put(HTMLDoc* doc, char c);
// End of a script element: run its text.
int HTMLDoc_run_script(HTMLDoc* doc);
int HTMLDoc_set_title(HTMLDoc* doc, const char* title);
// id attribute of an element while the page has a script context.
int HTMLDoc_add_element_id(HTMLDoc* doc);
// End of the page: run the pending event-handler code.
int HTMLDoc_finish_scripts(HTMLDoc* doc);
// End of a piece of the page: its scripts run (before the piece is relayed).
void HTMLDoc_scripts_piece_end(HTMLDoc* doc);
// form, input, textarea, select and option start tags: mirror the element
// into the page's script objects (after its event handlers are kept).
int HTMLDoc_script_element(HTMLDoc* doc, const char* name);

// ---- what the request wrote (HTMLDocReflect.cpp) ----
// In the tokenizer, at an attribute's end and at a start tag's ">": reads
// the page up to the byte being handled and marks the tag, and the
// attribute's record, when the request wrote them. Only for a page with a
// request that carried something.
void HTMLDoc_note_tag(HTMLDoc* doc);
void HTMLDoc_note_attribute(HTMLDoc* doc, HTMLAtt* att);
// Whether the request wrote the tag handled now; or that tag's attribute
// of this name.
bool HTMLDoc_tag_reflected(const HTMLDoc* doc);
bool HTMLDoc_att_reflected(HTMLDoc* doc, const char* name);
// Script and style text is judged at its end tag, where its start tag has
// to lie in a whole copy of a value (or one still going on): a page's own
// bare <script> is not the request's because a value begins like it.
// The start tag watches, the end tag (in the tokenizer) asks.
void HTMLDoc_watch_raw_text(HTMLDoc* doc);
bool HTMLDoc_raw_text_reflected(HTMLDoc* doc);
// Whether the URL at key (text: as the page or a script wrote it) is left
// out of learning: no page offered it before, it is no entry point nor in
// an unprotected directory, and it is the request's (reflected: written by
// it; or carried, HTMLReflect_carries). Logged.
bool HTMLDoc_url_left_out(HTMLDoc* doc, bool reflected, std::string_view text, const std::string& key);
// The same without a page (a style sheet the server returns): whether the
// request r carried the URL, not logged. guessed (may be none): taken as
// the request's past the rule's bounds, not found in what it carried
// (HTMLReflect_carries).
bool HTMLDoc_url_is_requests(const HTMLReflect* r, bool reflected, std::string_view text, const std::string& key,
                             bool* guessed = nullptr);
// Whether the request carried the URL at key (HTMLReflect_carries).
bool HTMLDoc_url_carried(const HTMLDoc* doc, std::string_view text, const std::string& key, bool* guessed = nullptr);
// Why a URL taken as the request's past the rule's bounds is left out.
inline constexpr char HTMLDOC_PAST_BOUNDS[] = "the request carried more than is compared, and it may be the request's";
// Something the request wrote (what) is neither run nor learned: one line
// at log level user, and the page's learning is marked as the request's.
// guessed: taken as the request's past the rule's bounds (HTMLDOC_PAST_BOUNDS).
void HTMLDoc_left_out(HTMLDoc* doc, const char* function, const char* what, bool guessed = false);

// ---- style sheets ----
int HTMLDoc_add_styleSheet(HTMLDoc* doc);
// One character of a style element's text.
int HTMLDoc_style_put(HTMLDoc* doc, char c);
// End of a style element: scan its text (URLs in it are learned).
int HTMLDoc_style_end(HTMLDoc* doc);
// A style attribute's value: scan it at once.
int HTMLDoc_style_attribute(HTMLDoc* doc, const char* value);

// Frees the style-sheet scanner of a style element still open in the page
// record; nothing else of these modules lives in it (the page's forms and its
// script context are released by their owners).
void HTMLDoc_release_learning(HTMLDoc* doc);
void HTMLDoc_release_scripts(HTMLDoc* doc);
