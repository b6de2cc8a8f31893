// The eleven sections of the properties document, each as a table: a file
// fragment and the values init reads from it; values and the fragment
// apply writes for them.
#include "RuntimeError.h"
#include "SettingFields.h"
#include "model_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using modeltest::compact;
using modeltest::ModelFixture;
using Texts = std::vector<std::string>;

// Adds two checks on top of ModelFixture. Every test here loads a fragment with load, reads the
// section objects through props, compares serialized elements with element or compact, and
// inspects the message boxes collected in dialogs.
class ModelSections : public ModelFixture {
protected:
    // Names of the root's child elements, joined by ",".
    std::string rootChildren() const {
        std::string out;
        // The separator goes only before the second and later names, so children a and b give
        // "a,b" and a root with no child elements gives "".
        for (const XMLNode& c : root().childElements()) out += (out.empty() ? "" : ",") + c.name();
        return out;
    }
    // The one box SetXMLFile showed for a section that cannot read.
    void expectInitFailure(const char* description) {
        // This is an ASSERT so that boxes[0] below is never indexed on an empty vector. A fatal
        // failure here returns only from this helper, so the calling test keeps running.
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].title, "Properties object runtime error");
        EXPECT_EQ(dialogs.boxes[0].style, unsigned(VLMB_ICONSTOP));
        // Substrings are matched because the box also carries source and error lines.
        // RemoteAdministration checks one whole box text, laid out as Method, Source, Error and
        // Description lines joined by CR LF.
        EXPECT_NE(dialogs.boxes[0].text.find("Method:\t\tSetXMLFile\r\n"), std::string::npos);
        EXPECT_NE(dialogs.boxes[0].text.find(std::string("Description:\t") + description), std::string::npos);
    }
};

// Loading an empty fragment must leave the root holding exactly these sixteen containers in this
// order. Scalar settings such as web-server-name are not created on load; only apply adds them.
// Nested placeholders are created too, such as the four rollover-period children and a single
// empty entry-point. No message box is shown.
TEST_F(ModelSections, DocumentEnsuresTheSectionElements) {
    ASSERT_TRUE(load(""));
    EXPECT_EQ(rootChildren(),
              "entry-points,unprotected-dirs,smtp-alert,net-alert,syslog,log-request-headers,log-response-headers,"
              "w3c-extended-log-file,http-methods,ssl,form-validation,form-cleanup,cookie-validation,"
              "cookie-cleanup,special-character-filters,remote-admin");
    EXPECT_EQ(element("entry-points"), "<entry-points><entry-point/></entry-points>");
    EXPECT_EQ(element("w3c-extended-log-file"),
              "<w3c-extended-log-file><enable/><log-file-directory/><truncate/><rollover-period><Hourly/><Daily/>"
              "<Weekly/><Monthly/></rollover-period><fields/></w3c-extended-log-file>");
    EXPECT_EQ(element("smtp-alert"), "<smtp-alert><recipients/></smtp-alert>");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ModelSections, Hostcard) {
    // Each row pairs a root-level fragment with the four values init should read from it. Ports
    // stay text, so "8080x" and "99999999" load unchanged.
    struct Row {
        const char* fragment;
        const char* name;
        const char* port;
        const char* listenPort;
        bool siteTest;
    } rows[] = {
        {"<web-server-name>srv</web-server-name><web-server-port>8080x</web-server-port>"
         "<listen-port>80</listen-port><site-test>True</site-test>",
         "srv", "8080x", "80", true},
        {"", "", "", "", false},
        {"<site-test></site-test><web-server-port></web-server-port>", "", "", "", false},
        {"<site-test>1</site-test>", "", "", "", true},
        {"<SITE-TEST>true</SITE-TEST><Web-Server-Name>x</Web-Server-Name>", "x", "", "", true},
        {"<web-server-name>a&lt;b&amp;c\"'</web-server-name><web-server-port>99999999</web-server-port>",
         "a<b&c\"'", "99999999", "", false},
    };
    // Each successful load rereads every field. That is why the empty row expects blanks and false
    // even though the previous row had filled them. Element names match without regard to case
    // ("SITE-TEST"), entities are decoded, and "1", "true" and "True" all read as true.
    for (const Row& r : rows) {
        // Streaming the fragment into the failure message shows which row failed.
        ASSERT_TRUE(load(r.fragment)) << r.fragment;
        HostcardObj& h = props.Hostcard();
        EXPECT_EQ(h.WebserverName, r.name) << r.fragment;
        EXPECT_EQ(h.WebServerPort, r.port) << r.fragment;
        EXPECT_EQ(h.ListenPort, r.listenPort) << r.fragment;
        EXPECT_EQ(h.SiteTest, r.siteTest) << r.fragment;
    }

    // The comment sits between two elements so the test can show that apply rewrites around it
    // without moving or dropping it.
    ASSERT_TRUE(load("<listen-ip>1.2.3.4</listen-ip><!-- keep --><host-name>h</host-name>"));
    HostcardObj& h = props.Hostcard();
    EXPECT_EQ(h.ListenIP, "1.2.3.4");
    EXPECT_EQ(h.InetHostname, "h");
    // Markup characters, a non-numeric port and an empty IP cover escaping, verbatim text and
    // empty output. An empty string is written as a self-closed element, as the listen-ip check
    // shows.
    h.WebserverName = "<srv&>";
    h.WebServerPort = "8080x";
    h.ListenIP = "";
    h.apply();
    EXPECT_EQ(element("listen-ip"), "<listen-ip/>");
    EXPECT_EQ(element("web-server-name"), "<web-server-name>&lt;srv&amp;&gt;</web-server-name>");
    EXPECT_EQ(element("web-server-port"), "<web-server-port>8080x</web-server-port>");
    // Missing elements come last, in the section's order; the comment stays.
    std::string all = compact(root());
    EXPECT_NE(all.find("<listen-ip/><!-- keep --><host-name>h</host-name><entry-points>"), std::string::npos);
    // None of web-server-name, web-server-port, listen-port or site-test was in the file. Apply
    // appends them after the root's last child, just before its closing tag, with the false flag
    // written as "False".
    EXPECT_NE(all.find("<web-server-name>&lt;srv&amp;&gt;</web-server-name><web-server-port>8080x</web-server-port>"
                       "<listen-port/><site-test>False</site-test></Veltra-properties>"),
              std::string::npos)
        << all;

    // "yes" is not an accepted boolean spelling. Load returns false, and exactly one box names
    // SetXMLFile and the mismatch.
    EXPECT_FALSE(load("<site-test>yes</site-test>"));
    expectInitFailure("Type mismatch");
}

