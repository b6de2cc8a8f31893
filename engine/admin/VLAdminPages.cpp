/*
 * Renders the administration console's pages as HTML appended to a caller's string. Every page is
 * wrapped by VLAdminThread_page_header and VLAdminThread_page_footer. The statistics and
 * properties pages are built from fixed tables of rows, while the edit pages come from template
 * files named after the entries of VLADMIN_PAGES and are read line by line. In a template, "***"
 * followed by three digits is a code: list codes become option elements taken from copies of the
 * configured lists, and other codes become escaped setting values or "CHECKED". When a posted form
 * is given, each filled line is rewritten again so that its fields show what was posted and
 * refused fields are marked.
 */
#include "VLAdminPages.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "CVBuffer.h"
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
#include "VLCommon.h"
#include "VLProperties.h"
#include "VLPropertiesText.h"
#include "VLStats.h"
#include "W3CFieldList.h"

// Index i here and index i in kPageTitles name the same page, and VLAdminThread_html joins them in
// this order for its links.
const char* const VLADMIN_PAGES[9] = {"server_info", "entry_points", "unprotected_dirs", "alerts", "logging",
                                      "advanced", "ssl", "input_validation", "remote_admin"};

static const char* const kPageTitles[9] = {"Server", "Entry points", "Unprotected folders", "Alerts", "Logging",
                                           "Advanced", "SSL", "Input validation", "Remote administration"};

// The lookup ignores letter case and returns the table's own pointer, not the argument, so "SSL"
// gives "ssl" and only these nine spellings ever reach a template file name.
const char* VLAdmin_pageName(const char* name) {
    if (!name) return nullptr;
    for (const char* p : VLADMIN_PAGES)
        if (strcasecmp(p, name) == 0) return p;
    return nullptr;
}

// Escapes the five characters that can end a text or an attribute value, and a null text gives "".
// Example: a"<b becomes a&quot;&lt;b.
std::string VLAdmin_htmlEscape(const char* text) {
    std::string out;
    if (!text) return out;
    for (const char* c = text; *c; ++c) {
        switch (*c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += *c;
        }
    }
    return out;
}

static std::string esc(const std::string& s) { return VLAdmin_htmlEscape(s.c_str()); }

// ---------------------------------------------------------------------------
// Lists, walked on copies made under their locks
// ---------------------------------------------------------------------------

// The entries of list code as texts; false when a copy cannot be made.
static bool list_entries(const VLProperties* p, int code, std::vector<std::string>& out) {
    // A null text from a list entry is kept as an empty entry rather than dropped.
    auto take = [&out](const char* s) { out.emplace_back(s ? s : ""); };
    switch (code) {
        case 126: {
            // Each list is copied with its _dup call, walked, then deleted. A failed copy returns
            // false before anything is taken, leaving out as it was.
            HTTPRootList* c = HTTPRootList_dup(VLProperties_rootList(p));
            if (!c) return false;
            for (HTTPRoot* e = HTTPRootList_first(c); e; e = HTTPRootList_next(c)) take(HTTPRoot_getURL(e));
            HTTPRootList_delete(c);
            return true;
        }
        case 128: {
            HTTPOpenPathList* c = HTTPOpenPathList_dup(VLProperties_openPathList(p));
            if (!c) return false;
            for (HTTPOpenPath* e = HTTPOpenPathList_first(c); e; e = HTTPOpenPathList_next(c))
                take(HTTPOpenPath_getDir(e));
            HTTPOpenPathList_delete(c);
            return true;
        }
        case 141:
        case 142: {
            // Codes 141 and 142 share the recipient type, reading the mail alert list and the net
            // alert list. Recipients with a null or empty name are skipped, which no other list
            // does.
            SMTPRecipientList* c =
                SMTPRecipientList_dup(code == 141 ? VLProperties_smtpRecipientList(p) : VLProperties_netRecipientList(p));
            if (!c) return false;
            for (SMTPRecipient* e = SMTPRecipientList_first(c); e; e = SMTPRecipientList_next(c)) {
                const char* n = SMTPRecipient_getName(e);
                if (n && *n) take(n);
            }
            SMTPRecipientList_delete(c);
            return true;
        }
        case 145:
        case 146: {
            HTTPLogHeaderList* c = HTTPLogHeaderList_dup(code == 145 ? VLProperties_logRequestHeaderList(p)
                                                                     : VLProperties_logResponseHeaderList(p));
            if (!c) return false;
            for (HTTPLogHeader* e = HTTPLogHeaderList_first(c); e; e = HTTPLogHeaderList_next(c))
                take(HTTPLogHeader_getName(e));
            HTTPLogHeaderList_delete(c);
            return true;
        }
        case 206: {
            RAClientIpList* c = RAClientIpList_dup(VLProperties_adminClientIpList(p));
            if (!c) return false;
            for (RAClientIp* e = RAClientIpList_first(c); e; e = RAClientIpList_next(c)) take(RAClientIp_getIp(e));
            RAClientIpList_delete(c);
            return true;
        }
        case 209: {
            HTTPMethodList* c = HTTPMethodList_dup(VLProperties_methodList(p));
            if (!c) return false;
            for (HTTPMethod* e = HTTPMethodList_first(c); e; e = HTTPMethodList_next(c)) take(HTTPMethod_getName(e));
            HTTPMethodList_delete(c);
            return true;
        }
    }
    // A code without a case above leaves out unchanged and still reports success.
    return true;
}

