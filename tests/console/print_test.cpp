// Printing: the settings text the report shows, the rich-text template
// filled in one pass with escaped values, the report and the activity log
// printed into PDFs (read back with pdftotext) with one-inch margins, and
// the boxes when something is missing.
#include <QProcess>
#include <QRegularExpression>
#include <QStandardItem>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ConsoleWindow.h"
#include "console_support.h"
#include "DialogService.h"
#include "MainModule.h"
#include "RTFPrinting.h"
#include "RegistryAccess.h"
#include "VLPrem.h"
#include "XMLDocument.h"
#include "XMLProcedures.h"

namespace fs = std::filesystem;

namespace {

// Shared temporary root for the whole run. Each test's folder sits under it, and the tests expect
// both the print spool and the fallback folder for filled reports to sit beneath it as well.
QTemporaryDir* g_root;


// Every setting the report shows, with values that need escaping.
const char* const kProperties = R"(<?xml version="1.0" encoding="UTF-8"?>
<Veltra-properties version="1.1">
  <web-server-name>www.shop.example</web-server-name>
  <web-server-port>8080</web-server-port>
  <listen-ip>10.0.0.5</listen-ip>
  <listen-port>8000</listen-port>
  <host-name>shop.example</host-name>
  <site-test>False</site-test>
  <entry-points><entry-point>/index.html</entry-point><entry-point>/welcome/start.html</entry-point></entry-points>
  <unprotected-dirs><unprotected-dir>/images/</unprotected-dir></unprotected-dirs>
  <smtp-alert><enable>True</enable><server>mail.shop.example</server><port>2525</port>
    <subject>Alert {shop} \ café &lt;smtp-from&gt;</subject><from>firewall@shop.example</from>
    <recipients><recipient>ops@shop.example</recipient><recipient>sec@shop.example</recipient></recipients></smtp-alert>
  <net-alert><enable>False</enable><recipients><recipient>OPSDESK</recipient></recipients></net-alert>
  <syslog><enable>True</enable></syslog>
  <activity-flush-count>500</activity-flush-count>
  <log-request-headers><log-request-header>User-Agent</log-request-header></log-request-headers>
  <log-response-headers><log-response-header>Server</log-response-header></log-response-headers>
  <w3c-extended-log-file><enable>True</enable><log-file-directory>/var/log/vl-w3c</log-file-directory>
    <truncate>False</truncate>
    <rollover-period><Hourly>False</Hourly><Daily>True</Daily><Weekly>False</Weekly><Monthly>False</Monthly></rollover-period>
    <fields><field>date</field><field>c-ip</field></fields></w3c-extended-log-file>
  <hide-server-identity>True</hide-server-identity>
  <passive-mode>False</passive-mode>
  <max-connections>64</max-connections>
  <max-listen-queue>128</max-listen-queue>
  <keep-alive-timeout>15</keep-alive-timeout>
  <http-methods><http-method>GET</http-method><http-method>POST</http-method></http-methods>
  <ssl><enable>True</enable><listen-ip>10.0.0.6</listen-ip><listen-port>8443</listen-port>
    <encrypt-to-web-server>False</encrypt-to-web-server><web-server-port>443</web-server-port>
    <prompt-passphrase>False</prompt-passphrase><cert-file>/etc/vl/shop.pem</cert-file>
    <cert-key-file>/etc/vl/shop.key</cert-key-file></ssl>
  <form-validation><enable>True</enable><release-on-submit>True</release-on-submit><action-required>False</action-required></form-validation>
  <cookie-validation><enable>True</enable><strict>False</strict></cookie-validation>
  <special-character-filters><char-set field-type="TEXT">&lt;&gt;</char-set><char-set field-type="TEXTAREA">%;</char-set>
    <char-set field-type="PASSWORD">'</char-set></special-character-filters>
  <remote-admin><enable>True</enable><client-ips><client-ip>127.0.0.1</client-ip></client-ips>
    <listen-ip>127.0.0.1</listen-ip><listen-port>1111</listen-port>
    <password>5f4dcc3b5aa765d61d8327deb882cf99</password></remote-admin>
</Veltra-properties>
)";

