// A settings group's form: the fields of the group's sections of one
// properties document, laid out once and held by both of the group's
// hosts, its property page and its result-view control.
//
// The contract a host keeps (the page host, SettingsPage, is one; a
// result-view control, which holds a document of its own, is the other):
//
// - setRules, setDialogs and setHelp before bind. Forms never ask which
//   host they sit in: where a page and a control differ, the host says so
//   through FormRules.
// - bind(doc) attaches the form to doc's section objects (doc is not
//   owned and must outlive the binding) and fills every field from them;
//   the form is then not edited. bind(nullptr) lets go of the document;
//   the fields keep what they show. A host that reloads its document
//   binds again.
// - The form marks itself edited as the person edits it and signals
//   editedChanged; the host shows that (Apply enabled). The host clears it
//   by setEdited(false) or by store().
// - Apply, in the host: differs() (nothing to do when false); validate()
//   (false: the first failing field's check message has been shown, the
//   field has the focus and its text is selected, and the form is edited;
//   nothing is stored); store() (fields into the sections, the form no
//   longer edited); applySections() (the sections into the document,
//   nothing written to disk); then the host saves the document, with
//   PropXMLObj::saveSections(group().sections) so that what another writer
//   saved meanwhile in other sections survives.
// - Help: helpTopic() is the topic of the field that had the focus last
//   (the group's first topic until one had it); focusTopic() is the same
//   but emptied when that field loses the focus. F1 anywhere in the form
//   signals helpRequested with helpTopic().
// - Boxes (check messages, questions) go to the host's dialog service with
//   the rules' title, and so do the folder and file pickers.
#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "SettingsGroups.h"

class DialogService;
class QAbstractButton;
class QLineEdit;
class PropXMLObj;

// Where a group's page and its result-view control behave differently.
struct FormRules {
    // Title of the boxes the form shows without a title of their own: the
    // snap-in's for a page, the control library's for a control.
    QString appTitle = QStringLiteral("VLPremier");
    // Every click on a switch marks the form edited (the controls). Without
    // it a switch that a page compares with its stored value marks the form
    // only when the click makes the two differ.
    bool everyClickEdits = false;
};

class SettingsForm : public QWidget {
    Q_OBJECT
public:
    const SettingsGroup& group() const { return group_; }

    void setRules(const FormRules& rules) { rules_ = rules; }
    const FormRules& rules() const { return rules_; }
    // Not owned; none: boxes are answered OK and pickers cancelled.
    void setDialogs(DialogService* dialogs) { dialogs_ = dialogs; }
    DialogService* dialogs() const { return dialogs_; }

    void bind(PropXMLObj* doc);
    PropXMLObj* document() const { return doc_; }
    bool isBound() const { return doc_ != nullptr; }

    // True when any field differs from what the sections hold.
    virtual bool differs() const = 0;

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

    // Every field into its section's property; the form is then not edited.
    virtual void store() = 0;
    // Writes the sections into the document, in the group's order.
    virtual void applySections() = 0;

    bool isEdited() const { return edited_; }
    void setEdited(bool edited);

    QString helpTopic() const { return topic_; }
    QString focusTopic() const { return focusTopic_; }
    // Back to the group's first topic (a page's Initialize does so).
    void resetTopic();

signals:
    void editedChanged(bool edited);
    void helpRequested(const QString& topic);

protected:
    SettingsForm(const SettingsGroup& group, QWidget* parent);

    // Fills every field from the bound sections (edits it makes are not
    // the person's and mark nothing).
    virtual void fill() = 0;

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
    // A whole number in the range the engine accepts for the setting at
    // path (the properties file's table of settings): "Please enter a
    // positive integer" or "Please enter an integer between <min> and
    // <max>". An empty box passes only when emptyPasses.
    bool failsNumber(Invalid& invalid, QLineEdit* field, const char* path, bool emptyPasses) const;
    // Marks the form edited when the person changes the text.
    void watchText(QLineEdit* field);
    // A switch the person clicks marks the form edited: always, or with
    // stored given, only when the click makes the switch differ from it
    // (unless the rules say every click edits).
    void watchClick(QAbstractButton* button, std::function<bool()> differsFromStored = nullptr);
    // Marks the form edited unless it is being filled.
    void markEdited();
    bool filling() const { return filling_ > 0; }

    // The document's section objects (the form must be bound).
    PropXMLObj& doc() const { return *doc_; }

    // An OK box with the rules' title, no icon.
    void showMessage(const QString& text);
    // An OK and Cancel question; true for OK.
    bool ask(const QString& text, const QString& title);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const SettingsGroup& group_;
    FormRules rules_;
    DialogService* dialogs_ = nullptr;
    PropXMLObj* doc_ = nullptr;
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
