// The console host: the component registry (registration, creation, calls
// by name), the host's events around result-view controls, verbs and help,
// the registration tool, and the console program with the snap-in library
// loaded from the registry.
#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QMenu>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <csignal>
#include <functional>

#include "ComponentRegistry.h"
#include "ConsoleWindow.h"
#include "DialogService.h"
#include "Registry.h"
#include "RegistryAccess.h"

namespace {

// Class identifiers. The test library's factory makes a control for the first and a plain object
// for the second, and returns null for the third and any other. The last is the snap-in library's
// class.
const char kControlClsid[] = "{A1B2C3D4-0000-4000-8000-000000000001}";
const char kPlainClsid[] = "{A1B2C3D4-0000-4000-8000-000000000002}";
const char kUnmadeClsid[] = "{A1B2C3D4-0000-4000-8000-000000000003}";
const char kSnapInClsid[] = "{37C9D130-1AC0-4E6E-BE39-B2861F192513}";

// Records the host's events as text, in order.
class RecordingSnapIn : public ConsoleSnapIn {
public:
    // Events in the order the window raised them, for whole-list comparison.
    QStringList events;
    // The control last passed to initializeControl. deactivate compares against it to write
    // "control" or "other".
    QObject* control = nullptr;
    void load(ConsoleWindow&) override { events << "load"; }
    void expand(QStandardItem* item) override { events << "expand " + item->text(); }
    void select(QStandardItem* item, bool selected) override {
        events << QString("select %1 %2").arg(item->text(), selected ? "true" : "false");
    }
    void refresh(QStandardItem* item) override { events << "refresh " + item->text(); }
    void initializeControl(QObject* c) override {
        control = c;
        events << "initializeControl";
    }
    bool stay = false;  // what deactivate answers: keep the view
    // True lets the window drop the control's view. With stay set it answers false and the view is
    // kept.
    bool deactivate(QStandardItem* item, QObject* c) override {
        events << QString("deactivate %1 %2").arg(item->text(), c == control ? "control" : "other");
        return !stay;
    }
    void help(QStandardItem* item) override { events << "help " + item->text(); }
    void terminate() override { events << "terminate"; }
};

// Reads the value named by the decimal pid under the console's key. The result is empty when the
// key or value is absent or the query fails. strnlen is bounded by the returned size, so the text
// stops at the first zero byte or at the data's end.
QString consoleValue(qint64 pid) {
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane", KEY_READ, &key) != ERROR_SUCCESS) return {};
    char data[512];
    uint32_t type = 0, size = sizeof data;
    long rc = Registry_queryValue(key, QByteArray::number(pid).constData(), &type,
                                  reinterpret_cast<unsigned char*>(data), &size);
    Registry_closeKey(key);
    return rc == ERROR_SUCCESS ? QString::fromUtf8(data, static_cast<int>(strnlen(data, size))) : QString();
}

// done() is checked before any wait, so a condition that already holds returns at once. Otherwise
// it runs the event loop in 50 ms steps and returns false after ms, 20 s by default.
bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(50);
    }
    return true;
}

}  // namespace

class HostTest : public QObject {
    Q_OBJECT
    QTemporaryDir root_;

    // All three ProgIDs point at the test library. Slots call this again because
    // registrationRoundTrip removes the control's registration.
    void registerTestClasses() {
        QCOMPARE(ComponentRegistry_registerInproc("VLTest.Control", kControlClsid, VL_TEST_COMPONENT), 0L);
        QCOMPARE(ComponentRegistry_registerInproc("VLTest.Plain", kPlainClsid, VL_TEST_COMPONENT), 0L);
        QCOMPARE(ComponentRegistry_registerInproc("VLTest.Unmade", kUnmadeClsid, VL_TEST_COMPONENT), 0L);
    }

    // The console program on the offscreen platform with this test's
    // registry; the window's stderr is kept for failure messages.
    void startConsole(QProcess& p) {
        // The offscreen platform lets the window run without a display, and VL_ROOT gives the
        // child this test's registry. A failed QVERIFY here returns only from this helper.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VL_ROOT", root_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        // The child's stderr goes straight to this test's stderr, so its messages appear in the
        // test log.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(VL_CONSOLE_PROGRAM, {});
        QVERIFY(p.waitForStarted(10000));
    }

