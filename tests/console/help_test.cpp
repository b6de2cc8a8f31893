// The help program: started on demand by the out-of-process client, one
// server per client process, topics shown in one window kept on top, names
// that are not bare topic names refused, the boxes for a missing help
// folder, and the server gone with its last client.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "ComponentRegistry.h"
#include "console_support.h"
#include "DialogService.h"
#include "HelpService.h"
#include "HelpTopics.h"
#include "HelpWindow.h"
#include "LocalServer.h"
#include "Registry.h"

namespace {

// Path of the built help server. The registration check compares the registered server path with
// this exact string, and the bare-folder test copies this file, so it has to name the built
// program itself.
const QString kProgram = VL_BUILD_DIR "/Guidehost";

// A failed call gives "call failed: " plus the error instead of an empty string. A transport
// failure therefore never passes for the empty answer that a shown topic gets, and callers that
// look for a refusal search the text either way.
QString getHelp(LocalServerObject& o, const QString& topic) {
    QString result, error;
    if (!o.call("getHelp", {topic}, &result, &error)) return "call failed: " + error;
    return result;
}

// The answers in this file read as a count of windows made, a colon, then the shown topic. It is
// "0:" before any window, "1:ssl.html" after two topics in one window, and "2:alert.html" once a
// closed window has been made again.
QString windowState(LocalServerObject& o) {
    QString result, error;
    if (!o.call("helpWindowState", {}, &result, &error)) return "call failed: " + error;
    return result;
}

// Stores a REG_SZ value named after the help file, whose data is its folder. Its QCOMPAREs return
// only from this helper on failure, so the calling test goes on and fails at its own later checks.
void setHelpRegistration(const QString& name, const QString& folder) {
    RegKey* key = nullptr;
    QCOMPARE(Registry_createKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\HTML Help", KEY_ALL_ACCESS,
                                &key, nullptr),
             ERROR_SUCCESS);
    // The UTF-8 bytes are kept in a named array so that constData stays valid through the call;
    // size()+1 also stores the zero byte after the data, so the value is terminated.
    QByteArray data = folder.toUtf8();
    QCOMPARE(Registry_setValue(key, name.toUtf8().constData(), REG_SZ, data.constData(), data.size() + 1),
             ERROR_SUCCESS);
    Registry_closeKey(key);
}

}  // namespace

// The slots run in declaration order and share the temporary root and the two clients.
// refusesNamesThatAreNotTopics and secondClientOfTheProcessReusesTheServer use first_, and
// serverEndsWithItsLastClientAndStartsAgain needs both clients and serverPid_, so reordering or
// skipping slots breaks the later ones.
class HelpTest : public QObject {
    Q_OBJECT
    QTemporaryDir root_;
    // Both clients belong to this one test process. They are held across slots so that the server
    // stays up between them until serverEndsWithItsLastClientAndStartsAgain resets them.
    std::unique_ptr<LocalServerObject> first_, second_;
    // Pid of the server the first client started. The test uses it to see that this server ends
    // with its last client and that the next start gets another pid.
    pid_t serverPid_ = 0;

