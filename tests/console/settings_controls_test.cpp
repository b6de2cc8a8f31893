// The settings groups' and the instance's result-view controls, loaded
// from their libraries by the console: each holds its group's form over a
// document of its own; Apply rewrites only the changed values' lines, and
// what it writes is read back by the engine's properties reader; a failed
// check writes nothing; Cancel reads the file again; leaving a changed
// view asks to save (Yes saves, No discards, Cancel stays); another
// writer's save of another section survives an Apply; help topics go to
// the snap-in. The instance control writes the instance's registry values
// once its missing files are made.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QStatusBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <sstream>

#include "HTTPSContext.h"
#include "PropXMLObj.h"
#include "PropertySheet.h"
#include "SMTPClient.h"
#include "SettingsGroups.h"
#include "VLProperties.h"
#include "controls_support.h"

namespace {

QTemporaryDir* g_root;

// A registry value of an instance.
std::string ResultValue(const std::string& instance, const char* name) {
    return GetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\" + instance, name, "<none>");
}

std::string readFile(const QString& path) { return ::readFile(std::filesystem::path(path.toStdString())); }

void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        QTest::keyClicks(field, text);
}

// One of the engine's readings of the file, by name.
QString engineValue(const QString& file, const QString& name) {
    VLProperties* p = VLProperties_new(file.toLocal8Bit().constData());
    if (!p) return "<not readable>";
    QString v = "<unknown " + name + ">";
    if (name == "serverPort") v = QString::number(VLProperties_serverPort(p));
    if (name == "listenPort") v = QString::number(VLProperties_listenPort(p));
    if (name == "hostName") v = VLProperties_hostName(p);
    if (name == "webServerName") v = VLProperties_webServerName(p);
    if (name == "siteTest") v = QString::number(VLProperties_siteTest(p));
    if (name == "passiveMode") v = QString::number(VLProperties_passiveMode(p));
    if (name == "maxConnections") v = QString::number(VLProperties_maxConnections(p));
    if (name == "activityFlushCount") v = QString::number(VLProperties_activityFlushCount(p));
    if (name == "smtpPort") v = QString::number(SMTPClient_portValue(VLProperties_smtpClient(p)));
    if (name == "adminListenPort") v = QString::number(VLProperties_adminListenPort(p));
    if (name == "adminPassword") v = VLProperties_adminPassword(p);
    if (name == "sslListenPort") v = QString::number(HTTPSContext_getListenPort(VLProperties_sslContext(p)));
    VLProperties_delete(p);
    return v;
}

}  // namespace

class SettingsControlsTest : public QObject {
    Q_OBJECT
    QString folder_;

    QString propsPath() const { return folder_ + "/VLProperties.xml"; }

    template <class T = QLineEdit>
    static T* field(QWidget* control, const QString& name) {
        return control ? control->findChild<T*>(name) : nullptr;
    }
    static QPushButton* button(QWidget* control, const char* name) { return field<QPushButton>(control, name); }

private slots:
    void initTestCase() {
        for (const char* lib :
             {"Hostcard", "Doorway", "Freefolders", "Alarmcall", "Logging", "Advanced", "SSL", "Farsteward", "Refitnode"})
            QVERIFY2(registerControl(lib), lib);
    }

    // Each group's control library is made from the group's row: its
    // metadata lists the row's class, its factory makes that class only,
    // and the row's rules are the control's. A group without a control has
    // no library and no rules.
    void librariesFromGroupRows() {
        for (const SettingsGroup& g : SettingsGroups()) {
            const QString progId = g.progId;
            if (!*g.clsid) {
                QVERIFY2(!ControlRules_of(progId), g.progId);
                QVERIFY2(!g.rules.appTitle, g.progId);
                continue;
            }
            QCOMPARE(ControlRules_of(progId), &g.rules);
            QCOMPARE(g.rules.progId, g.progId);
            QCOMPARE(SettingsGroup_byLibrary(QString(g.rules.appTitle)), &g);
            QPluginLoader loader(QString(VL_BUILD_DIR) + "/" + g.rules.appTitle + ".so");
            const QJsonArray classes = loader.metaData().value("MetaData").toObject().value("classes").toArray();
            QCOMPARE(classes, QJsonArray({QJsonObject{{"progId", g.progId}, {"clsid", g.clsid}}}));
            auto* factory = qobject_cast<ComponentFactory*>(loader.instance());
            QVERIFY2(factory, g.progId);
            std::unique_ptr<QObject> control(factory->createComponent(g.clsid, nullptr));
            QVERIFY2(control, g.progId);
            QCOMPARE(control->objectName(), QString(g.progId).section('.', 1));
            const char* other = (&g == &SettingsGroups().front() ? SettingsGroups().back() : SettingsGroups().front()).clsid;
            QVERIFY2(!std::unique_ptr<QObject>(factory->createComponent(other, nullptr)), g.progId);
        }
        QVERIFY(!SettingsGroup_byLibrary(u"Refitnode"));
        QVERIFY(ControlRules_of(QString(ControlRules_instance().progId)) == &ControlRules_instance());
    }

