// The snap-in's scope tree, selection, verbs, status bar, result views,
// control calls and help routing, with the real window on the offscreen
// platform and a recorder for the boxes.
#include <QAction>
#include <QHeaderView>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTableView>
#include <QTreeWidget>
#include <QtTest>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "AlertLogModel.h"
#include "ComponentRegistry.h"
#include "ConsoleWindow.h"
#include "console_support.h"
#include "DialogService.h"
#include "LocalServer.h"
#include "MainModule.h"
#include "RegistryAccess.h"
#include "SettingsGroups.h"
#include "VLPrem.h"

namespace fs = std::filesystem;

namespace {

QTemporaryDir* g_root;
const char* const HELP_CLSID = "{2D851752-A258-49B1-BC60-26F4F07111CF}";

// A result-view control as the snap-in sees it: members called by name.
class FakeControl : public QObject {
    Q_OBJECT
public:
    QString helpTopic;
    QObject* snapIn = nullptr;
    QString consoleId;
    QStringList calls;
    Q_INVOKABLE bool setSnapIn(QObject* s, const QString& id) {
        calls << "setSnapIn";
        snapIn = s;
        consoleId = id;
        return true;
    }
    Q_INVOKABLE QString getHelpInfo() { return helpTopic; }
    Q_INVOKABLE void Terminate() { calls << "Terminate"; }
    Q_INVOKABLE void RefreshTracebook() { calls << "RefreshTracebook"; }
};

// The snap-in with a control put in the result pane and the help program
// replaced by a record of the topics asked for.
class TestSnapIn : public VLPrem {
public:
    using VLPrem::VLPrem;
    QObject* control = nullptr;
    QStringList topics;
    bool helpFails = false;
    bool realHelp = false;  // the help program itself

protected:
    QObject* resultControl() const override { return control; }
    bool getHelp(const QString& topic, QString* error) override {
        if (realHelp) return VLPrem::getHelp(topic, error);
        topics << topic;
        if (helpFails) *error = "no help program";
        return !helpFails;
    }
};

struct Console {
    ConsoleWindow window;
    RecordingDialogService dialogs;
    TestSnapIn snapIn{dialogs};
    explicit Console(std::function<std::string()> hostName = nullptr) {
        if (hostName) snapIn.hostNameLookup = hostName;
        window.setSnapIn(&snapIn);
        // The widths set, not the last column stretched to the pane.
        window.resultList()->header()->setStretchLastSection(false);
        window.show();
    }
    ~Console() { window.close(); }

