#include "HTMLDoc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <new>
#include <string_view>

#include "CVApp.h"
#include "HTMLDocForms.h"
#include "HTMLDocHooks.h"
#include "HTMLDocVersions.h"
#include "HTMLElements.h"
#include "HTTPClientInfo.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLURL.h"

namespace {

const char* const kModule = "HTMLDoc";

// A long page checks the stop flag this often.
constexpr uint32_t kStopCheckBytes = 1u << 20;


bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The characters the tokenizer counts as white space before a value-less attribute.
bool is_prev_space(char c) { return is_space(c) || c == '\v'; }

std::string prefix_text(const HTMLDoc* doc, const char* format, va_list args) {
    char body[2048];
    vsnprintf(body, sizeof body, format, args);
    const HTTPClientInfo* ci = doc ? doc->conn : nullptr;
    char head[96];
    snprintf(head, sizeof head, "[%d:%s] ", ci ? ci->threadNum : 0, ci ? ci->clientIp.c_str() : "");
    return std::string(head) + body;
}

// ---- blocks ----

bool append_new_block(HTMLDoc* doc) {
    HTMLBlock* b = HTMLBlock_new();
    if (!b) return false;
    if (!HTMLBlockList_add(doc->blocks, b)) {
        HTMLBlock_delete(b);
        return false;
    }
    return true;
}

// Index of the block that carries the server's byte at stream position at, or -1.
long block_holding(const HTMLDoc* doc, int64_t at) {
    for (long i = static_cast<long>(HTMLBlockList_count(doc->blocks)) - 1; i >= 0; --i) {
        const HTMLBlock* b = HTMLBlockList_at(doc->blocks, static_cast<size_t>(i));
        if (b->offset < 0 || !b->data) continue;
        if (at >= b->offset && at < b->offset + static_cast<int64_t>(b->length)) return i;
        if (at >= b->offset + static_cast<int64_t>(b->length)) return -1;
    }
    return -1;
}

// The part of block from position at on, as a block of its own: pointing
// into the piece, or a copy when the block owns its text.
HTMLBlock* tail_of(const HTMLBlock* b, int64_t at) {
    size_t skip = static_cast<size_t>(at - b->offset);
    if (b->inserted) return HTMLBlock_new_copy(b->data + skip, b->length - skip, at);
    HTMLBlock* t = HTMLBlock_new();
    if (!t) return nullptr;
    t->data = b->data + skip;
    t->length = static_cast<uint32_t>(b->length - skip);
    t->offset = at;
    return t;
}

// At the end of a piece inside a tag: moves the tag's bytes (and what was
// inserted into them) out of the block list, as owned copies, to go out at
// the start of the next piece. So text inserted into the tag later still
// lands where it belongs.
void hold_open_tag(HTMLDoc* doc) {
    HTMLTokenizer& t = doc->tok;
    bool inTag = t.state == HTMLSTATE_TAG || t.state == HTMLSTATE_END_TAG || t.state == HTMLSTATE_ATT_NAME ||
                 t.state == HTMLSTATE_ATT_VALUE;
    if (!inTag || t.tag_start < 0 || (t.flags & HTMLTOK_START_PENDING)) return;
    int64_t end = doc->stream_base + doc->length;
    long k = block_holding(doc, t.tag_start);
    if (k < 0 || end - t.tag_start > static_cast<int64_t>(HTMLDOC_MAX_HELD)) {
        t.tag_start = -1;  // too long to hold: it goes out as it stands
        return;
    }
    HTMLBlock* head = HTMLBlockList_at(doc->blocks, static_cast<size_t>(k));
    const size_t skip = static_cast<size_t>(t.tag_start - head->offset);
    // A tag that arrives in many small pieces is held as one growing copy,
    // so each piece costs only its own bytes.
    const bool takeHead = head->inserted && skip == 0;
    std::vector<HTMLBlock*> held;
    try {
        held.reserve(HTMLBlockList_count(doc->blocks) - static_cast<size_t>(k));
    } catch (const std::bad_alloc&) {
        t.tag_start = -1;
        return;
    }
    size_t from = static_cast<size_t>(k) + 1;
    if (takeHead) {
        held.push_back(HTMLBlockList_take(doc->blocks, static_cast<size_t>(k)));
        from = static_cast<size_t>(k);
    } else {
        // The piece is gone once the relay has written it: hold a copy.
        HTMLBlock* tail = HTMLBlock_new_copy(head->data + skip, head->length - skip, t.tag_start);
        if (!tail) {
            t.tag_start = -1;
            return;
        }
        held.push_back(tail);
        head->length = static_cast<uint32_t>(t.tag_start - head->offset);
    }
    bool ok = true;
    while (HTMLBlockList_count(doc->blocks) > from) {
        HTMLBlock* b = HTMLBlockList_take(doc->blocks, from);
        if (b->inserted || !b->data) {
            if (b->data) held.push_back(b);  // engine text moves as it is
            else HTMLBlock_delete(b);
            continue;
        }
        HTMLBlock* last = held.back();
        if (ok && last->inserted && last->offset >= 0 && last->offset + last->length == b->offset) {
            // Server text right after a held copy joins it.
            try {
                last->owned.append(b->data, b->length);
                last->data = last->owned.data();
                last->length += b->length;
                HTMLBlock_delete(b);
                continue;
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
        HTMLBlock* copy = ok ? HTMLBlock_new_copy(b->data, b->length, b->offset) : nullptr;
        HTMLBlock_delete(b);
        if (!copy) {
            ok = false;
            continue;
        }
        held.push_back(copy);
    }
    if (!ok) HTMLDoc_log_error(doc, "parse", "new failed");
    try {
        doc->held.insert(doc->held.end(), held.begin(), held.end());
    } catch (const std::bad_alloc&) {
        for (HTMLBlock* b : held) HTMLBlockList_add(doc->blocks, b);
        t.tag_start = -1;
    }
}

// Puts the held blocks at the end of the block list.
bool release_held(HTMLDoc* doc) {
    bool ok = true;
    for (HTMLBlock* b : doc->held) {
        if (ok && HTMLBlockList_add(doc->blocks, b)) continue;
        ok = false;
        HTMLBlock_delete(b);
    }
    doc->held.clear();
    return ok;
}

// ---- buffers ----

void reset_attribute(HTMLDoc* doc) {
    HTMLTokenizer& t = doc->tok;
    t.att_name.clear();
    t.current = &t.att_name;
    t.state = t.saved_state = HTMLSTATE_ATT_NAME;
    t.flags &= ~HTMLTOK_EQUALS;
    t.att_value.clear();
    t.hashes.clear();
    t.value_overflow = false;
    t.value_end = -1;
    t.value_first = -1;
    t.eq_at = -1;
}

void clear_attribute_text(HTMLTokenizer& t) {
    t.att_name.clear();
    t.att_value.clear();
    t.hashes.clear();
    t.value_overflow = false;
    t.value_end = -1;
    t.value_first = -1;
    t.eq_at = -1;
}

bool append_bounded(std::string& buffer, char c, size_t limit) {
    if (buffer.size() >= limit) return false;
    buffer.push_back(c);
    return true;
}

// Empties the attribute list, keeping its records for the next tag.
void recycle_atts(HTMLDoc* doc) {
    HTMLAttList* list = doc->atts;
    try {
        doc->spare_atts.insert(doc->spare_atts.end(), list->items.begin(), list->items.end());
        list->items.clear();
        list->cursor = 0;
    } catch (const std::bad_alloc&) {
        HTMLAttList_clear(list);
    }
}

HTMLAtt* fresh_att(HTMLDoc* doc) {
    if (doc->spare_atts.empty()) return HTMLAtt_new();
    HTMLAtt* att = doc->spare_atts.back();
    doc->spare_atts.pop_back();
    att->hasName = att->hasValue = att->reflected = false;
    return att;
}

// Completes the attribute whose name and value the tokenizer holds.
bool add_att(HTMLDoc* doc) {
    HTMLTokenizer& t = doc->tok;
    if (t.value_overflow) {
        if (!doc->overflowLogged && vl_log_at(3))
            HTMLDoc_log_msg(doc, "add_att", "value of attribute '%s' longer than %zu bytes skipped",
                            CVLog_escape(t.att_name.c_str()).c_str(), static_cast<size_t>(HTMLDOC_MAX_VALUE));
        doc->overflowLogged = true;
        return true;
    }
    // A tag or page with attributes beyond reason is not worth its memory.
    if (HTMLAttList_count(doc->atts) >= static_cast<int>(HTMLDOC_MAX_TAG_ATTS) ||
        doc->page_atts >= HTMLDOC_MAX_PAGE_ATTS) {
        if (!doc->attsLogged && vl_log_at(1))
            HTMLDoc_log_msg(doc, "add_att", "attributes beyond %zu in a tag or %zu in a page skipped",
                            static_cast<size_t>(HTMLDOC_MAX_TAG_ATTS), static_cast<size_t>(HTMLDOC_MAX_PAGE_ATTS));
        doc->attsLogged = true;
        return true;
    }
    ++doc->page_atts;
    HTMLAtt* att = fresh_att(doc);
    bool ok = att && HTMLAtt_setName(att, t.att_name.c_str());
    if (ok && !memchr(t.att_value.data(), '&', t.att_value.size())) {
        ok = HTMLAtt_setValueN(att, t.att_value.data(), t.att_value.size()) != nullptr;
    } else if (ok) {
        // The list holds the value as the browser reads it: references decoded.
        const std::string read = VLCommon_referencesDecoded(t.att_value);
        ok = HTMLAtt_setValueN(att, read.data(), read.size()) != nullptr;
    }
    if (!ok) {
        HTMLAtt_delete(att);
        HTMLDoc_log_error(doc, "add_att", "add att failed");
        return false;
    }
    if (doc->reflect) HTMLDoc_note_attribute(doc, att);
    if (!HTMLAttList_add(doc->atts, att)) {
        HTMLAtt_delete(att);
        HTMLDoc_log_error(doc, "add_att", "add two failed");
        return false;
    }
    if (!HTMLDoc_process_attribute(doc, t.att_name.c_str())) {
        HTMLDoc_log_error(doc, "add_att", "add(3) failed");
        return false;
    }
    return true;
}

// ---- characters ----

bool put_char(HTMLDoc* doc, char c) {
    HTMLTokenizer& t = doc->tok;
    switch (t.state) {
    case HTMLSTATE_INITIAL:
    case HTMLSTATE_COMMENT:
        return true;
    case HTMLSTATE_TAG:
    case HTMLSTATE_END_TAG:
    case HTMLSTATE_ATT_NAME:
    case HTMLSTATE_ATT_VALUE:
        if (c == '\t' || c == '\n' || c == '\r') {
            // A quoted value attribute keeps its line breaks and tabs, as a
            // browser reads them (a CR LF or a CR is one LF): a form submits
            // them. Other attributes (addresses) drop them, as URLs do.
            bool keep = t.state == HTMLSTATE_ATT_VALUE && t.current == &t.att_value &&
                        (t.flags & (HTMLTOK_DQUOTE | HTMLTOK_SQUOTE)) && !t.value_overflow &&
                        strcasecmp(t.att_name.c_str(), "value") == 0;
            bool afterCR = t.value_cr;
            t.value_cr = c == '\r';
            if (!keep || (c == '\n' && afterCR)) return true;
            if (!append_bounded(t.att_value, c == '\t' ? '\t' : '\n', HTMLDOC_MAX_VALUE)) t.value_overflow = true;
            return true;
        }
        t.value_cr = false;
        if (t.state == HTMLSTATE_END_TAG && (t.flags & HTMLTOK_END_NAMED)) return true;
        if (!t.current) return true;
        if (t.current == &t.att_value) {
            if (t.value_overflow) return true;
            if (c == '#') {
                try {
                    t.hashes.emplace_back(t.att_value.size(), HTMLDoc_stream_pos(doc));
                } catch (const std::bad_alloc&) {
                    HTMLDoc_log_error(doc, "put_char", "append failed");
                    return false;
                }
            }
            if (!append_bounded(t.att_value, c, HTMLDOC_MAX_VALUE)) t.value_overflow = true;
            if (!VLCommon_urlEdgeByte(c)) {
                t.value_end = HTMLDoc_stream_pos(doc) + 1;
                if (t.value_first < 0) t.value_first = t.value_end - 1;
            }
            return true;
        }
        append_bounded(*t.current, c, HTMLDOC_MAX_NAME);
        return true;
    case HTMLSTATE_TEXT:
        if (t.flags & (HTMLTOK_OPTION_TEXT | HTMLTOK_TITLE)) append_bounded(t.text, c, HTMLDOC_MAX_TEXT);
        return true;
    case HTMLSTATE_SCRIPT:
        if (!doc->script) return true;
        if (!HTMLDoc_script_put(doc, c)) {
            HTMLDoc_log_error(doc, "put_char", "append(2) failed");
            return false;
        }
        return true;
    case HTMLSTATE_STYLE:
        if (!HTMLDoc_style_put(doc, c)) {
            HTMLDoc_log_error(doc, "put_char", "append(3) failed");
            return false;
        }
        return true;
    default:
        return true;
    }
}

bool comment_char(HTMLDoc* doc, char c) {
    HTMLTokenizer& t = doc->tok;
    if (c == '-') {
        if (t.open_dashes == 0 && t.prev == '!')
            t.open_dashes = 1;
        else if (t.close_dashes == 0 && t.open_dashes < 2 && t.prev == '-')
            t.open_dashes = 2;
        else
            ++t.close_dashes;
    } else if (c == '>') {
        if (t.close_dashes > 1 || t.open_dashes == 0) {
            t.state = t.saved_state;
            t.open_dashes = t.close_dashes = 0;
        }
    } else {
        t.close_dashes = 0;
    }
    return true;
}

// Passes a character of a script or style on, after a held-back "<".
bool pass_on(HTMLDoc* doc, char c) {
    HTMLTokenizer& t = doc->tok;
    if (t.held_lt) {
        t.held_lt = false;
        if (!put_char(doc, '<')) return false;
    }
    return put_char(doc, c);
}

bool flush_match(HTMLDoc* doc) {
    HTMLTokenizer& t = doc->tok;
    std::string text = "</" + t.matched;
    t.matched.clear();
    t.end_match = -1;
    for (char m : text)
        if (!put_char(doc, m)) return false;
    return true;
}

// Script and style content: passed on until the matching end tag.
bool raw_text_char(HTMLDoc* doc, char c) {
    HTMLTokenizer& t = doc->tok;
    const char* name = t.state == HTMLSTATE_SCRIPT ? "script" : "style";
    const int length = static_cast<int>(strlen(name));
    if (t.end_trailing) {
        if (c != '>') return true;
        t.end_trailing = false;
        t.end_match = -1;
        t.matched.clear();
        return HTMLDoc_end_element(doc, name) != 0;
    }
    if (t.end_match >= 0) {
        if (c == '>') {
            if (t.end_match == length) {
                t.end_match = -1;
                t.matched.clear();
                return HTMLDoc_end_element(doc, name) != 0;
            }
            return flush_match(doc) && pass_on(doc, c);
        }
        if (t.end_match == length && (is_space(c) || c == '/')) {
            // Browsers end the element here whatever follows up to ">".
            t.end_trailing = true;
            return true;
        }
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (c != '<' && c != '/' && t.end_match < length && lower == name[t.end_match]) {
            t.matched.push_back(c);
            ++t.end_match;
            return true;
        }
        if (!flush_match(doc)) return false;
        if (c == '<') {
            t.held_lt = true;
            return true;
        }
        return pass_on(doc, c);
    }
    if (c == '/' && t.held_lt) {
        t.held_lt = false;
        t.end_match = 0;
        return true;
    }
    if (c == '<') {
        if (t.held_lt && !put_char(doc, '<')) return false;
        t.held_lt = true;
        return true;
    }
    return pass_on(doc, c);
}

bool complete_and_reset(HTMLDoc* doc) {
    HTMLDoc_reset_buffer(doc);
    if (!add_att(doc)) return false;
    reset_attribute(doc);
    return true;
}

bool tag_char(HTMLDoc* doc, char c) {
    HTMLTokenizer& t = doc->tok;
    const bool quoted = (t.flags & (HTMLTOK_DQUOTE | HTMLTOK_SQUOTE)) != 0;
    // An option's text is read as a browser reads it, quotes and ">" included.
    if (t.state == HTMLSTATE_TEXT && (t.flags & HTMLTOK_OPTION_TEXT) && c != '<') return put_char(doc, c);

    if (is_space(c)) {
        switch (t.state) {
        // A blank ends a tag name, also after "</": "</form >" is then no
        // end tag but a tag of no name, and the form stays open.
        case HTMLSTATE_TAG:
        case HTMLSTATE_END_TAG:
            HTMLDoc_reset_buffer(doc);
            clear_attribute_text(t);
            t.current = &t.att_name;
            t.state = t.saved_state = HTMLSTATE_ATT_NAME;
            return true;
        case HTMLSTATE_ATT_NAME:
            return true;
        case HTMLSTATE_ATT_VALUE:
            if (quoted) return put_char(doc, c);
            if (t.att_value.empty() && !t.value_overflow) return true;
            return complete_and_reset(doc);
        default:
            return put_char(doc, c);
        }
    }

    switch (c) {
    case '<':
        if (quoted) return put_char(doc, c);
        t.state = t.saved_state = HTMLSTATE_TAG;
        t.tag_name.clear();
        t.end_name.clear();
        clear_attribute_text(t);
        t.current = &t.tag_name;
        t.flags &= ~(HTMLTOK_OPTION_TEXT | HTMLTOK_END_NAMED | HTMLTOK_EQUALS | HTMLTOK_REFLECTED);
        recycle_atts(doc);
        t.tag_start = t.open_at = HTMLDoc_stream_pos(doc);
        return true;

    case '!':
        if (t.state != HTMLSTATE_TAG) return put_char(doc, c);
        t.state = HTMLSTATE_COMMENT;
        t.open_dashes = t.close_dashes = 0;
        t.tag_start = -1;
        return true;

    case '=':
        if (t.state != HTMLSTATE_ATT_NAME) return put_char(doc, c);
        HTMLDoc_reset_buffer(doc);
        t.att_value.clear();
        t.hashes.clear();
        t.value_overflow = false;
        t.value_cr = false;
        t.value_end = -1;
        t.value_first = -1;
        t.eq_at = HTMLDoc_stream_pos(doc);
        t.current = &t.att_value;
        t.state = t.saved_state = HTMLSTATE_ATT_VALUE;
        t.flags |= HTMLTOK_EQUALS;
        return true;

    case '"':
        if (t.flags & HTMLTOK_DQUOTE) {
            if (t.state == HTMLSTATE_ATT_VALUE && !complete_and_reset(doc)) return false;
            t.flags &= ~HTMLTOK_DQUOTE;
            return true;
        }
        if (t.flags & HTMLTOK_SQUOTE) return put_char(doc, c);
        if (t.state == HTMLSTATE_ATT_VALUE) t.flags |= HTMLTOK_DQUOTE;
        return true;

    case '\'':
        if (t.flags & HTMLTOK_SQUOTE) {
            if (t.state == HTMLSTATE_ATT_VALUE && !complete_and_reset(doc)) return false;
            t.flags &= ~HTMLTOK_SQUOTE;
            return true;
        }
        if (t.flags & HTMLTOK_DQUOTE) return put_char(doc, c);
        if (t.state == HTMLSTATE_ATT_VALUE) {
            if (t.att_value.empty()) {
                t.flags |= HTMLTOK_SQUOTE;
                return true;
            }
            return put_char(doc, c);
        }
        return true;

    case '/':
        if (t.state == HTMLSTATE_ATT_VALUE || (t.flags & HTMLTOK_OPTION_TEXT)) return put_char(doc, c);
        // Between tags a "/" is neither collected nor special.
        if (t.state == HTMLSTATE_INITIAL || t.state == HTMLSTATE_TEXT) return true;
        HTMLDoc_reset_buffer(doc);
        if (!t.att_name.empty() && !add_att(doc)) return false;
        clear_attribute_text(t);
        if (t.state == HTMLSTATE_TAG) {
            t.state = t.saved_state = HTMLSTATE_END_TAG;
            t.current = &t.end_name;
        }
        return true;

    case '>': {
        if (quoted) return put_char(doc, c);
        const int was = t.state;
        // Between tags ">" is text, never the end of a tag (and never collected).
        if (was == HTMLSTATE_INITIAL || was == HTMLSTATE_TEXT) return true;
        HTMLDoc_reset_buffer(doc);
        if (was == HTMLSTATE_ATT_NAME && !t.att_name.empty()) {
            if (!add_att(doc)) return false;
        } else if (was == HTMLSTATE_END_TAG) {
            const std::string& name = t.end_name.empty() ? t.tag_name : t.end_name;
            if (!HTMLDoc_end_element(doc, name.c_str())) return false;
        } else if (was == HTMLSTATE_ATT_VALUE) {
            if (!add_att(doc)) return false;
        }
        if (was != HTMLSTATE_END_TAG) {
            if (doc->reflect) HTMLDoc_note_tag(doc);
            t.flags |= HTMLTOK_START_PENDING;
        }
        t.state = t.saved_state = HTMLSTATE_TEXT;
        clear_attribute_text(t);
        t.flags &= ~(HTMLTOK_EQUALS | HTMLTOK_END_NAMED);
        t.tag_start = -1;
        return true;
    }

    default:
        if (t.state == HTMLSTATE_ATT_NAME && !t.att_name.empty() && is_prev_space(t.prev) &&
            !(t.flags & HTMLTOK_EQUALS)) {
            // The previous attribute was written without "=".
            if (!complete_and_reset(doc)) return false;
        }
        return put_char(doc, c);
    }
}

bool handle_char(HTMLDoc* doc, char c) {
    switch (doc->tok.state) {
    case HTMLSTATE_COMMENT:
        return comment_char(doc, c);
    case HTMLSTATE_SCRIPT:
    case HTMLSTATE_STYLE:
        return raw_text_char(doc, c);
    default:
        return tag_char(doc, c);
    }
}

bool run_pending_start(HTMLDoc* doc) {
    HTMLTokenizer& t = doc->tok;
    if (!(t.flags & HTMLTOK_START_PENDING)) return true;
    t.flags &= ~HTMLTOK_START_PENDING;
    bool ok = HTMLDoc_start_element(doc, t.tag_name.c_str()) != 0;
    if (!ok)
        HTMLDoc_log_error(doc, "parse", "start failed for tag %s", CVLog_escape(t.tag_name.c_str()).c_str());
    recycle_atts(doc);
    return ok;
}


// ---- runs: bytes the machine takes without an event ----

// Bytes that end a run, by the state the machine is in.
struct RunStops {
    bool name[256] = {};     // tag, end-tag and attribute names
    bool value[256] = {};    // attribute values
    bool comment[256] = {};
    RunStops() {
        // A vertical tab is no blank but ends a value-less attribute after
        // it, which only the machine sees.
        for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\v', '<', '!', '=', '"', '\'', '/', '>'}) name[c] = true;
        for (unsigned char c : {'<', '"', '\'', '>', '#'}) value[c] = true;
        // Every byte a URL reader drops at a value's ends goes through the
        // machine, which tells where the value's text begins and ends.
        for (unsigned c = 0; c <= 0x20; ++c) value[c] = true;
        comment[static_cast<unsigned char>('-')] = comment[static_cast<unsigned char>('>')] = true;
    }
};
const RunStops kStops;

size_t span(const char* p, size_t n, const bool* stops) {
    size_t i = 0;
    while (i < n && !stops[static_cast<unsigned char>(p[i])]) ++i;
    return i;
}

size_t until_lt(const char* p, size_t n) {
    const void* hit = memchr(p, '<', n);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : n;
}

// The length of the run of bytes from p on that the machine would only
// collect (or pass over) one by one, handled here at once; 0 when the next
// byte needs the machine.
size_t take_run(HTMLDoc* doc, const char* p, size_t n) {
    HTMLTokenizer& t = doc->tok;
    size_t run = 0;
    switch (t.state) {
    case HTMLSTATE_INITIAL:
    case HTMLSTATE_TEXT:
        if (t.flags & (HTMLTOK_DQUOTE | HTMLTOK_SQUOTE | HTMLTOK_OPTION_TEXT | HTMLTOK_TITLE)) return 0;
        return until_lt(p, n);
    case HTMLSTATE_COMMENT:
        run = span(p, n, kStops.comment);
        if (run) t.close_dashes = 0;
        return run;
    case HTMLSTATE_SCRIPT:
        if (doc->script || t.held_lt || t.end_match >= 0 || t.end_trailing) return 0;
        return until_lt(p, n);
    case HTMLSTATE_ATT_VALUE:
        if (!t.current || t.current != &t.att_value) return 0;
        run = span(p, n, kStops.value);
        if (!run) return 0;
        t.value_cr = false;
        if (t.value_first < 0) t.value_first = doc->stream_base + doc->pos;
        if (!t.value_overflow) {
            if (t.att_value.size() + run > HTMLDOC_MAX_VALUE) {
                t.att_value.append(p, HTMLDOC_MAX_VALUE - t.att_value.size());
                t.value_overflow = true;
            } else {
                t.att_value.append(p, run);
            }
            t.value_end = doc->stream_base + doc->pos + static_cast<int64_t>(run);
        }
        return run;
    case HTMLSTATE_TAG:
    case HTMLSTATE_END_TAG:
    case HTMLSTATE_ATT_NAME:
        // A name after blanks may first complete a value-less attribute.
        if (t.state == HTMLSTATE_ATT_NAME && !t.att_name.empty() && is_prev_space(t.prev) &&
            !(t.flags & HTMLTOK_EQUALS))
            return 0;
        if (t.current == &t.att_value) return 0;
        run = span(p, n, kStops.name);
        if (!run) return 0;
        if (t.current && !(t.state == HTMLSTATE_END_TAG && (t.flags & HTMLTOK_END_NAMED)) &&
            t.current->size() < HTMLDOC_MAX_NAME)
            t.current->append(p, std::min(run, HTMLDOC_MAX_NAME - t.current->size()));
        return run;
    default:
        return 0;
    }
}

}  // namespace

// ---- module ----

// Identifiers are drawn at random (no shared counter), so the module keeps
// no state of its own.
int HTMLDoc_init() { return 0; }

void HTMLDoc_release() {}

char* HTMLDoc_generate_id() { return generate_id(0); }

// ---- page record ----

HTMLDoc* HTMLDoc_new() {
    HTMLDoc* doc = new (std::nothrow) HTMLDoc();
    if (!doc) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    char* id = HTMLDoc_generate_id();
    doc->atts = HTMLAttList_new();
    doc->blocks = HTMLBlockList_new();
    doc->scratch = VLURL_new();
    bool ok = id && doc->atts && doc->blocks && doc->scratch;
    if (ok) {
        try {
            doc->doc_id = id;
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    free(id);
    if (!ok) {
        HTMLDoc_delete(doc);
        return nullptr;
    }
    doc->tok.current = &doc->tok.tag_name;
    return doc;
}

void HTMLDoc_delete(HTMLDoc* doc) {
    if (!doc) return;
    HTMLDoc_release_learning(doc);
    HTMLDoc_release_forms(doc);
    HTMLAttList_delete(doc->atts);
    for (HTMLAtt* a : doc->spare_atts) HTMLAtt_delete(a);
    HTMLBlockList_delete(doc->blocks);
    for (HTMLBlock* b : doc->held) HTMLBlock_delete(b);
    VLURL_delete(doc->scratch);
    VLURL_delete(doc->ownedUrl);
    delete doc;
}

void HTMLDoc_set_data(HTMLDoc* doc, const char* bytes) {
    if (doc) doc->data = bytes;
}

void HTMLDoc_set_length(HTMLDoc* doc, uint32_t n) {
    if (doc) doc->length = n;
}

void HTMLDoc_set_url(HTMLDoc* doc, VLURL* url) {
    if (!doc) return;
    doc->url = url;
    VLURL_setBase(doc->scratch, url);
}

int HTMLDoc_set_url_text(HTMLDoc* doc, const char* text) {
    if (!doc || !text) return 0;
    VLURL* u = doc->ownedUrl ? VLURL_reset(doc->ownedUrl) : VLURL_new();
    if (!u) return 0;
    doc->ownedUrl = u;
    std::string copy(text);
    if (!VLURL_parse(u, copy.data())) return 0;
    HTMLDoc_set_url(doc, u);
    return 1;
}

void HTMLDoc_set_client(HTMLDoc* doc, HTTPClientInfo* conn) {
    if (doc) doc->conn = conn;
}

void HTMLDoc_set_script(HTMLDoc* doc, JVAScript* script) {
    if (!doc) return;
    doc->script = script;
    HTMLDoc_script_attached(doc);
}

JVAScript* HTMLDoc_get_script(const HTMLDoc* doc) { return doc ? doc->script : nullptr; }

void HTMLDoc_take_charset(HTMLDoc* doc, std::string_view label) {
    if (!doc || doc->charsetFixed || !doc->charset.empty()) return;
    while (!label.empty() && (label.front() == ' ' || label.front() == '\t')) label.remove_prefix(1);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.remove_suffix(1);
    // A meta's content may quote it either way.
    if (label.size() >= 2 && (label.front() == '\'' || label.front() == '"') && label.back() == label.front())
        label = label.substr(1, label.size() - 2);
    // Charset names are short and of letters, digits and ".:_-" only.
    if (label.empty() || label.size() > 40) return;
    std::string name;
    for (char ch : label) {
        if (!isalnum(static_cast<unsigned char>(ch)) && !strchr(".:_-", ch)) return;
        name += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    }
    doc->charset = std::move(name);
}

void HTMLDoc_set_charset(HTMLDoc* doc, const char* charset) {
    if (!doc || !charset || !*charset) return;
    HTMLDoc_take_charset(doc, charset);
    doc->charsetFixed = !doc->charset.empty();
}

void HTMLDoc_set_active(HTMLDoc* doc, int on) {
    if (!doc) return;
    if (on)
        doc->page_flags |= HTMLDOC_ACTIVE;
    else
        doc->page_flags &= ~HTMLDOC_ACTIVE;
}

void HTMLDoc_set_whole(HTMLDoc* doc, int on) {
    if (doc) doc->whole = on != 0;
}

void HTMLDoc_set_written(HTMLDoc* doc, int on) {
    if (!doc) return;
    if (on)
        doc->page_flags |= HTMLDOC_WRITTEN;
    else
        doc->page_flags &= ~HTMLDOC_WRITTEN;
}

HTMLBlockList* HTMLDoc_get_blocks(HTMLDoc* doc) { return doc ? doc->blocks : nullptr; }

HTMLDocID* HTMLDoc_get_docID(HTMLDoc* doc) { return doc ? doc->doc_rec : nullptr; }

const char* HTMLDoc_get_doc_id(const HTMLDoc* doc) { return doc ? doc->doc_id.c_str() : nullptr; }

const char* HTMLDoc_first_cookie(HTMLDoc* doc) {
    if (!doc) return nullptr;
    doc->cookie_cursor = 0;
    return doc->meta_cookies.empty() ? nullptr : doc->meta_cookies[0].c_str();
}

const char* HTMLDoc_next_cookie(HTMLDoc* doc) {
    if (!doc || doc->cookie_cursor >= doc->meta_cookies.size()) return nullptr;
    ++doc->cookie_cursor;
    return doc->cookie_cursor < doc->meta_cookies.size() ? doc->meta_cookies[doc->cookie_cursor].c_str() : nullptr;
}

// ---- parsing ----

int HTMLDoc_parse(HTMLDoc* doc) {
    if (!doc || (!doc->data && doc->length)) return -10;
    // The relay has written the blocks of the previous piece.
    HTMLBlockList_clear(doc->blocks);
    if (!release_held(doc)) {
        HTMLDoc_log_error(doc, "parse", "new failed");
        return -10;
    }
    if (doc->replayed) {
        HTMLDoc_log_error(doc, "parse", "more of a page given whole");
        return -10;
    }
    if (++doc->parses == 1) {
        int replayed = HTMLDoc_replay_version(doc);
        if (replayed < 0) return -10;
        if (replayed > 0) {
            doc->stream_base += doc->length;
            return 0;
        }
    }
    HTMLBlock* first = HTMLBlock_new();
    if (!first) {
        HTMLDoc_log_error(doc, "parse", "new failed");
        return -10;
    }
    first->data = doc->data;
    first->offset = doc->stream_base;
    if (!HTMLBlockList_add(doc->blocks, first)) {
        HTMLBlock_delete(first);
        HTMLDoc_log_error(doc, "parse", "new(2) failed");
        return -10;
    }
    uint32_t nextStopCheck = kStopCheckBytes;
    for (uint32_t i = 0; i < doc->length;) {
        doc->pos = i;
        // A completed start tag is handled before the character after its
        // ">", so what its handling inserts lands right after the tag.
        if ((doc->tok.flags & HTMLTOK_START_PENDING) && !run_pending_start(doc)) return -10;
        if (i >= nextStopCheck) {
            if (CVApp_isStopping(vl_app)) {
                HTMLDoc_log_error(doc, "parse", "stopped");
                return -10;
            }
            nextStopCheck = i + kStopCheckBytes;
        }
        uint32_t n = static_cast<uint32_t>(take_run(doc, doc->data + i, doc->length - i));
        if (n == 0) {
            if (!handle_char(doc, doc->data[i])) return -10;
            n = 1;
        }
        // Read in place: this runs for every stretch of every page.
        HTMLBlock* last = doc->blocks->items.back();
        if (!last->data) {
            last->data = doc->data + i;
            last->offset = doc->stream_base + i;
        }
        last->length += n;
        doc->tok.prev = doc->data[i + n - 1];
        i += n;
    }
    doc->pos = doc->length;
    // The rest of the piece is read against what the request carried before the piece goes.
    if (doc->reflect)
        HTMLReflectScan_read(&doc->reflectScan, doc->reflect.get(), doc->data, doc->length, doc->stream_base);
    hold_open_tag(doc);
    doc->stream_base += doc->length;
    doc->pos = 0;
    HTMLDoc_store_doc_record(doc);
    return 0;
}

int HTMLDoc_parse_chunk(HTMLDoc* doc, const char* bytes, uint32_t n) {
    HTMLDoc_set_data(doc, bytes);
    HTMLDoc_set_length(doc, n);
    int r = HTMLDoc_parse(doc);
    HTMLDoc_scripts_piece_end(doc);
    return r;
}

int HTMLDoc_finish(HTMLDoc* doc) {
    if (!doc) return -10;
    // An unfinished tag at the end of the page goes out as it stands.
    doc->tok.tag_start = -1;
    if (!release_held(doc)) {
        HTMLDoc_log_error(doc, "finish", "new failed");
        return -10;
    }
    // A replayed version was done with its piece.
    if (doc->replayed) return 0;
    // Text inserted from here on goes after everything the page sent.
    doc->pos = 0;
    // A start tag that ends the page is still handled.
    if (!run_pending_start(doc)) return -10;
    if (!(doc->page_flags & HTMLDOC_ACTIVE)) return 0;
    if (!HTMLDoc_end_element(doc, "form") || !HTMLDoc_end_element(doc, "option") ||
        !HTMLDoc_end_element(doc, "select"))
        return -10;
    if (!HTMLDoc_finish_scripts(doc)) return -10;
    HTMLDoc_store_doc_record(doc);
    HTMLDoc_remember_version(doc);
    return 0;
}

// ---- shared with the element handlers ----

void HTMLDoc_log_error(const HTMLDoc* doc, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = prefix_text(doc, format, args);
    va_end(args);
    CVLog_error(kModule, function, "%s", line.c_str());
}

void HTMLDoc_log_msg(const HTMLDoc* doc, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = prefix_text(doc, format, args);
    va_end(args);
    CVLog_msg(kModule, function, "%s", line.c_str());
}

int64_t HTMLDoc_stream_pos(const HTMLDoc* doc) { return doc ? doc->stream_base + doc->pos : 0; }

int HTMLDoc_insert_text(HTMLDoc* doc, const std::string& text, int64_t at) {
    if (!doc) return 0;
    HTMLBlock* ins = HTMLBlock_new_text(text.data(), text.size());
    if (!ins) {
        HTMLDoc_log_error(doc, "add_resource_block", "new failed");
        return 0;
    }
    if (at < 0) {
        if (!HTMLBlockList_add(doc->blocks, ins)) {
            HTMLBlock_delete(ins);
            HTMLDoc_log_error(doc, "add_resource_block", "add failed");
            return 0;
        }
        if (!append_new_block(doc)) {
            HTMLDoc_log_error(doc, "add_resource_block", "add(2) failed");
            return 0;
        }
        return 1;
    }
    long k = block_holding(doc, at);
    if (k < 0) {
        HTMLBlock_delete(ins);
        return -1;
    }
    HTMLBlock* head = HTMLBlockList_at(doc->blocks, static_cast<size_t>(k));
    HTMLBlock* tail = tail_of(head, at);
    if (!tail) {
        HTMLBlock_delete(ins);
        HTMLDoc_log_error(doc, "add_resource_block", "new(2) failed");
        return 0;
    }
    if (!HTMLBlockList_insert(doc->blocks, static_cast<size_t>(k) + 1, ins)) {
        HTMLBlock_delete(ins);
        HTMLBlock_delete(tail);
        HTMLDoc_log_error(doc, "add_resource_block", "add failed");
        return 0;
    }
    if (!HTMLBlockList_insert(doc->blocks, static_cast<size_t>(k) + 2, tail)) {
        // Undo, so the page text stays whole.
        HTMLBlock_delete(HTMLBlockList_take(doc->blocks, static_cast<size_t>(k) + 1));
        HTMLBlock_delete(tail);
        HTMLDoc_log_error(doc, "add_resource_block", "add(2) failed");
        return 0;
    }
    head->length = static_cast<uint32_t>(at - head->offset);
    return 1;
}

void HTMLDoc_reset_buffer(HTMLDoc* doc) {
    if (doc) doc->tok.flags &= ~(HTMLTOK_DQUOTE | HTMLTOK_SQUOTE);
}
