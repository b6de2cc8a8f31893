/*
 * Checks one Cookie line in a fixed order. Parse splits it into trimmed name/value pairs, and
 * stripCookieID takes the identifier pair out. Validate, or refuseLine when the identifier names
 * no set, judges the rest against the set's learned fields. Line then rebuilds what the web server
 * receives from the pairs left. Each learned field matches at most one pair, through its matched
 * flag. Reports go through report_as, which logs them and queues an alert with status 400. Reset
 * clears pairs and alerts between requests but keeps the client, statistics and lenient settings.
 */
#include "HTTPCookieData.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "CVLog.h"
#include "HTTPClientInfo.h"
#include "HTTPCookie.h"
#include "HTTPOutcome.h"
#include "VLAlertMsg.h"
#include "VLProcess.h"
#include "VLStats.h"

namespace {

constexpr const char* kModule = "HTTPCookieData";

std::string_view trim(std::string_view s) { return HTTPCookie_trim(s); }

int thread_of(const HTTPCookieData* d) { return HTTPClientInfo_threadNum(d->clientInfo); }
// Without client info the address is "", so the log formats never get a null string.
const char* ip_of(const HTTPCookieData* d) { return d->clientInfo ? HTTPClientInfo_clientIp(d->clientInfo) : ""; }

// The action of the reports of cookies that are dropped while the request
// goes on.
const char kDropped[] = "Dropped";

// Queues one report with status 400 (and the action, none for the default)
// and writes it to the activity log; when it cannot be queued the log line
// still carries it.
void report_as(HTTPCookieData* d, const char* action, const char* function, const char* format, va_list ap) {
    // One extra byte for the terminator: vsnprintf cuts a longer report to VLALERTMSG_MAX
    // characters.
    char text[VLALERTMSG_MAX + 1];
    vsnprintf(text, sizeof text, format, ap);
    // A dropped cookie is no error: foreign cookies (analytics, other
    // applications on the host) come with everyday browsing.
    if (!action)
        CVLog_error(kModule, function, "[%d:%s] %s", thread_of(d), ip_of(d), CVLog_escape(text).c_str());
    else if (vl_log_at(3))
        CVLog_msg(kModule, function, "[%d:%s] %s", thread_of(d), ip_of(d), CVLog_escape(text).c_str());
    VLAlertMsg* m = VLAlertMsg_new();
    if (!m) return;
    // The action is set only when one is given. A message that fails any step is freed, but the
    // log line above was already written.
    if (!VLAlertMsg_setMsg(m, "%s", text) || (action && !VLAlertMsg_setAction(m, action)) ||
        !VLAlertMsgList_add(d->alerts, m)) {
        VLAlertMsg_delete(m);
        return;
    }
    VLAlertMsg_setStatus(m, 400);
}

void report(HTTPCookieData* d, const char* function, const char* format, ...) CVLOG_PRINTF(3, 4);
void report(HTTPCookieData* d, const char* function, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // Lenient mode turns the report into a "Dropped" action logged only at level 3. Strict mode
    // logs it as an error with no action.
    report_as(d, d->lenient ? kDropped : nullptr, function, format, ap);
    va_end(ap);
}

// The identifier cookie's name without its "=".
std::string_view id_name() {
    const char* key = HTTPCookie_idName();
    std::string_view name(key ? key : "");
    // A key ending in "=" loses only that last character. A null key gives an empty name, which
    // makes stripCookieID skip the search and report a missing identifier.
    if (!name.empty() && name.back() == '=') name.remove_suffix(1);
    return name;
}

// The first learned field of that name not matched yet; nameless fields are
// never matched.
HTTPCookieField* find_field(HTTPCookie* set, const std::string& name) {
    // Pairs parsed from segments without "=" have empty names, so they always fail validation.
    if (name.empty()) return nullptr;
    for (auto& f : set->fields.items)
        if (!f->matched && f->name && *f->name == name) return f.get();
    return nullptr;
}

}  // namespace

HTTPCookieData* HTTPCookieData_new() {
    HTTPCookieData* d = new (std::nothrow) HTTPCookieData;
    if (d) d->alerts = VLAlertMsgList_new();
    // When the list fails, d is deleted too; deleting a null d does nothing.
    if (!d || !d->alerts) {
        delete d;
        CVLog_osError(__LINE__, ENOMEM, kModule, "new", "allocation error");
        return nullptr;
    }
    return d;
}

void HTTPCookieData_delete(HTTPCookieData* d) {
    if (!d) return;
    VLAlertMsgList_delete(d->alerts);
    delete d;
}

void HTTPCookieData_reset(HTTPCookieData* d) {
    if (!d) return;
    d->pairs.clear();
    d->dropped = 0;
    VLAlertMsgList_reset(d->alerts);
}

void HTTPCookieData_setClientInfo(HTTPCookieData* d, HTTPClientInfo* info) {
    if (d) d->clientInfo = info;
}

void HTTPCookieData_setStats(HTTPCookieData* d, VLStats* stats) {
    if (d) d->stats = stats;
}

void HTTPCookieData_setLenient(HTTPCookieData* d, bool on) {
    if (d) d->lenient = on;
}

