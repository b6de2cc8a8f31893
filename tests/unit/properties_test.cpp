/*
 * Tests that build a settings record from an XML file with VLProperties_new and read it back
 * through its getters, completeness check, print routine and setters. It also covers the mail and
 * SSL records the settings hold. The Properties fixture writes each document to props.xml in a
 * per-test directory. Every record it loads is kept and deleted in TearDown. Most checks compare
 * what the code writes to the activity log, read through activity(), against expected fragments.
 * The reading tests run one table of documents, each paired with a check of getters, so a new
 * setting usually needs only a new table row.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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
#include "VLProperties.h"
#include "W3CFieldList.h"
#include "vltest.h"

namespace fs = std::filesystem;

namespace {

// A file of root-level text wrapped in the root element.
std::string doc(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<Veltra-properties version=\"1.1\">\n" + body + "\n</Veltra-properties>\n";
}

// The minimal complete file plus body.
std::string with_server(const std::string& body) { return doc("<web-server-name>web</web-server-name>\n" + body); }

// Walks the method list with first/next until next returns null, so names come back in file order;
// the read cases compare against {"GET", "POST"} and {"GET", "HEAD"} in that order.
std::vector<std::string> method_names(VLProperties* p) {
    std::vector<std::string> out;
    HTTPMethodList* l = VLProperties_methodList(p);
    for (HTTPMethod* m = HTTPMethodList_first(l); m; m = HTTPMethodList_next(l)) out.push_back(m->name);
    return out;
}

// Same walk over a recipient list; an entry with an empty name is kept as "", which is how the
// default network list shows as {""}.
std::vector<std::string> recipient_names(SMTPRecipientList* l) {
    std::vector<std::string> out;
    for (SMTPRecipient* r = SMTPRecipientList_first(l); r; r = SMTPRecipientList_next(l)) out.push_back(r->name);
    return out;
}

// Fixture giving each test its own directory from the base class template, with the activity log
// captured so tests can search what the code logged.
class Properties : public vltest::LoggedRootTest {
protected:
    Properties() : LoggedRootTest("/tmp/vl-props-XXXXXX") {}

    // Records returned by load(); a failed load returns null and is not recorded, so TearDown
    // never deletes null.
    std::vector<VLProperties*> loaded;

    // Records are deleted before the base teardown, so they are gone before the base class cleans
    // up its directory.
    void TearDown() override {
        for (VLProperties* p : loaded) VLProperties_delete(p);
        LoggedRootTest::TearDown();
        // activity_log_level is shared state, reset to 0 so a level left by one test does not
        // carry into the next.
        activity_log_level = 0;
    }

    // Writes to dir/name with props.xml as the default; the expected error messages below name
    // exactly this path.
    fs::path write(const std::string& text, const char* name = "props.xml") {
        fs::path f = dir / name;
        vltest::write_text(f, text);
        return f;
    }

    // Each call overwrites the same props.xml, so a test that loads several documents always reads
    // the latest text.
    VLProperties* load(const std::string& text) {
        VLProperties* p = VLProperties_new(write(text).c_str());
        if (p) loaded.push_back(p);
        return p;
    }
};

// ---------------------------------------------------------------------------
// Reading: one table of files checked against the getters
// ---------------------------------------------------------------------------

struct ReadCase {
    // Shown through SCOPED_TRACE, so a failing check names its row.
    const char* name;
    // Whole document text, usually built with doc() or with_server().
    std::string xml;
    // Runs only on a record that loaded; the test asserts non-null before calling it.
    std::function<void(VLProperties*)> check;
};

// Each row is one document and the getter values it must give. Rows run in order against the same
// props.xml, one record per row.
std::vector<ReadCase> read_cases() {
    return {
        {"defaults", doc("<web-server-name>web</web-server-name>"),
         [](VLProperties* p) {
             EXPECT_STREQ(VLProperties_webServerName(p), "web");
             // Optional texts that are not given read as null, not as an empty string.
             EXPECT_EQ(VLProperties_hostName(p), nullptr);
             EXPECT_EQ(VLProperties_listenIpAddress(p), nullptr);
             EXPECT_EQ(VLProperties_listenPort(p), 80);
             // The web-server port falls back to 80 like the listen port, not to the listen port's
             // value.
             EXPECT_EQ(VLProperties_serverPort(p), 80);
             EXPECT_EQ(VLProperties_keepAliveTimout(p), 15);
             EXPECT_EQ(VLProperties_maxListenQueue(p), 511);
             EXPECT_EQ(VLProperties_maxConnections(p), 50);
             EXPECT_EQ(VLProperties_activityFlushCount(p), 1000);
             // On by default.
             EXPECT_TRUE(VLProperties_hideHostcard(p));
             EXPECT_TRUE(VLProperties_validateCookies(p));
             EXPECT_TRUE(VLProperties_validateForms(p));
             EXPECT_TRUE(VLProperties_actionRequired(p));
             EXPECT_TRUE(VLProperties_releaseOnSubmit(p));
             EXPECT_TRUE(VLProperties_syslogEnabled(p));
             EXPECT_TRUE(VLProperties_encryptToWebServer(p));
             EXPECT_TRUE(VLProperties_processJavaScript(p));
             // Off by default.
             EXPECT_FALSE(VLProperties_siteTest(p));
             EXPECT_FALSE(VLProperties_smtpAlert(p));
             EXPECT_FALSE(VLProperties_netAlert(p));
             EXPECT_FALSE(VLProperties_collectHttpStats(p));
             EXPECT_FALSE(VLProperties_sslEnabled(p));
             EXPECT_FALSE(VLProperties_promptPassphrase(p));
             EXPECT_FALSE(VLProperties_strictCookies(p));
             EXPECT_FALSE(VLProperties_formCleanup(p));
             EXPECT_FALSE(VLProperties_cookieCleanup(p));
             EXPECT_FALSE(VLProperties_w3cLogEnabled(p));
             EXPECT_FALSE(VLProperties_w3cTruncate(p));
             EXPECT_FALSE(VLProperties_passiveMode(p));
             EXPECT_FALSE(VLProperties_adminConsoleEnabled(p));
             // Port 0 is the unset console port; isComplete refuses it only when the console is
             // enabled.
             EXPECT_EQ(VLProperties_adminListenPort(p), 0);
             EXPECT_EQ(VLProperties_w3cRolloverPeriod(p), 0);
             EXPECT_EQ(VLProperties_w3cLogDirectory(p), nullptr);
             HTTPSContext* ssl = VLProperties_sslContext(p);
             EXPECT_EQ(HTTPSContext_getListenPort(ssl), 443);
             EXPECT_EQ(HTTPSContext_getServerPort(ssl), 443);
             EXPECT_EQ(HTTPSContext_bufferSize(ssl), 1024);
             SMTPClient* mail = VLProperties_smtpClient(p);
             EXPECT_EQ(SMTPClient_port(mail), 25);
             // The mail server has a non-empty built-in default; only its presence is checked.
             ASSERT_NE(SMTPClient_server(mail), nullptr);
             EXPECT_STRNE(SMTPClient_server(mail), "");
             EXPECT_EQ(SMTPClient_senderLine(mail), nullptr);
             // Lists start empty; network messages go to this computer.
             EXPECT_TRUE(method_names(p).empty());
             EXPECT_EQ(HTTPRootList_count(VLProperties_rootList(p)), 0);
             // One recipient with an empty name, rather than an empty list, is the default for
             // network messages.
             EXPECT_EQ(recipient_names(VLProperties_netRecipientList(p)), std::vector<std::string>{""});
             EXPECT_EQ(SMTPRecipientList_count(VLProperties_smtpRecipientList(p)), 0);
         }},
        {"every section",
         doc(R"(
  <web-server-name> www.example.com </web-server-name>
  <host-name> site.example.com </host-name>
  <listen-ip> 10.0.0.1 </listen-ip>
  <listen-port>8000</listen-port>
  <server-port>8080</server-port>
  <keep-alive-timeout>30</keep-alive-timeout>
  <max-listen-queue>64</max-listen-queue>
  <max-connections>20</max-connections>
  <activity-flush-count>10</activity-flush-count>
  <hide-server-identity>False</hide-server-identity>
  <site-test>True</site-test>
  <passive-mode>True</passive-mode>
  <process-javascript>False</process-javascript>
  <http-methods><http-method> GET </http-method><http-method>POST</http-method></http-methods>
  <entry-points><entry-point start-page="1"> / </entry-point><entry-point>/index.html</entry-point></entry-points>
  <unprotected-dirs><unprotected-dir image-dir="1">/images</unprotected-dir></unprotected-dirs>
  <log-request-headers><log-request-header>Referer</log-request-header></log-request-headers>
  <log-response-headers><log-response-header>Set-Cookie:</log-response-header></log-response-headers>
  <special-character-filters><char-set field-type="TEXT"> &lt;&gt; </char-set><char-set>'</char-set></special-character-filters>
  <smtp-alert>
    <enable>True</enable><server> mail.example.com </server><port>2525</port>
    <subject> Alert </subject><from> fw@example.com</from>
    <recipients><recipient> a@example.com </recipient><recipient> </recipient><recipient>b@example.com</recipient></recipients>
  </smtp-alert>
  <net-alert><enable>True</enable><recipients><recipient> ops </recipient></recipients></net-alert>
  <statistics><collect-http>True</collect-http></statistics>
  <ssl>
    <enable>True</enable><prompt-passphrase>True</prompt-passphrase><listen-ip> 10.0.0.2 </listen-ip>
    <listen-port>8443</listen-port><web-server-port>9443</web-server-port><buffer-size>2048</buffer-size>
    <cert-file> /etc/vl/cert.pem </cert-file><cert-key-file>/etc/vl/key.pem</cert-key-file>
    <ca-cert-file>/etc/vl/ca.pem</ca-cert-file><random-file>/etc/vl/rand</random-file><dh-file>/etc/vl/dh.pem</dh-file>
    <encrypt-to-web-server>False</encrypt-to-web-server>
  </ssl>
  <cookie-validation><enable>False</enable><strict>True</strict></cookie-validation>
  <form-validation><enable>False</enable><action-required>False</action-required><release-on-submit>False</release-on-submit></form-validation>
  <form-cleanup><enable>True</enable><seconds>5</seconds><minutes>4</minutes><hours>6</hours><days>0</days><months>2</months></form-cleanup>
  <cookie-cleanup><enable>True</enable><days>3</days></cookie-cleanup>
  <w3c-extended-log-file>
    <enable>True</enable><truncate>True</truncate><log-file-directory> /var/log/vl </log-file-directory>
    <rollover-period><Hourly>False</Hourly><Daily>True</Daily><Weekly>False</Weekly><Monthly>False</Monthly></rollover-period>
    <fields><field> date </field><field></field><field>SC-BYTES</field><field>x-custom</field></fields>
  </w3c-extended-log-file>
  <syslog><enable>False</enable></syslog>
  <remote-admin>
    <enable>True</enable><listen-ip>127.0.0.1</listen-ip><listen-port> 1111 </listen-port>
    <password>0123456789abcdef0123456789abcdef</password>
    <client-ips><client-ip> 127.0.0.1 </client-ip><client-ip></client-ip></client-ips>
  </remote-admin>)"),
         [](VLProperties* p) {
             EXPECT_STREQ(VLProperties_webServerName(p), "www.example.com");
             EXPECT_STREQ(VLProperties_hostName(p), "site.example.com");
             EXPECT_STREQ(VLProperties_listenIpAddress(p), "10.0.0.1");
             EXPECT_EQ(VLProperties_listenPort(p), 8000);
             EXPECT_EQ(VLProperties_serverPort(p), 8080);
             EXPECT_EQ(VLProperties_keepAliveTimout(p), 30);
             EXPECT_EQ(VLProperties_maxListenQueue(p), 64);
             EXPECT_EQ(VLProperties_maxConnections(p), 20);
             EXPECT_EQ(VLProperties_activityFlushCount(p), 10);
             EXPECT_FALSE(VLProperties_hideHostcard(p));
             EXPECT_TRUE(VLProperties_siteTest(p));
             EXPECT_TRUE(VLProperties_passiveMode(p));
             EXPECT_FALSE(VLProperties_processJavaScript(p));

             EXPECT_EQ(method_names(p), (std::vector<std::string>{"GET", "POST"}));
             HTTPRootList* roots = VLProperties_rootList(p);
             ASSERT_EQ(HTTPRootList_count(roots), 2);
             // Entry points keep file order, and " / " is trimmed to "/".
             EXPECT_STREQ(HTTPRootList_first(roots)->url, "/");
             EXPECT_EQ(HTTPRootList_first(roots)->startPage, 1);
             // An entry point without the start-page attribute gets startPage 0.
             EXPECT_EQ(HTTPRootList_next(roots)->startPage, 0);
             HTTPOpenPath* open = HTTPOpenPathList_first(VLProperties_openPathList(p));
             ASSERT_NE(open, nullptr);
             EXPECT_STREQ(open->dir, "/images");
             EXPECT_TRUE(HTTPOpenPath_isImageDir(open));
             // A request header written without a colon gets one appended: "Referer" is stored as
             // "Referer:".
             EXPECT_STREQ(HTTPLogHeaderList_first(VLProperties_logRequestHeaderList(p))->name, "Referer:");
             // A name that already ends in a colon is not given a second one.
             EXPECT_STREQ(HTTPLogHeaderList_first(VLProperties_isLogResponseHeader(p))->name, "Set-Cookie:");
             HTMLFilterList* filters = VLProperties_filterList(p);
             ASSERT_EQ(HTMLFilterList_count(filters), 2);
             // The filter is found by "text" though written "TEXT", and " &lt;&gt; " is decoded
             // and trimmed to "<>".
             EXPECT_STREQ(HTMLFilter_get_chars(HTMLFilterList_find(filters, "text")), "<>");
             // A char-set without field-type is kept last with a null name.
             EXPECT_EQ(HTMLFilter_get_name(HTMLFilterList_last(filters)), nullptr);

             SMTPClient* mail = VLProperties_smtpClient(p);
             EXPECT_TRUE(VLProperties_smtpAlert(p));
             EXPECT_STREQ(SMTPClient_server(mail), "mail.example.com");
             EXPECT_EQ(SMTPClient_port(mail), 2525);
             // The subject line is built as "Subject: " plus the trimmed text plus CRLF.
             EXPECT_STREQ(SMTPClient_subjectLine(mail), "Subject: Alert\r\n");
             // The sender is taken as written, blanks included.
             EXPECT_STREQ(SMTPClient_senderLine(mail), "MAIL FROM:  fw@example.com\r\n");
             EXPECT_STREQ(SMTPClient_fromLine(mail), "From:  fw@example.com\r\n");
             // The blank recipient is dropped and the others are trimmed, so three entries give
             // two names.
             EXPECT_EQ(recipient_names(VLProperties_smtpRecipientList(p)),
                       (std::vector<std::string>{"a@example.com", "b@example.com"}));
             EXPECT_TRUE(VLProperties_netAlert(p));
             // A second recipient list, separate from the mail one; " ops " is trimmed to "ops".
             EXPECT_EQ(recipient_names(VLProperties_netRecipientList(p)), std::vector<std::string>{"ops"});
             EXPECT_TRUE(VLProperties_collectHttpStats(p));

             HTTPSContext* ssl = VLProperties_sslContext(p);
             EXPECT_TRUE(VLProperties_sslEnabled(p));
             EXPECT_TRUE(VLProperties_promptPassphrase(p));
             EXPECT_FALSE(VLProperties_encryptToWebServer(p));
             EXPECT_STREQ(HTTPSContext_getListenIpAddress(ssl), "10.0.0.2");
             EXPECT_EQ(HTTPSContext_getListenPort(ssl), 8443);
             EXPECT_EQ(HTTPSContext_getServerPort(ssl), 9443);
             EXPECT_EQ(HTTPSContext_bufferSize(ssl), 2048);
             // SSL file paths are trimmed like other texts.
             EXPECT_STREQ(HTTPSContext_getCertFile(ssl), "/etc/vl/cert.pem");
             EXPECT_STREQ(HTTPSContext_getKeyFile(ssl), "/etc/vl/key.pem");
             EXPECT_STREQ(HTTPSContext_getCaCertFile(ssl), "/etc/vl/ca.pem");
             EXPECT_STREQ(HTTPSContext_getRandomFile(ssl), "/etc/vl/rand");
             EXPECT_STREQ(HTTPSContext_getDhFile(ssl), "/etc/vl/dh.pem");

             EXPECT_FALSE(VLProperties_validateCookies(p));
             EXPECT_TRUE(VLProperties_strictCookies(p));
             EXPECT_FALSE(VLProperties_validateForms(p));
             EXPECT_FALSE(VLProperties_actionRequired(p));
             EXPECT_FALSE(VLProperties_releaseOnSubmit(p));
             EXPECT_TRUE(VLProperties_formCleanup(p));
             EXPECT_TRUE(VLProperties_cookieCleanup(p));
             CVTime* form = VLProperties_formCleanupAge(p);
             // Each unit of the cleanup age is stored as written, not carried over; days 0 stays 0
             // next to months 2.
             EXPECT_EQ(CVTime_seconds(form), 5u);
             EXPECT_EQ(CVTime_minutes(form), 4u);
             EXPECT_EQ(CVTime_hours(form), 6u);
             EXPECT_EQ(CVTime_days(form), 0u);
             EXPECT_EQ(CVTime_months(form), 2u);
             EXPECT_EQ(CVTime_days(VLProperties_cookieCleanupAge(p)), 3u);

             EXPECT_TRUE(VLProperties_w3cLogEnabled(p));
             EXPECT_TRUE(VLProperties_w3cTruncate(p));
             EXPECT_STREQ(VLProperties_w3cLogDirectory(p), "/var/log/vl");
             // Daily maps to period 2; the setter test maps 1 to 4 to Hourly, Daily, Weekly and
             // Monthly.
             EXPECT_EQ(VLProperties_w3cRolloverPeriod(p), 2);
             EXPECT_STREQ(VLProperties_w3cRolloverText(p), "Daily");
             W3CFieldList* fields = VLProperties_w3cFieldList(p);
             // The empty field element is dropped, so four field elements give three fields.
             ASSERT_EQ(W3CFieldList_count(fields), 3);
             // Field lookup ignores case; "sc-bytes" finds the field written "SC-BYTES".
             EXPECT_EQ(W3CField_code(W3CFieldList_find(fields, "date")), W3C_FIELD_DATE);
             EXPECT_EQ(W3CField_code(W3CFieldList_find(fields, "sc-bytes")), W3C_FIELD_SC_BYTES);
             // The stored name keeps the case it was written in.
             EXPECT_STREQ(W3CFieldList_find(fields, "sc-bytes")->name, "SC-BYTES");
             // A name with no known code is still kept, with code W3C_FIELD_UNKNOWN.
             EXPECT_EQ(W3CField_code(W3CFieldList_find(fields, "x-custom")), W3C_FIELD_UNKNOWN);
             EXPECT_FALSE(VLProperties_syslogEnabled(p));

             EXPECT_TRUE(VLProperties_adminConsoleEnabled(p));
             EXPECT_STREQ(VLProperties_adminListenIp(p), "127.0.0.1");
             EXPECT_EQ(VLProperties_adminListenPort(p), 1111);
             EXPECT_STREQ(VLProperties_adminPassword(p), "0123456789abcdef0123456789abcdef");
             RAClientIpList* ips = VLProperties_adminClientIpList(p);
             ASSERT_EQ(RAClientIpList_count(ips), 1);
             EXPECT_STREQ(RAClientIpList_first(ips)->ip, "127.0.0.1");
         }},
        {"names and booleans in any case",
         doc(R"(<WEB-Server-NAME>web</WEB-Server-NAME>
  <SMTP-Alert><ENABLE>true</ENABLE></SMTP-Alert>
  <Net-Alert><enable> True</enable></Net-Alert>
  <SITE-TEST>tRUE</SITE-TEST>
  <Hide-Server-Info>FALSE</Hide-Server-Info>
  <passive-mode>yes</passive-mode>
  <Entry-Points><Entry-Point START-PAGE="1">/a</Entry-Point><entry-point start-page="true">/b</entry-point></Entry-Points>
  <unprotected-dirs><unprotected-dir IMAGE-DIR="3">/x</unprotected-dir><unprotected-dir image-dir="2">/y</unprotected-dir></unprotected-dirs>
  <W3C-Extended-Log-File><Rollover-Period><monthly>TRUE</monthly></Rollover-Period></W3C-Extended-Log-File>)"),
         [](VLProperties* p) {
             // Element names match in any case, and "true" in lower case enables like "True".
             EXPECT_TRUE(VLProperties_smtpAlert(p));
             EXPECT_FALSE(VLProperties_netAlert(p));  // a blank before the word
             // Mixed-case "tRUE" is read as true too.
             EXPECT_TRUE(VLProperties_siteTest(p));
             // Written here as Hide-Server-Info, not hide-server-identity as in the row above, and
             // FALSE still clears the default-on setting.
             EXPECT_FALSE(VLProperties_hideHostcard(p));
             // "yes" is not a true word, so passive mode stays off.
             EXPECT_FALSE(VLProperties_passiveMode(p));
             HTTPRootList* roots = VLProperties_rootList(p);
             // START-PAGE="1" marks a start page while start-page="true" gives 0, so the attribute
             // value "true" does not count.
             EXPECT_EQ(HTTPRootList_first(roots)->startPage, 1);
             EXPECT_EQ(HTTPRootList_next(roots)->startPage, 0);
             HTTPOpenPathList* dirs = VLProperties_openPathList(p);
             // IMAGE-DIR="3" marks an image dir, while image-dir="2" on the next entry does not.
             EXPECT_TRUE(HTTPOpenPath_isImageDir(HTTPOpenPathList_first(dirs)));
             EXPECT_FALSE(HTTPOpenPath_isImageDir(HTTPOpenPathList_next(dirs)));
             // Monthly maps to period 4.
             EXPECT_EQ(VLProperties_w3cRolloverPeriod(p), 4);
         }},
        {"numeric prefixes", with_server(R"(<listen-port> 8000abc</listen-port>
  <max-connections>+20x</max-connections>
  <max-listen-queue>abc</max-listen-queue>
  <web-server-port>70000</web-server-port>
  <keep-alive-timeout>2.1</keep-alive-timeout>
  <activity-flush-count>-5</activity-flush-count>
  <smtp-alert><port>0</port></smtp-alert>
  <ssl><listen-port>0</listen-port><web-server-port>x</web-server-port></ssl>)"),
         [](VLProperties* p) {
             // The leading blank is skipped and trailing letters are ignored: " 8000abc" reads as
             // 8000.
             EXPECT_EQ(VLProperties_listenPort(p), 8000);
             // A leading plus is accepted: "+20x" reads as 20.
             EXPECT_EQ(VLProperties_maxConnections(p), 20);
             // Text with no leading digits reads as 0 here, not as the default 511.
             EXPECT_EQ(VLProperties_maxListenQueue(p), 0);
             EXPECT_EQ(VLProperties_serverPort(p), 4464);  // 16 bits of 70000; refused by isComplete
             // A fraction is rounded up: "2.1" gives 3.
             EXPECT_EQ(VLProperties_keepAliveTimout(p), 3);
             // A negative count is kept as written.
             EXPECT_EQ(VLProperties_activityFlushCount(p), -5);
             // Port 0 in smtp-alert leaves the mail port at its default of 25.
             EXPECT_EQ(SMTPClient_port(VLProperties_smtpClient(p)), 25);
             // For the SSL ports, both "0" and "x" leave 443 in place, unlike max-listen-queue
             // above, where "abc" became 0.
             EXPECT_EQ(HTTPSContext_getListenPort(VLProperties_sslContext(p)), 443);
             EXPECT_EQ(HTTPSContext_getServerPort(VLProperties_sslContext(p)), 443);
         }},
        // An empty number is the default, as a missing one is: what a console
        // writes for a box left empty.
        {"empty numbers are their defaults",
         with_server("<listen-port> </listen-port><web-server-port></web-server-port><max-connections/>"
                     "<max-listen-queue></max-listen-queue><keep-alive-timeout></keep-alive-timeout>"
                     "<activity-flush-count></activity-flush-count>"),
         [](VLProperties* p) {
             // A blank, empty or self-closing number element gives the default, and such a file
             // still passes isComplete.
             EXPECT_EQ(VLProperties_listenPort(p), 80);
             EXPECT_EQ(VLProperties_serverPort(p), 80);
             EXPECT_EQ(VLProperties_maxConnections(p), 50);
             EXPECT_EQ(VLProperties_maxListenQueue(p), 511);
             EXPECT_EQ(VLProperties_keepAliveTimout(p), 15);
             EXPECT_EQ(VLProperties_activityFlushCount(p), 1000);
             // The defaults that fill these empty elements are all in range, so the record counts
             // as complete.
             EXPECT_TRUE(VLProperties_isComplete(p));
         }},
        {"keep-alive zero only as the exact text", with_server("<keep-alive-timeout>0</keep-alive-timeout>"),
         [](VLProperties* p) { EXPECT_EQ(VLProperties_keepAliveTimout(p), 0); }},
        {"keep-alive that is no number is kept as a value isComplete refuses",
         with_server("<keep-alive-timeout>7</keep-alive-timeout><keep-alive-timeout>soon</keep-alive-timeout>"),
         [](VLProperties* p) { EXPECT_EQ(VLProperties_keepAliveTimout(p), -1); }},
        {"later values win, booleans only leave their default",
         doc(R"(<web-server-name>first</web-server-name><web-server-name>second</web-server-name>
  <listen-port>81</listen-port><listen-port>82</listen-port>
  <site-test>True</site-test><site-test>False</site-test>
  <process-javascript>False</process-javascript><process-javascript>True</process-javascript>
  <http-methods><http-method>GET</http-method></http-methods><http-methods><http-method>HEAD</http-method></http-methods>
  <w3c-extended-log-file><rollover-period><Hourly>True</Hourly><Weekly>True</Weekly><Daily>False</Daily></rollover-period></w3c-extended-log-file>)"),
         [](VLProperties* p) {
             // For texts and numbers the later element wins.
             EXPECT_STREQ(VLProperties_webServerName(p), "second");
             EXPECT_EQ(VLProperties_listenPort(p), 82);
             // A boolean element only moves a setting away from its default: True then False
             // leaves siteTest on.
             EXPECT_TRUE(VLProperties_siteTest(p));
             // Likewise, processJavaScript is on by default, so False turns it off and the later
             // True does not turn it back.
             EXPECT_FALSE(VLProperties_processJavaScript(p));
             // A second http-methods section adds to the list instead of replacing it: GET, then
             // HEAD.
             EXPECT_EQ(method_names(p), (std::vector<std::string>{"GET", "HEAD"}));
             // Hourly True and then Weekly True give 3 (Weekly); Daily False changes nothing.
             EXPECT_EQ(VLProperties_w3cRolloverPeriod(p), 3);
         }},
        {"unknown and misplaced elements are ignored",
         doc(R"(<web-server-name>web</web-server-name>
  <bogus attr="1">text<nested>x</nested></bogus>
  <ssl><web-server-name>inner</web-server-name><enable-ish>True</enable-ish></ssl>
  <enable>True</enable>
  <smtp-alert><listen-port>9</listen-port><entry-point>/in-section</entry-point></smtp-alert>
  <http-methods><http-method></http-method></http-methods>)"),
         [](VLProperties* p) {
             // web-server-name nested in ssl is not read as the root setting.
             EXPECT_STREQ(VLProperties_webServerName(p), "web");
             // Neither enable-ish inside ssl nor a root-level enable turns SSL on.
             EXPECT_FALSE(VLProperties_sslEnabled(p));
             // A listen-port inside smtp-alert does not set the root listen port.
             EXPECT_EQ(VLProperties_listenPort(p), 80);
             // An entry-point outside entry-points is ignored.
             EXPECT_EQ(HTTPRootList_count(VLProperties_rootList(p)), 0);
             // An empty http-method adds nothing.
             EXPECT_TRUE(method_names(p).empty());
         }},
        {"texts lose tabs and line breaks, entities decoded",
         doc("<web-server-name>\n\t www.exa\r\nmple.com \n</web-server-name>"
             "<host-name>a&amp;b<![CDATA[<c>]]></host-name>"),
         [](VLProperties* p) {
             // Tabs, CR and LF are removed wherever they stand, even mid-word ("exa\r\nmple"
             // joins), and the blanks at both ends are trimmed.
             EXPECT_STREQ(VLProperties_webServerName(p), "www.example.com");
             // An entity and a CDATA section join into one text: "a&b" plus "<c>".
             EXPECT_STREQ(VLProperties_hostName(p), "a&b<c>");
         }},
        {"empty sender is the product name, empty lists items dropped",
         with_server(R"(<smtp-alert><from></from><subject></subject></smtp-alert>
  <net-alert><recipients><recipient>  </recipient></recipients></net-alert>
  <unprotected-dirs><unprotected-dir>  </unprotected-dir><unprotected-dir>/keep</unprotected-dir></unprotected-dirs>
  <log-request-headers><log-request-header></log-request-header></log-request-headers>
  <log-response-headers><log-response-header> </log-response-header><log-response-header>Connection</log-response-header></log-response-headers>)"),
         [](VLProperties* p) {
             SMTPClient* mail = VLProperties_smtpClient(p);
             // An empty from element gives the product name "Veltra" in both the sender and From
             // lines.
             EXPECT_STREQ(SMTPClient_senderLine(mail), "MAIL FROM: Veltra\r\n");
             EXPECT_STREQ(SMTPClient_fromLine(mail), "From: Veltra\r\n");
             // An empty subject still gives a header line, with nothing between "Subject: " and
             // CRLF.
             EXPECT_STREQ(SMTPClient_subjectLine(mail), "Subject: \r\n");
             // The blank recipient is dropped, which leaves the default single empty entry.
             EXPECT_EQ(recipient_names(VLProperties_netRecipientList(p)), std::vector<std::string>{""});
             HTTPOpenPathList* dirs = VLProperties_openPathList(p);
             // The blank dir is dropped and "/keep" stays, so the count is 1.
             ASSERT_EQ(HTTPOpenPathList_count(dirs), 1);
             EXPECT_STREQ(HTTPOpenPathList_first(dirs)->dir, "/keep");
             // An empty header name adds nothing; " Connection" on the response side gains a
             // colon.
             EXPECT_EQ(HTTPLogHeaderList_count(VLProperties_logRequestHeaderList(p)), 0);
             HTTPLogHeaderList* resp = VLProperties_isLogResponseHeader(p);
             ASSERT_EQ(HTTPLogHeaderList_count(resp), 1);
             EXPECT_STREQ(HTTPLogHeaderList_first(resp)->name, "Connection:");
         }},
        {"empty optional texts keep their defaults",
         with_server(R"(<listen-ip> </listen-ip>
  <ssl><listen-ip></listen-ip></ssl>
  <w3c-extended-log-file><log-file-directory> </log-file-directory></w3c-extended-log-file>
  <remote-admin><listen-port> </listen-port><password></password><listen-ip/></remote-admin>)"),
         [](VLProperties* p) {
             // Blank or empty optional texts leave their null defaults, and a blank console port
             // leaves 0.
             EXPECT_EQ(VLProperties_listenIpAddress(p), nullptr);
             EXPECT_EQ(HTTPSContext_getListenIpAddress(VLProperties_sslContext(p)), nullptr);
             EXPECT_EQ(VLProperties_w3cLogDirectory(p), nullptr);
             EXPECT_EQ(VLProperties_adminListenPort(p), 0);
             EXPECT_EQ(VLProperties_adminPassword(p), nullptr);
             EXPECT_EQ(VLProperties_adminListenIp(p), nullptr);
         }},
    };
}

// The table runs in one test: ASSERT_NE stops the whole loop at the first document that fails to
// load, printing the log, and SCOPED_TRACE names the row.
TEST_F(Properties, ReadsEachFileAsItsGettersExpect) {
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.name);
        VLProperties* p = load(c.xml);
        ASSERT_NE(p, nullptr) << activity();
        c.check(p);
    }
}

TEST_F(Properties, LongestTextIsKeptAndALongerOneFailsTheLoad) {
    // 2047 characters is the longest element text accepted.
    std::string longest(2047, 'h');
    // The surrounding "\n\t" and "\n" make the raw text 2050 characters long, yet it loads, so the
    // limit applies after tabs and line breaks are dropped.
    VLProperties* p = load(doc("<host-name>\n\t" + longest + "\n</host-name>"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(VLProperties_hostName(p)), longest);

    // One more 'h' makes 2048 characters, and the whole load fails rather than cutting the text.
    EXPECT_EQ(load(doc("<host-name>" + longest + "h</host-name>")), nullptr);
    // The message gives the limit, the line (3, where the body starts) and the file path.
    EXPECT_NE(activity().find("element text longer than 2047 characters at line 3 of '" + (dir / "props.xml").string() +
                              "'"),
              std::string::npos);
}

// A document of another kind is no settings file, whatever it holds.
TEST_F(Properties, AnotherRootElementIsRefusedWithItsName) {
    // Content that would load under the right root is refused under <settings>.
    EXPECT_EQ(load("<?xml version=\"1.0\"?>\n<settings><web-server-name>web</web-server-name></settings>\n"),
              nullptr);
    EXPECT_NE(activity().find("root element <settings> of '" + (dir / "props.xml").string() +
                              "' is not <Veltra-properties>"),
              std::string::npos);
    // The same content under <Veltra-properties> loads.
    EXPECT_NE(load(doc("<web-server-name>web</web-server-name>")), nullptr);
}

// Comments are read once, whatever their size (the time it takes is
// measured in bench/).
TEST_F(Properties, SettingsAfterALargeCommentAreRead) {
    // 4 * 1024 * 1024 = 4,194,304 characters in each comment.
    std::string comment = "<!--" + std::string(4 * 1024 * 1024, 'c') + "-->";
    // The settings placed between and after the two comments must still be read.
    VLProperties* p = load(doc(comment + "<web-server-name>web</web-server-name>" + comment +
                               "<listen-port>8081</listen-port>"));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(VLProperties_webServerName(p), "web");
    EXPECT_EQ(VLProperties_listenPort(p), 8081);
}

TEST_F(Properties, LoadFailuresAreLogged) {
    // A null path returns null and logs "File name was not set!".
    EXPECT_EQ(VLProperties_new(nullptr), nullptr);
    EXPECT_EQ(VLProperties_new((dir / "missing.xml").c_str()), nullptr);
    // Ends inside an element.
    EXPECT_EQ(load("<?xml version=\"1.0\"?>\n<Veltra-properties>\n<web-server-name>x"), nullptr);
    EXPECT_EQ(load("<Veltra-properties>\n<b>\n</Veltra-properties>\n"), nullptr);

    // Both bad documents were written to the same props.xml, so both messages name that one path.
    std::string log = activity();
    EXPECT_NE(log.find("File name was not set!"), std::string::npos);
    EXPECT_NE(log.find("error opening '" + (dir / "missing.xml").string() + "'"), std::string::npos);
    // Each names the file: the engine's start-up line after it names it too.
    const std::string file = " of '" + (dir / "props.xml").string() + "'";
    EXPECT_NE(log.find("no element found at line 3" + file), std::string::npos) << log;
    EXPECT_NE(log.find("mismatched tag at line 3" + file), std::string::npos) << log;
}

TEST_F(Properties, TheSampleFileLoadsAndIsComplete) {
    // Three parent_path calls go from this file's directory up to the directory holding samples/.
    fs::path sample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "samples" / "VLProperties.xml";
    VLProperties* p = VLProperties_new(sample.c_str());
    // The record is pushed to loaded by hand because it was not made by load().
    ASSERT_NE(p, nullptr) << activity();
    loaded.push_back(p);
    EXPECT_TRUE(VLProperties_isComplete(p)) << activity();
    EXPECT_STREQ(VLProperties_webServerName(p), "127.0.0.1");
    EXPECT_EQ(VLProperties_serverPort(p), 8080);
    EXPECT_EQ(VLProperties_listenPort(p), 8000);
    // The sample's methods must come back in this order.
    EXPECT_EQ(method_names(p), (std::vector<std::string>{"GET", "POST", "HEAD", "OPTIONS"}));
    EXPECT_NE(HTTPRootList_find(VLProperties_rootList(p), "/"), nullptr);
    EXPECT_NE(HTTPRootList_find(VLProperties_rootList(p), "/index.html"), nullptr);
    // Browsers ask for it on every visit.
    EXPECT_NE(HTTPRootList_find(VLProperties_rootList(p), "/favicon.ico"), nullptr);
    // An open path matches a file below it: "/images/logo.gif" is found.
    EXPECT_NE(HTTPOpenPathList_find(VLProperties_openPathList(p), "/images/logo.gif"), nullptr);
    // Every other setting is at its default.
    EXPECT_TRUE(VLProperties_hideHostcard(p));
    EXPECT_FALSE(VLProperties_sslEnabled(p));
    EXPECT_FALSE(VLProperties_adminConsoleEnabled(p));
    EXPECT_EQ(VLProperties_maxConnections(p), 50);
    EXPECT_EQ(VLProperties_keepAliveTimout(p), 15);
    EXPECT_EQ(HTTPLogHeaderList_count(VLProperties_logRequestHeaderList(p)), 0);
    EXPECT_EQ(RAClientIpList_count(VLProperties_adminClientIpList(p)), 0);
    EXPECT_EQ(W3CFieldList_count(VLProperties_w3cFieldList(p)), 0);
}

// ---------------------------------------------------------------------------
// Completeness: the settings the engine cannot run with
// ---------------------------------------------------------------------------

TEST_F(Properties, IsCompleteRefusesWhatCannotRunAndSaysWhy) {
    // Each case loads a document, runs isComplete and looks for each reason in the log lines it
    // wrote.
    struct Case {
        const char* name;
        std::string xml;
        bool complete;
        // Fragments, not whole lines; "{file}" stands for the props.xml path and is filled in
        // before the search.
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"minimal", with_server(""), true, {}},
        {"no web server", doc("<listen-port>80</listen-port>"), false,
         {"Incomplete properties file. No <web-server-name> was specified in '{file}'."}},
        {"empty web server", doc("<web-server-name>  </web-server-name>"), false, {"No <web-server-name>"}},
        {"port wraps", with_server("<listen-port>70000</listen-port>"), false, {"Invalid <listen-port> 70000 in '{file}': must be 1 to 65535."}},
        {"port zero", with_server("<web-server-port>0</web-server-port>"), false, {"Invalid <web-server-port> 0 in"}},
        // What was typed, not what it reads as.
        {"port that is no number", with_server("<web-server-port> abc </web-server-port>"), false,
         {"Invalid <web-server-port> abc in '{file}': must be 1 to 65535."}},
        {"port with a sign", with_server("<listen-port>-80</listen-port>"), false, {"Invalid <listen-port> -80 in"}},
        {"highest port", with_server("<listen-port>65535</listen-port>"), true, {}},
        {"no client threads", with_server("<max-connections>0</max-connections>"), false,
         {"Invalid <max-connections> 0"}},
        {"too many client threads", with_server("<max-connections>1025</max-connections>"), false,
         {"Invalid <max-connections> 1025"}},
        {"most client threads", with_server("<max-connections>1024</max-connections>"), true, {}},
        {"no backlog", with_server("<max-listen-queue>-1</max-listen-queue>"), false,
         {"Invalid <max-listen-queue> -1"}},
        {"no keep-alive time", with_server("<keep-alive-timeout>0</keep-alive-timeout>"), false,
         {"Invalid <keep-alive-timeout> 0"}},
        {"negative keep-alive time", with_server("<keep-alive-timeout>-1</keep-alive-timeout>"), false,
         {"Invalid <keep-alive-timeout> -1 in '{file}': must be 1 to 3600."}},
        {"keep-alive time beyond any wait", with_server("<keep-alive-timeout>1e14</keep-alive-timeout>"), false,
         {"Invalid <keep-alive-timeout> 1e14 in"}},
        {"keep-alive time that is no number", with_server("<keep-alive-timeout>nan</keep-alive-timeout>"), false,
         {"Invalid <keep-alive-timeout> nan in"}},
        // Of two elements the later counts, in the message too.
        {"keep-alive time given twice",
         with_server("<keep-alive-timeout>soon</keep-alive-timeout><keep-alive-timeout>later</keep-alive-timeout>"),
         false, {"Invalid <keep-alive-timeout> later in"}},
        {"longest keep-alive time", with_server("<keep-alive-timeout>3600</keep-alive-timeout>"), true, {}},
        {"keep-alive time rounded up", with_server("<keep-alive-timeout>2.1</keep-alive-timeout>"), true, {}},
        {"ssl without certificate", with_server("<ssl><enable>True</enable></ssl>"), false,
         {"Missing SSL certifcate file", "SSL properties are incomplete in '{file}'"}},
        {"ssl port wraps",
         with_server("<ssl><enable>True</enable><cert-file>c.pem</cert-file><listen-port>70000</listen-port></ssl>"),
         false, {"Invalid SSL listen port: 70000"}},
        {"ssl complete", with_server("<ssl><enable>True</enable><cert-file>c.pem</cert-file></ssl>"), true, {}},
        {"ssl settings unused while off", with_server("<ssl><listen-port>70000</listen-port></ssl>"), true, {}},
        {"console without port", with_server("<remote-admin><enable>True</enable></remote-admin>"), false,
         {"Remote admin is enabled but its <listen-port> 0 in '{file}' is not 1 to 65535."}},
        {"console port that is no number",
         with_server("<remote-admin><enable>True</enable><listen-port>x1</listen-port></remote-admin>"), false,
         {"Remote admin is enabled but its <listen-port> x1 in"}},
        {"console with port",
         with_server("<remote-admin><enable>True</enable><listen-port>1111</listen-port></remote-admin>"), true, {}},
        {"mail port wraps", with_server("<smtp-alert><enable>True</enable><port>65536</port></smtp-alert>"), false,
         {"Invalid smtp-alert <port> 65536 in '{file}'"}},
        {"every reason is logged",
         doc("<listen-port>0</listen-port><max-connections>5000</max-connections>"), false,
         {"No <web-server-name>", "Invalid <listen-port> 0", "Invalid <max-connections> 5000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VLProperties* p = load(c.xml);
        ASSERT_NE(p, nullptr);
        // Only the log written after this point, by isComplete itself, is searched, so messages
        // from loading cannot match.
        size_t before = activity().size();
        // isComplete returns 1 or 0, compared as int.
        EXPECT_EQ(VLProperties_isComplete(p), c.complete ? 1 : 0);
        std::string added = activity().substr(before);
        for (std::string reason : c.reasons) {
            // Replaces the first "{file}" only (6 characters); each reason holds at most one.
            if (size_t at = reason.find("{file}"); at != std::string::npos) reason.replace(at, 6, (dir / "props.xml").string());
            EXPECT_NE(added.find(reason), std::string::npos) << reason << "\n" << added;
        }
        if (c.complete) {
            // A complete record must log nothing marked CVERR.
            EXPECT_EQ(added.find("CVERR"), std::string::npos) << added;
        }
    }
    // A null record counts as incomplete.
    EXPECT_EQ(VLProperties_isComplete(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Print
// ---------------------------------------------------------------------------

TEST_F(Properties, PrintWritesEverySettingButNoSecret) {
    // Zero-initialised, so every field not set next is zero.
    VLConf conf{};
    snprintf(conf.logFile, sizeof conf.logFile, "%s", "/var/log/vl/activity.log");
    // Level 3 is printed as "admin", as the expected lines show.
    conf.logLevel = 3;
    conf.truncateLog = 1;
    VLProperties* p = load(with_server(R"(
  <entry-points><entry-point start-page="1">/</entry-point></entry-points>
  <unprotected-dirs><unprotected-dir image-dir="1">/images</unprotected-dir></unprotected-dirs>
  <http-methods><http-method>GET</http-method></http-methods>
  <special-character-filters><char-set field-type="TEXT">&lt;</char-set></special-character-filters>
  <smtp-alert><subject>Alert</subject><from>fw@example.com</from></smtp-alert>
  <w3c-extended-log-file><fields><field>date</field></fields></w3c-extended-log-file>
  <remote-admin><password>feedfacefeedfacefeedfacefeedface</password>
    <client-ips><client-ip>10.1.1.1</client-ip></client-ips></remote-admin>)"));
    ASSERT_NE(p, nullptr);
    // The record keeps the pointer given, not a copy, as the next line checks.
    VLProperties_setConf(p, &conf);
    EXPECT_EQ(VLProperties_conf(p), &conf);
    VLProperties_print(p);
    std::string log = activity();
    // Labels are matched exactly as printed, padding included. Lines in a section start with a
    // tab, and list items under a section label with two tabs.
    for (const char* line : {"Properties from (", "log path:              /var/log/vl/activity.log",
                             "log level:             admin", "truncate log:          True",
                             "web server name:       web", "listen port:           80",
                             "activty flush count:   1000", "\trollover period:      Never",
                             "\tW3C extended log fields:", "\t\tdate", "\tsubject:              Subject: Alert",
                             "\tfrom:                 MAIL FROM: fw@example.com", "\tlisten port:           443",
                             "entry point(s):", "\t/\t(start page)", "valid HTTP method(s):",
                             "special character filter(s):", "\tTEXT\t'<'", "open path(s):",
                             "\t/images\t(image dir)", "remote admin:          False", "\tclient ip(s):",
                             "\t\t10.1.1.1"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The console password is never printed.
    EXPECT_EQ(log.find("feedface"), std::string::npos);
    // Unset texts are printed empty, never as "(null)".
    EXPECT_EQ(log.find("(null)"), std::string::npos);
}

TEST_F(Properties, PrintNamesWhereTheEngineListensAndForwardsFirst) {
    VLProperties* p = load(with_server(""));
    ASSERT_NE(p, nullptr);
    VLProperties_print(p);
    std::string log = activity();
    const char* const order[] = {"web server name:", "host name:", "listen ip:", "listen port:",
                                 "web server port:", "max connections:", "max listen queue:", "keepalive timeout:",
                                 "hide server identity:", "activty flush count:", "site test:", "passive mode:",
                                 "JavaScript processing:", "W3C extended logging:"};
    // Each search starts from where the previous label was found, so a label printed earlier than
    // listed is not found and the order is enforced.
    size_t at = 0;
    for (const char* label : order) {
        // Root-level lines start the line's text; section lines start with a tab.
        size_t found = log.find(std::string(" - ") + label, at);
        ASSERT_NE(found, std::string::npos) << label << " after offset " << at << "\n" << log;
        at = found;
    }
}

TEST_F(Properties, PrintWithoutSenderOrSubjectPrintsThemEmpty) {
    VLProperties* p = load(with_server(""));
    ASSERT_NE(p, nullptr);
    VLProperties_print(p);  // no configuration attached either
    std::string log = activity();
    // A missing subject or sender prints the label and padding, then nothing before the newline.
    EXPECT_NE(log.find("\tsubject:              \n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tfrom:                 \n"), std::string::npos) << log;
    // With no configuration attached, the log path prints empty.
    EXPECT_NE(log.find("log path:              \n"), std::string::npos) << log;
    // Must return without printing; only the absence of a crash is checked.
    VLProperties_print(nullptr);
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

TEST_F(Properties, NullRecordGivesDefaultsOfNothing) {
    // A null record gives each getter a fallback, texts null, and logs "Tried to access null
    // object".
    EXPECT_EQ(VLProperties_webServerName(nullptr), nullptr);
    EXPECT_NE(activity().find("Tried to access null object"), std::string::npos);
    // The flush count falls back to its file default of 1000, while the listen port gives 0, not
    // 80.
    EXPECT_EQ(VLProperties_activityFlushCount(nullptr), 1000);
    EXPECT_EQ(VLProperties_syslogEnabled(nullptr), 0);
    EXPECT_EQ(VLProperties_listenPort(nullptr), 0);
    EXPECT_STREQ(VLProperties_w3cRolloverText(nullptr), "");
    EXPECT_EQ(VLProperties_rootList(nullptr), nullptr);
    // On a null record these text setters return 1.
    EXPECT_EQ(VLProperties_setWebServerName(nullptr, "x"), 1);
    EXPECT_EQ(VLProperties_setHostName(nullptr, "x"), 1);
    EXPECT_EQ(VLProperties_setListenIpAddress(nullptr, "x"), 1);
    // The directory setter returns the stored text, so null here.
    EXPECT_EQ(VLProperties_setW3cLogDirectory(nullptr, "x"), nullptr);
    // Setters without a result must simply return on null.
    VLProperties_setSiteTest(nullptr, 1);
    VLProperties_delete(nullptr);
}

TEST_F(Properties, SettersChangeOneSettingEach) {
    VLProperties* p = load(with_server(""));
    ASSERT_NE(p, nullptr);
    // flags is atomic; its value is copied so each setter can be checked to change only its own
    // bit.
    uint32_t before = p->flags;
    VLProperties_setPassiveMode(p, 1);
    // Setting passive mode ORs in exactly VLP_PASSIVE_MODE.
    EXPECT_EQ(p->flags.load(), before | VLP_PASSIVE_MODE);
    VLProperties_setPassiveMode(p, 0);
    VLProperties_setSyslogEnabled(p, 0);
    // After passive mode is turned back off and syslog off, only VLP_SYSLOG differs from the
    // start.
    EXPECT_EQ(p->flags.load(), before & ~VLP_SYSLOG);

    // The setter returns the record's own copy: the pointer equals what the getter then gives.
    const char* dirCopy = VLProperties_setW3cLogDirectory(p, "/logs");
    EXPECT_STREQ(dirCopy, "/logs");
    EXPECT_EQ(dirCopy, VLProperties_w3cLogDirectory(p));
    // An empty directory or listen address means none.
    EXPECT_EQ(VLProperties_setW3cLogDirectory(p, ""), nullptr);
    EXPECT_EQ(VLProperties_w3cLogDirectory(p), nullptr);
    // Clearing the listen address still reports success with 1.
    EXPECT_EQ(VLProperties_setListenIpAddress(p, ""), 1);
    EXPECT_EQ(VLProperties_listenIpAddress(p), nullptr);
    EXPECT_STREQ(VLProperties_setAdminPassword(p, "abc"), "abc");

    // 1 to 4 have names, 0 is Never, and any other value, 9 here, is Unknown.
    const std::pair<int, const char*> periods[] = {
        {1, "Hourly"}, {2, "Daily"}, {3, "Weekly"}, {4, "Monthly"}, {0, "Never"}, {9, "Unknown"}};
    for (const auto& [period, text] : periods) {
        VLProperties_setW3cRolloverPeriod(p, period);
        EXPECT_STREQ(VLProperties_w3cRolloverText(p), text);
    }
    VLProperties_setAdminConsoleEnabled(p, 1);
    VLProperties_setAdminListenPort(p, 1111);
    EXPECT_TRUE(VLProperties_adminConsoleEnabled(p));
    EXPECT_EQ(VLProperties_adminListenPort(p), 1111);
    // Enabling the console leaves the hide-identity bit, on by default, unchanged.
    EXPECT_EQ(p->flags.load() & VLP_HIDE_SERVER_IDENTITY, VLP_HIDE_SERVER_IDENTITY);
}

TEST_F(Properties, AReplacedTextStaysReadableForItsReader) {
    VLProperties* p = load(with_server(""));
    ASSERT_NE(p, nullptr);
    // Pointer taken before the text is replaced, to be read after.
    const char* old = VLProperties_webServerName(p);
    ASSERT_EQ(VLProperties_setWebServerName(p, "other"), 1);
    EXPECT_STREQ(old, "web");  // a use after free would show here under the sanitizer
    EXPECT_STREQ(VLProperties_webServerName(p), "other");

    // Readers and the writer run side by side for a fixed number of rounds.
    std::vector<std::thread> readers;
    // Three readers run 20,000 rounds each against a writer that replaces both texts 2,000 times.
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([p] {
            for (int round = 0; round < 20000; ++round) {
                const char* name = VLProperties_webServerName(p);
                const char* host = VLProperties_hostName(p);
                // The server name is never seen null; the host name starts null, since with_server
                // sets none, so it is checked only when present.
                ASSERT_NE(name, nullptr);
                // Reads through both pointers, so a freed text would be caught under the
                // sanitizer.
                ASSERT_GT(strlen(name) + (host ? strlen(host) : 0), 0u);
            }
        });
    for (int i = 0; i < 2000; ++i) {
        std::string name = "server-" + std::to_string(i);
        ASSERT_EQ(VLProperties_setWebServerName(p, name.c_str()), 1);
        ASSERT_EQ(VLProperties_setHostName(p, name.c_str()), 1);
    }
    for (std::thread& t : readers) t.join();
    // After the joins the last write, i = 1999, is what remains.
    EXPECT_STREQ(VLProperties_webServerName(p), "server-1999");
}

// ---------------------------------------------------------------------------
// Records the properties hold
// ---------------------------------------------------------------------------

TEST_F(Properties, MailSettersRefuseLineBreaksAndBuildTheirLines) {
    SMTPClient* c = SMTPClient_new();
    ASSERT_NE(c, nullptr);
    // A CR or LF in the subject is refused with SMTP_ERR_CONTROL_CHAR, so no extra header can be
    // added.
    EXPECT_EQ(SMTPClient_setSubject(c, "Alert\r\nBcc: x@y"), SMTP_ERR_CONTROL_CHAR);
    // The refused subject leaves the line unset.
    EXPECT_EQ(SMTPClient_subjectLine(c), nullptr);
    // The server name is checked the same way.
    EXPECT_EQ(SMTPClient_setServer(c, "mail\n"), SMTP_ERR_CONTROL_CHAR);
    EXPECT_EQ(SMTPClient_setMailer(c, "a@b"), 0);
    EXPECT_STREQ(SMTPClient_senderLine(c), "MAIL FROM: a@b\r\n");
    // setFrom changes only the From header; the sender line from setMailer stays "a@b".
    EXPECT_EQ(SMTPClient_setFrom(c, "Firewall"), 0);
    EXPECT_STREQ(SMTPClient_fromLine(c), "From: Firewall\r\n");
    EXPECT_STREQ(SMTPClient_senderLine(c), "MAIL FROM: a@b\r\n");
    // The To text is kept as given, blanks included.
    EXPECT_EQ(SMTPClient_setTo(c, "a b "), 0);
    EXPECT_STREQ(SMTPClient_toLine(c), "To: a b \r\n");
    // Setters on a null client return SMTP_ERR_NULL_CLIENT.
    EXPECT_EQ(SMTPClient_setPort(nullptr, 25), SMTP_ERR_NULL_CLIENT);
    EXPECT_EQ(SMTPClient_setSubject(nullptr, "x"), SMTP_ERR_NULL_CLIENT);
    SMTPClient_delete(c);
}

TEST_F(Properties, SslTextSettersClearOnEmptyAndRefuseMissing) {
    HTTPSContext* s = HTTPSContext_new();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(HTTPSContext_setCertFile(s, "c.pem"), 1);
    // A null cert file is refused with 0 and the old path stays.
    EXPECT_EQ(HTTPSContext_setCertFile(s, nullptr), 0);
    EXPECT_STREQ(HTTPSContext_getCertFile(s), "c.pem");
    // An empty path clears it to null and reports 1.
    EXPECT_EQ(HTTPSContext_setCertFile(s, ""), 1);
    EXPECT_EQ(HTTPSContext_getCertFile(s), nullptr);
    EXPECT_EQ(HTTPSContext_setCertifcateKeyFile(s, "k.pem"), 1);
    // The key-file setter differs: null is accepted with 1 and clears the path.
    EXPECT_EQ(HTTPSContext_setCertifcateKeyFile(s, nullptr), 1);
    EXPECT_EQ(HTTPSContext_getKeyFile(s), nullptr);
    // No CA path was set, so it reads null.
    EXPECT_EQ(HTTPSContext_caCertPath(s), nullptr);
    // None of the calls above builds a context, so it is null; freeContext is still called before
    // delete.
    EXPECT_EQ(HTTPSContext_getContext(s), nullptr);
    HTTPSContext_freeContext(s);
    HTTPSContext_delete(s);
}

}  // namespace
