/*
 * Sets up the pass-phrase prompt, wipes the accepted pass phrase when asked, and centres the
 * window on its screen each time it is shown.
 */
#include "frmPassphrasePrompt.h"

#include <QScreen>

frmPassphrasePrompt::frmPassphrasePrompt(QWidget* parent)
    : PromptForm({"Passphrase for SSL", "Please enter the passphrase for the server:", "txtPassphrase",
                  "cmdPassphraseOK", "cmdPassphraseCancel"},
                 true, parent) {}

void frmPassphrasePrompt::clearPassphrase() {
    // Each character is overwritten before the text is emptied, so the old text does not stay in
    // the string's buffer.
    value_.fill(QChar(0));
    value_.clear();
    Accepted = false;
}

void frmPassphrasePrompt::showEvent(QShowEvent* event) {
    if (QScreen* s = screen()) {
        QRect area = s->geometry();
        move(area.left() + (area.width() - frameGeometry().width()) / 2,
             area.top() + (area.height() - frameGeometry().height()) / 2);
    }
    PromptForm::showEvent(event);
}
