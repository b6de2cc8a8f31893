/*
 * Turns a submitted form body, URL-encoded or multipart, into name/value pairs that remember where
 * each raw value sits in the body, then checks those pairs against a learned HTMLForm. The checks
 * cover method and target, unknown fields, maxlength, and the fixed values of hidden, submit,
 * checkbox, radio and select fields. Text fields lose their filter characters, and the body is
 * rewritten in place through the stored offsets. A caller sets data, charset and boundary, strips
 * the form identifier, and only then parses, because the offsets index the current data. After
 * parsing come check_target and validate. Violations are queued as alert messages and the first
 * reason is kept; outside passive mode the first violation ends validation with 400.
 */
#include "HTMLFormData.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <strings.h>

#include "CVLog.h"
#include "HTMLAttList.h"
#include "HTMLFilterList.h"
#include "HTMLForm.h"
#include "HTTPClientInfo.h"
#include "VLAlertMsg.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLProperties.h"
#include "VLStats.h"

namespace {

const char* const kModule = "HTMLFormData";

// Longest boundary RFC 2046 allows.
constexpr size_t kMaxBoundary = 70;
// Header lines one part may carry.
constexpr int kMaxPartHeaders = 8;

// Null-tolerant helpers for log prefixes: 0 and "" when no client connection was set.
int thread_of(const HTMLFormData* fd) { return fd && fd->conn ? fd->conn->threadNum : 0; }
const char* ip_of(const HTMLFormData* fd) { return fd && fd->conn ? fd->conn->clientIp.c_str() : ""; }

// False when no properties are loaded, so checks then behave as outside passive mode.
bool passive() { return vl_properties && VLProperties_passiveMode(vl_properties); }

// -1 marks a non-hex digit, which decode_component treats as a bad escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one name or value of URL-encoded data. false with *why for a bad
// escape, an escaped NUL, or (for UTF-8 data) bytes, escaped or not, that
// are no well-formed UTF-8: a web server that decodes overlong forms
// leniently would read characters the filters never saw ("%C0%BC" as "<").
bool decode_component(std::string_view in, std::string* out, const char** why, bool utf8) {
    // Cleared first because the same pair strings are filled for the name and then the value.
    out->clear();
    out->reserve(in.size());
    bool high = false;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        // A plus is a space in form encoding; a literal plus arrives as "%2B".
        if (c == '+') {
            out->push_back(' ');
        } else if (c == '%') {
            // Bounds are checked before reading, so a truncated escape such as a trailing "%4"
            // yields lo = -1 and is refused.
            int hi = i + 1 < in.size() ? hex_value(in[i + 1]) : -1;
            int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                *why = "bad escape";
                return false;
            }
            // For example, "%3C" gives 3*16+12 = 60, which is '<'.
            char b = static_cast<char>(hi * 16 + lo);
            if (b == '\0') {
                *why = "escaped NUL";
                return false;
            }
            out->push_back(b);
            // Tracks whether any byte is 0x80 or above, so the UTF-8 scan only runs when it can
            // fail.
            high = high || static_cast<unsigned char>(b) >= 0x80;
            // Skips the two hex digits; the loop's ++i then moves past the escape.
            i += 2;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            // Browsers escape these; a web server may cut or drop them.
            *why = "raw control character";
            return false;
        } else {
            high = high || static_cast<unsigned char>(c) >= 0x80;
            out->push_back(c);
        }
    }
    // Runs on the decoded bytes, so escaped and raw high bytes are judged together; pure ASCII
    // skips the scan.
    if (utf8 && high && !VLCommon_isUTF8(out->data(), out->size())) {
        *why = "invalid UTF-8";
        return false;
    }
    return true;
}

// The size test comes first so strncasecmp never reads past text, which need not be
// NUL-terminated.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