struct Console {
    ConsoleWindow window;
    RecordingDialogService dialogs;
    // `dialogs` is declared before `snapIn`, so it is constructed first and the reference `snapIn`
    // takes is already live; swapping the two declarations would hand the snap-in an unconstructed
    // service.
    VLPrem snapIn{dialogs};
    Console() {
        // With spooled printing, each print is expected to leave a PDF whose path the status text
        // announces, which `pdf()` reads back.
        snapIn.printToSpool = true;
        window.setSnapIn(&snapIn);
        window.show();
    }
    ~Console() { window.close(); }
    // A `child` of -1 selects the instance's own item, and 0 or more selects that child row. The
    // instance must be found whenever a child is asked for, since `item->child` is called
    // unchecked.
    void select(const char* instance, int child = -1) {
        QStandardItem* item = snapIn.findInstanceItem(instance);
        window.selectItem(child < 0 ? item : item->child(child));
    }
    // "Printed to " is 11 characters, so `mid(11)` is the path; any other status gives an empty
    // string, which the tests read as a print that did not happen.
    QString pdf() const {
        const QString status = window.statusText();
        return status.startsWith("Printed to ") ? status.mid(11) : QString();
    }
};

// The PDF's text, and its words' boxes in points with each page's size.
QString pdfText(const QString& pdf) {
    // `-layout` keeps the page's columns, and "-" sends the text to standard output. If pdftotext
    // cannot start or runs past 30 seconds, the result is empty or cut short, and the `contains`
    // checks then fail.
    QProcess p;
    p.start("pdftotext", {"-layout", pdf, "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Distances are in PDF points, 72 to the inch. `left` and `top` start at 1e9 so the first word's
// minimum replaces them.
struct Layout {
    int pages = 0;
    double left = 1e9, top = 1e9, right = 0, bottom = 0;  // distance of the text from each edge, least
    int words = 0;
};

// Margins come from pdftotext's `-bbox` HTML, which gives one page element with its width and
// height and one word element per word with its box. The tightest margin on each side is found
// over all pages.
Layout pdfLayout(const QString& pdf) {
    QProcess p;
    p.start("pdftotext", {"-bbox", pdf, "-"});
    p.waitForFinished(30000);
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    Layout l;
    // The lazy body plus DotMatchesEverything makes each match stop at its own `</page>` across
    // line breaks, so each page's words are measured against that page's own size.
    static const QRegularExpression page("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">(.*?)</page>",
                                         QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression word(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">");
    for (auto pages = page.globalMatch(html); pages.hasNext();) {
        auto pm = pages.next();
        ++l.pages;
        const double w = pm.captured(1).toDouble(), h = pm.captured(2).toDouble();
        const QString body = pm.captured(3);
        for (auto words = word.globalMatch(body); words.hasNext();) {
            auto m = words.next();
            ++l.words;
            l.left = std::min(l.left, m.captured(1).toDouble());
            l.top = std::min(l.top, m.captured(2).toDouble());
            // `right` and `bottom` start at 0, and 0 is read as "not set yet", becoming 1e9 before
            // the minimum. For example, a page width of 612 and a word xMax of 540 give a distance
            // of 72, exactly one inch. With no words at all these two stay 0, so the margin checks
            // fail.
            l.right = std::min(l.right == 0 ? 1e9 : l.right, w - m.captured(3).toDouble());
            l.bottom = std::min(l.bottom == 0 ? 1e9 : l.bottom, h - m.captured(4).toDouble());
        }
    }
    return l;
}

}  // namespace

class PrintTest : public QObject {
    Q_OBJECT
    fs::path dir_;

    // Writes the properties into the test's folder and points the instance's registry key at it.
    // `log` defaults to empty, so the log path is set even when a test has no log. The key's last
    // part is the instance name that `select("pshop")` looks for.
    void instance(const std::string& props, const std::string& log = "") {
        const std::string key = "SOFTWARE\\Corvane\\pshop";
        writeTo(dir_ / "VLProperties.xml", props);
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", REG_SZ, (dir_ / "VLProperties.xml").string());
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", REG_SZ, log);
    }
    // Binary mode writes the text byte for byte with no newline translation, and opening the
    // stream truncates any earlier content.
    static void writeTo(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

private slots:
    // Runs before every test. The folder is named after the test function so tests share no files,
    // and the instance list is cleared. The install folder keeps its trailing slash because the
    // template and the filled copy are found by appending file names to it. The overwrite option
    // lets a rerun replace a template left behind.
    void init() {
        dir_ = fs::path(g_root->path().toStdString()) / QTest::currentTestFunction();
        fs::create_directories(dir_);
        MainModule().InstanceList.clear();
        MainModule().InstallFolder = dir_.string() + "/";
        fs::copy_file(fs::path(VL_BUILD_DIR) / "VLProperties.rtf", dir_ / "VLProperties.rtf",
                      fs::copy_options::overwrite_existing);
    }

    void escaping_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("rtf");
        QTest::newRow("plain") << "/index.html" << "/index.html";
        QTest::newRow("backslash and braces") << "C:\\x {y}" << "C:\\\\x \\{y\\}";
        QTest::newRow("beyond ASCII") << "café €" << "caf\\u233? \\u8364?";
        QTest::newRow("beyond the first plane") << QString::fromUtf8("\xF0\x9F\x98\x80") << "\\u-10179?\\u-8704?";
        QTest::newRow("line breaks") << "a\r\nb\nc\rd" << "a\\line b\\line c\\line d";
        QTest::newRow("tab and control characters") << QString("a\tb") + QChar(7) + "c" << "a\\tab bc";
    }
    void escaping() {
        QFETCH(QString, text);
        QFETCH(QString, rtf);
        // The text goes in as UTF-8 through `toStdString`, so `RTF_escape` is tested on UTF-8
        // bytes.
        QCOMPARE(QString::fromStdString(RTF_escape(text.toStdString())), rtf);
    }

    // Each placeholder once, found in any case, never inside a value.
    void filling() {
        const std::string rtf = "{\\rtf1 A: <a>\\par B: <B>\\par C: <c>\\par again <a>}";
        const std::string out = RTF_fill(rtf, {{"<a>", "<b>"}, {"<b>", "x{1}"}, {"<missing>", "m"}, {"<C>", ""}});
        // Trace: the first `<a>` becomes "<b>", which is not filled again. `<B>` matches key
        // `<b>`, and its value "x{1}" is escaped. `<c>` matches key `<C>` and becomes empty.
        // `<missing>` is absent and ignored. The second `<a>` is left as it is.
        QCOMPARE(QString::fromStdString(out), QString("{\\rtf1 A: <b>\\par B: x\\{1\\}\\par C: \\par again <a>}"));
    }

    // getText and the list texts, on the Part's edge cases.
    void settingsText() {
        instance(kProperties);
        Console c;
        XMLDocument doc;
        auto node = [&](const char* xml) {
            doc.loadText(xml);
            return doc.documentElement();
        };
        // For rollover-period, the one child whose text is true (in any case) names the period,
        // and all false gives empty without a box.
        QCOMPARE(c.snapIn.getText(node("<r><Hourly>False</Hourly><Daily>True</Daily><Weekly>False</Weekly>"
                                       "<Monthly>False</Monthly></r>"),
                                  "rollover-period"),
                 std::string("Daily"));
        QCOMPARE(c.snapIn.getText(node("<r><Hourly>False</Hourly><Daily>False</Daily><Weekly>False</Weekly>"
                                       "<Monthly>False</Monthly></r>"),
                                  "rollover-period"),
                 std::string());
        QCOMPARE(c.snapIn.getText(node("<r><Hourly>true</Hourly></r>"), "rollover-period"), std::string("Hourly"));
        QVERIFY(c.dialogs.records.empty());
        // With the Weekly child absent, the result is empty and one error box is recorded, headed
        // with the method name.
        QCOMPARE(c.snapIn.getText(node("<r><Hourly>False</Hourly><Daily>False</Daily><Monthly>True</Monthly></r>"),
                                  "rollover-period"),
                 std::string());
        QCOMPARE(c.dialogs.records.size(), size_t(1));
        QVERIFY(c.dialogs.records[0].text.startsWith("Method:\t\tgetText\r\n"));
        // Among char-sets, `field-type` is compared with case kept and the last match wins, so "c"
        // is chosen over "a" and the lowercase "b" is skipped. A char-set with no `field-type`
        // records the second box.
        QCOMPARE(c.snapIn.getText(node("<f><char-set field-type=\"TEXT\">a</char-set><char-set "
                                       "field-type=\"text\">b</char-set><char-set field-type=\"TEXT\">c</char-set></f>"),
                                  "TEXT"),
                 std::string("c"));
        QCOMPARE(c.snapIn.getText(node("<f><char-set field-type=\"text\">b</char-set></f>"), "TEXT"), std::string());
        QCOMPARE(c.snapIn.getText(node("<f><char-set>b</char-set></f>"), "PASSWORD"), std::string());
        QCOMPARE(c.dialogs.records.size(), size_t(2));
        // Element names are matched ignoring case, and a null node yields empty with no box, as
        // the unchanged count at the end shows.
        QCOMPARE(c.snapIn.getText(node("<r><Web-Server-Name>w</Web-Server-Name></r>"), "web-server-name"),
                 std::string("w"));
        QCOMPARE(c.snapIn.getText(XMLNode(), "web-server-name"), std::string());
        // Each list value is preceded by CRLF, and the extended fields by CRLF and a tab.
        QCOMPARE(VLPrem::LoadXMLValues(node("<e><entry-point>/a</entry-point><entry-point>/b</entry-point></e>"),
                                       "entry-point"),
                 std::string("\r\n/a\r\n/b"));
        QCOMPARE(c.snapIn.DisplayExtendedFields(node("<f><field>/a</field><field>/b</field></f>"), "field"),
                 std::string("\r\n\t/a\r\n\t/b"));
        QCOMPARE(c.dialogs.records.size(), size_t(2));

        // The current properties file, or false without a word.
        c.select("pshop");
        XMLDocument props;
        XMLNode root;
        QVERIFY(c.snapIn.LoadProperties(props, root));
        QCOMPARE(root.name(), std::string("Veltra-properties"));
        // An unclosed root makes `LoadProperties` fail; the record count stays 2, so no box is
        // shown for it.
        writeTo(dir_ / "VLProperties.xml", "<broken");
        QVERIFY(!c.snapIn.LoadProperties(props, root));
        QCOMPARE(c.dialogs.records.size(), size_t(2));
    }

    // The report through the menu: every setting in the filled copy,
    // escaped, no placeholder left, no password digest; the PDF's text
    // holds the values.
    void settingsReport() {
        instance(kProperties);
        Console c;
        c.select("pshop");
        // The queued Ok answers the print confirmation, which is the only box this test allows.
        c.dialogs.answers = {DialogAnswer::Ok};
        c.snapIn.menuItem("mnuPrintProperties")->trigger();
        QCOMPARE(c.dialogs.records.size(), size_t(1));  // the confirmation
        QCOMPARE(c.dialogs.records[0].text, QString("Do you want to print Veltra properties?"));
        const QString pdf = c.pdf();
        QVERIFY2(!pdf.isEmpty(), qPrintable(c.window.statusText()));
        QVERIFY(pdf.startsWith(g_root->path() + "/spool/print/"));

        // The filled copy goes beside the template in the install folder, as `init` set it up.
        QCOMPARE(c.snapIn.filledReport(), (dir_ / "VLProperties_Current.rtf").string());
        const std::string filled = readFile(c.snapIn.filledReport());
        // The subject's value holds a placeholder's text on purpose.
        static const QRegularExpression placeholder("<(?!smtp-from>)[a-z-]+>");
        QVERIFY2(!placeholder.match(QString::fromStdString(filled)).hasMatch(),
                 qPrintable(placeholder.match(QString::fromStdString(filled)).captured()));
        for (const char* value :
             {"www.shop.example", "10.0.0.5", "From: firewall@shop.example", "Alert \\{shop\\} \\\\ caf\\u233? <smtp-from>", "firewall@shop.example",
              "\\line ops@shop.example\\line sec@shop.example", "Daily", "\\line \\tab date\\line \\tab c-ip",
              "/etc/vl/shop.key", "Characters filtered from text fields: <>", "%;", "Password: ********",
              "Allowed entry points:\\line /index.html\\line /welcome/start.html"})
            QVERIFY2(filled.find(value) != std::string::npos, value);
        QVERIFY(filled.find("5f4dcc3b5aa765d61d8327deb882cf99") == std::string::npos);

        const QString text = pdfText(pdf);
        for (const char* value : {"Veltra LT Instance Properties", "Web server name: www.shop.example",
                                  "Subject: Alert {shop} \\ café <smtp-from>", "/welcome/start.html",
                                  "Rollover period: Daily", "Password: ********", "sec@shop.example",
                                  "Keep-alive time-out: 15"})
            QVERIFY2(text.contains(QString::fromUtf8(value)), value);
        QVERIFY(!text.contains("5f4dcc3b"));
        const Layout l = pdfLayout(pdf);
        QVERIFY(l.pages >= 1);
        // A limit of 71.5 leaves half a point of rounding below 72 points, that is one inch, on
        // every side.
        QVERIFY2(l.left >= 71.5 && l.top >= 71.5 && l.right >= 71.5 && l.bottom >= 71.5,
                 qPrintable(QString("%1 %2 %3 %4").arg(l.left).arg(l.top).arg(l.right).arg(l.bottom)));
        QCOMPARE(c.dialogs.records.size(), size_t(1));
    }

    // A filled copy that cannot go beside the template goes under the state
    // root; a missing template and an unreadable properties file say so.
    void reportProblems() {
        instance(kProperties);
        Console c;
        // Child row 0 is selected, and `PrintProperties` is called directly, so no confirmation is
        // recorded.
        c.select("pshop", 0);
        // A directory already at the filled copy's path stops the file from being written beside
        // the template, forcing the fallback under the root.
        fs::create_directory(dir_ / "VLProperties_Current.rtf");
        c.snapIn.PrintProperties();
        QCOMPARE(c.snapIn.filledReport(), g_root->path().toStdString() + "/print/VLProperties_Current.rtf");
        QVERIFY(!c.pdf().isEmpty());
        QVERIFY(c.dialogs.records.empty());

        // Without the template, one runtime-error box names the method and ends with the missing
        // path.
        fs::remove(dir_ / "VLProperties.rtf");
        c.snapIn.PrintProperties();
        QCOMPARE(c.dialogs.records.size(), size_t(1));
        QCOMPARE(c.dialogs.records[0].title, QString("VL LT Runtime Error"));
        QVERIFY(c.dialogs.records[0].text.startsWith("Method:\t\tPrintProperties\r\n"));
        QVERIFY(c.dialogs.records[0].text.endsWith(QString::fromStdString("File not found: " + dir_.string() +
                                                                          "/VLProperties.rtf")));

        // A properties file that cannot be read gives a box titled VLPremier, and the status set
        // just before stays the same, so no print was reported.
        writeTo(dir_ / "VLProperties.xml", "<Veltra-properties>");
        c.window.setStatusText("before");
        c.snapIn.PrintProperties();
        QCOMPARE(c.dialogs.records.size(), size_t(2));
        QCOMPARE(c.dialogs.records[1].title, QString("VLPremier"));
        QVERIFY(c.dialogs.records[1].text.startsWith("The properties file " + QString::fromStdString(dir_.string())));
        QCOMPARE(c.window.statusText(), QString("before"));
    }

    // The activity log as plain text, a page after another with one-inch
    // margins; an empty log prints one page; a missing one says so.
    void activityLog() {
        // Lines of about 140 characters, 150 of them, are meant to need at least three pages.
        std::string log;
        for (int i = 1; i <= 150; ++i)
            log += "20261215120000 CVMSG-00042 HTTPClient_process - [1:127.0.0.1] line " + std::to_string(i) +
                   " of the activity log, long enough to need most of the width of a page\n";
        log += std::string(300, 'x') + "\n";  // a line wider than the page
        writeTo(dir_ / "activity.log", log);
        instance(kProperties, (dir_ / "activity.log").string());
        Console c;
        c.select("pshop", 1);
        c.dialogs.answers = {DialogAnswer::Ok};
        // The tool button at index 4 is expected to ask the activity-log question that is checked
        // next.
        c.snapIn.toolButton(4)->trigger();
        QCOMPARE(c.dialogs.records.size(), size_t(1));
        QCOMPARE(c.dialogs.records[0].text, QString("Do you want to print activity log?"));
        const QString pdf = c.pdf();
        QVERIFY2(!pdf.isEmpty(), qPrintable(c.window.statusText()));
        const QString text = pdfText(pdf);
        QVERIFY(text.contains("line 1 of the"));
        QVERIFY(text.contains("line 150 of the"));
        const Layout l = pdfLayout(pdf);
        QVERIFY2(l.pages >= 3, qPrintable(QString::number(l.pages)));
        QVERIFY2(l.left >= 71.5 && l.top >= 71.5 && l.right >= 71.5 && l.bottom >= 71.5,
                 qPrintable(QString("%1 %2 %3 %4").arg(l.left).arg(l.top).arg(l.right).arg(l.bottom)));
        // The text reaches close to the left and top margins: they are one
        // inch, not more.
        QVERIFY2(l.left < 80 && l.top < 85, qPrintable(QString("%1 %2").arg(l.left).arg(l.top)));

        // An empty log still prints, on exactly one page.
        writeTo(dir_ / "activity.log", "");
        c.snapIn.PrintTracebook();
        QCOMPARE(pdfLayout(c.pdf()).pages, 1);

        // With the log file removed, a second runtime-error box comes from `PrintTracebook`.
        fs::remove(dir_ / "activity.log");
        c.snapIn.PrintTracebook();
        QCOMPARE(c.dialogs.records.size(), size_t(2));
        QVERIFY(c.dialogs.records[1].text.startsWith("Method:\t\tPrintTracebook\r\n"));
    }
};

VL_CONSOLE_TEST_MAIN(PrintTest)

#include "print_test.moc"