    QStandardItem* root() { return snapIn.rootItem(); }
    // "shop2/1/0": the instance, then child rows.
    QStandardItem* node(const QString& path) {
        QStringList parts = path.split('/');
        QStandardItem* item = parts[0] == "root" ? root() : snapIn.findInstanceItem(parts[0].toStdString());
        for (int i = 1; i < parts.size() && item; ++i) item = item->child(parts[i].toInt());
        return item;
    }
    QAction* viewAction(const QString& text) {
        for (QAction* menu : window.menuBar()->actions())
            if (menu->menu())
                for (QAction* a : menu->menu()->actions())
                    if (a->text() == text) return a;
        return nullptr;
    }
    // The result list: headers with widths, then the rows.
    QStringList list() {
        QTreeWidget* l = window.resultList();
        QStringList out;
        QStringList head;
        for (int c = 0; c < l->columnCount(); ++c)
            head << l->headerItem()->text(c) + " " + QString::number(l->header()->sectionSize(c));
        out << head.join("|");
        for (int r = 0; r < l->topLevelItemCount(); ++r) {
            QStringList row;
            for (int c = 0; c < l->columnCount(); ++c) row << l->topLevelItem(r)->text(c);
            out << row.join("|");
        }
        return out;
    }
};

// The process serving the local socket at path (its program was started
// with it), or 0.
pid_t serverOf(const QString& path) {
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(std::string("--socket") + '\0' + path.toStdString() + '\0') != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

}  // namespace

class ViewsTest : public QObject {
    Q_OBJECT
    std::string props_;

private slots:
    void init() {
        for (const char* k : {"vl", "shop2"}) DeleteRegistryKey(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Corvane\\") + k);
        MainModule().InstanceList.clear();
        MainModule().InstallFolder = g_root->path().toStdString() + "/";
        props_ = std::string(VL_SAMPLES_DIR) + "/VLProperties.xml";
        for (const char* k : {"vl", "shop2"}) {
            std::string key = std::string("SOFTWARE\\Corvane\\") + k;
            SetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", REG_SZ, props_);
            SetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", REG_SZ, std::string("/logs/") + k + ".log");
            // An alert log with no alerts.
            const std::string alerts = g_root->path().toStdString() + "/" + k + ".xml";
            std::ofstream(alerts) << "<?xml version=\"1.0\"?>\n<alerts>\n</alerts>\n";
            SetRegistryValue(HKEY_LOCAL_MACHINE, key, "alert_log_file", REG_SZ, alerts);
        }
    }

    void scopeTreeAndLists() {
        Console c;
        QCOMPARE(c.root()->text(), QString("Veltra LT"));
        QCOMPARE(captions(c.root()), QStringList({"shop2", "vl(Default)"}));
        for (const char* inst : {"shop2", "vl"}) {
            QStandardItem* node = c.node(inst);
            QCOMPARE(captions(node), QStringList({"Configuration Settings", "Activity Log File", "Alert Log File"}));
            QCOMPARE(captions(node->child(0)),
                     QStringList({"Server Info", "Entry Points", "Unprotected Directories", "Alert", "Logging",
                                  "Advanced", "SSL", "Remote Administration"}));
            QCOMPARE(node->child(0)->child(0)->rowCount(), 0);
            // Each item's kind, and a group's node bound to its group's row.
            QCOMPARE(kindOf(node), NodeKind::Instance);
            const NodeKind children[] = {NodeKind::ConfigSettings, NodeKind::LogFile, NodeKind::AlertLogFile};
            for (int i = 0; i < 3; ++i) QCOMPARE(kindOf(node->child(i)), children[i]);
            QStandardItem* config = node->child(0);
            int row = 0;
            for (const SettingsGroup& g : SettingsGroups()) {
                if (!g.nodeCaption) continue;
                QStandardItem* child = config->child(row++);
                QCOMPARE(kindOf(child), NodeKind::Group);
                QCOMPARE(nodeTypeOf(child)->group, &g);
                QCOMPARE(child->text(), QString(g.nodeCaption));
            }
            QCOMPARE(row, config->rowCount());
        }
        QCOMPARE(kindOf(c.root()), NodeKind::Root);

        // Every node shows a picture of its kind: the root, an instance, the
        // configuration node, a group and each log its own.
        std::map<NodeKind, QImage> pictures;
        std::function<void(QStandardItem*)> collect = [&](QStandardItem* item) {
            const QImage picture = item->icon().pixmap(16, 16).toImage();
            QVERIFY2(!picture.isNull(), qPrintable(item->text()));
            auto [at, first] = pictures.emplace(kindOf(item), picture);
            QVERIFY2(first || at->second == picture, qPrintable(item->text()));
            for (int i = 0; i < item->rowCount(); ++i) collect(item->child(i));
        };
        collect(c.root());
        QCOMPARE(pictures.size(), size_t(6));
        for (auto a = pictures.begin(); a != pictures.end(); ++a)
            for (auto b = std::next(a); b != pictures.end(); ++b) QVERIFY(a->second != b->second);

        QStandardItem unknown("x");
        unknown.setData("nothing", VLRoleKind);
        QCOMPARE(kindOf(&unknown), NodeKind::None);
        QCOMPARE(kindOf(nullptr), NodeKind::None);
        QVERIFY(c.dialogs.records.empty());

        c.window.selectItem(c.root());
        QCOMPARE(c.list(), QStringList({"Instance Name 250|Description 250", "shop2|Instance description for shop2",
                                        "vl|Instance description for vl"}));

        // An instance shows its settings control; with none installed, its
        // registry values, the other view. Chosen from the menu, the control's
        // error shows.
        c.window.selectItem(c.node("vl"));
        QAction* registry = c.viewAction("Registry Values");
        QAction* settings = c.viewAction("Instance Settings");
        QVERIFY(registry && registry->isEnabled());
        QVERIFY(registry->isChecked());
        const QStringList registryRows = {"Name 200|Value 500",
                                          "Configuration Settings|" + QString::fromStdString(props_),
                                          "Activity Log File|/logs/vl.log",
                                          "Alert Log File|" + g_root->path() + "/vl.xml"};
        QCOMPARE(c.list(), registryRows);
        settings->trigger();
        QVERIFY(settings->isChecked());
        QVERIFY(c.window.resultView() != c.window.resultList());
        registry->trigger();
        QCOMPARE(c.list(), registryRows);

        c.window.selectItem(c.node("shop2/0"));
        QVERIFY(!registry->isEnabled());
        QCOMPARE(c.list(),
                 QStringList({"Name 300|Description 500",
                              "Server Info|IP/Port of VL as well as the Web server it talks to",
                              "Entry Points|Allowed entry points",
                              "Unprotected Directories|Directories that are not protected by VL",
                              "Alert Notification|Configure SMTP and Net Alert",
                              "Logging|Configure all the logging mechanisms",
                              "Advanced|Configure server performance, custom HTTP methods, hide server identity, run "
                              "in passive mode",
                              "SSL|Configure SSL support",
                              "Remote Administration|Configure Remote Administration IP addresses and port-nos"}));

        // The alert list is a list of its own (its test is the alerts test).
        c.window.selectItem(c.node("shop2/2"));
        QCOMPARE(c.window.resultView(), c.window.modelList());
    }

    // Each row: a node, its status-bar text, whether Properties and Refresh
    // are offered, and the help topic shown when its view offers none.
    void nodeTable_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("properties");
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<QString>("topic");
        QTest::newRow("root") << "root" << "Veltra LT" << false << false << "intro.html";
        QTest::newRow("instance") << "shop2" << "Service 'SHOP2' has " << true << true << "instance-settings.html";
        QTest::newRow("default instance") << "vl" << "Service 'VL' has " << true << true << "instance-settings.html";
        QTest::newRow("configuration") << "shop2/0" << "Configuration Settings" << true << true
                                       << "config-settings.html";
        QTest::newRow("activity log") << "shop2/1" << "View Veltra activity" << false << true << "";
        QTest::newRow("alert log") << "shop2/2" << "View denied requests" << false << true << "";
        const char* groups[][3] = {
            {"Configuration settings for the Web server being protected", "server-info.html"},
            {"One or more unrestricted URL's that are the starting point for Site Behaviour Model",
             "entry-points.html"},
            {"One or more unrestricted URL paths", "unprotected-dirs.html"},
            {"Configuration settings for SMTP and network alert messages", "alert.html"},
            {"Configuration setting for logging", "logging.html"},
            {"Advanced configuration settings", "advanced.html"},
            {"Secure Sockets Layer configuration settings", "ssl.html"},
            {"Remote (browser-based) administration configuration settings", "remote-administration.html"},
        };
        for (int i = 0; i < 8; ++i)
            QTest::newRow(groups[i][1]) << QString("vl/0/%1").arg(i) << groups[i][0] << true << false << groups[i][1];
    }
    void nodeTable() {
        QFETCH(QString, node);
        QFETCH(QString, status);
        QFETCH(bool, properties);
        QFETCH(bool, refresh);
        QFETCH(QString, topic);
        Console c;
        QStandardItem* item = c.node(node);
        QVERIFY(item);
        c.window.selectItem(item);
        // The alert list comes in while the window is live.
        if (AlertLogModel* alerts = c.snapIn.alertList(); alerts && node.endsWith("/2"))
            QTRY_VERIFY(!alerts->loading());
        QCOMPARE(c.window.statusText(), status);
        QCOMPARE(c.window.verbEnabled(VerbProperties), properties);
        QCOMPARE(c.window.verbEnabled(VerbRefresh), refresh);
        for (ConsoleVerb v : {VerbOpen, VerbCopy, VerbPaste, VerbDelete, VerbRename, VerbPrint, VerbCut})
            QVERIFY(!c.window.verbEnabled(v));
        c.snapIn.help(item);
        QCOMPARE(c.snapIn.topics, topic.isEmpty() ? QStringList() : QStringList({topic}));
        QVERIFY(c.dialogs.records.empty());
    }

