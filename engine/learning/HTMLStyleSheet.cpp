/*
 * Collects style text through the append calls, up to HTMLSTYLESHEET_MAX_TEXT bytes, then
 * HTMLStyleSheet_end cuts it into url() and @import targets and learns each one. Each target is
 * resolved against the sheet's URL in the owned scratch URL. A local target becomes a
 * resource-tree entry unless the page, or else the request's record, shows it only inside text the
 * request carried. Import targets are also handed to the script context. The text is emptied only
 * after every target succeeds, so a failed end can be repeated.
 */
#include "HTMLStyleSheet.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <strings.h>

#include "CVLog.h"
#include "HTMLDocHooks.h"
#include "HTMLReflect.h"
#include "HTTPResource.h"
#include "HTTPResourceTree.h"
#include "JVAScript.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLURL.h"

namespace {

const char* const kModule = "HTMLStyleSheet";

// The subtraction is unsigned, so at must not exceed text.size(); callers pass at most n.
bool starts_nocase(const std::string& text, size_t at, const char* word) {
    size_t n = strlen(word);
    return text.size() - at >= n && strncasecmp(text.c_str() + at, word, n) == 0;
}

// Spaces at both ends, then one pair of quotes (or a lone closing one).
std::string clean_target(std::string t) {
    // Examples: `  "a.png" ` becomes a.png, `'a.png` becomes a.png, and `a.png"` becomes a.png.
    // The two quotes need not be the same kind.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!t.empty() && blank(t.back())) t.pop_back();
    size_t lead = 0;
    while (lead < t.size() && blank(t[lead])) ++lead;
    t.erase(0, lead);
    auto quote = [](char c) { return c == '"' || c == '\''; };
    if (!t.empty() && quote(t.front())) {
        t.erase(0, 1);
        if (!t.empty() && quote(t.back())) t.pop_back();
    } else if (!t.empty() && quote(t.back())) {
        t.pop_back();
    }
    return t;
}

// Learns one target resolved against the sheet's URL: 0, or -10.
int learn_target(HTMLStyleSheet* sheet, const HTMLStyleTarget& target) {
    // An empty or non-link target is skipped without failing the scan.
    if (target.text.empty() || !VLURL_isLink(target.text.c_str())) return 0;
    // The one scratch URL serves every target, so it is reset before each parse.
    if (!VLURL_reset(sheet->scratch)) return -10;
    VLURL_setBase(sheet->scratch, sheet->url);
    std::string copy(VLCommon_urlTrimmed(target.text));
    if (!VLURL_parse(sheet->scratch, copy.data())) {
        CVLog_error(kModule, "add_resource", "parse failed for '%s'", CVLog_escape(target.text.c_str()).c_str());
        return -10;
    }
    // A target that is not local is not learned, but an import of it still reaches the script at
    // the end of this function.
    if (VLURL_isLocal(sheet->scratch)) {
        std::string key;
        if (HTTPResource_canonicalKey(VLURL_composed(sheet->scratch), &key)) {
            // With a page set, only the page's request is asked and sheet->request is not
            // consulted. Otherwise the sheet's own record decides, and guessed tells whether that
            // record's bounds were passed.
            if (sheet->page && HTMLDoc_url_left_out(sheet->page, false, target.text, key)) return 0;
            bool guessed = false;
            if (!sheet->page && HTMLDoc_url_is_requests(sheet->request.get(), false, target.text, key, &guessed)) {
                if (vl_log_at(2))
                    CVLog_msg(kModule, "add_resource", "'/%s' not learned: %s", CVLog_escape(key.c_str()).c_str(),
                              guessed ? HTMLDOC_PAST_BOUNDS
                                      : "the style sheet offers it only in text the request carried");
                return 0;
            }
            HTTPResource r;
            r.created = static_cast<int64_t>(time(nullptr));
            if (!HTTPResource_setKey(&r, key.c_str())) return -10;
            HTTPResource_setFlag(&r, 1);
            int status = 0;
            // When the tree refuses the resource, the status is HTTPRESOURCETREE_REFUSED and that
            // is not a failure; any other null result is.
            HTTPResource* stored = HTTPResourceTree_learn(&r, 0, &status);
            if (!stored && status != HTTPRESOURCETREE_REFUSED) {
                CVLog_error(kModule, "add_resource", "insert failed");
                return -10;
            }
            HTTPResource_delete(stored);
        } else if (vl_log_at(3)) {
            CVLog_msg(kModule, "add_resource", "'%s' cannot be requested as written; not learned",
                      CVLog_escape(VLURL_composed(sheet->scratch)).c_str());
        }
    }
    // The target goes to the script as written, not resolved.
    if (target.import && sheet->script && !JVAScript_addImport(sheet->script, nullptr, target.text.c_str()))
        return -10;
    return 0;
}

}  // namespace

