// The console as installed by scripts/install.sh into a temporary prefix:
// its snap-in loaded from the installed library by its registered ProgID,
// creating, starting, stopping and deleting the default instance "vl" (a
// name no installed program takes) and "shop" with the installed engine
// program and templates.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "ComponentRegistry.h"
#include "console_support.h"
#include "ConsoleWindow.h"
#include "DialogService.h"
#include "ServiceManager.h"

namespace fs = std::filesystem;

namespace {

// Returns the service's state name, or an empty string when the service cannot be opened or
// queried. After a delete, the empty string is how the test tells that the service no longer
// exists.
std::string serviceState(const char* name) {
    ServiceManager* mgr = ServiceManager_open(nullptr);
    ServiceHandle* svc = ServiceManager_openService(mgr, name);
    ServiceStatus st;
    std::string s = svc && ServiceManager_queryStatus(svc, &st) ? ServiceManager_stateName(st.currentState) : "";
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    return s;
}

}  // namespace

// Runs the install script once in initTestCase. The single test then drives the installed snap-in
// through a real ConsoleWindow, and cleanupTestCase stops whatever is still running.
class InstalledTest : public QObject {
    Q_OBJECT
    QTemporaryDir top_;
    fs::path dir_;  // the install folder

    // The item of that caption in the selected node's menu (submenus too).
    static QAction* find(QMenu* menu, const QString& text) {
        // Depth-first search: '&' mnemonic markers are stripped before comparing, each submenu is
        // searched where it appears, and the first match wins.
        for (QAction* a : menu->actions()) {
            if (QString(a->text()).remove('&') == text) return a;
            if (a->menu())
                if (QAction* inner = find(a->menu(), text)) return inner;
        }
        return nullptr;
    }
    // Rebuilds the selected node's context menu on every call, so the enabled items reflect the
    // service's current state. When the context menu is null or lacks the caption, it falls back
    // to the window's Action menu.
    QAction* action(ConsoleWindow& w, const QString& text) {
        // menu_ is a QPointer, so if the window already deleted the menu this deletes a null
        // pointer and does nothing.
        delete menu_;
        menu_ = w.contextMenu(w.selectedItem());
        QAction* a = menu_ ? find(menu_, text) : nullptr;
        return a ? a : find(w.actionMenu(), text);
    }
    QPointer<QMenu> menu_;  // the window may delete it first

    // Every new instance listens on a port of its own choosing.
    void freshPortInTemplate() {
        // Rewrites the installed template before each Create Instance, so each new instance gets a
        // freshly chosen port. For "\t<listen-port>N</listen-port>", at points at the tab, end at
        // the '<' of the closing tag, and only N is replaced.
        fs::path file = dir_ / "samples" / "VLProperties.xml";
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        std::string props = s.str();
        const std::string from = "\t<listen-port>";
        size_t at = props.find(from);
        size_t end = props.find('<', at + from.size());
        props.replace(at + from.size(), end - at - from.size(), std::to_string(freePort()));
        std::ofstream(file) << props;
    }

private slots:
    // Points VL_ROOT at a folder inside the temporary directory, then installs into "prefix"
    // there. It allows up to 600000 ms (ten minutes); on a non-zero exit, the failure message
    // carries the last 2000 characters of output.
    void initTestCase() {
        QVERIFY(top_.isValid());
        // Set before systemEnvironment() is read below, so the install script inherits VL_ROOT as
        // well as this process.
        qputenv("VL_ROOT", (top_.path() + "/root").toLocal8Bit());
        QProcess install;
        // Merges stderr into stdout so that readAll() in the failure message includes the script's
        // errors.
        install.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VL_INSTALL_ACTIONS", "0");
        env.insert("VL_BUILD_DIR", VL_BUILD_DIR);
        install.setProcessEnvironment(env);
        install.start(VL_SOURCE_DIR "/scripts/install.sh", {top_.path() + "/prefix"});
        QVERIFY(install.waitForFinished(600000));
        QVERIFY2(install.exitCode() == 0, install.readAll().right(2000).constData());
        // dir_ is only set once the install has succeeded; every later path is built from it.
        dir_ = fs::path(top_.path().toStdString()) / "prefix/lib/vl";
    }

