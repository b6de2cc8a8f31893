// The SSL group: HTTPS on or off, the HTTPS listener's address and port,
// the web server's port for requests that came over HTTPS and whether the
// engine encrypts towards it, the pass-phrase prompt, and the certificate,
// key, certificate-authority, Diffie-Hellman and random-seed files
// (SSLObj). "Enable SSL" enables every other field; the checks run on the
// fields whether they are enabled or not.
#pragma once
#include <map>

#include "SettingsForm.h"

class QCheckBox;
class QLabel;
class QPushButton;

class SSLForm : public SettingsForm {
    Q_OBJECT
public:
    explicit SSLForm(QWidget* parent = nullptr);

    bool differs() const override;
    Invalid firstInvalid() const override;
    void store() override;
    void applySections() override;

    void enableSSLControls(bool enabled);
    // The text box of a field number: 0 listen port, 1 certificate, 2 key,
    // 5 listen address, 6 web-server port, 7 CA certificates, 8 DH
    // parameters, 9 random seed.
    QLineEdit* field(int index) const { return txt_.at(index); }
    // The Open dialog of a file field's Browse button (1, 2, 7, 8, 9).
    void browse(int index);

protected:
    void fill() override;

private:
    QCheckBox* chkEnableSSL_;
    QCheckBox* chkSSLSupport_[2];  // 0 prompt for the pass phrase, 1 encrypt to the web server
    std::map<int, QLineEdit*> txt_;
    std::map<int, QLabel*> lbl_;
    std::map<int, QPushButton*> cmd_;
};
