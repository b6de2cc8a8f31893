// The remote-administration group: the engine's browser console on or
// off, the client addresses it admits, its listen address and port, and
// its password (FarstewardObj). The password is stored only as the salted
// hash the engine checks (VLPassword); no stored form of it is ever put in
// a field. Both password boxes start empty: left empty they keep the
// stored password, filled alike they set a new one (after one "Do you want
// to reset the password?" per form). Every field is stored whether the
// console is on or off.
#pragma once
#include "SettingsForm.h"

class ListEditor;
class QCheckBox;
class QLabel;

class FarstewardForm : public SettingsForm {
    Q_OBJECT
public:
    explicit FarstewardForm(QWidget* parent = nullptr);

    bool differs() const override;
    Invalid firstInvalid() const override;
    void store() override;
    void applySections() override;

    void enableControls(bool enabled);

protected:
    void fill() override;

private:
    QCheckBox* chkEnable_;
    ListEditor* cboClientIPs_;
    QLineEdit* txtListenIP_;
    QLineEdit* txtPortNo_;
    QLineEdit* txtPassword_[2];  // the password and its confirmation
    QLabel* labels_[5];          // "Client IP's", "Listen IP", "Listen Port", "Password", "Confirm Password"
    // The person answered OK to the reset question once on this form.
    bool resetConfirmed_ = false;
};
