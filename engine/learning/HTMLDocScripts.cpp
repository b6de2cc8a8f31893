// What the page parser hands to the page's script context and when it makes
// it run: script text, fetched external scripts, "javascript:" links,
// event-handler code rewritten to run outside its element, the title and the
// page's elements; and the page's style text.
#include <cstring>
#include <string_view>
#include <strings.h>

#include "HTMLDoc.h"
#include "HTMLDocHooks.h"
#include "HTMLElements.h"
#include "HTMLStyleSheet.h"
#include "HTTPResource.h"
#include "JVAScript.h"
#include "VLURL.h"

namespace {

// Event names that count after an "on" prefix; an attribute named for any other event is not
// treated as a handler.
const char* const kEvents[] = {"abort",     "blur",      "change",    "click",   "error",     "focus",   "keydown",
                               "keypress",  "keyup",     "load",      "mousedown", "mousemove", "mouseout",
                               "mouseover", "mouseup",   "reset",     "resize",  "scroll",    "select",  "submit",
                               "unload"};

// Case-insensitive equality that is false when either side is null, so a missing attribute never
// matches a tag or type name.
bool is(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Whether word appears at offset at, ignoring case: "TRUE;" matches "true" at 0.
bool starts_nocase(const std::string& s, size_t at, const char* word) {
    size_t n = strlen(word);
    return s.size() - at >= n && strncasecmp(s.c_str() + at, word, n) == 0;
}

const char* att(HTMLDoc* doc, const char* name) { return HTMLAttList_value(doc->atts, name); }

// Set for page text a script wrote; such text is neither fetched from nor run by the functions
// below.
bool written(const HTMLDoc* doc) { return (doc->page_flags & HTMLDOC_WRITTEN) != 0; }

// "onClick" counts, while "onfoo" or a bare "on" does not: the part after the first two letters
// must be one of kEvents, ignoring case.
bool is_event_attribute(const char* name) {
    if (!name || strncasecmp(name, "on", 2) != 0) return false;
    for (const char* e : kEvents)
        if (strcasecmp(name + 2, e) == 0) return true;
    return false;
}

// "return " and the spaces after it go, with a true or false word after them.
void remove_returns(std::string& code) {
    // Each "return " is removed with the spaces after it, and a true or false word is removed up
    // to its ";" or blank. "return false;" leaves ";", which the trailing trim removes. "doit();
    // return true" becomes "doit()". "return x()" becomes "x()". The loop repeats until no "return
    // " is left.
    size_t at;
    while ((at = code.find("return ")) != std::string::npos) {
        size_t end = at + 7;
        while (end < code.size() && code[end] == ' ') ++end;
        if (starts_nocase(code, end, "true") || starts_nocase(code, end, "false")) {
            while (end < code.size() && code[end] != ';' && code[end] != ' ') ++end;
        }
        code.erase(at, end - at);
    }
    while (!code.empty() && (code.back() == ';' || code.back() == ' ')) code.pop_back();
}

// A text as a string literal of the script language.
std::string quoted(const std::string& text) {
    // A quote or backslash gets a backslash before it. Control bytes and DEL become \xNN, so a tab
    // turns into \x09. Bytes from 0x80 up pass through unchanged.
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

// The replacement depends on the tag: counts[0] indexes links, [1] images, [2] forms and [3]
// elements. For an input, the last form is counts[2]-1, so counts {.., .., 2, 5} gives
// document.forms[1].elements[5]. A div with an id is reached through document.all, with the id cut
// to 63 bytes and quoted.
std::string HTMLDoc_expand_this(const char* tag, const char* id, const std::string& code, const long counts[4]) {
    std::string with;
    if (is(tag, "a"))
        with = "document.links[" + std::to_string(counts[0]) + "]";
    else if (is(tag, "form"))
        with = "document.forms[" + std::to_string(counts[2]) + "]";
    else if (is(tag, "img"))
        with = "document.images[" + std::to_string(counts[1]) + "]";
    else if (is(tag, "input"))
        with = "document.forms[" + std::to_string(counts[2] - 1) + "].elements[" + std::to_string(counts[3]) + "]";
    else if (is(tag, "div") && id)
        with = "document.all[" + quoted(std::string(id).substr(0, 63)) + "]";
    // Other tags, and a div without an id, keep their code as written.
    if (with.empty()) return code;
    std::string out;
    size_t from = 0, at;
    // A "this" is replaced only as a whole word. It must begin the code, follow the previous
    // match, or come after one of " (,:{", and it must be followed by the end or one of " ).}". So
    // "f(this)" becomes "f(document.links[3])", while "this.value" and "isthis" stay.
    while ((at = code.find("this", from)) != std::string::npos) {
        char before = at == 0 ? ' ' : code[at - 1];
        char after = at + 4 < code.size() ? code[at + 4] : ' ';
        bool starts = at == from || strchr(" (,:{", before);
        bool ends = strchr(" ).}", after) != nullptr;
        out.append(code, from, at - from);
        out += (starts && ends) ? with : "this";
        from = at + 4;
    }
    // The text after the last match.
    out.append(code, from, std::string::npos);
    return out;
}

// Without a script context nothing is collected and 1 is returned. At the first handler the
// context refuses, 0 is returned and the remaining attributes are not handled.
int HTMLDoc_add_event_handlers(HTMLDoc* doc) {
    if (!doc || !doc->script) return 1;
    for (HTMLAtt* a : doc->atts->items) {
        if (!is_event_attribute(HTMLAtt_getName(a)) || !HTMLAtt_getValue(a)) continue;
        // A handler the request wrote is logged and skipped; the element's other handlers are
        // still added.
        if (a->reflected) {
            HTMLDoc_left_out(doc, "add_att", "event handler not run");
            continue;
        }
        std::string code = HTMLAtt_getValue(a);
        remove_returns(code);
        if (starts_nocase(code, 0, "javascript:")) code.erase(0, 11);
        // "this" is rewritten where the element stands among the page's objects.
        if (!JVAScript_appendHandler(doc->script, code, doc->tok.tag_name.c_str(), att(doc, "id"))) return 0;
    }
    return 1;
}

// A style sheet made before the script context existed is linked to it here; page_sheet links
// later ones.
void HTMLDoc_script_attached(HTMLDoc* doc) {
    if (!doc) return;
    JVAScript_setPage(doc->script, doc);
    if (doc->style) HTMLStyleSheet_set_script(doc->style, doc->script);
}

// Handlers go first, so a failure there keeps the image object from being added.
int HTMLDoc_add_image(HTMLDoc* doc) {
    if (!doc->script) return 1;
    return HTMLDoc_add_event_handlers(doc) && JVAScript_addImage(doc->script, att(doc, "name"), att(doc, "src"));
}

// A "javascript:" href runs its code as a handler. The link object is still added with the full
// href.
int HTMLDoc_add_link(HTMLDoc* doc) {
    if (!doc->script) return 1;
    const char* href = att(doc, "href");
    if (href) {
        while (*href && static_cast<unsigned char>(*href) <= ' ') ++href;
        if (strncasecmp(href, "javascript:", 11) == 0) {
            if (HTMLDoc_att_reflected(doc, "href"))
                HTMLDoc_left_out(doc, "add_att", "link script not run");
            else if (!JVAScript_appendHandler(doc->script, href + 11))
                return 0;
        }
    }
    return HTMLDoc_add_event_handlers(doc) && JVAScript_addLink(doc->script, att(doc, "name"), att(doc, "href"));
}

int HTMLDoc_add_frame(HTMLDoc* doc) {
    if (!doc->script) return 1;
    return HTMLDoc_add_event_handlers(doc) && JVAScript_addFrame(doc->script, att(doc, "name"));
}

// Mirrors the element into the page's script objects after its handlers are added; 0 when either
// step fails.
int HTMLDoc_script_element(HTMLDoc* doc, const char* name) {
    JVAScript* js = doc ? doc->script : nullptr;
    if (!js) return 1;
    if (!HTMLDoc_add_event_handlers(doc)) return 0;
    // The form object is tied to its learned form (HTMLDoc_current_form), so scripts that change
    // its fields can mark them.
    if (is(name, "form")) return JVAScript_addForm(js, HTMLDoc_current_form(doc), att(doc, "name"), att(doc, "action"));
    // Fields outside any form have no object.
    if (JVAScript_forms_announced(js) == 0) return 1;
    if (is(name, "input")) {
        const char* type = att(doc, "type");
        // A radio button is checked when the attribute is present, whatever its value.
        if (is(type, "radio"))
            return JVAScript_addRadio(js, att(doc, "name"), att(doc, "value"), att(doc, "checked") ? 1 : 0);
        // An input without a type is taken as a text input.
        return JVAScript_addInput(js, att(doc, "name"), type ? type : "text", att(doc, "value"));
    }
    if (is(name, "textarea")) return JVAScript_addInput(js, att(doc, "name"), "textarea", nullptr);
    if (is(name, "select")) {
        // The select's name is kept for the options that follow. An unnamed select stores "", so
        // its options get no object.
        doc->script_select = att(doc, "name") ? att(doc, "name") : "";
        return JVAScript_addSelect(js, att(doc, "name"), att(doc, "multiple") ? 1 : 0);
    }
    if (is(name, "option") && !doc->script_select.empty())
        return JVAScript_addOption(js, doc->script_select.c_str(), nullptr, att(doc, "value"));
    return 1;
}

namespace {

// The essences browsers take for JavaScript (legacy ones included).
const char* const kScriptTypes[] = {
    "application/ecmascript", "application/javascript", "application/x-ecmascript", "application/x-javascript",
    "text/ecmascript",        "text/javascript",        "text/javascript1.0",       "text/javascript1.1",
    "text/javascript1.2",     "text/javascript1.3",     "text/javascript1.4",       "text/javascript1.5",
    "text/jscript",           "text/livescript",        "text/x-ecmascript",        "text/x-javascript"};

// The blanks HTML skips around attribute values.
bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimmed(std::string_view v) {
    while (!v.empty() && html_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && html_space(v.back())) v.remove_suffix(1);
    return v;
}

// Set while an element's text must be neither collected nor run; run_script clears it at the end
// tag.
bool skipped(const HTMLDoc* doc) { return (doc->tok.flags & HTMLTOK_SCRIPT_SKIPPED) != 0; }

// Fetches the script the element's src names and hands it on to run. One
// the request carried is not fetched: the request would choose what the
// engine asks the web server for, query and all.
int load_script(HTMLDoc* doc, const std::string& src) {
    // Every path returns 1, so a script that cannot be fetched never stops the page.
    if (src.find('\0') != std::string::npos) return 1;  // no browser asks for it
    if (!VLURL_isLink(src.c_str())) return 1;
    // Resolves src against the page into doc->scratch; only a local URL is fetched.
    if (!HTMLDoc_prepare_url(doc, doc->scratch, src.c_str())) return 1;
    if (!VLURL_isLocal(doc->scratch)) return 1;
    if (doc->reflect) {
        std::string& key = doc->key;
        // The canonical key goes into doc->key. A URL without one is not fetched.
        if (!HTTPResource_canonicalKey(VLURL_composed(doc->scratch), &key)) return 1;
        bool guessed = false;
        if (HTMLDoc_url_carried(doc, src, key, &guessed)) {
            doc->tok.flags |= HTMLTOK_SCRIPT_SKIPPED;
            HTMLDoc_left_out(doc, "start_element", "script neither fetched nor run", guessed);
            return 1;
        }
    }
    // What the browser asks for: the path and the query.
    if (JVAScript_fetch(doc->script, VLURL_composed(doc->scratch))) JVAScript_run(doc->script);
    return 1;
}

}  // namespace

// "text/javascript; charset=utf-8" reduces to "text/javascript" and runs. "   " runs, while "; x"
// and "module" do not. With no type, language "JavaScript1.2" becomes "text/JavaScript1.2" and
// matches ignoring case. A present but empty type runs whatever the language.
bool HTMLDoc_script_type_runs(const char* type, const char* language) {
    std::string essence;
    if (type && *type) {
        // Parameters ("; charset=...") do not change what the script is.
        std::string_view v(type);
        essence = trimmed(v.substr(0, v.find(';')));
        // An attribute of blanks only is no type: the script is JavaScript.
        if (essence.empty()) return trimmed(v).empty();
    } else if (!type && language && *language) {
        essence = std::string("text/") + language;
    } else {
        return true;
    }
    for (const char* known : kScriptTypes)
        if (strcasecmp(essence.c_str(), known) == 0) return true;
    return false;
}

// Always 1. Its only effects are the skip flag, the watched start, a fetch, or a log line.
int HTMLDoc_script_start(HTMLDoc* doc) {
    if (!doc->script) return 1;
    if (!HTMLDoc_script_type_runs(att(doc, "type"), att(doc, "language"))) {
        doc->tok.flags |= HTMLTOK_SCRIPT_SKIPPED;
        return 1;
    }
    // Clears the flag so the element's text is collected unless a later step sets it again.
    doc->tok.flags &= ~HTMLTOK_SCRIPT_SKIPPED;
    const HTMLAtt* srcAtt = HTMLAttList_find(doc->atts, "src");
    const char* src = HTMLAtt_getValue(srcAtt);
    if (!src) {
        // Its text is judged at its end tag.
        doc->script_from = JVAScript_pendingBytes(doc->script);
        HTMLDoc_watch_raw_text(doc);
        return 1;
    }
    if (HTMLDoc_att_reflected(doc, "src")) {
        // The request would choose what the engine asks the web server for and runs.
        doc->tok.flags |= HTMLTOK_SCRIPT_SKIPPED;
        HTMLDoc_left_out(doc, "start_element", "script neither fetched nor run");
        return 1;
    }
    // The element's own text is not run when it names a script.
    doc->tok.flags |= HTMLTOK_SCRIPT_SKIPPED;
    // Text a script wrote is not fetched from: a write loop would make the
    // engine fetch without end.
    return written(doc) ? 1 : load_script(doc, srcAtt->value);
}

// Characters of a skipped element are dropped; 0 only when the script context refuses one.
int HTMLDoc_script_put(HTMLDoc* doc, char c) { return skipped(doc) ? 1 : JVAScript_appendChar(doc->script, c); }

int HTMLDoc_run_script(HTMLDoc* doc) {
    // The end of a skipped element only clears the flag, so the next script starts unskipped.
    if (skipped(doc)) {
        doc->tok.flags &= ~HTMLTOK_SCRIPT_SKIPPED;
        return 1;
    }
    if (!doc->script) return 1;
    // Text the request wrote is removed from the pending bytes from script_from on, then logged,
    // not run.
    if (HTMLDoc_raw_text_reflected(doc)) {
        JVAScript_dropPending(doc->script, doc->script_from);
        HTMLDoc_left_out(doc, "end_element", "script not run");
        return 1;
    }
    if (written(doc)) return 1;
    JVAScript_run(doc->script);
    return 1;
}

void HTMLDoc_scripts_piece_end(HTMLDoc* doc) {
    // A page given whole runs its scripts with its end, in one go.
    if (doc && doc->script && !written(doc) && !doc->whole) JVAScript_flush(doc->script);
}

int HTMLDoc_set_title(HTMLDoc* doc, const char* title) {
    return doc->script ? JVAScript_setTitle(doc->script, title) : 1;
}

// Relies on the id attribute being the last one added when this is called.
int HTMLDoc_add_element_id(HTMLDoc* doc) {
    if (!doc->script) return 1;
    const char* id = HTMLAtt_getValue(HTMLAttList_last(doc->atts));
    return id ? JVAScript_allAddObject(doc->script, id) : 1;
}

// Handlers collected from the page run once, at its end, unless the page was written by a script.
int HTMLDoc_finish_scripts(HTMLDoc* doc) {
    if (!doc->script || written(doc)) return 1;
    JVAScript_run_handlers(doc->script);
    return 1;
}

// ---- style text ----

namespace {

// The sheet is made on first use and tied to the script context. Each call sets the page and its
// current URL again, and null is returned when it cannot be made, which callers turn into 0.
HTMLStyleSheet* page_sheet(HTMLDoc* doc) {
    if (!doc->style) {
        doc->style = HTMLStyleSheet_new();
        if (doc->style) HTMLStyleSheet_set_script(doc->style, doc->script);
    }
    if (doc->style) {
        HTMLStyleSheet_set_url(doc->style, doc->url);
        HTMLStyleSheet_set_page(doc->style, doc);
    }
    return doc->style;
}

}  // namespace

// Only the script object is made; the linked sheet is not read here.
int HTMLDoc_add_styleSheet(HTMLDoc* doc) {
    if (!doc->script) return 1;
    return JVAScript_addStyleSheet(doc->script, att(doc, "name"), att(doc, "href"));
}

int HTMLDoc_style_put(HTMLDoc* doc, char c) {
    HTMLStyleSheet* sheet = page_sheet(doc);
    return sheet ? HTMLStyleSheet_append_char(sheet, c) : 0;
}

namespace {

// A nonzero result from HTMLStyleSheet_end is a failed scan, logged and returned as 0.
int scan_style(HTMLDoc* doc, HTMLStyleSheet* sheet) {
    if (HTMLStyleSheet_end(sheet) != 0) {
        HTMLDoc_log_error(doc, "end_element", "style sheet scan failed");
        return 0;
    }
    return 1;
}

}  // namespace

// A style element the request wrote has its text cleared unscanned and returns 1, so the page goes
// on.
int HTMLDoc_style_end(HTMLDoc* doc) {
    HTMLStyleSheet* sheet = page_sheet(doc);
    if (!sheet) return 0;
    if (HTMLDoc_raw_text_reflected(doc)) {
        sheet->text.clear();
        HTMLDoc_left_out(doc, "end_element", "style element not read");
        return 1;
    }
    return scan_style(doc, sheet);
}

// The attribute's value goes into the same sheet and is scanned at once; a null value does
// nothing.
int HTMLDoc_style_attribute(HTMLDoc* doc, const char* value) {
    if (!value) return 1;
    HTMLStyleSheet* sheet = page_sheet(doc);
    if (!sheet || !HTMLStyleSheet_append(sheet, value)) return 0;
    return scan_style(doc, sheet);
}

// The pointer is cleared, so a later page_sheet call makes a fresh sheet.
void HTMLDoc_release_scripts(HTMLDoc* doc) {
    if (!doc) return;
    HTMLStyleSheet_delete(doc->style);
    doc->style = nullptr;
}
