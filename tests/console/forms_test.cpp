// The settings forms on their property pages, in a real property sheet on
// the offscreen platform: checks with their messages, the Changed flag,
// the list editor, and what OK, Apply and Cancel write, read back by the
// engine's own properties reader.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "console_support.h"
#include "CVTime.h"
#include "DialogService.h"
#include "HTTPSContext.h"
#include "InstanceForm.h"
#include "InstanceNode.h"
#include "ListEditor.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "PropertySheet.h"
#include "SettingsForm.h"
#include "SMTPClient.h"
#include "SettingsPage.h"
#include "VLPassword.h"
#include "VLProperties.h"

namespace fs = std::filesystem;

namespace {

// Points to the folder that holds every Sheet's copy of the sample properties file. It must point
// to a live folder before the first Sheet is built, because the Sheet constructor dereferences it.
QTemporaryDir* g_root;

// The model's boxes (the path rule's) into the same recorder.
class ModelBoxes : public ModelDialogs {
public:
    // Registering in the constructor sends the model's own message boxes, such as the path rule's
    // refusal, to the same recorder as the page boxes. The last ModelBoxes built takes over, and
    // destroying any one of them clears the pointer. In sslSwitchAndFiles the second Sheet's
    // recorder therefore receives the model boxes while both Sheets exist.
    explicit ModelBoxes(RecordingDialogService& d) : d_(d) { MainModule().dialogs = this; }
    ~ModelBoxes() override { MainModule().dialogs = nullptr; }
    // The flags argument is ignored, so every model box is recorded as an Ok box with no icon, in
    // the same title|text form as the page boxes. For example, the path rule's refusal is recorded
    // as "scripts|Absolute path name is required (start with a /)".
    void messageBox(const std::string& text, unsigned, const std::string& title) override {
        d_.messageBox(QString::fromStdString(text), QString::fromStdString(title), DialogButtons::Ok,
                      DialogIcon::None);
    }

private:
    // This is held by reference, so the recorder must outlive this object. In Sheet, dialogs is
    // declared before modelBoxes, so it is built first and destroyed last.
    RecordingDialogService& d_;
};

// A sheet of the given pages on an instance whose properties file is a copy
// of the sample; onApplied saves the pages' sections as the snap-in does and
// counts the saves.
struct Sheet {
    // This must stay declared above modelBoxes and the pages, because both keep pointers or
    // references to it.
    RecordingDialogService dialogs;
    ModelBoxes modelBoxes{dialogs};
    // Every page of the sheet shares this one instance, so all of them read and save the same
    // copied file.
    std::shared_ptr<InstanceNode> instance = std::make_shared<InstanceNode>();
    fs::path file;
    PropertySheet sheet{"Properties", nullptr};
    // This counts the calls to onApplied, not the successful saves. A failed save is counted as
    // well.
    int saves = 0;
    // The help topics the pages asked for, in order, in place of a help program.
    QStringList topics;

    // Builds the sheet and shows it, active, with every page filled from the fresh copy, so a test
    // can type into it at once.
    explicit Sheet(const QStringList& pages) {
        // The counter gives each Sheet its own file name (p1.xml, p2.xml, and so on).
        // std::filesystem::copy_file with default options fails when the target already exists, so
        // names must never repeat within a run.
        static int n = 0;
        file = fs::path(g_root->path().toStdString()) / ("p" + std::to_string(++n) + ".xml");
        // Each Sheet starts from the unmodified sample, so tests cannot see each other's edits.
        fs::copy_file(fs::path(VL_SAMPLES_DIR) / "VLProperties.xml", file);
        instance->serverName = "shop";
        instance->setPropFile(file.string());
        for (const QString& name : pages) {
            // Each page class name selects a settings group, and the page is built on that group.
            auto* page = new SettingsPage(*SettingsGroup_byPageClass(name));
            page->setInstance(instance);
            page->setDialogs(&dialogs);
            // Help requests are captured here instead of opening help, so helpTopics can compare
            // the exact topics sent.
            page->setHelp([this](const QString& t) { topics << t; });
            sheet.addPage(page);
        }
        // All applied pages' sections are gathered and saved in a single call. One apply therefore
        // produces one save, whatever the number of pages; aFailedCheckWritesNothingOfTheSheet
        // expects 1 for two pages. The value returned by saveSections decides whether the apply
        // counts as done.
        sheet.onApplied = [this](const std::vector<SheetPage*>& applied) {
            std::vector<PropSection> sections;
            for (SheetPage* p : applied)
                for (PropSection s : static_cast<SettingsPage*>(p)->group().sections) sections.push_back(s);
            // The count rises before the save is attempted. In failedSaveIsAppliedAgain, one
            // failed save plus one good save gives 2.
            ++saves;
            return instance->PropXMLObj().saveSections(sections);
        };
        // Filling runs only after every page has its instance and recorder. Tests that rewrite the
        // file call this again to refill the fields.
        sheet.initializePages();
        sheet.show();
        // Fields take the keyboard focus only in the active window, and typeInto and the focus
        // checks depend on that focus.
        sheet.activateWindow();
        if (!QTest::qWaitForWindowActive(&sheet)) qWarning("the sheet did not become active");
    }
    // The cast holds because this Sheet adds only SettingsPage objects.
    SettingsPage* page(int i) { return static_cast<SettingsPage*>(sheet.page(i)); }
    template <class T = QLineEdit>
    T* field(const QString& name) {
        // Searches the whole sheet by object name, so names must be unique across pages. The
        // result is null when nothing of type T has that name.
        return sheet.findChild<T*>(name);
    }
    // The engine's reading of the file, or none.
    VLProperties* engine() { return VLProperties_new(file.c_str()); }
    // Unlike the console helper's takeBoxes, this never clears the records. Boxes accumulate over
    // the Sheet's life, which is why remotePassword checks last().
    QStringList boxes() const {
        QStringList out;
        for (const auto& r : dialogs.records) out << r.title + "|" + r.text;
        return out;
    }
};

// A click on a check box or option button where a person clicks: its box.
void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2)); }

// Types text the way a user would, replacing whatever the field held before.
void typeInto(QLineEdit* field, const QString& text) {
    // The key clicks below go to the field with the focus, so the focus is set first.
    field->setFocus();
    // Selecting all makes the first keystroke replace the old text. With empty text nothing is
    // typed and the old text stays, so callers clear the field themselves in that case.
    field->selectAll();
    // The test's keyboard types ASCII only; the rest is put in as typed.
    for (QChar c : text) {
        // ASCII characters go through real key events so the field's key and change handling runs.
        // Other characters, such as the é in remotePassword, are inserted directly.
        if (c.unicode() < 0x80)
            QTest::keyClick(field, c.toLatin1());
        else
            field->insert(QString(c));
    }
}

}  // namespace

