// The console's dialog service: every message box and one-line prompt goes
// through it, so a person gets Qt's real dialogs and a test gets a recorder
// that answers as scripted and keeps the exact texts and titles.
#pragma once
#include <QString>
#include <deque>
#include <optional>
#include <vector>

class QWidget;

enum class DialogButtons { Ok, OkCancel };
enum class DialogIcon { None, Critical, Question };
enum class DialogAnswer { Ok, Cancel };

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                                    DialogIcon icon) = 0;
    // Asks for one line under title with label; secret masks what is typed.
    // True and *text set only when OK was pressed on a non-empty text; a close
    // of the window counts as Cancel.
    virtual bool prompt(const QString& title, const QString& label, bool secret, QString* text) = 0;
};

// Qt's modal dialogs, owned by parent.
class QtDialogService : public DialogService {
public:
    explicit QtDialogService(QWidget* parent) : parent_(parent) {}
    DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                            DialogIcon icon) override;
    bool prompt(const QString& title, const QString& label, bool secret, QString* text) override;

private:
    QWidget* parent_;
};

// Answers from queues (OK and no prompt text when they run dry) and records
// every dialog shown.
class RecordingDialogService : public DialogService {
public:
    struct Record {
        QString kind;  // "box" or "prompt"
        QString title;
        QString text;
        DialogButtons buttons = DialogButtons::Ok;
    };
    std::vector<Record> records;
    std::deque<DialogAnswer> answers;
    std::deque<std::optional<QString>> promptAnswers;  // none: Cancel

    DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                            DialogIcon) override {
        records.push_back({"box", title, text, buttons});
        if (answers.empty()) return DialogAnswer::Ok;
        DialogAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    bool prompt(const QString& title, const QString& label, bool, QString* text) override {
        records.push_back({"prompt", title, label, DialogButtons::OkCancel});
        std::optional<QString> a;
        if (!promptAnswers.empty()) {
            a = promptAnswers.front();
            promptAnswers.pop_front();
        }
        if (!a || a->isEmpty()) return false;
        *text = *a;
        return true;
    }
};