    void init() {
        folder_ = g_root->path() + "/shop";
        QDir(folder_).removeRecursively();
        QDir().mkpath(folder_);
        makeInstance("shop", folder_);
        QVERIFY(QFile::copy(VL_SAMPLES_DIR "/VLProperties.xml", propsPath()));
        QFile(propsPath()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    // Each row: the node, a field (after a switch that enables it, when
    // "switch+field"), what is typed into it (Enter added for a list), and
    // what follows Apply: the box shown ("title|text", the
    // control's title) or one of the engine's readings ("name=value") or a
    // text of the file ("file:..."). After a failed check the server,
    // advanced and logging controls disable Apply until the next edit.
    void apply_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("applyAfterFailure");
        QTest::newRow("server: web-server port") << "shop/0/0" << "txtHostcard_1" << "8081" << "serverPort=8081" << false;
        QTest::newRow("server: listen port") << "shop/0/0" << "txtHostcard_2" << "8443" << "listenPort=8443" << false;
        QTest::newRow("server: host name") << "shop/0/0" << "txtHostcard_3" << "www.shop.example"
                                           << "hostName=www.shop.example" << false;
        QTest::newRow("server: port 0") << "shop/0/0" << "txtHostcard_2" << "0"
                                        << "Hostcard|Listen Port: Please enter an integer between 1 and 65535"
                                        << false;
        QTest::newRow("server: port 123456")
            << "shop/0/0" << "txtHostcard_1" << "123456"
            << "Hostcard|Web Server Port: Please enter an integer between 1 and 65535" << false;
        QTest::newRow("server: name with a blank") << "shop/0/0" << "txtHostcard_0" << "web server"
                                                   << "Hostcard|Web Server Name: No space is allowed." << false;
        QTest::newRow("entry points: a path") << "shop/0/1" << "cboDoorways" << "/shop/"
                                              << "file:<entry-point>/shop/</entry-point>" << false;
        QTest::newRow("entry points: no slash") << "shop/0/1" << "cboDoorways" << "index.html"
                                                << "index.html|Absolute path name is required (start with a /)"
                                                << false;
        QTest::newRow("unprotected: a path") << "shop/0/2" << "cboFreefolders" << "/static/"
                                             << "file:<unprotected-dir>/static/</unprotected-dir>" << false;
        QTest::newRow("alert: mail port") << "shop/0/3" << "chkEnableSMTP+txtSMTP_1" << "2525" << "smtpPort=2525" << false;
        QTest::newRow("alert: port 70000")
            << "shop/0/3" << "chkEnableSMTP+txtSMTP_1" << "70000"
            << "Alarmcall|SMTP Server Port: Please enter an integer between 1 and 65535" << true;
        QTest::newRow("alert: recipient") << "shop/0/3" << "chkEnableSMTP+cboSMTP" << "ops@shop.example"
                                          << "file:<recipient>ops@shop.example</recipient>" << false;
        QTest::newRow("alert: bad recipient") << "shop/0/3" << "chkEnableSMTP+cboSMTP" << "ops" << "Alarmcall|Invalid email address"
                                              << false;
        QTest::newRow("logging: flush count") << "shop/0/4" << "txtLogging" << "5000" << "activityFlushCount=5000"
                                              << false;
        QTest::newRow("logging: flush count 12a") << "shop/0/4" << "txtLogging" << "12a"
                                                  << "Logging|Activity Flush Count: Please enter a positive integer"
                                                  << false;
        QTest::newRow("advanced: connections") << "shop/0/5" << "txtAdvanced_0" << "64" << "maxConnections=64"
                                               << false;
        QTest::newRow("advanced: connections 1x") << "shop/0/5" << "txtAdvanced_0" << "1x"
                                                  << "Advanced|Max Connections: Please enter a positive integer"
                                                  << false;
        QTest::newRow("advanced: a method") << "shop/0/5" << "cboAdvanced" << "PROPFIND"
                                            << "file:<http-method>PROPFIND</http-method>" << false;
        QTest::newRow("remote administration: port 0")
            << "shop/0/7" << "chkEnable+txtPortNo" << "0"
            << "Farsteward|Listen Port: Please enter an integer between 1 and 65535" << true;
        QTest::newRow("ssl: listen port") << "shop/0/6" << "chkEnableSSL+txtSSLSupport_0" << "8443" << "sslListenPort=8443"
                                          << false;
        QTest::newRow("ssl: listen address") << "shop/0/6" << "chkEnableSSL+txtSSLSupport_5" << "192.168.1.256"
                                             << "SSL|SSL Listen IP: Invalid IP address" << true;
    }
    void apply() {
        QFETCH(QString, node);
        QFETCH(QString, fieldName);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(bool, applyAfterFailure);
        if (node == "shop/0/6") {
            // SSL on needs a certificate file.
            PropXMLObj doc;
            QVERIFY(doc.SetXMLFile(propsPath().toStdString()));
            doc.SSL().CertFile = (folder_ + "/cert.pem").toStdString();
            doc.SSL().apply();
            QVERIFY(doc.saveSections({PropSection::SSL}));
        }
        ControlConsole c;
        QWidget* control = c.show(node);
        QVERIFY(control);
        QCOMPARE(c.takeBoxes(), QStringList());
        QPushButton* apply = button(control, "cmdApply");
        QVERIFY(apply && !apply->isEnabled());
        if (fieldName.contains('+')) {
            QAbstractButton* on = field<QAbstractButton>(control, fieldName.section('+', 0, 0));
            QVERIFY(on);
            on->click();
            fieldName = fieldName.section('+', 1);
        }
        QLineEdit* box = field(control, fieldName);
        QVERIFY(box);
        typeInto(box, input);
        const bool failure = !expected.contains('=') && !expected.startsWith("file:");
        const bool list = fieldName.startsWith("cbo");
        if (list) {
            QTest::keyClick(box, Qt::Key_Return);
            if (failure) {
                // Refused as it is added: the text stays in the line.
                QCOMPARE(c.takeBoxes(), QStringList({expected}));
                QCOMPARE(box->text(), input);
                return;
            }
        }
        const std::string before = readFile(propsPath());
        QVERIFY(apply->isEnabled());
        apply->click();
        if (failure) {
            QCOMPARE(c.takeBoxes(), QStringList({expected}));
            QCOMPARE(readFile(propsPath()), before);
            // The input stays, selected, with the focus.
            QCOMPARE(box->text(), input);
            QCOMPARE(QApplication::focusWidget(), box);
            QCOMPARE(box->selectedText(), input);
            QCOMPARE(apply->isEnabled(), applyAfterFailure);
            // Leaving still asks, the fields differing.
            c.dialogs.answers.push_back(DialogAnswer::No);
            c.window.selectItem(c.node("shop/0"));
            QCOMPARE(c.takeBoxes(), QStringList({expected.section('|', 0, 0) + "|Do you want to save changes?"}));
            return;
        }
        QCOMPARE(c.takeBoxes(), QStringList());
        QVERIFY(!apply->isEnabled());
        if (expected.startsWith("file:")) {
            QVERIFY2(readFile(propsPath()).find(expected.mid(5).toStdString()) != std::string::npos,
                     qPrintable(QString::fromStdString(readFile(propsPath()))));
        } else {
            QCOMPARE(expected.section('=', 0, 0) + "=" + engineValue(propsPath(), expected.section('=', 0, 0)),
                     expected);
        }
        // Nothing differs any more: leaving asks nothing.
        c.window.selectItem(c.node("shop/0"));
        QCOMPARE(c.takeBoxes(), QStringList());
    }

    // Leaving a changed view asks; Yes saves, No discards, Cancel stays.
    void savePrompt_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("left");
        QTest::addColumn<QString>("saved");
        QTest::newRow("yes") << int(DialogAnswer::Yes) << "8082" << true << "8082";
        QTest::newRow("no") << int(DialogAnswer::No) << "8082" << true << "8080";
        QTest::newRow("cancel") << int(DialogAnswer::Cancel) << "8082" << false << "8080";
        QTest::newRow("yes, a failing check") << int(DialogAnswer::Yes) << "0" << false << "8080";
    }
    void savePrompt() {
        QFETCH(int, answer);
        QFETCH(QString, port);
        QFETCH(bool, left);
        QFETCH(QString, saved);
        ControlConsole c;
        QWidget* control = c.show("shop/0/0");
        QVERIFY(control);
        QCOMPARE(engineValue(propsPath(), "serverPort"), QString("8080"));
        typeInto(field(control, "txtHostcard_1"), port);
        c.dialogs.answers.push_back(DialogAnswer(answer));
        c.window.selectItem(c.node("shop/0/1"));
        QStringList boxes = {"Hostcard|Do you want to save changes?"};
        if (port == "0") boxes << "Hostcard|Web Server Port: Please enter an integer between 1 and 65535";
        QCOMPARE(c.takeBoxes(), boxes);
        QCOMPARE(c.dialogs.records.size(), size_t(0));
        QCOMPARE(engineValue(propsPath(), "serverPort"), saved);
        if (left) {
            QCOMPARE(c.window.selectedItem(), c.node("shop/0/1"));
            QVERIFY(c.window.currentControl() != control);
        } else {
            // Still in the view, the input as typed.
            QCOMPARE(c.window.selectedItem(), c.node("shop/0/0"));
            QCOMPARE(c.window.currentControl(), control);
            QCOMPARE(field(control, "txtHostcard_1")->text(), port);
            // Closing the console asks too.
            c.dialogs.answers.push_back(DialogAnswer::Cancel);
            QVERIFY(!c.window.close());
            QCOMPARE(c.takeBoxes(), QStringList({"Hostcard|Do you want to save changes?"}));
            c.dialogs.answers.push_back(DialogAnswer::No);
        }
    }

