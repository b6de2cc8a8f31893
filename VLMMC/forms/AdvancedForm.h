// The advanced group: the engine's tuning numbers (connections, listen
// queue, keep-alive time-out), three switches (hide the server's
// identity, passive mode, page-script processing) and the allowed HTTP
// methods (AdvObj, at the root of the document). Numbers are checked
// against the ranges the engine accepts before anything is stored.
#pragma once
#include "SettingsForm.h"

class ListEditor;
class QRadioButton;

class AdvancedForm : public SettingsForm {
    Q_OBJECT
public:
    explicit AdvancedForm(QWidget* parent = nullptr);

    bool differs() const override;
    Invalid firstInvalid() const override;
    void store() override;
    void applySections() override;

    // 0 max connections, 1 max listen queue, 2 keep-alive time-out.
    QLineEdit* number(int index) const { return txt_[index]; }
    // 0/1 hide identity on/off, 2/3 passive mode on/off, 5/4 scripts on/off.
    QRadioButton* option(int index) const { return opt_[index]; }
    ListEditor* methods() const { return methods_; }

protected:
    void fill() override;

private:
    QLineEdit* txt_[3];
    QRadioButton* opt_[6];
    ListEditor* methods_;
};
