// What every form of the console's pages and result-view controls shares:
// its fields' help topics and captions, its edited state, the check that
// names a field, and the boxes it shows. A settings form (SettingsForm)
// adds a properties document to bind to; the instance form (InstanceForm)
// edits an instance record instead.
#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "VLSettings.h"

class DialogService;
class QAbstractButton;
class QLineEdit;

// Where a form on a property page and the same form on a result-view
// control behave differently; the host hands them to the form.
struct FormRules {
    // Title of the boxes the form shows without a title of their own: the
    // snap-in's for a page, the control library's for a control.
    QString appTitle = QStringLiteral("VLPremier");
    // Every click on a switch marks the form edited (the controls). Without
    // it a switch that a page compares with its stored value marks the form
    // only when the click makes the two differ.
    bool everyClickEdits = false;
};

class FieldForm : public QWidget {
    Q_OBJECT
public:
    void setRules(const FormRules& rules) { rules_ = rules; }
    const FormRules& rules() const { return rules_; }
    // Not owned; none: boxes are answered OK and pickers cancelled.
    void setDialogs(DialogService* dialogs) { dialogs_ = dialogs; }
    DialogService* dialogs() const { return dialogs_; }

    // A field whose input fails its check, the field's name and the check's
    // message; no field when every check passes.
    struct Invalid {
        QWidget* field = nullptr;
        QString name;
        QString message;
    };
    // The first failing check in the form's check order; shows nothing.
    virtual Invalid firstInvalid() const = 0;
    // firstInvalid, reported: true when every check passes.
    bool validate();
    // Shows "<name>: <message>" in a box with OK only, no icon and the
    // rules' title, puts the focus into the field (when it can take it) and
    // selects its whole text; the form is then edited. Input is kept.
    void reportInvalid(const Invalid& invalid);

    bool isEdited() const { return edited_; }
    void setEdited(bool edited);

    QString helpTopic() const { return topic_; }
    QString focusTopic() const { return focusTopic_; }
    // Back to the form's first topic (a page's Initialize does so).
    void resetTopic();

signals:
    void editedChanged(bool edited);
    void helpRequested(const QString& topic);

protected:
    FieldForm(const QString& objectName, const QString& firstTopic, QWidget* parent);

    // A field's help topic: the field's focus makes it current.
    void setTopic(QWidget* field, const QString& topic);
    // How a failed check names a field: its label's caption.
    void setCaption(QWidget* field, const QString& caption) { captions_[field] = caption; }
    QString captionOf(QWidget* field) const;
    // A text box with its object name, caption and help topic, whose text
    // changes mark the form edited.
    QLineEdit* textField(const QString& objectName, const QString& caption, const QString& topic);
    // Runs a check of the model on the field's text: false, with invalid
    // naming the field and giving the check's message, when it fails.
    bool fails(Invalid& invalid, QLineEdit* field,
               const std::function<bool(std::string text, std::string& message)>& check) const;
    // A whole number in the range the engine accepts for the setting
    // (the properties file's table of settings): "Please enter a positive
    // integer" or "Please enter an integer between <min> and <max>". An
    // empty box passes only when emptyPasses.
    bool failsNumber(Invalid& invalid, QLineEdit* field, VLSettingId setting, bool emptyPasses) const;
    // Marks the form edited when the person changes the text.
    void watchText(QLineEdit* field);
    // A switch the person clicks marks the form edited: always, or with
    // differsFromStored given, only when the click makes the switch differ
    // from what is stored (unless the rules say every click edits).
    void watchClick(QAbstractButton* button, std::function<bool()> differsFromStored = nullptr);
    // Whether the stored values a click compares with are there.
    virtual bool hasStored() const { return true; }
    // Marks the form edited unless it is being filled.
    void markEdited();
    // Edits made between these are the form's own and mark nothing.
    void beginFill() { ++filling_; }
    void endFill() { --filling_; }
    bool filling() const { return filling_ > 0; }

    // An OK box with the rules' title, no icon.
    void showMessage(const QString& text);
    // An OK and Cancel question; true for OK.
    bool ask(const QString& text, const QString& title);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FormRules rules_;
    DialogService* dialogs_ = nullptr;
    QString firstTopic_;
    bool edited_ = false;
    int filling_ = 0;
    QString topic_;
    QString focusTopic_;
    std::map<QObject*, QString> topics_;
    std::map<QWidget*, QString> captions_;
};

// The text of a line edit as the model's checks take it.
std::string FormText(const QLineEdit* field);
// The number in a box: 0 for an empty one; false for anything but digits
// (or more of them than any setting holds).
bool FormNumber(const QLineEdit* field, long long& value);
// True when the box holds another number than stored (anything that is no
// number differs).
bool NumberDiffers(const QLineEdit* field, long long stored);
