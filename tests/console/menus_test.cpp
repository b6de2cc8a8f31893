// The snap-in's context menus and instance toolbar on the real window:
// which items and buttons each node offers, which can act by the state of
// the instance's service, the confirmations, and the commands behind them.
#include <QAction>
#include <QMenu>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeView>
#include <QAccessible>
#include <QtTest>
#include <csignal>

#include "ConsoleWindow.h"
#include "DialogService.h"
#include "ImageList1.h"
#include "MainModule.h"
#include "PropertySheet.h"
#include "Registry.h"
#include "RegistryAccess.h"
#include "ServiceManager.h"
#include "VLPrem.h"

namespace {

// A result-view control that counts its Find calls.
class FindControl : public QObject {
    Q_OBJECT
public:
    // Counts the calls that reach this control, so the test can see how many Find commands
    // arrived.
    int finds = 0;
    // Q_INVOKABLE makes FindText callable by name through the meta-object system.
    Q_INVOKABLE void FindText() { ++finds; }
};

// Overrides resultControl so each test can choose the result view's control. It is null by
// default, which leaves Find with no target.
class TestSnapIn : public VLPrem {
public:
    using VLPrem::VLPrem;
    QObject* control = nullptr;

protected:
    QObject* resultControl() const override { return control; }
};

// Members are built in declaration order, so dialogs exists before snapIn takes it. The destructor
// closes the window before any member is destroyed.
struct Console {
    ConsoleWindow window;
    RecordingDialogService dialogs;
    TestSnapIn snapIn{dialogs};
    Console() {
        window.setSnapIn(&snapIn);
        window.show();
    }
    ~Console() { window.close(); }

    // "mrun/0/2": the instance, then child rows; "root" for the root.
    QStandardItem* node(const QString& path) {
        // For "mrun/0/2" it finds instance "mrun", then child 0, then that node's child 2. "root"
        // starts from the snap-in's root, and a missing node at any step yields null.
        QStringList parts = path.split('/');
        QStandardItem* item =
            parts[0] == "root" ? snapIn.rootItem() : snapIn.findInstanceItem(parts[0].toStdString());
        for (int i = 1; i < parts.size() && item; ++i) item = item->child(parts[i].toInt());
        return item;
    }
    QStandardItem* select(const QString& path) {
        QStandardItem* item = node(path);
        window.selectItem(item);
        return item;
    }
    // The context menu's items, "-" after those that cannot act.
    QString menu(QStandardItem* item) {
        // The menu is owned here and freed on return. Separators and hidden items are skipped, and
        // disabled items get a "-", e.g. "Start Instance-|Stop Instance".
        std::unique_ptr<QMenu> m(window.contextMenu(item));
        QStringList out;
        for (QAction* a : m->actions())
            if (!a->isSeparator() && a->isVisible()) out << QString(a->text()).remove('&') + (a->isEnabled() ? "" : "-");
        return out.join("|");
    }
    // The toolbar's shown buttons as key:picture.
    QString buttons() {
        QStringList out;
        // Keys 1 to 5 are listed only when the button is both visible and on the window's toolbar,
        // e.g. "1:4 2:2" is button 1 showing picture 4 and button 2 showing picture 2.
        for (int k = 1; k <= 5; ++k)
            if (snapIn.toolButton(k)->isVisible() && window.toolBar()->actions().contains(snapIn.toolButton(k)))
                out << QString("%1:%2").arg(k).arg(snapIn.buttonImage(k));
        return out.join(" ");
    }
    QAction* item(const QString& caption) {
        // Matches top-level items of the selected node's context menu by caption with '&' removed;
        // submenus are not searched, and null is returned when there is no match.
        std::unique_ptr<QMenu> m(window.contextMenu(window.selectedItem()));
        for (QAction* a : m->actions())
            if (QString(a->text()).remove('&') == caption) return a;
        return nullptr;
    }
};

std::string state(const char* name) {
    ServiceManager* mgr = ServiceManager_open(nullptr);
    ServiceHandle* svc = ServiceManager_openService(mgr, name);
    ServiceStatus st{};
    // A service that cannot be opened or queried gives an empty string, which is how "mnone"
    // reads.
    std::string s = svc && ServiceManager_queryStatus(svc, &st) ? ServiceManager_stateName(st.currentState) : "";
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    return s;
}

bool waitState(const char* name, const std::string& wanted) {
    // Polls up to 500 times at 20 ms, about 10 s, before giving up.
    for (int i = 0; i < 500; ++i) {
        if (state(name) == wanted) return true;
        QTest::qWait(20);
    }
    return false;
}

// Dialog texts are compared verbatim, surrounding spaces included, so these must match the
// snap-in's strings exactly.
const char* const kStart = "                Start server         ";
const char* const kStop = "                Stop server         ";
const char* const kRestart = "                Restart server         ";
// The toolbar's Restart asks with its own text, distinct from kRestart used by the menu item.
const char* const kRestartButton = "          Restart server         ";
const char* const kPrintProps = "Do you want to print Veltra properties?";
const char* const kPrintLog = "Do you want to print activity log?";
const char* const kDelete = "Are you sure you want to delete this instance";

}  // namespace

