// The alert group: mail alerts through an SMTP server (on or off, server,
// port, subject, sender, recipient addresses; SMTPAlertObj) and network
// messages (on or off, recipient names; NetAlertObj). Each group's switch
// enables its fields; a disabled group keeps its values and is stored and
// compared as it stands. Mail recipients are checked as addresses when
// they are added.
#pragma once
#include "SettingsForm.h"

class ListEditor;
class QCheckBox;
class QLabel;

class AlarmcallForm : public SettingsForm {
    Q_OBJECT
public:
    explicit AlarmcallForm(QWidget* parent = nullptr);

    bool differs() const override;
    Invalid firstInvalid() const override;
    void store() override;
    void applySections() override;

    void enableNetControls(bool enabled);
    void enableSMTPControls(bool enabled);

protected:
    void fill() override;

private:
    QCheckBox* chkEnableSMTP_;
    QLineEdit* txtSMTP_[4];   // server, port, subject, sender
    QLabel* lblSMTP_[5];      // the four boxes' labels, then "Recipients"
    ListEditor* cboSMTP_;
    QCheckBox* chkEnableNet_;
    QLabel* lblNet_;
    ListEditor* cboNet_;
};
