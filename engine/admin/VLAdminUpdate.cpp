/*
 * Turns a posted console form into changes to the engine's properties, and only when every known
 * field on the form passes its check. VLAdmin_parseForm splits the urlencoded body into name and
 * value pairs. VLAdminThread_update_page builds the posted page's field table with page_fields:
 * rows from the settings table for that page, plus the page's list, fixed and special fields.
 * check_field checks each posted value against its row and queues the change as an Action. If any
 * field is refused, nothing is applied; otherwise the actions run in posted order. The two save
 * functions run the same edits through VLProperties_saveEdit on the properties object its callback
 * receives.
 */
#include "VLAdminUpdate.h"

#include <arpa/inet.h>
#include <cassert>
#include <cstring>
#include <functional>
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
#include "VLAdminPages.h"
#include "VLCommon.h"
#include "VLProperties.h"
#include "VLSettings.h"
#include "W3CFieldList.h"

// Tag passed to every log call in this file.
static const char* MOD = "VLAdminThread";

// ---------------------------------------------------------------------------
// Form parsing
// ---------------------------------------------------------------------------

VLAdminFields VLAdmin_parseForm(std::string_view body) {
    // Each pair's name and value are percent-decoded separately, after the split, so an encoded
    // "&" or "=" inside a value does not split it.
    VLAdminFields fields;
    size_t pos = 0;
    // The loop runs while pos is at most the size, so the last pair is read even with no "&" after
    // it; pos = end + 1 then passes the size and ends the loop. For "a=1&&b" this yields ("a","1")
    // and ("b",""); the empty pair is skipped.
    while (pos <= body.size()) {
        size_t end = body.find('&', pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view pair = body.substr(pos, end - pos);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                fields.emplace_back(VLCommon_percentDecoded(pair, true), std::string());
            else
                fields.emplace_back(VLCommon_percentDecoded(pair.substr(0, eq), true),
                                    VLCommon_percentDecoded(pair.substr(eq + 1), true));
        }
        pos = end + 1;
    }
    return fields;
}

// Returns the first field whose name matches without regard to case; later duplicates are not
// seen. The pointer points into fields and lives only as long as fields does.
const std::string* VLAdmin_field(const VLAdminFields& fields, const char* name) {
    for (const auto& f : fields)
        if (strcasecmp(f.first.c_str(), name) == 0) return &f.second;
    return nullptr;
}

// Splits on commas and trims only spaces (not tabs) from each item; blank items are dropped. " a ,
// ,b" gives "a" and "b", and an empty value gives no items.
std::vector<std::string> VLAdmin_listItems(const std::string& value) {
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t end = value.find(',', pos);
        if (end == std::string::npos) end = value.size();
        std::string item = value.substr(pos, end - pos);
        size_t b = item.find_first_not_of(' ');
        size_t e = item.find_last_not_of(' ');
        if (b != std::string::npos) items.push_back(item.substr(b, e - b + 1));
        pos = end + 1;
    }
    return items;
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

