// The activity-log viewer, loaded from its library by the console: the
// whole log read-only, read again on Refresh, wrapped only beyond the
// screen's width, read as far as it is written, and searched with the
// console's one Find dialog.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QAccessible>
#include <QtTest>
#include <fstream>

#include "controls_support.h"

namespace {

QTemporaryDir* g_root;

void writeFile(const QString& path, const std::string& content, bool append = false) {
    std::ofstream f(path.toStdString(), append ? std::ios::app | std::ios::binary : std::ios::binary);
    f << content;
}

QWidget* findDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "FindDialog" && w->isVisible()) return w;
    return nullptr;
}

int findDialogs() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->objectName() == "FindDialog" && w->isVisible();
    return n;
}

}  // namespace

class TracebookTest : public QObject {
    Q_OBJECT
    QString folder_;

    QString logPath() const { return folder_ + "/activity.log"; }

    // The log's view inside the control, once it has loaded; none when it
    // is missing or does not finish loading.
    static QObject* loadedView(QWidget* control) {
        QObject* view = control ? control->findChild<QObject*>("Tracebook") : nullptr;
        if (!view) return nullptr;
        QDeadlineTimer deadline(20000);
        while (view->property("loading").toBool() && !deadline.hasExpired()) QTest::qWait(10);
        return view->property("loading").toBool() ? nullptr : view;
    }

    void findNext(const QString& text, bool wholeWord, bool matchCase, bool down) {
        QWidget* d = findDialog();
        QVERIFY(d);
        d->findChild<QLineEdit*>("findWhat")->setText(text);
        d->findChild<QCheckBox*>("wholeWord")->setChecked(wholeWord);
        d->findChild<QCheckBox*>("matchCase")->setChecked(matchCase);
        d->findChild<QRadioButton*>(down ? "down" : "up")->setChecked(true);
        d->findChild<QPushButton*>("findNext")->click();
    }

private slots:
    void initTestCase() { QVERIFY(registerControl("Tracebook")); }

    void init() {
        folder_ = g_root->path() + "/shop";
        QDir().mkpath(folder_);
        makeInstance("shop", folder_);
        QFile::remove(folder_ + "/VLProperties.xml");
        QVERIFY(QFile::copy(VL_SAMPLES_DIR "/VLProperties.xml", folder_ + "/VLProperties.xml"));
    }