// Reading the two path lists skips comments and empty items. Element names match without regard to
// case, attributes are ignored, and text is not trimmed, so " /img " keeps its spaces.
TEST_F(ModelSections, PathLists) {
    struct Row {
        const char* fragment;
        Texts entries;
        Texts dirs;
    } rows[] = {
        {"<entry-points><!-- c --><entry-point start-page=\"1\">/a</entry-point><entry-point></entry-point>"
         "<entry-point>/shop/</entry-point></entry-points>",
         {"/a", "/shop/"}, {}},
        {"<unprotected-dirs><unprotected-dir> /img </unprotected-dir><Unprotected-Dir>/x</Unprotected-Dir>"
         "</unprotected-dirs>",
         {}, {" /img ", "/x"}},
        {"", {}, {}},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(load(r.fragment)) << r.fragment;
        EXPECT_EQ(props.Doorways().entries, r.entries) << r.fragment;
        EXPECT_EQ(props.Freefolders().entries, r.dirs) << r.fragment;
    }

    // The sibling elements <a/> and <z/> around entry-points let the test check that apply leaves
    // the container where it was. The file holds "/a" twice, so the list reads as /a, /b, /a.
    ASSERT_TRUE(load("<a/><entry-points><!-- c --><entry-point start-page=\"1\">/a</entry-point>"
                     "<entry-point>/b</entry-point><entry-point start-page=\"2\">/a</entry-point></entry-points><z/>"
                     "<unprotected-dirs><unprotected-dir image-dir=\"1\">/img</unprotected-dir></unprotected-dirs>"));
    DoorwaysObj& d = props.Doorways();
    // Adding a path already in the list is refused with a box titled "VLPremier", and the list is
    // unchanged.
    d.addEntry("/a");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Entry point /a is already in the list");
    EXPECT_EQ(dialogs.boxes[0].title, "VLPremier");
    // The duplicate check compares exactly, so "/A" is accepted next to "/a".
    d.addEntry("/A");
    d.removeEntry("/B");  // exact comparison: nothing
    d.removeEntry("/b");
    d.apply();
    // Items whose text survives keep their attributes; the comment stays;
    // the container keeps its place.
    EXPECT_EQ(element("entry-points"),
              "<entry-points><!-- c --><entry-point start-page=\"1\">/a</entry-point><entry-point start-page=\"2\">/a"
              "</entry-point><entry-point>/A</entry-point></entry-points>");
    EXPECT_EQ(rootChildren().substr(0, 17), "a,entry-points,z,");
    // Assigning entries directly bypasses addEntry's duplicate check, so three equal paths are
    // allowed. The first two /a items reuse the start-page 1 and 2 elements. The third /a and /b,
    // whose element was removed by the last apply, get bare elements. Output follows list order.
    d.entries = {"/b", "/a", "/a", "/a"};
    d.apply();
    EXPECT_EQ(element("entry-points"),
              "<entry-points><!-- c --><entry-point>/b</entry-point><entry-point start-page=\"1\">/a</entry-point>"
              "<entry-point start-page=\"2\">/a</entry-point><entry-point>/a</entry-point></entry-points>");

    UnprotectedDirObj& u = props.Freefolders();
    // The unprotected-dir list refuses duplicates in the same way, with its own wording in the
    // box.
    u.addEntry("/img");
    EXPECT_EQ(dialogs.boxes.back().text, "Unprotected Directory /img is already in the list");
    // List order wins over file order. "/new" is written first, and "/img" moves after it, keeping
    // its image-dir attribute.
    u.entries = {"/new", "/img"};
    u.apply();
    EXPECT_EQ(element("unprotected-dirs"),
              "<unprotected-dirs><unprotected-dir>/new</unprotected-dir><unprotected-dir image-dir=\"1\">/img"
              "</unprotected-dir></unprotected-dirs>");
    // An empty list leaves the container self-closed, not removed.
    u.entries.clear();
    u.apply();
    EXPECT_EQ(element("unprotected-dirs"), "<unprotected-dirs/>");

    // A list holding what XML cannot carry does not load at all: the
    // engine's reader refuses the file.
    EXPECT_FALSE(load("<entry-points><entry-point>/a\x01</entry-point></entry-points>"));
}

