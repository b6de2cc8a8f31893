// The settings forms on their property pages, in a real property sheet on
// the offscreen platform: checks with their messages, the Changed flag,
// the list editor, and what OK, Apply and Cancel write, read back by the
// engine's own properties reader.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DialogService.h"
#include "InstanceNode.h"
#include "ListEditor.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "PropertySheet.h"
#include "SettingsForm.h"
#include "SettingsPage.h"
#include "VLProperties.h"

namespace fs = std::filesystem;

namespace {

QTemporaryDir* g_root;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The model's boxes (the path rule's) into the same recorder.
class ModelBoxes : public ModelDialogs {
public:
    explicit ModelBoxes(RecordingDialogService& d) : d_(d) { MainModule().dialogs = this; }
    ~ModelBoxes() override { MainModule().dialogs = nullptr; }
    void messageBox(const std::string& text, unsigned, const std::string& title) override {
        d_.messageBox(QString::fromStdString(text), QString::fromStdString(title), DialogButtons::Ok,
                      DialogIcon::None);
    }

private:
    RecordingDialogService& d_;
};

// A sheet of the given pages on an instance whose properties file is a copy
// of the sample; onApplied saves the pages' sections as the snap-in does and
// counts the saves.
struct Sheet {
    RecordingDialogService dialogs;
    ModelBoxes modelBoxes{dialogs};
    std::shared_ptr<InstanceNode> instance = std::make_shared<InstanceNode>();
    fs::path file;
    PropertySheet sheet{"Properties", nullptr};
    int saves = 0;
    QStringList topics;

    explicit Sheet(const QStringList& pages) {
        static int n = 0;
        file = fs::path(g_root->path().toStdString()) / ("p" + std::to_string(++n) + ".xml");
        fs::copy_file(fs::path(VL_SAMPLES_DIR) / "VLProperties.xml", file);
        instance->serverName = "shop";
        instance->setPropFile(file.string());
        for (const QString& name : pages) {
            auto* page = new SettingsPage(*SettingsGroup_byPageClass(name));
            page->setInstance(instance);
            page->setDialogs(&dialogs);
            page->setHelp([this](const QString& t) { topics << t; });
            sheet.addPage(page);
        }
        sheet.onApplied = [this](const std::vector<SheetPage*>& applied) {
            std::vector<PropSection> sections;
            for (SheetPage* p : applied)
                for (PropSection s : static_cast<SettingsPage*>(p)->group().sections) sections.push_back(s);
            ++saves;
            return instance->PropXMLObj().saveSections(sections);
        };
        sheet.initializePages();
        sheet.show();
        sheet.activateWindow();
        if (!QTest::qWaitForWindowActive(&sheet)) qWarning("the sheet did not become active");
    }
    SettingsPage* page(int i) { return static_cast<SettingsPage*>(sheet.page(i)); }
    template <class T = QLineEdit>
    T* field(const QString& name) {
        return sheet.findChild<T*>(name);
    }
    // The engine's reading of the file, or none.
    VLProperties* engine() { return VLProperties_new(file.c_str()); }
    QStringList boxes() const {
        QStringList out;
        for (const auto& r : dialogs.records) out << r.title + "|" + r.text;
        return out;
    }
};

void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

}  // namespace

