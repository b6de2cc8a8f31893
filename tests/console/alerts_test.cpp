// The alert list: an instance's alert log in ten columns, read while the
// window stays live, files cut short or damaged, the filter bar with its
// patterns, and Refresh, with the real engine writing the log.
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QProcess>
#include <QStandardItem>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTableView>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "AlertLogModel.h"
#include "AlertLogParser.h"
#include "ConsoleWindow.h"
#include "console_support.h"
#include "DialogService.h"
#include "FilterHeader.h"
#include "MainModule.h"
#include "RegistryAccess.h"
#include "TextPattern.h"
#include "VLPrem.h"

namespace fs = std::filesystem;

namespace {

// Each test's own directory is created below this one in init.
QTemporaryDir* g_root;
// The opening of the log as the engine writes it. The closing tag is added separately, so tests
// can leave it off to mimic a file still being appended.
const char* const kHeader = "<?xml version=\"1.0\"?>\n<alerts>\n";

// One record as the engine writes it.
std::string record(const std::string& when, const std::string& msg, const std::string& ip, const std::string& method,
                   const std::string& uri, const std::string& status, const std::string& action = "Denied") {
    // Fields are inserted verbatim, so escapes such as &amp; must already be in the arguments. The
    // request line is built from method and uri with HTTP/1.1, and the content type is always
    // empty.
    return "\t<alert>\n\t\t<date-time>" + when + "</date-time>\n\t\t<alert-msg>" + msg + "</alert-msg>\n\t\t<ip>" +
           ip + "</ip>\n\t\t<request>" + method + " " + uri + " HTTP/1.1</request>\n\t\t<action>" + action +
           "</action>\n\t\t<request-URI>" + uri + "</request-URI>\n\t\t<method>" + method +
           "</method>\n\t\t<status-code>" + status + "</status-code>\n\t\t<content-type></content-type>\n\t</alert>\n";
}

// Six records the filter table works on, numbered 1 to 6.
std::string sixRecords() {
    // The numbers in filters_data refer to these records, in this order. Record 4 has a lower-case
    // method and the action "Would Deny". Record 5 carries an entity, and record 6 has an empty
    // URI. All six times differ, which shown() relies on.
    return kHeader + record("Mon Jan  1 09:05:00 2024", "Forceful Browsing", "10.0.0.1", "GET", "/admin.asp", "403") +
           record("Tue Feb 13 14:30:00 2024", "Method not allowed", "10.0.0.2", "DELETE", "/x", "405") +
           record("Wed Mar  6 23:59:59 2024", "Hidden field tampered", "192.168.1.7", "POST", "/shop/cart", "400") +
           record("Thu Apr 11 00:00:01 2024", "Forceful Browsing", "10.0.0.1", "get", "/Admin/panel", "403",
                  "Would Deny") +
           record("Fri May 31 12:00:00 2024", "Cookie tampering &amp; more", "172.16.0.9", "GET", "/", "200",
                  "Filtered") +
           record("Sat Jun  1 08:08:08 2024", "Malformed request", "10.0.0.3", "GET", "", "500") + "</alerts>\n";
}

// Sends a raw request and reads the answer's status line.
std::string ask(int port, const std::string& request) {
    // Returns "" when the connect fails; the engine test reads that as "not listening yet". The
    // 10-second receive timeout bounds the read loop. Only the first line of the answer is
    // returned, for example "HTTP/1.1 403 Forbidden".
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return "";
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)!write(fd, request.data(), request.size());
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// A console window with the snap-in loaded and shown; message boxes are recorded instead of being
// shown. snapIn is declared after dialogs because members are constructed in declaration order,
// and it is given dialogs. The destructor closes the window before any member is destroyed.
struct Console {
    ConsoleWindow window;
    RecordingDialogService dialogs;
    VLPrem snapIn{dialogs};
    Console() {
        window.setSnapIn(&snapIn);
        window.show();
    }
    ~Console() { window.close(); }
    AlertLogModel* list() { return snapIn.alertList(); }
    // Selects the instance's alert-log node and waits for the list.
    bool open(const char* instance) {
        // Returns false when the instance is not in the tree. child(2) of the instance node is its
        // alert-log node.
        QStandardItem* inst = snapIn.findInstanceItem(instance);
        if (!inst) return false;
        window.selectItem(inst->child(2));
        return waitLoaded();
    }
    bool waitLoaded() {
        // Polls every 10 ms until a list exists and has stopped loading. Returns false after 30
        // seconds.
        QElapsedTimer t;
        t.start();
        while (!list() || list()->loading()) {
            if (t.elapsed() > 30000) return false;
            QTest::qWait(10);
        }
        return true;
    }
    // The shown rows, columns joined by "|", the chosen columns only.
    QStringList rows(const std::vector<int>& columns) {
        QStringList out;
        for (int r = 0; r < list()->rowCount(); ++r) {
            QStringList cells;
            for (int c : columns) cells << list()->cell(r, c);
            out << cells.join("|");
        }
        return out;
    }
    // Record numbers (their IP's last part is not unique, so the Time).
    QString shown() {
        // Maps each row's Time cell to its record number by position in times. For example, a row
        // showing "23:59:59" gives 3, and a time not in the list gives 0.
        static const QStringList times = {"09:05:00", "14:30:00", "23:59:59", "00:00:01", "12:00:00", "08:08:08"};
        QStringList out;
        for (int r = 0; r < list()->rowCount(); ++r) out << QString::number(times.indexOf(list()->cell(r, 1)) + 1);
        return out.join(",");
    }
    // Sets the column's text and then clicks its filter button, the same way a user applies a
    // filter.
    void filter(int column, const QString& text) {
        window.filterHeader()->setFilterText(column, text);
        window.filterHeader()->filterButton(column)->click();
    }
    QStringList boxes() {
        QStringList out;
        // Each recorded box becomes "title: " plus its first line and everything from its fourth
        // line on. The second and third lines are left out of the comparison.
        for (const auto& r : dialogs.records) out << r.title + ": " + r.text.section("\r\n", 0, 0) + " " + r.text.section("\r\n", 3);
        return out;
    }
};

}  // namespace