// Only 'u', 'U' and '@' can start a target; every other byte is skipped in one step. Example: in
// `@import url(b.css) screen;`, blanks after @import are skipped, "url(" is found, the target
// b.css ends at ')', and scanning resumes after it.
std::vector<HTMLStyleTarget> HTMLStyleSheet_targets(const std::string& text) {
    std::vector<HTMLStyleTarget> out;
    size_t i = 0;
    const size_t n = text.size();
    auto upto = [&](size_t from, char stop) {
        size_t end = text.find(stop, from);
        return end == std::string::npos ? n : end;
    };
    while (i < n) {
        char c = text[i];
        if (c != 'u' && c != 'U' && c != '@') {
            ++i;
            continue;
        }
        if (starts_nocase(text, i, "url(")) {
            size_t from = i + 4, end = upto(from, ')');
            out.push_back({clean_target(text.substr(from, end - from)), false});
            // When ')' never comes, the rest of the text is the target and the scan ends.
            i = end < n ? end + 1 : n;
        } else if (starts_nocase(text, i, "@import")) {
            size_t from = i + 7;
            while (from < n && (text[from] == ' ' || text[from] == '\t' || text[from] == '\n' || text[from] == '\r'))
                ++from;
            size_t end;
            if (starts_nocase(text, from, "url(")) {
                from += 4;
                end = upto(from, ')');
            } else {
                // Example: in `@import "a.css";`, the text up to ';' cleans to a.css.
                end = upto(from, ';');
            }
            out.push_back({clean_target(text.substr(from, end - from)), true});
            i = end < n ? end + 1 : n;
        } else {
            ++i;
        }
    }
    return out;
}

HTMLStyleSheet* HTMLStyleSheet_new() {
    HTMLStyleSheet* sheet = new (std::nothrow) HTMLStyleSheet();
    if (sheet) sheet->scratch = VLURL_new();
    // HTMLStyleSheet_delete also frees a sheet whose scratch URL failed to allocate.
    if (!sheet || !sheet->scratch) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        HTMLStyleSheet_delete(sheet);
        return nullptr;
    }
    return sheet;
}

void HTMLStyleSheet_delete(HTMLStyleSheet* sheet) {
    if (!sheet) return;
    VLURL_delete(sheet->scratch);
    delete sheet;
}

int HTMLStyleSheet_append_bytes(HTMLStyleSheet* sheet, const char* bytes, size_t n) {
    if (!sheet || (!bytes && n)) return 0;
    // text never grows past the cap, because appends are cut to room and end empties it, so room
    // cannot wrap.
    size_t room = HTMLSTYLESHEET_MAX_TEXT - sheet->text.size();
    if (n > room) {
        // This is logged only on the first overflow since the last successful end. An append that
        // was cut still returns 1.
        if (!sheet->overflow && vl_log_at(3))
            CVLog_msg(kModule, "append", "style text longer than %zu bytes; the rest is not scanned",
                      static_cast<size_t>(HTMLSTYLESHEET_MAX_TEXT));
        sheet->overflow = true;
        n = room;
    }
    try {
        sheet->text.append(bytes, n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int HTMLStyleSheet_append(HTMLStyleSheet* sheet, const char* text) {
    return text ? HTMLStyleSheet_append_bytes(sheet, text, strlen(text)) : 0;
}

int HTMLStyleSheet_append_char(HTMLStyleSheet* sheet, char c) { return HTMLStyleSheet_append_bytes(sheet, &c, 1); }

void HTMLStyleSheet_set_url(HTMLStyleSheet* sheet, VLURL* url) {
    if (sheet) sheet->url = url;
}

void HTMLStyleSheet_set_script(HTMLStyleSheet* sheet, JVAScript* script) {
    if (sheet) sheet->script = script;
}

void HTMLStyleSheet_set_page(HTMLStyleSheet* sheet, HTMLDoc* page) {
    if (sheet) sheet->page = page;
}

void HTMLStyleSheet_set_request(HTMLStyleSheet* sheet, const char* query, const char* body, size_t bodyLength,
                                const char* boundary) {
    // No path is passed, so no markup in a path is followed. The shared record may be none when
    // the request carries nothing.
    if (sheet) sheet->request = HTMLReflect_share(query, body, bodyLength, boundary, nullptr);
}

int HTMLStyleSheet_end(HTMLStyleSheet* sheet) {
    if (!sheet) return 0;
    std::vector<HTMLStyleTarget> targets;
    try {
        // Every target is found before any is learned.
        targets = HTMLStyleSheet_targets(sheet->text);
    } catch (const std::bad_alloc&) {
        return -10;
    }
    for (const HTMLStyleTarget& t : targets)
        if (learn_target(sheet, t) != 0) return -10;
    sheet->text.clear();
    sheet->overflow = false;
    return 0;
}