class FormsTest : public QObject {
    Q_OBJECT

private slots:
    // Server page: every check in its order, with the field named.
    void serverChecks_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("space inside the name") << "txtHostcard_0" << "web server" << "Web Server Name: No space is allowed.";
        QTest::newRow("spaces around the name") << "txtHostcard_0" << " web " << "";
        QTest::newRow("port 0") << "txtHostcard_2" << "0" << "Listen Port: Please enter an integer between 1 and 65535";
        QTest::newRow("port 65536") << "txtHostcard_1" << "65536"
                                    << "Web Server Port: Please enter an integer between 1 and 65535";
        QTest::newRow("port 65535") << "txtHostcard_1" << "65535" << "";
        QTest::newRow("signed port") << "txtHostcard_2" << "+80" << "Listen Port: Please enter a positive integer";
        QTest::newRow("empty port") << "txtHostcard_2" << "" << "";
        QTest::newRow("three parts") << "txtHostcard_4" << "10.0.0" << "Listen IP: Invalid IP address";
        QTest::newRow("part above 255") << "txtHostcard_4" << "10.0.0.256" << "Listen IP: Invalid IP address";
        QTest::newRow("address in blanks") << "txtHostcard_4" << " 10.0.0.1 " << "";
        QTest::newRow("host without a dot") << "txtHostcard_3" << "shop" << "Internet Host Name: Invalid dotted name";
        QTest::newRow("host ending in a dot") << "txtHostcard_3" << "shop." << "Internet Host Name: Invalid dotted name";
        QTest::newRow("host name") << "txtHostcard_3" << "www.shop.example" << "";
    }
    void serverChecks() {
        QFETCH(QString, field);
        QFETCH(QString, input);
        QFETCH(QString, message);
        Sheet s({"Hostcard"});
        QLineEdit* box = s.field(field);
        QVERIFY(box);
        typeInto(box, input);
        if (input.isEmpty()) box->clear();
        QVERIFY(s.page(0)->changed());
        std::string before = readFile(s.file);
        bool ok = s.sheet.apply();
        if (message.isEmpty()) {
            QVERIFY(ok);
            QVERIFY(s.boxes().isEmpty());
            QCOMPARE(s.saves, 1);
            QVERIFY(!s.page(0)->changed());
            return;
        }
        QVERIFY(!ok);
        QCOMPARE(s.boxes(), QStringList({"VLPremier|" + message}));
        QCOMPARE(s.dialogs.records[0].buttons, DialogButtons::Ok);
        QCOMPARE(QApplication::focusWidget(), box);
        QCOMPARE(box->selectedText(), input);
        QCOMPARE(box->text(), input);
        QVERIFY(s.page(0)->changed());
        QCOMPARE(s.saves, 0);
        QCOMPARE(readFile(s.file), before);
    }

    // Two wrong fields: the first in screen order is reported; nothing of
    // any page is written, not even a valid page before it.
    void aFailedCheckWritesNothingOfTheSheet() {
        Sheet s({"Doorways", "Hostcard"});
        ListEditor* entries = s.sheet.findChild<ListEditor*>("cboDoorwaysEditor");
        QVERIFY(entries);
        typeInto(entries->edit(), "/shop");
        QTest::keyClick(entries->edit(), Qt::Key_Return);
        typeInto(s.field("txtHostcard_3"), "nodot");
        typeInto(s.field("txtHostcard_1"), "99999");
        std::string before = readFile(s.file);
        QTest::mouseClick(s.sheet.okButton(), Qt::LeftButton);
        QVERIFY(s.sheet.isVisible());
        QCOMPARE(s.sheet.currentPage(), s.sheet.page(1));
        QCOMPARE(s.boxes(), QStringList({"VLPremier|Web Server Port: Please enter an integer between 1 and 65535"}));
        QCOMPARE(readFile(s.file), before);
        QCOMPARE(s.saves, 0);

        typeInto(s.field("txtHostcard_1"), "8081");
        typeInto(s.field("txtHostcard_3"), "www.shop.example");
        QTest::mouseClick(s.sheet.okButton(), Qt::LeftButton);
        QVERIFY(!s.sheet.isVisible());
        QCOMPARE(s.saves, 1);  // one save for the whole sheet
        VLProperties* p = s.engine();
        QVERIFY(p);
        QCOMPARE(VLProperties_serverPort(p), 8081);
        QCOMPARE(QString(VLProperties_hostName(p)), QString("www.shop.example"));
        VLProperties_delete(p);
        QVERIFY(readFile(s.file).find("<entry-point>/shop</entry-point>") != std::string::npos);
    }

    // Filling marks nothing; an edit undone by hand leaves the page changed
    // but writes nothing; Cancel writes nothing.
    void changedFlagAndCancel() {
        Sheet s({"Hostcard"});
        QVERIFY(!s.page(0)->changed());
        QVERIFY(!s.sheet.applyButton()->isEnabled());
        QLineEdit* name = s.field("txtHostcard_0");
        QCOMPARE(name->text(), QString("127.0.0.1"));
        typeInto(name, "backend");
        QVERIFY(s.sheet.applyButton()->isEnabled());
        typeInto(name, "127.0.0.1");
        QVERIFY(s.page(0)->changed());
        std::string before = readFile(s.file);
        QVERIFY(s.sheet.apply());
        QCOMPARE(s.saves, 0);
        QCOMPARE(readFile(s.file), before);

        // Clicking the chosen option again marks the page; nothing differs.
        auto* no = s.field<QRadioButton>("optHostcard_1");
        QVERIFY(no->isChecked());
        QTest::mouseClick(no, Qt::LeftButton);
        QVERIFY(s.page(0)->changed());
        QVERIFY(!s.page(0)->needsApply());

        typeInto(name, "other");
        QTest::mouseClick(s.sheet.cancelButton(), Qt::LeftButton);
        QVERIFY(!s.sheet.isVisible());
        QCOMPARE(s.saves, 0);
        QCOMPARE(readFile(s.file), before);
    }

    // Apply writes once per press and leaves the sheet open; a case-only
    // change of the name is a change.
    void applyWritesOnce() {
        Sheet s({"Hostcard"});
        typeInto(s.field("txtHostcard_0"), "Backend.Example");
        QTest::mouseClick(s.sheet.applyButton(), Qt::LeftButton);
        QCOMPARE(s.saves, 1);
        QVERIFY(s.sheet.isVisible());
        QVERIFY(!s.sheet.applyButton()->isEnabled());
        typeInto(s.field("txtHostcard_0"), "backend.example");
        QTest::mouseClick(s.sheet.applyButton(), Qt::LeftButton);
        QCOMPARE(s.saves, 2);
        VLProperties* p = s.engine();
        QVERIFY(p);
        QCOMPARE(QString(VLProperties_webServerName(p)), QString("backend.example"));
        VLProperties_delete(p);
    }

    // The path list: Enter and Add append as typed, the path rule refuses
    // with the text as the title, Remove takes the selected entry, and Enter
    // never presses OK.
    void pathListEditor() {
        Sheet s({"Freefolders"});
        auto* e = s.sheet.findChild<ListEditor*>("cboFreefoldersEditor");
        QVERIFY(e);
        QCOMPARE(e->items(), std::vector<std::string>{"/images"});
        QVERIFY(!e->addButton()->isEnabled());
        QVERIFY(!e->removeButton()->isEnabled());
        QCOMPARE(s.page(0)->form()->helpTopic(), QString("unprotected-dirs.html"));

        typeInto(e->edit(), "scripts");
        QVERIFY(e->addButton()->isEnabled());
        QCOMPARE(s.page(0)->form()->helpTopic(), QString("unprotected-dir.html"));
        QTest::keyClick(e->edit(), Qt::Key_Return);
        QCOMPARE(s.boxes(), QStringList({"scripts|Absolute path name is required (start with a /)"}));
        QCOMPARE(e->edit()->text(), QString("scripts"));
        QVERIFY(s.sheet.isVisible());
        QCOMPARE(e->items(), std::vector<std::string>{"/images"});

        typeInto(e->edit(), "/scripts ");
        QTest::keyClick(e->edit(), Qt::Key_Return);
        QVERIFY(e->edit()->text().isEmpty());
        QVERIFY(!e->addButton()->isEnabled());
        typeInto(e->edit(), "/images");
        QTest::mouseClick(e->addButton(), Qt::LeftButton);
        QCOMPARE(e->items(), (std::vector<std::string>{"/images", "/scripts ", "/images"}));
        QCOMPARE(QApplication::focusWidget(), e->edit());

        // Remove with nothing selected removes nothing.
        e->clickRemove();
        QCOMPARE(e->items().size(), size_t(3));
        e->list()->setCurrentRow(0);
        QVERIFY(e->removeButton()->isEnabled());
        QVERIFY(!e->addButton()->isEnabled());
        QTest::mouseClick(e->removeButton(), Qt::LeftButton);
        QCOMPARE(e->items(), (std::vector<std::string>{"/scripts ", "/images"}));
        QVERIFY(!e->removeButton()->isEnabled());

        QVERIFY(s.sheet.apply());
        QCOMPARE(s.saves, 1);
        std::string saved = readFile(s.file);
        QVERIFY(saved.find("<unprotected-dir>/scripts </unprotected-dir>") != std::string::npos);
        // The entry that stayed keeps its attribute.
        QVERIFY(saved.find("<unprotected-dir image-dir=\"1\">/images</unprotected-dir>") != std::string::npos);

        // Every entry removed: an empty list is written.
        for (int i = 0; i < 2; ++i) {
            e->list()->setCurrentRow(0);
            e->clickRemove();
        }
        QVERIFY(s.sheet.apply());
        QVERIFY(readFile(s.file).find("<unprotected-dirs />") != std::string::npos);
    }

    // F1 and Help show the topic of the field that had the focus last, the
    // page's first topic before any.
    void helpTopics() {
        Sheet s({"Hostcard"});
        QTest::mouseClick(s.sheet.helpButton(), Qt::LeftButton);
        s.field("txtHostcard_2")->setFocus();
        QTest::keyClick(s.field("txtHostcard_2"), Qt::Key_F1);
        s.field<QRadioButton>("optHostcard_0")->setFocus();
        QTest::mouseClick(s.sheet.helpButton(), Qt::LeftButton);
        QCOMPARE(s.topics, QStringList({"web-server-name.html", "listen-port.html", "site-test.html"}));
    }

    // A page opened on no instance stays empty and applies nothing.
    void unboundPage() {
        RecordingDialogService dialogs;
        PropertySheet sheet("Properties", nullptr);
        auto* page = new SettingsPage(*SettingsGroup_byPageClass(u"Hostcard"));
        page->setDialogs(&dialogs);
        sheet.addPage(page);
        int saves = 0;
        sheet.onApplied = [&](const std::vector<SheetPage*>&) { return ++saves > 0; };
        sheet.initializePages();
        auto* name = sheet.findChild<QLineEdit*>("txtHostcard_0");
        QVERIFY(name->text().isEmpty());
        name->setText("x y");
        QVERIFY(sheet.apply());
        QCOMPARE(saves, 0);
        QVERIFY(dialogs.records.empty());
    }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    g_root = &root;
    qputenv("VL_ROOT", root.path().toUtf8());
    QApplication app(argc, argv);
    FormsTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "forms_test.moc"