void skip_blanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// The parameters of a Content-Disposition value ("form-data; name=...;
// filename=..."), read strictly: only name and filename, each once.
bool read_disposition(std::string_view v, std::string* name, bool* file, const char** why) {
    skip_blanks(v);
    if (!starts_with_nocase(v, "form-data")) {
        *why = "disposition not form-data";
        return false;
    }
    // Nine is the length of "form-data", whose case was already matched.
    v.remove_prefix(9);
    bool hasName = false;
    *file = false;
    // Each pass reads one "; key=value" parameter; the loop ends only when nothing but blanks is
    // left.
    for (;;) {
        skip_blanks(v);
        if (v.empty()) break;
        if (v.front() != ';') {
            *why = "bad disposition parameter";
            return false;
        }
        v.remove_prefix(1);
        skip_blanks(v);
        size_t eq = v.find('=');
        if (eq == std::string_view::npos) {
            *why = "bad disposition parameter";
            return false;
        }
        std::string_view key = v.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        v.remove_prefix(eq + 1);
        skip_blanks(v);
        std::string_view value;
        // A quoted value ends at the next quote and may be empty; the closing quote is consumed.
        if (!v.empty() && v.front() == '"') {
            size_t close = v.find('"', 1);
            if (close == std::string_view::npos) {
                *why = "unterminated quote";
                return false;
            }
            value = v.substr(1, close - 1);
            v.remove_prefix(close + 1);
        } else {
            // An unquoted value runs to ';', space or tab; "name=;" is refused as empty.
            size_t end = v.find_first_of("; \t");
            value = v.substr(0, end);
            // With no delimiter left, the whole rest is the value.
            v.remove_prefix(end == std::string_view::npos ? v.size() : end);
            if (value.empty()) {
                *why = "empty disposition parameter";
                return false;
            }
        }
        // Keys compare case-insensitively and by exact length, so "Name" matches but "names" does
        // not.
        if (key.size() == 4 && strncasecmp(key.data(), "name", 4) == 0) {
            if (hasName) {
                *why = "two names";
                return false;
            }
            hasName = true;
            name->assign(value);
        } else if (key.size() == 8 && strncasecmp(key.data(), "filename", 8) == 0) {
            // Only the presence of a filename matters; its value is read and then dropped.
            if (*file) {
                *why = "two file names";
                return false;
            }
            *file = true;
        } else {
            *why = "unknown disposition parameter";
            return false;
        }
    }
    if (!hasName) {
        *why = "part without name";
        return false;
    }
    // A quoted name could carry a NUL byte, and later code passes names on as C strings.
    if (name->find('\0') != std::string::npos) {
        *why = "NUL in name";
        return false;
    }
    return true;
}

// Queues one alert message and writes the error line. status 400 for
// violations, 200 with the action "Filtered" for filtering.
void report(HTMLFormData* fd, const char* function, int status, const char* format, ...) CVLOG_PRINTF(4, 5);
// The text is cut to VLALERTMSG_MAX by vsnprintf and escaped for the log. The log line is written
// even when the alert cannot be queued; on any alert failure the message is deleted.
void report(HTMLFormData* fd, const char* function, int status, const char* format, ...) {
    char text[VLALERTMSG_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CVLog_error(kModule, function, "[%d:%s] %s", thread_of(fd), ip_of(fd), CVLog_escape(text).c_str());
    VLAlertMsg* m = VLAlertMsg_new();
    if (!m || !VLAlertMsg_setMsg(m, "%s", text) || !VLAlertMsgList_add(fd->alerts, m)) {
        VLAlertMsg_delete(m);
        return;
    }
    VLAlertMsg_setStatus(m, status);
    if (status == 200) VLAlertMsg_setAction(m, "Filtered");
}

// Absent names and values print as "".
const char* text_of(const std::optional<std::string>& s) { return s ? s->c_str() : ""; }

// Image submit buttons send the coordinates of the click: "x" and "y" for a
// nameless one, "<name>.x" and "<name>.y" for a named one.
bool is_coordinate_of(const HTMLForm* form, const std::string& name, const std::string& value) {
    // Coordinates are an optional '-' and up to eleven characters in all, so "-12" passes, "1.5"
    // fails, and "-" alone is refused below.
    if (value.empty() || value.size() > 11) return false;
    for (size_t i = (value[0] == '-' ? 1 : 0); i < value.size(); ++i)
        if (value[i] < '0' || value[i] > '9') return false;
    if (value == "-") return false;
    std::string owner;
    // "x" or "y" belongs to a nameless image button; "go.x" has the owner "go".
    if (name == "x" || name == "y") {
        owner.clear();
    } else if (name.size() > 2 && name[name.size() - 2] == '.' && (name.back() == 'x' || name.back() == 'y')) {
        owner = name.substr(0, name.size() - 2);
    } else {
        return false;
    }
    // The coordinate counts only if the form really has an image field with that owner, or a
    // nameless image field for plain x/y.
    for (const HTMLField& f : form->fields) {
        if (f.type != HTMLFIELD_IMAGE) continue;
        if (owner.empty() ? !HTMLField_has_name(&f) : (f.name && *f.name == owner)) return true;
    }
    return false;
}

// The first field of that name not matched yet. In multipart data file
// parts go only to file fields and file fields take only file parts.
HTMLField* find_field(HTMLFormData* fd, HTMLForm* form, const HTMLFormPair& pair) {
    // Because validate marks matched fields used, repeated names such as two "tag" pairs map to
    // the form's "tag" fields in order.
    for (HTMLField& f : form->fields) {
        if (!HTMLField_has_name(&f) || HTMLField_used(&f) || *f.name != pair.name) continue;
        // URL-encoded pairs always have file false, so there any field type may match.
        if (fd->multipart && (f.type == HTMLFIELD_FILE) != pair.file) continue;
        return &f;
    }
    return nullptr;
}

// Whether a submitted value is a learned one as a browser submits it:
// every line break of the learned text (CR, LF or CR LF) goes as CR LF.
bool submitted_as(std::string_view learned, std::string_view sent) {
    // Example: learned "a\nb" or "a\r\nb" matches sent "a\r\nb", but sent "a\nb" fails. The final
    // j test refuses extra trailing bytes.
    size_t j = 0;
    for (size_t i = 0; i < learned.size(); ++i) {
        char c = learned[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < learned.size() && learned[i + 1] == '\n') ++i;
            if (sent.substr(j, 2) != "\r\n") return false;
            j += 2;
        } else {
            if (j >= sent.size() || sent[j] != c) return false;
            ++j;
        }
    }
    return j == sent.size();
}

