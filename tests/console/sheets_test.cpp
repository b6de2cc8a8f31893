// The snap-in's property sheets in the real console window on the
// offscreen platform: which nodes open which pages, the reload before a
// sheet opens, one save per Apply that keeps another writer's save, the
// instance page with its files and registry values, an engine started on
// what a sheet saved, and pictures of every page.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItem>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "console_support.h"
#include "ConsoleWindow.h"
#include "DialogService.h"
#include "InstanceNode.h"
#include "MainModule.h"
#include "PropertySheet.h"
#include "Registry.h"
#include "RegistryAccess.h"
#include "VLPrem.h"
#include "VLProperties.h"

namespace fs = std::filesystem;

namespace {

QTemporaryDir* g_root;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string regValue(const std::string& key, const char* name) {
    return GetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\" + key, name, "<none>");
}

// The snap-in with its help requests recorded instead of shown.
class TestSnapIn : public VLPrem {
public:
    using VLPrem::VLPrem;
    QStringList topics;

protected:
    bool getHelp(const QString& topic, QString*) override {
        topics << topic;
        return true;
    }
};

struct Console {
    ConsoleWindow window;
    RecordingDialogService dialogs;
    TestSnapIn snapIn{dialogs};
    Console() {
        snapIn.hostNameLookup = [] { return std::string("localhost"); };
        window.setSnapIn(&snapIn);
        window.show();
    }
    ~Console() { window.close(); }
    // "shop/0/1": the instance, then child rows.
    QStandardItem* node(const QString& path) {
        QStringList parts = path.split('/');
        QStandardItem* item = snapIn.findInstanceItem(parts[0].toStdString());
        for (int i = 1; i < parts.size() && item; ++i) item = item->child(parts[i].toInt());
        return item;
    }
    // Selects the node and opens its sheet through the Properties verb.
    PropertySheet* open(const QString& path) {
        window.selectItem(node(path));
        window.propertiesAction()->trigger();
        PropertySheet* sheet = window.propertySheet();
        if (sheet && !QTest::qWaitForWindowActive(sheet)) qWarning("the sheet did not become active");
        return sheet;
    }
    QStringList captions(PropertySheet* sheet) {
        QStringList out;
        for (int i = 0; i < sheet->tabs()->count(); ++i) out << sheet->tabs()->tabText(i);
        return out;
    }
};

void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

}  // namespace

