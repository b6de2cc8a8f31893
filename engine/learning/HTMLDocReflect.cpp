// What a page's request wrote into the page: the page learns no URL that it
// offers only inside that text, and runs and learns none of the scripts,
// event handlers, forms, fields, styles and cookies written there
// (HTMLReflect.h tells which text that is).
#include <algorithm>
#include <cstring>
#include <new>

#include "CVLog.h"
#include "HTMLAtt.h"
#include "HTMLAttList.h"
#include "HTMLDoc.h"
#include "HTMLDocHooks.h"
#include "HTTPOpenPathList.h"
#include "HTTPResourceTree.h"
#include "HTTPRootList.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLURL.h"

namespace {

// The page's text up to and with the byte being handled.
void read_to_here(HTMLDoc* doc) {
    const uint32_t n = std::min(doc->pos + 1, doc->length);
    HTMLReflectScan_read(&doc->reflectScan, doc->reflect.get(), doc->data, n, doc->stream_base);
}

// Entry points and unprotected directories are allowed learned or not: a
// URL of theirs teaches nothing new whoever names it. A path that climbs
// out once decoded is inside no directory.
bool allowed_anyway(const std::string& key) {
    if (!vl_properties) return false;
    const std::string resource = "/" + key;
    if (HTTPRootList_find(VLProperties_rootList(vl_properties), resource.c_str())) return true;
    std::string path = resource.substr(0, resource.find('?'));
    if (!url_decode_string(path) || path.find("../") != std::string::npos || path.find("..\\") != std::string::npos)
        return false;
    return HTTPOpenPathList_find(VLProperties_openPathList(vl_properties), resource.c_str()) != nullptr;
}

// Whether r carried the URL at key (the canonical key, no "/"); guessed:
// taken as carried past the rule's bounds.
bool carried(const HTMLReflect* r, std::string_view text, const std::string& key, bool* guessed) {
    if (guessed) *guessed = false;
    if (!r) return false;
    std::string target;
    try {
        target.reserve(key.size() + 1);
        target.push_back('/');
        target += key;
    } catch (const std::bad_alloc&) {
        if (guessed) *guessed = true;
        return true;  // cannot tell: taken as the request's, which teaches nothing
    }
    return HTMLReflect_carries(r, text, target, guessed);
}

// Whether the byte being handled is the one that ends the attribute value
// read: its closing quote, or a blank or ">" after an unquoted value.
bool value_ends_here(const HTMLDoc* doc) {
    if (doc->tok.state != HTMLSTATE_ATT_VALUE || doc->pos >= doc->length) return false;
    const char c = doc->data[doc->pos];
    return c == '"' || c == '\'' || c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

void HTMLDoc_set_request(HTMLDoc* doc, const char* query, const char* body, size_t bodyLength,
                         const char* boundary) {
    if (!doc) return;
    doc->reflect = HTMLReflect_share(query, body, bodyLength, boundary, doc->url ? VLURL_path(doc->url) : nullptr);
    if (doc->reflect && doc->reflect->everything && vl_log_at(2))
        HTMLDoc_log_error(doc, "setContent", "%s: its page teaches only what was learned before",
                          doc->reflect->unmade ? "memory ran out reading what the request carries"
                                               : "the request carries more markup than is followed");
}

void HTMLDoc_share_request(HTMLDoc* doc, const HTMLDoc* from) {
    if (doc && from) doc->reflect = from->reflect;
}

void HTMLDoc_note_tag(HTMLDoc* doc) {
    const HTMLReflect* r = doc->reflect.get();
    HTMLTokenizer& t = doc->tok;
    if (!r || (t.flags & HTMLTOK_REFLECTED)) return;
    read_to_here(doc);
    if (r->everything || HTMLReflectScan_covers(&doc->reflectScan, r, t.open_at, t.open_at + 1))
        t.flags |= HTMLTOK_REFLECTED;
}

void HTMLDoc_note_attribute(HTMLDoc* doc, HTMLAtt* att) {
    HTMLDoc_note_tag(doc);
    const HTMLTokenizer& t = doc->tok;
    // The whole tag, the attribute from its "=" to the end of its value, its
    // value with what ended it, or its whole value.
    const HTMLReflect* r = doc->reflect.get();
    att->reflected = (t.flags & HTMLTOK_REFLECTED) ||
                     (t.eq_at >= 0 && HTMLReflectScan_covers(&doc->reflectScan, r, t.eq_at, t.value_end)) ||
                     (t.value_first >= 0 && value_ends_here(doc) &&
                      HTMLReflectScan_covers(&doc->reflectScan, r, t.value_first, HTMLDoc_stream_pos(doc) + 1)) ||
                     HTMLReflect_isValue(r, att->value);
}

void HTMLDoc_watch_raw_text(HTMLDoc* doc) {
    if (doc->reflect) HTMLReflectScan_watch(&doc->reflectScan, doc->tok.open_at);
}

bool HTMLDoc_raw_text_reflected(HTMLDoc* doc) {
    if (!doc->reflect) return false;
    read_to_here(doc);
    bool hit = HTMLReflectScan_watched(&doc->reflectScan, doc->reflect.get());
    HTMLReflectScan_watch(&doc->reflectScan, -1);
    return hit;
}

bool HTMLDoc_tag_reflected(const HTMLDoc* doc) { return doc->reflect && (doc->tok.flags & HTMLTOK_REFLECTED); }

bool HTMLDoc_att_reflected(HTMLDoc* doc, const char* name) {
    if (!doc->reflect) return false;
    const HTMLAtt* a = HTMLAttList_find(doc->atts, name);
    return HTMLDoc_tag_reflected(doc) || (a && a->reflected);
}

bool HTMLDoc_url_is_requests(const HTMLReflect* r, bool reflected, std::string_view text, const std::string& key,
                             bool* guessed) {
    if (guessed) *guessed = false;
    if (!r || (!reflected && !r->everything && !r->unread && r->read.empty())) return false;
    // Offered by some page before, it is the site's own whatever the
    // request carried: it is offered again.
    if (HTTPResourceTree_contains(key.c_str()) || allowed_anyway(key)) return false;
    if (r->everything) {
        // Every tag counts as the request's, which wrote some or none.
        if (guessed) *guessed = true;
        return true;
    }
    return reflected || carried(r, text, key, guessed);
}

bool HTMLDoc_url_left_out(HTMLDoc* doc, bool reflected, std::string_view text, const std::string& key) {
    const HTMLReflect* r = doc ? doc->reflect.get() : nullptr;
    bool guessed = false;
    if (!HTMLDoc_url_is_requests(r, reflected, text, key, &guessed)) return false;
    r->acted.store(true, std::memory_order_relaxed);
    if (vl_log_at(2))
        HTMLDoc_log_error(doc, "add_resource", "'/%s' not learned: %s", CVLog_escape(key.c_str()).c_str(),
                          guessed ? HTMLDOC_PAST_BOUNDS : "the page offers it only in text the request carried");
    return true;
}

bool HTMLDoc_url_carried(const HTMLDoc* doc, std::string_view text, const std::string& key, bool* guessed) {
    if (guessed) *guessed = false;
    return doc && carried(doc->reflect.get(), text, key, guessed);
}

void HTMLDoc_left_out(HTMLDoc* doc, const char* function, const char* what, bool guessed) {
    if (!doc || !doc->reflect) return;
    doc->reflect->acted.store(true, std::memory_order_relaxed);
    if (vl_log_at(2))
        HTMLDoc_log_error(doc, function, "%s: %s", what,
                          guessed || doc->reflect->everything ? HTMLDOC_PAST_BOUNDS
                                                              : "written into the page by the request");
}