TEST_F(ModelSections, Alerts) {
    struct Row {
        const char* fragment;
        bool smtpEnable;
        const char* server;
        int32_t port;
        Texts smtpRecipients;
        bool netEnable;
        Texts netRecipients;
    } rows[] = {
        {"<smtp-alert><enable>True</enable><server>mail</server><port>2525</port><subject>S</subject><from>F</from>"
         "<recipients><recipient>a@x.com</recipient><recipient/><recipient>A@x.com</recipient></recipients>"
         "</smtp-alert><net-alert><enable>true</enable><recipients><recipient>pc1</recipient></recipients></net-alert>",
         true, "mail", 2525, {"a@x.com", "A@x.com"}, true, {"pc1"}},
        {"", false, "", 0, {}, false, {}},
        {"<smtp-alert><port>44300</port></smtp-alert>", false, "", 44300, {}, false, {}},  // ports are 32-bit
        {"<smtp-alert><port>0</port></smtp-alert>", false, "", 0, {}, false, {}},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(load(r.fragment)) << r.fragment;
        EXPECT_EQ(props.SMTPAlert().Enable, r.smtpEnable) << r.fragment;
        EXPECT_EQ(props.SMTPAlert().Server, r.server) << r.fragment;
        EXPECT_EQ(props.SMTPAlert().port, r.port) << r.fragment;
        EXPECT_EQ(props.SMTPAlert().recipients, r.smtpRecipients) << r.fragment;
        EXPECT_EQ(props.NetAlert().Enable, r.netEnable) << r.fragment;
        EXPECT_EQ(props.NetAlert().recipients, r.netRecipients) << r.fragment;
    }

    // Here the SMTP section holds only the skeleton's empty recipients element. The net-alert
    // section carries an unknown child that apply must keep.
    ASSERT_TRUE(load("<net-alert><other>x</other><enable>True</enable></net-alert>"));
    SMTPAlertObj& m = props.SMTPAlert();
    // With the port at 0, apply writes an empty <port/>. This differs from activity-flush-count
    // and the SSL ports, which write a literal 0.
    m.port = 0;
    m.Subject = "Alert <1> & \"2\"";
    // The second identical add is refused with one box, so only one recipient reaches the file.
    m.addRecipient("b@x.com");
    m.addRecipient("b@x.com");
    EXPECT_EQ(dialogs.boxes.back().text, "Recipient b@x.com is already in the list");
    m.apply();
    // The recipients container already existed, so it stays first. The missing scalars are
    // appended after it in the section's order: enable, server, port, subject, from. Quotes are
    // not escaped in element text; only <, > and & are.
    EXPECT_EQ(element("smtp-alert"),
              "<smtp-alert><recipients><recipient>b@x.com</recipient></recipients><enable>False</enable><server/>"
              "<port/><subject>Alert &lt;1&gt; &amp; \"2\"</subject><from/></smtp-alert>");
    m.port = 2525;
    m.recipients.clear();
    m.apply();
    // A non-zero port is written as its decimal text. Clearing the recipients leaves an empty
    // container.
    EXPECT_EQ(compact(root().firstChildElement("smtp-alert").firstChildElement("port")), "<port>2525</port>");
    EXPECT_EQ(compact(root().firstChildElement("smtp-alert").firstChildElement("recipients")), "<recipients/>");
    NetAlertObj& n = props.NetAlert();
    n.Enable = false;
    n.addRecipient("pc");
    n.apply();
    // The unknown <other> child keeps its place ahead of the rewritten enable and the added
    // recipients.
    EXPECT_EQ(element("net-alert"),
              "<net-alert><other>x</other><enable>False</enable><recipients><recipient>pc</recipient></recipients>"
              "</net-alert>");

    // A non-numeric port, the spelling "on", and 2147483648 (one past the largest 32-bit signed
    // value) each fail the load.
    for (const char* bad : {"<smtp-alert><port>25x</port></smtp-alert>", "<smtp-alert><enable>on</enable></smtp-alert>",
                            "<smtp-alert><port>2147483648</port></smtp-alert>"}) {
        // The box list is cleared on each pass so the count covers only this fragment.
        dialogs.boxes.clear();
        EXPECT_FALSE(load(bad)) << bad;
        EXPECT_EQ(dialogs.boxes.size(), 1u) << bad;
    }
}

TEST_F(ModelSections, Logging) {
    // Syslog reads as on when its switch is missing, empty or only whitespace; only an explicit
    // false value such as "False" or "0" turns it off. Numbers are trimmed, so "\n 500 \n" reads
    // as 500.
    struct Row {
        const char* fragment;
        bool sysLog;
        int32_t flush;
        Texts requests;
        Texts responses;
    } rows[] = {
        {"<syslog><enable>False</enable></syslog><activity-flush-count>1000</activity-flush-count>"
         "<log-request-headers><log-request-header>Referer</log-request-header><log-request-header/>"
         "</log-request-headers><log-response-headers><log-response-header>Set-Cookie</log-response-header>"
         "</log-response-headers>",
         false, 1000, {"Referer"}, {"Set-Cookie"}},
        // A missing switch is the engine's default (on), not off.
        {"", true, 0, {}, {}},
        {"<syslog/>", true, 0, {}, {}},
        {"<syslog><enable></enable></syslog>", true, 0, {}, {}},
        {"<syslog><enable>\n\t\t</enable></syslog><activity-flush-count>\n 500 \n</activity-flush-count>", true,
         500, {}, {}},
        {"<syslog><enable>0</enable></syslog><activity-flush-count>40000</activity-flush-count>", false, 40000, {}, {}},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(load(r.fragment)) << r.fragment;
        LoggingObj& l = props.Logging();
        EXPECT_EQ(l.SysLog, r.sysLog) << r.fragment;
        EXPECT_EQ(l.ActivityFlushCount, r.flush) << r.fragment;
        EXPECT_EQ(l.requestHeaders, r.requests) << r.fragment;
        EXPECT_EQ(l.responseHeaders, r.responses) << r.fragment;
        // StatsLog stays false unless the document has statistics/collect-http set true.
        EXPECT_FALSE(l.StatsLog);
    }
    // The statistics element is not part of the skeleton, so it is present only when the file has
    // it.
    ASSERT_TRUE(load("<statistics><collect-http>True</collect-http></statistics>"));
    EXPECT_TRUE(props.Logging().StatsLog);

    ASSERT_TRUE(load(""));
    LoggingObj& l = props.Logging();
    l.StatsLog = true;
    // Each header list refuses an exact duplicate with one box, so two boxes follow the four
    // calls.
    l.addReqHeader("Referer");
    l.addReqHeader("Referer");
    l.addResHeader("Server");
    l.addResHeader("Server");
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, "Request Header Referer is already in the list");
    EXPECT_EQ(dialogs.boxes[1].text, "Request Header Server is already in the list");
    l.apply();
    // The skeleton's empty syslog gets its enable child. The statistics element is created because
    // it was absent, and a flush count of 0 is written as "0".
    EXPECT_EQ(element("syslog"), "<syslog><enable>True</enable></syslog>");
    EXPECT_EQ(element("statistics"), "<statistics><collect-http>True</collect-http></statistics>");
    EXPECT_EQ(element("activity-flush-count"), "<activity-flush-count>0</activity-flush-count>");
    EXPECT_EQ(element("log-request-headers"),
              "<log-request-headers><log-request-header>Referer</log-request-header></log-request-headers>");
    EXPECT_EQ(element("log-response-headers"),
              "<log-response-headers><log-response-header>Server</log-response-header></log-response-headers>");
    // Removing the only response header leaves the container self-closed.
    l.removeResHeader("Server");
    l.ActivityFlushCount = 1000;
    l.apply();
    EXPECT_EQ(element("activity-flush-count"), "<activity-flush-count>1000</activity-flush-count>");
    EXPECT_EQ(element("log-response-headers"), "<log-response-headers/>");
    // Reloading an empty document turns StatsLog off again. The value is reread from the document,
    // not kept from the earlier edit.
    ASSERT_TRUE(load(""));
    EXPECT_FALSE(props.Logging().StatsLog);
}

