/*
 * Builds a modeless Find dialog and keeps at most one visible at a time through a static QPointer.
 * open refuses while current() finds a visible dialog; otherwise it creates one, records it and
 * shows it, and WA_DeleteOnClose deletes it on close, which nulls the pointer. Find Next turns the
 * two check boxes into search flags and emits findNext with the text and the direction, leaving
 * the search to whatever is connected. The button stays disabled while the text is empty.
 */
#include "FindDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "TextSearch.h"

namespace {

// The longest text the dialog takes.
constexpr int kFindTextMax = 255;

QPointer<FindDialog>& openDialog() {
    // QPointer turns null when the dialog is destroyed, so the static never refers to a deleted
    // dialog.
    static QPointer<FindDialog> dialog;
    return dialog;
}

}  // namespace

// A dialog closed a moment ago waits for its deletion hidden: it no longer
// counts.
FindDialog* FindDialog::current() {
    FindDialog* d = openDialog().data();
    return d && d->isVisible() ? d : nullptr;
}

FindDialog* FindDialog::open(QWidget* owner, const QString& text) {
    // While one is showing, open returns null instead of a second dialog, and callers must handle
    // that null.
    if (current()) return nullptr;
    auto* dialog = new FindDialog(owner, text);
    openDialog() = dialog;
    dialog->show();
    return dialog;
}

// Parented to owner's top-level window rather than owner itself; owner must not be null, since it
// is dereferenced here.
FindDialog::FindDialog(QWidget* owner, const QString& text) : QDialog(owner->window()) {
    setObjectName("FindDialog");
    setWindowTitle(tr("Find"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    auto* label = new QLabel(tr("Fi&nd what:"), this);
    findWhat_ = new QLineEdit(this);
    findWhat_->setObjectName("findWhat");
    findWhat_->setMaxLength(kFindTextMax);
    // Longer text is cut to the field's 255-character limit. selectAll lets the first keystroke
    // replace it.
    findWhat_->setText(text.left(kFindTextMax));
    findWhat_->selectAll();
    label->setBuddy(findWhat_);

    wholeWord_ = new QCheckBox(tr("Match &whole word only"), this);
    wholeWord_->setObjectName("wholeWord");
    matchCase_ = new QCheckBox(tr("Match &case"), this);
    matchCase_->setObjectName("matchCase");

    auto* direction = new QGroupBox(tr("Direction"), this);
    up_ = new QRadioButton(tr("&Up"), direction);
    up_->setObjectName("up");
    down_ = new QRadioButton(tr("&Down"), direction);
    down_->setObjectName("down");
    // Down is the starting direction. The two radios share the group box as parent, so checking
    // one unchecks the other.
    down_->setChecked(true);
    auto* directionLayout = new QHBoxLayout(direction);
    directionLayout->addWidget(up_);
    directionLayout->addWidget(down_);

    findNext_ = new QPushButton(tr("&Find Next"), this);
    findNext_->setObjectName("findNext");
    // As the default button, it is triggered by Enter in the text field.
    findNext_->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName("cancel");

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(findWhat_, 0, 1, 1, 2);
    grid->addWidget(findNext_, 0, 3);
    auto* options = new QVBoxLayout;
    options->addWidget(wholeWord_);
    options->addWidget(matchCase_);
    options->addStretch();
    grid->addLayout(options, 1, 0, 1, 2);
    grid->addWidget(direction, 1, 2);
    grid->addWidget(cancel, 1, 3, Qt::AlignTop);

    connect(findWhat_, &QLineEdit::textChanged, this, &FindDialog::updateButton);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    connect(findNext_, &QPushButton::clicked, this, [this] {
        // With both boxes checked the flags are kSearchMatchCase | kSearchWholeWord. The third
        // argument is true when Down is chosen.
        const unsigned flags = (matchCase_->isChecked() ? kSearchMatchCase : 0u) |
                               (wholeWord_->isChecked() ? kSearchWholeWord : 0u);
        emit findNext(findWhat_->text(), flags, down_->isChecked());
    });
    // The dialog goes with the view it searches.
    connect(owner, &QObject::destroyed, this, &QWidget::close);
    // setText ran before the textChanged connection existed, so this call sets the button's first
    // state: an empty starting text leaves Find Next disabled.
    updateButton();
}

void FindDialog::updateButton() { findNext_->setEnabled(!findWhat_->text().isEmpty()); }
