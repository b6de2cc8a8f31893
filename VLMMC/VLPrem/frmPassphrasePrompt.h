// The form that asks for the pass phrase of the SSL private key. What is
// typed shows as "*"; the form stands centred on the screen.
#pragma once
#include "PromptForm.h"

class frmPassphrasePrompt : public PromptForm {
public:
    explicit frmPassphrasePrompt(QWidget* parent = nullptr);
    // The pass phrase accepted, as typed.
    const QString& Passphrase() const { return value_; }
    // Overwrites and empties the pass phrase once it was handed on.
    void clearPassphrase();

protected:
    void showEvent(QShowEvent* event) override;
};
