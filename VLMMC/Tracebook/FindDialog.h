// The console's Find dialog over the activity log: "Find what", "Match
// whole word only", "Match case", the direction (up or down, down first)
// and "Find Next". It is modeless, so the console goes on working while it
// is open, and there is one at a time for the whole console: opening it
// while it is open does nothing. It closes with the view it searches.
#pragma once
#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class FindDialog : public QDialog {
    Q_OBJECT

public:
    // Opens the dialog for owner (the view searched), over owner's window,
    // with text in "Find what" (at most 255 characters); none when a Find
    // dialog is open already.
    static FindDialog* open(QWidget* owner, const QString& text);
    // The dialog that is open, or none.
    static FindDialog* current();

signals:
    // "Find Next" with what to find, kSearchMatchCase and kSearchWholeWord,
    // and whether to search down.
    void findNext(const QString& text, unsigned flags, bool down);

private:
    FindDialog(QWidget* owner, const QString& text);
    void updateButton();

    QLineEdit* findWhat_;
    QCheckBox* wholeWord_;
    QCheckBox* matchCase_;
    QRadioButton* up_;
    QRadioButton* down_;
    QPushButton* findNext_;
};