    void showsTheWholeLogAndReloadsOnRefresh() {
        // A long line wraps at the screen's width, not at the pane's; a CR
        // before LF belongs to the line break; the last line is shown as
        // far as it has been written.
        const std::string longLine(2500, 'x');
        writeFile(logPath(), "first line\r\n" + longLine + "\nthird\tline\npartial");
        ControlConsole c;
        QWidget* control = c.show("shop/1");
        QVERIFY(control);
        QObject* view = loadedView(control);
        QVERIFY(view);
        QCOMPARE(c.takeBoxes(), QStringList());
        const int columns = view->property("wrapColumns").toInt();
        QVERIFY2(columns >= 20 && columns < 2500, qPrintable(QString::number(columns)));
        QCOMPARE(view->property("rowCount").toInt(), 1 + (2500 + columns - 1) / columns + 2);
        QCOMPARE(view->property("selectionLength").toLongLong(), 0);
        // setSnapIn keeps the console id; its answer is empty.
        const QString id = QString::fromStdString(c.snapIn.consoleId());
        QVERIFY(!call(control, "setSnapIn", {QVariant::fromValue<QObject*>(&c.snapIn), id}).isValid());
        saveScreenshot(&c.window, "Tracebook");

        // Refresh (the snap-in's verb) reads the file again.
        writeFile(logPath(), "ten\neleven\n", true);
        QVERIFY(c.window.verbEnabled(VerbRefresh));
        c.window.refreshAction()->trigger();
        view = loadedView(control);
        QCOMPARE(view->property("rowCount").toInt(), 1 + (2500 + columns - 1) / columns + 2 + 2);

        // A log that cannot be read: the box, the old text stays.
        SetRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\shop", "log_file", REG_SZ,
                         (folder_ + "/missing.log").toStdString());
        c.window.refreshAction()->trigger();
        view = loadedView(control);
        QCOMPARE(c.takeBoxes(), QStringList({"Load activity Log|No such file or directory"}));
        QCOMPARE(c.dialogs.records.size(), size_t(0));
        QCOMPARE(view->property("rowCount").toInt(), 1 + (2500 + columns - 1) / columns + 4);
    }

    // Each row: the find text, whole word, match case, direction, and the
    // starts of the matches selected by pressing Find Next until "No
    // matches found" (-1), its box title last.
    void find_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wholeWord");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("down");
        QTest::addColumn<QList<qint64>>("starts");
        QTest::addColumn<QString>("notFoundTitle");
        //                      0         1         2         3         4
        //                      0123456789012345678901234567890123456789012345
        // text:               "Alpha alpha alphabet alpha_1 2alpha\nalphaalpha alpha"
        QTest::newRow("down, any case") << "alpha" << false << false << true
                                        << QList<qint64>{0, 6, 12, 21, 30, 36, 41, 47} << "Find";
        QTest::newRow("down, match case") << "Alpha" << false << true << true << QList<qint64>{0} << "Find";
        QTest::newRow("down, whole word") << "alpha" << true << false << true << QList<qint64>{0, 6, 21, 47}
                                          << "Find";
        QTest::newRow("up, any case") << "alpha" << false << false << false
                                      << QList<qint64>{47, 41, 36, 30, 21, 12, 6, 0} << "Find/Replace";
        QTest::newRow("up, whole word, match case") << "alpha" << true << true << false
                                                    << QList<qint64>{47, 21, 6} << "Find/Replace";
        QTest::newRow("nothing") << "omega" << false << false << true << QList<qint64>{} << "Find";
    }
    void find() {
        QFETCH(QString, text);
        QFETCH(bool, wholeWord);
        QFETCH(bool, matchCase);
        QFETCH(bool, down);
        QFETCH(QList<qint64>, starts);
        QFETCH(QString, notFoundTitle);
        const std::string log = "Alpha alpha alphabet alpha_1 2alpha\nalphaalpha alpha";
        writeFile(logPath(), log);
        ControlConsole c;
        QWidget* control = c.show("shop/1");
        QObject* view = loadedView(control);
        QVERIFY(view);
        // Up searches from the end: the caret after the last character.
        if (!down) QMetaObject::invokeMethod(view, "select", Q_ARG(qint64, qint64(log.size())), Q_ARG(qint64, 0));
        call(control, "FindText");
        QCOMPARE(findDialogs(), 1);
        for (qint64 start : starts) {
            findNext(text, wholeWord, matchCase, down);
            QCOMPARE(view->property("selectionStart").toLongLong(), start);
            QCOMPARE(view->property("selectionLength").toLongLong(), qint64(text.size()));
        }
        QCOMPARE(c.takeBoxes(), QStringList());
        const qint64 last = view->property("selectionStart").toLongLong();
        findNext(text, wholeWord, matchCase, down);
        QCOMPARE(c.takeBoxes(), QStringList({notFoundTitle + "|No matches found"}));
        QVERIFY(c.dialogs.records.empty());
        // No wrap-around: the selection stays where it was.
        QCOMPARE(view->property("selectionStart").toLongLong(), last);
    }

    // Down from the top selects the first match; Up from there has nothing
    // before it and says so, the selection staying.
    void upFromTheFirstMatch() {
        writeFile(logPath(), "start CVMSG one\nCVMSG two\n");
        ControlConsole c;
        QWidget* control = c.show("shop/1");
        QObject* view = loadedView(control);
        QVERIFY(view);
        call(control, "FindText");
        findNext("CVMSG", false, false, true);
        QCOMPARE(view->property("selectionStart").toLongLong(), 6);
        findNext("CVMSG", false, false, false);
        QCOMPARE(c.takeBoxes(), QStringList({"Find/Replace|No matches found"}));
        QCOMPARE(view->property("selectionStart").toLongLong(), 6);
        QCOMPARE(view->property("selectionLength").toLongLong(), 5);
    }

    // With the console's own boxes, "No matches found" shows over the Find
    // dialog the person works in, not behind it.
    void notFoundShowsOverTheFindDialog() {
        writeFile(logPath(), "one two\n");
        ControlConsole c;
        c.window.setDialogService(nullptr);
        QWidget* control = c.show("shop/1");
        QVERIFY(loadedView(control));
        call(control, "FindText");
        QWidget* dialog = findDialog();
        QVERIFY(dialog);
        // The person works in the Find dialog.
        dialog->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        QString seen;
        QWidget* owner = nullptr;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seen = box->windowTitle() + "|" + box->text();
            owner = box->parentWidget();
            box->accept();
        });
        poll.start(20);
        findNext("three", false, false, false);
        poll.stop();
        QCOMPARE(seen, QString("Find/Replace|No matches found"));
        QCOMPARE(owner, dialog);
    }

    // A screen reader reads the log's text, a line at a time, and the
    // selection a search made.
    void screenReadersReadTheLog() {
        const std::string log = "first line\nCVMSG second\n";
        writeFile(logPath(), log);
        ControlConsole c;
        QWidget* control = c.show("shop/1");
        auto* view = qobject_cast<QWidget*>(loadedView(control));
        QVERIFY(view);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(view);
        QVERIFY(a);
        QAccessibleTextInterface* text = a->textInterface();
        QVERIFY(text);
        QCOMPARE(a->text(QAccessible::Name), QString("Activity log"));
        QVERIFY(a->state().readOnly && a->state().multiLine);
        QCOMPARE(text->characterCount(), int(log.size()));
        QCOMPARE(text->text(0, 10), QString("first line"));
        int start = -1, end = -1;
        QCOMPARE(text->textAtOffset(13, QAccessible::LineBoundary, &start, &end), QString("CVMSG second"));
        QCOMPARE(start, 11);
        QCOMPARE(text->selectionCount(), 0);
        call(control, "FindText");
        findNext("second", false, false, true);
        QCOMPARE(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        QCOMPARE(start, 17);
        QCOMPARE(end, 23);
        QCOMPARE(text->cursorPosition(), 23);
    }

    void oneFindDialogForTheConsole() {
        writeFile(logPath(), "one two three two\n");
        ControlConsole c;
        QWidget* control = c.show("shop/1");
        QObject* view = loadedView(control);
        QVERIFY(view);

        // The console's Find command opens it. Nothing selected: "Find
        // Text"; asked again while open: the same dialog, still one.
        c.snapIn.mnuFind_Click();
        QWidget* first = findDialog();
        QVERIFY(first);
        QCOMPARE(first->windowTitle(), QString("Find"));
        QCOMPARE(first->findChild<QLineEdit*>("findWhat")->text(), QString("Find Text"));
        QVERIFY(first->findChild<QRadioButton*>("down")->isChecked());
        findNext("two", false, false, true);
        call(control, "FindText");
        QCOMPARE(findDialogs(), 1);
        QCOMPARE(findDialog(), first);

        // Closed, the next one starts with the selected text; a text longer
        // than 255 characters is cut.
        first->close();
        QTRY_COMPARE(findDialogs(), 0);
        call(control, "FindText");
        QCOMPARE(findDialog()->findChild<QLineEdit*>("findWhat")->text(), QString("two"));
        findDialog()->findChild<QLineEdit*>("findWhat")->setText(QString(300, 'a'));
        QCOMPARE(findDialog()->findChild<QLineEdit*>("findWhat")->text().size(), 255);

        // Leaving the view closes its dialog.
        c.window.selectItem(c.node("shop/0"));
        QTRY_COMPARE(findDialogs(), 0);
        QVERIFY(c.takeBoxes().isEmpty());
    }
};

VL_CONSOLE_TEST_MAIN(TracebookTest)

#include "tracebook_test.moc"
