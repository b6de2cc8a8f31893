// The settings groups' result-view controls, loaded from their libraries by
// the console: each holds its group's form over a document of its own; what
// Apply writes is read back by the engine's properties reader; a failed
// check writes nothing; Cancel reads the file again; leaving a changed view
// asks to save (Yes saves, No discards, Cancel stays); another writer's
// save of another section survives an Apply; help topics go to the snap-in.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <sstream>

#include "PropXMLObj.h"
#include "VLProperties.h"
#include "controls_support.h"

namespace {

QTemporaryDir* g_root;

std::string readFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
        for (const char* lib : {"Hostcard", "Doorway", "Freefolders"}) QVERIFY2(registerControl(lib), lib);
    }

    void init() {
        folder_ = g_root->path() + "/shop";
        QDir(folder_).removeRecursively();
        QDir().mkpath(folder_);
        makeInstance("shop", folder_);
        QVERIFY(QFile::copy(VL_SAMPLES_DIR "/VLProperties.xml", propsPath()));
        QFile(propsPath()).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    // Each row: the node, a field, what is typed into it (Enter added for
    // a list), and what follows Apply: the box shown ("title|text") or
    // one of the engine's readings ("name=value") or a text of the file
    // ("file:...").
    void apply_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server: web-server port") << "shop/0/0" << "txtHostcard_1" << "8081" << "serverPort=8081";
        QTest::newRow("server: listen port") << "shop/0/0" << "txtHostcard_2" << "8443" << "listenPort=8443";
        QTest::newRow("server: host name") << "shop/0/0" << "txtHostcard_3" << "www.shop.example"
                                           << "hostName=www.shop.example";
        QTest::newRow("server: port 0") << "shop/0/0" << "txtHostcard_2" << "0"
                                        << "Hostcard|Listen Port: Please enter an integer between 1 and 65535";
        QTest::newRow("server: port 123456") << "shop/0/0" << "txtHostcard_1" << "123456"
                                             << "Hostcard|Web Server Port: Please enter an integer between 1 and 65535";
        QTest::newRow("server: name with a blank") << "shop/0/0" << "txtHostcard_0" << "web server"
                                                   << "Hostcard|Web Server Name: No space is allowed.";
        QTest::newRow("entry points: a path") << "shop/0/1" << "cboDoorways" << "/shop/"
                                              << "file:<entry-point>/shop/</entry-point>";
        QTest::newRow("entry points: no slash") << "shop/0/1" << "cboDoorways" << "index.html"
                                                << "index.html|Absolute path name is required (start with a /)";
        QTest::newRow("unprotected: a path") << "shop/0/2" << "cboFreefolders" << "/static/"
                                             << "file:<unprotected-dir>/static/</unprotected-dir>";
    }
    void apply() {
        QFETCH(QString, node);
        QFETCH(QString, fieldName);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        ControlConsole c;
        QWidget* control = c.show(node);
        QVERIFY(control);
        QCOMPARE(c.takeBoxes(), QStringList());
        QPushButton* apply = button(control, "cmdApply");
        QVERIFY(apply && !apply->isEnabled());
        QLineEdit* box = field(control, fieldName);
        QVERIFY(box);
        typeInto(box, input);
        const bool list = fieldName.startsWith("cbo");
        if (list) QTest::keyClick(box, Qt::Key_Return);
        const std::string before = readFile(propsPath());
        QVERIFY(apply->isEnabled());
        apply->click();
        if (!expected.contains('=') && !expected.startsWith("file:")) {
            QCOMPARE(c.takeBoxes(), QStringList({expected}));
            QCOMPARE(readFile(propsPath()), before);
            if (!list) {
                // The input stays, selected, with the focus.
                QCOMPARE(box->text(), input);
                QCOMPARE(QApplication::focusWidget(), box);
                QCOMPARE(box->selectedText(), input);
                // The server control disables Apply after a failed check;
                // leaving still asks, the fields differing.
                QVERIFY(!apply->isEnabled());
                c.dialogs.answers.push_back(DialogAnswer::No);
                c.window.selectItem(c.node("shop/0"));
                QCOMPARE(c.takeBoxes(), QStringList({"Hostcard|Do you want to save changes?"}));
            }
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

    void screenshots() {
        ControlConsole c;
        for (const char* node : {"shop/0/0", "shop/0/1", "shop/0/2"}) {
            QWidget* control = c.show(node);
            QVERIFY2(control, node);
            saveScreenshot(&c.window, control->objectName());
        }
        QCOMPARE(c.takeBoxes(), QStringList());
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    g_root = &root;
    qputenv("VL_ROOT", root.path().toUtf8());
    QApplication app(argc, argv);
    SettingsControlsTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "settings_controls_test.moc"