    // Sends the signal and waits up to 20 s, then falls back to SIGKILL with 5 s more. A process
    // that is not running is left alone.
    void stop(QProcess& p, int signal) {
        if (p.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(p.processId()), signal);
        if (!p.waitForFinished(20000)) {
            ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
            p.waitForFinished(5000);
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(root_.isValid());
        qputenv("VL_ROOT", root_.path().toLocal8Bit());
    }

    // The class is registered in lower case. The ProgID lookup ignores case and gives the
    // identifier back in upper case, the server lookup accepts either case, and a lower-case
    // unregister removes both mappings.
    void registrationRoundTrip() {
        QCOMPARE(ComponentRegistry_registerInproc("VLTest.Control", QString(kControlClsid).toLower(), "/x/lib.so"),
                 0L);
        QCOMPARE(ComponentRegistry_clsidOf("vltest.CONTROL"), QString(kControlClsid));
        QCOMPARE(ComponentRegistry_inprocServer(QString(kControlClsid).toLower()), QString("/x/lib.so"));
        QCOMPARE(ComponentRegistry_inprocServer(kControlClsid), QString("/x/lib.so"));
        QCOMPARE(ComponentRegistry_unregister(QString(kControlClsid).toLower()), 0L);
        QCOMPARE(ComponentRegistry_clsidOf("VLTest.Control"), QString());
        QCOMPARE(ComponentRegistry_inprocServer(kControlClsid), QString());
    }

    // error and why start as -1 and "x". A success must set them to 0 and empty, for both the
    // ProgID and the lower-case identifier.
    void createByProgIdAndClsid() {
        registerTestClasses();
        for (QString name : {QString("VLTest.Control"), QString(kControlClsid).toLower()}) {
            long error = -1;
            QString why = "x";
            std::unique_ptr<QObject> o(ComponentRegistry_create(name, nullptr, &error, &why));
            QVERIFY2(o, qPrintable(why));
            QCOMPARE(error, 0L);
            QVERIFY(why.isEmpty());
            QVERIFY(o->inherits("QWidget"));
        }
    }

    // Three ways to fail: a ProgID with no registration, a registered library that cannot be
    // loaded, and a library whose factory returns null for the class.
    void createErrors_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<long>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("unregistered ProgID") << "VLTest.Nothing" << long(COMPONENT_E_CLASSNOTREG)
                                             << "Class not registered";
        QTest::newRow("missing library") << "VLTest.Gone" << long(COMPONENT_E_CANTCREATE) << "does not load";
        QTest::newRow("class the library does not make")
            << "VLTest.Unmade" << long(COMPONENT_E_CANTCREATE) << "does not make the class";
    }

    void createErrors() {
        QFETCH(QString, name);
        QFETCH(long, error);
        QFETCH(QString, text);
        registerTestClasses();
        // missing.so is never created in the temporary folder, so this registration names a
        // library that cannot be loaded.
        QCOMPARE(ComponentRegistry_registerInproc("VLTest.Gone", "{A1B2C3D4-0000-4000-8000-0000000000FF}",
                                                  root_.filePath("missing.so")),
                 0L);
        long got = 0;
        QString why;
        QObject* o = ComponentRegistry_create(name, nullptr, &got, &why);
        QVERIFY(!o);
        QCOMPARE(got, error);
        QVERIFY2(why.contains(text), qPrintable(why));
    }