namespace {

// Tab, CR, LF and DEL count as control characters; bytes of 0x80 and above pass.
bool has_control(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// A whole decimal number: blanks around it allowed, nothing else.
bool parse_number(const std::string& s, long long& v) {
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    if (b == std::string::npos) return false;
    std::string t = s.substr(b, e - b + 1);
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size() || t.size() - i > 12) return false;
    for (size_t k = i; k < t.size(); ++k)
        if (!isdigit(static_cast<unsigned char>(t[k]))) return false;
    v = std::stoll(t);
    return true;
}

// Only the four-part dotted form that inet_pton accepts passes; names and IPv6 addresses fail.
bool is_ipv4(const std::string& s) {
    in_addr a;
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Every character must be a letter, a digit or one of the listed punctuation marks; an empty
// string fails.
bool is_token(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!isalnum(c) && !strchr("!#$%&'*+.^_`|~-", c)) return false;
    return true;
}

// FIXED fields are always refused. DEL and ADD carry list edits, and FLAG keeps only the low bit
// of a number.
enum Kind { TEXT, NUMBER, FLAG, ADD, DEL, FIXED };

// One posted field a page knows.
struct Field {
    // Matched case-insensitively against posted names. A FIXED row has no apply, and that is never
    // called because check_field refuses FIXED before queuing anything.
    const char* name;
    Kind kind;
    const char* label;
    long long lo = 0, hi = 0;  // NUMBER: the range
    // TEXT: an extra check giving an error text, or "" when the value passes.
    std::function<std::string(const std::string&)> check = nullptr;
    // Makes the change: 0, or a failure that ends the request.
    std::function<int(const std::string&, long long)> apply = nullptr;
};

using Action = std::function<int()>;

// Checks one posted value; on success queues its change.
bool check_field(const Field& f, const std::string& value, std::vector<Action>& actions, std::string* error) {
    // Stores the reason only when the caller gave a place for it, and always returns false.
    auto refuse = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // The control-character test runs before the kind switch, so it covers every kind, FIXED
    // included.
    if (has_control(value)) return refuse(std::string(f.label) + ": control characters are not allowed.");
    long long n = 0;
    switch (f.kind) {
        case FIXED:
            return refuse(std::string(f.label) + " can only be changed in the properties file.");
        case NUMBER:
            if (!parse_number(value, n) || n < f.lo || n > f.hi)
                return refuse(std::string(f.label) + " must be a whole number from " + std::to_string(f.lo) + " to " +
                              std::to_string(f.hi) + ".");
            break;
        case FLAG:
            // Any whole number is taken and reduced to its low bit: "2" gives 0, "3" gives 1, and
            // "-1" gives 1.
            if (!parse_number(value, n)) return refuse(std::string(f.label) + ": not a choice this page offers.");
            n &= 1;
            break;
        // An ADD value is checked item by item, and the first failing item refuses the whole
        // field.
        case ADD:
            for (const std::string& item : VLAdmin_listItems(value)) {
                if (f.check) {
                    std::string why = f.check(item);
                    if (!why.empty()) return refuse(why);
                }
            }
            break;
        // TEXT and DEL rows check the whole value; DEL rows get no check from delete_field, so any
        // text passes and names the entries to delete.
        case TEXT:
        case DEL:
            if (f.check) {
                std::string why = f.check(value);
                if (!why.empty()) return refuse(why);
            }
            break;
    }
    // The action keeps its own copies of apply, value and n, so it does not depend on the field
    // table or the form once queued.
    actions.push_back([apply = f.apply, value, n]() { return apply(value, n); });
    return true;
}

// ---------------------------------------------------------------------------
// Lists: edits by exact text
// ---------------------------------------------------------------------------

// Adds each item that no entry holds as its text; deletes the entry whose
// text equals each item. Patterns are for request checks, not for edits:
// deleting "/images/old" must not remove "/images".
template <typename List, typename Entry>
struct ListOps {
    // Binds one list type to its lookup, constructor, insert, remove and free calls, so add_items
    // and delete_items serve every list.
    Entry* (*findText)(List*, const char*);
    Entry* (*make)(const char*);
    int (*add)(List*, Entry*);
    Entry* (*remove)(List*, Entry*);
    void (*free)(Entry*);
};

// Skips items already present, including a repeat within the same value. A failure returns
// VLADMIN_UPDATE_NOMEM, but items added earlier in the loop stay in the list.
template <typename List, typename Entry>
int add_items(List* list, const ListOps<List, Entry>& ops, const std::string& value) {
    for (const std::string& item : VLAdmin_listItems(value)) {
        if (ops.findText(list, item.c_str())) continue;
        Entry* e = ops.make(item.c_str());
        if (!e || !ops.add(list, e)) {
            if (e) ops.free(e);
            CVLog_error(MOD, "add_list_items", "allocation error");
            return VLADMIN_UPDATE_NOMEM;
        }
    }
    return 0;
}

// Items matching no entry are ignored. If remove does not hand back the entry it was given, the
// entry is not freed and the edit stops with VLADMIN_UPDATE_NOMEM.
template <typename List, typename Entry>
int delete_items(List* list, const ListOps<List, Entry>& ops, const std::string& value) {
    for (const std::string& item : VLAdmin_listItems(value)) {
        if (Entry* e = ops.findText(list, item.c_str())) {
            if (ops.remove(list, e) != e) return VLADMIN_UPDATE_NOMEM;
            ops.free(e);
        }
    }
    return 0;
}

// Each make_ function frees the half-built entry when its setter fails and returns null, which
// add_items reports as an allocation failure.
HTTPRoot* make_root(const char* t) {
    HTTPRoot* e = HTTPRoot_new();
    if (e && !HTTPRoot_setURL(e, t)) { HTTPRoot_delete(e); return nullptr; }
    return e;
}
HTTPOpenPath* make_open_path(const char* t) {
    HTTPOpenPath* e = HTTPOpenPath_new();
    if (e && !HTTPOpenPath_setDir(e, t)) { HTTPOpenPath_delete(e); return nullptr; }
    return e;
}
SMTPRecipient* make_recipient(const char* t) {
    SMTPRecipient* e = SMTPRecipient_new();
    if (e && !SMTPRecipient_setName(e, t)) { SMTPRecipient_delete(e); return nullptr; }
    return e;
}
// Header names are kept with their colon, as the properties reader keeps them.
HTTPLogHeader* make_header(const char* t) {
    // "Host" becomes "Host:", and "Host:" stays as it is.
    std::string name(t);
    if (!name.empty() && name.back() != ':') name += ':';
    HTTPLogHeader* e = HTTPLogHeader_new();
    if (e && !HTTPLogHeader_setName(e, name.c_str())) { HTTPLogHeader_delete(e); return nullptr; }
    return e;
}
HTTPLogHeader* find_header(HTTPLogHeaderList* l, const char* t) {
    // The same colon is appended before the lookup, so "Host" finds the stored "Host:" both when
    // adding and when deleting.
    std::string name(t);
    if (!name.empty() && name.back() != ':') name += ':';
    return HTTPLogHeaderList_findText(l, name.c_str());
}
HTTPMethod* make_method(const char* t) {
    HTTPMethod* e = HTTPMethod_new();
    if (e && !HTTPMethod_setName(e, t)) { HTTPMethod_delete(e); return nullptr; }
    return e;
}
RAClientIp* make_ip(const char* t) {
    RAClientIp* e = RAClientIp_new();
    if (e && !RAClientIp_setIp(e, t)) { RAClientIp_delete(e); return nullptr; }
    return e;
}
SMTPRecipient* find_recipient(SMTPRecipientList* l, const char* t) { return SMTPRecipientList_find(l, t); }
RAClientIp* find_ip(RAClientIpList* l, const char* t) { return RAClientIpList_find(l, t); }

// These tables live for the whole program, so the field lambdas can safely hold references to
// them.
const ListOps<HTTPRootList, HTTPRoot> kRoots{HTTPRootList_findText, make_root, HTTPRootList_add, HTTPRootList_remove,
                                             HTTPRoot_delete};
const ListOps<HTTPOpenPathList, HTTPOpenPath> kOpenPaths{HTTPOpenPathList_findText, make_open_path,
                                                         HTTPOpenPathList_add, HTTPOpenPathList_remove,
                                                         HTTPOpenPath_delete};
const ListOps<SMTPRecipientList, SMTPRecipient> kRecipients{find_recipient, make_recipient, SMTPRecipientList_add,
                                                            SMTPRecipientList_remove, SMTPRecipient_delete};
const ListOps<HTTPLogHeaderList, HTTPLogHeader> kHeaders{find_header, make_header, HTTPLogHeaderList_add,
                                                         HTTPLogHeaderList_remove, HTTPLogHeader_delete};
const ListOps<HTTPMethodList, HTTPMethod> kMethods{HTTPMethodList_findText, make_method, HTTPMethodList_add,
                                                   HTTPMethodList_remove, HTTPMethod_delete};
const ListOps<RAClientIpList, RAClientIp> kIps{find_ip, make_ip, RAClientIpList_add, RAClientIpList_remove,
                                               RAClientIp_delete};

// The list pointer is captured when the table is built, so the table must be applied to the same
// properties object it was built from.
template <typename List, typename Entry>
Field add_field(const char* name, const char* label, List* list, const ListOps<List, Entry>& ops,
                std::function<std::string(const std::string&)> check = nullptr) {
    Field f{name, ADD, label};
    f.check = std::move(check);
    f.apply = [list, &ops](const std::string& v, long long) { return add_items(list, ops, v); };
    return f;
}

template <typename List, typename Entry>
Field delete_field(const char* name, const char* label, List* list, const ListOps<List, Entry>& ops) {
    Field f{name, DEL, label};
    f.apply = [list, &ops](const std::string& v, long long) { return delete_items(list, ops, v); };
    return f;
}

// ---------------------------------------------------------------------------
// Field tables of the pages
// ---------------------------------------------------------------------------

Field number(const char* name, const char* label, long long lo, long long hi, void (*set)(VLProperties*, int),
             VLProperties* p) {
    Field f{name, NUMBER, label, lo, hi};
    f.apply = [set, p](const std::string&, long long n) {
        set(p, static_cast<int>(n));
        return 0;
    };
    return f;
}

Field text(const char* name, const char* label, std::function<int(const std::string&)> set,
           std::function<std::string(const std::string&)> check = nullptr) {
    Field f{name, TEXT, label};
    f.check = std::move(check);
    f.apply = [set](const std::string& v, long long) { return set(v); };
    return f;
}

// A field the console shows but never changes; posting it refuses the whole form.
Field fixed(const char* name, const char* label) { return Field{name, FIXED, label}; }

// An empty value passes, as well as an IPv4 address.
std::string address_or_empty(const char* label, const std::string& v) {
    if (v.empty() || is_ipv4(v)) return std::string();
    return std::string(label) + " must be empty or an IPv4 address such as 192.168.0.1.";
}

std::function<std::string(const std::string&)> address_check(const char* label) {
    return [label](const std::string& v) { return address_or_empty(label, v); };
}

// Lists of URL paths take only paths: a request's path always begins with "/".
std::string url_path(const char* label, const std::string& v) {
    // "images" is refused; "/" passes here, but the unprotected-folders check rejects it before
    // calling this.
    if (!v.empty() && v[0] == '/') return std::string();
    return std::string(label) + ": \"" + v + "\" must begin with \"/\".";
}

// Turns a setter's nonzero success flag into 0, and a zero into VLADMIN_UPDATE_NOMEM.
int mem(int ok) { return ok ? 0 : VLADMIN_UPDATE_NOMEM; }

// The characters of the filter of type; the console creates no filter.
int set_filter(VLProperties* p, const char* type, const std::string& chars) {
    // When no filter of that type exists, nothing is done and 0 is returned. The filter is written
    // only when the new characters differ from its current ones.
    HTMLFilter* f = HTMLFilterList_find(VLProperties_filterList(p), type);
    if (!f) return 0;
    const char* now = HTMLFilter_get_chars(f);
    if (now && chars == now) return 0;
    return mem(HTMLFilter_set_chars(f, chars.c_str()));
}


// The field of a setting of the table, labelled by its caption; numbers
// take the range the engine accepts.
Field setting_field(const VLSetting* s, VLProperties* p) {
    // A row starts as TEXT and takes its kind from the setting. A NUMBER row's range comes from
    // the setting's min and max.
    Field f{s->field, TEXT, s->caption};
    switch (s->kind) {
        case VLSETTING_FLAG:
            f.kind = FLAG;
            f.apply = [s, p](const std::string&, long long n) {
                VLSetting_setFlag(s, p, static_cast<int>(n));
                return 0;
            };
            break;
        case VLSETTING_NUMBER:
            f.kind = NUMBER;
            f.lo = s->min;
            f.hi = s->max;
            f.apply = [s, p](const std::string&, long long n) {
                VLSetting_setNumber(s, p, n);
                return 0;
            };
            break;
        case VLSETTING_TEXT:
            // A value of only spaces counts as empty and is refused with the server-name message.
            if (s->check == VLCHECK_REQUIRED)
                f.check = [](const std::string& v) {
                    return v.find_first_not_of(' ') == std::string::npos
                               ? std::string("The web server name is required.")
                               : std::string();
                };
            else if (s->check == VLCHECK_IPV4_OR_EMPTY)
                f.check = address_check(s->caption);
            f.apply = [s, p](const std::string& v, long long) { return mem(VLSetting_setText(s, p, v.c_str())); };
            break;
    }
    return f;
}

std::vector<Field> page_fields(VLProperties* p, const char* page) {
    // Settings rows come first, in table order, then the page's own rows. A page with no branch
    // below gets only its settings rows.
    std::vector<Field> f;
    for (const VLSetting* s = VLSetting_begin(); s != VLSetting_end(); ++s)
        if (s->group && s->field && !strcmp(s->group, page)) f.push_back(setting_field(s, p));
    if (!strcmp(page, "entry_points")) {
        f.push_back(delete_field("deletedItems", "Entry points", VLProperties_rootList(p), kRoots));
        f.push_back(add_field("add_entries", "Entry points", VLProperties_rootList(p), kRoots,
                              [](const std::string& v) { return url_path("Entry points", v); }));
    } else if (!strcmp(page, "unprotected_dirs")) {
        f.push_back(delete_field("deletedDir", "Unprotected folders", VLProperties_openPathList(p), kOpenPaths));
        f.push_back(add_field("add_unprotectedDir", "Unprotected folders", VLProperties_openPathList(p), kOpenPaths,
                              [](const std::string& v) {
                                  if (v == "/") return std::string("/ cannot be an unprotected folder.");
                                  return url_path("Unprotected folders", v);
                              }));
    } else if (!strcmp(page, "alerts")) {
        f.push_back(delete_field("deletedSmtpRecipient", "Mail recipients", VLProperties_smtpRecipientList(p),
                                 kRecipients));
        f.push_back(add_field("add_smtpRecipient", "Mail recipients", VLProperties_smtpRecipientList(p), kRecipients));
        f.push_back(delete_field("deletedNetRecipient", "Message recipients", VLProperties_netRecipientList(p),
                                 kRecipients));
        f.push_back(add_field("add_netRecipient", "Message recipients", VLProperties_netRecipientList(p), kRecipients));
    } else if (!strcmp(page, "logging")) {
        auto header_check = [](const std::string& v) {
            // Items reaching this check are never empty, since VLAdmin_listItems drops blank
            // items, so back() has a character to read. One trailing colon is stripped before the
            // token test: "Host:" is checked as "Host".
            std::string name = v.back() == ':' ? v.substr(0, v.size() - 1) : v;
            return is_token(name) ? std::string() : "\"" + v + "\" is not a header name.";
        };
        f.push_back(add_field("add_request", "Logged request headers", VLProperties_logRequestHeaderList(p), kHeaders,
                              header_check));
        f.push_back(add_field("add_response", "Logged response headers", VLProperties_logResponseHeaderList(p),
                              kHeaders, header_check));
        f.push_back(delete_field("deletedRequest", "Logged request headers", VLProperties_logRequestHeaderList(p),
                                 kHeaders));
        f.push_back(delete_field("deletedResponse", "Logged response headers", VLProperties_logResponseHeaderList(p),
                                 kHeaders));
        f.push_back(fixed("w3cLogFileDir", "The W3C log folder"));
        f.push_back(number("w3cRollover", "W3C rollover", 0, 4, VLProperties_setW3cRolloverPeriod, p));
    } else if (!strcmp(page, "advanced")) {
        f.push_back(delete_field("deletedMethods", "HTTP methods", VLProperties_methodList(p), kMethods));
        f.push_back(add_field("addMethods", "HTTP methods", VLProperties_methodList(p), kMethods,
                              [](const std::string& v) {
                                  return is_token(v) ? std::string() : "\"" + v + "\" is not a method name.";
                              }));
    } else if (!strcmp(page, "ssl")) {
        HTTPSContext* ssl = VLProperties_sslContext(p);
        // Turning SSL on without a certificate would stop the next start.
        Field enable{"sslEnable", TEXT, VLSetting_get(VLS_SSL_ENABLE)->caption};
        // Reads the certificate file of the current SSL context when the form is checked. Only a
        // value whose low bit is set needs a certificate, so "0" always passes.
        enable.check = [ssl](const std::string& v) {
            long long n = 0;
            if (!parse_number(v, n)) return std::string("SSL: not a choice this page offers.");
            const char* cert = HTTPSContext_getCertFile(ssl);
            if ((n & 1) && (!cert || !*cert))
                return std::string("SSL cannot be enabled without a certificate file; set one in the properties file.");
            return std::string();
        };
        // Parses the value again; the check has already accepted it, so the parse succeeds, and
        // its low bit is stored.
        enable.apply = [p](const std::string& v, long long) {
            long long n = 0;
            parse_number(v, n);
            VLProperties_setSslEnabled(p, static_cast<int>(n & 1));
            return 0;
        };
        f.push_back(enable);
        f.push_back(fixed("cerFile", "The certificate file"));
        f.push_back(fixed("keyFile", "The key file"));
    } else if (!strcmp(page, "input_validation")) {
        f.push_back(text("textFilter", "Text filter", [p](const std::string& v) { return set_filter(p, "text", v); }));
        f.push_back(text("textAreaFilter", "Text area filter",
                         [p](const std::string& v) { return set_filter(p, "textarea", v); }));
        f.push_back(text("passwordFilter", "Password filter",
                         [p](const std::string& v) { return set_filter(p, "password", v); }));
    } else if (!strcmp(page, "remote_admin")) {
        f.push_back(delete_field("deletedIPs", "Client addresses", VLProperties_adminClientIpList(p), kIps));
        f.push_back(add_field("addIPs", "Client addresses", VLProperties_adminClientIpList(p), kIps,
                              [](const std::string& v) {
                                  return is_ipv4(v) ? std::string()
                                                    : "\"" + v + "\" is not an IPv4 address such as 192.168.0.1.";
                              }));
    }
    return f;
}

// The W3C columns follow their check boxes: a newly checked one goes to the
// end of the list, an unchecked one leaves it.
int update_w3c_fields(VLProperties* p, const VLAdminFields& fields) {
    // A box counts as checked when its field is posted at all, whatever its value. A logging form
    // posted with no boxes therefore removes all nine of these columns.
    static const char* const kPairs[][2] = {
        {"date", "w3cDate"},         {"time", "w3cTime"},           {"c-ip", "w3cC-IP"},
        {"cs-method", "w3cCS-METHOD"}, {"cs-uri", "w3cCS-URI"},     {"cs-uri-stem", "w3cCS-URI-STEM"},
        {"cs-uri-query", "w3cCS-URI-QUERY"}, {"s-status", "w3cS-STATUS"}, {"sc-bytes", "w3cSC-BYTES"},
    };
    W3CFieldList* list = VLProperties_w3cFieldList(p);
    for (const auto& pair : kPairs) {
        bool checked = VLAdmin_field(fields, pair[1]) != nullptr;
        W3CField* f = W3CFieldList_find(list, pair[0]);
        // A newly checked column is appended after those already listed, so the list keeps the
        // order in which columns were turned on.
        if (checked && !f) {
            W3CField* n = W3CField_new();
            if (!n || !W3CField_setName(n, pair[0]) || !W3CFieldList_add(list, n)) {
                W3CField_delete(n);
                return VLADMIN_UPDATE_NOMEM;
            }
        } else if (!checked && f) {
            // The entry is freed only when remove returns it; otherwise it is left alone.
            if (W3CFieldList_remove(list, f) == f) W3CField_delete(f);
        }
    }
    return 0;
}

}  // namespace