    // Apply rewrites the changed value's line only; a value put back makes
    // the file the sample again, comments, blank lines and all.
    void applyKeepsTheFileAsWritten_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("line");  // the sample's line of that value
        QTest::newRow("server") << "shop/0/0" << "txtHostcard_1" << "8081"
                                << "\t<web-server-port>8080</web-server-port>";
        QTest::newRow("logging") << "shop/0/4" << "txtLogging" << "5000"
                                 << "\t<activity-flush-count values=\"0 to max-integer\" "
                                    "default=\"1000\">1000</activity-flush-count>";
        QTest::newRow("advanced") << "shop/0/5" << "txtAdvanced_0" << "64"
                                  << "\t<max-connections default=\"50\">50</max-connections>";
    }
    void applyKeepsTheFileAsWritten() {
        QFETCH(QString, node);
        QFETCH(QString, fieldName);
        QFETCH(QString, input);
        QFETCH(QString, line);
        const std::string sample = readFile(propsPath());
        const std::string old = line.toStdString();
        QVERIFY(sample.find(old) != std::string::npos);
        ControlConsole c;
        QWidget* control = c.show(node);
        QVERIFY(control);
        QLineEdit* box = field(control, fieldName);
        QVERIFY(box);
        const QString original = box->text();

        typeInto(box, input);
        button(control, "cmdApply")->click();
        QCOMPARE(c.takeBoxes(), QStringList());
        std::string changed = sample;
        std::string now = old;
        now.replace(now.rfind(original.toStdString()), original.size(), input.toStdString());
        changed.replace(changed.find(old), old.size(), now);
        QCOMPARE(readFile(propsPath()), changed);

        typeInto(box, original);
        button(control, "cmdApply")->click();
        QCOMPARE(c.takeBoxes(), QStringList());
        QCOMPARE(readFile(propsPath()), sample);
    }

    // Another writer (the browser console, a sheet, another control) saves
    // another section while the view is open: the view's Apply keeps it.
    void anotherSectionSavedMeanwhileSurvives() {
        ControlConsole c;
        QWidget* control = c.show("shop/0/0");
        QVERIFY(control);
        {
            PropXMLObj other;
            QVERIFY(other.SetXMLFile(propsPath().toStdString()));
            other.Adv().PassiveMode = !other.Adv().PassiveMode;
            other.Adv().apply();
            QVERIFY(other.saveSections({PropSection::Adv}));
        }
        const QString passive = engineValue(propsPath(), "passiveMode");
        typeInto(field(control, "txtHostcard_1"), "8083");
        button(control, "cmdApply")->click();
        QCOMPARE(c.takeBoxes(), QStringList());
        QCOMPARE(engineValue(propsPath(), "serverPort"), QString("8083"));
        QCOMPARE(engineValue(propsPath(), "passiveMode"), passive);
    }

    // Another writer's save shows in a view the person has not edited (the
    // sheet's, the browser console's); an Apply then writes what the person
    // changed only, and a setting both changed is asked about: Yes writes
    // the view's, No keeps the file's, Cancel saves nothing.
    void otherSavesShowAndClashesAreAsked_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("listenPort");  // in the file afterwards
        QTest::newRow("yes") << int(DialogAnswer::Yes) << "8200";
        QTest::newRow("no") << int(DialogAnswer::No) << "8300";
        QTest::newRow("cancel") << int(DialogAnswer::Cancel) << "8300";
    }
    void otherSavesShowAndClashesAreAsked() {
        QFETCH(int, answer);
        QFETCH(QString, listenPort);
        auto saveElsewhere = [this](const char* listen, const char* webPort) {
            PropXMLObj other;
            QVERIFY(other.SetXMLFile(propsPath().toStdString()));
            other.Hostcard().ListenPort = listen;
            other.Hostcard().WebServerPort = webPort;
            other.Hostcard().apply();
            QVERIFY(other.saveSections({PropSection::Hostcard}));
        };
        ControlConsole c;
        QWidget* control = c.show("shop/0/0");
        QVERIFY(control);
        QLineEdit* listen = field(control, "txtHostcard_2");
        QCOMPARE(listen->text(), QString("8000"));
        saveElsewhere("8100", "8080");
        QTRY_COMPARE(listen->text(), QString("8100"));
        typeInto(field(control, "txtHostcard_3"), "www.shop.example");
        button(control, "cmdApply")->click();
        QCOMPARE(c.takeBoxes(), QStringList());
        QCOMPARE(engineValue(propsPath(), "listenPort"), QString("8100"));
        QCOMPARE(engineValue(propsPath(), "hostName"), QString("www.shop.example"));

        // An edited view is not refreshed under the person's typing.
        typeInto(listen, "8200");
        saveElsewhere("8300", "8081");
        QTest::qWait(300);
        QCOMPARE(listen->text(), QString("8200"));
        c.dialogs.answers.push_back(DialogAnswer(answer));
        button(control, "cmdApply")->click();
        QCOMPARE(c.takeBoxes(),
                 QStringList({"Hostcard|The properties file was changed since these settings were shown, and so "
                              "were settings you changed: listen-port.\n\nReplace them with your values? No keeps "
                              "the file's values and saves your other changes."}));
        QCOMPARE(engineValue(propsPath(), "listenPort"), listenPort);
        QCOMPARE(engineValue(propsPath(), "serverPort"), QString("8081"));
        if (DialogAnswer(answer) == DialogAnswer::Cancel) {
            QCOMPARE(listen->text(), QString("8200"));
            c.dialogs.answers.push_back(DialogAnswer::No);
        } else {
            // The view shows the file as written.
            QCOMPARE(listen->text(), listenPort);
            QCOMPARE(field(control, "txtHostcard_1")->text(), QString("8081"));
            QVERIFY(!button(control, "cmdApply")->isEnabled());
        }
    }

    // The pane shows what the group's property sheet saved, and its own
    // Apply then keeps it.
    void sheetSaveShowsInThePane() {
        ControlConsole c;
        QWidget* control = c.show("shop/0/0");
        QVERIFY(control);
        QLineEdit* listen = field(control, "txtHostcard_2");
        QCOMPARE(listen->text(), QString("8000"));
        c.window.propertiesAction()->trigger();
        PropertySheet* sheet = c.window.propertySheet();
        QVERIFY(sheet);
        typeInto(sheet->findChild<QLineEdit*>("txtHostcard_2"), "8100");
        sheet->okButton()->click();
        QTRY_COMPARE(listen->text(), QString("8100"));
        typeInto(field(control, "txtHostcard_3"), "www.shop.example");
        button(control, "cmdApply")->click();
        QCOMPARE(c.takeBoxes(), QStringList());
        QCOMPARE(engineValue(propsPath(), "listenPort"), QString("8100"));
        QCOMPARE(engineValue(propsPath(), "hostName"), QString("www.shop.example"));
    }

    // A registry value spelt otherwise than the form writes it ("False")
    // is no change: leaving the instance's view asks nothing.
    void untouchedInstanceViewAsksNothing() {
        SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\shop", "truncate_log", REG_SZ, "False");
        ControlConsole c;
        QWidget* control = c.show("shop");
        QVERIFY(control);
        QVERIFY(field<QRadioButton>(control, "optMC_1")->isChecked());
        QVERIFY(!button(control, "cmdApply")->isEnabled());
        // A click on what is already set changes nothing either.
        field<QRadioButton>(control, "optMC_1")->click();
        c.window.selectItem(c.node("shop/0"));
        QCOMPARE(c.takeBoxes(), QStringList());
        QCOMPARE(QString::fromStdString(ResultValue("shop", "truncate_log")), QString("False"));
    }

    // File > Exit while the save question of a view being left waits: the
    // console closes once the question is answered, and asks nothing more.
    void exitWhileTheSaveQuestionWaits() {
        ControlConsole c;
        QWidget* control = c.show("shop/0/0");
        QVERIFY(control);
        typeInto(field(control, "txtHostcard_1"), "8082");
        QAction* exit = nullptr;
        for (QAction* menu : c.window.menuBar()->actions())
            if (menu->menu())
                for (QAction* a : menu->menu()->actions())
                    if (a->text() == "E&xit") exit = a;
        QVERIFY(exit);
        c.dialogs.whileShown = [exit](const RecordingDialogService::Record&) { exit->trigger(); };
        c.dialogs.answers.push_back(DialogAnswer::No);
        c.window.selectItem(c.node("shop/0/1"));
        c.dialogs.whileShown = nullptr;
        QTRY_VERIFY(!c.window.isVisible());
        QCOMPARE(c.takeBoxes(), QStringList({"Hostcard|Do you want to save changes?"}));
        QCOMPARE(engineValue(propsPath(), "serverPort"), QString("8080"));
    }

    // Moving through the tree keeps the window's height: the status bar
    // and the Apply buttons stay where they are.
    void windowKeepsItsHeightThroughTheTree() {
        ControlConsole c;
        c.window.resize(1000, 600);
        QTest::qWait(50);
        const int height = c.window.height();
        const QRect status = c.window.statusBar()->geometry();
        int applyY = -1;
        for (const char* node : {"shop", "shop/0", "shop/0/0", "shop/0/1", "shop/0/2", "shop/0/3", "shop/0/4",
                                 "shop/0/5", "shop/0/6", "shop/0/7", "shop/1", "shop/2", "shop"}) {
            QWidget* control = c.show(node);
            QTest::qWait(20);
            QCOMPARE(c.window.height(), height);
            QCOMPARE(c.window.statusBar()->geometry(), status);
            QPushButton* apply = control ? button(control, "cmdApply") : nullptr;
            if (!apply) continue;
            const int y = apply->mapTo(&c.window, QPoint(0, 0)).y();
            if (applyY < 0) applyY = y;
            QCOMPARE(y, applyY);
        }
        c.takeBoxes();
    }

    // Cancel reads the file again; an unreadable file disables the form and
    // Apply until a load succeeds.
    void cancelAndUnreadableFile() {
        ControlConsole c;
        QWidget* control = c.show("shop/0/0");
        QVERIFY(control);
        QLineEdit* port = field(control, "txtHostcard_1");
        typeInto(port, "9999");
        QVERIFY(button(control, "cmdApply")->isEnabled());
        button(control, "cmdCancel")->click();
        QCOMPARE(port->text(), QString("8080"));
        QVERIFY(!button(control, "cmdApply")->isEnabled());

        const std::string good = readFile(propsPath());
        { std::ofstream(propsPath().toStdString(), std::ios::trunc) << "<Veltra-properties>"; }
        button(control, "cmdCancel")->click();
        QStringList boxes = c.takeBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith("Error|Properties file cannot be loaded. \r\n"), qPrintable(boxes[0]));
        QVERIFY(!port->isEnabled());
        QVERIFY(!button(control, "cmdApply")->isEnabled());
        // Nothing to save from a file never read: leaving asks nothing.
        c.window.selectItem(c.node("shop/0"));
        QCOMPARE(c.takeBoxes(), QStringList());

        { std::ofstream(propsPath().toStdString(), std::ios::trunc) << good; }
        control = c.show("shop/0/0");
        QVERIFY(field(control, "txtHostcard_1")->isEnabled());
        QCOMPARE(c.takeBoxes(), QStringList());
    }

    // A writer that rewrites the file in place: the view that meets it
    // half-written tries again quietly until it is whole, and is never left
    // grey once it loads, also when the change comes while a box is open.
    // A file that stays unfinished is reported once.
    void fileRewrittenInPlace() {
        ControlConsole c;
        QWidget* control = c.show("shop/0/0");
        QVERIFY(control);
        QLineEdit* port = field(control, "txtHostcard_1");
        QCOMPARE(port->text(), QString("8080"));
        const std::string good = readFile(propsPath());
        std::string changed = good;
        const std::string from = "<web-server-port>8080</web-server-port>";
        changed.replace(changed.find(from), from.size(), "<web-server-port>8090</web-server-port>");
        auto writeInPlace = [this](const std::string& text) {
            std::ofstream(propsPath().toStdString(), std::ios::trunc) << text;
        };
        // The writer finishes while any box waits for its answer, or a
        // moment later.
        c.dialogs.whileShown = [&](const RecordingDialogService::Record&) {
            writeInPlace(changed);
            QTest::qWait(500);
        };
        writeInPlace(changed.substr(0, changed.size() / 2));
        QTimer::singleShot(1000, [&] { writeInPlace(changed); });
        QTRY_COMPARE_WITH_TIMEOUT(port->text(), QString("8090"), 20000);
        QTest::qWait(500);
        QCOMPARE(c.takeBoxes(), QStringList());
        QVERIFY(port->isEnabled());
        QVERIFY(!button(control, "cmdApply")->isEnabled());
        typeInto(port, "8091");
        QVERIFY(button(control, "cmdApply")->isEnabled());
        button(control, "cmdCancel")->click();

        // Left unfinished: reported once. Made whole while that box is
        // open, the file shows once the box is answered.
        bool boxOpen = false;
        c.dialogs.whileShown = [&](const RecordingDialogService::Record&) {
            boxOpen = true;
            writeInPlace(good);
            QTest::qWait(500);
        };
        writeInPlace(good.substr(0, good.size() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(boxOpen, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(port->text(), QString("8080"), 20000);
        QTRY_VERIFY(port->isEnabled());
        const QStringList boxes = c.takeBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith("Error|Properties file cannot be loaded. \r\n"), qPrintable(boxes[0]));
        c.dialogs.whileShown = nullptr;
    }

    // The focused field's topic for the snap-in's help on the node; the
    // Help button shows the topic of the field that had the focus last.
    void helpTopics() {
        ControlConsole c;
        QWidget* control = c.show("shop/0/0");
        QVERIFY(control);
        QCOMPARE(call(control, "getHelpInfo").toString(), QString());
        QLineEdit* port = field(control, "txtHostcard_2");
        port->setFocus();
        QCOMPARE(call(control, "getHelpInfo").toString(), QString("listen-port.html"));
        c.snapIn.help(c.node("shop/0/0"));
        button(control, "cmdHelp")->click();
        // The button took the focus: no focused field, the last topic stays.
        button(control, "cmdHelp")->setFocus();
        QCOMPARE(call(control, "getHelpInfo").toString(), QString());
        c.snapIn.help(c.node("shop/0/0"));
        QCOMPARE(c.snapIn.topics, QStringList({"listen-port.html", "listen-port.html", "server-info.html"}));
    }

    // The rules one control departs by: the logging control reads the old
    // name of the default instance as "vl"; the advanced control's options
    // mark the view changed only when they differ from the file.
    void controlRules() {
        const QString vlFolder = g_root->path() + "/vl";
        QDir(vlFolder).removeRecursively();
        QDir().mkpath(vlFolder);
        makeInstance("vl", vlFolder);
        makeInstance("Veltra Premier", folder_);
        QVERIFY(QFile::copy(VL_SAMPLES_DIR "/VLProperties.xml", vlFolder + "/VLProperties.xml"));
        {
            PropXMLObj doc;
            QVERIFY(doc.SetXMLFile((vlFolder + "/VLProperties.xml").toStdString()));
            doc.Logging().ActivityFlushCount = 77;
            doc.Logging().apply();
            QVERIFY(doc.saveSections({PropSection::Logging}));
        }
        ControlConsole c;
        QWidget* logging = c.show("Veltra Premier/0/4");
        QVERIFY(logging);
        QCOMPARE(field(logging, "txtLogging")->text(), QString("77"));
        QWidget* shopLogging = c.show("shop/0/4");
        QCOMPARE(field(shopLogging, "txtLogging")->text(), QString("1000"));

        QWidget* advanced = c.show("shop/0/5");
        QVERIFY(advanced);
        field<QAbstractButton>(advanced, "optAdvanced_3")->click();  // passive mode off, as stored
        QVERIFY(!button(advanced, "cmdApply")->isEnabled());
        field<QAbstractButton>(advanced, "optAdvanced_2")->click();
        QVERIFY(button(advanced, "cmdApply")->isEnabled());
        button(advanced, "cmdApply")->click();
        QCOMPARE(engineValue(propsPath(), "passiveMode"), QString("1"));
        QCOMPARE(c.takeBoxes(), QStringList());
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Veltra Premier");
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\vl");
    }

    // The console password: typed twice, asked about once, stored as the
    // salted hash the engine checks, and never shown again.
    void remoteAdministrationPassword() {
        ControlConsole c;
        QWidget* control = c.show("shop/0/7");
        QVERIFY(control);
        field<QAbstractButton>(control, "chkEnable")->click();
        typeInto(field(control, "txtPortNo"), "1112");
        // A client address is checked as it is added.
        QLineEdit* clients = field(control, "cboClientIPs");
        typeInto(clients, "10.0.0");
        QTest::keyClick(clients, Qt::Key_Return);
        QCOMPARE(c.takeBoxes(), QStringList({"Farsteward|Invalid IP address"}));
        typeInto(clients, "10.0.0.7");
        QTest::keyClick(clients, Qt::Key_Return);
        // An enabled console needs a password.
        button(control, "cmdApply")->click();
        QCOMPARE(c.takeBoxes(), QStringList({"Farsteward|Password: Password cannot be blank"}));
        QCOMPARE(QApplication::focusWidget(), field(control, "txtPassword_0"));
        typeInto(field(control, "txtPassword_0"), "s3cret word");
        typeInto(field(control, "txtPassword_1"), "s3cret word");
        button(control, "cmdApply")->click();
        QCOMPARE(c.takeBoxes(), QStringList({"Reset Password|Do you want to reset the password?"}));
        QCOMPARE(engineValue(propsPath(), "adminListenPort"), QString("1112"));
        QVERIFY(readFile(propsPath()).find("<client-ip>10.0.0.7</client-ip>") != std::string::npos);
        const QString stored = engineValue(propsPath(), "adminPassword");
        QVERIFY2(stored.startsWith("$pbkdf2-sha256$"), qPrintable(stored));
        QVERIFY(readFile(propsPath()).find("s3cret") == std::string::npos);
        QCOMPARE(field(control, "txtPassword_0")->text(), QString());
        // Shown again: no stored form of the password in any field.
        control = c.show("shop/0/6");
        control = c.show("shop/0/7");
        for (auto* box : control->findChildren<QLineEdit*>()) QVERIFY(!box->text().contains(stored.mid(15, 10)));
        QCOMPARE(c.takeBoxes(), QStringList());
    }

    // The instance's view: its registry values; Apply makes the missing
    // files from the templates, then writes the values; Cancel shows what
    // was read without reading again; without an instance nothing applies.
    void instanceControl() {
        ControlConsole c;
        QWidget* control = c.show("shop");
        QVERIFY(control);
        QCOMPARE(control->objectName(), QString("RefitnodeProperties"));
        QCOMPARE(call(control, "instNode").toMap().value("serverName").toString(), QString("shop"));
        QLineEdit* props = field(control, "txtMC_0");
        QCOMPARE(props->text(), propsPath());
        QPushButton* apply = button(control, "cmdApply");
        QVERIFY(!apply->isEnabled());
        saveScreenshot(&c.window, control->objectName());

        // A path that is none: the check, nothing written.
        typeInto(field(control, "txtMC_1"), "");
        apply->click();
        QCOMPARE(c.takeBoxes(), QStringList({"Refitnode|Activity Log File: Please enter a valid path for activity log"}));
        QVERIFY(apply->isEnabled());
        QCOMPARE(QString::fromStdString(ResultValue("shop", "log_file")), folder_ + "/activity.log");

        // Cancel: what was read, without reading the registry again.
        SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\shop", "log_file", REG_SZ, "/elsewhere.log");
        button(control, "cmdCancel")->click();
        QCOMPARE(field(control, "txtMC_1")->text(), folder_ + "/activity.log");
        QVERIFY(!apply->isEnabled());

        // New files from the templates, then the values.
        const QString moved = folder_ + "/moved";
        typeInto(props, moved + "/VLProperties.xml");
        typeInto(field(control, "txtMC_1"), moved + "/logs/activity.log");
        typeInto(field(control, "txtMC_3"), moved + "/logs/alert.xml");
        apply->click();
        QCOMPARE(c.takeBoxes(), QStringList());
        for (const char* f : {"/VLProperties.xml", "/logs/activity.log", "/logs/alert.xml"})
            QVERIFY2(QFile::exists(moved + f), f);
        QCOMPARE(QString::fromStdString(ResultValue("shop", "properties_file")), moved + "/VLProperties.xml");
        QCOMPARE(QString::fromStdString(ResultValue("shop", "log_file")), moved + "/logs/activity.log");
        QCOMPARE(QString::fromStdString(ResultValue("shop", "truncate_log")), QString("false"));
        QVERIFY(!apply->isEnabled());
        QCOMPARE(engineValue(moved + "/VLProperties.xml", "serverPort"), QString("8080"));

        // Leaving a changed view asks; Yes writes.
        QComboBox* levels = field<QComboBox>(control, "cboMC");
        levels->setFocus();
        QTest::keyClick(levels, Qt::Key_Down);
        c.dialogs.answers.push_back(DialogAnswer::Yes);
        c.window.selectItem(c.node("shop/1"));
        QCOMPARE(c.takeBoxes(), QStringList({"Refitnode|Do you want to save changes?"}));
        QCOMPARE(QString::fromStdString(ResultValue("shop", "log_level")), QString("admin"));

        // A console value that names no instance: nothing can be applied.
        control = c.show("shop");
        QVERIFY(call(control, "setSnapIn", {QVariant::fromValue<QObject*>(&c.snapIn), "no such console"}).toBool());
        control->hide();
        control->show();
        QVERIFY(!field(control, "txtMC_0")->isEnabled());
        QCOMPARE(call(control, "instNode").toMap().value("serverName").toString(), QString());
        QVERIFY(!button(control, "cmdApply")->isEnabled());
        c.window.selectItem(c.node("shop/1"));
        QCOMPARE(c.takeBoxes(), QStringList());
    }

    // What a control applies is what the engine started afterwards uses:
    // an instance made by the console, its listen port changed in the
    // server control, then started by the console.
    void theEngineStartedAfterwardsUsesIt() {
        const QString install = g_root->path() + "/install";
        QDir().mkpath(install + "/samples");
        for (const char* t : {"VLProperties.xml", "activity.log", "alert.xml"}) {
            QFile::remove(install + "/samples/" + t);
            QVERIFY(QFile::copy(QString(VL_SAMPLES_DIR "/") + t, install + "/samples/" + t));
        }
        MainModule().InstallFolder = install.toStdString() + "/";
        ControlConsole c;
        c.snapIn.enginePath = VL_ENGINE_PATH;
        c.dialogs.formAnswers.push_back(FormAnswer::ok("shop3"));
        c.snapIn.menuItem("mnuNewInstance")->trigger();
        QVERIFY(c.snapIn.findInstanceItem("shop3"));
        c.takeBoxes();

        QWidget* control = c.show("shop3/0/0");
        QVERIFY(control);
        const int port = freePort();
        typeInto(field(control, "txtHostcard_2"), QString::number(port));
        button(control, "cmdApply")->click();
        QCOMPARE(c.takeBoxes(), QStringList());
        QVERIFY(c.snapIn.startVL());
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        QVERIFY(c.snapIn.stopVL());
        QVERIFY2(listening, "the engine does not listen on the port the control applied");

        c.window.selectItem(c.snapIn.findInstanceItem("shop3"));
        c.snapIn.mnuDeleteInstance_Click();
        QVERIFY(!c.snapIn.findInstanceItem("shop3"));
    }

    void screenshots() {
        ControlConsole c;
        for (const char* node :
             {"shop/0/0", "shop/0/1", "shop/0/2", "shop/0/3", "shop/0/4", "shop/0/5", "shop/0/6", "shop/0/7"}) {
            QWidget* control = c.show(node);
            QVERIFY2(control, node);
            saveScreenshot(&c.window, control->objectName());
        }
        QCOMPARE(c.takeBoxes(), QStringList());
    }
};

VL_CONSOLE_TEST_MAIN(SettingsControlsTest)

#include "settings_controls_test.moc"