    void callByName() {
        registerTestClasses();
        long error = 0;
        QString why;
        std::unique_ptr<QObject> o(ComponentRegistry_create("VLTest.Control", nullptr, &error, &why));
        QVERIFY(o);
        QVariant r;
        QVERIFY(ComponentRegistry_call(o.get(), "echo", {QString("abc")}, &r, &error, &why));
        QCOMPARE(r.toString(), QString("abc"));
        // The string "40" is converted to the int that add takes, so 2 + 40 gives 42.
        QVERIFY(ComponentRegistry_call(o.get(), "add", {2, QString("40")}, &r, &error, &why));
        QCOMPARE(r.toInt(), 42);
        // An invalid QVariant passes through any() and comes back invalid.
        QVERIFY(ComponentRegistry_call(o.get(), "any", {QVariant()}, &r, &error, &why));
        QVERIFY(!r.isValid());
        QObject snapIn;
        QVERIFY(ComponentRegistry_call(o.get(), "setSnapIn", {QVariant::fromValue(&snapIn), QString("4321")}, &r,
                                       &error, &why));
        QCOMPARE(r.toBool(), true);
        QCOMPARE(o->property("consoleId").toString(), QString("4321"));
        // Slots and properties are callable by name too: Terminate is a slot, and caption is read
        // as a property with no arguments.
        QVERIFY(ComponentRegistry_call(o.get(), "Terminate", {}, &r, &error, &why));
        QCOMPARE(o->property("terminated").toBool(), true);
        QVERIFY(ComponentRegistry_call(o.get(), "caption", {}, &r, &error, &why));
        QCOMPARE(r.toString(), QString("Test control"));

        struct Bad {
            const char* member;
            QVariantList args;
            long error;
        };
        // Members are matched by their number of arguments, so echo with none and caption with one
        // are not found. A string that is not a number for add's int is a type mismatch instead.
        const Bad bad[] = {
            {"getHelpInfo", {}, COMPONENT_E_NOTFOUND},
            {"echo", {}, COMPONENT_E_NOTFOUND},  // no form with no argument
            {"caption", {1}, COMPONENT_E_NOTFOUND},
            {"add", {QString("two"), 1}, COMPONENT_E_TYPEMISMATCH},
        };
        for (const Bad& b : bad) {
            // error is reset on each pass so that a code left from the previous row cannot satisfy
            // the check.
            error = 0;
            QVERIFY2(!ComponentRegistry_call(o.get(), b.member, b.args, &r, &error, &why), b.member);
            QCOMPARE(error, b.error);
            QVERIFY(why.startsWith(ComponentRegistry_errorText(b.error)));
        }
        // A null object is reported as not found.
        QVERIFY(!ComponentRegistry_call(nullptr, "echo", {}, &r, &error, &why));
        QCOMPARE(error, long(COMPONENT_E_NOTFOUND));
    }