TEST_F(ModelSections, W3CLogging) {
    // When both Daily and Monthly are True, the period reads as W3C_DAILY. With no true period it
    // reads as W3C_NO_ROLLOVER. Field names match without regard to case ("DATE"), and unknown
    // names such as "x-other" are ignored.
    struct Row {
        const char* fragment;
        bool enable;
        const char* dir;
        int period;
        bool date, time, cip, status;
    } rows[] = {
        {"<enable>True</enable><log-file-directory>/var/log/vl</log-file-directory><truncate>False</truncate>"
         "<rollover-period><Hourly>False</Hourly><Daily>True</Daily><Weekly>False</Weekly><Monthly>True</Monthly>"
         "</rollover-period><fields><field>time</field><field>x-other</field><field>date</field></fields>",
         true, "/var/log/vl", W3C_DAILY, true, true, false, false},
        {"", false, "", W3C_NO_ROLLOVER, false, false, false, false},
        {"<rollover-period><Daily>true</Daily></rollover-period><fields><field>c-ip</field><field>s-status</field>"
         "<field>DATE</field></fields>",
         false, "", W3C_DAILY, false, false, true, true},
        {"<rollover-period><Monthly>True</Monthly></rollover-period>", false, "", W3C_MONTHLY, false, false, false,
         false},
    };
    for (const Row& r : rows) {
        // Each fragment is wrapped in the section's container so that rows list only the inner
        // elements.
        ASSERT_TRUE(load(std::string("<w3c-extended-log-file>") + r.fragment + "</w3c-extended-log-file>"))
            << r.fragment;
        W3CLoggingObj& w = props.W3CLogging();
        EXPECT_EQ(w.Enable, r.enable) << r.fragment;
        EXPECT_EQ(w.logDir, r.dir) << r.fragment;
        EXPECT_EQ(w.RollOverPeriod(), r.period) << r.fragment;
        EXPECT_EQ(w.DateField, r.date) << r.fragment;
        EXPECT_EQ(w.TimeField, r.time) << r.fragment;
        EXPECT_EQ(w.CIPField, r.cip) << r.fragment;
        EXPECT_EQ(w.SStatusField, r.status) << r.fragment;
        EXPECT_FALSE(w.SCBytesField);
    }

    ASSERT_TRUE(load("<w3c-extended-log-file><!-- dir --><rollover-period><Daily>True</Daily><Monthly>True</Monthly>"
                     "</rollover-period><fields><field>time</field><field>date</field></fields>"
                     "</w3c-extended-log-file>"));
    W3CLoggingObj& w = props.W3CLogging();
    // The period still reads W3C_DAILY afterwards, which is the value loaded from the file.
    w.setRollOverPeriod(7);
    EXPECT_EQ(w.RollOverPeriod(), W3C_DAILY);
    w.SCBytesField = true;
    w.CSURIQueryField = true;
    w.logDir = "/logs";
    w.apply();
    // The comment and rollover-period keep their places. Only the chosen period is True, so
    // Monthly becomes False, and the missing Hourly and Weekly are appended. Fields are rewritten
    // in a fixed order (date, time, cs-uri-query, sc-bytes), not in the file's order. Then the
    // missing enable, log-file-directory and truncate are added.
    EXPECT_EQ(element("w3c-extended-log-file"),
              "<w3c-extended-log-file><!-- dir --><rollover-period><Daily>True</Daily><Monthly>False</Monthly>"
              "<Hourly>False</Hourly><Weekly>False</Weekly></rollover-period><fields><field>date</field>"
              "<field>time</field><field>cs-uri-query</field><field>sc-bytes</field></fields><enable>False</enable>"
              "<log-file-directory>/logs</log-file-directory><truncate>False</truncate></w3c-extended-log-file>");
    // With no rollover, all four period elements are written False. With no field selected, fields
    // is left empty.
    w.setRollOverPeriod(W3C_NO_ROLLOVER);
    w.DateField = w.TimeField = w.CSURIQueryField = w.SCBytesField = false;
    w.apply();
    EXPECT_EQ(compact(root().firstChildElement("w3c-extended-log-file").firstChildElement("rollover-period")),
              "<rollover-period><Daily>False</Daily><Monthly>False</Monthly><Hourly>False</Hourly>"
              "<Weekly>False</Weekly></rollover-period>");
    EXPECT_EQ(compact(root().firstChildElement("w3c-extended-log-file").firstChildElement("fields")), "<fields/>");

    // A non-boolean truncate value fails the whole load with a type mismatch.
    EXPECT_FALSE(load("<w3c-extended-log-file><truncate>maybe</truncate></w3c-extended-log-file>"));
    expectInitFailure("Type mismatch");
}