class MenusTest : public QObject {
    Q_OBJECT
    QTemporaryDir root_;

    // Registers a demand-start service running VL_FAKE_SERVICE and, if asked, starts it. A failing
    // QVERIFY here returns only from this helper.
    void createService(const char* name, bool start) {
        ServiceManager* mgr = ServiceManager_open(nullptr);
        ServiceHandle* svc = ServiceManager_createService(mgr, name, name, VL_FAKE_SERVICE, SERVICE_DEMAND_START);
        QVERIFY(svc);
        if (start) QVERIFY(ServiceManager_startService(svc, 0, nullptr));
        ServiceManager_closeService(svc);
        ServiceManager_close(mgr);
    }
    void removeService(const char* name) {
        ServiceManager* mgr = ServiceManager_open(nullptr);
        ServiceHandle* svc = ServiceManager_openService(mgr, name);
        ServiceStatus st{};
        // A service that is not stopped has its process killed with SIGKILL, and the helper waits
        // for STOPPED before deleting the service.
        if (svc && ServiceManager_queryStatus(svc, &st) && st.currentState != SERVICE_STOPPED) {
            if (st.processId > 0) kill(st.processId, SIGKILL);
            waitState(name, "STOPPED");
        }
        if (svc) ServiceManager_deleteService(svc);
        ServiceManager_closeService(svc);
        ServiceManager_close(mgr);
    }

private slots:
    // Every instance reads the sample properties file and a shared log under the temporary
    // directory.
    void initTestCase() {
        qputenv("VL_ROOT", root_.path().toUtf8());
        MainModule().InstallFolder = root_.path().toStdString() + "/";
        const std::string props = std::string(VL_SAMPLES_DIR) + "/VLProperties.xml";
        // "mnone" gets registry keys but no service, so it stands for an instance whose service is
        // missing.
        for (const char* k : {"vl", "mrun", "mstop", "holdm", "mnone"}) {
            std::string key = std::string("SOFTWARE\\Corvane\\") + k;
            SetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", REG_SZ, props);
            SetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", REG_SZ, root_.path().toStdString() + "/a.log");
        }
        // Sets up the four service states the tests rely on: vl and mstop stopped, mrun running,
        // and holdm waited on until it reports START_PENDING.
        createService("vl", false);
        createService("mrun", true);
        createService("mstop", false);
        createService("holdm", true);
        QVERIFY(waitState("mrun", "RUNNING"));
        QVERIFY(waitState("holdm", "START_PENDING"));
    }
    void cleanupTestCase() {
        // "mnone" is left out because no service was ever created for it.
        for (const char* s : {"vl", "mrun", "mstop", "holdm"}) removeService(s);
    }