// This must name the same codes as the cases of list_entries, because a code listed here without a
// case there would turn its template line into no options at all.
static bool is_list_code(int code) {
    return code == 126 || code == 128 || code == 141 || code == 142 || code == 145 || code == 146 || code == 206 ||
           code == 209;
}

static bool has_w3c_field(const VLProperties* p, const char* name) {
    return W3CFieldList_find(VLProperties_w3cFieldList(p), name) != nullptr;
}

// The characters of the filter of that type, or "" when there is no such filter or it has no
// characters.
static std::string filter_chars(const VLProperties* p, const char* type) {
    HTMLFilter* f = HTMLFilterList_find(VLProperties_filterList(p), type);
    return f ? std::string(HTMLFilter_get_chars(f) ? HTMLFilter_get_chars(f) : "") : std::string();
}

static std::string num(long v) { return std::to_string(v); }
static std::string text_of(const char* s) { return s ? s : ""; }

// The check-box and radio codes: the setting each pair describes (on, off).
// The off code follows the on code, but for the statistics switch (130 is
// no code).
struct CheckPair {
    int on;
    int off;
    int (*get)(const VLProperties*);
};

// Each on code shows CHECKED when its getter returns nonzero and each off code when it returns
// zero, so exactly one of the two radio codes of a pair is checked.
static const CheckPair kChecks[] = {
    {116, 117, VLProperties_siteTest},           {118, 119, VLProperties_sslEnabled},
    {129, 131, VLProperties_collectHttpStats},   {132, 133, VLProperties_syslogEnabled},
    {135, 136, VLProperties_smtpAlert},          {143, 144, VLProperties_netAlert},
    {150, 151, VLProperties_hideHostcard},       {152, 153, VLProperties_passiveMode},
    {154, 155, VLProperties_processJavaScript},  {156, 157, VLProperties_promptPassphrase},
    {158, 159, VLProperties_encryptToWebServer}, {160, 161, VLProperties_w3cLogEnabled},
    {163, 164, VLProperties_w3cTruncate},        {179, 180, VLProperties_validateForms},
    {181, 182, VLProperties_validateCookies},    {183, 184, VLProperties_formCleanup},
    {189, 190, VLProperties_cookieCleanup},      {195, 196, VLProperties_releaseOnSubmit},
    {197, 198, VLProperties_actionRequired},     {199, 200, VLProperties_strictCookies},
    {204, 205, VLProperties_adminConsoleEnabled},
};

// The value of a value code, unescaped; "" for a code without a value.
static std::string placeholder_value(const VLProperties* p, int code) {
    // These are fetched once up front, but the switch reads them only for the SSL, mail and
    // cleanup-age codes.
    const HTTPSContext* ssl = VLProperties_sslContext(p);
    const SMTPClient* mail = VLProperties_smtpClient(p);
    const CVTime* form = VLProperties_formCleanupAge(p);
    const CVTime* cookie = VLProperties_cookieCleanupAge(p);
    switch (code) {
        case 111: return text_of(VLProperties_webServerName(p));
        case 112: return num(VLProperties_serverPort(p));
        case 113: return text_of(VLProperties_listenIpAddress(p));
        case 114: return num(VLProperties_listenPort(p));
        case 115: return text_of(VLProperties_hostName(p));
        case 120: return text_of(HTTPSContext_getListenIpAddress(ssl));
        case 121: return num(HTTPSContext_getListenPort(ssl));
        case 122: return num(HTTPSContext_getServerPort(ssl));
        case 123: return text_of(HTTPSContext_getCertFile(ssl));
        case 124: return text_of(HTTPSContext_getKeyFile(ssl));
        case 134: return num(VLProperties_activityFlushCount(p));
        case 137: return text_of(SMTPClient_server(mail));
        case 138: return num(SMTPClient_portValue(mail));
        case 139: return VLProperties_mailSubject(p);
        case 140: return VLProperties_mailSender(p);
        case 147: return num(VLProperties_maxConnections(p));
        case 148: return num(VLProperties_maxListenQueue(p));
        case 149: return num(VLProperties_keepAliveTimout(p));
        case 162: return text_of(VLProperties_w3cLogDirectory(p));
        // Codes 185 to 188 and 191 to 194 split the form cleanup age and the cookie cleanup age
        // into their day, hour, minute and second parts.
        case 185: return num(CVTime_days(form));
        case 186: return num(CVTime_hours(form));
        case 187: return num(CVTime_minutes(form));
        case 188: return num(CVTime_seconds(form));
        case 191: return num(CVTime_days(cookie));
        case 192: return num(CVTime_hours(cookie));
        case 193: return num(CVTime_minutes(cookie));
        case 194: return num(CVTime_seconds(cookie));
        case 201: return filter_chars(p, "text");
        case 202: return filter_chars(p, "textarea");
        case 203: return filter_chars(p, "password");
        case 207: return text_of(VLProperties_adminListenIp(p));
        case 208: return num(VLProperties_adminListenPort(p));
    }
    // Check-box codes are looked up only after the value codes. Example: with SSL enabled, 118
    // gives "CHECKED" and 119 gives "".
    for (const CheckPair& c : kChecks) {
        if (code == c.on) return c.get(p) ? "CHECKED" : "";
        if (code == c.off) return c.get(p) ? "" : "CHECKED";
    }
    // For the rollover radio codes, 165 to 168 stand for periods 1 to 4 (the code minus 164) and
    // 169 stands for period 0. Example: period 3 checks only 167.
    if (code >= 165 && code <= 169) {
        int period = VLProperties_w3cRolloverPeriod(p);
        return (code == 169 ? period == 0 : period == code - 164) ? "CHECKED" : "";
    }
    static const char* const kFields[] = {"date", "time", "c-ip", "cs-method", "cs-uri", "cs-uri-stem",
                                          "cs-uri-query", "s-status", "sc-bytes"};
    // Codes 170 to 178 index kFields in order, from 170 "date" to 178 "sc-bytes", and each is
    // checked when that field is in the W3C field list.
    if (code >= 170 && code <= 178) return has_w3c_field(p, kFields[code - 170]) ? "CHECKED" : "";
    // Any other code, including the -1 of a marker without three digits, gives an empty value.
    return std::string();
}