TEST_F(ModelSections, SSL) {
    // EncryptToWebServer reads true unless the file sets it off. Both ports are 32-bit numbers, so
    // 40443 and 65535 load.
    struct Row {
        const char* fragment;
        bool enable;
        int32_t listenPort;
        bool encrypt;
        int32_t webPort;
        bool prompt;
        const char* cert;
    } rows[] = {
        {"<enable>True</enable><listen-port>443</listen-port><encrypt-to-web-server>False</encrypt-to-web-server>"
         "<web-server-port>8443</web-server-port><prompt-passphrase>True</prompt-passphrase>"
         "<cert-file>/etc/c.pem</cert-file>",
         true, 443, false, 8443, true, "/etc/c.pem"},
        {"", false, 0, true, 0, false, ""},  // encryption to the server is on unless set off
        {"<listen-port>40443</listen-port><web-server-port>65535</web-server-port>", false, 40443, true, 65535, false,
         ""},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(load(std::string("<ssl>") + r.fragment + "</ssl>")) << r.fragment;
        SSLObj& s = props.SSL();
        EXPECT_EQ(s.Enable, r.enable) << r.fragment;
        EXPECT_EQ(s.ListenPort, r.listenPort) << r.fragment;
        EXPECT_EQ(s.EncryptToWebServer, r.encrypt) << r.fragment;
        EXPECT_EQ(s.WebServerPort, r.webPort) << r.fragment;
        EXPECT_EQ(s.PromptPassphrase, r.prompt) << r.fragment;
        EXPECT_EQ(s.CertFile, r.cert) << r.fragment;
    }

    // buffer-size is left to the engine, as the engineOnly set below states. Apply keeps it as it
    // was and writes every other field after the existing elements.
    ASSERT_TRUE(load("<ssl><buffer-size>1024</buffer-size><dh-file>/d</dh-file></ssl>"));
    SSLObj& s = props.SSL();
    EXPECT_EQ(s.DHFile, "/d");
    s.CertKeyFile = "/k&.pem";
    s.ListenIP = "10.0.0.1";
    s.CACertFile = "/ca.pem";
    s.apply();
    // The zero ports are written as "0", empty strings as self-closed elements, and "&" in the key
    // path is escaped.
    EXPECT_EQ(element("ssl"),
              "<ssl><buffer-size>1024</buffer-size><dh-file>/d</dh-file><enable>False</enable>"
              "<listen-ip>10.0.0.1</listen-ip><listen-port>0</listen-port>"
              "<encrypt-to-web-server>True</encrypt-to-web-server><web-server-port>0</web-server-port>"
              "<prompt-passphrase>False</prompt-passphrase><cert-file/><cert-key-file>/k&amp;.pem</cert-key-file>"
              "<ca-cert-file>/ca.pem</ca-cert-file><random-file/></ssl>");

    // A port that is not a number fails the load.
    EXPECT_FALSE(load("<ssl><listen-port>https</listen-port></ssl>"));
    expectInitFailure("Type mismatch");
}

