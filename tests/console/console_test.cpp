// The console with its real widgets on the offscreen platform: the scope
// tree, an instance created, started, stopped and deleted through the real
// engine program, and the boxes the console shows.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QMenu>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConsoleWindow.h"
#include "console_support.h"
#include "DialogService.h"
#include "MainModule.h"
#include "Registry.h"
#include "RegistryAccess.h"
#include "ServiceManager.h"
#include "VLPrem.h"
#include "frmCreateInstance.h"
#include "frmPassphrasePrompt.h"
#include "ppgAddInstIntro.h"

namespace fs = std::filesystem;

namespace {

// Set by VL_CONSOLE_TEST_MAIN before any test runs to the temporary folder that VL_ROOT also
// names; installFolder and the pass phrase test put their files under it, and the folder is
// removed when main returns.
QTemporaryDir* g_root;



// The install folder: templates whose engine listens on a free port.
std::string installFolder() {
    // The same folder is reused by every test of the run; create_directories leaves an existing
    // one as it is.
    fs::path dir = fs::path(g_root->path().toStdString()) / "install";
    fs::create_directories(dir / "samples");
    std::string props = readFile(fs::path(VL_SAMPLES_DIR) / "VLProperties.xml");
    std::string from = "<listen-port>8000</listen-port>";
    // Each call takes a new free port, so each test's engine gets a port of its own: the
    // template's port 8000 text becomes, say, "<listen-port>23417</listen-port>" in the copy.
    props.replace(props.find(from), from.size(), "<listen-port>" + std::to_string(freePort()) + "</listen-port>");
    std::ofstream(dir / "samples" / "VLProperties.xml") << props;
    // overwrite_existing is needed because init calls this before every test, and the copies from
    // the test before are still there.
    fs::copy_file(fs::path(VL_SAMPLES_DIR) / "activity.log", dir / "samples" / "activity.log",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(VL_SAMPLES_DIR) / "alert.xml", dir / "samples" / "alert.xml",
                  fs::copy_options::overwrite_existing);
    // The trailing "/" lets callers append a relative path directly, as in InstallFolder +
    // "samples/VLProperties.xml".
    return dir.string() + "/";
}

// Turns a path into the QString form that QProcess arguments take.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// True when the service manager opened with nullptr can open a service of this name; both handles
// are closed before it returns.
bool serviceExists(const char* name) {
    ServiceManager* mgr = ServiceManager_open(nullptr);
    ServiceHandle* svc = ServiceManager_openService(mgr, name);
    bool ok = svc != nullptr;
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    return ok;
}

// The state name of the service, such as "RUNNING" or "STOPPED" as the tests compare it, or ""
// when the service cannot be opened or its status cannot be read.
std::string serviceState(const char* name) {
    ServiceManager* mgr = ServiceManager_open(nullptr);
    ServiceHandle* svc = ServiceManager_openService(mgr, name);
    ServiceStatus st;
    std::string s = svc && ServiceManager_queryStatus(svc, &st) ? ServiceManager_stateName(st.currentState) : "";
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    return s;
}

// The template's ssl/enable and ssl/prompt-passphrase set to the texts given.
std::string withSsl(std::string props, const std::string& enable, const std::string& prompt) {
    // For each element, only the first match after "<ssl>" changes. For example,
    // default="False">False</enable> becomes default="False">True</enable>; the default attribute
    // keeps "False".
    for (auto [e, v] : {std::pair{"enable", enable}, std::pair{"prompt-passphrase", prompt}}) {
        std::string from = std::string("default=\"False\">False</") + e + ">";
        size_t at = props.find(from, props.find("<ssl>"));
        props.replace(at, from.size(), "default=\"False\">" + v + "</" + e + ">");
    }
    return props;
}

// Replaces the text between the first match of path and the next '<'. For example,
// "\t<listen-port>8000</" with the value "23417" becomes "\t<listen-port>23417</". Only the first
// match in the whole text is touched.
void replaceElement(std::string& props, const std::string& path, const std::string& value) {
    size_t from = props.find(path);
    size_t end = props.find('<', from + path.size());
    props.replace(from + path.size(), end - from - path.size(), value);
}

// A live console window holding a snap-in whose dialogs go to a RecordingDialogService. That
// service records each box and form and takes answers from its queues, so no box waits for a
// person.
struct Console {
    ConsoleWindow window;
    RecordingDialogService dialogs;
    // Declared after dialogs, so the reference it takes is to a built object; members are
    // destroyed in reverse order, so snapIn goes before dialogs and window.
    VLPrem snapIn{dialogs};
    Console() {
        // The engine program built with the tests, which the start and stop tests run through the
        // service manager.
        snapIn.enginePath = VL_ENGINE_PATH;
        window.setSnapIn(&snapIn);
        window.show();
    }
    // The snap-in ends before the window that holds it would.
    ~Console() { window.close(); }
    // The item of the selected node's menu with this caption.
    QAction* action(const QString& text) {
        // The menu is built for the selected node and owned here. Captions match with their '&'
        // removed, so "&Start Instance" matches "Start Instance"; the copy keeps the action's own
        // text unchanged.
        std::unique_ptr<QMenu> menu(window.contextMenu(window.selectedItem()));
        for (QAction* a : menu->actions())
            if (QString(a->text()).remove('&') == text) return a;
        // Used when the selected node's menu has no Create Instance item.
        if (text == "Create Instance") return snapIn.menuItem("mnuNewInstance");
        return nullptr;
    }
};

}  // namespace

class ConsoleTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before every test function: the instance keys are removed, the module's
    // list is emptied, and the install folder is refreshed with a new port.
    void init() {
        // Only these three names are cleared here; closeDuringAWait removes its own "holdshop"
        // key.
        for (const char* k : {"vl", "shop2", "shop"}) DeleteRegistryKey(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Corvane\\") + k);
        MainModule().InstanceList.clear();
        MainModule().InstallFolder = installFolder();
    }

    void scopeTreeOfTwoInstances() {
        std::string props = MainModule().InstallFolder + "samples/VLProperties.xml";
        for (const char* k : {"vl", "shop2"}) {
            std::string key = std::string("SOFTWARE\\Corvane\\") + k;
            SetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", REG_SZ, props);
            SetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", REG_SZ, std::string("/tmp/") + k + ".log");
        }
        // A value left by a console that was killed goes at the next load.
        pid_t dead = fork();
        // The child exits at once and is reaped, so its pid names no process at all, not even a
        // zombie.
        if (dead == 0) _exit(0);
        waitpid(dead, nullptr, 0);
        // The value is stored as the dead console's pid, paired with an instance name.
        SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", std::to_string(dead), REG_SZ, "vl");

        std::string id;
        {
            Console c;
            id = c.snapIn.consoleId();
            QCOMPARE(consoleValue(std::to_string(dead)), std::string("<none>"));
            QCOMPARE(consoleValue(id), std::string("vl"));
            QStandardItem* root = c.snapIn.rootItem();
            QCOMPARE(root->text(), QString("Veltra LT"));
            QCOMPARE(captions(root), QStringList({"shop2", "vl(Default)"}));
            QStandardItem* shop2 = root->child(0);
            QCOMPARE(captions(shop2), QStringList({"Configuration Settings", "Activity Log File", "Alert Log File"}));
            QCOMPARE(captions(shop2->child(0)),
                     QStringList({"Server Info", "Entry Points", "Unprotected Directories", "Alert", "Logging",
                                  "Advanced", "SSL", "Remote Administration"}));
            // A valid properties file loads without any box.
            QVERIFY(c.dialogs.records.empty());

            c.window.selectItem(root);
            QCOMPARE(c.window.statusText(), QString("Veltra LT"));
            // One row per instance, in tree order; column 1 holds the description.
            QCOMPARE(c.window.resultList()->topLevelItemCount(), 2);
            QCOMPARE(c.window.resultList()->topLevelItem(1)->text(1), QString("Instance description for vl"));

            // Selecting below the default instance writes its key, not its caption.
            c.window.selectItem(root->child(1)->child(0)->child(3));
            QCOMPARE(consoleValue(id), std::string("vl"));
            QCOMPARE(c.window.statusText(), QString("Configuration settings for SMTP and network alert messages"));
            c.window.selectItem(shop2);
            QCOMPARE(consoleValue(id), std::string("shop2"));
            // shop2 has registry keys but no service, so the state part after "has " is empty.
            QCOMPARE(c.window.statusText(), QString("Service 'SHOP2' has "));
            c.window.selectItem(shop2->child(0));
            QCOMPARE(c.window.resultList()->topLevelItem(3)->text(0), QString("Alert Notification"));
            // The root leaves the value as it was.
            c.window.selectItem(root);
            QCOMPARE(consoleValue(id), std::string("shop2"));
            // Closed explicitly while the Console still exists, before its destructor closes it
            // again.
            c.window.close();
        }
        QCOMPARE(consoleValue(id), std::string("<none>"));
    }

    void createStartStopDelete() {
        Console c;
        // The queued answer fills the Create New Instance form with "shop" and presses OK.
        c.dialogs.formAnswers.push_back(FormAnswer::ok("shop"));
        c.action("Create Instance")->trigger();
        // On failure, the last record's text is printed to show which box appeared.
        QVERIFY2(c.dialogs.records.size() == 1, qPrintable(c.dialogs.records.back().text));
        QCOMPARE(c.dialogs.records[0].kind, QString("form"));
        QCOMPARE(c.dialogs.records[0].title, QString("Create New Instance"));

        fs::path folder = fs::path(MainModule().InstallFolder) / "shop";
        // Creation copies the template files into the instance folder and makes the sbm folder.
        for (const char* f : {"VLProperties.xml", "logs/activity.log", "logs/alert.xml"}) QVERIFY(fs::exists(folder / f));
        QVERIFY(fs::is_directory(folder / "sbm"));
        const std::string key = "SOFTWARE\\Corvane\\shop\\";
        QCOMPARE(GetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", ""), (folder / "VLProperties.xml").string());
        QCOMPARE(GetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", ""), (folder / "logs/activity.log").string());
        QCOMPARE(GetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_level", ""), std::string("min"));
        QCOMPARE(GetRegistryValue(HKEY_LOCAL_MACHINE, key, "truncate_log", ""), std::string("false"));
        QCOMPARE(GetRegistryValue(HKEY_LOCAL_MACHINE, key, "alert_log_file", ""), (folder / "logs/alert.xml").string());
        QCOMPARE(GetRegistryValue(HKEY_LOCAL_MACHINE, key, "stats_log_file", ""), (folder / "logs/stats.xml").string());
        QVERIFY(serviceExists("shop"));
        {
            // A fresh manager handle is used so the service's own configuration is read, not the
            // console's view of it.
            ServiceManager* mgr = ServiceManager_open(nullptr);
            ServiceHandle* svc = ServiceManager_openService(mgr, "shop");
            ServiceConfig cfg;
            QVERIFY(ServiceManager_queryConfig(svc, &cfg));
            QCOMPARE(cfg.displayName, std::string("shop"));
            QCOMPARE(cfg.description, std::string("Veltra for shop"));
            ServiceManager_closeService(svc);
            ServiceManager_close(mgr);
        }
        QStandardItem* node = c.window.selectedItem();
        QVERIFY(node);
        QCOMPARE(node->text(), QString("shop"));
        // The new instance is selected right after creation, with its service not yet started.
        QCOMPARE(c.window.statusText(), QString("Service 'SHOP' has Stopped"));

        // The waits keep the window live: a timer runs meanwhile and sees
        // the status bar as a person would.
        QStringList seen;
        // The timer stores each status text once, when it changes. It can fire only if the start
        // and stop waits keep processing events, so an empty list would show that a wait blocked
        // the window.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (seen.isEmpty() || seen.back() != c.window.statusText()) seen << c.window.statusText();
        });
        watch.start(5);
        // A host name that cannot be read leaves the local service manager.
        c.snapIn.hostNameLookup = [] { return std::string("Error: Windows Sockets error  99"); };
        c.action("Start Instance")->trigger();
        QCOMPARE(serviceState("shop"), std::string("RUNNING"));
        QCOMPARE(c.window.statusText(), QString("Service 'SHOP' has Started"));
        // The last box is the start notice, with its spacing exactly as the console shows it.
        QCOMPARE(c.dialogs.records.back().text, QString("                Start server         "));
        QVERIFY(!seen.isEmpty());
        // A screenshot of the live window, written to the working folder.
        c.window.grab().save("console-instance.png");

        // Already running: no start, no text.
        c.window.setStatusText("as it was");
        // A second start of a running service returns true and leaves the status text alone.
        QVERIFY(c.snapIn.startVL());
        QCOMPARE(c.window.statusText(), QString("as it was"));

        seen.clear();
        c.action("Stop Instance")->trigger();
        QCOMPARE(serviceState("shop"), std::string("STOPPED"));
        QCOMPARE(c.window.statusText(), QString("Service 'SHOP' has Stopped"));
        // Checks the text shown during the wait, not only the final one; on failure the whole
        // sequence is printed, joined by '|'.
        QVERIFY2(seen.contains(" Stopping Service 'SHOP'...."), qPrintable(seen.join('|')));
        watch.stop();
        // Stopping a stopped service tells so at once.
        c.window.setStatusText({});
        QVERIFY(c.snapIn.stopVL());
        QCOMPARE(c.window.statusText(), QString("Service 'SHOP' has Stopped"));

        // Deleting removes the service, the folder, the registry key, the tree item and the
        // module's list entry, as the checks below show.
        c.action("Delete Instance")->trigger();
        QCOMPARE(c.dialogs.records.back().text, QString("Are you sure you want to delete this instance"));
        QVERIFY(!serviceExists("shop"));
        QVERIFY(!fs::exists(folder));
        RegKey* k = nullptr;
        // A missing key is reported as ERROR_FILE_NOT_FOUND, and k is left unopened.
        QCOMPARE(Registry_openKey(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ, &k), long(ERROR_FILE_NOT_FOUND));
        QVERIFY(!c.snapIn.findInstanceItem("shop"));
        QVERIFY(MainModule().InstanceList.empty());
    }

    // An installation that keeps its instances apart (the link "instances"
    // of its install folder): an instance is made, and deleted, there.
    void instanceWhereTheInstallationKeepsThem() {
        const fs::path data = fs::path(g_root->path().toStdString()) / "instances";
        const fs::path link = fs::path(MainModule().InstallFolder) / "instances";
        // The link is made before data exists, so the files checked below need the console to
        // create the folder through the link.
        fs::create_symlink(data, link);
        // Runs even when a QVERIFY returns early. Without it, the link would stay in the shared
        // install folder and later tests would create their instances through it.
        auto unlink = qScopeGuard([&] { fs::remove(link); });
        Console c;
        c.dialogs.formAnswers.push_back(FormAnswer::ok("shop"));
        c.action("Create Instance")->trigger();
        QVERIFY2(c.dialogs.records.size() == 1, qPrintable(c.dialogs.records.back().text));
        const fs::path folder = data / "shop";
        for (const char* f : {"VLProperties.xml", "logs/activity.log", "logs/alert.xml"}) QVERIFY(fs::exists(folder / f));
        QVERIFY(!fs::exists(fs::path(MainModule().InstallFolder) / "shop"));
        QCOMPARE(GetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\shop\\", "properties_file", ""),
                 (folder / "VLProperties.xml").string());
        c.action("Delete Instance")->trigger();
        QVERIFY(!serviceExists("shop"));
        QVERIFY(!fs::exists(folder));
    }

    // A new instance copies the template's ports; one that is taken ends
    // its start, and the console says what the engine wrote about it.
    void startThatStopsSaysWhy() {
        // freePort checked the port on any address; binding it again on loopback and listening
        // keeps the engine from binding it.
        int port = freePort();
        int holder = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        QCOMPARE(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        QCOMPARE(listen(holder, 1), 0);
        Console c;
        c.dialogs.formAnswers.push_back(FormAnswer::ok("shop"));
        c.action("Create Instance")->trigger();
        QVERIFY(serviceExists("shop"));
        fs::path file = fs::path(MainModule().InstallFolder) / "shop/VLProperties.xml";
        std::string props = readFile(file);
        // The new instance's port is set to the one held; the leading tab is part of the text
        // searched for.
        replaceElement(props, "\t<listen-port>", std::to_string(port));
        std::ofstream(file) << props;

        QVERIFY(!c.snapIn.startVL());
        // The port is released only after startVL returns, so it stays taken for the whole start.
        close(holder);
        QCOMPARE(serviceState("shop"), std::string("STOPPED"));
        // The engine's own reason follows "Stopped: ".
        QVERIFY2(c.window.statusText().startsWith("Service 'SHOP' has Stopped: ") &&
                     c.window.statusText().contains("Address already in use"),
                 qPrintable(c.window.statusText()));
        c.action("Delete Instance")->trigger();
        QVERIFY(!serviceExists("shop"));
    }

    // The engine gets a pass phrase with blanks whole, as one argument: the
    // key opens only with all of it. A wrong one ends the start, not the
    // console's wait.
    void passphraseWithBlanks() {
        fs::path dir = g_root->path().toStdString();
        // A self-signed certificate whose key is encrypted with "a b  c", which has two blanks
        // between b and c. Joining split words with single blanks would give a different phrase,
        // and the key would not open.
        int rc = QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                               "-keyout", q(dir / "key.pem"), "-out", q(dir / "cert.pem"), "-subj",
                                               "/CN=localhost", "-days", "2", "-passout", "pass:a b  c"});
        QCOMPARE(rc, 0);
        Console c;
        c.dialogs.formAnswers.push_back(FormAnswer::ok("shop"));
        c.action("Create Instance")->trigger();
        QVERIFY(serviceExists("shop"));
        fs::path file = fs::path(MainModule().InstallFolder) / "shop/VLProperties.xml";
        // SSL is enabled and the pass phrase prompt is turned on.
        std::string props = withSsl(readFile(file), "True", "True");
        size_t ssl = props.find("<ssl>");
        replaceElement(props, "<cert-file>", (dir / "cert.pem").string());
        replaceElement(props, "<cert-key-file>", (dir / "key.pem").string());
        // 30 is the length of <listen-port default="443">443, so the value is replaced along with
        // the tag. The search starts at <ssl>, so the SSL port changes, not the plain one.
        props.replace(props.find("<listen-port default=\"443\">443", ssl), 30,
                      "<listen-port default=\"443\">" + std::to_string(freePort()));
        std::ofstream(file) << props;

        // A leading part of the real phrase, so the key file cannot be read.
        c.dialogs.formAnswers = {FormAnswer::ok("a b")};
        QVERIFY(!c.snapIn.startVL());
        QCOMPARE(serviceState("shop"), std::string("STOPPED"));
        QVERIFY2(c.window.statusText().startsWith("Service 'SHOP' has Stopped: ") &&
                     c.window.statusText().contains("Unable to read key file"),
                 qPrintable(c.window.statusText()));

        c.dialogs.formAnswers = {FormAnswer::ok("a b  c")};
        QVERIFY(c.snapIn.startVL());
        QCOMPARE(serviceState("shop"), std::string("RUNNING"));
        // The last record is the pass phrase form, which this start asked for.
        QCOMPARE(c.dialogs.records.back().title, QString("Passphrase for SSL"));
        QVERIFY(c.snapIn.stopVL());
        c.action("Delete Instance")->trigger();
        QVERIFY(!serviceExists("shop"));
    }

    // Closing the console ends a start's wait at once; the service manager
    // goes on with the start by itself.
    void closeDuringAWait() {
        const std::string key = "SOFTWARE\\Corvane\\holdshop";
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", REG_SZ,
                         MainModule().InstallFolder + "samples/VLProperties.xml");
        ServiceManager* mgr = ServiceManager_open(nullptr);
        // A service run by the fake program, started on demand, for the instance named by the key
        // above.
        ServiceHandle* svc = ServiceManager_createService(mgr, "holdshop", "holdshop", VL_FAKE_SERVICE, SERVICE_DEMAND_START);
        QVERIFY(svc);
        {
            Console c;
            // The limit is set far beyond the test's timing, so only the close can end the wait.
            c.snapIn.waitLimit = std::chrono::minutes(10);
            c.window.selectItem(c.snapIn.findInstanceItem("holdshop"));
            // Fires while startVL waits; using the window as context drops the call if the window
            // is already gone.
            QTimer::singleShot(300, &c.window, [&] { c.window.close(); });
            QVERIFY(!c.snapIn.startVL());
            QVERIFY(!c.window.isVisible());
            // After the close, a restart returns false too.
            QVERIFY(!c.snapIn.restartVL());
        }
        ServiceStatus st{};
        QVERIFY(ServiceManager_queryStatus(svc, &st));
        // The console's end leaves the service still starting.
        QCOMPARE(st.currentState, uint32_t(SERVICE_START_PENDING));
        // Polls for up to 200 × 20 ms = 4 s until the service process has a pid.
        for (int i = 0; i < 200 && st.processId <= 0; ++i) {
            QTest::qWait(20);
            ServiceManager_queryStatus(svc, &st);
        }
        QVERIFY(st.processId > 0);
        kill(st.processId, SIGKILL);
        // Waits up to 500 × 20 ms = 10 s for the killed process to be seen as stopped, so the
        // service can be deleted.
        for (int i = 0; i < 500 && st.currentState != SERVICE_STOPPED; ++i) {
            QTest::qWait(20);
            ServiceManager_queryStatus(svc, &st);
        }
        QCOMPARE(st.currentState, uint32_t(SERVICE_STOPPED));
        QVERIFY(ServiceManager_deleteService(svc));
        ServiceManager_closeService(svc);
        ServiceManager_close(mgr);
        // init does not clear this key, so it is removed here.
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, key);
    }

    // The forms on their real widgets, answered through their own buttons.
    void formsAccept() {
        RecordingDialogService d;
        frmCreateInstance create;
        // Consumed in order, one per showForm call below: OK "shop", OK on an empty box, the
        // window's close, OK on three blanks, and Cancel.
        d.formAnswers = {FormAnswer::ok("shop"), FormAnswer::ok(""), {FormAnswer::Close, "x"},
                         FormAnswer::ok("   "), {FormAnswer::Cancel, "y"}};
        QVERIFY(d.showForm(create));
        QCOMPARE(create.InstanceName(), QString("shop"));
        QVERIFY(!d.showForm(create));  // OK on an empty box
        QCOMPARE(create.InstanceName(), QString("shop"));
        QVERIFY(!d.showForm(create));  // the window's close
        QCOMPARE(create.InstanceName(), QString("shop"));
        QVERIFY(d.showForm(create));
        // Blanks alone count as a name and are kept as typed.
        QCOMPARE(create.InstanceName(), QString("   "));
        QVERIFY(!d.showForm(create));
        QCOMPARE(create.InstanceName(), QString("   "));
        QVERIFY(!create.Accepted);
        // After the Cancel, the box is emptied and the form is hidden.
        QVERIFY(create.textBox()->text().isEmpty() && !create.isVisible());
        QCOMPARE(create.findChild<QLineEdit*>("txtNewInstance"), create.textBox());

        frmPassphrasePrompt pass;
        QCOMPARE(pass.windowTitle(), QString("Passphrase for SSL"));
        QCOMPARE(pass.textBox()->echoMode(), QLineEdit::Password);
        d.formAnswers = {FormAnswer::ok(" a b ")};
        QVERIFY(d.showForm(pass));
        QCOMPARE(pass.Passphrase(), QString(" a b "));
        // Clearing also resets Accepted.
        pass.clearPassphrase();
        QVERIFY(pass.Passphrase().isEmpty() && !pass.Accepted);

        ppgAddInstIntro intro;
        QCOMPARE(intro.findChild<QLabel*>("Label1")->text(),
                 QString("This wizard will guide you through the process of adding a new Veltra instance. "
                         "Click Next to proceed."));
    }

    // Each row: what the user does, then the boxes the console shows.
    void messageBoxes_data() {
        // boxes is the number of records after the step; title and text are those of the last
        // record.
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("boxes");
        QTest::newRow("existing name") << "create vl" << "Create Instance" << "Instance already exists" << 2;
        QTest::newRow("unsafe name") << "create ../x" << "Create Instance"
                                     << "An instance name may hold only letters, digits, \"-\" and \"_\" (at most 64)."
                                     << 2;
        // No answer is queued for the form, and only the form is recorded.
        QTest::newRow("create cancelled") << "create" << "Create New Instance"
                                          << "Enter the name of instance to be created:" << 1;
        QTest::newRow("create closed") << "create close" << "Create New Instance"
                                       << "Enter the name of instance to be created:" << 1;
        // Deleting the default instance shows nothing at all.
        QTest::newRow("delete default") << "delete vl" << "" << "" << 0;
        QTest::newRow("delete cancelled") << "delete shop2" << "VLPremier"
                                          << "Are you sure you want to delete this instance" << 1;
        QTest::newRow("properties unreadable") << "start broken" << "VLPremier"
                                               << "In Start VL: Properties file cannot be loaded" << 2;
        QTest::newRow("pass phrase not given") << "start ssl" << "VLPremier"
                                               << "Passphrase is required to start the VL server" << 3;
        QTest::newRow("pass phrase form closed") << "start ssl close" << "VLPremier"
                                                 << "Passphrase is required to start the VL server" << 3;
        // Only "True" exactly asks; the start then fails for want of a service.
        QTest::newRow("ssl in lower case") << "start lower" << "VLPremier" << "                Start server         "
                                           << 1;
    }
    void messageBoxes() {
        QFETCH(QString, step);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, boxes);
        fs::path install = MainModule().InstallFolder;
        // Two variants of the template: ssl.xml with both values "True", and lower.xml with the
        // prompt in lower case.
        std::string props = readFile(install / "samples/VLProperties.xml");
        std::ofstream(install / "ssl.xml") << withSsl(props, "True", "True");
        std::ofstream(install / "lower.xml") << withSsl(props, "True", "true");
        SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\vl", "properties_file", REG_SZ,
                         (install / "samples/VLProperties.xml").string());
        // The second word of the step: "create ../x" gives "../x", "start ssl close" gives "ssl",
        // and "create" gives "".
        std::string target = step.section(' ', 1, 1).toStdString();
        // Picks shop2's properties file by target; any other target, vl included, uses the
        // template.
        std::string file = target == "ssl"      ? (install / "ssl.xml").string()
                           : target == "lower"  ? (install / "lower.xml").string()
                           : target == "broken" ? std::string("/nonexistent.xml")
                                                : (install / "samples/VLProperties.xml").string();
        const std::string before = readFile(file);
        SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\shop2", "properties_file", REG_SZ, file);
        Console c;
        c.dialogs.records.clear();  // a properties file that cannot load is reported at load
        QString verb = step.section(' ', 0, 0);
        if (verb == "create") {
            if (step.endsWith("close")) c.dialogs.formAnswers.push_back({FormAnswer::Close, "x"});
            else if (!target.empty()) c.dialogs.formAnswers.push_back(FormAnswer::ok(QString::fromStdString(target)));
            c.action("Create Instance")->trigger();
        } else {
            // vl is selected only for "delete vl"; every other step works on shop2.
            c.window.selectItem(c.snapIn.findInstanceItem(target == "vl" ? "vl" : "shop2"));
            // One answer, for the next message box: Cancel on the delete confirmation, OK
            // otherwise.
            c.dialogs.answers = {verb == "delete" ? DialogAnswer::Cancel : DialogAnswer::Ok};
            if (step.endsWith("close")) c.dialogs.formAnswers.push_back({FormAnswer::Close, "secret"});
            // The handlers themselves: the menu grays Start for a service
            // that does not exist.
            if (verb == "delete") c.snapIn.mnuDeleteInstance_Click();
            else c.snapIn.mnuStartInstance_Click();
        }
        QCOMPARE(int(c.dialogs.records.size()), boxes);
        if (boxes) {
            QCOMPARE(c.dialogs.records.back().title, title);
            QCOMPARE(c.dialogs.records.back().text, text);
        }
        if (step == "create vl") QCOMPARE(c.dialogs.records.back().buttons, DialogButtons::OkCancel);
        if (step.startsWith("start ssl")) {
            QCOMPARE(c.dialogs.records[1].kind, QString("form"));
            QCOMPARE(c.dialogs.records[1].title, QString("Passphrase for SSL"));
            QCOMPARE(c.dialogs.records[1].text, QString("Please enter the passphrase for the server:"));
        }
        // No step may change anything: both instances stay, shop2 gets no service, and the
        // rejected or closed answers make no folder.
        QVERIFY(c.snapIn.findInstanceItem("vl") && c.snapIn.findInstanceItem("shop2"));
        QVERIFY(!serviceExists("shop2"));
        QVERIFY(!fs::exists(install / "x") && !fs::exists(install / "close"));
        QCOMPARE(readFile(file), before);  // read, never written
    }
};

// Runs ConsoleTest on the offscreen platform, with its own state root.
VL_CONSOLE_TEST_MAIN(ConsoleTest)

#include "console_test.moc"
