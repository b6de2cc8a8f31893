// The server group: the protected web server's name and port, the
// engine's listen address and port, the site's internet host name and the
// site-test switch (HostcardObj, at the root of the document). The ports
// are held as typed; the checks run in the order of the fields on screen.
#pragma once
#include "SettingsForm.h"

class QRadioButton;

class HostcardForm : public SettingsForm {
    Q_OBJECT
public:
    explicit HostcardForm(QWidget* parent = nullptr);

    bool differs() const override;
    Invalid firstInvalid() const override;
    void store() override;
    void applySections() override;

    // The text boxes by their field numbers: 0 web-server name, 1 its port,
    // 2 listen port, 3 internet host name, 4 listen address.
    QLineEdit* field(int index) const { return txt_[index]; }

protected:
    void fill() override;

private:
    QLineEdit* txt_[5];
    QRadioButton* opt_[2];  // "True", "False"
};