int HTTPCookieData_parse(HTTPCookieData* d, std::string_view line) {
    if (!d) return HTTPOUTCOME_NO_MEMORY;
    // Only the first colon splits, so values may hold colons: "Cookie: b=x:y" gives (b, x:y).
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return 0;
    std::string_view rest = line.substr(colon + 1);
    try {
        while (!rest.empty()) {
            size_t semi = rest.find(';');
            std::string_view segment = trim(rest.substr(0, semi));
            // Without a ";" the segment takes the rest and rest becomes empty, ending the loop.
            // For example, " a = 1 ;;c" gives (a, 1) and ("", c).
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            if (segment.empty()) continue;
            // The first "=" splits, and later ones stay in the value: "t=x=y" gives (t, x=y).
            size_t eq = segment.find('=');
            if (eq == std::string_view::npos)
                d->pairs.emplace_back(std::string(), std::string(segment));
            else
                d->pairs.emplace_back(std::string(trim(segment.substr(0, eq))), std::string(trim(segment.substr(eq + 1))));
        }
    } catch (const std::bad_alloc&) {
        // Pairs added before the failure stay in the list.
        CVLog_osError(__LINE__, ENOMEM, kModule, "parse", "allocation error");
        return HTTPOUTCOME_NO_MEMORY;
    }
    return 0;
}

int HTTPCookieData_stripCookieID(HTTPCookieData* d, std::string* id) {
    if (!d || !id) return 0;
    std::string_view name = id_name();
    for (auto it = d->pairs.begin(); !name.empty() && it != d->pairs.end(); ++it) {
        if (it->first != name) continue;
        // A value that is too long is only logged: the pair stays and no alert is queued, yet 0 is
        // returned as for a missing identifier.
        if (it->second.size() > HTTPCOOKIEDATA_ID_MAX) {
            CVLog_error(kModule, "remove_middle", "[%d:%s] id has been tampered with!", thread_of(d), ip_of(d));
            return 0;
        }
        *id = std::move(it->second);
        d->pairs.erase(it);
        return 1;
    }
    report(d, "do_no_cookieID", "missing cookie id");
    return 0;
}

void HTTPCookieData_do_unknown_cookieID(HTTPCookieData* d) {
    if (d) report(d, "do_no_cookieID", "unknown cookie id");
}

int HTTPCookieData_validate(HTTPCookieData* d, HTTPCookie* set) {
    if (!d || !set) return 400;
    d->dropped = 0;
    for (auto it = d->pairs.begin(); it != d->pairs.end();) {
        const std::string& name = it->first;
        const std::string& value = it->second;
        HTTPCookieField* f = find_field(set, name);
        bool failed = false;
        if (!f) {
            report(d, "do_unknown_attribute", "attribute '%s' not found - value '%s'", name.c_str(),
                          value.c_str());
            failed = true;
        } else {
            // A field without a value counts as having the empty string.
            const std::string learned = f->value ? *f->value : std::string();
            // Fields a page or script set accept any value.
            if (!f->pageSet && value != learned) {
                // The learned value is the server's secret for this browser:
                // the report names only its length.
                report(d, "validate_cookie",
                              "cookie '%s' has been altered. Should be the learned value (%zu characters) - now '%s'.",
                              name.c_str(), learned.size(), value.c_str());
                failed = true;
            }
        }
        if (!failed) {
            f->matched = true;
            ++it;
            continue;
        }
        // Strict mode stops at the first failure: later pairs go unchecked, the pairs stay as
        // parsed, and dropped stays 0.
        if (!d->lenient) {
            VLStats_incBlocked(d->stats, VLSTATS_COOKIE_TAMPERING);
            return 400;
        }
        // A failed pair marks no field, so its field stays free for a later pair.
        it = d->pairs.erase(it);
        ++d->dropped;
    }
    // A lenient check with drops still returns 400, but with dropped above 0, and the pairs left
    // are only those that passed.
    if (d->dropped == 0) return 0;
    VLStats_addDroppedCookies(d->stats, static_cast<int64_t>(d->dropped));
    return 400;
}

void HTTPCookieData_refuseLine(HTTPCookieData* d) {
    if (!d) return;
    // Strict mode leaves the pairs untouched and queues no report here.
    if (!d->lenient) {
        VLStats_incBlocked(d->stats, VLSTATS_COOKIE_TAMPERING);
        return;
    }
    d->dropped = d->pairs.size();
    d->pairs.clear();
    VLStats_addDroppedCookies(d->stats, static_cast<int64_t>(d->dropped));
}

VLAlertMsgList* HTTPCookieData_alerts(const HTTPCookieData* d) { return d ? d->alerts : nullptr; }
size_t HTTPCookieData_dropped(const HTTPCookieData* d) { return d ? d->dropped : 0; }

std::string HTTPCookieData_line(const HTTPCookieData* d) {
    std::string line;
    if (!d || d->pairs.empty()) return line;
    line = "Cookie: ";
    bool first = true;
    for (const auto& [name, value] : d->pairs) {
        if (!first) line += "; ";
        first = false;
        // A pair without a name keeps its "=" where it had one, so the web
        // server reads the very pairs that were checked.
        if (!name.empty() || value.empty() || value.find('=') != std::string::npos) {
            line += name;
            line += '=';
        }
        line += value;
    }
    return line;
}
