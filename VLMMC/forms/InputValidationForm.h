// The input-validation group: form and cookie validation with their
// options, the clean-up of learned forms and cookies with their ages, and
// the special-character filters of the three kinds of text field
// (InputValidationObj). Each master switch enables what depends on it; the
// ages are checked whether their boxes are enabled or not.
#pragma once
#include "SettingsForm.h"

class QCheckBox;
class QLabel;

class InputValidationForm : public SettingsForm {
    Q_OBJECT
public:
    explicit InputValidationForm(QWidget* parent = nullptr);

    bool differs() const override;
    Invalid firstInvalid() const override;
    void store() override;
    void applySections() override;

    void enableFormValidationOptions(bool enabled);
    void enableStrictOption(bool enabled);
    void enableFormCleanupFields(bool enabled);
    void enableCookieCleanupFields(bool enabled);

protected:
    void fill() override;

private:
    QCheckBox* chkSBM_[4];             // form and cookie validation, form and cookie clean-up
    QCheckBox* chkFormValidation_[3];  // release on submit, action required, strict values
    QLineEdit* txtFormCleanup_[4];     // 0 seconds, 1 minutes, 2 hours, 3 days
    QLineEdit* txtCookieCleanup_[4];
    QLabel* label3_[8];                // the ages' unit labels, form clean-up first
    QLineEdit* txtSBM_[3];             // TEXT, TEXTAREA, PASSWORD
};