    // The host's events around a control view, on a change of selection,
    // and for the verbs and help.
    void hostEvents() {
        // Builds a scope of A, with child A1, and B. The snap-in sees the window's events in
        // order.
        registerTestClasses();
        ConsoleWindow w;
        RecordingSnapIn s;
        auto* a = new QStandardItem("A");
        auto* b = new QStandardItem("B");
        a->appendRow(new QStandardItem("A1"));
        w.scopeModel()->appendRow(a);
        w.scopeModel()->appendRow(b);
        w.setSnapIn(&s);
        w.show();

        w.selectItem(a);
        QString error = "x";
        QObject* c = w.showControl("VLTest.Control", &error);
        QVERIFY(c);
        QVERIFY(error.isEmpty());
        QCOMPARE(w.currentControl(), c);
        QCOMPARE(static_cast<QObject*>(w.resultView()), c);
        QCOMPARE(s.control, c);
        // The control's boxes go to whatever dialogs the window uses.
        RecordingDialogService recorder;
        w.setDialogService(&recorder);
        DialogService* published = DialogService_published(qobject_cast<QWidget*>(c));
        QVERIFY(published);
        published->messageBox("text", "title", DialogButtons::Ok, DialogIcon::Exclamation);
        QCOMPARE(recorder.records.size(), size_t(1));
        QCOMPARE(recorder.records[0].title, QString("title"));
        QVERIFY(recorder.records[0].icon == DialogIcon::Exclamation);
        QCOMPARE(DialogService_published(nullptr), nullptr);
        // A control that keeps its view (the person chose to stay): the
        // selection stays, nothing is selected or deselected, and the
        // window does not close.
        s.stay = true;
        s.events.clear();
        // The snap-in keeps the view, so the window keeps A selected and the control shown.
        // Closing is refused the same way. Each attempt asks deactivate once, giving two events.
        w.selectItem(b);
        QCOMPARE(w.selectedItem(), a);
        QCOMPARE(w.currentControl(), c);
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QCOMPARE(s.events, QStringList({"deactivate A control", "deactivate A control"}));
        s.stay = false;
        // events is preset with the earlier steps so that the full expected list can be compared
        // in one go.
        s.events = QStringList({"load", "select A true", "initializeControl"});
        w.setDialogService(nullptr);
        w.selectItem(b);
        // On a change of selection the control is asked first, then A is deselected, then B is
        // selected.
        QCOMPARE(s.events, QStringList({"load", "select A true", "initializeControl", "deactivate A control",
                                        "select A false", "select B true"}));
        // A list replaces the control's view, so there is no current control any more.
        w.showList({"Name"}, {100}, {{"row"}});
        QCOMPARE(w.currentControl(), nullptr);
        QCOMPARE(static_cast<QWidget*>(w.resultView()), static_cast<QWidget*>(w.resultList()));

        // A control that cannot be made: its error in the pane, no event.
        s.events.clear();
        // An unregistered ProgID and a class made as a plain object both fail. The pane then shows
        // a label that begins with the ProgID, names the library to reinstall and ends with the
        // error in brackets.
        for (const char* progId : {"VLTest.Nothing", "VLTest.Plain"}) {
            QVERIFY(!w.showControl(progId, &error));
            QVERIFY(!error.isEmpty());
            auto* label = qobject_cast<QLabel*>(w.resultView());
            QVERIFY(label);
            // In words, with what to reinstall, and the reason.
            QVERIFY2(label->text().startsWith("This view cannot be shown: its component " + QString(progId)),
                     qPrintable(label->text()));
            QVERIFY(label->text().contains("Reinstall the management console"));
            QVERIFY(label->text().contains(QString("VLTest.so")));
            QVERIFY(label->text().endsWith("(" + error + ")"));
            QCOMPARE(w.currentControl(), nullptr);
        }
        QVERIFY(!w.showControl("VLTest.Nothing", &error));
        QVERIFY(error.contains("Class not registered"));
        // The view being replaced is a label, not a control, so no deactivate is raised.
        w.selectItem(a);  // the old view was no control: no deactivate
        QCOMPARE(s.events, QStringList({"select B false", "select A true"}));

        // Refresh follows its verb; help goes to the selected item.
        s.events.clear();
        // Triggering the disabled Refresh action records nothing. After it is enabled, one trigger
        // gives "refresh A", and the help menu's first action gives help for the selected item.
        QVERIFY(!w.refreshAction()->isEnabled());
        w.refreshAction()->trigger();
        w.setVerbEnabled(VerbRefresh, true);
        QVERIFY(w.refreshAction()->isEnabled());
        w.refreshAction()->trigger();
        w.helpMenu()->actions().first()->trigger();
        QCOMPARE(s.events, QStringList({"refresh A", "help A"}));
        w.setVerbEnabled(VerbRefresh, false);
        QVERIFY(!w.refreshAction()->isEnabled());

        // Expand is raised once per item.
        s.events.clear();
        // Expanding, collapsing and expanding again raises expand only the first time, after which
        // expandedOnce reports true.
        QVERIFY(!ConsoleWindow::expandedOnce(a));
        w.scopeTree()->expand(a->index());
        w.scopeTree()->collapse(a->index());
        w.scopeTree()->expand(a->index());
        QCOMPARE(s.events, QStringList({"expand A"}));
        QVERIFY(ConsoleWindow::expandedOnce(a));
        w.close();
        QCOMPARE(s.events.last(), QString("terminate"));
    }

    void snapInLibrary() {
        QCOMPARE(ComponentRegistry_registerInproc("VLLT.VLPrem", kSnapInClsid, VL_SNAPIN_LIBRARY), 0L);
        long error = 0;
        QString why;
        // The ProgID is given in lower case, and the made object must cast to the snap-in
        // interface.
        std::unique_ptr<QObject> o(ComponentRegistry_create("vllt.vlprem", nullptr, &error, &why));
        QVERIFY2(o, qPrintable(why));
        QVERIFY(qobject_cast<ConsoleSnapIn*>(o.get()));
    }

