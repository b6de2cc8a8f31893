/*
 * Loads an engine's properties from an XML file with Expat into a VLProperties record, checks the
 * record for completeness, prints it to the activity log and provides accessors that accept null
 * for every field. new_record makes a record with all its parts and the defaults from the settings
 * table. parse_text then runs the start-tag, character-data and end-tag handlers over the whole
 * text at once. A LoadContext carries the current section, the element's text and the list entries
 * opened at start tags that are filled at end tags. Scalar elements mostly go through the settings
 * table by their section/element path, and the rest is read by section code. Any handler error
 * makes the load return null and frees the partly built record.
 */
#include "VLProperties.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <memory>
#include <new>
#include <strings.h>

#include "CVLog.h"
#include "CVTime.h"
#include "HTMLFilterList.h"
#include "HTTPLogHeaderList.h"
#include "HTTPMethodList.h"
#include "HTTPOpenPathList.h"
#include "HTTPRootList.h"
#include "HTTPSContext.h"
#include "RAClientIpList.h"
#include "SMTPClient.h"
#include "SMTPRecipientList.h"
#include "VLConf.h"
#include "VLProcess.h"
#include "VLSettings.h"
#include "W3CFieldList.h"

static const char* MOD = "VLProperties";

// Element texts longer than this make the load fail rather than be cut.
static const size_t kTextMax = 2047;
// Larger than any properties file the console writes; the whole file is held while it is read.
static const size_t kFileMax = 256u * 1024 * 1024;

// The record owns every part make_parts created and frees them all here; the list and part
// accessors only lend them out.
VLProperties::~VLProperties() {
    HTTPRootList_delete(rootList);
    HTTPMethodList_delete(methodList);
    HTMLFilterList_delete(filterList);
    HTTPOpenPathList_delete(openPathList);
    SMTPRecipientList_delete(smtpRecipients);
    SMTPRecipientList_delete(netRecipients);
    SMTPClient_delete(smtpClient);
    HTTPSContext_delete(sslContext);
    HTTPLogHeaderList_delete(requestHeaders);
    HTTPLogHeaderList_delete(responseHeaders);
    RAClientIpList_delete(adminClientIps);
    CVTime_delete(formCleanupAge);
    CVTime_delete(cookieCleanupAge);
    W3CFieldList_delete(w3cFields);
}

// ---------------------------------------------------------------------------
// Load context and small readers
// ---------------------------------------------------------------------------