TEST_F(ModelSections, InputValidation) {
    // The filter strings are read only when special-character-filters holds exactly three char-set
    // elements. With two sets nothing is read. Among the sets, a later TEXT set overrides an
    // earlier one ("b" wins over "a"). Matching the field-type value is case-sensitive, so "text"
    // is not taken as TEXT. A filter of one space is kept untrimmed.
    struct Row {
        const char* fragment;
        bool formValidate, release, action, cookieValidate, strict, formCleanup;
        int16_t formDays, cookieSeconds;
        const char *text, *textArea, *password;
    } rows[] = {
        {"<form-validation><enable>False</enable><release-on-submit>False</release-on-submit>"
         "<action-required>False</action-required></form-validation><form-cleanup><enable>True</enable>"
         "<days>15</days><months>2</months></form-cleanup><cookie-validation><enable>False</enable>"
         "<strict>True</strict></cookie-validation><cookie-cleanup><seconds>30</seconds></cookie-cleanup>"
         "<special-character-filters><char-set field-type=\"PASSWORD\">&lt;&gt;</char-set>"
         "<char-set field-type=\"TEXT\"> </char-set><char-set field-type=\"TEXTAREA\">'\"</char-set>"
         "</special-character-filters>",
         false, false, false, false, true, true, 15, 30, " ", "'\"", "<>"},
        // Missing switches read as the engine's defaults.
        {"", true, true, true, true, false, false, 0, 0, "", "", ""},
        {"<form-cleanup><days></days></form-cleanup><special-character-filters><char-set field-type=\"TEXT\">a"
         "</char-set><char-set field-type=\"TEXTAREA\">b</char-set></special-character-filters>",
         true, true, true, true, false, false, 0, 0, "", "", ""},  // two sets: not read
        {"<special-character-filters><char-set field-type=\"TEXT\">a</char-set><char-set field-type=\"TEXT\">b"
         "</char-set><char-set field-type=\"text\">c</char-set></special-character-filters>",
         true, true, true, true, false, false, 0, 0, "b", "", ""},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(load(r.fragment)) << r.fragment;
        InputValidationObj& v = props.InputValidation();
        EXPECT_EQ(v.EnableFormValidate, r.formValidate) << r.fragment;
        EXPECT_EQ(v.ReleaseOnSubmit, r.release) << r.fragment;
        EXPECT_EQ(v.ActionRequired, r.action) << r.fragment;
        EXPECT_EQ(v.EnableCookieValidate, r.cookieValidate) << r.fragment;
        EXPECT_EQ(v.StrictValue, r.strict) << r.fragment;
        EXPECT_EQ(v.EnableFormCleanup, r.formCleanup) << r.fragment;
        EXPECT_EQ(v.FormCleanupDays, r.formDays) << r.fragment;
        EXPECT_EQ(v.CookieCleanupSeconds, r.cookieSeconds) << r.fragment;
        EXPECT_EQ(v.FilterText, r.text) << r.fragment;
        EXPECT_EQ(v.FilterTextArea, r.textArea) << r.fragment;
        EXPECT_EQ(v.FilterPassword, r.password) << r.fragment;
    }

    // Three sets: each keeps its place and attribute and takes its filter.
    ASSERT_TRUE(load("<form-cleanup><months>3</months></form-cleanup><special-character-filters>"
                     "<char-set field-type=\"TEXT\" x=\"1\">a</char-set><char-set field-type=\"TEXT\">b</char-set>"
                     "<char-set field-type=\"PASSWORD\">c</char-set></special-character-filters>"));
    InputValidationObj& v = props.InputValidation();
    // Each set takes the filter its field-type names, so both TEXT sets get FilterText. With no
    // TEXTAREA set, FilterTextArea is written nowhere, and the PASSWORD set keeps the "c" it was
    // read with.
    v.FilterText = "<&>";
    v.FilterTextArea = "never written";
    v.FormCleanupDays = 0;
    // A zero age is written as an empty element, as with days below, while hours gets 12. months
    // is left as it was.
    v.FormCleanupHours = 12;
    v.apply();
    EXPECT_EQ(element("special-character-filters"),
              "<special-character-filters><char-set field-type=\"TEXT\" x=\"1\">&lt;&amp;&gt;</char-set>"
              "<char-set field-type=\"TEXT\">&lt;&amp;&gt;</char-set><char-set field-type=\"PASSWORD\">c</char-set>"
              "</special-character-filters>");
    EXPECT_EQ(element("form-cleanup"),
              "<form-cleanup><months>3</months><enable>False</enable><days/><hours>12</hours><minutes/><seconds/>"
              "</form-cleanup>");
    // The skeleton's empty form-validation gets the three switches at their default on values.
    EXPECT_EQ(element("form-validation"),
              "<form-validation><enable>True</enable><release-on-submit>True</release-on-submit>"
              "<action-required>True</action-required></form-validation>");

    // Any other number of sets: three new ones in the fixed order.
    ASSERT_TRUE(load("<special-character-filters><char-set field-type=\"TEXT\">a</char-set>"
                     "</special-character-filters><z/>"));
    // The single TEXT set was not read, so its "a" is lost when the three fresh sets replace it.
    // The container keeps its place before <z/>.
    props.InputValidation().FilterPassword = "p";
    props.InputValidation().apply();
    EXPECT_EQ(element("special-character-filters"),
              "<special-character-filters><char-set field-type=\"TEXT\"/><char-set field-type=\"TEXTAREA\"/>"
              "<char-set field-type=\"PASSWORD\">p</char-set></special-character-filters>");
    EXPECT_EQ(rootChildren().substr(0, 28), "special-character-filters,z,");

    struct Bad {
        const char* fragment;
        const char* description;
    } bad[] = {
        {"<form-cleanup><days>99999999999</days></form-cleanup>", "Overflow"},  // ages hold 32 bits
        {"<cookie-validation><strict>strict</strict></cookie-validation>", "Type mismatch"},
        {"<special-character-filters><char-set>a</char-set><char-set field-type=\"TEXT\"/><char-set/>"
         "</special-character-filters>",
         "Invalid use of Null"},
    };
    // Each bad fragment must fail on its own with one box carrying the listed description.
    for (const Bad& b : bad) {
        dialogs.boxes.clear();
        EXPECT_FALSE(load(b.fragment)) << b.fragment;
        expectInitFailure(b.description);
    }
}

TEST_F(ModelSections, Advanced) {
    // MaxConnections and KeepAliveTimeOut are 16-bit, and MaxListenQueue is 32-bit. A fractional
    // timeout is rounded with halves going to the even neighbour: 7.5 reads as 8 and 2.5 as 2.
    // HideServerId and ProcessJavascript read as on when missing, and methods differing only in
    // case are both kept.
    struct Row {
        const char* fragment;
        int16_t maxConnections;
        int32_t listenQueue;
        int16_t keepAlive;
        bool hide, passive, scripts;
        Texts methods;
    } rows[] = {
        {"<max-connections>50</max-connections><max-listen-queue>511</max-listen-queue>"
         "<keep-alive-timeout>15</keep-alive-timeout><hide-server-identity>False</hide-server-identity>"
         "<passive-mode>True</passive-mode><process-javascript>False</process-javascript>"
         "<http-methods><http-method>GET</http-method><http-method>get</http-method></http-methods>",
         50, 511, 15, false, true, false, {"GET", "get"}},
        {"", 0, 0, 0, true, false, true, {}},
        {"<keep-alive-timeout>7.5</keep-alive-timeout><max-listen-queue>65535</max-listen-queue>", 0, 65535, 8, true,
         false, true, {}},
        {"<keep-alive-timeout>2.5</keep-alive-timeout>", 0, 0, 2, true, false, true, {}},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(load(r.fragment)) << r.fragment;
        AdvObj& a = props.Adv();
        EXPECT_EQ(a.MaxConnections, r.maxConnections) << r.fragment;
        EXPECT_EQ(a.MaxListenQueue, r.listenQueue) << r.fragment;
        EXPECT_EQ(a.KeepAliveTimeOut, r.keepAlive) << r.fragment;
        EXPECT_EQ(a.HideServerId, r.hide) << r.fragment;
        EXPECT_EQ(a.PassiveMode, r.passive) << r.fragment;
        EXPECT_EQ(a.ProcessJavascript, r.scripts) << r.fragment;
        EXPECT_EQ(a.HTTPMethods, r.methods) << r.fragment;
    }

    ASSERT_TRUE(load("<keep-alive-timeout>2.5</keep-alive-timeout><http-methods><http-method>GET</http-method>"
                     "</http-methods>"));
    AdvObj& a = props.Adv();
    // The method check is exact, so "GET" is refused with a box and "get" is accepted. Removing
    // "GET" then leaves only "get".
    a.addHTTPMethod("GET");
    EXPECT_EQ(dialogs.boxes.back().text, "HTTP Method GET is already in the list");
    a.addHTTPMethod("get");
    a.removeHTTPMethod("GET");
    a.apply();
    // The rounded value 2 is written back, not 2.5, and a zero connection limit is written as "0".
    EXPECT_EQ(element("keep-alive-timeout"), "<keep-alive-timeout>2</keep-alive-timeout>");
    EXPECT_EQ(element("max-connections"), "<max-connections>0</max-connections>");
    EXPECT_EQ(element("hide-server-identity"), "<hide-server-identity>True</hide-server-identity>");
    EXPECT_EQ(element("http-methods"), "<http-methods><http-method>get</http-method></http-methods>");

    dialogs.boxes.clear();
    // 32768 is one past the largest 16-bit signed value, so MaxConnections overflows and the load
    // fails.
    EXPECT_FALSE(load("<max-connections>32768</max-connections>"));
    expectInitFailure("Overflow");
}