// The field of the matched one's name, from it on, not yet matched and of
// type (any type for -1), that offers value; none when there is none.
HTMLField* group_field_with(HTMLForm* form, const HTMLField* matched, const std::string& value, int type) {
    // Fields before the matched one are skipped, since earlier fields of that name are already
    // used.
    bool from = false;
    for (HTMLField& f : form->fields) {
        if (&f == matched) from = true;
        // Only named, unused fields of the same name that have a learned value can offer the sent
        // value.
        if (!from || HTMLField_used(&f) || !HTMLField_has_name(&f) || *f.name != *matched->name || !f.value) continue;
        if (type >= 0 && f.type != type) continue;
        if (submitted_as(*f.value, value)) return &f;
    }
    return nullptr;
}

bool group_has_value(HTMLForm* form, const HTMLField* matched, const std::string& value) {
    return group_field_with(form, matched, value, -1) != nullptr;
}

// Only these three types have a character filter; any other type yields nullptr and
// filter_special_chars does nothing.
const char* filter_type(const HTMLField* f) {
    switch (f->type) {
    case HTMLFIELD_TEXT: return "TEXT";
    case HTMLFIELD_PASSWORD: return "PASSWORD";
    case HTMLFIELD_TEXTAREA: return "TEXTAREA";
    default: return nullptr;
    }
}

// Strips the characters of the field type's filter from the pair's value
// (outside passive mode) and reports them. The count of characters found.
int filter_special_chars(HTMLFormData* fd, const HTMLForm* form, const HTMLField* f, HTMLFormPair& pair,
                         bool passiveMode) {
    const char* type = filter_type(f);
    HTMLFilterList* list = vl_properties ? VLProperties_filterList(vl_properties) : nullptr;
    HTMLFilter* filter = type ? HTMLFilterList_find(list, type) : nullptr;
    if (!filter) return 0;
    // The last argument is false in passive mode. The pair is marked changed only outside it, so
    // passive mode reports what it found but never causes a rewrite.
    int count = HTMLFilter_filter(filter, &pair.value, !passiveMode);
    if (count > 0) {
        if (!passiveMode) pair.changed = true;
        report(fd, "filter_special_chars", 200, "filtered %d special character(s) from field '%s' in form '%s'", count,
               text_of(f->name), text_of(form->name));
    }
    return count;
}