    // Reads the box log named by GUIDEHOST_DIALOG_LOG, one box per line with blank lines dropped.
    // A log that was never written reads as an empty list, the same as a log with no boxes.
    QStringList boxes() {
        QFile f(root_.filePath("boxes.log"));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    // Both variables are set in this process before any server is started: VL_ROOT puts the
    // registry in the temporary folder, and the log path is where boxes() reads.
    void initTestCase() {
        QVERIFY(root_.isValid());
        qputenv("VL_ROOT", root_.path().toLocal8Bit());
        qputenv("GUIDEHOST_DIALOG_LOG", root_.filePath("boxes.log").toLocal8Bit());
    }

    // With --regserver the program exits with 0 and records kProgram as the class's local server
    // and the ProgID's class. With no arguments it exits with 2 and names --socket on stderr.
    void registersAndExplainsItsUse() {
        QProcess p;
        p.start(kProgram, {"--regserver"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(ComponentRegistry_localServer(HelpService_CLSID), kProgram);
        QCOMPARE(ComponentRegistry_clsidOf(HelpService_PROGID), QString(HelpService_CLSID));

        // The same QProcess is started again; this is allowed because the first run has finished.
        p.start(kProgram, {});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("--socket"));
    }

    // The first client starts the server, so serverPid() is positive here, while a client that
    // reuses a server reports 0. Showing a second topic keeps the window count at 1 because the
    // one window is reused.
    void showsTopicsInOneWindow() {
        QString error;
        first_ = LocalServerObject::create(HelpService_CLSID, &error);
        QVERIFY2(first_, qPrintable(error));
        serverPid_ = first_->serverPid();
        QVERIFY(serverPid_ > 0);
        QCOMPARE(windowState(*first_), QString("0:"));
        // An empty answer means the topic was shown; refusals and failures come back as text.
        QCOMPARE(getHelp(*first_, "intro.html"), QString());
        QCOMPARE(windowState(*first_), QString("1:intro.html"));
        QCOMPARE(getHelp(*first_, "ssl.html"), QString());
        QCOMPARE(windowState(*first_), QString("1:ssl.html"));
        QCOMPARE(boxes(), QStringList());

        // Members the service does not offer are refused by name, and so is a known member called
        // with the wrong number of arguments.
        QString result;
        QVERIFY(!first_->call("deleteLater", {}, &result, &error));
        QVERIFY(error.contains("doesn't support"));
        QVERIFY(!first_->call("getHelp", {}, &result, &error));
    }

    // Each name is refused: a parent path, a subfolder, an absolute path, a name with no stem
    // before .html, a different extension, a space, a trailing newline and a query part. Only a
    // bare name ending in .html reaches the window.
    void refusesNamesThatAreNotTopics() {
        for (const char* bad : {"../x.html", "a/b.html", "/etc/passwd", "..html", "intro.htm", "", "in tro.html",
                                "intro.html\n", "x.html?y"}) {
            QString answer = getHelp(*first_, bad);
            QVERIFY2(answer.contains("is not a help topic"), bad);
        }
        // The refused names leave the window on the last good topic, and they raise no box.
        QCOMPARE(windowState(*first_), QString("1:ssl.html"));
        QCOMPARE(boxes(), QStringList());
    }

    // A second client in the same process gets the running server, so serverPid() is 0. Its topic
    // shows in the same window, which is why the check reads the state through first_.
    void secondClientOfTheProcessReusesTheServer() {
        QString error;
        second_ = LocalServerObject::create(HelpService_CLSID, &error);
        QVERIFY2(second_, qPrintable(error));
        QCOMPARE(second_->serverPid(), pid_t(0));
        QCOMPARE(getHelp(*second_, "logging.html"), QString());
        QCOMPARE(windowState(*first_), QString("1:logging.html"));
    }

    // The server outlives its first client and ends only when the second one goes. The next create
    // then starts a new process with a fresh window count of 0.
    void serverEndsWithItsLastClientAndStartsAgain() {
        first_.reset();
        QString result, error;
        // The existing comment refers to second_, the client still held after first_ was reset.
        QVERIFY(second_->call("helpWindowState", {}, &result, &error));  // still serving the other
        QVERIFY(!processGone(serverPid_));
        second_.reset();
        QVERIFY(waitGone(serverPid_));

        auto again = LocalServerObject::create(HelpService_CLSID, &error);
        QVERIFY2(again, qPrintable(error));
        pid_t pid = again->serverPid();
        QVERIFY(pid > 0 && pid != serverPid_);
        QCOMPARE(windowState(*again), QString("0:"));
        again.reset();
        QVERIFY(waitGone(pid));
    }

    // The copied program finds no help beside it and none registered. Each getHelp still answers
    // empty, but each one logs a warning about the missing file and then an information box, so
    // two calls give four lines. The warning's "\\n" is a literal backslash-n, which keeps each
    // box on one log line, and a tab separates the title from the text.
    void missingHelpFolderShowsTheBoxes() {
        // The program alone in a folder, with no help beside it and none registered.
        QDir().mkpath(root_.filePath("bare"));
        // The missing file is looked for as vlPremHelp beside the copied program.
        const QString bare = root_.filePath("bare/Guidehost");
        QVERIFY(QFile::copy(kProgram, bare));
        QCOMPARE(ComponentRegistry_registerLocalServer(HelpService_PROGID, HelpService_CLSID, bare), 0L);
        QString error;
        auto o = LocalServerObject::create(HelpService_CLSID, &error);
        QVERIFY2(o, qPrintable(error));
        QCOMPARE(getHelp(*o, "intro.html"), QString());
        QCOMPARE(getHelp(*o, "ssl.html"), QString());
        QCOMPARE(windowState(*o), QString("0:"));
        const QString warning = "HTML Help Class\tThe file " + root_.filePath("bare/vlPremHelp") +
                                " does not exist.\\nPlease make sure the correct path and file name have been "
                                "specified.";
        const QString info = "HTML Help Class\tNo HTML Help window handle to retrieve.";
        QCOMPARE(boxes(), QStringList({warning, info, warning, info}));
        pid_t pid = o->serverPid();
        o.reset();
        QVERIFY(waitGone(pid));
        QCOMPARE(ComponentRegistry_registerLocalServer(HelpService_PROGID, HelpService_CLSID, kProgram), 0L);
    }

    void unregisteredClassIsReported() {
        QProcess p;
        p.start(kProgram, {"--unregserver"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(ComponentRegistry_localServer(HelpService_CLSID), QString());
        QString error;
        QVERIFY(!LocalServerObject::create(HelpService_CLSID, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!LocalServerObject::create("not-a-class", &error));
        QVERIFY(error.contains("not a class identifier"));
    }

    // The window itself, in this process: kept on top under the window
    // type's title, re-created after the user closed it, and the help found
    // through a registration whose name differs in case.
    void windowIsReopenedAfterItWasClosed() {
        // The folder "nowhere" does not exist, so this service can find the help only through the
        // registration written below. Asking for the window handle before any window exists raises
        // the first recorded box.
        RecordingDialogService dialogs;
        HelpService service(&dialogs, root_.filePath("nowhere"));
        QCOMPARE(service.htmlHelp().HHWndHandle(), nullptr);
        // The value is stored as "vlPremHelp.chm" but looked up as "VLPREMHELP.CHM". The lookup
        // returns the stored spelling and folder, which shows the match ignores case.
        setHelpRegistration("vlPremHelp.chm", VL_BUILD_DIR);
        HTMLHelp lookup(&dialogs, root_.filePath("nowhere"));
        lookup.HHCheckRegistry("VLPREMHELP.CHM");
        QCOMPARE(lookup.HHRegFileName, QString("vlPremHelp.chm"));
        QCOMPARE(lookup.HHRegFilePath, QString(VL_BUILD_DIR));
        QVERIFY(lookup.HHRegFileExists);

        QCOMPARE(service.getHelp("intro.html"), QString());
        // The help file is resolved to the registered folder plus the registered name.
        QCOMPARE(service.htmlHelp().CHMFile, QString(VL_BUILD_DIR "/vlPremHelp.chm"));
        auto* window = qobject_cast<HelpWindow*>(service.htmlHelp().HHWndHandle());
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QString("VL Premier Help"));
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window->browser()->toPlainText().contains("The management console"));
        // The picture is written to the current working directory.
        window->grab().save("help-window.png");  // kept as a test artefact

        // QTRY_COMPARE keeps running the event loop until the closed window is reflected in
        // shownTopic(). The next getHelp then makes a second window, so the count becomes 2.
        window->close();
        QTRY_COMPARE(service.htmlHelp().shownTopic(), QString());
        QCOMPARE(service.htmlHelp().HHWndHandle(), nullptr);
        QCOMPARE(service.getHelp("alert.html"), QString());
        QCOMPARE(service.helpWindowState(), QString("2:alert.html"));
        QCOMPARE(dialogs.records.size(), size_t(2));
        QCOMPARE(dialogs.records[0].text, QString("No HTML Help window handle to retrieve."));
        QCOMPARE(dialogs.records[1].text, QString("The last HTML Help window opened has been closed."));
        QCOMPARE(dialogs.records[1].title, QString("HTML Help Class"));
    }

    // The name check warns and goes on; a blank window type takes the
    // page's own title.
    void wrapperChecksTheNameAndTakesTheDefaultWindow() {
        // An upper-case .CHM extension passes the name check without a box. A window type of only
        // spaces counts as blank, so the window takes the page's title, "SSL".
        RecordingDialogService dialogs;
        HTMLHelp upper(&dialogs, VL_BUILD_DIR);
        upper.CHMFile = VL_BUILD_DIR "/vlPremHelp.CHM";
        upper.HHWindow = "   ";
        upper.HHTopicURL = "html/ssl.html";
        upper.HHDisplayTopicURL(nullptr);
        QWidget* window = upper.HHWndHandle();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("SSL"));
        QCOMPARE(dialogs.records.size(), size_t(0));

        // A .htm name fails the name check, yet display goes on. The file is then looked for in
        // the default folder: CHMFile is rewritten to that absolute path and the not-found text
        // carries a real newline.
        HTMLHelp other(&dialogs, root_.filePath("nowhere"));
        other.CHMFile = "vlPremHelp.htm";
        other.HHTopicURL = "html/ssl.html";
        other.HHDisplayTopicURL(nullptr);
        QCOMPARE(dialogs.records.size(), size_t(3));  // the name twice (display, lookup), then the file
        QCOMPARE(dialogs.records[0].text, QString("vlPremHelp.htm is not a valid HTML Help file."));
        QCOMPARE(dialogs.records[2].text, "The file " + root_.filePath("nowhere/vlPremHelp.htm") +
                                              " does not exist.\nPlease make sure the correct path and file name "
                                              "have been specified.");
        QCOMPARE(other.CHMFile, root_.filePath("nowhere/vlPremHelp.htm"));
    }

    // The help window's Contents, Index and Search, and the keyword and
    // associative-link lookups that use the index.
    void contentsIndexAndSearch() {
        // HHDisplayContents opens the window on the Contents pane at intro.html. The tree follows
        // the help's contents order, so the child indices below change if that order changes.
        RecordingDialogService dialogs;
        HTMLHelp help(&dialogs, VL_BUILD_DIR);
        help.CHMFile = "vlPremHelp.chm";
        help.HHWindow = "VL Premier Help";
        help.HHDisplayContents(nullptr);
        HelpWindow* w = help.window();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->pane(), HelpWindow::Contents);
        QCOMPARE(help.shownTopic(), QString("intro.html"));
        // The contents in the help's order, titled by the pages.
        QTreeWidgetItem* top = w->contentsTree()->topLevelItem(0);
        QCOMPARE(top->text(0), QString("The management console"));
        QCOMPARE(top->child(0)->text(0), QString("Instances"));
        QCOMPARE(top->child(0)->child(0)->text(0), QString("Creating an instance"));
        QCOMPARE(top->child(1)->child(7)->text(0), QString("Remote administration"));
        // Activating the seventh child of the second entry shows ssl.html and also makes that
        // entry the tree's current item.
        emit w->contentsTree()->itemActivated(top->child(1)->child(6), 0);
        QCOMPARE(help.shownTopic(), QString("ssl.html"));
        QCOMPARE(w->contentsTree()->currentItem()->text(0), QString("SSL"));

        // Switching panes reuses the same window. Typing "pass" makes "pass phrase" the current
        // index entry, and Return shows its page.
        help.HHDisplayIndex(nullptr);
        QCOMPARE(help.window(), w);
        QCOMPARE(w->pane(), HelpWindow::Index);
        QTest::keyClicks(w->indexBox(), "pass");
        QCOMPARE(w->indexList()->currentItem()->text(), QString("pass phrase"));
        QTest::keyClick(w->indexBox(), Qt::Key_Return);
        QCOMPARE(help.shownTopic(), QString("pass-phrase.html"));

        help.HHDisplaySearch(nullptr);
        QCOMPARE(w->pane(), HelpWindow::Search);
        // A search that matches nothing still fills one row, "No topics found", so the count stays
        // at 1 or more.
        w->search("filter pattern");
        QVERIFY(w->searchResults()->count() >= 1);
        QCOMPARE(w->searchResults()->item(0)->text(), QString("The alert log"));
        w->search("nosuchwordanywhere");
        QCOMPARE(w->searchResults()->item(0)->text(), QString("No topics found"));

        // The keywords are separated by ';' and tried in turn: the first matches nothing and
        // "Print" finds printing.html. Alone, the unmatched keyword leaves the topic as it was and
        // shows HHMsgTitle with HHMsgText. With HHDefaultURL set, the same miss shows the default
        // page.
        help.HHKeyword = "nothing here;Print";
        help.HHDisplayKeyword(nullptr);
        QCOMPARE(help.shownTopic(), QString("printing.html"));
        help.HHKeyword = "nothing here";
        help.HHMsgText = "No topic about that";
        help.HHMsgTitle = "Help";
        help.HHDisplayKeyword(nullptr);
        QCOMPARE(help.shownTopic(), QString("printing.html"));
        QCOMPARE(dialogs.records.size(), size_t(1));
        QCOMPARE(dialogs.records[0].title + ": " + dialogs.records[0].text, QString("Help: No topic about that"));
        help.HHDefaultURL = "html/intro.html";
        help.HHDisplayKeyword(nullptr);
        QCOMPARE(help.shownTopic(), QString("intro.html"));

        // An associative link opens the window only for a topic it finds.
        help.HHClose();
        QVERIFY(!help.window());
        help.HHDefaultURL.clear();
        help.HHALink = "unprotected directories";
        help.HHDisplayALink(nullptr);
        QCOMPARE(help.shownTopic(), QString("unprotected-dirs.html"));
        help.HHClose();
        help.HHALink = "none of them";
        help.HHDisplayALink(nullptr);
        QVERIFY(!help.window());
        QCOMPARE(dialogs.records.size(), size_t(2));
    }

    // Every link of every page leads to a page of the help, and every page
    // is in the contents, so Contents, Index and Search reach it. Pages load
    // nothing from outside: no scripts, no other resources.
    void linksLeadToPagesOfTheHelp() {
        // Reads the help sources, not the build copy. contents.txt lists one page per line, and
        // each line is trimmed before it is compared.
        const QDir help(VL_SOURCE_DIR "/VLMMC/Guidehost/vlPremHelp");
        const QDir html(help.filePath("html"));
        QFile contents(help.filePath("contents.txt"));
        QVERIFY(contents.open(QIODevice::ReadOnly));
        QSet<QString> listed;
        for (const QString& line : QString::fromUtf8(contents.readAll()).split('\n')) listed << line.trimmed();
        // href captures every quoted link. The anchored page pattern accepts only a bare name of
        // letters, digits, '_' and '-' ending in .html, so anchors, subfolders and outside
        // addresses all count as faults, as do targets that are not files.
        static const QRegularExpression href("href=\"([^\"]*)\"");
        static const QRegularExpression page(QRegularExpression::anchoredPattern("[A-Za-z0-9_-]+\\.html"));
        QStringList faults;
        // Pages are sorted by name, so the report lists faults in file order. All faults are
        // gathered and reported together.
        const QStringList pages = html.entryList({"*.html"}, QDir::Files, QDir::Name);
        QVERIFY(pages.contains("intro.html"));
        for (const QString& name : pages) {
            QFile f(html.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = href.globalMatch(text); m.hasNext();) {
                const QString target = m.next().captured(1);
                if (!page.match(target).hasMatch() || !QFileInfo(html.filePath(target)).isFile())
                    faults << name + " links to " + target;
            }
            // " src=" with its leading space catches any src attribute, and "<script" is matched
            // without regard to case.
            if (text.contains("<script", Qt::CaseInsensitive) || text.contains(" src=", Qt::CaseInsensitive))
                faults << name + " loads a resource";
            if (!listed.contains(name)) faults << name + " is not in the contents";
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    }

    // Registration of a help file, the help file names, and a text popup.
    void registrationAndPopups() {
        // HHSetHelpFile(1) gives the help file's full path in the default folder, 2 gives only the
        // text file's name, and 3 gives an empty string.
        RecordingDialogService dialogs;
        HTMLHelp help(&dialogs, VL_BUILD_DIR);
        QCOMPARE(help.HHSetHelpFile(1), QString(VL_BUILD_DIR "/vlPremHelp.chm"));
        QCOMPARE(help.HHSetHelpFile(2), QString("vlPremHelp.txt"));
        QCOMPARE(help.HHSetHelpFile(3), QString());

        // Only the folder named after other.chm is made, never the .chm file itself. The
        // registration is still seen as existing, and the popups below are read from inside that
        // folder.
        QDir().mkpath(root_.filePath("reg/other"));
        QString file = root_.filePath("reg/other.chm");
        help.HHRegister(file);
        // The lookup ignores case and finds the folder the file was registered in.
        help.HHCheckRegistry("OTHER.chm");
        QCOMPARE(help.HHRegFilePath, root_.filePath("reg"));
        QVERIFY(help.HHRegFileExists);
        // A second register and a second unregister each raise one box and change nothing, so the
        // slot ends with exactly these two records.
        help.HHRegister(file);
        QCOMPARE(dialogs.records.back().text, "The file " + file + " is already registered.  HHRegister will not be "
                                              "run as no action need be taken.");
        help.HHUnRegister(file);
        QVERIFY(help.HHRegFileName.isEmpty());
        help.HHUnRegister(file);
        QCOMPARE(dialogs.records.back().text, "The file " + file + " is not registered.  HHUnRegister will not be "
                                              "run as no action need be taken.");
        QCOMPARE(dialogs.records.size(), size_t(2));

        // The popup file holds ".topic N" lines, each followed by its text. Topic 2 spans two
        // lines, and its '<' and '>' must come out escaped.
        help.CHMFile = root_.filePath("reg/other.chm");
        {
            QFile popups(root_.filePath("reg/other/popups.txt"));
            QVERIFY(popups.open(QIODevice::WriteOnly));
            popups.write(".topic 1\nThe first text.\n.topic 2\nThe second <text>\non two lines.\n");
        }
        help.HHPopupType = 1;
        help.HHPopupFile = "popups.txt";
        help.HHPopupID = 2;
        help.HHPopupTextBold = true;
        help.HHPopupCustomColors = true;
        help.HHPopupCustomTextColor = QColor("#102030");
        help.HHDisplayPopup(nullptr);
        // The newline inside the topic becomes <br>.
        QVERIFY(help.lastPopup().contains("The second &lt;text&gt;<br>on two lines."));
        QVERIFY(help.lastPopup().contains("font-weight:bold; color:#102030;"));
        // Bold and the custom text colour apply to one popup only: showing it resets both.
        QVERIFY(!help.HHPopupTextBold && !help.HHPopupCustomTextColor.isValid());
        // Type 4 shows HHPopupText directly, and after the reset it is no longer bold.
        help.HHPopupType = 4;
        help.HHPopupText = "Typed";
        help.HHDisplayPopup(nullptr);
        QVERIFY(help.lastPopup().contains(">Typed</p>"));
        QVERIFY(!help.lastPopup().contains("bold"));
        QCOMPARE(dialogs.records.size(), size_t(2));
    }

    // A context number shows the topic the help's map gives it; a number
    // the map lacks, or whose page is missing, is a warning and shows
    // nothing. The wrapper's warnings and information carry their icons.
    void contextNumbersAndBoxIcons() {
        // Builds a help of two pages with a context map. The map has a comment line, tabs, spaces
        // and padded fields, and entry 30 names a page that does not exist.
        const QString folder = root_.filePath("ctx/help");
        QDir().mkpath(folder + "/html");
        for (const char* page : {"a.html", "b.html"}) {
            QFile f(folder + "/html/" + page);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("<html><head><title>") + page + "</title></head><body>" + page + "</body></html>");
        }
        {
            QFile map(folder + "/context.txt");
            QVERIFY(map.open(QIODevice::WriteOnly));
            map.write("# context numbers\n10\ta.html\n 20   b.html \n30\tmissing.html\n");
        }
        RecordingDialogService dialogs;
        HTMLHelp help(&dialogs, root_.filePath("ctx"));
        // Asking for the handle with no window raises an Information box. It is cleared so that
        // only the context lookups are counted.
        QCOMPARE(help.HHWndHandle(), nullptr);
        QCOMPARE(dialogs.records.back().icon, DialogIcon::Information);
        dialogs.records.clear();
        // The help's pages are looked up in the folder named like the .chm without its extension.
        help.CHMFile = folder + ".chm";
        for (const auto& [id, page] : std::vector<std::pair<int, QString>>{{10, "a.html"}, {20, "b.html"}}) {
            help.HHTopicID = id;
            help.HHDisplayTopicID(nullptr);
            QCOMPARE(help.shownTopic(), page);
        }
        QVERIFY(dialogs.records.empty());
        // 30 names a missing page, 99 is not in the map and 0 is not listed. Each raises one
        // Exclamation box and leaves b.html shown.
        for (int id : {30, 99, 0}) {
            help.HHTopicID = id;
            help.HHDisplayTopicID(nullptr);
            QCOMPARE(help.shownTopic(), QString("b.html"));
            QCOMPARE(dialogs.records.size(), size_t(1));
            QCOMPARE(dialogs.records[0].text,
                     QString("The help context number %1 names no topic of %2.chm.").arg(id).arg(folder));
            QCOMPARE(dialogs.records[0].title, QString("HTML Help Class"));
            QCOMPARE(dialogs.records[0].icon, DialogIcon::Exclamation);
            dialogs.records.clear();
        }

        // Every number of the console's own help opens a page it has.
        const QString shipped = VL_BUILD_DIR "/vlPremHelp";
        QFile map(shipped + "/context.txt");
        QVERIFY(map.open(QIODevice::ReadOnly));
        int numbers = 0;
        for (const QString& line : QString::fromUtf8(map.readAll()).split('\n')) {
            // simplified() turns tabs and runs of spaces into single spaces. Lines that are not
            // exactly two fields, or that start with '#', are skipped.
            const QStringList parts = line.simplified().split(' ');
            if (parts.size() != 2 || parts[0].startsWith('#')) continue;
            ++numbers;
            QCOMPARE(HelpTopics_pageOfContext(shipped, parts[0].toInt()), parts[1]);
        }
        // Requiring at least one number stops an empty or unreadable map from passing without any
        // check.
        QVERIFY(numbers > 0);
    }

    // Installed means the help program is registered and is there.
    void installedIsTheProgramRegistered() {
        // Installed holds only while the class points at a program that exists. A registration
        // pointing at a path that is not there, and no registration, both read as not installed.
        // The last line restores the real program for anything that runs later.
        QCOMPARE(ComponentRegistry_registerLocalServer(HelpService_PROGID, HelpService_CLSID, kProgram), 0L);
        QVERIFY(HTMLHelp::HHInstalled());
        QCOMPARE(ComponentRegistry_registerLocalServer(HelpService_PROGID, HelpService_CLSID,
                                                       root_.filePath("gone/Guidehost")),
                 0L);
        QVERIFY(!HTMLHelp::HHInstalled());
        QCOMPARE(ComponentRegistry_unregister(HelpService_CLSID), 0L);
        QVERIFY(!HTMLHelp::HHInstalled());
        QCOMPARE(ComponentRegistry_registerLocalServer(HelpService_PROGID, HelpService_CLSID, kProgram), 0L);
        QVERIFY(HTMLHelp::HHInstalled());
    }
};

QTEST_MAIN(HelpTest)
#include "help_test.moc"