TEST_F(ModelSections, RemoteAdministration) {
    // The listen port is kept as text, so 70000 loads unchanged. Empty client-ip elements are
    // dropped.
    struct Row {
        const char* fragment;
        bool enable;
        const char* port;
        const char* ip;
        const char* password;
        Texts clients;
    } rows[] = {
        {"<remote-admin><enable>True</enable><listen-ip>127.0.0.1</listen-ip><listen-port>1111</listen-port>"
         "<password>0c9669ec677a29edba9daea8a68227df</password><client-ips><client-ip>10.0.0.1</client-ip>"
         "<client-ip/></client-ips></remote-admin>",
         true, "1111", "127.0.0.1", "0c9669ec677a29edba9daea8a68227df", {"10.0.0.1"}},
        {"", false, "", "", "", {}},
        {"<remote-admin><listen-port>70000</listen-port></remote-admin>", false, "70000", "", "", {}},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(load(r.fragment)) << r.fragment;
        FarstewardObj& f = props.Farsteward();
        EXPECT_EQ(f.Enable, r.enable) << r.fragment;
        EXPECT_EQ(f.ListenPort, r.port) << r.fragment;
        EXPECT_EQ(f.ListenIP, r.ip) << r.fragment;
        EXPECT_EQ(f.password, r.password) << r.fragment;
        EXPECT_EQ(f.entries, r.clients) << r.fragment;
    }

    // Missing elements are added in the section's order, after the client
    // list that init ensured.
    ASSERT_TRUE(load("<remote-admin/>"));
    // The added elements appear in the order listen-port, enable, password, listen-ip.
    props.Farsteward().apply();
    EXPECT_EQ(element("remote-admin"),
              "<remote-admin><client-ips/><listen-port/><enable>False</enable><password/><listen-ip/></remote-admin>");

    // Turned off, every field is still written: a change made meanwhile stays.
    ASSERT_TRUE(load("<remote-admin><enable>True</enable><password>old</password><client-ips>"
                     "<client-ip note=\"office\">10.0.0.1</client-ip></client-ips></remote-admin>"));
    // Even with the section off, apply writes the new password and the added client. The existing
    // client keeps its note attribute, and the duplicate add is refused with a box.
    FarstewardObj& f = props.Farsteward();
    f.Enable = false;
    f.password = "0c9669ec677a29edba9daea8a68227df";
    f.addEntry("10.0.0.2");
    f.addEntry("10.0.0.1");
    EXPECT_EQ(dialogs.boxes.back().text, "IP Address 10.0.0.1 is already in the list");
    f.apply();
    EXPECT_EQ(element("remote-admin"),
              "<remote-admin><enable>False</enable><password>0c9669ec677a29edba9daea8a68227df</password>"
              "<client-ips><client-ip note=\"office\">10.0.0.1</client-ip><client-ip>10.0.0.2</client-ip>"
              "</client-ips><listen-port/><listen-ip/></remote-admin>");

    // init reports its own failure, keeps what it read before it, and the
    // document loads.
    dialogs.boxes.clear();
    // This section differs from the others: its own init shows a box titled for remote admin, yet
    // load still succeeds. Reading stops at the bad enable value. The port and IP read before it
    // are kept. The password after it is not read, so it keeps the value from the earlier load
    // rather than "p".
    EXPECT_TRUE(load("<remote-admin><listen-port>1111</listen-port><listen-ip>1.2.3.4</listen-ip>"
                     "<enable>yes</enable><password>p</password></remote-admin>"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].title, "Remote Admin Obj runtime error");
    EXPECT_EQ(dialogs.boxes[0].text,
              "Method:\t\tFarstewardObj init method\r\nSource:\t\tVLLT\r\nError:\t\tDh   (13)\r\n"
              "Description:\tType mismatch");
    EXPECT_EQ(props.Farsteward().ListenPort, "1111");
    EXPECT_EQ(props.Farsteward().ListenIP, "1.2.3.4");
    EXPECT_EQ(props.Farsteward().password, "0c9669ec677a29edba9daea8a68227df");  // as before
}

