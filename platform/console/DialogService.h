// The console's dialog service: every message box and prompt form goes
// through it, so a person gets Qt's real dialogs and a test gets a recorder
// that answers as scripted and keeps the exact texts and titles.
#pragma once
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

class PromptForm;
class QWidget;

enum class DialogButtons { Ok, OkCancel, YesNoCancel };
enum class DialogIcon { None, Critical, Question, Exclamation, Information };
enum class DialogAnswer { Ok, Cancel, Yes, No };

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                                    DialogIcon icon) = 0;
    // Shows form modally, on top of the other windows; answers its Accepted.
    // A service that shows no forms answers as if Cancel was pressed.
    virtual bool showForm(PromptForm&) { return false; }
    // The folder picker: a folder of the file system chosen under title, or
    // "" when the person cancelled. Starts at start when it names a folder.
    // A service that shows no pickers answers as if Cancel was pressed.
    virtual QString browseFolder(const QString&, const QString&, QWidget*) { return {}; }
    // The Open dialog: an existing file chosen under title with the filters
    // ("Name (*.a;*.b)|*.a;*.b|..." pairs, the first one selected), starting
    // at preset (a file or a folder); "" when the person cancelled.
    virtual QString openFile(const QString&, const QString&, const QString&, QWidget*) { return {}; }
};

// A window publishes the service its dialogs go through, so components in
// plugin libraries, which share no classes with the host, find it from any
// widget inside that window. The service must outlive the window's
// publication (publish none to withdraw it).
void DialogService_publish(QWidget* window, DialogService* service);
// The service published by widget's window, or none.
DialogService* DialogService_published(const QWidget* widget);

// Qt's modal dialogs, owned by parent.
class QtDialogService : public DialogService {
public:
    explicit QtDialogService(QWidget* parent) : parent_(parent) {}
    DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                            DialogIcon icon) override;
    bool showForm(PromptForm& form) override;
    QString browseFolder(const QString& title, const QString& start, QWidget* owner) override;
    QString openFile(const QString& title, const QString& preset, const QString& filter, QWidget* owner) override;

private:
    QWidget* parent_;
};

// The name filters of a Qt file dialog for a "Name|patterns|Name|patterns"
// filter text: the patterns follow each name in parentheses, so the dialog
// offers exactly the patterns given, blanks around them ignored.
QStringList DialogService_nameFilters(const QString& filter);

// What the recorder does with a form: types text and presses OK, presses
// Cancel, or closes the window.
struct FormAnswer {
    enum Action { Ok, Cancel, Close } action = Cancel;
    QString text;
    static FormAnswer ok(const QString& text) { return {Ok, text}; }
};

// Answers from queues (OK, and Cancel for a form, when they run dry) and
// records every dialog shown. A form is shown for real and answered through
// its own buttons.
class RecordingDialogService : public DialogService {
public:
    struct Record {
        QString kind;  // "box", "form", "folder" or "file"
        QString title;
        QString text;  // a form's label; a picker's start or preset
        DialogButtons buttons = DialogButtons::Ok;
        QString filter;  // an Open dialog's filter text
        DialogIcon icon = DialogIcon::None;
    };
    std::vector<Record> records;
    std::deque<DialogAnswer> answers;
    std::deque<FormAnswer> formAnswers;
    // What the pickers answer ("" as a cancel when they run dry).
    std::deque<QString> folderAnswers;
    std::deque<QString> fileAnswers;
    // Runs while a box waits for its answer (a person acting meanwhile).
    std::function<void(const Record&)> whileShown;

    DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                            DialogIcon icon) override {
        records.push_back({"box", title, text, buttons, {}, icon});
        if (whileShown) {
            const Record shown = records.back();
            whileShown(shown);
        }
        if (answers.empty()) return DialogAnswer::Ok;
        DialogAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    bool showForm(PromptForm& form) override;
    QString browseFolder(const QString& title, const QString& start, QWidget*) override {
        records.push_back({"folder", title, start, DialogButtons::OkCancel, {}});
        return next(folderAnswers);
    }
    QString openFile(const QString& title, const QString& preset, const QString& filter, QWidget*) override {
        records.push_back({"file", title, preset, DialogButtons::OkCancel, filter});
        return next(fileAnswers);
    }

private:
    static QString next(std::deque<QString>& queue) {
        if (queue.empty()) return {};
        QString a = queue.front();
        queue.pop_front();
        return a;
    }
};