    void consoleInstanceValue() {
        std::string id;
        {
            Console c;
            id = c.snapIn.consoleId();
            QCOMPARE(id, std::to_string(getpid()));
            QCOMPARE(consoleValue(id), std::string("vl"));
            c.window.selectItem(c.node("shop2/0/3"));
            QCOMPARE(consoleValue(id), std::string("shop2"));
            QCOMPARE(c.snapIn.currentInstanceKey(), std::string("shop2"));
            QCOMPARE(c.snapIn.currentPropertiesFile(), props_);
            // Below the default instance: its key, not its caption.
            c.window.selectItem(c.node("vl/1"));
            QCOMPARE(consoleValue(id), std::string("vl"));
            c.window.selectItem(c.node("shop2"));
            QCOMPARE(consoleValue(id), std::string("shop2"));
            // The root leaves the value as it was and has no instance.
            c.window.selectItem(c.root());
            QCOMPARE(consoleValue(id), std::string("shop2"));
            QCOMPARE(c.snapIn.currentInstanceKey(), std::string());
            QCOMPARE(c.snapIn.currentPropertiesFile(), std::string());
            // Deselection writes the value of the node left and clears the status bar.
            c.window.selectItem(c.node("vl/0"));
            SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", id, REG_SZ, "other");
            c.snapIn.select(c.node("vl/0"), false);
            QCOMPARE(consoleValue(id), std::string("vl"));
            QCOMPARE(c.window.statusText(), QString());
            QVERIFY(!c.window.verbEnabled(VerbProperties));

            // A second snap-in in this process lists each instance once.
            Console second;
            QCOMPARE(captions(second.root()), QStringList({"shop2", "vl(Default)"}));
            QCOMPARE(int(MainModule().InstanceList.size()), 2);
        }
        QCOMPARE(consoleValue(id), std::string("<none>"));
    }