// Only the first "***" on a line is handled. Example: with listen port 8080, the line
// value="***114"> becomes value="8080">.
int VLAdminThread_replace_placeholders(const VLProperties* p, const std::string& line, std::string& out) {
    size_t at = line.find("***");
    if (at == std::string::npos) {
        out += line;
        return 1;
    }
    // Takes the three characters after the marker, or fewer at the line end. The code stays -1
    // unless all three are digits, so stoi is only ever given three digits.
    std::string digits = line.substr(at + 3, 3);
    int code = -1;
    if (digits.size() == 3 && isdigit((unsigned char)digits[0]) && isdigit((unsigned char)digits[1]) &&
        isdigit((unsigned char)digits[2]))
        code = std::stoi(digits);
    // A list code replaces the whole line with one option per entry, so any text before and after
    // the marker is dropped. Each entry is escaped both as the value and as the label.
    if (is_list_code(code)) {
        std::vector<std::string> entries;
        if (!list_entries(p, code, entries)) return 0;
        for (const std::string& e : entries) out += "<option value=\"" + esc(e) + "\">" + esc(e) + "</option>";
        // The line end stays so the page keeps its lines.
        if (!line.empty() && line.back() == '\n') out += '\n';
        return 1;
    }
    // Otherwise the marker and the characters taken for the code are replaced by the escaped
    // value, and the rest of the line, newline included, is kept.
    out.append(line, 0, at);
    out += esc(placeholder_value(p, code));
    if (at + 3 + digits.size() < line.size()) out.append(line, at + 3 + digits.size(), std::string::npos);
    return 1;
}

// The double-quoted attribute name of tag: where its value begins and ends.
static bool tag_attribute(const std::string& tag, const char* name, size_t* begin, size_t* end) {
    // The blank before it: a name like data-name is another attribute.
    const std::string key = std::string(" ") + name + "=\"";
    // Only the first occurrence counts, the name is matched in the letter case given, and
    // single-quoted or unquoted values are not found.
    size_t at = tag.find(key);
    if (at == std::string::npos) return false;
    *begin = at + key.size();
    *end = tag.find('"', *begin);
    // Returns false when the value's closing quote is missing from the tag text.
    return *end != std::string::npos;
}

// An absent attribute and an empty one both give "".
static std::string tag_value(const std::string& tag, const char* name) {
    size_t b = 0, e = 0;
    return tag_attribute(tag, name, &b, &e) ? tag.substr(b, e - b) : std::string();
}

// The posted field of that name (any letter case), or none.
static const std::string* posted_value(const VLAdminPostedForm& posted, const std::string& name) {
    // Null fields means nothing was posted, so every field reads as absent. With duplicate names,
    // the first posted one wins.
    if (!posted.fields) return nullptr;
    for (const auto& f : *posted.fields)
        if (strcasecmp(f.first.c_str(), name.c_str()) == 0) return &f.second;
    return nullptr;
}

// A tag without the CHECKED that a placeholder put into it.
static void uncheck(std::string& tag) {
    // " CHECKED" is removed before the bare word so that its blank goes with it, and the bare word
    // then catches a marker with no blank before it. Example: <input type="radio" CHECKED
    // value="1" becomes <input type="radio" value="1".
    for (const char* word : {" CHECKED", " checked", "CHECKED"})
        for (size_t at; (at = tag.find(word)) != std::string::npos;) tag.erase(at, strlen(word));
}