// Each slot builds its own Sheet on a fresh file copy and checks the boxes recorded, the page
// flags and the file read back through the engine.
class FormsTest : public QObject {
    Q_OBJECT

private slots:
    // Server page: every check in its order, with the field named.
    void serverChecks_data() {
        // The field's object name, the text to enter, and the expected box text, where an empty
        // message means the input must pass.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        // A space inside the name is refused with the field label as a prefix.
        QTest::newRow("space inside the name") << "txtHostcard_0" << "web server"
                                               << "Web Server Name: No space is allowed.";
        // Spaces at the ends are not counted as inside the name: " web " passes.
        QTest::newRow("spaces around the name") << "txtHostcard_0" << " web " << "";
        // An empty server name is refused, whereas the empty listen port below passes.
        QTest::newRow("no name") << "txtHostcard_0" << "" << "Web Server Name: Please enter the web server's name";
        QTest::newRow("port 0") << "txtHostcard_2" << "0" << "Listen Port: Please enter an integer between 1 and 65535";
        // 65536 is refused and 65535 passes, so the upper bound of 65535 is inclusive.
        QTest::newRow("port 65536") << "txtHostcard_1" << "65536"
                                    << "Web Server Port: Please enter an integer between 1 and 65535";
        QTest::newRow("port 65535") << "txtHostcard_1" << "65535" << "";
        // A sign is refused with the positive-integer message rather than the range message, so
        // only plain digits count as a number.
        QTest::newRow("signed port") << "txtHostcard_2" << "+80" << "Listen Port: Please enter a positive integer";
        QTest::newRow("empty port") << "txtHostcard_2" << "" << "";
        // Three parts are refused, and so is a part above 255.
        QTest::newRow("three parts") << "txtHostcard_4" << "10.0.0" << "Listen IP: Invalid IP address";
        QTest::newRow("part above 255") << "txtHostcard_4" << "10.0.0.256" << "Listen IP: Invalid IP address";
        // Blanks around an otherwise valid address are accepted.
        QTest::newRow("address in blanks") << "txtHostcard_4" << " 10.0.0.1 " << "";
        // A host name needs an inner dot: "shop" and "shop." are both refused.
        QTest::newRow("host without a dot") << "txtHostcard_3" << "shop" << "Internet Host Name: Invalid dotted name";
        QTest::newRow("host ending in a dot") << "txtHostcard_3" << "shop."
                                              << "Internet Host Name: Invalid dotted name";
        QTest::newRow("host name") << "txtHostcard_3" << "www.shop.example" << "";
    }
    // Enters one value on the server page and applies it. Either it passes and is saved once, or
    // exactly one box appears, the focus goes back to the field, and nothing is written.
    void serverChecks() {
        QFETCH(QString, field);
        QFETCH(QString, input);
        QFETCH(QString, message);
        Sheet s({"Hostcard"});
        QLineEdit* box = s.field(field);
        QVERIFY(box);
        typeInto(box, input);
        // typeInto types nothing for an empty input, so the field is emptied here.
        if (input.isEmpty()) box->clear();
        // Any typed edit marks the page changed, whether the value is good or bad.
        QVERIFY(s.page(0)->changed());
        // The raw text is kept so a refused apply can be checked to leave the file byte for byte
        // unchanged.
        std::string before = readFile(s.file);
        bool ok = s.sheet.apply();
        if (message.isEmpty()) {
            QVERIFY(ok);
            QVERIFY(s.boxes().isEmpty());
            QCOMPARE(s.saves, 1);
            // A successful apply clears the changed flag.
            QVERIFY(!s.page(0)->changed());
            return;
        }
        QVERIFY(!ok);
        // There is a single box: the standard title, then the field label and the rule's message.
        QCOMPARE(s.boxes(), QStringList({"VLPremier|" + message}));
        QCOMPARE(s.dialogs.records[0].buttons, DialogButtons::Ok);
        // After a refusal the focus returns to the wrong field and its whole text is selected, so
        // the user can retype it at once.
        QCOMPARE(QApplication::focusWidget(), box);
        QCOMPARE(box->selectedText(), input);
        QCOMPARE(box->text(), input);
        // The flag stays set after a refusal, so the next Apply tries again.
        QVERIFY(s.page(0)->changed());
        QCOMPARE(s.saves, 0);
        QCOMPARE(readFile(s.file), before);
    }

    // Two wrong fields: the first in screen order is reported; nothing of
    // any page is written, not even a valid page before it.
    void aFailedCheckWritesNothingOfTheSheet() {
        // The Doorways page comes first and its edit is valid. The test shows that this page is
        // not saved while a later page fails.
        Sheet s({"Doorways", "Hostcard"});
        // Each list editor is found by its list's name followed by "Editor".
        ListEditor* entries = s.sheet.findChild<ListEditor*>("cboDoorwaysEditor");
        QVERIFY(entries);
        // Return in the editor's field adds the entry without pressing OK.
        typeInto(entries->edit(), "/shop");
        QTest::keyClick(entries->edit(), Qt::Key_Return);
        // Both fields on the Hostcard page are wrong. The port (_1) is reported and the host name
        // (_3) is not, because the port comes first on screen.
        typeInto(s.field("txtHostcard_3"), "nodot");
        typeInto(s.field("txtHostcard_1"), "99999");
        std::string before = readFile(s.file);
        QTest::mouseClick(s.sheet.okButton(), Qt::LeftButton);
        // A failed check keeps the sheet open and switches to the page that holds the wrong field.
        QVERIFY(s.sheet.isVisible());
        QCOMPARE(s.sheet.currentPage(), s.sheet.page(1));
        QCOMPARE(s.boxes(), QStringList({"VLPremier|Web Server Port: Please enter an integer between 1 and 65535"}));
        // The valid Doorways page was not written either: the checks of all pages run before
        // anything is saved.
        QCOMPARE(readFile(s.file), before);
        QCOMPARE(s.saves, 0);

        // Both fields are corrected before pressing OK again.
        typeInto(s.field("txtHostcard_1"), "8081");
        typeInto(s.field("txtHostcard_3"), "www.shop.example");
        QTest::mouseClick(s.sheet.okButton(), Qt::LeftButton);
        // This time OK closes the sheet after a single save that holds both pages' sections.
        QVERIFY(!s.sheet.isVisible());
        QCOMPARE(s.saves, 1);  // one save for the whole sheet
        // The engine reads the file independently of the forms, so what was written is confirmed
        // as the engine sees it.
        VLProperties* p = s.engine();
        QVERIFY(p);
        QCOMPARE(VLProperties_serverPort(p), 8081);
        QCOMPARE(QString(VLProperties_hostName(p)), QString("www.shop.example"));
        VLProperties_delete(p);
        // The Doorways entry added at the start was saved together with the Hostcard page.
        QVERIFY(readFile(s.file).find("<entry-point>/shop</entry-point>") != std::string::npos);
    }

    // Filling marks nothing; an edit undone by hand leaves the page changed
    // but writes nothing; Cancel writes nothing.
    void changedFlagAndCancel() {
        // Tracks the changed flag and the Apply button through filling, edits, an undone edit and
        // Cancel.
        Sheet s({"Hostcard"});
        // Filling the fields from the file neither marks the page nor enables Apply.
        QVERIFY(!s.page(0)->changed());
        QVERIFY(!s.sheet.applyButton()->isEnabled());
        QLineEdit* name = s.field("txtHostcard_0");
        // This is the value taken from the sample file.
        QCOMPARE(name->text(), QString("127.0.0.1"));
        typeInto(name, "backend");
        QVERIFY(s.sheet.applyButton()->isEnabled());
        // Typing the original value back leaves the page marked changed.
        typeInto(name, "127.0.0.1");
        QVERIFY(s.page(0)->changed());
        std::string before = readFile(s.file);
        // The apply succeeds but calls onApplied zero times, because no value differs from the
        // stored one, so the file stays as it was.
        QVERIFY(s.sheet.apply());
        QCOMPARE(s.saves, 0);
        QCOMPARE(readFile(s.file), before);

        // Clicking the chosen option again marks the page; nothing differs.
        auto* no = s.field<QRadioButton>("optHostcard_1");
        QVERIFY(no->isChecked());
        // On this page a click on the chosen option marks the page changed. The Advanced page
        // behaves otherwise (see advancedSwitchesAndMethods).
        click(no);
        QVERIFY(s.page(0)->changed());
        // changed records that the user touched the page, and needsApply records that a value
        // differs from the file. Here the first is true and the second false.
        QVERIFY(!s.page(0)->needsApply());

        typeInto(name, "other");
        // Cancel closes the sheet and drops the typed "other" without writing it.
        QTest::mouseClick(s.sheet.cancelButton(), Qt::LeftButton);
        QVERIFY(!s.sheet.isVisible());
        QCOMPARE(s.saves, 0);
        QCOMPARE(readFile(s.file), before);
    }

    // Apply writes once per press and leaves the sheet open; a case-only
    // change of the name is a change.
    void applyWritesOnce() {
        // Two Apply presses each produce one save, and the second value differs from the first
        // only in letter case.
        Sheet s({"Hostcard"});
        typeInto(s.field("txtHostcard_0"), "Backend.Example");
        QTest::mouseClick(s.sheet.applyButton(), Qt::LeftButton);
        QCOMPARE(s.saves, 1);
        QVERIFY(s.sheet.isVisible());
        // Apply is disabled again after a successful apply, until the next edit.
        QVERIFY(!s.sheet.applyButton()->isEnabled());
        // Only the case differs, yet the comparison treats it as a change, so the second press
        // saves again.
        typeInto(s.field("txtHostcard_0"), "backend.example");
        QTest::mouseClick(s.sheet.applyButton(), Qt::LeftButton);
        QCOMPARE(s.saves, 2);
        VLProperties* p = s.engine();
        QVERIFY(p);
        // The engine reads back the lowercase name from the second save.
        QCOMPARE(QString(VLProperties_webServerName(p)), QString("backend.example"));
        VLProperties_delete(p);
    }

