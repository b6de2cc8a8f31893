// The list editor of the settings forms: an edit field above a list that is
// always shown (unsorted), and "Add" and "Remove" beside them, both
// disabled at first. The list is the setting; text left in the edit field
// is not part of it.
//
// - Typing into the edit field enables "Add" and disables "Remove"; a click
//   on a list item does the reverse.
// - Enter in the edit field, or "Add", appends the text exactly as typed
//   (not trimmed, duplicates allowed) and empties the field; an empty text
//   adds nothing. A list of paths refuses a text that does not begin with
//   "/" ("Absolute path name is required (start with a /)", titled with the
//   text); a list with a check (e-mail or IP addresses) refuses what the
//   check refuses, with its message. A refused text stays in the field,
//   selected, and "Add" stays enabled. Enter is the editor's: it never
//   reaches the sheet's default button.
// - "Remove" removes the selected item (nothing when none is selected).
// - After a button, the focus goes back to the edit field and the button
//   is disabled; every key, Enter and button signals edited.
//
// The model's list procedures reach it through combo(), the adapter of
// their ComboBox interface. Path refusals are shown through the model's
// dialogs (MainModule_dialogs), check refusals through the form's.
#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class ListEditor : public QWidget {
    Q_OBJECT
public:
    // name: the editor's object name (the edit field is name, the list
    // name + "List", the buttons buttons + "_0" and "_1").
    ListEditor(const QString& name, const QString& buttons, QWidget* parent = nullptr);
    ~ListEditor() override;

    QLineEdit* edit() const { return edit_; }
    QListWidget* list() const { return list_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }

    void setPathRule(bool on) { pathRule_ = on; }
    // A text must pass check before it is added; a refusal's message goes
    // to show (the form's box).
    void setCheck(std::function<bool(const std::string& text, std::string& message)> check,
                  std::function<void(const QString& message)> show);

    // The items, in list order.
    std::vector<std::string> items() const;
    // The list becomes the collection's texts, marking nothing.
    void fill(const std::vector<std::string>& collection);
    // True when the list holds exactly these texts in this order.
    bool equals(const std::vector<std::string>& collection) const;

    // What Enter and the buttons do.
    void enter();
    void clickAdd();
    void clickRemove();

    ComboBox& combo();

    // Disabling the editor disables its buttons; enabling it leaves them
    // off until typing or a click turns one on.
    void setEditorEnabled(bool enabled);

signals:
    void edited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Adapter;
    // Adds the edit text: false when it was refused (and the refusal shown).
    bool addText();

    QLineEdit* edit_;
    QListWidget* list_;
    QPushButton* add_;
    QPushButton* remove_;
    std::unique_ptr<Adapter> adapter_;
    bool pathRule_ = false;
    std::function<bool(const std::string&, std::string&)> check_;
    std::function<void(const QString&)> show_;
    int quiet_ = 0;
};