    // Nothing the test started outlives it, whatever failed.
    void cleanupTestCase() {
        // Only stops the two instances and does not delete them. Each one is polled up to 100
        // times at 100 ms, about 10 s, until STOPPED; a service that cannot be opened is skipped.
        ServiceManager* mgr = ServiceManager_open(nullptr);
        for (const char* name : {"vl", "shop"}) {
            ServiceHandle* svc = ServiceManager_openService(mgr, name);
            ServiceStatus st;
            if (svc) ServiceManager_controlService(svc, SERVICE_CONTROL_STOP, &st);
            for (int i = 0; svc && i < 100 && serviceState(name) != "STOPPED"; ++i) QTest::qWait(100);
            ServiceManager_closeService(svc);
        }
        ServiceManager_close(mgr);
    }

    void createStartStopDelete() {
        ConsoleWindow w;
        RecordingDialogService dialogs;
        w.setDialogService(&dialogs);
        long error = 0;
        QString why;
        // Loads the snap-in by its registered ProgID from the installed library. The unique_ptr
        // owns it for the whole test, and on failure why holds the reason shown.
        std::unique_ptr<QObject> o(ComponentRegistry_create("VLLT.VLPrem", nullptr, &error, &why));
        QVERIFY2(o, qPrintable(why));
        w.setSnapIn(qobject_cast<ConsoleSnapIn*>(o.get()));
        w.show();
        // The snap-in's root node is the first row of the scope model; instances appear as its
        // children.
        QStandardItem* root = w.scopeModel()->item(0);
        QVERIFY(root);
        w.selectItem(root);

        // "vl" and "shop" each go through create, start and stop before the next is created.
        for (const char* name : {"vl", "shop"}) {
            freshPortInTemplate();
            // The answer is queued before the trigger so that the Create Instance form takes the
            // instance name and OK.
            dialogs.formAnswers.push_back(FormAnswer::ok(name));
            // Create Instance is offered on the root node, so the root is reselected before each
            // lookup.
            w.selectItem(root);
            QAction* create = action(w, "Create Instance");
            QVERIFY(create);
            create->trigger();
            // Creating an instance writes its own VLProperties.xml into a folder named after it
            // under the install folder.
            QVERIFY2(fs::exists(dir_ / name / "VLProperties.xml"), name);
            QCOMPARE(serviceState(name), std::string("STOPPED"));
            QVERIFY(action(w, "Start Instance"));
            action(w, "Start Instance")->trigger();
            QCOMPARE(serviceState(name), std::string("RUNNING"));
            // The status text uses the upper-cased name, e.g. "vl" gives "Service 'VL' has
            // Started".
            QCOMPARE(w.statusText(), "Service '" + QString(name).toUpper() + "' has Started");
            QVERIFY(action(w, "Stop Instance"));
            action(w, "Stop Instance")->trigger();
            QCOMPARE(serviceState(name), std::string("STOPPED"));
        }
        // Looks only at the root's direct children and matches their caption exactly; it returns
        // null when no instance of that name is listed.
        auto node = [root](const QString& caption) -> QStandardItem* {
            for (int i = 0; i < root->rowCount(); ++i)
                if (root->child(i)->text() == caption) return root->child(i);
            return nullptr;
        };
        // Every dialog so far must be either a form or a message that mentions "server"; anything
        // else fails and shows its title and text.
        for (const auto& r : dialogs.records)
            QVERIFY2(r.kind == "form" || r.text.contains("server"), qPrintable(r.title + ": " + r.text));

        // Deletes in the reverse order of creation.
        for (const char* name : {"shop", "vl"}) {
            QStandardItem* item = node(name);
            QVERIFY2(item, name);
            w.selectItem(item);
            QVERIFY(action(w, "Delete Instance"));
            action(w, "Delete Instance")->trigger();
            // Delete asks for this confirmation, which is the last dialog recorded.
            QCOMPARE(dialogs.records.back().text, QString("Are you sure you want to delete this instance"));
            // An empty state means the service itself was removed, not merely stopped.
            QCOMPARE(serviceState(name), std::string());
            QVERIFY(!fs::exists(dir_ / name));
            QVERIFY(!node(name));
        }
        // The programs stayed where they were installed.
        QVERIFY(fs::exists(dir_ / "bin/vl"));
        w.close();
    }
};

// Runs initTestCase, then createStartStopDelete, then cleanupTestCase.
QTEST_MAIN(InstalledTest)
#include "installed_test.moc"
