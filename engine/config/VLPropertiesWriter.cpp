// The properties writer: the whole file, commented, rebuilt from the record.
// Every text and attribute is XML-escaped, so whatever the console stored
// reads back the same; the file is replaced atomically under the settings
// lock that the management console takes too, so a reader never sees half a
// file and two writers take turns.
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <strings.h>

#include "AtomicFile.h"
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
#include "VLProperties.h"
#include "VLPropertiesText.h"
#include "VLSettings.h"
#include "W3CFieldList.h"

// Module name passed as the first argument of every log line this file writes.
static const char* MOD = "VLProperties";

// A prepared line without its prefix (compared without regard to case) and
// without its CR LF.
static std::string line_text(const char* line, const char* prefix) {
    // A null line, meaning nothing was prepared, reads as the empty string, as the header promises
    // for an unset subject or sender.
    if (!line) return std::string();
    std::string s(line);
    size_t n = strlen(prefix);
    // The prefix is removed only when the line begins with it, in any case; otherwise the text is
    // kept whole. Then every trailing CR and LF goes, so "Subject: Alert\r\n" with the prefix
    // "subject: " gives "Alert".
    if (s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0) s.erase(0, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string VLProperties_mailSubject(const VLProperties* p) {
    // The subject is taken from the SMTP client's prepared Subject line, not from a separate
    // stored copy of what was typed.
    return line_text(SMTPClient_subjectLine(VLProperties_smtpClient(p)), "subject: ");
}

std::string VLProperties_mailSender(const VLProperties* p) {
    const SMTPClient* c = VLProperties_smtpClient(p);
    // When the client holds an envelope sender line, that line wins; only otherwise is the From
    // header line used. "MAIL FROM: alerts\r\n" gives "alerts".
    if (const char* sender = SMTPClient_senderLine(c)) return line_text(sender, "mail from: ");
    return line_text(SMTPClient_fromLine(c), "from: ");
}

namespace {

// Rule line of stars, indented eight spaces, that opens and closes every block comment written by
// comment_lines.
const char* const kStars = "        ************************************************************************\n";

// Builds the whole file in memory in out. Once ok turns false it stays false while writing goes
// on, and build then discards the text, so a failure anywhere leaves the file on disk as it was.
struct Writer {
    std::string out;
    bool ok = true;  // false once a text could not be written

    void raw(const char* s) { out += s; }

    // Appends text XML-escaped, quotes included so it also fits attributes.
    // Control characters other than TAB, LF and CR cannot be written in XML
    // 1.0 at all: such a text fails the whole file rather than corrupt it.
    void text(const char* s) {
        if (!s) return;
        // Bytes are read as unsigned, so those of 0x80 and above, such as the parts of a UTF-8
        // character, pass through unchanged instead of looking negative and failing the
        // control-character test.
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(s); *c; ++c) {
            switch (*c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                // TAB, LF and CR become character references because an XML reader turns literal
                // ones inside an attribute into spaces. Written this way, they read back as typed.
                case '\t': out += "&#9;"; break;
                case '\n': out += "&#10;"; break;
                case '\r': out += "&#13;"; break;
                default:
                    // Only the first bad character is logged, while ok is still true; later ones
                    // only keep ok false. The character itself never reaches out.
                    if (*c < 0x20 || *c == 0x7f) {
                        if (ok) CVLog_error(MOD, "write_file", "a setting holds control character %d", *c);
                        ok = false;
                    } else {
                        out += static_cast<char>(*c);
                    }
            }
        }
    }
    void text(const std::string& s) { text(s.c_str()); }

    // indent + "<name>" + escaped value + "</name>\n"
    void element(const char* indent, const char* name, const char* value, const char* attrs = "") {
        // Attributes are pasted as given, unescaped. Callers pass constants or text they escaped
        // themselves, as the character-set filters do.
        out += indent;
        out += '<';
        out += name;
        out += attrs;
        out += '>';
        // A null value leaves the element empty, as in <host-name></host-name>.
        text(value);
        out += "</";
        out += name;
        out += ">\n";
    }
    void element(const char* indent, const char* name, const std::string& value, const char* attrs = "") {
        element(indent, name, value.c_str(), attrs);
    }
    void number(const char* indent, const char* name, long v, const char* attrs = "") {
        // Numbers are always written in full here, 0 as "0"; number_text is what turns 0 into
        // nothing.
        element(indent, name, std::to_string(v), attrs);
    }
    void flag(const char* indent, const char* name, int on, const char* defaultWord) {
        // For a flag that is off with default "True", this gives <hide-server-identity
        // values="True,False" default="True">False</hide-server-identity>.
        std::string attrs = std::string(" values=\"True,False\" default=\"") + defaultWord + "\"";
        element(indent, name, on ? "True" : "False", attrs.c_str());
    }

    // The block comment: the element's own start tag, then the explanation.
    void comment(const char* name, std::initializer_list<const char*> lines) {
        // Each string of the list becomes one line of the explanation.
        comment_lines(name, std::vector<std::string>(lines.begin(), lines.end()));
    }
    // The same with the explanation's lines separated by LF.
    void comment(const char* name, std::string_view note) {
        std::vector<std::string> lines;
        // The loop runs while b <= size so that the text after the last LF is a line too. For
        // "a\nb": b=0 finds e=1 and takes "a"; b=2 finds no LF, so e=3 and it takes "b"; b=4 ends
        // the loop. A note ending in LF yields a final empty line, and an empty note yields one
        // empty line.
        for (size_t b = 0; b <= note.size();) {
            size_t e = note.find('\n', b);
            if (e == std::string_view::npos) e = note.size();
            lines.emplace_back(note.substr(b, e - b));
            b = e + 1;
        }
        comment_lines(name, lines);
    }
    void comment_lines(const char* name, const std::vector<std::string>& lines) {
        // The name and the lines go into the XML comment as they are, without escaping.
        out += "<!--\n";
        out += kStars;
        out += "        <";
        out += name;
        out += ">\n\n";
        for (const std::string& l : lines) {
            out += "        ";
            out += l;
            out += '\n';
        }
        out += kStars;
        out += "-->\n\n";
    }
};

// A number written as nothing when it is 0 (an unset cleanup part or port).
std::string number_text(long v) { return v ? std::to_string(v) : std::string(); }

// One setting's element as the row says: a flag with its choices and
// default, a number with the attributes its row asks for (one without a
// default is written as nothing when 0), a text as it is.
void setting(Writer& w, const char* indent, const VLSetting& s, const VLProperties* p) {
    // The element is named by the part after the last slash: "smtp-alert/port" is written as
    // <port>, while a root row such as "listen-port" keeps its whole path.
    const char* slash = strrchr(s.path, '/');
    const char* name = slash ? slash + 1 : s.path;
    switch (s.kind) {
        case VLSETTING_FLAG:
            w.flag(indent, name, VLSetting_flag(&s, p), s.defaultText);
            break;
        case VLSETTING_NUMBER: {
            long long v = VLSetting_number(&s, p);
            // A number row with an empty default text (the cleanup parts and the console's listen
            // port) is written bare, and as nothing when 0: form-cleanup/days at 0 gives
            // <days></days>.
            if (!*s.defaultText) {
                w.element(indent, name, number_text(v));
                break;
            }
            std::string attrs;
            // The values attribute appears only for rows that name a range, and default only for
            // rows with defaultAttr. max-connections at 50 gives <max-connections
            // default="50">50</max-connections>. web-server-port has a default but no defaultAttr,
            // so it is written <web-server-port>80</web-server-port>, and as "0" when 0.
            if (s.values) attrs += std::string(" values=\"") + s.values + "\"";
            if (s.defaultAttr) attrs += std::string(" default=\"") + s.defaultText + "\"";
            w.element(indent, name, std::to_string(v), attrs.c_str());
            break;
        }
        case VLSETTING_TEXT:
            w.element(indent, name, VLSetting_text(&s, p));
            break;
    }
}

// Writes each entry of a copy of list: the console may change the list
// meanwhile. A copy that cannot be made fails the file.
#define LIST_OPS(List) List##_dup, List##_first, List##_next, List##_delete
// Entries handed to write belong to the copy and live only until it is deleted at the end. A
// failed copy writes no entries, but callers still write the container's tags; the file is then
// not kept because ok is false.
template <typename List, typename Entry, typename Write>
void each(Writer& w, List* list, List* (*dup)(List*), Entry* (*first)(List*), Entry* (*next)(List*),
          void (*del)(List*), Write write) {
    List* copy = dup(list);
    if (!copy) {
        w.ok = false;
        return;
    }
    for (Entry* e = first(copy); e; e = next(copy)) write(e);
    del(copy);
}

// A section: its settings in the table's order, then what lists writes
// by hand.
void section(Writer& w, const char* name, const VLProperties* p, const std::function<void()>& lists = nullptr) {
    // For "ssl" this writes <ssl>, then every row whose path starts with "ssl/", then the
    // callback's elements, then </ssl> and a blank line.
    w.raw("\t<");
    w.raw(name);
    w.raw(">\n");
    size_t n = strlen(name);
    for (const VLSetting* s = VLSetting_begin(); s != VLSetting_end(); ++s)
        if (strncmp(s->path, name, n) == 0 && s->path[n] == '/' && VLSetting_hasStore(s)) setting(w, "\t\t", *s, p);
    if (lists) lists();
    w.raw("\t</");
    w.raw(name);
    w.raw(">\n\n");
}

// The root-level settings in the table's order, which is the file's: each
// call writes the next count of them, each with its comment.
struct RootSettings {
    // Starts at the table's first row. It is only ever moved forward, by write.
    const VLSetting* next = VLSetting_begin();

    // next keeps its place between calls, so each call resumes after the last root row it wrote;
    // rows with a slash or without a store are passed over without counting. With this table,
    // build's calls write seven rows (web-server-name to site-test), then three (max-connections,
    // max-listen-queue, keep-alive-timeout, passing the list rows and every section row), then
    // activity-flush-count, then passive-mode, then process-javascript.
    void write(Writer& w, const VLProperties* p, int count, bool last = false) {
        for (; next != VLSetting_end() && count > 0; ++next) {
            if (strchr(next->path, '/') || !VLSetting_hasStore(next)) continue;
            // A row without a note gets a comment holding one empty line.
            w.comment(next->path, next->note ? next->note : "");
            setting(w, "\t", *next, p);
            // A blank line follows each row except the final row of the final call, so the closing
            // root tag follows that row directly.
            if (!last || count > 1) w.raw("\n");
            --count;
        }
    }
};

// Shared by the mail and network-message alerts: each entry of the list becomes a <recipient>
// inside <recipients>, within the section being written.
void recipients(Writer& w, SMTPRecipientList* list) {
    w.raw("\t\t<recipients>\n");
    each(w, list, LIST_OPS(SMTPRecipientList), [&](SMTPRecipient* r) {
        w.element("\t\t\t", "recipient", SMTPRecipient_getName(r));
    });
    w.raw("\t\t</recipients>\n");
}

// Writes a root-level container with one item element per header name, in the order of a copy of
// the list.
void header_list(Writer& w, const char* container, const char* item, HTTPLogHeaderList* list) {
    w.raw("\t<");
    w.raw(container);
    w.raw(">\n");
    each(w, list, LIST_OPS(HTTPLogHeaderList), [&](HTTPLogHeader* h) {
        w.element("\t\t", item, HTTPLogHeader_getName(h));
    });
    w.raw("\t</");
    w.raw(container);
    w.raw(">\n\n");
}

// The file's text from the record; false when a setting cannot be written.
bool build(VLProperties* p, std::string& text) {
    // The order of the file is fixed here: root groups interleaved with sections and hand-written
    // lists. text is touched only on success, by swapping in the finished buffer.
    Writer w;
    w.raw("<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">\n\n");

    RootSettings roots;
    // The first root group: server name and port, listen address and port, host name, and the two
    // flags that follow them.
    roots.write(w, p, 7);

    w.comment("http-methods", {"The request methods the engine honours, for example GET and POST;",
                               "every other method is refused. There are no built-in methods: list",
                               "each one."});
    w.raw("\t<http-methods>\n");
    each(w, VLProperties_methodList(p), LIST_OPS(HTTPMethodList), [&](HTTPMethod* m) {
        w.element("\t\t", "http-method", HTTPMethod_getName(m));
    });
    w.raw("\t</http-methods>\n\n");

    w.comment("entry-points", {"Pages that are always allowed: the start pages of the site, for",
                               "example / or /index.html. The fewer, the safer. A pattern may use *",
                               "(any run of characters), ? (one character), # (one digit) and \\ (the",
                               "next character literally). Wildcards stop at the query: write the",
                               "question mark of a query as \\? (for example /list.asp\\?page=1); only a",
                               "final * covers any query. start-page=\"1\" marks a start page."});
    w.raw("\t<entry-points>\n");
    each(w, VLProperties_rootList(p), LIST_OPS(HTTPRootList), [&](HTTPRoot* r) {
        // A start page of 0 gets no attribute; any other value is written as its number, so 1
        // gives start-page="1".
        std::string attrs = r->startPage ? " start-page=\"" + std::to_string(r->startPage) + "\"" : "";
        w.element("\t\t", "entry-point", HTTPRoot_getURL(r), attrs.c_str());
    });
    w.raw("\t</entry-points>\n\n");

    w.comment("unprotected-dirs", {"Folders whose resources are always allowed, for URLs that scripts",
                                   "build in the browser. \"/images\" covers \"/images\" and everything under",
                                   "\"/images/\", not \"/imagesold\". Use sparingly and never for \"/\".",
                                   "image-dir=\"1\" marks a folder of images."});
    w.raw("\t<unprotected-dirs>\n");
    each(w, VLProperties_openPathList(p), LIST_OPS(HTTPOpenPathList), [&](HTTPOpenPath* o) {
        // The image-dir attribute appears only for folders marked as image folders.
        w.element("\t\t", "unprotected-dir", HTTPOpenPath_getDir(o),
                  HTTPOpenPath_isImageDir(o) ? " image-dir=\"1\"" : "");
    });
    w.raw("\t</unprotected-dirs>\n\n");

    w.comment("smtp-alert", {"Alert mails. server: the mail server (default: this machine); port:",
                             "its port (default 25); subject: the Subject line; from: the sender",
                             "(empty means \"Veltra\"); recipients: one address each. Off by default."});
    // The section's rows (enable, server, port, subject, from) come from the table. The recipient
    // row has no store, so only the callback writes the recipients, after those rows.
    section(w, "smtp-alert", p, [&] { recipients(w, VLProperties_smtpRecipientList(p)); });

    w.comment("net-alert", {"Alerts as network messages to computers or users. Without recipients",
                            "the messages go to this computer. Off by default."});
    section(w, "net-alert", p, [&] { recipients(w, VLProperties_netRecipientList(p)); });

    w.comment("statistics", {"collect-http: writes per-connection statistics to the statistics",
                             "log. Read at start-up only. Off by default."});
    section(w, "statistics", p);

    w.comment("ssl", {"HTTPS towards browsers and, optionally, towards the web server. Off",
                      "by default. With enable True a certificate file is required.",
                      "listen-port and web-server-port default to 443; cert-file holds the",
                      "certificate (and the key when cert-key-file is empty);",
                      "prompt-passphrase True makes the start-up ask for the key's pass",
                      "phrase, which is never stored in this file."});
    section(w, "ssl", p);

    // The second root group: max-connections, max-listen-queue and keep-alive-timeout.
    roots.write(w, p, 3);

    w.comment("log-request-headers", {"Request headers written to the activity log at every log level, for",
                                      "example Referer. A colon is added to each name. None by default."});
    header_list(w, "log-request-headers", "log-request-header", VLProperties_logRequestHeaderList(p));

    w.comment("log-response-headers", {"Response headers written to the activity log at every log level, for",
                                       "example Connection or Set-cookie. None by default."});
    header_list(w, "log-response-headers", "log-response-header", VLProperties_logResponseHeaderList(p));

    w.comment("form-validation", {"enable: checks submitted forms against the forms learned from pages.",
                                  "action-required: checks links and resources against learned ones.",
                                  "release-on-submit: forgets a form once it was submitted. All on by",
                                  "default."});
    section(w, "form-validation", p);

    w.comment("cookie-validation", {"enable: learns the cookies the server sets and checks those that",
                                    "browsers send back (on by default). strict: strict checks (off)."});
    section(w, "cookie-validation", p);

    w.comment("special-character-filters", {"Characters removed from values typed into text fields, per field",
                                            "type (TEXT, TEXTAREA, PASSWORD). Empty sets filter nothing."});
    w.raw("\t<special-character-filters>\n");
    each(w, VLProperties_filterList(p), LIST_OPS(HTMLFilterList), [&](HTMLFilter* f) {
        // The filter's name goes into an attribute, which element does not escape, so it is
        // escaped through a Writer of its own, and a failure there is carried into w.ok.
        Writer attr;
        attr.text(HTMLFilter_get_name(f));
        if (!attr.ok) w.ok = false;
        std::string attrs = " field-type=\"" + attr.out + "\"";
        w.element("\t\t", "char-set", HTMLFilter_get_chars(f), attrs.c_str());
    });
    w.raw("\t</special-character-filters>\n\n");

    // The third root group: activity-flush-count alone.
    roots.write(w, p, 1);

    w.comment("form-cleanup", {"Forgets learned forms that were never submitted once they are older",
                               "than the given age (empty or 0 parts count as nothing). Off by default."});
    section(w, "form-cleanup", p);

    w.comment("cookie-cleanup", {"Forgets learned cookies older than the given age. Off by default."});
    section(w, "cookie-cleanup", p);

    w.comment("w3c-extended-log-file", {"One line per request in the W3C extended log file format. Off by",
                                        "default; nothing is written without a log-file-directory."});
    section(w, "w3c-extended-log-file", p, [&] {
        w.raw("\n\t\t<!-- Directory path for log files (directory-only - not file name) -->\n");
        w.element("\t\t", "log-file-directory", VLProperties_w3cLogDirectory(p));
        w.raw("\n\t\t<!-- The amount of time that should pass before a new log file is started. -->\n");
        w.raw("\t\t<!-- To disable rollover, set all intervals to False. -->\n");
        w.raw("\t\t<rollover-period>\n");
        // Periods are numbered from 1 in the order of kPeriods, so 2 writes Daily as True and the
        // other three as False. 0, or any value outside 1 to 4, writes all four as False, which
        // the comment above calls rollover disabled.
        static const char* const kPeriods[] = {"Hourly", "Daily", "Weekly", "Monthly"};
        int period = VLProperties_w3cRolloverPeriod(p);
        for (int i = 0; i < 4; ++i) w.element("\t\t\t", kPeriods[i], period == i + 1 ? "True" : "False");
        w.raw("\t\t</rollover-period>\n");
        w.raw("\n\t\t<!-- W3C extended fields to include in each line of the log file. -->\n");
        w.raw("\t\t<fields>\n");
        each(w, VLProperties_w3cFieldList(p), LIST_OPS(W3CFieldList), [&](W3CField* f) {
            w.element("\t\t\t", "field", W3CField_getName(f));
        });
        w.raw("\t\t</fields>\n");
    });

    w.comment("syslog", {"With True errors, and some information messages, also go to the",
                         "system log; with False only start-up errors do. On by default."});
    section(w, "syslog", p);

    // The fourth root group: passive-mode alone.
    roots.write(w, p, 1);

    w.comment("remote-admin", {"The administration console in a browser. Off by default; when enabled",
                               "it needs a listen-port (1 to 65535). password holds the salted hash of",
                               "the console password, never the password itself. client-ips:",
                               "addresses allowed to connect; none allows every address, and the",
                               "console then listens on 127.0.0.1 only."});
    section(w, "remote-admin", p, [&] {
        w.raw("\t\t<client-ips>\n");
        each(w, VLProperties_adminClientIpList(p), LIST_OPS(RAClientIpList), [&](RAClientIp* c) {
            w.element("\t\t\t", "client-ip", RAClientIp_getIp(c));
        });
        w.raw("\t\t</client-ips>\n");
    });

    // The last root row, process-javascript; last drops the blank line after it.
    roots.write(w, p, 1, true);

    w.raw("</Veltra-properties>\n");
    // On failure, the caller's text is left as it was and nothing reaches the disk.
    if (!w.ok) return false;
    text.swap(w.out);
    return true;
}

}  // namespace

int VLProperties_write_file(VLProperties* p) {
    // Returns 1 only when the file was rewritten. A null record, a setting that cannot be written,
    // or a failed write each give 0, and the last two also log a line.
    if (!p) return 0;
    std::string text;
    if (!build(p, text)) {
        CVLog_error(MOD, "write_file", "'%s' was not rewritten: a setting cannot be written",
                    CVLog_escape(p->path.c_str()).c_str());
        return 0;
    }
    // A nonzero result is an error number, shown through strerror.
    if (int rc = AtomicFile_write(p->path.c_str(), text)) {
        CVLog_error(MOD, "write_file", "'%s' was not rewritten: %s", CVLog_escape(p->path.c_str()).c_str(),
                    strerror(rc));
        return 0;
    }
    return 1;
}

int VLProperties_save(VLProperties* p) {
    // Unlike write_file, save also refuses a record with no path, returning 0 without logging.
    if (!p || p->path.empty()) return 0;
    return VLProperties_write_file(p);
}

int VLProperties_saveEdit(VLProperties* p, const std::function<int(VLProperties* fresh)>& edit) {
    // Reads the file as it is now inside AtomicFile_update, parses it into a fresh record, runs
    // edit on that record, and writes back what the fresh record builds. While the file exists, p
    // supplies only the path, so changes made to the file since p was read are kept. edit returns
    // nonzero to refuse. The result is 1 on success and 0 otherwise.
    if (!p || p->path.empty()) return 0;
    const char* path = p->path.c_str();
    const std::string shown = CVLog_escape(path);
    bool logged = false;
    // Logs the reason once and marks it as logged, so the line after the update does not log
    // again; EINVAL becomes the update's result.
    auto refuse = [&](const char* why) {
        CVLog_error(MOD, "saveEdit", "'%s' was not rewritten: %s", shown.c_str(), why);
        logged = true;
        return EINVAL;
    };
    int rc = AtomicFile_update(path, [&](std::string& content, bool exists) {
        // Nothing on disk to keep: the engine's own record, whole.
        if (!exists) return build(p, content) ? 0 : refuse("a setting cannot be written");
        // The fresh record is owned here and freed by VLProperties_delete on every return from the
        // callback.
        std::unique_ptr<VLProperties, void (*)(VLProperties*)> fresh(VLProperties_newFromText(path, content),
                                                                     VLProperties_delete);
        if (!fresh) return refuse("it no longer reads as a properties file (see the line before)");
        if (edit(fresh.get())) return refuse("the change does not apply to the file as it is now");
        std::string text;
        if (!build(fresh.get(), text)) return refuse("a setting cannot be written");
        content.swap(text);
        return 0;
    });
    // A nonzero result that nothing logged came from AtomicFile_update itself, for example while
    // reading or replacing the file.
    if (rc && !logged) CVLog_error(MOD, "saveEdit", "'%s' was not rewritten: %s", shown.c_str(), strerror(rc));
    return rc == 0;
}