namespace {

// The section the parser is in, with 0 meaning the root level. Values 10, 11 and 14 are inner
// parts that are entered only from their parent section and have no entry in kSections.
enum Section {
    S_NONE = 0,
    S_SMTP_ALERT = 1,
    S_NET_ALERT = 2,
    S_STATISTICS = 3,
    S_SSL = 4,
    S_COOKIE_VALIDATION = 5,
    S_FORM_VALIDATION = 6,
    S_FORM_CLEANUP = 7,
    S_COOKIE_CLEANUP = 8,
    S_W3C = 9,
    S_W3C_FIELDS = 10,
    S_W3C_ROLLOVER = 11,
    S_SYSLOG = 12,
    S_REMOTE_ADMIN = 13,
    S_CLIENT_IPS = 14,
};

struct SectionName {
    const char* name;
    int section;
};

// Looked up case-insensitively by section_of. A name found here opens its section at any depth,
// even inside another section, and its end tag always returns to the root level.
const SectionName kSections[] = {
    {"smtp-alert", S_SMTP_ALERT},       {"net-alert", S_NET_ALERT},
    {"statistics", S_STATISTICS},       {"ssl", S_SSL},
    {"cookie-validation", S_COOKIE_VALIDATION}, {"form-validation", S_FORM_VALIDATION},
    {"form-cleanup", S_FORM_CLEANUP},   {"cookie-cleanup", S_COOKIE_CLEANUP},
    {"w3c-extended-log-file", S_W3C},   {"syslog", S_SYSLOG},
    {"remote-admin", S_REMOTE_ADMIN},
};

// State shared by the three Expat handlers through the parser's user data; parse_text makes one
// for each parse and owns it.
struct LoadContext {
    VLProperties* props = nullptr;
    XML_Parser parser = nullptr;
    std::string text;      // the current element's text, TAB, LF and CR left out
    // Set once the text reaches kTextMax, so the error is logged only once for each element.
    bool textTooLong = false;
    // Handlers set this instead of stopping the parse, so the rest of the file is still read;
    // parse_text fails afterwards if it is nonzero.
    int error = 0;
    int section = S_NONE;
    // Entries made at a start tag that receive their text at the end tag.
    HTTPRoot* root = nullptr;
    HTTPOpenPath* openPath = nullptr;
    HTTPLogHeader* requestHeader = nullptr;
    HTTPLogHeader* responseHeader = nullptr;
    HTMLFilter* filter = nullptr;
    // The first start tag is the document root, which is checked and never read as an item.
    bool rootSeen = false;
};

// Case-insensitive, used for every element and attribute name in this file.
bool is(const char* name, const char* want) { return strcasecmp(name, want) == 0; }

int section_of(const char* name) {
    for (const SectionName& s : kSections)
        if (is(name, s.name)) return s.section;
    return S_NONE;
}

// A section's element name as the table of settings spells it; none for
// the parts of a section, whose elements the section's own code reads.
const char* section_name(int section) {
    for (const SectionName& s : kSections)
        if (s.section == section) return s.name;
    return nullptr;
}

std::string trimmed(const std::string& s) {
    // Only spaces are trimmed, because char_data already dropped TAB, LF and CR. Example: "  a b "
    // gives "a b", and text made only of blanks gives an empty string.
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// A decimal integer prefix: leading blanks and a sign allowed, no digits 0.
int number_of(const char* text) {
    // strtol stops at the first character that is not a digit, so "12abc" gives 12 and "abc" gives
    // 0. The clamp matters where long is wider than int: "99999999999" gives INT_MAX.
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int number_of(const std::string& s) { return number_of(s.c_str()); }

// Atomic read-modify-write, so only the one bit changes even while other threads read or set other
// bits of the same word.
void set_flag(std::atomic<uint32_t>& word, uint32_t bit, int on) {
    if (on)
        word.fetch_or(bit);
    else
        word.fetch_and(~bit);
}

// A flag that is off by default is turned on by "True" only; one that is on
// by default is turned off by "False" only. Blanks around the word count.
void read_flag(VLProperties* p, const VLSetting& s, const std::string& text) {
    // The default text is compared case-sensitively, the file's word case-insensitively. Any other
    // word, such as "yes", leaves the default from set_defaults in place.
    if (strcmp(s.defaultText, "True") == 0) {
        if (is(text.c_str(), "False")) VLSetting_setFlag(&s, p, 0);
    } else if (is(text.c_str(), "True")) {
        VLSetting_setFlag(&s, p, 1);
    }
}

LoadContext* context_of(void* parser) {
    // This works because init_parser makes the parser the handlers' first argument, and the
    // context is its user data.
    return static_cast<LoadContext*>(XML_GetUserData(static_cast<XML_Parser>(parser)));
}

int current_line(const LoadContext* ctx) { return static_cast<int>(XML_GetCurrentLineNumber(ctx->parser)); }

// The file a message is about, as the log may show it.
std::string file_of(const VLProperties* p) { return CVLog_escape(p->path.c_str()); }

}  // namespace

static const char* VLProperties_get_att(const XML_Char** atts, const char* name) {
    // Expat passes attributes as a null-terminated array of name/value pairs; the first pair whose
    // name matches case-insensitively wins.
    if (!atts) return nullptr;
    for (int i = 0; atts[i] && atts[i + 1]; i += 2)
        if (strcasecmp(atts[i], name) == 0) return atts[i + 1];
    return nullptr;
}

// On any failure the new recipient is freed here, so the list never holds a half-made entry; on
// success the list owns it. An empty name is accepted, which parse_text uses for its default
// network recipient.
static int VLProperties_add_recipient(SMTPRecipientList* list, const char* name) {
    SMTPRecipient* r = SMTPRecipient_new();
    if (!r) {
        CVLog_error(MOD, "add_recipient", "new failed");
        return 0;
    }
    if (!SMTPRecipient_setName(r, name)) {
        CVLog_error(MOD, "add_recipient", "set name failed");
        SMTPRecipient_delete(r);
        return 0;
    }
    if (!SMTPRecipientList_add(list, r)) {
        CVLog_error(MOD, "add_recipient", "add failed");
        SMTPRecipient_delete(r);
        return 0;
    }
    return 1;
}

static int VLProperties_add_method(VLProperties* p, const std::string& name) {
    // An empty method would only show up as a blank item in "Allow:".
    if (name.empty()) return 1;
    // The caller passes trimmed text, so the name is stored without surrounding blanks.
    HTTPMethod* m = HTTPMethod_new();
    if (!m) {
        CVLog_error(MOD, "add_method", "new failed");
        return 0;
    }
    if (!HTTPMethod_setName(m, name.c_str())) {
        CVLog_error(MOD, "add_method", "set name failed");
        HTTPMethod_delete(m);
        return 0;
    }
    if (!HTTPMethodList_add(p->methodList, m)) {
        CVLog_error(MOD, "add_method", "add failed");
        HTTPMethod_delete(m);
        return 0;
    }
    return 1;
}

static HTMLFilter* VLProperties_add_filter(VLProperties* p, const char* fieldType) {
    HTMLFilter* f = HTMLFilter_new();
    if (!f) {
        CVLog_error(MOD, "add_filter", "new failed");
        return nullptr;
    }
    // Without a field-type attribute the filter stays unnamed; a naming or adding failure frees
    // the filter, so only a filter already in the list is returned.
    if ((fieldType && !HTMLFilter_set_name(f, fieldType)) || !HTMLFilterList_add(p->filterList, f)) {
        CVLog_error(MOD, "add_filter", "add failed");
        HTMLFilter_delete(f);
        return nullptr;
    }
    return f;
}

// ---------------------------------------------------------------------------
// Start tags
// ---------------------------------------------------------------------------

static void start_root_item(LoadContext* ctx, const char* name, const XML_Char** atts) {
    // Each entry is added to its list at the start tag, with its attributes applied, and
    // remembered in ctx so that the end tag can set its text. When the start fails, the ctx
    // pointer stays null and the end tag skips the element.
    VLProperties* p = ctx->props;
    if (is(name, "entry-point")) {
        HTTPRoot* r = HTTPRoot_new();
        if (!r) {
            CVLog_error(MOD, "start_element", "new failed");
            ctx->error = 1;
            return;
        }
        // Any nonzero integer prefix marks the start page, and text that is not a number counts as
        // 0.
        if (const char* v = VLProperties_get_att(atts, "start-page")) HTTPRoot_setStartPage(r, number_of(v));
        if (!HTTPRootList_add(p->rootList, r)) {
            CVLog_error(MOD, "start_element", "add failed");
            HTTPRoot_delete(r);
            ctx->error = 1;
            return;
        }
        ctx->root = r;
    } else if (is(name, "log-request-header") || is(name, "log-response-header")) {
        bool request = is(name, "log-request-header");
        HTTPLogHeader* h = HTTPLogHeader_new();
        if (!h) {
            CVLog_error(MOD, "start_element", request ? "new(2) failed" : "new(3) failed");
            ctx->error = 1;
            return;
        }
        if (!HTTPLogHeaderList_add(request ? p->requestHeaders : p->responseHeaders, h)) {
            CVLog_error(MOD, "start_element", request ? "add(2) failed" : "add(3) failed");
            HTTPLogHeader_delete(h);
            ctx->error = 1;
            return;
        }
        (request ? ctx->requestHeader : ctx->responseHeader) = h;
    } else if (is(name, "unprotected-dir")) {
        HTTPOpenPath* o = HTTPOpenPath_new();
        if (!o) {
            CVLog_error(MOD, "start_element", "new(4) failed");
            ctx->error = 1;
            return;
        }
        // Only the lowest bit counts: "3" marks an image directory and "2" does not.
        if (const char* v = VLProperties_get_att(atts, "image-dir")) HTTPOpenPath_setImageDir(o, number_of(v) & 1);
        if (!HTTPOpenPathList_add(p->openPathList, o)) {
            CVLog_error(MOD, "start_element", "add(4) failed");
            HTTPOpenPath_delete(o);
            ctx->error = 1;
            return;
        }
        ctx->openPath = o;
    } else if (is(name, "char-set")) {
        HTMLFilter* f = VLProperties_add_filter(p, VLProperties_get_att(atts, "field-type"));
        if (!f) {
            ctx->error = 1;
            return;
        }
        ctx->filter = f;
    }
}

static void XMLCALL VLProperties_start_element(void* parser, const XML_Char* name, const XML_Char** atts) {
    LoadContext* ctx = context_of(parser);
    // Text is reset at each start tag, so a parent element never gets its children's text.
    ctx->text.clear();
    ctx->textTooLong = false;
    if (!ctx->rootSeen) {
        // Another root is another kind of document, not these settings.
        ctx->rootSeen = true;
        // Any other root name ends the parse at once, with the error already logged.
        if (!is(name, "Veltra-properties")) {
            CVLog_error(MOD, "start_element", "root element <%s> of '%s' is not <Veltra-properties>",
                        CVLog_escape(name).c_str(), file_of(ctx->props).c_str());
            ctx->error = 1;
            // Stopping makes XML_Parse return an error; because ctx->error is set, parse_text adds
            // no message of its own.
            XML_StopParser(ctx->parser, XML_FALSE);
        }
        return;
    }
    // A section name takes effect from any depth, replacing whatever section was current.
    if (int s = section_of(name)) {
        ctx->section = s;
        return;
    }
    // Elements inside a section open nothing here, except the three inner parts; their values are
    // read at the end tag.
    switch (ctx->section) {
        case S_W3C:
            if (is(name, "fields"))
                ctx->section = S_W3C_FIELDS;
            else if (is(name, "rollover-period"))
                ctx->section = S_W3C_ROLLOVER;
            break;
        case S_REMOTE_ADMIN:
            if (is(name, "client-ips")) ctx->section = S_CLIENT_IPS;
            break;
        case S_NONE:
            // List items only count at the root level, where their text is
            // stored; an item inside a section would stay an empty entry.
            start_root_item(ctx, name, atts);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Character data
// ---------------------------------------------------------------------------

static void XMLCALL VLProperties_char_data(void* parser, const XML_Char* s, int len) {
    LoadContext* ctx = context_of(parser);
    // Expat may deliver one element's text in several calls, so the text accumulates until the end
    // tag.
    for (int i = 0; i < len; ++i) {
        char c = s[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        // Example: with 2047 characters kept, the next character that is not skipped logs the
        // error once and drops the rest of this piece. Later pieces hit this test again without
        // logging.
        if (ctx->text.size() >= kTextMax) {
            if (!ctx->textTooLong) {
                CVLog_error(MOD, "char_data", "element text longer than %zu characters at line %d of '%s'",
                            kTextMax, current_line(ctx), file_of(ctx->props).c_str());
                ctx->textTooLong = true;
                ctx->error = 1;
            }
            return;
        }
        ctx->text.push_back(c);
    }
}

// ---------------------------------------------------------------------------
// End tags
// ---------------------------------------------------------------------------

static int store_text(CVSharedText* field, const std::string& text, const char* function) {
    // CVSharedText_set reports success as nonzero; a failure is logged as an allocation error.
    if (CVSharedText_set(field, text.c_str())) return 1;
    CVLog_osError(1101, ENOMEM, MOD, function, "allocation error");
    return 0;
}

static void VLProperties_do_smtp_alert(LoadContext* ctx, const char* name) {
    VLProperties* p = ctx->props;
    SMTPClient* c = p->smtpClient;
    const std::string& text = ctx->text;
    int r = 0;
    // The SMTP client's setters return 0 on success, so a nonzero value here is a failure code
    // that gets logged.
    if (is(name, "server")) {
        if ((r = SMTPClient_setServer(c, trimmed(text).c_str())) != 0) {
            CVLog_error(MOD, "do_smtp_alert", "set server failed %d", r);
            ctx->error = 1;
        }
    } else if (is(name, "subject")) {
        if ((r = SMTPClient_setSubject(c, trimmed(text).c_str())) != 0) {
            CVLog_error(MOD, "do_smtp_alert", "set subject failed %d", r);
            ctx->error = 1;
        }
    } else if (is(name, "from")) {
        // Only empty text falls back to the default sender name; text made of blanks is passed as
        // it is, untrimmed.
        if ((r = SMTPClient_setMailer(c, text.empty() ? "Veltra" : text.c_str())) != 0) {
            CVLog_error(MOD, "do_smtp_alert", "set mailer failed %d", r);
            ctx->error = 1;
        }
    } else if (is(name, "recipient")) {
        std::string t = trimmed(text);
        // Blank recipients are skipped rather than added as empty entries.
        if (!t.empty() && !VLProperties_add_recipient(p->smtpRecipients, t.c_str())) {
            CVLog_error(MOD, "do_smtp_alert", "add smtp recipient failed");
            ctx->error = 1;
        }
    }
}

static void VLProperties_do_net_alert(LoadContext* ctx, const char* name) {
    if (is(name, "recipient")) {
        std::string t = trimmed(ctx->text);
        if (!t.empty() && !VLProperties_add_recipient(ctx->props->netRecipients, t.c_str())) {
            CVLog_error(MOD, "do_net_alert", "add net recipient failed");
            ctx->error = 1;
        }
    }
}

static void VLProperties_do_ssl(LoadContext* ctx, const char* name) {
    HTTPSContext* s = ctx->props->sslContext;
    // Trimmed text is passed even when empty. Elements other than these five that the settings
    // table did not claim are ignored.
    std::string t = trimmed(ctx->text);

    struct FileSetting {
        const char* element;
        int (*set)(HTTPSContext*, const char*);
        const char* failure;
    };
    static const FileSetting kFiles[] = {
        {"cert-file", HTTPSContext_setCertFile, "set cert file failed"},
        {"cert-key-file", HTTPSContext_setCertifcateKeyFile, "set cert key file failed"},
        {"ca-cert-file", HTTPSContext_setCaCertFile, "set ca cert file failed"},
        {"random-file", HTTPSContext_setRandomFile, "set random file failed"},
        {"dh-file", HTTPSContext_setDhFile, "set DH file failed"},
    };
    for (const FileSetting& f : kFiles) {
        if (!is(name, f.element)) continue;
        // These setters return nonzero on success; after the first matching element the loop
        // stops.
        if (!f.set(s, t.c_str())) {
            CVLog_error(MOD, "do_ssl", "%s", f.failure);
            ctx->error = 1;
        }
        break;
    }
}

// Seconds, rounded up; anything that is not a number in range is kept as a
// value that isComplete refuses.
static int seconds_up(const std::string& t) {
    // Examples: "1.2" gives 2, "-0.5" gives 0, "1e20" gives INT_MAX, while "10s", "nan" and ""
    // give -1. The text was trimmed, so trailing blanks never fail the test on end.
    const char* s = t.c_str();
    char* end = nullptr;
    double d = strtod(s, &end);
    if (t.empty() || *end != '\0' || !std::isfinite(d)) return -1;
    double up = std::ceil(d);
    return up >= static_cast<double>(INT_MAX) ? INT_MAX : up <= INT_MIN ? INT_MIN : static_cast<int>(up);
}

static void read_number(LoadContext* ctx, const VLSetting& s) {
    // Example: "abc" becomes 0, so a NOT_ZERO or POSITIVE setting keeps its value, while a setting
    // of the default kind stores 0.
    std::string t = trimmed(ctx->text);
    int v = number_of(t);
    switch (s.read) {
        case VLREAD_NOT_ZERO: if (v == 0) return; break;
        case VLREAD_POSITIVE: if (v < 1) return; break;
        // Fractional seconds are allowed here, where number_of would stop at the decimal point.
        case VLREAD_SECONDS_UP: if (t.empty()) return; v = seconds_up(t); break;
        default: if (t.empty()) return; break;
    }
    // VLSetting_setNumber returns 0 on success and a failure code otherwise.
    if (int r = VLSetting_setNumber(&s, ctx->props, v)) {
        CVLog_error(MOD, "end_element", "set <%s> failed %d", s.path, r);
        ctx->error = 1;
        return;
    }
    // The later of two elements counts, here as in the record.
    try {
        auto& typed = ctx->props->typedNumbers;
        // The value is read back after it is stored, so n holds what the record really kept next
        // to the text as typed; typed_number uses this pair to quote the file's own text.
        VLProperties::TypedNumber n{&s, t, VLSetting_number(&s, ctx->props)};
        auto same = std::find_if(typed.begin(), typed.end(), [&](const auto& e) { return e.setting == &s; });
        if (same != typed.end())
            *same = std::move(n);
        else
            typed.push_back(std::move(n));
    } catch (const std::bad_alloc&) {
        CVLog_osError(1101, ENOMEM, MOD, "end_element", "allocation error");
        ctx->error = 1;
    }
}

static void read_text(LoadContext* ctx, const VLSetting& s) {
    std::string t = trimmed(ctx->text);
    // A NOT_EMPTY setting keeps its earlier or default text when the element is blank; any other
    // text setting stores the empty string.
    if (t.empty() && s.read == VLREAD_NOT_EMPTY) return;
    if (VLSetting_setText(&s, ctx->props, t.c_str())) return;
    CVLog_osError(1101, ENOMEM, MOD, "end_element", "allocation error");
    ctx->error = 1;
}

// A setting of the table of settings: one typed store. False for an
// element that is none, or that its section's own code reads.
static bool read_setting(LoadContext* ctx, const char* name) {
    // A root-level element is looked up by its bare name, and an element in a section by
    // "section/element"; for example, port inside smtp-alert is looked up as "smtp-alert/port".
    std::string path;
    if (ctx->section != S_NONE) {
        const char* section = section_name(ctx->section);
        // Inner parts have no table name, so their elements go to the section code in end_element.
        if (!section) return false;
        path = section;
        path += '/';
    }
    path += name;
    const VLSetting* s = VLSetting_findElement(path.c_str());
    // Elements marked VLREAD_BY_HAND, or missing from the table, also fall through to the section
    // code.
    if (!s || s->read == VLREAD_BY_HAND) return false;
    switch (s->kind) {
        case VLSETTING_FLAG: read_flag(ctx->props, *s, ctx->text); break;
        case VLSETTING_NUMBER: read_number(ctx, *s); break;
        case VLSETTING_TEXT: read_text(ctx, *s); break;
    }
    return true;
}

// A list item by its trimmed text (an empty one is left out): made, given
// the text and handed to the list; freed when one of them fails, which is
// an allocation error.
template <typename T, typename L, typename Set, typename Add>
static void read_item(LoadContext* ctx, int code, L* list, T* (*make)(), Set set, Add add, void (*free)(T*)) {
    // set and add report success as nonzero; the item is handed to free whichever step failed.
    std::string t = trimmed(ctx->text);
    if (t.empty()) return;
    T* item = make();
    if (item && set(item, t.c_str()) && add(list, item)) return;
    free(item);
    CVLog_osError(code, ENOMEM, MOD, "end_element", "allocation error");
    ctx->error = 1;
}

static void end_root_level(LoadContext* ctx, const char* name) {
    VLProperties* p = ctx->props;
    // The entries made at start tags are finished here, and each ctx pointer is cleared
    // afterwards, so a stray end tag without a matching entry changes nothing.
    std::string t = trimmed(ctx->text);

    if (is(name, "http-method")) {
        // Methods have no start-tag entry and are made whole from the text here.
        if (!VLProperties_add_method(p, t)) ctx->error = 1;
    } else if (is(name, "entry-point")) {
        if (ctx->root && !HTTPRoot_setURL(ctx->root, t.c_str())) {
            CVLog_error(MOD, "end_element", "set URL failed");
            ctx->error = 1;
        }
        ctx->root = nullptr;
    } else if (is(name, "unprotected-dir")) {
        if (ctx->openPath && !HTTPOpenPath_setDir(ctx->openPath, t.c_str())) {
            CVLog_error(MOD, "end_element", "set dir failed");
            ctx->error = 1;
        }
        ctx->openPath = nullptr;
    } else if (is(name, "log-request-header") || is(name, "log-response-header")) {
        bool request = is(name, "log-request-header");
        // A trailing colon is added when missing: "Referer" becomes "Referer:", "Host:" stays as
        // it is, and empty text stays empty until drop_empty_headers removes the entry.
        HTTPLogHeader*& h = request ? ctx->requestHeader : ctx->responseHeader;
        if (!t.empty() && t.back() != ':') t.push_back(':');
        if (h && !HTTPLogHeader_setName(h, t.c_str())) {
            CVLog_error(MOD, "end_element", request ? "set name failed" : "set name(2) failed");
            ctx->error = 1;
        }
        h = nullptr;
    } else if (is(name, "char-set")) {
        // A failure to set the filter's characters marks the load as failed without a message of
        // its own.
        if (ctx->filter && !HTMLFilter_set_chars(ctx->filter, t.c_str())) ctx->error = 1;
        ctx->filter = nullptr;
    }
}

static void XMLCALL VLProperties_end_element(void* parser, const XML_Char* name) {
    LoadContext* ctx = context_of(parser);
    VLProperties* p = ctx->props;
    const std::string& text = ctx->text;

    // Ending any section in kSections returns to the root level, even when that section was opened
    // inside another.
    if (section_of(name)) {
        ctx->section = S_NONE;
        ctx->text.clear();
        return;
    }
    // The settings table is tried before the section code, so a table entry takes precedence over
    // any handling below.
    if (read_setting(ctx, name)) {
        ctx->text.clear();
        return;
    }
    switch (ctx->section) {
        case S_SMTP_ALERT:
            VLProperties_do_smtp_alert(ctx, name);
            break;
        case S_NET_ALERT:
            VLProperties_do_net_alert(ctx, name);
            break;
        case S_SSL:
            VLProperties_do_ssl(ctx, name);
            break;
        case S_W3C:
            if (is(name, "log-file-directory")) {
                std::string t = trimmed(text);
                if (!t.empty() && !CVSharedText_set(&p->w3cLogDirectory, t.c_str())) {
                    CVLog_error(MOD, "end_element", "strdup failed");
                    ctx->error = 1;
                }
            }
            break;
        case S_W3C_FIELDS:
            // The inner part's own end tag returns to its parent section instead of the root.
            if (is(name, "fields")) {
                ctx->section = S_W3C;
            } else if (is(name, "field")) {
                read_item(ctx, 1102, p->w3cFields, W3CField_new, W3CField_setName, W3CFieldList_add, W3CField_delete);
            }
            break;
        case S_W3C_ROLLOVER:
            if (is(name, "rollover-period")) {
                ctx->section = S_W3C;
            } else if (is(text.c_str(), "True")) {
                // Each period is its own element, chosen by the text "True", which is compared
                // untrimmed. Hourly to Monthly store 1 to 4, and the last "True" read wins.
                static const char* const kPeriods[] = {"Hourly", "Daily", "Weekly", "Monthly"};
                for (int i = 0; i < 4; ++i)
                    if (is(name, kPeriods[i])) p->w3cRolloverPeriod = i + 1;
            }
            break;
        case S_REMOTE_ADMIN:
            if (is(name, "password")) {
                std::string t = trimmed(text);
                // Blank text keeps the earlier value rather than clearing it.
                if (!t.empty() && !store_text(&p->adminPassword, t, "end_element")) ctx->error = 1;
            }
            break;
        case S_CLIENT_IPS:
            if (is(name, "client-ips")) {
                ctx->section = S_REMOTE_ADMIN;
            } else if (is(name, "client-ip")) {
                read_item(ctx, 1103, p->adminClientIps, RAClientIp_new, RAClientIp_setIp, RAClientIpList_add,
                          RAClientIp_delete);
            }
            break;
        case S_NONE:
            end_root_level(ctx, name);
            break;
        default:
            break;
    }
    // Cleared so that the enclosing element's text starts empty after this child.
    ctx->text.clear();
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

static XML_Parser VLProperties_init_parser(LoadContext* ctx) {
    // With a null encoding, the document's own declaration decides the encoding.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return nullptr;
    XML_SetUserData(parser, ctx);
    // From here on, each handler receives the parser as its first argument, and context_of turns
    // that back into ctx.
    XML_UseParserAsHandlerArg(parser);
    XML_SetElementHandler(parser, VLProperties_start_element, VLProperties_end_element);
    XML_SetCharacterDataHandler(parser, VLProperties_char_data);
    return parser;
}

static int make_parts(VLProperties* p) {
    struct Step {
        bool ok;
        const char* failure;
    };
    // Made in this order; the first failure is reported.
    const Step steps[] = {
        {(p->rootList = HTTPRootList_new()) != nullptr, "new(1) failed."},
        {(p->methodList = HTTPMethodList_new()) != nullptr, "new(2) failed."},
        {(p->filterList = HTMLFilterList_new()) != nullptr, "new(3) failed."},
        {(p->openPathList = HTTPOpenPathList_new()) != nullptr, "new(4) failed."},
        {(p->smtpRecipients = SMTPRecipientList_new()) != nullptr, "new(5) failed."},
        {(p->netRecipients = SMTPRecipientList_new()) != nullptr, "new(6) failed."},
        {(p->smtpClient = SMTPClient_new()) != nullptr, "new(7) failed."},
        {(p->sslContext = HTTPSContext_new()) != nullptr, "new(8) failed"},
        {(p->requestHeaders = HTTPLogHeaderList_new()) != nullptr, "new(9) failed"},
        {(p->responseHeaders = HTTPLogHeaderList_new()) != nullptr, "new(10) failed"},
        {(p->adminClientIps = RAClientIpList_new()) != nullptr, "new(11) failed."},
        {(p->formCleanupAge = CVTime_new()) != nullptr, "new(12) failed"},
        {(p->cookieCleanupAge = CVTime_new()) != nullptr, "new(13) failed"},
        {(p->w3cFields = W3CFieldList_new()) != nullptr, "new(14) failed"},
    };
    for (const Step& s : steps) {
        if (!s.ok) {
            CVLog_error(MOD, "new", "%s", s.failure);
            return 0;
        }
    }
    return 1;
}

// The record's own words take the table's defaults; the parts made by
// make_parts come with theirs.
static void set_defaults(VLProperties* p) {
    // Both flag words start cleared. Each table entry with a flag applies its default as a bit,
    // and each entry with a number applies strtoll of its default text; other settings keep the
    // values the record was built with.
    p->flags = 0;
    p->adminFlags = 0;
    for (const VLSetting* s = VLSetting_begin(); s != VLSetting_end(); ++s) {
        if (s->flags) VLSetting_setFlag(s, p, strcmp(s->defaultText, "True") == 0);
        if (s->number) VLSetting_setNumber(s, p, strtoll(s->defaultText, nullptr, 10));
    }
    // Stays none unless a rollover period element reads "True".
    p->w3cRolloverPeriod = VLP_ROLLOVER_NONE;
}

static void VLProperties_drop_empty_paths(VLProperties* p) {
    HTTPOpenPathList* l = p->openPathList;
    // The next entry is fetched before the current one may be removed, so the walk goes on past a
    // removed entry. Paths whose directory was never set or is blank are freed.
    for (HTTPOpenPath* o = HTTPOpenPathList_first(l); o;) {
        HTTPOpenPath* next = HTTPOpenPathList_next(l);
        if (!o->dir || !*o->dir) HTTPOpenPath_delete(HTTPOpenPathList_remove(l, o));
        o = next;
    }
}

static void drop_empty(HTTPLogHeaderList* l) {
    for (HTTPLogHeader* h = HTTPLogHeaderList_first(l); h;) {
        HTTPLogHeader* next = HTTPLogHeaderList_next(l);
        // A header whose name never got set, or is blank, is removed and freed.
        if (!h->name || !*h->name) HTTPLogHeader_delete(HTTPLogHeaderList_remove(l, h));
        h = next;
    }
}

static void VLProperties_drop_empty_headers(VLProperties* p) {
    drop_empty(p->requestHeaders);
    drop_empty(p->responseHeaders);
}

namespace {
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
struct ParserFree {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
}  // namespace

// Starts null; with a null record the log callbacks get a flush count of 1000 and syslog off.
VLProperties* vl_properties = nullptr;

namespace {
// The activity log follows the loaded properties, whenever they change.
const bool g_log_settings_installed = [] {
    // Runs during static initialisation. Each callback reads vl_properties when it is called, so a
    // later change of the pointer is seen.
    CVLog_setSettingsSource([] { return VLProperties_activityFlushCount(vl_properties); },
                            [] { return VLProperties_syslogEnabled(vl_properties); });
    return true;
}();
}  // namespace

// A fresh record holding the defaults, made for path; none (logged) when it
// cannot be made.
static std::unique_ptr<VLProperties> new_record(const char* file) {
    // Returned as a unique_ptr, so if any later step fails, the record and the parts made so far
    // are freed.
    if (!file) {
        CVLog_osError(1104, EINVAL, MOD, "new", "File name was not set!");
        return nullptr;
    }
    std::unique_ptr<VLProperties> p(new (std::nothrow) VLProperties());
    if (!p) {
        CVLog_osError(1105, ENOMEM, MOD, "new", "allocation(2) error");
        return nullptr;
    }
    try {
        // The record came from nothrow new, but assigning the string can still throw bad_alloc, so
        // that is caught here.
        p->path = file;
    } catch (const std::bad_alloc&) {
        CVLog_osError(1106, ENOMEM, MOD, "new", "allocation(3) error");
        return nullptr;
    }
    if (!make_parts(p.get())) return nullptr;
    set_defaults(p.get());
    return p;
}

// Reads the file's text into the fresh record p; false (logged) when it does
// not read as a properties file.
static bool parse_text(VLProperties* p, std::string_view data) {
    // Checked again because text given to VLProperties_newFromText skips the file read. The limit
    // also keeps the length within XML_Parse's int: 268435456 is less than 2147483647.
    if (data.size() > kFileMax) {
        CVLog_error(MOD, "new", "'%s' is larger than %zu bytes", file_of(p).c_str(), kFileMax);
        return false;
    }
    std::unique_ptr<LoadContext> ctx(new (std::nothrow) LoadContext());
    if (!ctx) {
        CVLog_osError(1107, ENOMEM, MOD, "new", "allocation(2) error");
        return false;
    }
    ctx->props = p;
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(VLProperties_init_parser(ctx.get()));
    if (!parser) {
        CVLog_error(MOD, "new", "init_parser() failed");
        return false;
    }
    ctx->parser = parser.get();
    // The file is parsed in one piece: fed in small pieces, a long comment
    // or text would be scanned again from its start with every piece.
    if (XML_Parse(parser.get(), data.data(), static_cast<int>(data.size()), 1) == XML_STATUS_ERROR) {
        // A handler that already logged its error, such as the root check, is not followed by the
        // parser's own message.
        if (ctx->error) return false;  // the handler said why
        CVLog_error(MOD, "new", "%s at line %d of '%s'", XML_ErrorString(XML_GetErrorCode(parser.get())),
                    static_cast<int>(XML_GetCurrentLineNumber(parser.get())), file_of(p).c_str());
        return false;
    }
    // Handler errors do not stop the parse, so every bad element in the file has been logged
    // before the load fails here.
    if (ctx->error) return false;

    // Network messages to an empty name go to this computer.
    if (SMTPRecipientList_count(p->netRecipients) == 0 && !VLProperties_add_recipient(p->netRecipients, "")) {
        CVLog_error(MOD, "new", "add_recipient() failed.");
        return false;
    }
    // Done after the parse, once every end tag has had the chance to set the text of these
    // entries.
    VLProperties_drop_empty_paths(p);
    VLProperties_drop_empty_headers(p);
    return true;
}

VLProperties* VLProperties_new(const char* file) {
    std::unique_ptr<VLProperties> p = new_record(file);
    if (!p) return nullptr;
    // The record is made before the file is opened, so open and read errors can name the file
    // through file_of.
    std::unique_ptr<FILE, FileCloser> f(fopen(file, "r"));
    if (!f) {
        CVLog_error(MOD, "new", "error opening '%s'", file_of(p.get()).c_str());
        return nullptr;
    }
    std::string data;
    char piece[65536];
    for (;;) {
        size_t n = fread(piece, 1, sizeof piece, f.get());
        // fread returning 0 means either a read error, told apart by ferror, or the end of the
        // file.
        if (n == 0 && ferror(f.get())) {
            CVLog_error(MOD, "new", "error reading '%s'", file_of(p.get()).c_str());
            return nullptr;
        }
        if (n == 0) break;
        // Checked before appending, so the buffer never grows past kFileMax.
        if (data.size() + n > kFileMax) {
            CVLog_error(MOD, "new", "'%s' is larger than %zu bytes", file_of(p.get()).c_str(), kFileMax);
            return nullptr;
        }
        try {
            data.append(piece, n);
        } catch (const std::bad_alloc&) {
            CVLog_osError(1108, ENOMEM, MOD, "new", "allocation(4) error");
            return nullptr;
        }
    }
    if (!parse_text(p.get(), data)) return nullptr;
    // The caller takes ownership and frees the record with VLProperties_delete.
    return p.release();
}

VLProperties* VLProperties_newFromText(const char* file, std::string_view text) {
    std::unique_ptr<VLProperties> p = new_record(file);
    // The text is parsed as a file's content would be; file only names the record and appears in
    // log messages.
    if (!p || !parse_text(p.get(), text)) return nullptr;
    return p.release();
}

void VLProperties_delete(VLProperties* p) { delete p; }

// ---------------------------------------------------------------------------
// Completeness
// ---------------------------------------------------------------------------

// A number of the record as the file typed it, while the record still holds
// what was read from that text; else the number.
static std::string typed_number(const VLProperties* p, const VLSetting* s, long long value) {
    // The typed text is used only while the stored value still equals what was read. Example: a
    // port typed "0x50" reads as 0, and the message quotes "0x50"; once the value has been changed
    // through an accessor, the plain number is shown.
    for (const VLProperties::TypedNumber& n : p->typedNumbers)
        if (n.setting == s && n.value == value) return CVLog_escape(n.text.c_str());
    return std::to_string(value);
}

int VLProperties_isComplete(const VLProperties* p) {
    if (!p) return 0;
    static const char* F = "isComplete";
    const std::string file = file_of(p);
    // Every check runs and logs its own failure, rather than stopping at the first; 1 comes back
    // only when all pass.
    int ok = 1;
    const char* name = VLProperties_webServerName(p);
    if (!name || !*name) {
        CVLog_error(MOD, F, "Incomplete properties file. No <web-server-name> was specified in '%s'.", file.c_str());
        ok = 0;
    }
    // Ports are refused rather than wrapped to 16 bits (70000 would be 4464);
    // the other numbers are held to the ranges the table of settings gives.
    for (const VLSetting* s = VLSetting_begin(); s != VLSetting_end(); ++s) {
        // Only table entries marked checked are range-tested here; the two ports below are tested
        // only when their feature is on.
        if (!s->checked) continue;
        long long v = VLSetting_number(s, p);
        if (VLSetting_inRange(s, v)) continue;
        CVLog_error(MOD, F, "Invalid <%s> %s in '%s': must be %lld to %lld.", s->path,
                    typed_number(p, s, v).c_str(), file.c_str(), s->min, s->max);
        ok = 0;
    }
    // The SSL files are required only while SSL is on.
    if (VLProperties_sslEnabled(p) && !HTTPSContext_verifyObject(p->sslContext)) {
        CVLog_error(MOD, F, "SSL properties are incomplete in '%s'", file.c_str());
        ok = 0;
    }
    // Without a port the console would listen on one the system picks.
    const VLSetting* console = VLSetting_get(VLS_REMOTE_ADMIN_LISTEN_PORT);
    if (VLProperties_adminConsoleEnabled(p) && !VLSetting_inRange(console, p->adminListenPort)) {
        CVLog_error(MOD, F, "Remote admin is enabled but its <listen-port> %s in '%s' is not 1 to 65535.",
                    typed_number(p, console, p->adminListenPort).c_str(), file.c_str());
        ok = 0;
    }
    const VLSetting* mail = VLSetting_get(VLS_SMTP_ALERT_PORT);
    // The port is read from the SMTP client, and it must be in range only while mail alerts are
    // on.
    if (VLProperties_smtpAlert(p) && !VLSetting_inRange(mail, SMTPClient_portValue(p->smtpClient))) {
        CVLog_error(MOD, F, "Invalid smtp-alert <port> %s in '%s': must be 1 to 65535.",
                    typed_number(p, mail, SMTPClient_portValue(p->smtpClient)).c_str(), file.c_str());
        ok = 0;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Print
// ---------------------------------------------------------------------------

static const char* bool_word(int on) { return on ? "True" : "False"; }
static const char* or_empty(const char* s) { return s ? s : ""; }

// A prepared mail line without its CR LF; a line that was never set is empty.
static std::string without_crlf(const char* line) {
    if (!line) return std::string();
    std::string s(line);
    // Only one trailing CR LF is removed.
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
    return s;
}

static const char* level_name(unsigned level) {
    static const char* const kNames[] = {"no", "min", "user", "admin", "super"};
    // Indices 0 to 4 map to the words; VLConf_log_level yields 0 to 3, so its default of 2 prints
    // "user".
    return level < 5 ? kNames[level] : "";
}

#define PLINE(...) CVLog_msg(MOD, "print", __VA_ARGS__)

static void print_age(const CVTime* age) {
    PLINE("\tseconds:              %d", static_cast<int>(CVTime_seconds(age)));
    PLINE("\tminutes:              %d", static_cast<int>(CVTime_minutes(age)));
    PLINE("\thours:                %d", static_cast<int>(CVTime_hours(age)));
    PLINE("\tdays:                 %d", static_cast<int>(CVTime_days(age)));
}

static void print_headers(HTTPLogHeaderList* list, const char* heading) {
    // The walk goes over a copy, which is freed afterwards.
    HTTPLogHeaderList* copy = HTTPLogHeaderList_dup(list);
    if (HTTPLogHeaderList_count(copy) > 0) {
        PLINE("%s", heading);
        for (HTTPLogHeader* h = HTTPLogHeaderList_first(copy); h; h = HTTPLogHeaderList_next(copy))
            PLINE("\t%s", or_empty(h->name));
    }
    HTTPLogHeaderList_delete(copy);
}

static void print_setting(const VLProperties* p, const VLSetting* s) {
    switch (s->kind) {
        case VLSETTING_FLAG: PLINE("%s%s", s->printed, bool_word(VLSetting_flag(s, p))); break;
        case VLSETTING_NUMBER: PLINE("%s%lld", s->printed, VLSetting_number(s, p)); break;
        case VLSETTING_TEXT: PLINE("%s%s", s->printed, VLSetting_text(s, p).c_str()); break;
    }
}

// The root-level settings, in the print's own order.
static void print_root_settings(const VLProperties* p) {
    // The condition declares s, so the walk ends at the first index for which
    // VLSetting_rootPrinted returns null.
    for (size_t i = 0; const VLSetting* s = VLSetting_rootPrinted(i); ++i) print_setting(p, s);
}

// The settings of a section that have a label of the print, in the table's
// order.
static void print_settings(const VLProperties* p, const char* section) {
    size_t n = strlen(section);
    for (const VLSetting* s = VLSetting_begin(); s != VLSetting_end(); ++s) {
        const char* slash = strchr(s->path, '/');
        // Matches only entries with a print label whose path before its first slash is exactly
        // section, so "ssl" does not match a path such as "sslx/...". Paths without a slash are
        // root-level entries and never match.
        if (s->printed && slash && size_t(slash - s->path) == n && strncmp(s->path, section, n) == 0)
            print_setting(p, s);
    }
}

static void print_lists(const VLProperties* p) {
    // Walks go over copies: the console may change the lists meanwhile.
    if (HTTPRootList* roots = HTTPRootList_dup(p->rootList)) {
        if (HTTPRootList_count(roots) > 0) {
            PLINE("entry point(s):");
            for (HTTPRoot* r = HTTPRootList_first(roots); r; r = HTTPRootList_next(roots))
                PLINE("\t%s\t%s", or_empty(r->url), r->startPage ? "(start page)" : "");
        }
        HTTPRootList_delete(roots);
    }
    if (HTTPMethodList* methods = HTTPMethodList_dup(p->methodList)) {
        if (HTTPMethodList_count(methods) > 0) {
            PLINE("valid HTTP method(s):");
            for (HTTPMethod* m = HTTPMethodList_first(methods); m; m = HTTPMethodList_next(methods))
                PLINE("\t%s", or_empty(m->name));
        }
        HTTPMethodList_delete(methods);
    }
    if (HTMLFilterList* filters = HTMLFilterList_dup(p->filterList)) {
        if (HTMLFilterList_count(filters) > 0) {
            PLINE("special character filter(s):");
            for (HTMLFilter* f = HTMLFilterList_first(filters); f; f = HTMLFilterList_next(filters))
                PLINE("\t%s\t'%s'", or_empty(HTMLFilter_get_name(f)), or_empty(HTMLFilter_get_chars(f)));
        }
        HTMLFilterList_delete(filters);
    }
    if (HTTPOpenPathList* paths = HTTPOpenPathList_dup(p->openPathList)) {
        if (HTTPOpenPathList_count(paths) > 0) {
            PLINE("open path(s):");
            for (HTTPOpenPath* o = HTTPOpenPathList_first(paths); o; o = HTTPOpenPathList_next(paths))
                PLINE("\t%s\t%s", or_empty(o->dir), HTTPOpenPath_isImageDir(o) ? "(image dir)" : "");
        }
        HTTPOpenPathList_delete(paths);
    }
    print_headers(p->requestHeaders, "log HTTP request header(s):");
    print_headers(p->responseHeaders, "log HTTP response header(s):");
}

void VLProperties_print(const VLProperties* p) {
    if (!p) return;
    // The listing appears only at log level 1 or above.
    if (vl_log_at(1)) {
        const VLConf* conf = p->conf;
        PLINE("Properties from (%s)-", p->path.c_str());
        PLINE("log path:              %s", conf ? conf->logFile : "");
        PLINE("log level:             %s", conf ? level_name(conf->logLevel) : "");
        // Before VLProperties_setConf is called, the path and level print empty and truncate
        // prints False.
        PLINE("truncate log:          %s", bool_word(conf && conf->truncateLog));

        print_root_settings(p);

        print_settings(p, "w3c-extended-log-file");
        PLINE("\tlog file dir:         %s", or_empty(VLProperties_w3cLogDirectory(p)));
        PLINE("\trollover period:      %s", VLProperties_w3cRolloverText(p));
        if (W3CFieldList* fields = W3CFieldList_dup(p->w3cFields)) {
            if (W3CFieldList_count(fields) > 0) {
                PLINE("\tW3C extended log fields:");
                for (W3CField* f = W3CFieldList_first(fields); f; f = W3CFieldList_next(fields))
                    PLINE("\t\t%s", or_empty(f->name));
            }
            W3CFieldList_delete(fields);
        }

        PLINE("validate cookies:      %s", bool_word(VLProperties_validateCookies(p)));
        PLINE("strict cookies:        %s", bool_word(VLProperties_strictCookies(p)));
        PLINE("validate forms:        %s", bool_word(VLProperties_validateForms(p)));
        PLINE("action required:       %s", bool_word(VLProperties_actionRequired(p)));
        PLINE("release on submit:     %s", bool_word(VLProperties_releaseOnSubmit(p)));
        print_settings(p, "form-cleanup");
        print_age(p->formCleanupAge);
        print_settings(p, "cookie-cleanup");
        print_age(p->cookieCleanupAge);

        const SMTPClient* mail = p->smtpClient;
        print_settings(p, "smtp-alert");
        PLINE("\tserver:               %s", or_empty(SMTPClient_server(mail)));
        PLINE("\tport:                 %d", SMTPClient_portValue(mail));
        PLINE("\tsubject:              %s", without_crlf(SMTPClient_subjectLine(mail)).c_str());
        PLINE("\tfrom:                 %s", without_crlf(SMTPClient_senderLine(mail)).c_str());
        print_settings(p, "net-alert");

        const HTTPSContext* ssl = p->sslContext;
        print_settings(p, "ssl");
        PLINE("\tlisten ip:             %s", or_empty(HTTPSContext_getListenIpAddress(ssl)));
        // The ports are atomics, read once each for the print.
        PLINE("\tlisten port:           %d", ssl ? ssl->listenPort.load() : 0);
        PLINE("\tbuffer size:           %d", HTTPSContext_bufferSize(ssl));
        PLINE("\tcertificate file:      %s", or_empty(HTTPSContext_getCertFile(ssl)));
        PLINE("\tcertificate key file:  %s", or_empty(HTTPSContext_getKeyFile(ssl)));
        PLINE("\tCA certificate file:   %s", or_empty(HTTPSContext_getCaCertFile(ssl)));
        PLINE("\tCA certificate path:   %s", or_empty(HTTPSContext_caCertPath(ssl)));
        PLINE("\tDH file:               %s", or_empty(HTTPSContext_getDhFile(ssl)));
        PLINE("\trandom file:           %s", or_empty(HTTPSContext_getRandomFile(ssl)));
        PLINE("\tprompt passphrase:     %s", bool_word(VLProperties_promptPassphrase(p)));
        PLINE("\tencrypt to web server: %s", bool_word(VLProperties_encryptToWebServer(p)));
        PLINE("\tweb server port:       %d", ssl ? ssl->serverPort.load() : 0);

        print_lists(p);

        // The console password digest is never written to the log.
        print_settings(p, "remote-admin");
        if (RAClientIpList* ips = RAClientIpList_dup(p->adminClientIps)) {
            if (RAClientIpList_count(ips) > 0) {
                PLINE("\tclient ip(s):");
                for (RAClientIp* c = RAClientIpList_first(ips); c; c = RAClientIpList_next(ips))
                    PLINE("\t\t%s", or_empty(c->ip));
            }
            RAClientIpList_delete(ips);
        }
    }
    // The flush runs even when nothing was printed, so messages buffered earlier are still written
    // out.
    CVLog_flush();
}

#undef PLINE

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

void VLProperties_setConf(VLProperties* p, VLConf* conf) {
    if (p) p->conf = conf;
}
VLConf* VLProperties_conf(const VLProperties* p) { return p ? p->conf : nullptr; }
const char* VLProperties_path(const VLProperties* p) { return p ? p->path.c_str() : nullptr; }

static int set_shared(CVSharedText* field, const char* text, const char* function) {
    // CVSharedText_set reports success as nonzero; a null text is passed through to it unchanged.
    if (CVSharedText_set(field, text)) return 1;
    CVLog_osError(1108, ENOMEM, MOD, function, "allocation error");
    return 0;
}

const char* VLProperties_webServerName(const VLProperties* p) {
    if (!p) {
        // Logged only at level 3 or above, then null is returned as for any missing record.
        if (vl_log_at(3)) CVLog_msg(MOD, "webServerName", "Tried to access null object");
        return nullptr;
    }
    return CVSharedText_get(&p->webServerName);
}
int VLProperties_setWebServerName(VLProperties* p, const char* name) {
    // With no record, this and the other text setters report 1, except setAdminListenIp, which
    // reports 0.
    return p ? set_shared(&p->webServerName, name, "setWebServerName") : 1;
}
const char* VLProperties_hostName(const VLProperties* p) { return p ? CVSharedText_get(&p->hostName) : nullptr; }
int VLProperties_setHostName(VLProperties* p, const char* name) {
    return p ? set_shared(&p->hostName, name, "setHostName") : 1;
}
const char* VLProperties_listenIpAddress(const VLProperties* p) {
    return p ? CVSharedText_get(&p->listenIp) : nullptr;
}
// An empty address means every address, as in the file.
int VLProperties_setListenIpAddress(VLProperties* p, const char* ip) {
    // An empty address is stored as null.
    return p ? set_shared(&p->listenIp, ip && *ip ? ip : nullptr, "setListenIpAddress") : 1;
}

unsigned short VLProperties_listenPort(const VLProperties* p) {
    // Stored as an int and cut to 16 bits when read; isComplete is where values outside 1 to 65535
    // are refused.
    return p ? static_cast<unsigned short>(p->listenPort.load()) : 0;
}
void VLProperties_setListenPort(VLProperties* p, int port) {
    if (p) p->listenPort = port;
}
unsigned short VLProperties_serverPort(const VLProperties* p) {
    return p ? static_cast<unsigned short>(p->serverPort.load()) : 0;
}
void VLProperties_setServerPort(VLProperties* p, int port) {
    if (p) p->serverPort = port;
}
int VLProperties_keepAliveTimout(const VLProperties* p) { return p ? p->keepAliveTimeout.load() : 0; }
void VLProperties_setKeepAliveTimeout(VLProperties* p, int seconds) {
    if (p) p->keepAliveTimeout = seconds;
}
int VLProperties_maxListenQueue(const VLProperties* p) { return p ? p->maxListenQueue.load() : 0; }
void VLProperties_setMaxListenQueue(VLProperties* p, int n) {
    if (p) p->maxListenQueue = n;
}
int VLProperties_maxConnections(const VLProperties* p) { return p ? p->maxConnections.load() : 0; }
void VLProperties_setMaxConnections(VLProperties* p, int n) {
    if (p) p->maxConnections = n;
}
// 1000 with no record, which is what the log callback gets before any properties are loaded.
int VLProperties_activityFlushCount(const VLProperties* p) { return p ? p->activityFlushCount.load() : 1000; }
void VLProperties_setActivityFlushCount(VLProperties* p, int n) {
    if (p) p->activityFlushCount = n;
}

// All these flags share the one atomic word, and with no record a flag reads as 0.
static int flag(const VLProperties* p, uint32_t bit) { return p ? ((p->flags.load() & bit) != 0) : 0; }
static void setFlag(VLProperties* p, uint32_t bit, int on) {
    if (p) set_flag(p->flags, bit, on);
}

// Each use expands to a getter and setter pair for one bit of the flags word.
#define VLP_FLAG_ACCESSORS(getter, setter, bit)                              \
    int VLProperties_##getter(const VLProperties* p) { return flag(p, bit); } \
    void VLProperties_##setter(VLProperties* p, int on) { setFlag(p, bit, on); }

VLP_FLAG_ACCESSORS(hideHostcard, setHideServerIdentity, VLP_HIDE_SERVER_IDENTITY)
VLP_FLAG_ACCESSORS(siteTest, setSiteTest, VLP_SITE_TEST)
VLP_FLAG_ACCESSORS(smtpAlert, setSmtpAlert, VLP_SMTP_ALERT)
VLP_FLAG_ACCESSORS(netAlert, setNetAlert, VLP_NET_ALERT)
VLP_FLAG_ACCESSORS(collectHttpStats, setCollectHttpStats, VLP_COLLECT_HTTP_STATS)
VLP_FLAG_ACCESSORS(sslEnabled, setSslEnabled, VLP_SSL_ENABLED)
VLP_FLAG_ACCESSORS(promptPassphrase, setPromptPassphrase, VLP_PROMPT_PASSPHRASE)
VLP_FLAG_ACCESSORS(validateCookies, setValidateCookies, VLP_VALIDATE_COOKIES)
VLP_FLAG_ACCESSORS(strictCookies, setStrictCookies, VLP_STRICT_COOKIES)
VLP_FLAG_ACCESSORS(validateForms, setValidateForms, VLP_VALIDATE_FORMS)
VLP_FLAG_ACCESSORS(actionRequired, setActionRequired, VLP_ACTION_REQUIRED)
VLP_FLAG_ACCESSORS(releaseOnSubmit, setReleaseOnSubmit, VLP_RELEASE_ON_SUBMIT)
VLP_FLAG_ACCESSORS(formCleanup, setFormCleanup, VLP_FORM_CLEANUP)
VLP_FLAG_ACCESSORS(cookieCleanup, setCookieCleanup, VLP_COOKIE_CLEANUP)
VLP_FLAG_ACCESSORS(w3cLogEnabled, setW3cLogEnabled, VLP_W3C_LOG)
VLP_FLAG_ACCESSORS(w3cTruncate, setW3cTruncate, VLP_W3C_TRUNCATE)
VLP_FLAG_ACCESSORS(syslogEnabled, setSyslogEnabled, VLP_SYSLOG)
VLP_FLAG_ACCESSORS(encryptToWebServer, setEncryptToWebServer, VLP_ENCRYPT_TO_WEB_SERVER)
VLP_FLAG_ACCESSORS(passiveMode, setPassiveMode, VLP_PASSIVE_MODE)
VLP_FLAG_ACCESSORS(processJavaScript, setProcessJavaScript, VLP_PROCESS_JAVASCRIPT)

#undef VLP_FLAG_ACCESSORS

const char* VLProperties_w3cLogDirectory(const VLProperties* p) {
    return p ? CVSharedText_get(&p->w3cLogDirectory) : nullptr;
}
// An empty directory is no directory: the log would otherwise land in "/".
const char* VLProperties_setW3cLogDirectory(VLProperties* p, const char* dir) {
    if (!p) return nullptr;
    if (!set_shared(&p->w3cLogDirectory, dir && *dir ? dir : nullptr, "setW3cLogDirectory")) return nullptr;
    return CVSharedText_get(&p->w3cLogDirectory);
}
int VLProperties_w3cRolloverPeriod(const VLProperties* p) { return p ? p->w3cRolloverPeriod.load() : 0; }
void VLProperties_setW3cRolloverPeriod(VLProperties* p, int period) {
    if (p) p->w3cRolloverPeriod = period;
}
const char* VLProperties_w3cRolloverText(const VLProperties* p) {
    if (!p) return "";
    // The default is VLP_ROLLOVER_NONE, printed as "Never"; any other value set through
    // setW3cRolloverPeriod prints as "Unknown".
    switch (p->w3cRolloverPeriod.load()) {
        case VLP_ROLLOVER_HOURLY: return "Hourly";
        case VLP_ROLLOVER_DAILY: return "Daily";
        case VLP_ROLLOVER_WEEKLY: return "Weekly";
        case VLP_ROLLOVER_MONTHLY: return "Monthly";
        case VLP_ROLLOVER_NONE: return "Never";
        default: return "Unknown";
    }
}

int VLProperties_adminConsoleEnabled(const VLProperties* p) {
    // The console flag is kept in its own word, apart from the flags word.
    return p ? ((p->adminFlags.load() & VLP_ADMIN_CONSOLE_ENABLED) != 0) : 0;
}
void VLProperties_setAdminConsoleEnabled(VLProperties* p, int on) {
    if (p) set_flag(p->adminFlags, VLP_ADMIN_CONSOLE_ENABLED, on);
}
unsigned short VLProperties_adminListenPort(const VLProperties* p) {
    return p ? static_cast<unsigned short>(p->adminListenPort.load()) : 0;
}
void VLProperties_setAdminListenPort(VLProperties* p, int port) {
    if (p) p->adminListenPort = port;
}
const char* VLProperties_adminListenIp(const VLProperties* p) {
    return p ? CVSharedText_get(&p->adminListenIp) : nullptr;
}
int VLProperties_setAdminListenIp(VLProperties* p, const char* ip) {
    return p ? set_shared(&p->adminListenIp, ip && *ip ? ip : nullptr, "setAdminListenIp") : 0;
}
const char* VLProperties_adminPassword(const VLProperties* p) {
    return p ? CVSharedText_get(&p->adminPassword) : nullptr;
}
const char* VLProperties_setAdminPassword(VLProperties* p, const char* digest) {
    // On success, returns the record's stored copy, not the argument.
    if (!p || !set_shared(&p->adminPassword, digest, "setAdminPassword")) return nullptr;
    return CVSharedText_get(&p->adminPassword);
}

// These lend out the record's parts; the record keeps ownership and frees them in its destructor.
HTTPRootList* VLProperties_rootList(const VLProperties* p) { return p ? p->rootList : nullptr; }
HTTPMethodList* VLProperties_methodList(const VLProperties* p) { return p ? p->methodList : nullptr; }
HTMLFilterList* VLProperties_filterList(const VLProperties* p) { return p ? p->filterList : nullptr; }
HTTPOpenPathList* VLProperties_openPathList(const VLProperties* p) { return p ? p->openPathList : nullptr; }
HTTPLogHeaderList* VLProperties_logRequestHeaderList(const VLProperties* p) {
    return p ? p->requestHeaders : nullptr;
}
HTTPLogHeaderList* VLProperties_isLogResponseHeader(const VLProperties* p) {
    return p ? p->responseHeaders : nullptr;
}
HTTPLogHeaderList* VLProperties_logResponseHeaderList(const VLProperties* p) {
    return p ? p->responseHeaders : nullptr;
}
SMTPClient* VLProperties_smtpClient(const VLProperties* p) { return p ? p->smtpClient : nullptr; }
SMTPRecipientList* VLProperties_smtpRecipientList(const VLProperties* p) { return p ? p->smtpRecipients : nullptr; }
SMTPRecipientList* VLProperties_netRecipientList(const VLProperties* p) { return p ? p->netRecipients : nullptr; }
HTTPSContext* VLProperties_sslContext(const VLProperties* p) { return p ? p->sslContext : nullptr; }
CVTime* VLProperties_formCleanupAge(const VLProperties* p) { return p ? p->formCleanupAge : nullptr; }
CVTime* VLProperties_cookieCleanupAge(const VLProperties* p) { return p ? p->cookieCleanupAge : nullptr; }
W3CFieldList* VLProperties_w3cFieldList(const VLProperties* p) { return p ? p->w3cFields : nullptr; }
RAClientIpList* VLProperties_adminClientIpList(const VLProperties* p) { return p ? p->adminClientIps : nullptr; }