// Rewrites each input, select and textarea tag of one filled line to show the posted form. The tag
// text runs from "<" up to ">" without including it, and the tag names are matched in lower case
// only.
void VLAdmin_showPosted(std::string& line, const VLAdminPostedForm& posted) {
    size_t pos = 0;
    while ((pos = line.find('<', pos)) != std::string::npos) {
        size_t close = line.find('>', pos);
        // A tag whose ">" is not on this line ends the scan, so tags spread over several lines are
        // left as they are.
        if (close == std::string::npos) return;
        std::string tag = line.substr(pos, close - pos);
        const bool input = tag.compare(0, 6, "<input") == 0;
        if (!input && tag.compare(0, 7, "<select") != 0 && tag.compare(0, 9, "<textarea") != 0) {
            pos = close + 1;
            continue;
        }
        const std::string name = tag_value(tag, "name");
        std::string type = input ? tag_value(tag, "type") : std::string();
        // The type value is lowered so that a value such as "Radio" still compares equal. A select
        // or a textarea has an empty type.
        for (char& c : type) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Fields with no name, and fields whose value the user cannot type or choose, are left
        // unchanged, and they get no refused mark either.
        if (name.empty() || type == "hidden" || type == "submit" || type == "reset" || type == "button") {
            pos = close + 1;
            continue;
        }
        const std::string* value = posted_value(posted, name);
        // Attributes are added at the end, after one blank.
        while (!tag.empty() && tag.back() == ' ') tag.pop_back();
        if (type == "radio" || type == "checkbox") {
            uncheck(tag);
            // A radio button is checked only when the posted value equals its own value, and a
            // checkbox is checked whenever its name was posted, whatever the value. Example: a
            // radio with value="2" and a posted "2" gets " checked", while its sibling with
            // value="1" loses its CHECKED.
            if (value && (type == "checkbox" || *value == tag_value(tag, "value"))) tag += " checked";
        } else if (input && value) {
            size_t b = 0, e = 0;
            if (tag_attribute(tag, "value", &b, &e))
                tag.replace(b, e - b, esc(*value));
            else
                tag += " value=\"" + esc(*value) + "\"";
        }
        // A refused name is compared in any letter case, and the mark is added only once.
        for (const std::string& r : posted.refused)
            if (strcasecmp(r.c_str(), name.c_str()) == 0) {
                tag += " class=\"refused\" aria-invalid=\"true\"";
                break;
            }
        // Replaces only the text before ">", which itself stays. pos then moves past the rewritten
        // tag and that ">", so added text is never scanned again.
        line.replace(pos, close - pos, tag);
        pos += tag.size() + 1;
    }
}