    // A save that fails (the file broken by hand meanwhile) keeps the sheet
    // open and changed; the next Apply saves what the page applied.
    void failedSaveIsAppliedAgain() {
        // Breaks the file between filling and saving, so the save itself fails after the checks
        // have passed.
        Sheet s({"Hostcard"});
        std::string good = readFile(s.file);
        // Truncated XML the save cannot handle.
        writeFile(s.file, "<Veltra-properties><web-server-name>x</web");
        typeInto(s.field("txtHostcard_0"), "backend");
        // OK is used here, so the test checks that a failed save keeps the sheet open.
        QTest::mouseClick(s.sheet.okButton(), Qt::LeftButton);
        QVERIFY(s.sheet.isVisible());
        QVERIFY(s.page(0)->changed());
        // The failure is reported in one box whose text begins "Error saving file ".
        QCOMPARE(s.dialogs.records.size(), size_t(1));
        QVERIFY(s.dialogs.records[0].text.startsWith("Error saving file "));
        // The broken file is left exactly as it was and is not overwritten.
        QCOMPARE(readFile(s.file), std::string("<Veltra-properties><web-server-name>x</web"));
        writeFile(s.file, good);
        // With the file restored, Apply saves the value the page had applied, although nothing was
        // retyped. saves is 2 because the failed attempt was counted too.
        QVERIFY(s.sheet.apply());
        QCOMPARE(s.saves, 2);
        VLProperties* p = s.engine();
        QCOMPARE(QString(VLProperties_webServerName(p)), QString("backend"));
        VLProperties_delete(p);
    }

    // The path list: Enter and Add append as typed, the path rule refuses
    // with the text as the title, Remove takes the selected entry, and Enter
    // never presses OK.
    void pathListEditor() {
        // Adds, refuses and removes entries in the path list, then checks how the list and its
        // attributes are written.
        Sheet s({"Freefolders"});
        auto* e = s.sheet.findChild<ListEditor*>("cboFreefoldersEditor");
        QVERIFY(e);
        // The sample holds a single entry.
        QCOMPARE(e->items(), std::vector<std::string>{"/images"});
        // With an empty edit field and no selected row, both buttons are disabled.
        QVERIFY(!e->addButton()->isEnabled());
        QVERIFY(!e->removeButton()->isEnabled());
        // An empty edit gives the page's own topic, and text in the edit switches the topic to the
        // one for a single entry.
        QCOMPARE(s.page(0)->form()->helpTopic(), QString("unprotected-dirs.html"));

        typeInto(e->edit(), "scripts");
        QVERIFY(e->addButton()->isEnabled());
        QCOMPARE(s.page(0)->form()->helpTopic(), QString("unprotected-dir.html"));
        // A path without a leading slash is refused. The model's box uses the typed text as its
        // title.
        QTest::keyClick(e->edit(), Qt::Key_Return);
        QCOMPARE(s.boxes(), QStringList({"scripts|Absolute path name is required (start with a /)"}));
        // The refused text stays in the field for correction, and Return did not press OK, since
        // the sheet is still open.
        QCOMPARE(e->edit()->text(), QString("scripts"));
        QVERIFY(s.sheet.isVisible());
        QCOMPARE(e->items(), std::vector<std::string>{"/images"});

        // The trailing blank is kept: entries are stored exactly as typed.
        typeInto(e->edit(), "/scripts ");
        QTest::keyClick(e->edit(), Qt::Key_Return);
        // A successful add empties the field, which disables Add again.
        QVERIFY(e->edit()->text().isEmpty());
        QVERIFY(!e->addButton()->isEnabled());
        // A duplicate is accepted and appended at the end.
        typeInto(e->edit(), "/images");
        QTest::mouseClick(e->addButton(), Qt::LeftButton);
        QCOMPARE(e->items(), (std::vector<std::string>{"/images", "/scripts ", "/images"}));
        // After a click on Add, the focus returns to the edit field for the next entry.
        QCOMPARE(QApplication::focusWidget(), e->edit());

        // Remove with nothing selected removes nothing.
        e->clickRemove();
        // Remove with no selected row leaves all three entries in place.
        QCOMPARE(e->items().size(), size_t(3));
        // Selecting a row enables Remove. Add stays disabled because the edit field is empty.
        e->list()->setCurrentRow(0);
        QVERIFY(e->removeButton()->isEnabled());
        QVERIFY(!e->addButton()->isEnabled());
        QTest::mouseClick(e->removeButton(), Qt::LeftButton);
        // Only the selected first row goes. The later duplicate "/images" stays.
        QCOMPARE(e->items(), (std::vector<std::string>{"/scripts ", "/images"}));
        // The removed row was the selection, so nothing is selected and Remove is disabled.
        QVERIFY(!e->removeButton()->isEnabled());

        QVERIFY(s.sheet.apply());
        QCOMPARE(s.saves, 1);
        std::string saved = readFile(s.file);
        // The trailing blank reaches the file unchanged.
        QVERIFY(saved.find("<unprotected-dir>/scripts </unprotected-dir>") != std::string::npos);
        // The entry that stayed keeps its attribute.
        QVERIFY(saved.find("<unprotected-dir image-dir=\"1\">/images</unprotected-dir>") != std::string::npos);

        // Every entry removed: an empty list is written.
        for (int i = 0; i < 2; ++i) {
            // Row 0 is reselected each time, since a removal leaves no selection.
            e->list()->setCurrentRow(0);
            e->clickRemove();
        }
        QVERIFY(s.sheet.apply());
        // An emptied list is written as an opening and a closing tag with nothing between them.
        QVERIFY(readFile(s.file).find("\t<unprotected-dirs>\n\t</unprotected-dirs>\n") != std::string::npos);
    }

    // F1 and Help show the topic of the field that had the focus last, the
    // page's first topic before any.
    void helpTopics() {
        // Three requests are made, and the recorded topics show what each one used.
        Sheet s({"Hostcard"});
        // No field has had the focus yet, so Help sends the page's first topic.
        QTest::mouseClick(s.sheet.helpButton(), Qt::LeftButton);
        s.field("txtHostcard_2")->setFocus();
        // F1 in the listen port field sends that field's topic.
        QTest::keyClick(s.field("txtHostcard_2"), Qt::Key_F1);
        s.field<QRadioButton>("optHostcard_0")->setFocus();
        // Clicking Help takes the focus, but the topic comes from the option that had the focus
        // last.
        QTest::mouseClick(s.sheet.helpButton(), Qt::LeftButton);
        QCOMPARE(s.topics, QStringList({"web-server-name.html", "listen-port.html", "site-test.html"}));
    }

    // Every topic a form can send, read from the forms themselves (each
    // field's focus and each form's first topic), has its page in the help.
    void everyTopicHasAHelpPage() {
        // Builds every form directly, outside any sheet, so that its topics can be collected.
        std::vector<std::unique_ptr<FieldForm>> forms;
        // One form for each settings group, plus the instance form.
        for (const SettingsGroup& g : SettingsGroups()) forms.emplace_back(g.make(nullptr));
        forms.emplace_back(new InstanceForm);
        QStringList topics;
        for (const auto& form : forms) {
            // Each form's first topic, the one sent before any field has had the focus.
            topics << form->helpTopic();
            for (QWidget* w : form->findChildren<QWidget*>()) {
                // Sending FocusIn and FocusOut events directly makes each widget report its topic
                // without being shown or truly focused. The topic is read between the two events.
                QFocusEvent in(QEvent::FocusIn);
                QCoreApplication::sendEvent(w, &in);
                if (!form->focusTopic().isEmpty()) topics << form->focusTopic();
                QFocusEvent out(QEvent::FocusOut);
                QCoreApplication::sendEvent(w, &out);
            }
        }
        // Fields that share a topic would otherwise be checked more than once.
        topics.removeDuplicates();
        // Two topics known to exist must be found, so an empty or broken scan cannot pass
        // unnoticed.
        QVERIFY(topics.contains("char-set.html") && topics.contains("properties_file.html"));
        // Help pages are looked up in the source tree's html folder.
        const QDir help(VL_SOURCE_DIR "/VLMMC/Guidehost/vlPremHelp/html");
        QStringList missing;
        for (const QString& t : topics)
            if (!QFileInfo(help.filePath(t)).isFile()) missing << t;
        // The failure message lists every missing topic at once.
        QVERIFY2(missing.isEmpty(), qPrintable("no help page for " + missing.join(", ")));
    }