// Writes the filtered values back into the data, in its own format.
bool update_form_data(HTMLFormData* fd) {
    try {
        std::string encoded;
        // Walks back to front so that replacing one value with a shorter or longer text does not
        // shift the stored offsets of pairs earlier in the body.
        for (size_t i = fd->pairs.size(); i-- > 0;) {
            HTMLFormPair& p = fd->pairs[i];
            if (!p.changed) continue;
            if (fd->multipart) {
                // Taking characters out must not make a value end its part.
                if (p.value.find("\r\n--" + fd->boundary) != std::string::npos) return false;
                fd->data.replace(p.at, p.len, p.value);
            } else {
                encoded.clear();
                // URL-encoded values are re-encoded, because at/len cover the raw encoded text;
                // encoded is cleared since encode_string appends.
                if (!HTMLFormData_encode_string(p.value, &encoded)) return false;
                fd->data.replace(p.at, p.len, encoded);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

// ---- record ----

HTMLFormData* HTMLFormData_new() {
    // nothrow new, so allocation failure is reported by nullptr. A record without its alert list
    // is discarded.
    HTMLFormData* fd = new (std::nothrow) HTMLFormData();
    if (fd) fd->alerts = VLAlertMsgList_new();
    if (!fd || !fd->alerts) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        delete fd;
        return nullptr;
    }
    return fd;
}

void HTMLFormData_delete(HTMLFormData* fd) {
    if (!fd) return;
    VLAlertMsgList_delete(fd->alerts);
    HTMLAttList_delete(fd->list);
    delete fd;
}

void HTMLFormData_setClientInfo(HTMLFormData* fd, HTTPClientInfo* conn) {
    if (fd) fd->conn = conn;
}

int HTMLFormData_setData(HTMLFormData* fd, const char* data, size_t n) {
    // Null data is allowed only with n of 0, which yields empty data.
    if (!fd || (!data && n)) return 0;
    try {
        fd->data.assign(data ? data : "", n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

const char* HTMLFormData_data(const HTMLFormData* fd) { return fd ? fd->data.c_str() : nullptr; }
size_t HTMLFormData_length(const HTMLFormData* fd) { return fd ? fd->data.size() : 0; }

// 0 for UTF-8 or no charset, 1 for the listed single-byte sets, -1 for any other, all compared
// case-insensitively.
int HTMLFormData_charsetKind(const char* charset) {
    if (!charset || !*charset) return 0;
    static const char* const kUTF8[] = {"utf-8", "utf8"};
    static const char* const kSingleByte[] = {"iso-8859-1", "iso_8859-1", "latin1",     "l1",    "us-ascii",
                                              "ascii",      "windows-1252", "cp1252", "iso-8859-15"};
    for (const char* name : kUTF8)
        if (strcasecmp(charset, name) == 0) return 0;
    for (const char* name : kSingleByte)
        if (strcasecmp(charset, name) == 0) return 1;
    return -1;
}

int HTMLFormData_setCharset(HTMLFormData* fd, const char* charset) {
    int kind = HTMLFormData_charsetKind(charset);
    if (!fd || kind < 0) return 0;
    // An unknown charset fails. An empty one succeeds without setting declared, so the form's
    // charset may still decide later.
    if (!charset || !*charset) return 1;
    // A declared request charset wins: setFormCharset leaves checkUTF8 alone afterwards.
    fd->declared = true;
    fd->checkUTF8 = kind == 0;
    return 1;
}

bool HTMLFormData_submitsUTF8(const char* charset) {
    // With no charset, UTF-8 is assumed.
    if (!charset || !*charset) return true;
    // Browsers send the forms of UTF-16 pages in UTF-8.
    static const char* const kUTF8[] = {"utf-8", "utf8", "unicode-1-1-utf-8", "utf-16", "utf-16le", "utf-16be"};
    for (const char* name : kUTF8)
        if (strcasecmp(charset, name) == 0) return true;
    return false;
}

void HTMLFormData_setFormCharset(HTMLFormData* fd, const char* charset) {
    if (fd && !fd->declared) fd->checkUTF8 = HTMLFormData_submitsUTF8(charset);
}

// Takes the value after "boundary=", quoted or as a token up to ';' or a blank; an unterminated
// quote takes the rest. Length is not checked here, since parse_multipart refuses empty and
// over-long boundaries.
int HTMLFormData_set_boundary(HTMLFormData* fd, const char* text) {
    if (!fd || !text) return 0;
    std::string_view v(text);
    skip_blanks(v);
    std::string_view b;
    if (!v.empty() && v.front() == '"') {
        size_t close = v.find('"', 1);
        b = v.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else {
        b = v.substr(0, v.find_first_of("; \t"));
    }
    try {
        fd->boundary.assign(b);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    fd->multipart = true;
    return 1;
}

VLAlertMsgList* HTMLFormData_alertMsgs(HTMLFormData* fd) { return fd ? fd->alerts : nullptr; }
int HTMLFormData_reason(const HTMLFormData* fd) { return fd ? fd->reason : -1; }

HTMLAttList* HTMLFormData_get_list(HTMLFormData* fd) {
    if (!fd) return nullptr;
    // The list belongs to fd and is rebuilt from the pairs on each call. On failure nullptr is
    // returned and the list may hold only some of the pairs.
    if (!fd->list && !(fd->list = HTMLAttList_new())) return nullptr;
    HTMLAttList_clear(fd->list);
    for (const HTMLFormPair& p : fd->pairs) {
        HTMLAtt* a = HTMLAtt_new();
        if (!a || !HTMLAtt_setName(a, p.name.c_str()) || !HTMLAtt_setValueN(a, p.value.data(), p.value.size()) ||
            !HTMLAttList_add(fd->list, a)) {
            HTMLAtt_delete(a);
            return nullptr;
        }
    }
    return fd->list;
}

// ---- parsers ----

int HTMLFormData_parse_urlencoded(std::string_view text, HTMLFormPairList* out, const char** why, bool utf8) {
    size_t start = 0;
    // Using <= lets the last segment, after the final '&', be read. Empty segments, as in
    // "a=1&&b=2" or a trailing '&', are skipped.
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        if (amp == std::string_view::npos) amp = text.size();
        std::string_view seg = text.substr(start, amp - start);
        if (!seg.empty()) {
            HTMLFormPair p;
            size_t eq = seg.find('=');
            std::string_view rawName = seg.substr(0, eq);
            // A segment without '=' is a name with an empty value.
            std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : seg.substr(eq + 1);
            if (!decode_component(rawName, &p.name, why, utf8) || !decode_component(rawValue, &p.value, why, utf8))
                return 400;
            // Example: in "a=1&b=%3C", pair b has start 4 and eq 1, so at is 6 and len is 3, the
            // raw "%3C". With no '=', at is the segment end and len is 0.
            p.at = eq == std::string_view::npos ? amp : start + eq + 1;
            p.len = rawValue.size();
            out->push_back(std::move(p));
        }
        start = amp + 1;
    }
    return 0;
}

int HTMLFormData_parse_multipart(std::string_view body, std::string_view boundary, HTMLFormPairList* out,
                                 const char** why) {
    // 70 is the RFC 2046 limit on boundary length.
    if (boundary.empty() || boundary.size() > kMaxBoundary) {
        *why = "bad boundary";
        return 400;
    }
    std::string delim = "--";
    delim.append(boundary);
    std::string next = "\r\n" + delim;
    // The body must open with the delimiter, so no preamble is accepted.
    if (body.substr(0, delim.size()) != delim) {
        *why = "missing boundary start";
        return 400;
    }
    size_t pos = delim.size();
    size_t partStart = 0;
    for (;;) {
        std::string_view rest = body.substr(pos);
        // "--" right after a delimiter closes the body; at most a CR LF may follow.
        if (rest.substr(0, 2) == "--") {
            rest.remove_prefix(2);
            if (!rest.empty() && rest != "\r\n") {
                *why = "data after the closing boundary";
                return 400;
            }
            return 0;
        }
        if (rest.substr(0, 2) != "\r\n") {
            *why = "boundary format error";
            return 400;
        }
        pos += 2;
        // Header lines up to the empty line.
        HTMLFormPair p;
        bool named = false;
        int lines = 0;
        for (;;) {
            // Header lines run until the empty line; each ends at CR LF.
            size_t eol = body.find("\r\n", pos);
            if (eol == std::string_view::npos) {
                *why = "missing CR LF";
                return 400;
            }
            std::string_view line = body.substr(pos, eol - pos);
            pos = eol + 2;
            if (line.empty()) break;
            // At most eight lines. A stray lone CR or LF is refused, and a line starting with a
            // blank, a folded header, is refused too.
            if (++lines > kMaxPartHeaders || line.find_first_of("\r\n") != std::string_view::npos ||
                line.front() == ' ' || line.front() == '\t') {
                *why = "bad part header";
                return 400;
            }
            if (starts_with_nocase(line, "Content-Disposition:")) {
                if (named) {
                    *why = "two dispositions";
                    return 400;
                }
                // 20 is the length of "Content-Disposition:". Only that header, once, and
                // Content-Type may appear.
                if (!read_disposition(line.substr(20), &p.name, &p.file, why)) return 400;
                named = true;
            } else if (!starts_with_nocase(line, "Content-Type:")) {
                *why = "unexpected part header";
                return 400;
            }
        }
        if (!named) {
            *why = "part without Content-Disposition";
            return 400;
        }
        // The value ends before the next CR LF and delimiter, so no part value can contain that
        // sequence.
        size_t end = body.find(next, pos);
        if (end == std::string_view::npos) {
            *why = "missing boundary";
            return 400;
        }
        // part is where this part's delimiter line starts, at offset 0 for the first one;
        // partStart skips the CR LF so it lands on the next "--".
        p.part = partStart;
        p.at = pos;
        // Example: "--B\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--B--" gives the
        // value "x" at 47 with len 1; next is found at 48, and pos moves to 53, onto the closing
        // "--".
        p.len = end - pos;
        p.value.assign(body.substr(pos, end - pos));
        out->push_back(std::move(p));
        partStart = end + 2;
        pos = end + next.size();
    }
}

int HTMLFormData_parse(HTMLFormData* fd) {
    // -10 for no record or allocation failure, 400 for refused data, 0 for success. On refusal
    // pairs keep whatever was read before the fault.
    if (!fd) return -10;
    const char* why = "";
    int r;
    try {
        fd->pairs.clear();
        r = fd->multipart ? HTMLFormData_parse_multipart(fd->data, fd->boundary, &fd->pairs, &why)
                          : HTMLFormData_parse_urlencoded(fd->data, &fd->pairs, &why, fd->checkUTF8);
    } catch (const std::bad_alloc&) {
        CVLog_error(kModule, "parse", "[%d:%s] append string failed", thread_of(fd), ip_of(fd));
        return -10;
    }
    if (r != 0) CVLog_error(kModule, "parse", "[%d:%s] form data refused: %s", thread_of(fd), ip_of(fd), why);
    // refusal points at a string literal, so it stays valid after this call.
    fd->refusal = r != 0 ? why : "";
    return r;
}

const char* HTMLFormData_refusal(const HTMLFormData* fd) { return fd ? fd->refusal : ""; }

// ---- form identifier ----

int HTMLFormData_stripFormID(HTMLFormData* fd, std::string* id) {
    if (!fd) return 0;
    const char* key = HTMLForm_get_id_name();
    if (!key) return 0;
    // The id key from HTMLForm_get_id_name ends in '=', which is cut off to compare names.
    std::string name(key, strlen(key) - 1);  // without its "="
    std::string value;
    try {
        if (fd->multipart) {
            HTMLFormPairList parts;
            const char* why = "";
            // Parses a separate list, because the body is about to change and fd->pairs would
            // carry stale offsets.
            if (HTMLFormData_parse_multipart(fd->data, fd->boundary, &parts, &why) != 0) return 0;
            for (const HTMLFormPair& p : parts) {
                if (p.name != name || p.file) continue;
                // The part runs from its delimiter line to the next one.
                size_t start = p.part;
                // Erasing from the part's delimiter to just past the CR LF after its value leaves
                // the next delimiter at start, so the body stays well-formed.
                size_t stop = p.at + p.len + 2;
                value = p.value;
                // An over-long id leaves the loop with value set, which ends in the tampering log
                // below. An absent id returns 0 quietly.
                if (value.size() > HTMLFORM_MAX_ID) break;
                fd->data.erase(start, stop - start);
                if (id) *id = value;
                return 1;
            }
            if (value.empty()) return 0;
        } else {
            size_t at = 0;
            for (;;) {
                // Only an occurrence at the body's start or after '&' counts; "xfid=" inside
                // another pair is passed over.
                at = fd->data.find(key, at);
                if (at == std::string::npos) return 0;
                if (at == 0 || fd->data[at - 1] == '&') break;
                at += name.size();
            }
            // The value is taken raw, without decoding.
            size_t from = at + name.size() + 1;
            size_t end = fd->data.find('&', from);
            if (end == std::string::npos) end = fd->data.size();
            value = fd->data.substr(from, end - from);
            if (value.size() <= HTMLFORM_MAX_ID) {
                if (vl_log_at(3))
                    CVLog_msg(kModule, "stripFormID", "[%d:%s] query string '%s'", thread_of(fd), ip_of(fd),
                              CVLog_escape(fd->data.c_str()).c_str());
                // Erases "key=value&". For the last pair it erases "&key=value" instead:
                // "a=1&fid=9" becomes "a=1", and "fid=9" alone becomes "".
                if (end < fd->data.size())
                    fd->data.erase(at, end + 1 - at);
                else
                    fd->data.erase(at > 0 ? at - 1 : 0);
                if (id) *id = value;
                return 1;
            }
        }
    } catch (const std::bad_alloc&) {
        CVLog_error(kModule, "stripFormID", "[%d:%s] new failed", thread_of(fd), ip_of(fd));
        return 0;
    }
    CVLog_error(kModule, "stripFormID", "[%d:%s] id has been tampered with!", thread_of(fd), ip_of(fd));
    return 0;
}

// ---- checks ----

int HTMLFormData_check_target(HTMLFormData* fd, const HTMLForm* form, int methodType, const char* pathKey) {
    if (!fd || !form) return 400;
    // A form learned with POST needs POST; one learned with GET also takes HEAD.
    const int learned = form->method == HTMLFORM_POST ? METHOD_POST : METHOD_GET;
    const bool methodOk = methodType == learned || (learned == METHOD_GET && methodType == METHOD_HEAD);
    // A form with no learned target accepts any path.
    const bool pathOk = !form->target || (pathKey && *form->target == pathKey);
    if (methodOk && pathOk) return 0;
    report(fd, "check_target", 400, "form '%s' submitted with %s to '/%s', learned with %s for '/%s'",
           text_of(form->name), methodType == METHOD_POST ? "POST" : "GET", pathKey ? pathKey : "",
           HTMLForm_method_name(form->method), text_of(form->target));
    // Only the first reason is kept.
    if (fd->reason < 0) fd->reason = VLSTATS_PARAMETER_TAMPERING;
    return 400;
}

// Counts UTF-16 units: each byte that is not a continuation byte starts a character, and a
// four-byte lead adds one more. "é" (C3 A9) counts 1, and F0 9F 98 80 counts 2.
size_t HTMLFormData_char_length(std::string_view value) {
    size_t n = 0;
    for (unsigned char b : value) {
        if ((b & 0xC0) != 0x80) ++n;
        if (b >= 0xF0) ++n;  // outside the basic plane: two UTF-16 units
    }
    return n;
}

int HTMLFormData_validate(HTMLFormData* fd, HTMLForm* form) {
    if (!fd || !form) return 400;
    const bool passiveMode = passive();
    int filtered = 0;
    std::vector<std::string> coordinates;
    for (HTMLFormPair& pair : fd->pairs) {
        HTMLField* f = find_field(fd, form, pair);
        int reason = -1;
        if (!f) {
            // Each coordinate name is allowed once, so a second "x" is reported as an unknown
            // field.
            bool once = true;
            for (const std::string& seen : coordinates)
                if (seen == pair.name) once = false;
            if (!pair.file && once && is_coordinate_of(form, pair.name, pair.value)) {
                coordinates.push_back(pair.name);
                continue;
            }
            report(fd, "do_unknown_field", 400, "field '%s' not found - value '%s' in form '%s'", pair.name.c_str(),
                   pair.value.c_str(), text_of(form->name));
            reason = VLSTATS_UNKNOWN_FIELD;
        } else if (!HTMLField_script_changed(f)) {
            const char* name = text_of(f->name);
            const char* formName = text_of(form->name);
            switch (f->type) {
            case HTMLFIELD_TEXT:
            case HTMLFIELD_PASSWORD: {
                size_t length = HTMLFormData_char_length(pair.value);
                if (f->maxlength > 0 && length > static_cast<size_t>(f->maxlength)) {
                    report(fd, "validate_text_field", 400, "field '%s' in form '%s' is longer (%zu) than allowed (%d)",
                           name, formName, length, f->maxlength);
                    reason = VLSTATS_BUFFER_OVERRUN;
                }
                // An over-long value is refused anyway, so it is only filtered in passive mode.
                if (reason < 0 || passiveMode) filtered += filter_special_chars(fd, form, f, pair, passiveMode);
                break;
            }
            case HTMLFIELD_TEXTAREA:
                filtered += filter_special_chars(fd, form, f, pair, passiveMode);
                break;
            case HTMLFIELD_SUBMIT:
                // Only the button pressed is sent: any button of the name may
                // be the one, and that one is used up.
                if (!f->value) break;
                // Any unused button of this name, from this one on, whose value matches counts as
                // the one pressed. If none matches, the value is compared with this button's value
                // as a hidden field.
                if (HTMLField* pressed = group_field_with(form, f, pair.value, HTMLFIELD_SUBMIT)) {
                    f = pressed;
                    break;
                }
                [[fallthrough]];
            case HTMLFIELD_HIDDEN:
                if (!submitted_as(text_of(f->value), pair.value)) {
                    report(fd, "validate_hidden_field", 400,
                           "hidden field '%s' in form '%s' has been altered. Should be '%s' - now '%s'.", name,
                           formName, text_of(f->value), pair.value.c_str());
                    reason = VLSTATS_HIDDEN_FIELD;
                }
                break;
            case HTMLFIELD_CHECKBOX:
                // A checkbox may also send "on" or "off", in any case.
                if (!group_has_value(form, f, pair.value) && strcasecmp(pair.value.c_str(), "on") != 0 &&
                    strcasecmp(pair.value.c_str(), "off") != 0) {
                    report(fd, "validate_checkbox_field", 400, "value '%s' not valid for checkbox '%s' in form '%s'",
                           pair.value.c_str(), name, formName);
                    reason = VLSTATS_CHECKBOX;
                }
                break;
            case HTMLFIELD_RADIO:
                if (!group_has_value(form, f, pair.value)) {
                    report(fd, "validate_radio_field", 400,
                           "value '%s' not valid for radio button group '%s' in form '%s'", pair.value.c_str(), name,
                           formName);
                    reason = VLSTATS_RADIO_BUTTON;
                }
                break;
            case HTMLFIELD_SELECT:
                if (!group_has_value(form, f, pair.value)) {
                    report(fd, "validate_select_field", 400, "value '%s' not valid for select option '%s' in form '%s'",
                           pair.value.c_str(), name, formName);
                    reason = VLSTATS_SELECT_OPTION;
                }
                break;
            case HTMLFIELD_FILE:
            case HTMLFIELD_IMAGE:
                break;
            default:
                report(fd, "do_unknown_type", 400, "unable to validate field '%s', type '%s' in form '%s'", name,
                       HTMLField_type_name(f), formName);
                // An unknown type stops validation outside passive mode without setting a reason.
                if (!passiveMode) return 400;
                break;
            }
        }
        if (reason >= 0) {
            if (!passiveMode) {
                if (fd->reason < 0) fd->reason = reason;
                return 400;
            }
            // In passive mode a failing known field is still marked used below; an unknown pair is
            // just skipped.
            if (!f) continue;
        }
        // Marking used makes find_field and group_field_with move on to the next field of a
        // repeated name.
        if (f) f->flags |= HTMLFIELD_USED;
    }
    // The body is rewritten only outside passive mode and only when some field was filtered; a
    // failed rewrite returns -10.
    if (filtered == 0 || passiveMode) return 0;
    if (!update_form_data(fd)) {
        CVLog_error(kModule, "update_form_data", "[%d:%s] encode string failed.", thread_of(fd), ip_of(fd));
        return -10;
    }
    return 0;
}

// Appends to out without clearing it. A space becomes '+', letters, digits, '@', '*', '.' and '_'
// pass, and all else becomes %XX in upper case: "a b<" becomes "a+b%3C".
int HTMLFormData_encode_string(std::string_view value, std::string* out) {
    static const char kHex[] = "0123456789ABCDEF";
    try {
        for (unsigned char b : value) {
            if (b == ' ') {
                out->push_back('+');
            } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '@' ||
                       b == '*' || b == '.' || b == '_') {
                out->push_back(static_cast<char>(b));
            } else {
                out->push_back('%');
                out->push_back(kHex[b >> 4]);
                out->push_back(kHex[b & 15]);
            }
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}