class AlertsTest : public QObject {
    Q_OBJECT
    fs::path dir_;

    // Points the instance's registry key at the sample properties file and at alertFile. The alert
    // file need not exist; the "missing" row relies on that.
    void instance(const char* name, const fs::path& alertFile) {
        const std::string key = std::string("SOFTWARE\\Corvane\\") + name;
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", REG_SZ,
                         std::string(VL_SAMPLES_DIR) + "/VLProperties.xml");
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "alert_log_file", REG_SZ, alertFile.string());
    }

private slots:
    void init() {
        // Each test function and data row gets its own directory, named after the function and the
        // tag with spaces turned into underscores. The instance list and both instance keys are
        // cleared, so nothing carries over from an earlier test.
        dir_ = fs::path(g_root->path().toStdString()) / QTest::currentTestFunction();
        if (QTest::currentDataTag()) dir_ /= QString(QTest::currentDataTag()).replace(' ', '_').toStdString();
        fs::create_directories(dir_);
        MainModule().InstanceList.clear();
        MainModule().InstallFolder = dir_.string() + "/";
        for (const char* k : {"ashop", "engine"}) DeleteRegistryKey(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Corvane\\") + k);
    }

    // Each row: a pattern, a text, and whether the whole text matches.
    void patterns_data() {
        // The rows pin the matching rules. Matching ignores case and must cover the whole text. *
        // matches any run, ? one code point, and # one digit. [..] is a list, with ranges and !
        // negation, in which wildcards are plain characters.
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("match");
        QTest::newRow("same text other case") << "get" << "GET" << true;
        QTest::newRow("no implicit star") << "get" << "GETS" << false;
        QTest::newRow("star alone, empty text") << "*" << "" << true;
        QTest::newRow("contains") << "*admin*" << "/x/ADMIN/y" << true;
        QTest::newRow("contains, absent") << "*admin*" << "/x/adm/in" << false;
        QTest::newRow("star backtracks") << "*a*b" << "aXbYaab" << true;
        QTest::newRow("status 4##") << "4##" << "403" << true;
        QTest::newRow("status 4## letters") << "4##" << "4a3" << false;
        QTest::newRow("status 4## too long") << "4##" << "4030" << false;
        QTest::newRow("question mark") << "1?:*" << "14:30:00" << true;
        QTest::newRow("not beginning with 4") << "[!4]*" << "200" << true;
        QTest::newRow("not beginning with 4, 403") << "[!4]*" << "403" << false;
        QTest::newRow("range") << "[a-c]x" << "Bx" << true;
        QTest::newRow("range outside") << "[a-c]x" << "dx" << false;
        QTest::newRow("dash first stands for itself") << "[-a]" << "-" << true;
        QTest::newRow("dash last stands for itself") << "[a-]" << "-" << true;
        QTest::newRow("wildcards inside a list are plain") << "[*?#[]" << "#" << true;
        QTest::newRow("wildcards inside a list, other") << "[*?#[]" << "x" << false;
        QTest::newRow("empty list is the empty string") << "a[]b" << "ab" << true;
        QTest::newRow("closing bracket outside a list") << "a]" << "A]" << true;
        QTest::newRow("empty pattern, empty text") << "" << "" << true;
        QTest::newRow("empty pattern, some text") << "" << "x" << false;
        QTest::newRow("characters beyond ASCII") << "ÄB?" << "äbü" << true;
        QTest::newRow("one character is one code point") << "?" << "€" << true;
    }
    void patterns() {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, match);
        TextPattern p(pattern.toStdString());
        // Every pattern in the table must be valid; the invalid ones are tested separately.
        QVERIFY(p.valid());
        QCOMPARE(p.matches(text.toStdString()), match);
    }

    void invalidPatterns() {
        // Unclosed lists and reversed ranges, including negated ones, are invalid. Each carries an
        // error text and matches nothing at all.
        for (const char* bad : {"[abc", "x[", "[z-a]", "[!9-0]*"}) {
            TextPattern p(bad);
            QVERIFY2(!p.valid(), bad);
            QVERIFY(!p.error().empty());
            QVERIFY(!p.matches("abc"));
        }
    }

    void dateAndTime() {
        // The time is split out of the stamp. When there is no time, the whole text is the date
        // and the time is empty; a partial time is kept as given.
        QCOMPARE(AlertLog_datePart("Mon Jan  1 12:00:00 2024"), std::string("Mon Jan  1 2024"));
        QCOMPARE(AlertLog_timePart("Mon Jan  1 12:00:00 2024"), std::string("12:00:00"));
        QCOMPARE(AlertLog_datePart("Mon Jan  1"), std::string("Mon Jan  1"));
        QCOMPARE(AlertLog_timePart("Mon Jan  1"), std::string());
        QCOMPARE(AlertLog_timePart("Mon Jan  1 12:0"), std::string("12:0"));
        QCOMPARE(AlertLog_datePart(""), std::string());
    }

    // Each row: the alert log's text, the rows listed (Time, Alert Message,
    // IP, Request URI, Method, Status Code) and the boxes shown.
    void files_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("boxes");
        // The message holds escaped markup, and the list shows it decoded as "one <b>".
        const std::string a = record("Mon Jan  1 09:05:00 2024", "one &lt;b&gt;", "10.0.0.1", "GET", "/a", "403");
        const std::string b = record("Tue Jan  2 10:00:00 2024", "two", "10.0.0.2", "POST", "/b", "400");
        const QStringList ab = {"09:05:00|one <b>|10.0.0.1|/a|GET|403", "10:00:00|two|10.0.0.2|/b|POST|400"};
        auto q = [](const std::string& s) { return QString::fromStdString(s); };
        QTest::newRow("as the engine writes it") << q(kHeader + a + b + "</alerts>\n") << ab << QStringList();
        QTest::newRow("no alerts") << q(kHeader + std::string("</alerts>\n")) << QStringList() << QStringList();
        QTest::newRow("empty file") << "" << QStringList() << QStringList();
        // The record that is cut short is dropped without a box; the two complete records before
        // it are listed.
        QTest::newRow("cut short inside a record")
            << q(kHeader + a + b + "\t<alert>\n\t\t<date-time>Wed Jan  3 1") << ab << QStringList();
        QTest::newRow("being appended, no closing line") << q(kHeader + a + b) << ab << QStringList();
        // Fields are found by element name, not position. The first of two ip elements is kept and
        // unknown elements are ignored. Nested markup contributes only its text ("mi"), absent
        // fields are empty, and the root's name does not matter.
        QTest::newRow("other order, other names, other root")
            << "<log><alert><method>PUT</method><ip>1.2.3.4</ip><extra>x</extra><date-time>Sun Dec 31 "
               "23:00:00 2023</date-time><alert-msg>m<i>i</i></alert-msg><ip>9.9.9.9</ip></alert><note/></log>"
            << QStringList({"23:00:00|mi|1.2.3.4||PUT|"}) << QStringList();
        // The records before the damage are listed, and one box names the line and column of the
        // damage.
        QTest::newRow("damaged in the middle")
            << q(kHeader + a + "\t<alert><ip>x</alrt>\n" + b + "</alerts>\n")
            << QStringList({ab[0]})
            << QStringList({"VL LT Runtime Error: Method:\t\tloadAlert Description:\tThe alert log is damaged at line "
                            "14, column 16: mismatched tag; the 1 records before it are listed"});
        QTest::newRow("missing") << "<missing>" << QStringList()
                                 << QStringList({"VL LT Runtime Error: Method:\t\tloadAlert Description:\t<file>: No "
                                                 "such file or directory",
                                                 "VLPremier: Not able to load alert log "});
    }
    void files() {
        QFETCH(QString, file);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, boxes);
        const fs::path path = dir_ / "alert.xml";
        // The file is written unless the row is "<missing>". The status text and the result view
        // are then checked in every case, failures included.
        if (file != "<missing>") writeFile(path, file.toStdString());
        instance("ashop", path);
        Console c;
        QVERIFY(c.open("ashop"));
        QCOMPARE(c.rows({1, 2, 3, 6, 7, 8}), rows);
        QCOMPARE(c.boxes().join("\n"), boxes.join("\n").replace("<file>", QString::fromStdString(path.string())));
        QCOMPARE(c.window.statusText(), QString("View denied requests"));
        QCOMPARE(c.window.resultView(), c.window.modelList());
    }

    // The columns of the list and what a row of the engine's shows in each.
    void columns() {
        writeFile(dir_ / "alert.xml", sixRecords());
        instance("ashop", dir_ / "alert.xml");
        Console c;
        QVERIFY(c.open("ashop"));
        QStringList headers;
        QTableView* view = c.window.modelList();
        for (int i = 0; i < view->model()->columnCount(); ++i)
            headers << view->model()->headerData(i, Qt::Horizontal).toString();
        QCOMPARE(headers.join("|"), QString("Date|Time|Alert Message|IP|Request|Action|Request URI|Method|Status Code|"
                                            "Content-Type"));
        // Each column as wide as its title and its widest text, no wider.
        const QFontMetrics fm = view->fontMetrics();
        // Each column must be at least as wide as both its header's size hint and its widest cell.
        // It may exceed that by at most four average characters, plus the small-icon size for
        // column 0.
        for (int col = 0; col < view->model()->columnCount(); ++col) {
            int widest = view->horizontalHeader()->sectionSizeHint(col);
            for (int r = 0; r < view->model()->rowCount(); ++r)
                widest = std::max(widest, fm.horizontalAdvance(c.list()->cell(r, col)));
            QVERIFY2(view->columnWidth(col) >= widest, qPrintable(headers[col]));
            // Room for the cell's margins, and the first column's icon.
            const int icon = col == 0 ? view->style()->pixelMetric(QStyle::PM_SmallIconSize) : 0;
            const int spare = 4 * fm.averageCharWidth() + icon;
            QVERIFY2(view->columnWidth(col) <= widest + spare,
                     qPrintable(headers[col] + QString(" %1 %2").arg(view->columnWidth(col)).arg(widest)));
        }
        // Date, Time and Alert Message leave room for more.
        QVERIFY(view->columnWidth(0) + view->columnWidth(1) + view->columnWidth(2) < 600);
        // The fifth record across all ten columns: the entity is decoded to "&", and the empty
        // content type ends the line with "|".
        QCOMPARE(c.rows({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})[4],
                 QString("Fri May 31 2024|12:00:00|Cookie tampering & more|172.16.0.9|GET / HTTP/1.1|Filtered|/|GET|"
                         "200|"));
        for (int col = 0; col < 10; ++col) QVERIFY(c.window.filterHeader()->filterBox(col)->isVisible());
        // The text is typed into the Method box but not applied, so the saved picture shows a
        // filter box with text in it.
        c.window.filterHeader()->setFilterText(7, "GET");
        c.window.grab().save("console-alerts.png");
    }

    // At the console's size the messages show whole, also those a refresh
    // brings, and every filter box shows its placeholder whole.
    void readableAtDefaultSize() {
        const std::string shortLog = sixRecords();
        writeFile(dir_ / "alert.xml", shortLog);
        instance("ashop", dir_ / "alert.xml");
        Console c;
        QVERIFY(c.open("ashop"));
        const std::string longer = "field 'email' in form 'register' is longer (120) than allowed (50)";
        // A record with a longer message is added before the closing tag. After the refresh it
        // becomes the seventh row, index 6.
        writeFile(dir_ / "alert.xml", shortLog.substr(0, shortLog.rfind("</alerts>")) +
                                          record("Sun Jun  2 10:00:00 2024", longer, "10.0.0.4", "POST", "/register",
                                                 "400") +
                                          "</alerts>\n");
        c.snapIn.refresh(c.window.selectedItem());
        QVERIFY(c.waitLoaded());
        QCOMPARE(c.list()->cell(6, 2), QString::fromStdString(longer));

        QTableView* view = c.window.modelList();
        const QFontMetrics fm = view->fontMetrics();
        // The text area needs the focus-frame margin plus one pixel on each side of the cell.
        const int cellMargins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
        for (int r = 0; r < c.list()->rowCount(); ++r)
            QVERIFY2(view->columnWidth(2) >= fm.horizontalAdvance(c.list()->cell(r, 2)) + cellMargins,
                     qPrintable(c.list()->cell(r, 2)));
        for (int col = 0; col < 10; ++col) {
            QLineEdit* box = c.window.filterHeader()->filterBox(col);
            const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
            // A filter box must fit its placeholder plus 4 pixels plus a frame on both sides.
            QVERIFY2(box->width() >= box->fontMetrics().horizontalAdvance(box->placeholderText()) + 4 + 2 * frame,
                     qPrintable(QString("column %1: %2").arg(col).arg(box->width())));
        }

        // In a wider window the messages take what the other columns leave.
        Console wide;
        // The window is resized before the node is opened, so the first layout already happens at
        // 1600 pixels wide.
        wide.window.resize(1600, 600);
        QVERIFY(wide.open("ashop"));
        QTableView* all = wide.window.modelList();
        // The header length must equal the viewport width, so the columns fill the view exactly.
        QCOMPARE(all->horizontalHeader()->length(), all->viewport()->width());
        QVERIFY(all->columnWidth(2) > fm.horizontalAdvance(QString::fromStdString(longer)) + cellMargins);
    }

    // Each row: a column, a filter text, and the records left (1 to 6).
    void filters_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("left");
        // For example, "4##" keeps the statuses 403, 405, 400 and 403, which are records 1 to 4.
        // An empty filter keeps only record 6, whose URI is empty.
        QTest::newRow("method in any case") << 7 << "get" << "1,4,5,6";
        QTest::newRow("uri containing") << 6 << "*admin*" << "1,4";
        QTest::newRow("status 4##") << 8 << "4##" << "1,2,3,4";
        QTest::newRow("status not beginning with 4") << 8 << "[!4]*" << "5,6";
        QTest::newRow("empty keeps empty cells") << 6 << "" << "6";
        QTest::newRow("date") << 0 << "thu apr 11 2024" << "4";
        // # is any digit and [0-2] the second character, so only "00:00:01" and "12:00:00" pass:
        // records 4 and 5.
        QTest::newRow("time") << 1 << "#[0-2]:*" << "4,5";
        QTest::newRow("ip") << 3 << "10.0.0.?" << "1,2,4,6";
        QTest::newRow("message with entity") << 2 << "*&*" << "5";
        QTest::newRow("action with blank") << 5 << "would deny" << "4";
        QTest::newRow("request") << 4 << "POST *" << "3";
        // ?* needs at least one character, and every content type is empty, so no record is left.
        QTest::newRow("content type") << 9 << "?*" << "";
        QTest::newRow("star shows all") << 7 << "*" << "1,2,3,4,5,6";
    }
    void filters() {
        QFETCH(int, column);
        QFETCH(QString, filter);
        QFETCH(QString, left);
        writeFile(dir_ / "alert.xml", sixRecords());
        instance("ashop", dir_ / "alert.xml");
        Console c;
        QVERIFY(c.open("ashop"));
        c.filter(column, filter);
        QVERIFY(c.waitLoaded());
        QCOMPARE(c.shown(), left);
        // A valid pattern must never show a box.
        QVERIFY(c.dialogs.records.empty());
    }

    // Filters on two columns keep the rows that match both; "*" lists the
    // log again; a bad pattern is reported once and changes nothing.
    void filtersCombine() {
        writeFile(dir_ / "alert.xml", sixRecords());
        instance("ashop", dir_ / "alert.xml");
        Console c;
        QVERIFY(c.open("ashop"));
        // GET in any case keeps 1, 4, 5 and 6, and adding status 403 narrows that to 1 and 4.
        c.filter(7, "GET");
        QCOMPARE(c.window.statusText(), QString("Filtered view"));
        c.filter(8, "403");
        QCOMPARE(c.shown(), QString("1,4"));
        // The invalid "[10" is reported once and leaves the previous result in place.
        c.filter(3, "[10");
        QCOMPARE(c.shown(), QString("1,4"));
        QCOMPARE(c.boxes(), QStringList({"VL LT Runtime Error: Method:\t\tdoesTextMatch Description:\tInvalid pattern "
                                         "string: a \"[\" without its \"]\""}));
        c.filter(0, "*");
        QVERIFY(c.waitLoaded());
        QCOMPARE(c.shown(), QString("1,2,3,4,5,6"));
        // Once the rows are all in again, the filter's word stays.
        QTest::qWait(50);
        QCOMPARE(c.window.statusText(), QString("Filtered view"));
        // An empty list filters to nothing and says so.
        writeFile(dir_ / "alert.xml", kHeader);
        c.snapIn.refresh(c.window.selectedItem());
        QVERIFY(c.waitLoaded());
        c.filter(2, "x");
        QCOMPARE(c.list()->rowCount(), 0);
        QCOMPARE(c.window.statusText(), QString("Filtered view"));
        // The single box is still the one from the bad pattern; filtering an empty list adds none.
        QCOMPARE(c.dialogs.records.size(), size_t(1));
    }

    // A filter set while the log is still being read holds for the records
    // read after it too.
    void filterWhileLoading() {
        std::string text = kHeader;
        // POST appears where i is a multiple of 3, and the IP's last part is i modulo 7.
        for (int i = 0; i < 30000; ++i)
            text += record("Mon Jan  1 09:05:00 2024", "m", "10.0.0." + std::to_string(i % 7), i % 3 ? "GET" : "POST",
                           "/p" + std::to_string(i), "403");
        writeFile(dir_ / "alert.xml", text + "</alerts>\n");
        instance("ashop", dir_ / "alert.xml");
        Console c;
        c.window.selectItem(c.snapIn.findInstanceItem("ashop"));
        // Selecting the instance node itself may leave no list, or an idle one.
        QVERIFY(c.list() == nullptr || !c.list()->loading());
        c.window.selectItem(c.snapIn.findInstanceItem("ashop")->child(2));
        QVERIFY(c.list());
        // Small batches spread the reading over many steps, so the filters below are set while
        // records are still arriving. QTRY waits for the first rows.
        c.list()->batchRecords = 500;
        c.snapIn.refresh(c.window.selectedItem());
        QTRY_VERIFY_WITH_TIMEOUT(c.list()->rowCount() > 0, 20000);
        c.filter(7, "post");
        c.filter(3, "10.0.0.[0-2]");
        QVERIFY(c.waitLoaded());
        QCOMPARE(c.list()->recordCount(), size_t(30000));
        int expected = 0;
        // Per 21 consecutive i, three have i%3 == 0 and i%7 <= 2 (residues 0, 9 and 15). 1428 full
        // runs give 4284, and the last 12 values add 2, so the count is 4286.
        for (int i = 0; i < 30000; ++i) expected += i % 3 == 0 && i % 7 <= 2;
        QCOMPARE(c.list()->rowCount(), expected);
        // Every 997th shown row is checked for the method, in its upper-case form.
        for (int r = 0; r < c.list()->rowCount(); r += 997) QCOMPARE(c.list()->cell(r, 7), QString("POST"));
    }

    // The real engine writes the log while the console lists it: refused
    // requests become rows, and Refresh (F5) brings the newer ones.
    void engineAlertsListedAndRefreshed() {
        // The sample properties' listen port 8000 is replaced with a free one, so the engine does
        // not collide with anything else listening.
        const int port = freePort();
        std::string props = readFile(std::string(VL_SAMPLES_DIR) + "/VLProperties.xml");
        const std::string from = "<listen-port>8000</listen-port>";
        props.replace(props.find(from), from.size(), "<listen-port>" + std::to_string(port) + "</listen-port>");
        writeFile(dir_ / "VLProperties.xml", props);
        const std::string key = "SOFTWARE\\Corvane\\engine";
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", REG_SZ, (dir_ / "VLProperties.xml").string());
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", REG_SZ, (dir_ / "activity.log").string());
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "alert_log_file", REG_SZ, (dir_ / "alert.xml").string());
        QProcess engine;
        engine.setWorkingDirectory(QString::fromStdString(dir_.string()));
        engine.setProcessChannelMode(QProcess::MergedChannels);
        // The engine runs in console mode as the instance "engine", with the test directory as
        // both its working directory and its path.
        engine.start(VL_ENGINE_PATH, {"-service", "console", "-name", "engine", "-path",
                                      QString::fromStdString(dir_.string())});
        QVERIFY(engine.waitForStarted(10000));
        // On any exit from the test, a running engine gets SIGINT and up to 30 seconds to end, and
        // is killed only after that.
        auto stop = qScopeGuard([&] {
            if (engine.state() != QProcess::NotRunning) {
                kill(static_cast<pid_t>(engine.processId()), SIGINT);
                if (!engine.waitForFinished(30000)) engine.kill();
            }
        });
        std::string status;
        // Polls up to 600 times, 50 ms apart, until the engine answers. It fails at once, showing
        // the engine's output, if the engine has exited.
        for (int i = 0; i < 600 && status.empty(); ++i) {
            QVERIFY2(engine.state() == QProcess::Running, engine.readAll().constData());
            status = ask(port, "GET /secret.html HTTP/1.0\r\n\r\n");
            if (status.empty()) QTest::qWait(50);
        }
        QCOMPARE(status, std::string("HTTP/1.1 403 Forbidden"));
        // A DELETE is refused with 405, so the log now holds two alerts.
        QVERIFY(ask(port, "DELETE /index.html HTTP/1.0\r\n\r\n").find(" 405 ") != std::string::npos);

        Console c;
        QVERIFY(c.open("engine"));
        QCOMPARE(c.list()->rowCount(), 2);
        // The Request column shows HTTP/1.0, exactly as the test sent it.
        QCOMPARE(c.rows({3, 4, 5, 6, 7, 8}),
                 QStringList({"127.0.0.1|GET /secret.html HTTP/1.0|Denied|/secret.html|GET|403",
                              "127.0.0.1|DELETE /index.html HTTP/1.0|Denied|/index.html|DELETE|405"}));
        // The date and time come from the engine's own stamp.
        QRegularExpression date("^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\\d \\d{4}$"), time("^\\d\\d:\\d\\d:\\d\\d$");
        QVERIFY2(date.match(c.list()->cell(0, 0)).hasMatch(), qPrintable(c.list()->cell(0, 0)));
        QVERIFY2(time.match(c.list()->cell(0, 1)).hasMatch(), qPrintable(c.list()->cell(0, 1)));
        QVERIFY(!c.list()->cell(0, 2).isEmpty());

        // A request line with markup is listed as it was sent.
        ask(port, "GET /a<b>&c.html HTTP/1.0\r\n\r\n");
        // F5 reaches the window only while it is active, so the test waits for activation before
        // pressing it.
        c.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c.window));
        QTest::keyClick(&c.window, Qt::Key_F5);
        QVERIFY(c.waitLoaded());
        QCOMPARE(c.list()->rowCount(), 3);
        QCOMPARE(c.list()->cell(2, 4), QString("GET /a<b>&c.html HTTP/1.0"));
        QVERIFY(c.dialogs.records.empty());
    }
};

VL_CONSOLE_TEST_MAIN(AlertsTest)

#include "alerts_test.moc"