    // Advanced page: numbers within the engine's ranges, checked in field
    // order before anything is stored.
    void advancedChecks_data() {
        // The field index within txtAdvanced_N, the input, and the expected box text.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        // Unlike the ports on the server page, an empty connection count is refused with the range
        // message.
        QTest::newRow("0 connections") << 0 << "0" << "Max Connections: Please enter an integer between 1 and 1024";
        QTest::newRow("empty connections") << 0 << "" << "Max Connections: Please enter an integer between 1 and 1024";
        // 1024 passes, so the upper bound is inclusive.
        QTest::newRow("1024 connections") << 0 << "1024" << "";
        // A minus sign gives the positive-integer message and not the range message.
        QTest::newRow("negative queue") << 1 << "-5" << "Max Listen Queue: Please enter a positive integer";
        // The queue accepts 40000 but refuses 70000, so its bound is 65535.
        QTest::newRow("queue 40000") << 1 << "40000" << "";
        QTest::newRow("queue beyond 16 bits") << 1 << "70000"
                                              << "Max Listen Queue: Please enter an integer between 1 and 65535";
        // A fraction is not a positive integer.
        QTest::newRow("fraction") << 2 << "1.5" << "Keep-Alive Timeout: Please enter a positive integer";
        QTest::newRow("an hour") << 2 << "3600" << "";
        // Twenty digits get the range message, so the value is judged too large rather than
        // wrapped into range.
        QTest::newRow("huge") << 2 << "99999999999999999999"
                              << "Keep-Alive Timeout: Please enter an integer between 1 and 3600";
    }
    // Applies one value on the Advanced page and, when it passes, reads that value back from the
    // engine.
    void advancedChecks() {
        QFETCH(int, index);
        QFETCH(QString, input);
        QFETCH(QString, message);
        Sheet s({"Advanced"});
        QLineEdit* box = s.field(QString("txtAdvanced_%1").arg(index));
        typeInto(box, input);
        // An empty input leaves the old value selected, so the field is cleared here.
        if (input.isEmpty()) box->clear();
        bool ok = s.sheet.apply();
        QCOMPARE(ok, message.isEmpty());
        QCOMPARE(s.boxes(), message.isEmpty() ? QStringList() : QStringList({"VLPremier|" + message}));
        // Only inputs that passed are read back.
        if (!ok) return;
        VLProperties* p = s.engine();
        QVERIFY(p);
        // The engine values are ordered like the field indices 0 to 2, so values[index] is the
        // field under test. For example, "an hour" gives index 2, and the keep-alive timeout must
        // read 3600.
        const int values[] = {VLProperties_maxConnections(p), VLProperties_maxListenQueue(p),
                              VLProperties_keepAliveTimout(p)};
        QCOMPARE(values[index], input.toInt());
        VLProperties_delete(p);
    }

    // A switch marks the page only when the click departs from the stored
    // value; the method list takes any text, duplicates and all, in order.
    void advancedSwitchesAndMethods() {
        // The stored values in the sample are passive mode off and scripts on.
        Sheet s({"Advanced"});
        auto* passiveOff = s.field<QRadioButton>("optAdvanced_3");
        auto* passiveOn = s.field<QRadioButton>("optAdvanced_2");
        auto* scriptsOff = s.field<QRadioButton>("optAdvanced_4");
        QVERIFY(passiveOff->isChecked());
        // Unlike the Hostcard option, a click on the already chosen option leaves the page
        // unmarked.
        click(passiveOff);
        QVERIFY(!s.page(0)->changed());
        click(passiveOn);
        QVERIFY(s.page(0)->changed());
        click(passiveOff);
        // Clicking back to the stored value keeps the mark, although nothing differs any more.
        QVERIFY(s.page(0)->changed());  // never cleared by a click
        QVERIFY(!s.page(0)->needsApply());

        // Scripts are switched off, so processJavaScript reads false below.
        click(scriptsOff);
        auto* methods = s.sheet.findChild<ListEditor*>("cboAdvancedEditor");
        // Removing row 0 four times empties the sample's method list.
        for (int i = 0; i < 4; ++i) {
            methods->list()->setCurrentRow(0);
            methods->clickRemove();
        }
        QVERIFY(s.sheet.apply());
        // The emptied list is saved as empty tags.
        QVERIFY(readFile(s.file).find("\t<http-methods>\n\t</http-methods>\n") != std::string::npos);
        // Exact duplicates and case variants are all accepted and kept in the order typed.
        for (const char* m : {"get", "GET", "get"}) {
            typeInto(methods->edit(), m);
            QTest::keyClick(methods->edit(), Qt::Key_Return);
        }
        QVERIFY(s.sheet.apply());
        // One save for each of the two applies.
        QCOMPARE(s.saves, 2);
        std::string saved = readFile(s.file);
        QVERIFY(saved.find("<http-method>get</http-method>\n\t\t<http-method>GET</http-method>\n\t\t<http-method>get"
                           "</http-method>") != std::string::npos);
        VLProperties* p = s.engine();
        QVERIFY(p);
        QVERIFY(!VLProperties_processJavaScript(p));
        QVERIFY(!VLProperties_passiveMode(p));
        VLProperties_delete(p);
    }

    // Alert page: mail recipients are checked as they are added, network
    // recipients are not.
    void alertRecipients_data() {
        // The recipient list name, the entry typed, and the expected box text without a field
        // label.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        // A mail address needs exactly one @, with text on both sides of it.
        QTest::newRow("two @") << "cboSMTP" << "a@@b.example" << "Invalid email address";
        QTest::newRow("@ first") << "cboSMTP" << "@b.example" << "Invalid email address";
        QTest::newRow("@ last") << "cboSMTP" << "a@" << "Invalid email address";
        // An empty mail entry is refused, while an empty network name is accepted but adds
        // nothing.
        QTest::newRow("empty") << "cboSMTP" << "" << "Invalid email address";
        // The domain needs a dot, and a space in the domain is refused.
        QTest::newRow("no dot") << "cboSMTP" << "a@localhost" << "Invalid dotted name";
        QTest::newRow("space in domain") << "cboSMTP" << "a@b c.example" << "No space is allowed.";
        QTest::newRow("address") << "cboSMTP" << "ops@shop.example" << "";
        // Network names are not checked at all.
        QTest::newRow("any name") << "cboNet" << "not an address@" << "";
        QTest::newRow("empty name") << "cboNet" << "" << "";
    }
    // Adds one entry to a recipient list with Return and checks the box, the list and the edit
    // field.
    void alertRecipients() {
        QFETCH(QString, list);
        QFETCH(QString, input);
        QFETCH(QString, message);
        Sheet s({"Alarmcall"});
        // The group's switch is turned on first, because its editor is disabled while the group is
        // off. That click also marks the page, so the final check holds even when nothing is
        // added.
        click(s.field<QCheckBox>(list == "cboSMTP" ? "chkEnableSMTP" : "chkEnableNet"));
        auto* e = s.sheet.findChild<ListEditor*>(list + "Editor");
        std::vector<std::string> before = e->items();
        typeInto(e->edit(), input);
        QTest::keyClick(e->edit(), Qt::Key_Return);
        QCOMPARE(s.boxes(), message.isEmpty() ? QStringList() : QStringList({"VLPremier|" + message}));
        std::vector<std::string> after = before;
        // An entry is added only when it passes and is non-empty, as in the "empty name" row.
        if (message.isEmpty() && !input.isEmpty()) after.push_back(input.toStdString());
        QCOMPARE(e->items(), after);
        // A successful add empties the field; a refused entry stays in it.
        QCOMPARE(e->edit()->text(), message.isEmpty() ? QString() : input);
        QVERIFY(s.page(0)->changed());
    }