    void hostNameFailure() {
        Console c([] { return std::string("Error: Windows Sockets error 10093"); });
        QCOMPARE(int(c.dialogs.records.size()), 1);
        QCOMPARE(c.dialogs.records[0].title, QString("Veltra LT"));
        QCOMPARE(c.dialogs.records[0].text, QString("Error: Windows Sockets error 10093"));
        QCOMPARE(c.root()->rowCount(), 0);
        QCOMPARE(consoleValue(c.snapIn.consoleId()), std::string("vl"));
    }

    void controls() {
        Console c;
        FakeControl control;
        c.snapIn.control = &control;

        c.window.selectItem(c.node("shop2/0/0"));
        c.snapIn.initializeControl(&control);
        QCOMPARE(control.snapIn, static_cast<QObject*>(&c.snapIn));
        QCOMPARE(control.consoleId, QString::fromStdString(c.snapIn.consoleId()));
        QVERIFY(c.dialogs.records.empty());

        // A control without setSnapIn, or none at all.
        QObject plain;
        c.snapIn.initializeControl(&plain);
        c.snapIn.initializeControl(nullptr);
        QCOMPARE(int(c.dialogs.records.size()), 2);
        for (const auto& r : c.dialogs.records) {
            QCOMPARE(r.title, QString("VLPremier"));
            QCOMPARE(r.buttons, DialogButtons::Ok);
            QVERIFY(!r.text.isEmpty());
        }

        // Settings and instance controls finish when left; the others are never asked.
        control.calls.clear();
        for (const char* n : {"shop2/0/0", "shop2", "shop2/0/7", "root", "shop2/0", "shop2/1", "shop2/2"})
            c.snapIn.deactivate(c.node(n), &control);
        QCOMPARE(control.calls, QStringList({"Terminate", "Terminate", "Terminate"}));

        // Refresh reloads the activity-log control only.
        control.calls.clear();
        for (const char* n : {"shop2/1", "shop2/2", "shop2/0", "shop2"}) c.snapIn.refresh(c.node(n));
        QCOMPARE(control.calls, QStringList({"RefreshTracebook"}));
    }

