// A modal form that asks for one line of text: a label, a text box, OK and
// Cancel, at fixed places in a fixed-size window.
//
// OK on a non-empty text accepts it exactly as typed (a text of blanks
// counts); OK on an empty box, Cancel, Escape and the window's close accept
// nothing and leave the last accepted text as it was. The box starts empty
// at every showing and is emptied again when the form closes, so what was
// typed does not stay in the widget.
#pragma once
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class PromptForm : public QDialog {
public:
    // True when the last showing ended with OK on a non-empty text.
    bool Accepted = false;

    QString labelText() const;
    QLineEdit* textBox() const { return text_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    void reject() override;

protected:
    struct Names {
        const char* caption;
        const char* label;
        const char* textBox;
        const char* ok;
        const char* cancel;
    };
    PromptForm(const Names& names, bool secret, QWidget* parent);

    void showEvent(QShowEvent* event) override;
    void done(int result) override;

    // The last accepted text.
    QString value_;

private:
    void okClicked();

    QLabel* label_;
    QLineEdit* text_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