    // The switches enable their groups; a disabled group keeps its values;
    // a wrong port stops the whole page.
    void alertGroups() {
        // Checks what the group switches enable, that a wrong port stops the whole page, and that
        // a group switched off keeps its values.
        Sheet s({"Alarmcall"});
        auto* smtp = s.field<QCheckBox>("chkEnableSMTP");
        auto* recipients = s.sheet.findChild<ListEditor*>("cboSMTPEditor");
        // With the group off, its fields and labels are disabled but still filled from the file.
        QVERIFY(!smtp->isChecked());
        QVERIFY(!s.field("txtSMTP_0")->isEnabled());
        QVERIFY(!s.sheet.findChild<QLabel*>("lblSMTP_4")->isEnabled());
        QCOMPARE(s.field("txtSMTP_1")->text(), QString("25"));
        click(smtp);
        QVERIFY(s.page(0)->changed());
        // Turning the switch on enables the group's fields and its recipient edit field.
        QVERIFY(s.field("txtSMTP_0")->isEnabled() && recipients->edit()->isEnabled());
        // Add and Remove stay disabled because the edit field is empty and no row is selected.
        QVERIFY(!recipients->addButton()->isEnabled() && !recipients->removeButton()->isEnabled());

        // A valid subject is typed together with an out-of-range port.
        typeInto(s.field("txtSMTP_2"), "Shop alert");
        typeInto(s.field("txtSMTP_1"), "70000");
        std::string before = readFile(s.file);
        // The page is refused as a whole: the valid subject is not written either.
        QVERIFY(!s.sheet.apply());
        QCOMPARE(s.boxes(), QStringList({"VLPremier|SMTP Server Port: Please enter an integer between 1 and 65535"}));
        QCOMPARE(readFile(s.file), before);

        // An emptied port is the engine's default; the network group, off,
        // keeps the recipient added while it was on.
        s.field("txtSMTP_1")->clear();
        // The network group is switched on just long enough to add one name, then switched off
        // again.
        click(s.field<QCheckBox>("chkEnableNet"));
        auto* names = s.sheet.findChild<ListEditor*>("cboNetEditor");
        typeInto(names->edit(), "ops");
        QTest::keyClick(names->edit(), Qt::Key_Return);
        click(s.field<QCheckBox>("chkEnableNet"));
        // Switching the group off disables its editor.
        QVERIFY(!names->edit()->isEnabled());
        QVERIFY(s.sheet.apply());
        VLProperties* p = s.engine();
        QVERIFY(p);
        // The mail group is saved on and the network group off.
        QVERIFY(VLProperties_smtpAlert(p));
        QVERIFY(!VLProperties_netAlert(p));
        QCOMPARE(int(SMTPClient_port(VLProperties_smtpClient(p))), 25);
        VLProperties_delete(p);
        std::string saved = readFile(s.file);
        QVERIFY(saved.find("<subject>Shop alert</subject>") != std::string::npos);
        // The empty port is written as an empty element that keeps its default attribute.
        QVERIFY(saved.find("<port default=\"25\"></port>") != std::string::npos);
        // The name added while the network group was on is still saved after it was switched off.
        QVERIFY(saved.find("<recipient>ops</recipient>") != std::string::npos);
    }

    // Logging page: the W3C switch enables its fields; a click on a field's
    // name toggles it, a click on its box toggles it once; the fields are
    // written in their fixed order; the folder picker fills the folder.
    void loggingW3C() {
        // Checks the W3C log fields before and after their switch, the tree of log fields, the
        // folder picker and the rollover choice.
        Sheet s({"Logging"});
        auto* enable = s.field<QCheckBox>("chkW3CLogEnable");
        auto* tree = s.sheet.findChild<QTreeWidget*>("tvwW3CLogFields");
        QVERIFY(!enable->isChecked());
        for (const char* name : {"txtW3CLogDir", "cmdW3CLogDir", "chkW3CLogTruncate", "optW3CLogRollover_4",
                                 "tvwW3CLogFields"})
            QVERIFY2(!s.sheet.findChild<QWidget*>(name)->isEnabled(), name);
        // Before the user changes anything, rollover option 4 is the one chosen.
        QVERIFY(s.field<QRadioButton>("optW3CLogRollover_4")->isChecked());
        click(enable);
        QVERIFY(s.page(0)->changed());
        // The switch enables the tree and the folder field.
        QVERIFY(tree->isEnabled() && s.field("txtW3CLogDir")->isEnabled());

        // A click on a node's name, or on its check box.
        auto clickNode = [&](const char* name, bool box) {
            // A missing name yields null from value(0).
            QTreeWidgetItem* node = tree->findItems(name, Qt::MatchExactly).value(0);
            // The check indicator's rectangle is computed from the tree's own style, so the click
            // lands on it whatever style is in use.
            QStyleOptionViewItem opt;
            opt.initFrom(tree);
            opt.rect = tree->visualItemRect(node);
            opt.features |= QStyleOptionViewItem::HasCheckIndicator;
            QRect check = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, tree);
            // A point 30 pixels right of the indicator falls on the item's text, so box=false is a
            // click on the name.
            QPoint at = box ? check.center() : QPoint(check.right() + 30, check.center().y());
            // visualItemRect gives viewport coordinates, so the click goes to the viewport, not to
            // the tree widget.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
            return node->checkState(0) == Qt::Checked;
        };
        // Two clicks on the name check s-status and then uncheck it.
        QVERIFY(clickNode("s-status", false));
        QVERIFY(!clickNode("s-status", false));
        QVERIFY(clickNode("c-ip", false));
        // A click on the box itself toggles date just once; it does not toggle twice.
        QVERIFY(clickNode("date", true));  // toggled once
        // The clicked node becomes the current item.
        QCOMPARE(tree->currentItem()->text(0), QString("date"));

        // No folder answer is queued, so the picker counts as cancelled and the field stays empty.
        QTest::mouseClick(s.field<QPushButton>("cmdW3CLogDir"), Qt::LeftButton);  // cancelled
        QVERIFY(s.field("txtW3CLogDir")->text().isEmpty());
        // The queued answer is returned by the next folder picker.
        s.dialogs.folderAnswers.push_back(g_root->path() + "/w3c");
        QTest::mouseClick(s.field<QPushButton>("cmdW3CLogDir"), Qt::LeftButton);
        QCOMPARE(s.field("txtW3CLogDir")->text(), g_root->path() + "/w3c");
        // The folder picker itself is recorded with its title.
        QCOMPARE(s.dialogs.records.back().title, QString("Select Log Directory"));
        // Option 1 is daily rollover, as the engine's value below confirms.
        click(s.field<QRadioButton>("optW3CLogRollover_1"));
        QVERIFY(s.sheet.apply());

