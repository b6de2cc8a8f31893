#include "HTMLElements.h"

#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>

#include "HTMLDoc.h"
#include "HTMLDocForms.h"
#include "HTMLDocHooks.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "HTMLLinkMemo.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLURL.h"

namespace {

// Every tag and attribute name runs through long chains of these: the first
// letters (case aside) are compared inline before the library call.
bool is(const char* a, const char* b) {
    return a && b && (a[0] | 0x20) == (b[0] | 0x20) && strcasecmp(a, b) == 0;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string trimmed_url(const char* text) { return std::string(VLCommon_urlTrimmed(text)); }

// Parses link, trimmed already, into url against url's base.
int parse_link(VLURL* url, char* link) {
    VLURL* base = VLURL_base(url);
    if (!VLURL_reset(url)) return 0;
    VLURL_setBase(url, base);
    return VLURL_parse(url, link);
}

std::string lowered(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

const char* att(HTMLDoc* doc, const char* name) { return HTMLAttList_value(doc->atts, name); }

bool in_learned_form(const HTMLDoc* doc) { return (doc->tok.flags & HTMLTOK_IN_FORM) != 0; }

bool active(const HTMLDoc* doc) { return (doc->page_flags & HTMLDOC_ACTIVE) != 0; }

// The position before which the identifier of the held attribute value
// goes: before the "#" that starts its fragment, when the value has one.
int64_t identifier_position(const HTMLDoc* doc, std::string_view value) {
    size_t fragment = value.find('#');
    if (fragment == std::string_view::npos) {
        // Right after the URL, before any blanks that end the value.
        int64_t end = doc->tok.value_end;
        return (end >= 0 && end < HTMLDoc_stream_pos(doc)) ? end : HTMLDOC_AT_HERE;
    }
    const std::string_view before = value.substr(0, fragment);
    const std::string& raw = doc->tok.att_value;
    for (const auto& [index, position] : doc->tok.hashes) {
        // The "#" whose text before it reads as the text before the fragment
        // is the fragment's own (one inside "&#38;" is not).
        if (index <= raw.size() && VLCommon_referencesDecoded(std::string_view(raw).substr(0, index)) == before) return position;
    }
    return HTMLDOC_NO_INSERT;
}

// Learns value (as written in the page) with the page's URL record as
// temporarily based on base; reflected: the request wrote it.
int learn_value(HTMLDoc* doc, const char* value, int kind, VLURL* base, bool reflected) {
    if (!value) return 1;
    // URLs learned when the tag is complete get no identifier: it could only
    // land after the tag's ">", where the browser would show it as text.
    return HTMLDoc_learn_url(doc, value, kind, base, HTMLDOC_NO_INSERT, reflected);
}

// A form the request wrote, or one whose action the request carried and no
// page offered before, is not learned: its fields and action would be the
// request's.
bool form_written(HTMLDoc* doc, const std::string& action) {
    if (!doc->reflect) return false;
    if (HTMLDoc_tag_reflected(doc)) {
        HTMLDoc_left_out(doc, "start_element", "form not learned");
        return true;
    }
    std::string& key = doc->key;
    return !action.empty() && HTTPResource_canonicalKey(VLURL_composed(doc->scratch), &key) &&
           HTMLDoc_url_left_out(doc, HTMLDoc_att_reflected(doc, "action"), action, key);
}

// Switches the tokenizer to reading raw text up to the element's end tag.
void enter_raw_text(HTMLDoc* doc, int state) {
    HTMLTokenizer& t = doc->tok;
    t.state = t.saved_state = state;
    HTMLDoc_reset_buffer(doc);
    t.end_match = -1;
    t.matched.clear();
    t.end_trailing = false;
    t.held_lt = false;
}

}  // namespace

// ---- URLs ----

int HTMLDoc_prepare_url(HTMLDoc* doc, VLURL* url, const char* text) {
    if (!doc || !url || !text) return 0;
    std::string link = trimmed_url(text);
    return parse_link(url, link.data());
}

int HTMLDoc_add_resource_block(HTMLDoc* doc, const char* id, int64_t at) {
    if (!doc || !id || at == HTMLDOC_NO_INSERT) return 1;
    std::string text;
    try {
        text = std::string(HTTPResource_idName()) + id;
    } catch (const std::bad_alloc&) {
        HTMLDoc_log_error(doc, "add_resource_block", "Allocation error");
        return 0;
    }
    int r = HTMLDoc_insert_text(doc, text, at);
    if (r < 0) {
        if (vl_log_at(3)) HTMLDoc_log_msg(doc, "add_resource_block", "identifier not inserted: the link was already sent");
        return 1;
    }
    return r;
}

int HTMLDoc_learn_url(HTMLDoc* doc, std::string_view text, int kind, VLURL* base, int64_t at, bool reflected) {
    if (!doc) return 0;
    std::string_view trimmed = VLCommon_urlTrimmed(text);
    if (trimmed.empty()) return 1;
    // No browser asks for a URL holding a NUL; one that stopped at the NUL
    // would be another URL.
    if (trimmed.find('\0') != std::string_view::npos) {
        if (vl_log_at(3)) HTMLDoc_log_msg(doc, "add_resource", "a URL holding a NUL; not learned");
        return 1;
    }
    std::string& link = doc->link;
    try {
        link.assign(trimmed);
    } catch (const std::bad_alloc&) {
        HTMLDoc_log_error(doc, "add_resource", "Allocation error");
        return 0;
    }
    if (!VLURL_isLink(link.c_str())) return 1;

    VLURL* url = doc->scratch;
    VLURL* pageBase = VLURL_base(url);
    // What the same link came to on the last views is known: nothing to
    // resolve or look up again.
    const VLURL* against = base ? base : pageBase;
    thread_local std::string memoText;
    const char* memoBase = nullptr;
    if (against) {
        try {
            memoText.assign(VLURL_scheme(against)).append("//").append(VLURL_authority(against));
            memoText.append(VLURL_composed(against));
            memoBase = memoText.c_str();
        } catch (const std::bad_alloc&) {
        }
    }
    const unsigned memoFlags = static_cast<unsigned>(kind & 3) | ((doc->page_flags & HTMLDOC_WRITTEN) ? 4u : 0u) |
                               (at == HTMLDOC_NO_INSERT ? 8u : 0u);
    if (memoBase) {
        if (const HTMLLinkOutcome* known = HTMLLinkMemo_find(memoBase, link, memoFlags)) {
            if (known->learned && !known->id.empty()) return HTMLDoc_add_resource_block(doc, known->id.c_str(), at);
            return 1;
        }
    }
    const uint64_t generation = HTTPResourceTree_generation();
    if (base) VLURL_setBase(url, base);
    int parsed = parse_link(url, link.data());
    VLURL_setBase(url, pageBase);
    if (!parsed) {
        HTMLDoc_log_error(doc, "add_resource", "parse failed");
        return 0;
    }
    if (!VLURL_isLocal(url)) {
        if (memoBase) HTMLLinkMemo_put(memoBase, link, memoFlags, generation, false, {});
        return 1;
    }

    std::string& key = doc->key;
    if (!HTTPResource_canonicalKey(VLURL_composed(url), &key)) {
        if (vl_log_at(3))
            HTMLDoc_log_msg(doc, "add_resource", "'%s' cannot be requested as written; not learned",
                            CVLog_escape(VLURL_composed(url)).c_str());
        return 1;
    }
    if (doc->reflect && HTMLDoc_url_left_out(doc, reflected, trimmed, key)) return 1;
    // Only links a browser follows and that carry a query get an identifier.
    const bool withID = kind == HTMLRES_NAVIGABLE && !(doc->page_flags & HTMLDOC_WRITTEN) &&
                        has_query(key.c_str()) && at != HTMLDOC_NO_INSERT;
    // Two pages may learn the same URL at once: whichever record the store
    // keeps is the one whose identifier goes into this page. A known URL
    // keeps the identifier it has (or its lack of one).
    std::string& id = doc->resourceID;
    int status = HTTPResourceTree_learnKey(&key, kind == HTMLRES_EMBEDDED, withID, &id);
    if (status == HTTPRESOURCETREE_REFUSED) return 1;
    if (status != 0) {
        HTMLDoc_log_error(doc, "add_resource", "get resource failed");
        return 0;
    }
    if (memoBase) HTMLLinkMemo_put(memoBase, link, memoFlags, generation, true, withID ? std::string_view(id) : "");
    if (withID && !id.empty()) return HTMLDoc_add_resource_block(doc, id.c_str(), at);
    return 1;
}

int HTMLDoc_add_resource(HTMLDoc* doc, int kind) {
    if (!doc) return 0;
    // Browsers read character references in attribute values before the
    // URL: the attribute list holds the value so read, as its last pair.
    const HTMLAtt* last = doc->atts->items.empty() ? nullptr : doc->atts->items.back();
    const bool kept = last && last->name == doc->tok.att_name;
    std::string own;
    std::string_view value;
    if (kept && last->hasValue) {
        value = last->value;
    } else {
        own = VLCommon_referencesDecoded(doc->tok.att_value);
        value = own;
    }
    const bool reflected = kept ? last->reflected : HTMLDoc_tag_reflected(doc);
    return HTMLDoc_learn_url(doc, value, kind, nullptr, identifier_position(doc, value), reflected);
}

int HTMLDoc_add_form_resource(HTMLDoc* doc, const char* action) {
    if (!doc || !action) return 1;
    std::string link = trimmed_url(action);
    if (link.empty() || !VLURL_isLink(link.c_str())) return 1;
    if (!HTMLDoc_prepare_url(doc, doc->scratch, link.c_str())) {
        HTMLDoc_log_error(doc, "add_form_resource", "parse failed");
        return 0;
    }
    if (!VLURL_isLocal(doc->scratch)) return 1;
    std::string& key = doc->key;
    if (!HTTPResource_canonicalKey(VLURL_composed(doc->scratch), &key)) return 1;
    // Learned or found, the action counts as offered by this view: one that
    // no link names would otherwise age out of a busy store while its form
    // is still being filled in.
    if (HTTPResourceTree_learnKey(&key, 0, 0, &doc->resourceID) == -10)
        HTMLDoc_log_error(doc, "add_form_resource", "insert failed");
    return 1;
}

int HTMLDoc_set_has_form_flag(HTMLDoc* doc) {
    if (!doc) return 0;
    if (doc->page_flags & HTMLDOC_HAS_FORM) return 1;
    doc->page_flags |= HTMLDOC_HAS_FORM;
    std::string key;
    if (!doc->url || !HTTPResource_canonicalKey(VLURL_composed(doc->url), &key)) return 1;
    HTTPResource* r = HTTPResourceTree_find(key.c_str());
    int result = 1;
    if (r && !HTTPResource_getHff(r)) {
        HTTPResource_setHff(r, 1);
        if (HTTPResourceTree_update(r) != 0) {
            HTMLDoc_log_error(doc, "set_has_form_flag", "update failed");
            result = 0;
        }
    }
    HTTPResource_delete(r);
    return result;
}

// ---- tag-complete handlers ----

int HTMLDoc_refresh_url(const char* content, std::string* url) {
    if (!content || !url) return 0;
    const char* p = content;
    while (is_ascii_space(*p)) ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits && *p != '.') return 0;
    while ((*p >= '0' && *p <= '9') || *p == '.') ++p;
    if (!*p) return 0;  // a refresh of the page itself
    if (*p != ';' && *p != ',' && !is_ascii_space(*p)) return 0;
    while (is_ascii_space(*p)) ++p;
    if (*p == ';' || *p == ',') ++p;
    while (is_ascii_space(*p)) ++p;
    if (!*p) return 0;
    const char* target = p;
    char quote = 0;
    if ((p[0] == 'u' || p[0] == 'U') && (p[1] == 'r' || p[1] == 'R') && (p[2] == 'l' || p[2] == 'L')) {
        const char* q = p + 3;
        while (is_ascii_space(*q)) ++q;
        if (*q == '=') {
            ++q;
            while (is_ascii_space(*q)) ++q;
            if (*q == '\'' || *q == '"') quote = *q++;
            target = q;
        }
    } else if (*p == '\'' || *p == '"') {
        quote = *p;
        target = p + 1;
    }
    const char* end = quote ? strchr(target, quote) : nullptr;
    url->assign(target, end ? static_cast<size_t>(end - target) : strlen(target));
    return url->empty() ? 0 : 1;
}

int HTMLDoc_process_meta_data(HTMLDoc* doc) {
    const char* equiv = att(doc, "http-equiv");
    const char* content = att(doc, "content");
    if (const char* charset = att(doc, "charset")) HTMLDoc_take_charset(doc, charset);
    if (!equiv || !content) return 1;
    std::string name = equiv;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    size_t lead = name.find_first_not_of(' ');
    name.erase(0, lead == std::string::npos ? name.size() : lead);
    if (is(name.c_str(), "Content-Type")) {
        HTMLDoc_take_charset(doc, VLCommon_charsetParam(content));
        return 1;
    }
    if (is(name.c_str(), "Refresh")) {
        std::string target;
        if (!HTMLDoc_refresh_url(content, &target)) return 1;
        return learn_value(doc, target.c_str(), HTMLRES_NAVIGABLE, nullptr, HTMLDoc_att_reflected(doc, "content"));
    }
    if (is(name.c_str(), "Set-cookie")) {
        if (HTMLDoc_att_reflected(doc, "content")) {
            HTMLDoc_left_out(doc, "start_element", "meta cookie not learned");
            return 1;
        }
        if (doc->meta_cookies.size() >= HTMLDOC_MAX_META_COOKIES) {
            if (vl_log_at(3)) HTMLDoc_log_msg(doc, "process_meta_data", "too many meta cookies; one ignored");
            return 1;
        }
        try {
            doc->meta_cookies.emplace_back(content);
        } catch (const std::bad_alloc&) {
            HTMLDoc_log_error(doc, "process_meta_data", "strcpy failed");
            return 0;
        }
    }
    return 1;
}

int HTMLDoc_process_param(HTMLDoc* doc) {
    const char* value = att(doc, "value");
    if (!is(att(doc, "name"), "dataURL") || !value) return 1;
    return learn_value(doc, value, HTMLRES_NAVIGABLE, nullptr, HTMLDoc_att_reflected(doc, "value"));
}

int HTMLDoc_process_embedded_object(HTMLDoc* doc) {
    const char* codebase = att(doc, "codebase");
    const char* code = att(doc, "code");
    const char* archive = att(doc, "archive");
    const char* data = att(doc, "data");
    std::string codetype = lowered(att(doc, "codetype"));
    std::string type = lowered(att(doc, "type"));
    const bool hasType = att(doc, "type") != nullptr;

    VLURL* base = nullptr;
    int ok = 1;
    if (codebase) {
        if (!code && !archive) {
            ok = learn_value(doc, codebase, HTMLRES_EMBEDDED, nullptr, HTMLDoc_att_reflected(doc, "codebase"));
        } else if (*codebase) {
            std::string folder = trimmed_url(codebase);
            if (folder.empty() || folder.back() != '/') folder.push_back('/');
            base = VLURL_new();
            if (!base) {
                HTMLDoc_log_error(doc, "process_embedded_object", "strcpy failed");
                return 0;
            }
            VLURL_setBase(base, doc->url);
            if (!VLURL_parse(base, folder.data())) {
                VLURL_delete(base);
                HTMLDoc_log_error(doc, "process_embedded_object", "parse failed");
                return 0;
            }
        }
    }
    // What a codebase the request wrote holds is the request's too.
    const bool fromBase = base && HTMLDoc_att_reflected(doc, "codebase");
    if (ok && archive)
        ok = learn_value(doc, archive, HTMLRES_EMBEDDED, base, fromBase || HTMLDoc_att_reflected(doc, "archive"));
    if (ok && code) ok = learn_value(doc, code, HTMLRES_EMBEDDED, base, fromBase || HTMLDoc_att_reflected(doc, "code"));
    if (ok && data) {
        bool page = hasType ? type.find("html") != std::string::npos : codetype.find("html") != std::string::npos;
        ok = learn_value(doc, data, page ? HTMLRES_NAVIGABLE : HTMLRES_EMBEDDED, nullptr,
                         HTMLDoc_att_reflected(doc, "data"));
    }
    VLURL_delete(base);
    if (!ok) HTMLDoc_log_error(doc, "process_embedded_object", "add_resource(2) failed");
    return ok;
}

int HTMLDoc_process_style(HTMLDoc* doc) {
    HTMLAtt* last = HTMLAttList_last(doc->atts);
    if (last && last->reflected) {
        HTMLDoc_left_out(doc, "add_att", "style attribute not read");
        return 1;
    }
    return HTMLDoc_style_attribute(doc, HTMLAtt_getValue(last));
}

// ---- tokenizer events ----

int HTMLDoc_process_attribute(HTMLDoc* doc, const char* name) {
    if (!doc || !name) return 0;
    // Nothing is learned from, or inserted into, a page that is not HTML yet
    // (a plain-text answer before its first html, head or body tag).
    if (!active(doc)) return 1;
    const char* tag = doc->tok.tag_name.c_str();

    if (is(name, "href")) return HTMLDoc_add_resource(doc, is(tag, "link") ? HTMLRES_LINK : HTMLRES_NAVIGABLE);
    if (is(name, "src") || is(name, "lowsrc")) {
        if (is(tag, "frame") || is(tag, "iframe")) return HTMLDoc_add_resource(doc, HTMLRES_NAVIGABLE);
        if (is(tag, "script")) return HTMLDoc_add_resource(doc, HTMLRES_NAVIGABLE);
        return HTMLDoc_add_resource(doc, HTMLRES_EMBEDDED);
    }
    if (is(name, "background")) return HTMLDoc_add_resource(doc, HTMLRES_EMBEDDED);
    if (is(name, "cite") || is(name, "longdesc") || is(name, "usemap") || is(name, "profile") || is(name, "url"))
        return HTMLDoc_add_resource(doc, HTMLRES_NAVIGABLE);
    if (is(name, "Background-Image")) return HTMLDoc_add_resource(doc, HTMLRES_EMBEDDED);
    if (is(name, "style")) return HTMLDoc_process_style(doc);
    if (is(name, "value")) {
        if (is(tag, "option") && HTMLDoc_has_open_form(doc)) {
            doc->tok.flags |= HTMLTOK_OPTION_TEXT;
            return HTMLDoc_option_value(doc);
        }
        return 1;
    }
    if (is(name, "pluginspage") || is(name, "pluginurl")) return HTMLDoc_add_resource(doc, HTMLRES_NAVIGABLE);
    if (is(name, "id") && doc->script) return HTMLDoc_add_element_id(doc);
    return 1;
}

int HTMLDoc_start_element(HTMLDoc* doc, const char* name) {
    if (!doc || !name) return 0;
    HTMLTokenizer& t = doc->tok;
    if (is(name, "html") || is(name, "head") || is(name, "body")) doc->page_flags |= HTMLDOC_ACTIVE;
    if (!active(doc)) return 1;
    // Text inside an option's other elements is part of its text.
    if (!is(name, "option") && !is(name, "select") && !is(name, "optgroup")) HTMLDoc_option_resume(doc);

    if (is(name, "title")) {
        t.flags |= HTMLTOK_TITLE;
        return 1;
    }
    if (is(name, "img")) return HTMLDoc_add_image(doc);
    if (is(name, "a") || is(name, "area")) return HTMLDoc_add_link(doc);
    if (is(name, "form")) {
        const HTMLAtt* action = HTMLAttList_find(doc->atts, "action");
        std::string link(VLCommon_urlTrimmed(action && action->hasValue ? action->value : std::string_view()));
        bool learn = link.empty();
        if (link.find('\0') != std::string::npos) {
            learn = false;  // no browser posts to it
        } else if (!learn && VLURL_isLink(link.c_str())) {
            if (!HTMLDoc_prepare_url(doc, doc->scratch, link.c_str())) {
                HTMLDoc_log_error(doc, "start_element", "parse failed");
                return 0;
            }
            learn = VLURL_isLocal(doc->scratch) != 0;
        }
        if (learn && !HTMLDoc_may_learn_form(doc)) learn = false;
        if (learn && form_written(doc, link)) learn = false;
        if (!learn) {
            // A form posting elsewhere is neither learned nor marked.
            t.flags &= ~HTMLTOK_IN_FORM;
            return HTMLDoc_script_element(doc, name);
        }
        t.flags |= HTMLTOK_IN_FORM;
        if (!HTMLDoc_add_form_id(doc)) return 0;
        return HTMLDoc_add_form(doc) && HTMLDoc_script_element(doc, name);
    }
    if (is(name, "frame") || is(name, "iframe")) return HTMLDoc_add_frame(doc);
    if (is(name, "applet") || is(name, "object")) return HTMLDoc_process_embedded_object(doc);
    if (is(name, "script")) {
        enter_raw_text(doc, HTMLSTATE_SCRIPT);
        return HTMLDoc_script_start(doc);
    }
    if (is(name, "style")) {
        enter_raw_text(doc, HTMLSTATE_STYLE);
        HTMLDoc_watch_raw_text(doc);
        return HTMLDoc_add_styleSheet(doc);
    }
    if (is(name, "link")) {
        const char* type = att(doc, "type");
        const char* slash = type ? strchr(type, '/') : nullptr;
        if (is(att(doc, "rel"), "stylesheet") || (slash && is(slash + 1, "css"))) return HTMLDoc_add_styleSheet(doc);
        return 1;
    }
    if (is(name, "param")) return HTMLDoc_process_param(doc);
    if (is(name, "meta")) return HTMLDoc_process_meta_data(doc);
    if (doc->script && (is(name, "input") || is(name, "textarea") || is(name, "select") || is(name, "option"))) {
        if (!HTMLDoc_script_element(doc, name)) return 0;
        if (!in_learned_form(doc)) return 1;
    }
    if (in_learned_form(doc) && HTMLDoc_tag_reflected(doc) &&
        (is(name, "input") || is(name, "textarea") || is(name, "select") || is(name, "button") || is(name, "option"))) {
        // The form is the page's; this field is the request's. An option
        // still ends the one before it, as in a browser.
        HTMLDoc_left_out(doc, "start_element", "form field not learned");
        return is(name, "option") ? HTMLDoc_option_end(doc, name) : 1;
    }
    if (in_learned_form(doc)) {
        if (is(name, "input") || is(name, "textarea") || is(name, "select") || is(name, "button")) {
            if (HTMLDoc_has_open_form(doc)) {
                if (!is(name, "select")) return HTMLDoc_add_field(doc);
                t.text.clear();
                return HTMLDoc_set_select_list_name(doc);
            }
            HTMLDoc_log_error(doc, "start_element", "malformed HTML doc '%s' processing '%s' tag",
                              CVLog_escape(VLURL_query(doc->scratch)).c_str(), CVLog_escape(name).c_str());
            return 1;
        }
        if (is(name, "option")) return HTMLDoc_option_start(doc);
        if (is(name, "optgroup")) return HTMLDoc_option_end(doc, name);
    }
    return HTMLDoc_add_event_handlers(doc);
}

int HTMLDoc_end_element(HTMLDoc* doc, const char* name) {
    if (!doc || !name) return 0;
    HTMLTokenizer& t = doc->tok;
    if (active(doc)) {
        if (is(name, "script")) {
            t.state = t.saved_state = HTMLSTATE_INITIAL;
            HTMLDoc_reset_buffer(doc);
            return doc->script ? HTMLDoc_run_script(doc) : 1;
        }
        if (is(name, "style")) {
            t.state = t.saved_state = HTMLSTATE_INITIAL;
            HTMLDoc_reset_buffer(doc);
            return HTMLDoc_style_end(doc);
        }
        if (is(name, "title")) {
            int ok = 1;
            if (doc->script && !HTMLDoc_set_title(doc, t.text.c_str())) {
                HTMLDoc_log_error(doc, "end_element", "setTitle failed");
                ok = 0;
            }
            t.flags &= ~HTMLTOK_TITLE;
            t.text.clear();
            return ok;
        }
        if (in_learned_form(doc)) {
            if (is(name, "form") || is(name, "body") || is(name, "html")) {
                if (HTMLDoc_has_open_form(doc) && !HTMLDoc_store_last_form(doc)) {
                    HTMLDoc_log_error(doc, "end_element", "insert failed");
                    return 0;
                }
            } else if (is(name, "option")) {
                // The option's text stays waiting for the next option or the select's end.
                return HTMLDoc_option_end(doc, name);
            } else if (is(name, "select") || is(name, "optgroup")) {
                if (!HTMLDoc_option_end(doc, name)) return 0;
            } else if (HTMLDoc_option_collecting(doc)) {
                HTMLDoc_option_resume(doc);
                return 1;
            }
        }
    } else if (is(name, "script") || is(name, "style")) {
        // Script and style text ends here whether or not the page is active.
        t.state = t.saved_state = HTMLSTATE_INITIAL;
        HTMLDoc_reset_buffer(doc);
        return 1;
    }
    t.text.clear();
    return 1;
}