// Splits the template at each newline, keeping the newline with its line, and fills the template
// line by line. A last line without a newline is handled too.
int VLAdmin_fillTemplate(const VLProperties* p, const std::string& text, std::string& out,
                         const VLAdminPostedForm* posted) {
    // The frame written by VLAdminThread_page_header supplies these elements, so a template line
    // holding any of them is dropped whole. The match is by substring, so a line containing, for
    // example, "<header" is dropped as well, along with any other text on that line.
    static const char* const kDropped[] = {"<HTML", "<html", "</HTML", "</html", "<BODY", "<body", "</BODY", "</body",
                                           "<HEAD", "<head", "</head", "</HEAD", "<TITLE", "<title", "<STYLE", "<style"};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        pos = end;
        bool drop = false;
        for (const char* d : kDropped)
            if (line.find(d) != std::string::npos) drop = true;
        if (drop) continue;
        if (!posted) {
            if (!VLAdminThread_replace_placeholders(p, line, out)) return 0;
            continue;
        }
        // With a posted form, each line is first filled into its own string, because
        // VLAdmin_showPosted rewrites a single line in place.
        std::string filled;
        if (!VLAdminThread_replace_placeholders(p, line, filled)) return 0;
        VLAdmin_showPosted(filled, *posted);
        out += filled;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------

static const char* const kStyle =
    "body{font:16px/1.45 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;margin:0;color:#1d2327;"
    "background:#f4f5f7}"
    "header{background:#23395d;color:#fff;padding:.6em 1em;display:flex;flex-wrap:wrap;align-items:center;gap:.4em 1.2em}"
    "header .brand{font-weight:600;display:flex;align-items:center;gap:.5em}"
    "header img{height:32px;width:auto}"
    "nav a{color:#fff;margin-right:1em;white-space:nowrap}"
    "main{max-width:60em;margin:0 auto;padding:1em}"
    "h1{font-size:1.35em;margin:.3em 0 .7em}h2{font-size:1.1em;margin:1.2em 0 .4em}"
    ".box{background:#fff;border:1px solid #d5d9de;border-radius:6px;padding:1em;margin-bottom:1em}"
    "table{border-collapse:collapse;width:100%}td,th{padding:.35em .5em;text-align:left;vertical-align:top;"
    "border-bottom:1px solid #eceef1}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "tr.allowed td{background:#2e6b34;color:#fff;font-weight:600}"
    "tr.blocked td{background:#b3261e;color:#fff;font-weight:600}"
    "tr.hit td{background:#555;color:#fff;font-weight:600}"
    "tr.part td:first-child{padding-left:1.6em}tr.sub td:first-child{padding-left:2.8em}"
    "label{display:block;font-weight:600;margin:.8em 0 .2em}"
    "input[type=text],input[type=password],input[type=number],select{font:inherit;padding:.35em;width:100%;"
    "max-width:28em;box-sizing:border-box}"
    "input[readonly]{background:#eceef1}"
    "fieldset{border:1px solid #d5d9de;border-radius:6px;margin:.8em 0}"
    ".choice label{display:inline;font-weight:normal;margin-right:1em}"
    "button,input[type=submit]{font:inherit;padding:.45em 1.2em;margin-top:1em}"
    ".note{color:#555;font-size:.9em}.error{color:#b3261e;font-weight:600}.ok{color:#2e6b34;font-weight:600}"
    ".refused{outline:2px solid #b3261e;background:#fdecea}"
    ".pages a{display:inline-block;margin:0 .8em .4em 0}"
    "footer{color:#777;font-size:.8em;text-align:center;padding:1em}";

// Writes the start of every page: the head, the inline style, the brand bar, the optional
// navigation and the notice. The title goes in unescaped, so it must be plain text, while the
// notice is escaped and styled either as an error or as a confirmation.
void VLAdminThread_page_header(std::string& out, const char* title, bool nav, const std::string& notice,
                               bool error) {
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>Veltra&#8482; Admin Console - ";
    out += title;
    out += "</title>\n<style>";
    out += kStyle;
    out += "</style>\n</head>\n<body>\n<header>\n<div class=\"brand\"><img src=\"zodavizuvazi_logo.jpeg\" "
           "alt=\"\">Veltra&#8482; <b>Administration Console</b></div>\n";
    // The log-in and change-password pages pass false, so they get no links to the other pages.
    if (nav)
        out += "<nav><a href=\"show_properties\">Show Properties</a> <a href=\"edit_properties\">Edit Properties</a> "
               "<a href=\"show_stats\">Show Statistics</a> <a href=\"log_out\">Log Out</a></nav>\n";
    out += "</header>\n<main>\n";
    if (!notice.empty())
        out += std::string("<p class=\"") + (error ? "error" : "ok") + "\" role=\"status\">" + esc(notice) + "</p>\n";
}

void VLAdminThread_page_footer(std::string& out) {
    out += "</main>\n<footer>Changes made here take effect at once where the engine reads the setting "
           "afresh, and are written to the properties file.</footer>\n</body>\n</html>\n";
}

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

static std::string time_text(const struct tm* t) {
    // The buffer holds 81 bytes. strftime returns 0 when the text does not fit, and that case,
    // like a null time, gives an empty cell.
    char buf[81];
    if (!t || strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", t) == 0) return std::string();
    return buf;
}

// A null s shows an empty start time and zero for every counter, but the page is still complete.
void VLAdminThread_show_stats(std::string& out, const VLStats* s, const std::string& notice, bool error) {
    VLAdminThread_page_header(out, "Show Statistics", true, notice, error);
    out += "<h1>Runtime Statistics</h1>\n<div class=\"box\">\n<table class=\"times\">\n";
    time_t now = time(nullptr);
    struct tm local {};
    // localtime_r fills this local struct instead of localtime's shared static result, which
    // another thread could overwrite.
    localtime_r(&now, &local);
    out += "<tr><td>Start Time:</td><td>" + esc(time_text(s ? VLStats_startTime(s) : nullptr)) + "</td></tr>\n";
    out += "<tr><td>Current Time:</td><td>" + esc(time_text(&local)) + "</td></tr>\n</table>\n";
    out += "<p><a href=\"/show_stats\">Refresh</a></p>\n</div>\n<div class=\"box\">\n<table class=\"counters\">\n";

    struct Row {
        const char* label;
        int level;  // 0 top, 1 part of the row above, 2 part of a part
        bool highlighted;
        int64_t (*get)(const VLStats*);
    };
    // Row order is display order. A row's level marks it as a part of a row above it that has a
    // lower level.
    static const Row kRows[] = {
        {"Requests", 0, false, VLStats_requests},
        {"Allowed", 1, false, VLStats_allowed},
        {"Blocked", 1, false, VLStats_blocked},
        {"Form Field Tampering", 2, true, VLStats_formFieldTampering},
        {"Hidden Field Tampering", 3, true, VLStats_hiddenFieldTampering},
        {"Radio Button Tampering", 3, true, VLStats_radioButtonTampering},
        {"Select Option Tampering", 3, true, VLStats_selectOptionTampering},
        {"Checkbox Tampering", 3, true, VLStats_checkboxTampering},
        {"Buffer Overrun", 3, true, VLStats_bufferOverrun},
        {"Unknown Field", 3, true, VLStats_unknownField},
        {"Cookie Tampering", 2, true, VLStats_cookieTampering},
        {"Forceful Browsing", 2, true, VLStats_forcefulBrowsing},
        {"Parameter Tampering", 2, true, VLStats_parameterTampering},
        {"Malformed", 2, true, VLStats_malformed},
        {"Method", 2, true, VLStats_method},
        {"Dropped Cookies", 1, false, VLStats_droppedCookies},
        {"Web Server Errors", 1, false, VLStats_webServerErrors},
        {"Max. Connections", 0, false, VLStats_maxConnections},
    };
    for (const Row& r : kRows) {
        long long v = s ? static_cast<long long>(r.get(s)) : 0;
        std::string cls;
        // The Allowed and Blocked rows are always coloured, while a highlighted row is coloured
        // only while its count is nonzero.
        if (strcasecmp(r.label, "allowed") == 0)
            cls = "allowed";
        else if (strcasecmp(r.label, "blocked") == 0)
            cls = "blocked";
        else if (r.highlighted && v != 0)
            cls = "hit";
        // Levels 1 and 2 add "part" and level 3 adds "sub", after any colour class. Example:
        // Malformed with a count of 3 gives class "hit part", and with a count of 0 just "part".
        if (r.level >= 2) cls += cls.empty() ? (r.level == 3 ? "sub" : "part") : (r.level == 3 ? " sub" : " part");
        else if (r.level == 1) cls += cls.empty() ? "part" : " part";
        out += cls.empty() ? "<tr>" : "<tr class=\"" + cls + "\">";
        // The label goes in unescaped, and only the fixed labels of kRows ever reach it.
        out += std::string("<td>") + r.label + "</td><td class=\"n\">" + std::to_string(v) + "</td></tr>\n";
    }
    out += "</table>\n</div>\n";
    VLAdminThread_page_footer(out);
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

static void section(std::string& out, const char* title) { out += std::string("<h2>") + title + "</h2>\n<table>\n"; }
static void section_end(std::string& out) { out += "</table>\n"; }

static void row(std::string& out, const char* label, const std::string& value) {
    // An empty value is shown as a non-breaking space so that the cell is not left empty.
    out += std::string("<tr><td>") + label + ":</td><td>" + (value.empty() ? "&nbsp;" : esc(value)) + "</td></tr>\n";
}

static void flag_row(std::string& out, const char* label, int on) { row(out, label, bool_text(on)); }

// A list row is written only when the list has entries.
static bool list_row(std::string& out, const VLProperties* p, const char* label, int code) {
    std::vector<std::string> entries;
    if (!list_entries(p, code, entries)) return false;
    if (entries.empty()) return true;
    out += std::string("<tr><td>") + label + "</td><td>";
    for (const std::string& e : entries) out += esc(e) + "<br>";
    out += "</td></tr>\n";
    return true;
}

// Writes the four parts of a cleanup age, one row each, as the edit codes 185 to 188 and 191 to
// 194 show them.
static void age_rows(std::string& out, const CVTime* age) {
    row(out, "Days", num(CVTime_days(age)));
    row(out, "Hours", num(CVTime_hours(age)));
    row(out, "Minutes", num(CVTime_minutes(age)));
    row(out, "Seconds", num(CVTime_seconds(age)));
}

// Every section is written even when a list copy fails. The return is 0 if any copy failed, but
// the page is still complete in out.
int VLAdminThread_show_properties(std::string& out, const VLProperties* p) {
    VLAdminThread_page_header(out, "Show Properties", true);
    out += "<h1>Active Properties</h1>\n<div class=\"box\">\n";
    bool ok = true;
    const HTTPSContext* ssl = VLProperties_sslContext(p);
    const SMTPClient* mail = VLProperties_smtpClient(p);

    section(out, "Server Configuration");
    row(out, "Web Server Name", text_of(VLProperties_webServerName(p)));
    row(out, "Web Server Port", num(VLProperties_serverPort(p)));
    row(out, "Listen IP", text_of(VLProperties_listenIpAddress(p)));
    row(out, "Listen Port", num(VLProperties_listenPort(p)));
    row(out, "Internet Host Name", text_of(VLProperties_hostName(p)));
    flag_row(out, "Site Test", VLProperties_siteTest(p));
    // list_row is called before ok is read, so an earlier failure does not skip the later rows.
    ok = list_row(out, p, "Entry Point(s)", 126) && ok;
    ok = list_row(out, p, "Unprotected Directory(ies)", 128) && ok;
    section_end(out);

    section(out, "SSL Configuration");
    flag_row(out, "Enabled", VLProperties_sslEnabled(p));
    row(out, "Listen IP", text_of(HTTPSContext_getListenIpAddress(ssl)));
    row(out, "Listen Port", num(HTTPSContext_getListenPort(ssl)));
    row(out, "Web Server Port", num(HTTPSContext_getServerPort(ssl)));
    row(out, "Certificate File", text_of(HTTPSContext_getCertFile(ssl)));
    row(out, "Certificate Key File", text_of(HTTPSContext_getKeyFile(ssl)));
    flag_row(out, "Prompt for Pass Phrase", VLProperties_promptPassphrase(p));
    flag_row(out, "Encrypt to Web Server", VLProperties_encryptToWebServer(p));
    section_end(out);

    section(out, "SMTP Alert");
    flag_row(out, "Enabled", VLProperties_smtpAlert(p));
    row(out, "Server", text_of(SMTPClient_server(mail)));
    row(out, "Port", num(SMTPClient_portValue(mail)));
    row(out, "Subject", VLProperties_mailSubject(p));
    row(out, "From", VLProperties_mailSender(p));
    ok = list_row(out, p, "Recipient(s)", 141) && ok;
    section_end(out);

    section(out, "Net Alert");
    flag_row(out, "Enabled", VLProperties_netAlert(p));
    ok = list_row(out, p, "Recipient(s)", 142) && ok;
    section_end(out);

    section(out, "Logging");
    flag_row(out, "System Log", VLProperties_syslogEnabled(p));
    row(out, "Activity Flush Count", num(VLProperties_activityFlushCount(p)));
    flag_row(out, "HTTP Statistics", VLProperties_collectHttpStats(p));
    ok = list_row(out, p, "Log Request Header(s)", 145) && ok;
    ok = list_row(out, p, "Log Response Header(s)", 146) && ok;
    section_end(out);

    section(out, "W3C Extended Logging");
    flag_row(out, "Enabled", VLProperties_w3cLogEnabled(p));
    row(out, "Log File Directory", text_of(VLProperties_w3cLogDirectory(p)));
    flag_row(out, "Truncate", VLProperties_w3cTruncate(p));
    row(out, "Rollover Period", VLProperties_w3cRolloverText(p));
    // The W3C field list and the filter list are also shown from copies. A failed copy leaves out
    // the row and makes the result 0, and an empty list writes no row.
    if (W3CFieldList* c = W3CFieldList_dup(VLProperties_w3cFieldList(p))) {
        if (W3CFieldList_count(c) > 0) {
            out += "<tr><td>W3C Extended Log Fields</td><td>";
            for (W3CField* f = W3CFieldList_first(c); f; f = W3CFieldList_next(c))
                out += esc(text_of(W3CField_getName(f))) + "<br>";
            out += "</td></tr>\n";
        }
        W3CFieldList_delete(c);
    } else {
        ok = false;
    }
    section_end(out);

    section(out, "Validate Forms");
    flag_row(out, "Enabled", VLProperties_validateForms(p));
    flag_row(out, "Action Required", VLProperties_actionRequired(p));
    flag_row(out, "Release On Submit", VLProperties_releaseOnSubmit(p));
    if (HTMLFilterList* c = HTMLFilterList_dup(VLProperties_filterList(p))) {
        if (HTMLFilterList_count(c) > 0) {
            out += "<tr><td>Special Character Filter(s)</td><td>";
            // Each filter shows its characters, then its name in parentheses.
            for (HTMLFilter* f = HTMLFilterList_first(c); f; f = HTMLFilterList_next(c))
                out += esc(text_of(HTMLFilter_get_chars(f))) + "&nbsp;(" + esc(text_of(HTMLFilter_get_name(f))) +
                       ")<br>";
            out += "</td></tr>\n";
        }
        HTMLFilterList_delete(c);
    } else {
        ok = false;
    }
    section_end(out);

    section(out, "Form Cleanup");
    flag_row(out, "Enabled", VLProperties_formCleanup(p));
    age_rows(out, VLProperties_formCleanupAge(p));
    section_end(out);

    section(out, "Validate Cookies");
    flag_row(out, "Enabled", VLProperties_validateCookies(p));
    flag_row(out, "Strict Cookies", VLProperties_strictCookies(p));
    section_end(out);

    section(out, "Cookie Cleanup");
    flag_row(out, "Enabled", VLProperties_cookieCleanup(p));
    age_rows(out, VLProperties_cookieCleanupAge(p));
    section_end(out);

    section(out, "Advanced");
    row(out, "Max Connections", num(VLProperties_maxConnections(p)));
    row(out, "Max Listen Queue", num(VLProperties_maxListenQueue(p)));
    row(out, "Keep-Alive Timeout", num(VLProperties_keepAliveTimout(p)));
    flag_row(out, "Hide Server Identity", VLProperties_hideHostcard(p));
    flag_row(out, "Passive Mode", VLProperties_passiveMode(p));
    flag_row(out, "JavaScript Processing", VLProperties_processJavaScript(p));
    ok = list_row(out, p, "HTTP Method(s)", 209) && ok;
    section_end(out);

    section(out, "Remote Administration");
    flag_row(out, "Enabled", VLProperties_adminConsoleEnabled(p));
    row(out, "Listen IP", text_of(VLProperties_adminListenIp(p)));
    row(out, "Listen Port", num(VLProperties_adminListenPort(p)));
    ok = list_row(out, p, "Valid Client IP(s)", 206) && ok;
    section_end(out);

    out += "</div>\n";
    VLAdminThread_page_footer(out);
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Edit pages, log-in, not found
// ---------------------------------------------------------------------------

int VLAdminThread_html(std::string& out, const VLProperties* p, const char* page, const std::string& notice,
                       bool error, const VLAdminPostedForm* posted) {
    // An unknown name gives 0 before any file is touched. The file name is the table entry plus
    // ".htm".
    const char* name = VLAdmin_pageName(page);
    if (!name) return 0;
    std::string file = std::string(name) + ".htm";
    CVBuffer* path = CVBuffer_new();
    if (!path) return 0;
    std::string text;
    bool read = false;
    // If page_file_path fails, or the file cannot be opened, nothing is read and the function
    // returns 0.
    if (page_file_path(path, "html", file.c_str())) {
        std::ifstream in(CVBuffer_text(path), std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            text = ss.str();
            read = true;
        }
    }
    // path is freed on every path once the read is over, before any of the returns that follow.
    CVBuffer_delete(path);
    if (!read) return 0;

    // The page is built in its own string and appended only after the template has filled, so a
    // return of 0 leaves out as it was.
    std::string page_out;
    VLAdminThread_page_header(page_out, "Edit Properties", true, notice, error);
    page_out += "<h1>Edit Properties</h1>\n<p class=\"pages\">";
    // Links to each of the nine edit pages, with hrefs relative to the current page.
    for (int i = 0; i < 9; ++i)
        page_out += std::string("<a href=\"") + VLADMIN_PAGES[i] + "\">" + kPageTitles[i] + "</a>";
    page_out += "</p>\n";
    if (!VLAdmin_fillTemplate(p, text, page_out, posted)) return 0;
    VLAdminThread_page_footer(page_out);
    out += page_out;
    return 1;
}

void VLAdminThread_log_in(std::string& out, const std::string& notice) {
    // This page is shown before log-in, so it has no navigation, and any notice on it is styled as
    // an error.
    VLAdminThread_page_header(out, "Log In", false, notice, true);
    out += "<h1>Log In</h1>\n<div class=\"box\">\n<form name=\"logIn\" method=\"post\" action=\"process_password\">\n"
           "<label for=\"password\">Password</label>\n"
           "<input type=\"password\" id=\"password\" name=\"password\" value=\"\" autofocus "
           "autocomplete=\"current-password\">\n"
           "<br><input type=\"submit\" name=\"OK\" value=\"OK\">\n</form>\n</div>\n"
           "<p><a href=\"change_password\">Change Password</a></p>\n";
    VLAdminThread_page_footer(out);
}

void VLAdminThread_change_password(std::string& out, const std::string& notice) {
    VLAdminThread_page_header(out, "Change Password", false, notice, true);
    out += "<h1>Change Password</h1>\n<div class=\"box\">\n"
           "<form name=\"changePassword\" method=\"post\" action=\"do_change_password\">\n"
           "<label for=\"password\">Password</label>\n"
           "<input type=\"password\" id=\"password\" name=\"password\" value=\"\" autofocus "
           "autocomplete=\"current-password\">\n"
           "<label for=\"new_password\">New Password</label>\n"
           "<input type=\"password\" id=\"new_password\" name=\"new_password\" value=\"\" autocomplete=\"new-password\">\n"
           "<label for=\"retype\">Retype New Password</label>\n"
           "<input type=\"password\" id=\"retype\" name=\"retype\" value=\"\" autocomplete=\"new-password\">\n"
           "<br><input type=\"reset\" name=\"cancel\" value=\"Reset\"> "
           "<input type=\"submit\" name=\"OK\" value=\"Submit\">\n</form>\n</div>\n"
           "<p><a href=\"/\">Home</a></p>\n";
    VLAdminThread_page_footer(out);
}

void VLAdminThread_not_found(std::string& out, bool loggedIn) {
    // Unlike the other page writers, this one clears out first, so it replaces anything already
    // written there.
    out.clear();
    VLAdminThread_page_header(out, "Not Found", loggedIn);
    out += "<h1>Not Found</h1>\n<p>The console has no such page.</p>\n";
    out += loggedIn ? "<p><a href=\"show_stats\">Back to the statistics</a></p>\n"
                    : "<p><a href=\"/\">Back to the log-in page</a></p>\n";
    VLAdminThread_page_footer(out);
}

// Guesses an image type from the bytes themselves: the JPEG and PNG signatures, the two GIF
// headers, or SVG text that contains "<svg" and no "<script". Anything else gives null, and
// compare on a string shorter than the signature just returns nonzero.
const char* VLAdmin_imageType(const std::string& b) {
    if (b.size() >= 3 && (unsigned char)b[0] == 0xFF && (unsigned char)b[1] == 0xD8 && (unsigned char)b[2] == 0xFF)
        return "image/jpeg";
    if (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0) return "image/gif";
    if (b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "image/png";
    if (b.find("<svg") != std::string::npos && b.find("<script") == std::string::npos) return "image/svg+xml";
    return nullptr;
}