        VLProperties* p = s.engine();
        QVERIFY(p);
        QVERIFY(VLProperties_w3cLogEnabled(p));
        QCOMPARE(VLProperties_w3cRolloverPeriod(p), int(VLP_ROLLOVER_DAILY));
        QCOMPARE(QString(VLProperties_w3cLogDirectory(p)), g_root->path() + "/w3c");
        VLProperties_delete(p);
        std::string saved = readFile(s.file);
        // Fields are written in a fixed order, date before c-ip, although c-ip was checked first.
        // s-status was toggled off and is absent.
        QVERIFY(saved.find("<fields>\n\t\t\t<field>date</field>\n\t\t\t<field>c-ip</field>\n\t\t</fields>") !=
                std::string::npos);
        QVERIFY(saved.find("<Daily>True</Daily>") != std::string::npos);
    }

    // Rollover: the first period set opens; only one is written.
    void loggingRollover() {
        // Sets two rollover periods in the file by hand, then checks which one the page opens with
        // and what it saves.
        Sheet s({"Logging"});
        std::string text = readFile(s.file);
        size_t at = text.find("<Daily>False</Daily>");
        // 20 is the length of "<Daily>False</Daily>" (7 + 5 + 8), so exactly that element is
        // replaced.
        text.replace(at, 20, "<Daily>True</Daily>");
        at = text.find("<Weekly>False</Weekly>");
        // 22 is the length of "<Weekly>False</Weekly>" (8 + 5 + 9).
        text.replace(at, 22, "<Weekly>True</Weekly>");
        std::ofstream(s.file, std::ios::binary | std::ios::trunc) << text;
        // Pointing the instance at the file again and refilling makes the pages read the edited
        // text.
        s.instance->setPropFile(s.file.string());
        s.sheet.initializePages();
        // With both Daily and Weekly true, the first one set, Daily, opens as the chosen option.
        QVERIFY(s.field<QRadioButton>("optW3CLogRollover_1")->isChecked());
        // A real edit is needed, or the apply would find nothing to write.
        click(s.field<QCheckBox>("chkW3CLogEnable"));
        QVERIFY(s.sheet.apply());
        std::string saved = readFile(s.file);
        QVERIFY(saved.find("<Daily>True</Daily>") != std::string::npos);
        // Only the chosen period is written true; the other is written false.
        QVERIFY(saved.find("<Weekly>False</Weekly>") != std::string::npos);
    }

    // The flush count, the headers and the statistics switch.
    void loggingCountAndHeaders() {
        // Checks the flush count field, the request header list, and the statistics and syslog
        // switches.
        Sheet s({"Logging"});
        QLineEdit* count = s.field("txtLogging");
        // This is the value taken from the sample file.
        QCOMPARE(count->text(), QString("1000"));
        typeInto(count, "10a");
        QVERIFY(!s.sheet.apply());
        QCOMPARE(s.boxes(), QStringList({"VLPremier|Activity Flush Count: Please enter a positive integer"}));
        // The refused text is left selected for retyping.
        QCOMPARE(count->selectedText(), QString("10a"));
        typeInto(count, "01000");
        // The comparison is textual, so "01000" counts as differing from "1000".
        QVERIFY(s.page(0)->needsApply());  // a leading zero is a change
        typeInto(count, "50000");

        auto* requests = s.sheet.findChild<ListEditor*>("cboLoggingRequestEditor");
        // Return with an empty edit field adds no entry.
        requests->edit()->setFocus();
        QTest::keyClick(requests->edit(), Qt::Key_Return);
        QCOMPARE(requests->items(), std::vector<std::string>());
        // The same header added twice is kept twice.
        for (int i = 0; i < 2; ++i) {
            typeInto(requests->edit(), "Referer");
            QTest::keyClick(requests->edit(), Qt::Key_Return);
        }
        click(s.field<QCheckBox>("chkStatistics"));
        // Option 3 turns syslog off, as read back below.
        click(s.field<QRadioButton>("optLogging_3"));
        QVERIFY(s.sheet.apply());
        VLProperties* p = s.engine();
        QVERIFY(p);
        QCOMPARE(VLProperties_activityFlushCount(p), 50000);
        QVERIFY(VLProperties_collectHttpStats(p));
        QVERIFY(!VLProperties_syslogEnabled(p));
        VLProperties_delete(p);
        QVERIFY(readFile(s.file).find("<log-request-header>Referer</log-request-header>\n\t\t"
                                      "<log-request-header>Referer</log-request-header>") != std::string::npos);
        // Unlike the SMTP port, an emptied flush count is stored as 0, not left empty for the
        // default.
        count->clear();
        QVERIFY(s.sheet.apply());
        QVERIFY(readFile(s.file).find("<activity-flush-count values=\"0 to max-integer\" default=\"1000\">0<") !=
                std::string::npos);
    }

    // SSL page: the checks run on disabled fields too; SSL on needs a
    // certificate.
    void sslChecks_data() {
        // The field's object name, the text to set, and the expected box text.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        // A listen address with three parts is refused, while blanks around a valid address pass.
        QTest::newRow("address") << "txtSSLSupport_5" << "1.2.3" << "SSL Listen IP: Invalid IP address";
        QTest::newRow("address in blanks") << "txtSSLSupport_5" << " 10.1.2.3 " << "";
        QTest::newRow("port 0") << "txtSSLSupport_0" << "0"
                                << "SSL Listen Port: Please enter an integer between 1 and 65535";
        QTest::newRow("port 44300") << "txtSSLSupport_0" << "44300" << "";
        // A leading blank in a port is refused, unlike the blanks allowed around an address.
        QTest::newRow("blank in port") << "txtSSLSupport_6" << " 443"
                                       << "SSL Web Server Port: Please enter a positive integer";
        QTest::newRow("long port") << "txtSSLSupport_6" << "1000443"
                                   << "SSL Web Server Port: Please enter an integer between 1 and 65535";
        // An empty web server port passes.
        QTest::newRow("empty port") << "txtSSLSupport_6" << "" << "";
    }
    // Runs each SSL check while SSL is off, so every field is disabled.
    void sslChecks() {
        QFETCH(QString, field);
        QFETCH(QString, input);
        QFETCH(QString, message);
        Sheet s({"SSL"});
        QLineEdit* box = s.field(field);
        QVERIFY(!box->isEnabled());
        // setText is used because a disabled field takes no typed keys. The check still runs on
        // it.
        box->setText(input);
        QCOMPARE(s.sheet.apply(), message.isEmpty());
        QCOMPARE(s.boxes(), message.isEmpty() ? QStringList() : QStringList({"VLPremier|" + message}));
        // Even a disabled field gets its refused text selected.
        if (!message.isEmpty()) QCOMPARE(box->selectedText(), input);
    }

    // Checks that the SSL switch marks the page, that SSL on requires a certificate, and that the
    // file pickers fill their fields.
    void sslSwitchAndFiles() {
        Sheet s({"SSL"});
        auto* enable = s.field<QCheckBox>("chkEnableSSL");
        click(enable);
        QVERIFY(s.page(0)->changed());
        QVERIFY(s.field("txtSSLSupport_1")->isEnabled());
        // Switching SSL back to its stored value keeps the changed flag while needsApply is false.
        click(enable);  // back to the stored value: the flag stays
        QVERIFY(s.page(0)->changed());
        QVERIFY(!s.page(0)->needsApply());

        // A second Sheet works on its own copy, so the first Sheet's clicks do not affect it.
        Sheet t({"SSL"});
        click(t.field<QCheckBox>("chkEnableSSL"));
        // SSL on with no certificate file fails the apply.
        QVERIFY(!t.sheet.apply());
        QCOMPARE(t.boxes(),
                 QStringList({"VLPremier|Certificate File: A certificate file is required while SSL is enabled"}));
        // No file answer is queued, so the picker counts as cancelled and the field stays empty.
        QTest::mouseClick(t.field<QPushButton>("cmdSSLSupport_1"), Qt::LeftButton);  // cancelled
        QVERIFY(t.field("txtSSLSupport_1")->text().isEmpty());
        // The two answers are taken in order by the next two pickers: first the certificate, then
        // the CA file.
        t.dialogs.fileAnswers = {"/etc/vl/shop.pem", "/etc/vl/backend-ca.pem"};
        QTest::mouseClick(t.field<QPushButton>("cmdSSLSupport_1"), Qt::LeftButton);
        QTest::mouseClick(t.field<QPushButton>("cmdSSLSupport_7"), Qt::LeftButton);
        const auto& r = t.dialogs.records;
        QCOMPARE(r[r.size() - 3].title, QString("Select file"));
        // The filter is given as description|pattern pairs.
        QCOMPARE(r[r.size() - 3].filter,
                 QString("Certificate file (*.cer;*.crt;*.pem)|*.cer;*.crt;*.pem|All Files (*.*)|*.*"));
        QCOMPARE(t.field("txtSSLSupport_1")->text(), QString("/etc/vl/shop.pem"));
        // This click turns off encryption to the web server, which reads back false below.
        click(t.field<QCheckBox>("chkSSLSupport_1"));
        // The listen port is set directly while SSL is on; 8443 is read back from the engine's SSL
        // context.
        t.field("txtSSLSupport_0")->setText("8443");
        QVERIFY(t.sheet.apply());
        VLProperties* p = t.engine();
        QVERIFY(p);
        QVERIFY(VLProperties_sslEnabled(p));
        QVERIFY(!VLProperties_encryptToWebServer(p));
        HTTPSContext* ssl = VLProperties_sslContext(p);
        QCOMPARE(int(HTTPSContext_getListenPort(ssl)), 8443);
        QCOMPARE(QString(HTTPSContext_getCertFile(ssl)), QString("/etc/vl/shop.pem"));
        QCOMPARE(QString(HTTPSContext_getCaCertFile(ssl)), QString("/etc/vl/backend-ca.pem"));
        VLProperties_delete(p);
    }

    // Input-validation page: the ages, checked whether enabled or not.
    void inputValidationAges_data() {
        // The field's object name, the text to set, and the expected box text.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        // A minus sign is refused, and so is a blank inside the number.
        QTest::newRow("minus") << "txtFormCleanup_0" << "-1" << "Seconds: Please enter a positive integer";
        QTest::newRow("blank") << "txtCookieCleanup_1" << "1 0" << "Minutes: Please enter a positive integer";
        // 3650 days pass and 3651 fail, so the days bound is inclusive.
        QTest::newRow("ten years") << "txtFormCleanup_3" << "3650" << "";
        QTest::newRow("too many days") << "txtCookieCleanup_3" << "3651"
                                       << "Days: Please enter an integer between 0 and 3650";
        // Minutes accept 40000, which is above the 65535 limit of the ports.
        QTest::newRow("beyond 16 bits") << "txtCookieCleanup_2" << "40000" << "";
        // Hours accept up to 1000000.
        QTest::newRow("too many hours") << "txtFormCleanup_2" << "1000001"
                                        << "Hours: Please enter an integer between 0 and 1000000";
    }
    // Sets one age field while it is disabled and, when the value passes, reads it back from the
    // engine.
    void inputValidationAges() {
        QFETCH(QString, field);
        QFETCH(QString, input);
        QFETCH(QString, message);
        Sheet s({"InputValidation"});
        QLineEdit* box = s.field(field);
        QVERIFY(!box->isEnabled());
        // The field is disabled, so the text is set directly; the check runs regardless.
        box->setText(input);
        QCOMPARE(s.sheet.apply(), message.isEmpty());
        QCOMPARE(s.boxes(), message.isEmpty() ? QStringList() : QStringList({"VLPremier|" + message}));
        if (!message.isEmpty()) return;
        VLProperties* p = s.engine();
        QVERIFY(p);
        // The field name's prefix selects the form ages or the cookie ages.
        CVTime* age = field.startsWith("txtForm") ? VLProperties_formCleanupAge(p) : VLProperties_cookieCleanupAge(p);
        // The last digit of the field name indexes the parts: 0 is seconds, 1 minutes, 2 hours, 3
        // days. For example, txtFormCleanup_3 with "3650" must read 3650 days.
        const uint32_t parts[] = {CVTime_seconds(age), CVTime_minutes(age), CVTime_hours(age), CVTime_days(age)};
        QCOMPARE(parts[field.right(1).toInt()], input.toUInt());
        VLProperties_delete(p);
    }

    // Checks which fields each switch disables, then saves a mix of switches, an age and a
    // character set.
    void inputValidationSwitches() {
        Sheet s({"InputValidation"});
        auto* forms = s.field<QCheckBox>("chkSBM_0");
        auto* cookies = s.field<QCheckBox>("chkSBM_1");
        // In the sample both switches are on and the first character-set field is empty.
        QVERIFY(forms->isChecked() && cookies->isChecked());
        QCOMPARE(s.field("txtSBM_0")->text(), QString());
        click(forms);
        // Turning forms off disables the dependent check but keeps it checked.
        QVERIFY(!s.field<QCheckBox>("chkFormValidation_0")->isEnabled());
        QVERIFY(s.field<QCheckBox>("chkFormValidation_0")->isChecked());
        // Switching forms back on restores the stored value: the page stays changed with nothing
        // to apply.
        click(forms);
        QVERIFY(s.page(0)->changed());
        QVERIFY(!s.page(0)->needsApply());
        click(cookies);
        // Turning cookies off disables only chkFormValidation_2; chkFormValidation_1 stays
        // enabled.
        QVERIFY(!s.field<QCheckBox>("chkFormValidation_2")->isEnabled());
        QVERIFY(s.field<QCheckBox>("chkFormValidation_1")->isEnabled());
        click(s.field<QCheckBox>("chkSBM_2"));
        // The leading zero is dropped when stored, as the refill below shows.
        typeInto(s.field("txtFormCleanup_3"), "05");
        // The angle brackets are stored escaped as &lt;&gt;.
        typeInto(s.field("txtSBM_2"), "<>");
        QVERIFY(s.sheet.apply());
        VLProperties* p = s.engine();
        QVERIFY(p);
        QVERIFY(!VLProperties_validateCookies(p));
        QVERIFY(VLProperties_validateForms(p) && VLProperties_releaseOnSubmit(p));
        QVERIFY(VLProperties_formCleanup(p));
        QCOMPARE(CVTime_days(VLProperties_formCleanupAge(p)), 5u);
        VLProperties_delete(p);
        std::string saved = readFile(s.file);
        QVERIFY(saved.find("<char-set field-type=\"PASSWORD\">&lt;&gt;</char-set>") != std::string::npos);
        // The untouched TEXT character set is written empty.
        QVERIFY(saved.find("<char-set field-type=\"TEXT\"></char-set>") != std::string::npos);
        // 05 was stored as 5: the box shows what is stored after the next open.
        s.sheet.initializePages();
        // After a refill the field shows 5, the stored value, not the "05" that was typed.
        QCOMPARE(s.field("txtFormCleanup_3")->text(), QString("5"));
    }

    // Remote-administration page: no stored password ever reaches a field;
    // a new one is stored as the salted hash the engine checks.
    void remotePassword() {
        // Checks the password and confirm fields, the reset question, and what is stored as the
        // password.
        Sheet s({"Farstewardship"});
        QLineEdit* pw = s.field("txtPassword_0");
        QLineEdit* confirm = s.field("txtPassword_1");
        // While the console is off, both password fields are disabled but the listen address field
        // is enabled.
        QVERIFY(!pw->isEnabled() && !confirm->isEnabled());
        QVERIFY(s.field("txtListenIP")->isEnabled());
        click(s.field<QCheckBox>("chkEnable"));
        // The confirm field stays disabled until the password field has text.
        QVERIFY(pw->isEnabled() && !confirm->isEnabled());
        typeInto(s.field("txtPortNo"), "1111");
        // A blank password is refused with the focus on the password field.
        QVERIFY(!s.sheet.apply());
        QCOMPARE(s.boxes(), QStringList({"VLPremier|Password: Password cannot be blank"}));
        QCOMPARE(QApplication::focusWidget(), pw);

        // The é is inserted directly, since typeInto types only ASCII through key events.
        typeInto(pw, "s3cret \u00e9");
        QVERIFY(confirm->isEnabled());
        std::string before = readFile(s.file);
        // Without confirmation the apply fails and the file is not touched.
        QVERIFY(!s.sheet.apply());
        QCOMPARE(s.boxes().last(),
                 QString("VLPremier|Confirm Password: Password could not be confirmed, please reenter the password"));
        QCOMPARE(readFile(s.file), before);

        typeInto(confirm, "s3cret \u00e9");
        // This Ok answers the reset question that the apply asks.
        s.dialogs.answers.push_back(DialogAnswer::Ok);
        QVERIFY(s.sheet.apply());
        // The question is an OK/Cancel box with this title and text.
        QCOMPARE(s.dialogs.records.back().title, QString("Reset Password"));
        QCOMPARE(s.dialogs.records.back().text, QString("Do you want to reset the password?"));
        QCOMPARE(s.dialogs.records.back().buttons, DialogButtons::OkCancel);
        // Both fields are emptied after the apply.
        QVERIFY(pw->text().isEmpty() && confirm->text().isEmpty());
        VLProperties* p = s.engine();
        QVERIFY(p);
        QVERIFY(VLProperties_adminConsoleEnabled(p));
        QCOMPARE(int(VLProperties_adminListenPort(p)), 1111);
        std::string stored = VLProperties_adminPassword(p);
        VLProperties_delete(p);
        // The stored value starts with the pbkdf2-sha256 prefix.
        QVERIFY(stored.rfind("$pbkdf2-sha256$", 0) == 0);
        // The hash is verified against the UTF-8 bytes of the typed text, where é is C3 A9.
        QVERIFY(VLPassword_verify(stored.c_str(), "s3cret \xc3\xa9"));
        // The plain password appears nowhere in the file.
        QVERIFY(readFile(s.file).find("s3cret") == std::string::npos);

        // Untouched boxes keep the stored password, with no question; a
        // second change on the same page asks none either.
        size_t asked = s.dialogs.records.size();
        s.sheet.initializePages();
        // After a refill the field stays empty and only its placeholder marks the password as
        // kept.
        QVERIFY(pw->text().isEmpty());
        QCOMPARE(pw->placeholderText(), QString("(unchanged)"));
        // An edit elsewhere on the page saves without a question and leaves the stored hash as it
        // was.
        typeInto(s.field("txtListenIP"), "127.0.0.1");
        QVERIFY(s.sheet.apply());
        QCOMPARE(s.dialogs.records.size(), asked);
        p = s.engine();
        QCOMPARE(std::string(VLProperties_adminPassword(p)), stored);
        VLProperties_delete(p);
        // A second password change on the same page stores the new hash without asking again.
        typeInto(pw, "two");
        typeInto(confirm, "two");
        QVERIFY(s.sheet.apply());
        QCOMPARE(s.dialogs.records.size(), asked);
        p = s.engine();
        QVERIFY(VLPassword_verify(VLProperties_adminPassword(p), "two"));
        VLProperties_delete(p);
    }

    // Declining the reset keeps the old password and stores the rest; a
    // console switched off keeps every other edit.
    void remoteResetDeclinedAndSwitchedOff() {
        // Declining the reset question, and then switching the console off, must keep the other
        // edits.
        Sheet s({"Farstewardship"});
        std::string text = readFile(s.file);
        // 21 is the length of "<password></password>" (10 + 11); the empty element is replaced by
        // a stored value.
        text.replace(text.find("<password></password>"), 21, "<password>5eb65d433a752f20d1da4eb86c784c8a</password>");
        std::ofstream(s.file, std::ios::binary | std::ios::trunc) << text;
        // Pointing the instance at the file again and refilling makes the page read the edited
        // file.
        s.instance->setPropFile(s.file.string());
        s.sheet.initializePages();
        click(s.field<QCheckBox>("chkEnable"));
        typeInto(s.field("txtPortNo"), "1112");
        typeInto(s.field("txtPassword_0"), "new");
        typeInto(s.field("txtPassword_1"), "new");
        // Cancel declines the reset question.
        s.dialogs.answers.push_back(DialogAnswer::Cancel);
        // The apply still succeeds; only the password is left out of it.
        QVERIFY(s.sheet.apply());
        VLProperties* p = s.engine();
        // The stored value is unchanged, while the new port was saved.
        QCOMPARE(std::string(VLProperties_adminPassword(p)), std::string("5eb65d433a752f20d1da4eb86c784c8a"));
        QCOMPARE(int(VLProperties_adminListenPort(p)), 1112);
        VLProperties_delete(p);

        // With the console switched off, the client address editor is disabled.
        click(s.field<QCheckBox>("chkEnable"));
        auto* ips = s.sheet.findChild<ListEditor*>("cboClientIPsEditor");
        QVERIFY(!ips->edit()->isEnabled());
        // The listen address can still be edited and is saved while the console is off.
        typeInto(s.field("txtListenIP"), "10.0.0.1");
        QVERIFY(s.sheet.apply());
        p = s.engine();
        QVERIFY(!VLProperties_adminConsoleEnabled(p));
        QCOMPARE(QString(VLProperties_adminListenIp(p)), QString("10.0.0.1"));
        // The port saved earlier survives this second save.
        QCOMPARE(int(VLProperties_adminListenPort(p)), 1112);
        VLProperties_delete(p);
    }

    // The port text and the expected box text.
    void remotePortAndClients_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        // Here an empty listen port is refused, unlike the listen port on the server page.
        QTest::newRow("empty") << "" << "Listen Port: Please enter an integer between 1 and 65535";
        QTest::newRow("0") << "0" << "Listen Port: Please enter an integer between 1 and 65535";
        // Twelve digits get the range message.
        QTest::newRow("twelve digits") << "123456789012" << "Listen Port: Please enter an integer between 1 and 65535";
        // A letter gets the positive-integer message.
        QTest::newRow("letter") << "11a" << "Listen Port: Please enter a positive integer";
        QTest::newRow("1111") << "1111" << "";
    }
    // Client addresses are checked as they are added; the port is checked on apply.
    void remotePortAndClients() {
        QFETCH(QString, port);
        QFETCH(QString, message);
        Sheet s({"Farstewardship"});
        click(s.field<QCheckBox>("chkEnable"));
        auto* ips = s.sheet.findChild<ListEditor*>("cboClientIPsEditor");
        // An invalid address is refused through the Add button with a box that has no field label.
        // The text stays in the field.
        typeInto(ips->edit(), "10.0.0");
        QTest::mouseClick(ips->addButton(), Qt::LeftButton);
        QCOMPARE(s.boxes(), QStringList({"VLPremier|Invalid IP address"}));
        QCOMPARE(ips->edit()->text(), QString("10.0.0"));
        // The same valid address added twice is kept twice.
        for (int i = 0; i < 2; ++i) {
            typeInto(ips->edit(), "10.0.0.9");
            QTest::keyClick(ips->edit(), Qt::Key_Return);
        }
        QCOMPARE(ips->items(), (std::vector<std::string>{"10.0.0.9", "10.0.0.9"}));
        // The earlier box is forgotten so that only the apply's box is compared.
        s.dialogs.records.clear();
        typeInto(s.field("txtPortNo"), port);
        // An empty port leaves the old text selected, so the field is cleared here.
        if (port.isEmpty()) s.field("txtPortNo")->clear();
        // A matching password and confirmation rule out the password checks, so only the port can
        // fail.
        typeInto(s.field("txtPassword_0"), "pw");
        typeInto(s.field("txtPassword_1"), "pw");
        QCOMPARE(s.sheet.apply(), message.isEmpty());
        if (!message.isEmpty()) {
            QCOMPARE(s.boxes(), QStringList({"VLPremier|" + message}));
            return;
        }
        // Both duplicate addresses are written.
        QVERIFY(readFile(s.file).find("<client-ip>10.0.0.9</client-ip>\n\t\t\t<client-ip>10.0.0.9</client-ip>") !=
                std::string::npos);
    }

    // A page opened on no instance stays empty and applies nothing.
    void unboundPage() {
        // A sheet built without a Sheet, with a page that never gets an instance.
        RecordingDialogService dialogs;
        PropertySheet sheet("Properties", nullptr);
        // setInstance is never called, so the page has no instance.
        auto* page = new SettingsPage(*SettingsGroup_byPageClass(u"Hostcard"));
        page->setDialogs(&dialogs);
        sheet.addPage(page);
        int saves = 0;
        // This onApplied would return true; the count shows whether it was called.
        sheet.onApplied = [&](const std::vector<SheetPage*>&) { return ++saves > 0; };
        sheet.initializePages();
        auto* name = sheet.findChild<QLineEdit*>("txtHostcard_0");
        // With no instance, filling leaves the fields empty.
        QVERIFY(name->text().isEmpty());
        // A name with a space would be refused on a bound page.
        name->setText("x y");
        // Here the apply succeeds with no box and no save, so an unbound page skips both the
        // checks and the save.
        QVERIFY(sheet.apply());
        QCOMPARE(saves, 0);
        QVERIFY(dialogs.records.empty());
    }
};

// The console tests' own main function runs this class's slots.
VL_CONSOLE_TEST_MAIN(FormsTest)

#include "forms_test.moc"
