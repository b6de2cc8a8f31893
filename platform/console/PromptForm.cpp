/*
 * Builds the fixed-layout prompt dialog from the object names a subclass passes, and keeps the box
 * empty around every showing. okClicked records Accepted and value_ before done runs, because done
 * clears the box; reject covers every other way of closing.
 */
#include "PromptForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The layout is drawn in twips, 15 to a pixel.
QRect twips(int left, int top, int width, int height) { return {left / 15, top / 15, width / 15, height / 15}; }

}  // namespace

PromptForm::PromptForm(const Names& names, bool secret, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      label_(new QLabel(names.label, this)),
      text_(new QLineEdit(this)),
      ok_(new QPushButton("OK", this)),
      cancel_(new QPushButton("Cancel", this)) {
    setWindowTitle(names.caption);
    setModal(true);
    label_->setObjectName("Label1");
    text_->setObjectName(names.textBox);
    ok_->setObjectName(names.ok);
    cancel_->setObjectName(names.cancel);
    // A secret prompt masks what is typed.
    if (secret) text_->setEchoMode(QLineEdit::Password);
    // Example: twips(240, 120, 3975, 255) gives (16, 8, 265, 17) pixels; integer division drops
    // any remainder.
    label_->setGeometry(twips(240, 120, 3975, 255));
    text_->setGeometry(twips(240, 480, 3855, 375));
    ok_->setGeometry(twips(720, 1080, 1215, 375));
    cancel_->setGeometry(twips(2400, 1080, 1215, 375));
    ok_->setDefault(true);
    // 4305 × 1575 twips is a fixed 287 × 105 pixels.
    setFixedSize(twips(0, 0, 4305, 1575).size());
    connect(ok_, &QPushButton::clicked, this, [this] { okClicked(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

QString PromptForm::labelText() const { return label_->text(); }

void PromptForm::okClicked() {
    // Read before done, which clears the box.
    Accepted = !text_->text().isEmpty();
    if (Accepted) value_ = text_->text();
    // An empty box ends as Rejected and leaves value_ as it was.
    done(Accepted ? QDialog::Accepted : QDialog::Rejected);
}

// Cancel, Escape and the window's close.
void PromptForm::reject() {
    Accepted = false;
    QDialog::reject();
}

void PromptForm::showEvent(QShowEvent* event) {
    text_->clear();
    text_->setFocus();
    QDialog::showEvent(event);
}

void PromptForm::done(int result) {
    // QDialog::reject also ends in done, so every way of closing clears the box.
    text_->clear();
    QDialog::done(result);
}