int VLAdminThread_update_page(VLProperties* p, const VLAdminFields& fields, std::vector<VLAdminRefusal>* refused) {
    // A missing page field, a name VLAdmin_pageName does not accept, or a null p returns
    // VLADMIN_UPDATE_OK and changes nothing.
    const std::string* pageValue = VLAdmin_field(fields, "page");
    const char* page = pageValue ? VLAdmin_pageName(pageValue->c_str()) : nullptr;
    if (!p || !page) return VLADMIN_UPDATE_OK;
    std::vector<Field> known = page_fields(p, page);
    std::vector<Action> actions;
    std::vector<VLAdminRefusal> failed;
    // Posted fields are visited in posted order, and names not in the table are ignored. A name
    // posted twice queues two actions, so for a setting the later value wins.
    for (const auto& posted : fields) {
        for (const Field& f : known) {
            if (strcasecmp(f.name, posted.first.c_str()) != 0) continue;
            std::string why;
            if (check_field(f, posted.second, actions, &why)) continue;
            bool named = false;
            // One refusal per field name: a second failing copy of the same field adds nothing.
            for (const VLAdminRefusal& r : failed) named = named || strcasecmp(r.field.c_str(), f.name) == 0;
            if (!named) failed.push_back({posted.first, why});
        }
    }
    // Refusals leave the properties untouched, because no queued action has run yet.
    if (!failed.empty()) {
        if (refused) *refused = std::move(failed);
        return VLADMIN_UPDATE_REFUSED;
    }
    // The first nonzero return stops the run; changes made by earlier actions stay in place.
    for (const Action& a : actions)
        if (int rc = a()) return rc;
    // The W3C columns are updated last, and only after every other action on the page has
    // succeeded.
    if (!strcmp(page, "logging")) return update_w3c_fields(p, fields);
    return VLADMIN_UPDATE_OK;
}

// Refusals here are only logged with escaped text; the result code goes back to
// VLProperties_saveEdit.
int VLAdminThread_save_page(VLProperties* p, const VLAdminFields& fields) {
    return VLProperties_saveEdit(p, [&fields](VLProperties* fresh) {
        std::vector<VLAdminRefusal> refused;
        int rc = VLAdminThread_update_page(fresh, fields, &refused);
        for (const VLAdminRefusal& r : refused)
            CVLog_error(MOD, "save_page", "the file as it is now refuses %s: %s", CVLog_escape(r.field.c_str()).c_str(),
                        CVLog_escape(r.why.c_str()).c_str());
        return rc;
    });
}

// The hash is stored as given; a zero from the setter becomes VLADMIN_UPDATE_NOMEM.
int VLAdminThread_save_password(VLProperties* p, const char* hash) {
    return VLProperties_saveEdit(p, [hash](VLProperties* fresh) {
        return VLProperties_setAdminPassword(fresh, hash) ? 0 : VLADMIN_UPDATE_NOMEM;
    });
}