class SheetsTest : public QObject {
    Q_OBJECT
    fs::path dir_;
    fs::path props_;

private slots:
    void init() {
        static int n = 0;
        dir_ = fs::path(g_root->path().toStdString()) / ("case" + std::to_string(++n));
        fs::create_directories(dir_ / "install" / "samples");
        for (const char* t : {"VLProperties.xml", "activity.log", "alert.xml"})
            fs::copy_file(fs::path(VL_SAMPLES_DIR) / t, dir_ / "install" / "samples" / t);
        props_ = dir_ / "VLProperties.xml";
        writeFile(dir_ / "activity.log", "kept\n");
        fs::copy_file(fs::path(VL_SAMPLES_DIR) / "VLProperties.xml", props_);
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\shop");
        const std::string key = "SOFTWARE\\Corvane\\shop";
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", REG_SZ, props_.string());
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_file", REG_SZ, (dir_ / "activity.log").string());
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "alert_log_file", REG_SZ, (dir_ / "alert.xml").string());
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "log_level", REG_SZ, "Min");
        SetRegistryValue(HKEY_LOCAL_MACHINE, key, "truncate_log", REG_SZ, "TRUE");
        MainModule().InstanceList.clear();
        MainModule().InstallFolder = (dir_ / "install").string() + "/";
    }

    // Which nodes have a sheet, and its pages in order.
    void sheetsOfTheNodes() {
        Console c;
        QVERIFY(!c.window.openProperties(c.snapIn.rootItem()));
        QVERIFY(!c.window.openProperties(c.node("shop/1")));  // the activity log
        PropertySheet* s = c.open("shop/0");
        QVERIFY(s);
        QCOMPARE(s->windowTitle(), QString("Configuration Settings Properties"));
        QCOMPARE(c.captions(s), QStringList({"Server Info", "Entry Points", "Unprotected Directories",
                                             "Alert Notification", "Logging", "Advanced", "SSL", "Input Validation",
                                             "Remote Administration"}));
        QVERIFY(!s->applyButton()->isEnabled());
        s->reject();
        QVERIFY(c.window.propertySheet() == nullptr || !c.window.propertySheet()->isVisible());
        QTest::qWait(1);
        const QStringList groups = {"Server Info", "Entry Points", "Unprotected Directories", "Alert Notification",
                                    "Logging", "Advanced", "SSL", "Remote Administration"};
        for (int i = 0; i < groups.size(); ++i) {
            s = c.open(QString("shop/0/%1").arg(i));
            QVERIFY(s);
            QCOMPARE(c.captions(s), QStringList({groups[i]}));
            s->reject();
            QTest::qWait(1);
        }
        s = c.open("shop");
        QVERIFY(s);
        QCOMPARE(c.captions(s), QStringList({"Instance Settings"}));
        s->reject();
        QVERIFY(c.dialogs.records.empty());
    }

    // A properties file that cannot be read opens no settings pages (the
    // load's box says why); the instance page still opens, to mend the path.
    void unreadableFile() {
        Console c;
        writeFile(props_, "<Veltra-properties><listen-port>80</listen");
        QVERIFY(!c.open("shop/0"));
        QCOMPARE(c.dialogs.records.size(), size_t(1));
        QCOMPARE(c.dialogs.records[0].title, QString("Error"));
        QVERIFY(c.dialogs.records[0].text.startsWith("Properties file cannot be loaded."));
        PropertySheet* s = c.open("shop");
        QVERIFY(s);
        QCOMPARE(s->pageCount(), 1);
        s->reject();
    }

    // The sheet starts from the file as it is (a control saved since);
    // Apply saves once and keeps what another writer saved meanwhile.
    void reloadAndConcurrentSave() {
        Console c;
        writeFile(props_, replaced(readFile(props_), "<listen-port>8000</listen-port>",
                                   "<listen-port>8100</listen-port>"));
        PropertySheet* s = c.open("shop/0/0");
        QVERIFY(s);
        auto* listen = s->findChild<QLineEdit*>("txtHostcard_2");
        QCOMPARE(listen->text(), QString("8100"));

        // The browser console saves another section while the sheet is open.
        VLProperties* engine = VLProperties_new(props_.c_str());
        QVERIFY(engine);
        VLProperties_setPassiveMode(engine, 1);
        QCOMPARE(VLProperties_save(engine), 1);
        VLProperties_delete(engine);

        typeInto(listen, "8200");
        QTest::mouseClick(s->applyButton(), Qt::LeftButton);
        QVERIFY(s->isVisible());
        VLProperties* p = VLProperties_new(props_.c_str());
        QVERIFY(p);
        QCOMPARE(int(VLProperties_listenPort(p)), 8200);
        QVERIFY(VLProperties_passiveMode(p));
        VLProperties_delete(p);
        QTest::mouseClick(s->cancelButton(), Qt::LeftButton);
        QVERIFY(c.dialogs.records.empty());
    }

    // On the configuration sheet the pages not applied show the file as it
    // is after the save, so the next OK cannot write back what another
    // writer changed meanwhile.
    void otherPagesShowTheFileAfterASave() {
        Console c;
        PropertySheet* s = c.open("shop/0");
        QVERIFY(s);
        auto* passiveOn = s->findChild<QRadioButton*>("optAdvanced_2");
        QVERIFY(!passiveOn->isChecked());
        VLProperties* engine = VLProperties_new(props_.c_str());
        VLProperties_setPassiveMode(engine, 1);
        QCOMPARE(VLProperties_save(engine), 1);
        VLProperties_delete(engine);
        typeInto(s->findChild<QLineEdit*>("txtHostcard_3"), "www.shop.example");
        QVERIFY(s->apply());
        QVERIFY(passiveOn->isChecked());
        typeInto(s->findChild<QLineEdit*>("txtAdvanced_0"), "60");
        QTest::mouseClick(s->okButton(), Qt::LeftButton);
        VLProperties* p = VLProperties_new(props_.c_str());
        QVERIFY(VLProperties_passiveMode(p));
        QCOMPARE(VLProperties_maxConnections(p), 60);
        QCOMPARE(QString(VLProperties_hostName(p)), QString("www.shop.example"));
        VLProperties_delete(p);
    }

    // The instance page: missing files come from the templates, then the
    // registry is written; a missing template writes nothing.
    void instancePage() {
        Console c;
        PropertySheet* s = c.open("shop");
        QVERIFY(s);
        auto* level = s->findChild<QComboBox*>("cboMC");
        QCOMPARE(level->currentText(), QString("min"));
        QVERIFY(s->findChild<QRadioButton*>("optMC_0")->isChecked());
        auto* propFile = s->findChild<QLineEdit*>("txtMC_0");
        auto* alertFile = s->findChild<QLineEdit*>("txtMC_3");

        // A Browse cancelled leaves the box.
        QTest::mouseClick(s->findChild<QPushButton*>("cmdBrowse_0"), Qt::LeftButton);
        QCOMPARE(propFile->text(), QString::fromStdString(props_.string()));
        QCOMPARE(c.dialogs.records.back().title, QString("Select properties file"));

        // A relative path is no path the engine can use.
        typeInto(alertFile, "alert.xml");
        QVERIFY(!s->apply());
        QCOMPARE(c.dialogs.records.back().text,
                 QString("Alert Log File: Please enter a valid path for alert log"));

        const fs::path fresh = dir_ / "new" / "VLProperties.xml";
        const fs::path alerts = dir_ / "logs" / "alert.xml";
        typeInto(propFile, QString::fromStdString(fresh.string()));
        typeInto(alertFile, QString::fromStdString(alerts.string()));
        fs::rename(dir_ / "install" / "samples" / "alert.xml", dir_ / "alert.template");
        QVERIFY(!s->apply());
        QCOMPARE(c.dialogs.records.back().text, QString(" File alert.xml not found"));
        QCOMPARE(c.dialogs.records.back().title, QString("VLPremier"));
        QCOMPARE(regValue("shop", "properties_file"), props_.string());
        QVERIFY(s->page(0)->changed());

        fs::rename(dir_ / "alert.template", dir_ / "install" / "samples" / "alert.xml");
        c.dialogs.records.clear();
        QTest::mouseClick(s->okButton(), Qt::LeftButton);
        QVERIFY(!s->isVisible());
        QVERIFY(c.dialogs.records.empty());
        QVERIFY(fs::exists(fresh) && fs::exists(alerts));
        QCOMPARE(readFile(alerts), readFile(dir_ / "install" / "samples" / "alert.xml"));
        QCOMPARE(regValue("shop", "properties_file"), fresh.string());
        QCOMPARE(regValue("shop", "alert_log_file"), alerts.string());
        // Untouched: the level kept as written, the truncation as the
        // engine reads it.
        QCOMPARE(regValue("shop", "log_level"), std::string("Min"));
        QCOMPARE(regValue("shop", "truncate_log"), std::string("true"));
        QCOMPARE(VLPrem::GetInstanceNode("shop")->PropFile(), fresh.string());
        // An existing file is never replaced.
        QCOMPARE(readFile(dir_ / "activity.log"), std::string("kept\n"));
    }

    // Log levels the engine knows by other words show as the level they
    // are; one it reads as "user" without naming it stays as written until
    // a level is picked.
    void instanceLevels_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << "none" << "no";
        QTest::newRow("super") << "super" << "admin";
        QTest::newRow("capital") << "ADMIN" << "admin";
        QTest::newRow("unknown") << "verbose" << "user";
        QTest::newRow("empty") << "" << "user";
    }
    void instanceLevels() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\shop", "log_level", REG_SZ, stored.toStdString());
        Console c;
        PropertySheet* s = c.open("shop");
        auto* level = s->findChild<QComboBox*>("cboMC");
        QCOMPARE(level->currentText(), shown);
        click(s->findChild<QRadioButton*>("optMC_1"));
        QVERIFY(s->apply());
        QCOMPARE(QString::fromStdString(regValue("shop", "log_level")), stored);
        QCOMPARE(regValue("shop", "truncate_log"), std::string("false"));
        // A pick, even of the level shown, marks the page and is stored.
        emit level->activated(level->currentIndex());
        QVERIFY(s->page(0)->changed());
        QVERIFY(s->apply());
        QCOMPARE(QString::fromStdString(regValue("shop", "log_level")), level->currentText());
        s->reject();
    }

    // What a sheet saved is what the engine started afterwards uses.
    void engineStartsOnTheSavedSettings() {
        Console c;
        const int port = freePort();
        PropertySheet* s = c.open("shop/0");
        typeInto(s->findChild<QLineEdit*>("txtHostcard_2"), QString::number(port));
        QTest::mouseClick(s->okButton(), Qt::LeftButton);
        QVERIFY(!s->isVisible());

        QProcess engine;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        engine.setProcessEnvironment(env);
        engine.start(VL_ENGINE_PATH,
                     {"-service", "console", "-name", "shop", "-path", QString::fromStdString(dir_.string())});
        QVERIFY(engine.waitForStarted(10000));
        bool listening = false;
        for (int i = 0; i < 300 && !listening; ++i) {
            QTcpSocket sock;
            sock.connectToHost("127.0.0.1", static_cast<quint16>(port));
            listening = sock.waitForConnected(100);
            if (!listening && engine.state() == QProcess::NotRunning) break;
            if (!listening) QTest::qWait(100);
        }
        const bool exited = engine.state() == QProcess::NotRunning;
        if (!exited) {
            ::kill(static_cast<pid_t>(engine.processId()), SIGTERM);
            if (!engine.waitForFinished(20000)) engine.kill();
        }
        QVERIFY2(listening, exited ? "the engine exited before it listened" : "the engine did not listen on the port");
    }

    // A picture of every page, in the build folder; the server page also
    // in docs/ for the README.
    void pictures() {
        Console c;
        PropertySheet* s = c.open("shop/0");
        s->resize(s->width(), 620);
        fs::path out = fs::path(VL_BUILD_DIR) / "sheet-pictures";
        fs::create_directories(out);
        for (int i = 0; i < s->pageCount(); ++i) {
            s->showPage(s->page(i));
            QTest::qWait(20);
            QString name = QString::fromStdString((out / (s->page(i)->objectName().toStdString() + ".png")).string());
            QVERIFY(s->grab().save(name));
        }
        s->showPage(s->page(0));
        QTest::qWait(20);
        QVERIFY(s->grab().save(QString::fromStdString((out / "sheet.png").string())));
        s->reject();
        s = c.open("shop");
        s->resize(560, 420);
        QTest::qWait(20);
        QVERIFY(s->grab().save(QString::fromStdString((out / "NewRefitnodePage.png").string())));
        s->reject();
    }

private:
    static void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
};

VL_CONSOLE_TEST_MAIN(SheetsTest)

#include "sheets_test.moc"