    // The snap-in made from its library in a window: its tree of the
    // registry's instances, a list view, and the console instance value of
    // this process while it is loaded. The window is kept as a picture.
    void snapInInWindow() {
        QCOMPARE(ComponentRegistry_registerInproc("VLLT.VLPrem", kSnapInClsid, VL_SNAPIN_LIBRARY), 0L);
        // Two instances, "shop" and "vl", each with the sample properties file and logs under the
        // temporary folder.
        for (const char* name : {"shop", "vl"}) {
            const std::string key = std::string("SOFTWARE\\Corvane\\") + name;
            const std::string logs = root_.filePath(name).toStdString() + "/logs/";
            SetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", REG_SZ,
                             VL_SAMPLES_DIR "/VLProperties.xml");
            SetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", REG_SZ, logs + "activity.log");
            SetRegistryValue(HKEY_LOCAL_MACHINE, key, "alert_log_file", REG_SZ, logs + "alert.xml");
        }
        {
            ConsoleWindow w;
            RecordingDialogService dialogs;
            w.setDialogService(&dialogs);
            long error = 0;
            QString why;
            std::unique_ptr<QObject> o(ComponentRegistry_create("VLLT.VLPrem", nullptr, &error, &why));
            QVERIFY2(o, qPrintable(why));
            w.setSnapIn(qobject_cast<ConsoleSnapIn*>(o.get()));
            w.show();
            QStandardItem* root = w.scopeModel()->item(0);
            QVERIFY(root);
            QCOMPARE(root->rowCount(), 2);
            QCOMPARE(root->child(0)->text(), QString("shop"));
            // The "vl" instance is shown as the default, and loading the snap-in records "vl" as
            // this process's console instance.
            QCOMPARE(root->child(1)->text(), QString("vl(Default)"));
            QCOMPARE(consoleValue(QCoreApplication::applicationPid()), QString("vl"));

            // Selecting the other instance changes the value to "shop".
            w.selectItem(root->child(0));
            QCOMPARE(consoleValue(QCoreApplication::applicationPid()), QString("shop"));
            QAction* registryView = nullptr;
            // Searches every menu for the action. If several share the text, the last one found is
            // used.
            for (QAction* menu : w.menuBar()->actions())
                if (menu->menu())
                    for (QAction* a : menu->menu()->actions())
                        if (a->text() == "Registry Values") registryView = a;
            QVERIFY(registryView);
            registryView->trigger();
            QCOMPARE(static_cast<QWidget*>(w.resultView()), static_cast<QWidget*>(w.resultList()));
            QCOMPARE(w.resultList()->topLevelItemCount(), 3);
            QCOMPARE(w.resultList()->topLevelItem(0)->text(0), QString("Configuration Settings"));
            // The recorded boxes are printed before the check, so a failure shows what they said.
            for (const auto& r : dialogs.records) qWarning() << r.title << r.text;
            QVERIFY(dialogs.records.empty());
            // The picture: an instance's configuration and its groups.
            w.scopeTree()->expand(root->child(0)->index());
            QStandardItem* config = root->child(0)->child(0);
            QVERIFY(config);
            w.scopeTree()->expand(config->index());
            w.selectItem(config);
            // The selected configuration lists eight rows.
            QCOMPARE(w.resultList()->topLevelItemCount(), 8);
            QCOMPARE(w.statusText(), QString("Configuration Settings"));
            w.grab().save("console-window.png");
            w.close();
        }
        // Destroying the window at the end of the block removed this process's value. The instance
        // keys are then deleted so that later slots start without them.
        QCOMPARE(consoleValue(QCoreApplication::applicationPid()), QString());
        for (const char* name : {"shop", "vl"}) DeleteRegistryKey(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Corvane\\") + name);
    }