// Each scalar setting the console edits is one member of one section, and
// apply writes that member at the row's path, which init reads back.
TEST_F(ModelSections, EveryEditedSettingIsOneMemberWrittenAtItsPath) {
    ASSERT_TRUE(load(""));
    // Each VLSetting row seen is recorded. A failed insert means two fields of the tables are
    // bound to the same row.
    std::set<const VLSetting*> bound;
    // Every field gets a distinct value 1, 2, 3 and so on, so a write that lands on another
    // field's path shows up as the wrong number. Starting at 1 also avoids zeros, which some
    // fields write as empty elements.
    int marker = 0;
    // The generic lambda takes any section with its settings() table. Obj is the section's own
    // type, so the table's member pointers apply to it.
    auto check = [&](auto& section, const auto& fields) {
        using Obj = std::decay_t<decltype(section)>;
        for (const SettingField<Obj>& f : fields.fields) {
            EXPECT_TRUE(bound.insert(f.row).second) << f.row->path << " is bound twice";
            ++marker;
            std::string want = std::to_string(marker);
            // Each field sets one of text, shortNumber, number or flag, and the marker is written
            // through that member pointer. For example, the fifth field written gets 5, and "5" is
            // expected at its path.
            if (f.text) section.*f.text = want;
            if (f.shortNumber) section.*f.shortNumber = static_cast<int16_t>(marker);
            if (f.number) section.*f.number = marker;
            if (f.flag) {
                // A flag is set to the opposite of its default for that path, so the value written
                // can be told apart from the default.
                section.*f.flag = !VLSetting_flagDefault(f.row->path);
                want = section.*f.flag ? "True" : "False";
            }
            // apply runs after every field, so each check sees that field's own write.
            section.apply();
            XMLNode at = root();
            std::stringstream path(f.row->path);
            // The path is walked one '/'-separated part at a time, taking the first child element
            // with that name; "x/y" means root, then x, then y.
            for (std::string part; std::getline(path, part, '/');) at = at.firstChildElement(part);
            EXPECT_EQ(at.text(), want) << f.row->path;
        }
    };
    // The path-list sections Doorways and Freefolders have no scalar table and are not checked
    // here.
    check(props.Hostcard(), HostcardObj::settings());
    check(props.SMTPAlert(), SMTPAlertObj::settings());
    check(props.NetAlert(), NetAlertObj::settings());
    check(props.Logging(), LoggingObj::settings());
    check(props.W3CLogging(), W3CLoggingObj::settings());
    check(props.Adv(), AdvObj::settings());
    check(props.SSL(), SSLObj::settings());
    check(props.InputValidation(), InputValidationObj::settings());
    check(props.Farsteward(), FarstewardObj::settings());

    // The console leaves the SSL buffer and the clean-up months to the
    // engine; the lists are written by hand.
    const std::set<VLSettingId> engineOnly = {VLS_SSL_BUFFER_SIZE, VLS_FORM_CLEANUP_MONTHS, VLS_COOKIE_CLEANUP_MONTHS};
    for (const VLSetting* s = VLSetting_begin(); s != VLSetting_end(); ++s) {
        // A row read by hand with no store is a list. Every other row outside engineOnly must be
        // bound exactly once, so a new setting row has to go into a settings() table, be a list,
        // or be added to engineOnly.
        bool list = s->read == VLREAD_BY_HAND && !VLSetting_hasStore(s);
        EXPECT_EQ(bound.count(s) == 1, !list && !engineOnly.count(s->id)) << s->path;
    }

    // What was written reads back.
    auto same = [](const auto& a, const auto& b, const auto& fields) {
        using Obj = std::decay_t<decltype(a)>;
        for (const SettingField<Obj>& f : fields.fields) {
            // The comparison used depends on which member pointer the field sets. A field with
            // none of text, flag or shortNumber falls through to number.
            bool equal = f.text ? a.*f.text == b.*f.text
                         : f.flag ? a.*f.flag == b.*f.flag
                         : f.shortNumber ? a.*f.shortNumber == b.*f.shortNumber
                                         : a.*f.number == b.*f.number;
            EXPECT_TRUE(equal) << f.row->path;
        }
    };
    // The copies are taken before SetXMLFile rereads the sections, so they hold the values that
    // were just written.
    const HostcardObj hostcard = props.Hostcard();
    const SSLObj ssl = props.SSL();
    const InputValidationObj validation = props.InputValidation();
    const FarstewardObj admin = props.Farsteward();
    // The document is written to a file and loaded back, completing a round trip through text.
    vltest::write_text(path("VLProperties.xml"), props.document().toText());
    ASSERT_TRUE(props.SetXMLFile(path("VLProperties.xml")));
    same(props.Hostcard(), hostcard, HostcardObj::settings());
    same(props.SSL(), ssl, SSLObj::settings());
    same(props.InputValidation(), validation, InputValidationObj::settings());
    same(props.Farsteward(), admin, FarstewardObj::settings());
}

TEST_F(ModelSections, ApplyBeforeInitFails) {
    // This object has never had SetXMLFile called on it, so none of its sections has a document to
    // write into.
    PropXMLObj fresh;
    struct Apply {
        const char* name;
        std::function<void()> run;
    } applies[] = {
        {"Hostcard", [&] { fresh.Hostcard().apply(); }},
        {"Doorways", [&] { fresh.Doorways().apply(); }},
        {"Freefolders", [&] { fresh.Freefolders().apply(); }},
        {"SMTPAlert", [&] { fresh.SMTPAlert().apply(); }},
        {"NetAlert", [&] { fresh.NetAlert().apply(); }},
        {"Logging", [&] { fresh.Logging().apply(); }},
        {"W3CLogging", [&] { fresh.W3CLogging().apply(); }},
        {"Adv", [&] { fresh.Adv().apply(); }},
        {"SSL", [&] { fresh.SSL().apply(); }},
        {"InputValidation", [&] { fresh.InputValidation().apply(); }},
        {"Farsteward", [&] { fresh.Farsteward().apply(); }},
    };
    for (const Apply& a : applies) {
        try {
            a.run();
            // This is reached only if apply returned normally. Exceptions other than RuntimeError
            // are not caught here and fail the test.
            ADD_FAILURE() << a.name;
        } catch (const RuntimeError& e) {
            // Every section must report the same error number when applied before init.
            EXPECT_EQ(e.number, VLERR_NO_OBJECT) << a.name;
        }
    }
}

}  // namespace
