// The console's dialog service: every message box and prompt form goes
// through it, so a person gets Qt's real dialogs and a test gets a recorder
// that answers as scripted and keeps the exact texts and titles.
#pragma once
#include <QString>
#include <deque>
#include <vector>

class PromptForm;
class QWidget;

enum class DialogButtons { Ok, OkCancel };
enum class DialogIcon { None, Critical, Question, Exclamation };
enum class DialogAnswer { Ok, Cancel };

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                                    DialogIcon icon) = 0;
    // Shows form modally, on top of the other windows; answers its Accepted.
    // A service that shows no forms answers as if Cancel was pressed.
    virtual bool showForm(PromptForm&) { return false; }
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

private:
    QWidget* parent_;
};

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
        QString kind;  // "box" or "form"
        QString title;
        QString text;  // a form's label
        DialogButtons buttons = DialogButtons::Ok;
        DialogIcon icon = DialogIcon::None;
    };
    std::vector<Record> records;
    std::deque<DialogAnswer> answers;
    std::deque<FormAnswer> formAnswers;

    DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                            DialogIcon icon) override {
        records.push_back({"box", title, text, buttons, icon});
        if (answers.empty()) return DialogAnswer::Ok;
        DialogAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    bool showForm(PromptForm& form) override;
};