    void registrationTool() {
        // The registration is removed first, so what is found next comes from the tool. The result
        // is ignored because the class may not be registered.
        ComponentRegistry_unregister(kSnapInClsid);
        // Output is merged into one channel. A run that takes longer than 20 s is killed and
        // returns -1.
        auto run = [](const QStringList& args, QString* output = nullptr) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(VL_REGSVR_PROGRAM, args);
            if (!p.waitForFinished(20000)) {
                p.kill();
                p.waitForFinished();
                return -1;
            }
            if (output) *output = QString::fromLocal8Bit(p.readAll());
            return p.exitCode();
        };
        QCOMPARE(run({VL_SNAPIN_LIBRARY}), 0);
        QCOMPARE(ComponentRegistry_clsidOf("VLLT.VLPrem"), QString(kSnapInClsid));
        // The snap-in library is recorded by its absolute path.
        QCOMPARE(ComponentRegistry_inprocServer(kSnapInClsid), QFileInfo(VL_SNAPIN_LIBRARY).absoluteFilePath());
        QCOMPARE(run({VL_TEST_COMPONENT}), 0);
        QCOMPARE(ComponentRegistry_inprocServer(kUnmadeClsid), QString(VL_TEST_COMPONENT));
        // -u removes every class of the library, by ProgID and by identifier.
        QCOMPARE(run({"-u", VL_TEST_COMPONENT}), 0);
        QCOMPARE(ComponentRegistry_clsidOf("VLTest.Control"), QString());
        QCOMPARE(ComponentRegistry_inprocServer(kUnmadeClsid), QString());

        QString out;
        // Exit code 1 for a file that is not a plugin or does not exist, and 2 when no file is
        // given.
        QCOMPARE(run({VL_CONSOLE_PROGRAM}, &out), 1);  // a program, not a plugin
        QVERIFY2(out.contains("is not a plugin library"), qPrintable(out));
        QCOMPARE(run({root_.filePath("none.so")}, &out), 1);
        QVERIFY2(out.contains("no such file"), qPrintable(out));
        QCOMPARE(run({}), 2);
    }

    // The console program loads the snap-in by ProgID; its console
    // instance value lives as long as it does, and one left by a killed
    // console goes at the next start.
    void consoleProgram() {
        // Each console records "vl" under its own pid once it has loaded. A SIGTERM ends it
        // normally with exit code 0 and removes that value.
        QCOMPARE(ComponentRegistry_registerInproc("VLLT.VLPrem", kSnapInClsid, VL_SNAPIN_LIBRARY), 0L);
        QProcess first;
        startConsole(first);
        const qint64 firstPid = first.processId();
        QVERIFY(waitUntil([&] { return consoleValue(firstPid) == "vl"; }));
        stop(first, SIGTERM);
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(consoleValue(firstPid), QString());

        QProcess killed;
        startConsole(killed);
        const qint64 killedPid = killed.processId();
        QVERIFY(waitUntil([&] { return consoleValue(killedPid) == "vl"; }));
        // A killed console leaves its value behind, and it stays until the next console starts and
        // removes it.
        stop(killed, SIGKILL);
        QCOMPARE(consoleValue(killedPid), QString("vl"));

        QProcess next;
        startConsole(next);
        const qint64 nextPid = next.processId();
        QVERIFY(waitUntil([&] { return consoleValue(nextPid) == "vl"; }));
        QCOMPARE(consoleValue(killedPid), QString());
        stop(next, SIGTERM);
        QCOMPARE(consoleValue(nextPid), QString());
    }

    // The console is started with a ProgID that is not registered. Its error box waits for a
    // person, so the process has to be killed after its text has been read.
    void consoleWithoutSnapIn() {
        ComponentRegistry_unregister(kSnapInClsid);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VL_ROOT", root_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(VL_CONSOLE_PROGRAM, {"VLTest.Nothing"});
        QVERIFY(p.waitForStarted(10000));
        // The message box waits for a person; its text is on stderr too.
        QString out;
        // Output is collected until the error text appears or the process ends. The result of the
        // wait is not checked, because the text checks below decide the outcome.
        waitUntil([&] {
            out += QString::fromLocal8Bit(p.readAll());
            return out.contains("Class not registered") || p.state() == QProcess::NotRunning;
        });
        // Reads whatever arrived after the last poll, before the process is killed.
        out += QString::fromLocal8Bit(p.readAll());
        stop(p, SIGKILL);
        QVERIFY2(out.contains("The snap-in VLTest.Nothing cannot be loaded"), qPrintable(out));
        QVERIFY(out.contains("Class not registered"));
    }
};

QTEST_MAIN(HostTest)
#include "host_test.moc"