    // Each row: a node, its context menu ("-": grayed) and the toolbar's
    // buttons with their pictures, and the print button's tooltip.
    void menusAndButtons_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("buttons");
        QTest::addColumn<QString>("printTip");
        const QString help = "|Help Topics";
        const QString instanceVerbs = "|Refresh|Properties" + help;
        // The root offers only Create Instance and Help, with no toolbar buttons and no print
        // tooltip.
        QTest::newRow("root") << "root" << "Create Instance" + help << "" << "";
        // A running instance greys only Start Instance; its buttons are 1:4 2:2 3:3 4:9.
        QTest::newRow("started") << "mrun"
                                 << "Start Instance-|Stop Instance|Restart Instance|Delete Instance|Print Properties" +
                                        instanceVerbs
                                 << "1:4 2:2 3:3 4:9" << "Print Veltra properties ";
        // A stopped instance greys only Stop Instance; buttons 1 and 2 show pictures 1 and 5.
        QTest::newRow("stopped") << "mstop"
                                 << "Start Instance|Stop Instance-|Restart Instance|Delete Instance|Print Properties" +
                                        instanceVerbs
                                 << "1:1 2:5 3:3 4:9" << "Print Veltra properties ";
        // While the service is START_PENDING, Start, Stop and Restart are all disabled, and
        // buttons 1 to 4 show the grey pictures 4, 5, 6 and 8.
        QTest::newRow("starting") << "holdm"
                                  << "Start Instance-|Stop Instance-|Restart Instance-|Delete Instance|Print "
                                     "Properties" +
                                         instanceVerbs
                                  << "1:4 2:5 3:6 4:8" << "Print Veltra properties ";
        // An instance without a service looks the same as one that is still starting.
        QTest::newRow("no service") << "mnone"
                                    << "Start Instance-|Stop Instance-|Restart Instance-|Delete Instance|Print "
                                       "Properties" +
                                           instanceVerbs
                                    << "1:4 2:5 3:6 4:8" << "Print Veltra properties ";
        // The default instance "vl" cannot be deleted, whatever the state of its service.
        QTest::newRow("default instance")
            << "vl"
            << "Start Instance|Stop Instance-|Restart Instance|Delete Instance-|Print Properties" + instanceVerbs
            << "1:1 2:5 3:3 4:9" << "Print Veltra properties ";
        // Configuration nodes and their groups show only the print button, which prints
        // properties.
        QTest::newRow("configuration") << "mrun/0" << "Print Properties|Refresh|Properties" + help << "4:9"
                                       << "Print Veltra properties ";
        QTest::newRow("settings group") << "mrun/0/3" << "Print Properties|Properties" + help << "4:9"
                                        << "Print Veltra properties ";
        // The activity log swaps in Print Activity Log and Find. The Find item's caption ends in a
        // space, and the print button's tooltip changes to match.
        QTest::newRow("activity log") << "mrun/1" << "Print Activity Log|Find |Refresh" + help << "4:9 5:7"
                                      << "Print activity log ";
        // The alert log has no print or find, and it shows no buttons.
        QTest::newRow("alert log") << "mrun/2" << "Refresh" + help << "" << "";
    }
    void menusAndButtons() {
        QFETCH(QString, node);
        QFETCH(QString, menu);
        QFETCH(QString, buttons);
        QFETCH(QString, printTip);
        Console c;
        QStandardItem* item = c.select(node);
        QVERIFY(item);
        QCOMPARE(c.menu(item), menu);
        QCOMPARE(c.buttons(), buttons);
        // Nodes with no print button have an empty printTip, so that tooltip is not checked.
        if (!printTip.isEmpty()) QCOMPARE(c.snapIn.toolButton(4)->toolTip(), printTip);
        QCOMPARE(c.snapIn.toolButton(1)->toolTip(), QString("Start Server Instance"));
        QCOMPARE(c.snapIn.toolButton(5)->toolTip(), QString("Find Text"));
        // Each shown button tells a screen reader what it does, and one with
        // a grey picture is disabled.
        for (int k = 1; k <= 5; ++k) {
            QAction* b = c.snapIn.toolButton(k);
            if (!b->isVisible()) continue;
            QWidget* w = c.window.toolBar()->widgetForAction(b);
            QVERIFY(w);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a);
            QCOMPARE(a->text(QAccessible::Name), b->toolTip().trimmed());
            const int image = c.snapIn.buttonImage(k);
            // Pictures 4, 5, 6 and 8 are the grey ones; any other picture must leave the button
            // and its accessible state enabled.
            const bool grey = image == 4 || image == 5 || image == 6 || image == 8;
            QCOMPARE(w->isEnabled(), !grey);
            QCOMPARE(a->state().disabled, grey);
        }
        // The Action menu is the selected node's context menu.
        emit c.window.actionMenu()->aboutToShow();
        QStringList action;
        for (QAction* a : c.window.actionMenu()->actions())
            if (!a->isSeparator() && a->isVisible())
                action << QString(a->text()).remove('&') + (a->isEnabled() ? "" : "-");
        QCOMPARE(action.join("|"), menu);
        // Showing menus and buttons alone must never raise a dialog.
        QVERIFY(c.dialogs.records.empty());
    }

    // Each row: the node, the command, and the confirmation it asks; every
    // confirmation is answered Cancel and nothing happens.
    void confirmations_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("text");
        QTest::newRow("start item") << "mstop" << "Start Instance" << kStart;
        QTest::newRow("stop item") << "mrun" << "Stop Instance" << kStop;
        QTest::newRow("restart item") << "mrun" << "Restart Instance" << kRestart;
        QTest::newRow("delete item") << "mrun" << "Delete Instance" << kDelete;
        // "key ..." rows send the shortcut to the scope tree; "button N" rows trigger toolbar
        // button N.
        QTest::newRow("delete key") << "mstop" << "key Delete" << kDelete;
        QTest::newRow("print instance") << "mrun" << "Print Properties" << kPrintProps;
        QTest::newRow("print configuration") << "mrun/0" << "Print Properties" << kPrintProps;
        QTest::newRow("print group") << "mrun/0/5" << "Print Properties" << kPrintProps;
        QTest::newRow("print key") << "mrun/0/5" << "key Print" << kPrintProps;
        QTest::newRow("print log") << "mrun/1" << "Print Activity Log" << kPrintLog;
        QTest::newRow("start button") << "mstop" << "button 1" << kStart;
        QTest::newRow("stop button") << "mrun" << "button 2" << kStop;
        QTest::newRow("restart button") << "mrun" << "button 3" << kRestartButton;
        QTest::newRow("print button") << "mrun" << "button 4" << kPrintProps;
        QTest::newRow("print log button") << "mrun/1" << "button 4" << kPrintLog;
        // Buttons that show their grey picture do nothing.
        QTest::newRow("start button grey") << "mrun" << "button 1" << "";
        QTest::newRow("stop button grey") << "mstop" << "button 2" << "";
        QTest::newRow("restart button grey") << "holdm" << "button 3" << "";
        QTest::newRow("print button grey") << "mnone" << "button 4" << "";
        // Delete on the default instance is refused without a confirmation.
        QTest::newRow("delete key default") << "vl" << "key Delete" << "";
    }
    void confirmations() {
        QFETCH(QString, node);
        QFETCH(QString, command);
        QFETCH(QString, text);
        Console c;
        c.select(node);
        // Snapshot of both services' states; after Cancel they must be unchanged.
        const std::string before = state("mrun") + state("mstop");
        // Cancel is queued before the command, so the first confirmation gets it.
        c.dialogs.answers = {DialogAnswer::Cancel};
        if (command.startsWith("button ")) {
            // "button 3" yields mid(7) == "3", which selects key 3.
            c.snapIn.toolButton(command.mid(7).toInt())->trigger();
        } else if (command.startsWith("key ")) {
            // A shortcut only fires in the active window with focus on the scope tree, so the test
            // waits for activation before sending keys.
            c.window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&c.window));
            c.window.scopeTree()->setFocus();
            QTest::keySequence(c.window.scopeTree(), command == "key Delete" ? QKeySequence(QKeySequence::Delete)
                                                                              : QKeySequence(QKeySequence::Print));
        } else {
            QAction* a = c.item(command);
            QVERIFY(a);
            a->trigger();
        }
        if (text.isEmpty()) {
            QVERIFY(c.dialogs.records.empty());
        } else {
            // Exactly one confirmation, titled "VLPremier", with OK and Cancel.
            QCOMPARE(int(c.dialogs.records.size()), 1);
            QCOMPARE(c.dialogs.records[0].text, text);
            QCOMPARE(c.dialogs.records[0].title, QString("VLPremier"));
            QCOMPARE(c.dialogs.records[0].buttons, DialogButtons::OkCancel);
        }
        QCOMPARE(state("mrun") + state("mstop"), before);
        // A cancelled Delete must leave both instances listed.
        QVERIFY(c.snapIn.findInstanceItem("mrun") && c.snapIn.findInstanceItem("mstop"));
    }

    // Start, stop and restart through the menu and the toolbar: the service
    // follows, and the items and pictures show the state it reached.
    void commandsFollowTheService() {
        Console c;
        c.select("mstop");
        // The state is checked right after the trigger, so each command must reach its final
        // service state before trigger returns.
        c.item("Start Instance")->trigger();
        QCOMPARE(state("mstop"), std::string("RUNNING"));
        QCOMPARE(c.buttons(), QString("1:4 2:2 3:3 4:9"));
        QVERIFY(!c.item("Start Instance")->isEnabled() && c.item("Stop Instance")->isEnabled());
        QVERIFY(!c.snapIn.toolButton(1)->isEnabled() && c.snapIn.toolButton(2)->isEnabled());
        QCOMPARE(c.window.statusText(), QString("Service 'MSTOP' has Started"));
        QTest::qWait(50);  // the toolbar lays its buttons out
        c.window.grab().save("console-toolbar.png");  // kept as a test artefact

        // The toolbar's Stop acts like the menu's and updates the pictures the same way.
        c.snapIn.toolButton(2)->trigger();
        QCOMPARE(state("mstop"), std::string("STOPPED"));
        QCOMPARE(c.buttons(), QString("1:1 2:5 3:3 4:9"));
        QVERIFY(c.item("Start Instance")->isEnabled() && !c.item("Stop Instance")->isEnabled());

        // Restart of a stopped service starts it.
        c.item("Restart Instance")->trigger();
        QCOMPARE(state("mstop"), std::string("RUNNING"));
        QCOMPARE(c.buttons(), QString("1:4 2:2 3:3 4:9"));
        // Restarting a running service leaves it RUNNING and asks with the toolbar's own text.
        c.snapIn.toolButton(3)->trigger();
        QCOMPARE(state("mstop"), std::string("RUNNING"));
        QCOMPARE(c.dialogs.records.back().text, QString(kRestartButton));
        c.item("Stop Instance")->trigger();
        QCOMPARE(state("mstop"), std::string("STOPPED"));
        // Five dialogs: Start, the Stop button, Restart from the menu, the Restart button and Stop
        // from the menu.
        QCOMPARE(c.dialogs.records.size(), size_t(5));  // the confirmations only
    }

    // The context menu's Properties opens the node's property sheet.
    void propertiesItemOpensTheSheet() {
        Console c;
        // mrun/0/3 is a settings group under the configuration node; its Properties item must be
        // enabled.
        c.select("mrun/0/3");
        QAction* properties = c.item("Properties");
        QVERIFY(properties && properties->isEnabled());
        properties->trigger();
        QVERIFY(c.window.propertySheet());
        c.window.propertySheet()->close();
    }

    // Find goes to the result view's control by name; without a control, or
    // with one that cannot find, nothing happens and nothing shows.
    void findGoesToTheView() {
        Console c;
        c.select("mrun/1");
        FindControl finder;
        QObject dumb;
        c.snapIn.control = &finder;
        // Finder gets two calls, one from the "Find " menu item, whose caption has a trailing
        // space, and one from button 5.
        c.item("Find ")->trigger();
        c.snapIn.toolButton(5)->trigger();
        QCOMPARE(finder.finds, 2);
        // A plain QObject has no FindText, and a null control has no target; both calls must pass
        // silently, with no dialog.
        c.snapIn.control = &dumb;
        c.item("Find ")->trigger();
        c.snapIn.control = nullptr;
        c.snapIn.toolButton(5)->trigger();
        QVERIFY(c.dialogs.records.empty());

        // HandleActivityMenu(true) returns false and disables the Find item, and
        // HandleActivityMenu(false) enables it again.
        QCOMPARE(c.snapIn.HandleActivityMenu(true), false);
        QVERIFY(!c.item("Find ")->isEnabled());
        c.snapIn.HandleActivityMenu(false);
        QVERIFY(c.item("Find ")->isEnabled());
    }
};

// Runs initTestCase, the test slots in order (data-driven ones once per row), then
// cleanupTestCase.
QTEST_MAIN(MenusTest)
#include "menus_test.moc"