    void helpRouting() {
        Console c;
        FakeControl control;
        c.snapIn.control = &control;
        QStandardItem* server = c.node("shop2/0/0");
        // The control's topic for its focused field wins over the node's.
        control.helpTopic = "listen-port.html";
        c.snapIn.help(server);
        control.helpTopic.clear();
        c.snapIn.help(server);
        c.snapIn.help(c.node("shop2/2"));
        // A failing help program is not reported on a node.
        c.snapIn.helpFails = true;
        c.snapIn.help(server);
        QCOMPARE(c.snapIn.topics, QStringList({"listen-port.html", "server-info.html", "server-info.html"}));
        QVERIFY(c.dialogs.records.empty());

        // Controls call displayHelp by name; its failure goes back to them.
        QVariant result;
        long error = 0;
        QString description;
        QVERIFY(ComponentRegistry_call(&c.snapIn, "displayHelp", {QString("ssl.html")}, &result, &error, &description));
        QCOMPARE(result.toString(), QString("no help program"));
        c.snapIn.helpFails = false;
        QVERIFY(ComponentRegistry_call(&c.snapIn, "displayHelp", {QString("intro.html")}, &result, &error, &description));
        QVERIFY(!result.isValid());
        QCOMPARE(c.snapIn.topics.mid(3), QStringList({"ssl.html", "intro.html"}));
    }

    // Without a registered help program the request fails with a reason.
    void displayHelpWithoutHelpProgram() {
        RecordingDialogService dialogs;
        VLPrem snapIn(dialogs);
        QVariant result = snapIn.displayHelp("intro.html");
        QVERIFY(!result.toString().isEmpty());
        snapIn.unload();
        QVERIFY(dialogs.records.empty());
    }

    // Help on a node through the real help program, started on first use.
    void helpProgram() {
        QProcess reg;
        reg.start(VL_BUILD_DIR "/Guidehost", {"--regserver"});
        QVERIFY(reg.waitForFinished(10000));
        QCOMPARE(reg.exitCode(), 0);
        Console c;
        c.snapIn.realHelp = true;
        c.window.selectItem(c.node("shop2/0/0"));
        c.snapIn.help(c.node("shop2/0/0"));
        QString error;
        std::unique_ptr<LocalServerObject> probe = LocalServerObject::create(HELP_CLSID, &error);
        QVERIFY2(probe, qPrintable(error));
        QString state;
        QVERIFY(probe->call("helpWindowState", {}, &state, &error));
        QCOMPARE(state, QString("1:server-info.html"));
        QVERIFY(c.snapIn.displayHelp("ssl.html").isNull());
        QVERIFY(probe->call("helpWindowState", {}, &state, &error));
        QCOMPARE(state, QString("1:ssl.html"));
        // What is no topic name comes back to the control with the reason.
        QVERIFY(!c.snapIn.displayHelp("../VLProperties.xml").toString().isEmpty());
        probe.reset();

        // The help program has ended: the next request starts it again.
        const pid_t server = serverOf(LocalServer_socketPath(HELP_CLSID, QCoreApplication::applicationPid(), &error));
        QVERIFY(server > 0);
        QCOMPARE(kill(server, SIGTERM), 0);
        QVERIFY(waitGone(server, 20000));
        QVERIFY(c.snapIn.displayHelp("logging.html").isNull());
        probe = LocalServerObject::create(HELP_CLSID, &error);
        QVERIFY2(probe, qPrintable(error));
        QVERIFY(probe->call("helpWindowState", {}, &state, &error));
        QCOMPARE(state, QString("1:logging.html"));
        probe.reset();
        c.snapIn.unload();
        QVERIFY(c.dialogs.records.empty());
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    g_root = &root;
    qputenv("VL_ROOT", root.path().toUtf8());
    // The help program's boxes go to a file, not to a screen.
    qputenv("GUIDEHOST_DIALOG_LOG", (root.path() + "/help-boxes.log").toUtf8());
    QApplication app(argc, argv);
    ViewsTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "views_test.moc"
