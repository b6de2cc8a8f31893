/*
 * Builds the SSL settings page and moves values between its widgets and the document's SSLObj.
 * Text fields, labels and Browse buttons live in maps keyed by a field number. The file fields
 * come from kFiles, so construction, browsing, filling, comparing and storing all walk the same
 * table. "Enable SSL" runs enableSSLControls on a click and again at the end of fill. The validity
 * check looks at the address and both ports first, then demands a certificate file while SSL is
 * on.
 */
#include "SSLForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Conversions.h"
#include "DialogService.h"
#include "InputChecks.h"

namespace {

// Each filter is a series of description and pattern pairs, all separated by "|".
const char* const kCertFilter = "Certificate file (*.cer;*.crt;*.pem)|*.cer;*.crt;*.pem|All Files (*.*)|*.*";

// The file fields: index, caption, topic, Open dialog filter, property.
struct FileField {
    int index;
    const char* caption;
    const char* topic;
    const char* filter;
    std::string SSLObj::*value;
};
// The indices here are the keys of txt_, lbl_ and cmd_; 0, 5 and 6 are the address and port
// fields, which are added separately.
const FileField kFiles[] = {
    {1, "Certificate File", "cert-file.html", kCertFilter, &SSLObj::CertFile},
    {2, "Certificate Key File", "cert-key-file.html",
     "Certificate file (*.cer;*.crt;*.pem)|*.cer;*.crt;*.pem|Key file (*.key)|*.key|All Files (*.*)|*.*",
     &SSLObj::CertKeyFile},
    {7, "CA Certificate File", "ca-cert-file.html", kCertFilter, &SSLObj::CACertFile},
    {8, "DH Parameters File", "dh-file.html", "DH parameters (*.pem)|*.pem|All Files (*.*)|*.*", &SSLObj::DHFile},
    {9, "Random Seed File", "random-file.html", "All Files (*.*)|*.*", &SSLObj::RandomFile},
};

// The two ports: 0 stands for the engine's default and shows empty.
QString portText(int32_t port) { return QString::fromStdString(VarToString(port)); }

}  // namespace

SSLForm::SSLForm(QWidget* parent) : SettingsForm(*SettingsGroup_byPageClass(u"SSL"), parent) {
    auto* frame = new QGroupBox(this);
    auto* grid = new QGridLayout(frame);
    chkEnableSSL_ = new QCheckBox(tr("Enable SSL"), frame);
    chkEnableSSL_->setObjectName("chkEnableSSL");
    setTopic(chkEnableSSL_, "ssl.html");
    // Marks the page only when the box departs from the stored value.
    watchClick(chkEnableSSL_, [this] { return chkEnableSSL_->isChecked() != doc().SSL().Enable; });
    connect(chkEnableSSL_, &QCheckBox::clicked, this, [this](bool on) { enableSSLControls(on); });
    grid->addWidget(chkEnableSSL_, 0, 0, 1, 4);

    // Adds a label and a text field under one number in lbl_ and txt_, with the label at the given
    // column and the field just right of it.
    auto addText = [&](int index, const char* caption, const char* topic, int row, int column) {
        lbl_[index] = new QLabel(tr(caption), frame);
        lbl_[index]->setObjectName(QString("lblSSLSupport_%1").arg(index));
        txt_[index] = textField(QString("txtSSLSupport_%1").arg(index), tr(caption), topic);
        grid->addWidget(lbl_[index], row, column);
        grid->addWidget(txt_[index], row, column + 1);
    };
    addText(5, "SSL Listen IP", "listen-ip.html", 1, 0);
    addText(0, "SSL Listen Port", "listen-port.html", 2, 0);
    const char* checks[2] = {"Prompt For Passphrase", "Encrypt To Web Server"};
    const char* checkTopics[2] = {"prompt-passphrase.html", "encrypt-to-web-server.html"};
    for (int i = 0; i < 2; ++i) {
        chkSSLSupport_[i] = new QCheckBox(tr(checks[i]), frame);
        chkSSLSupport_[i]->setObjectName(QString("chkSSLSupport_%1").arg(i));
        setTopic(chkSSLSupport_[i], checkTopics[i]);
        watchClick(chkSSLSupport_[i]);
    }
    grid->addWidget(chkSSLSupport_[1], 3, 0, 1, 2);
    addText(6, "SSL Web Server Port", "web-server-port.html", 3, 2);
    grid->addWidget(chkSSLSupport_[0], 4, 0, 1, 2);
    // The file fields take one row each, from row 5 down.
    int row = 5;
    for (const FileField& f : kFiles) {
        addText(f.index, f.caption, f.topic, row, 0);
        // The text field is moved to span columns 1 and 2 so its Browse button fits in column 3.
        grid->removeWidget(txt_[f.index]);
        grid->addWidget(txt_[f.index], row, 1, 1, 2);
        cmd_[f.index] = new QPushButton(tr("Browse"), frame);
        cmd_[f.index]->setObjectName(QString("cmdSSLSupport_%1").arg(f.index));
        cmd_[f.index]->setAutoDefault(false);
        const int index = f.index;
        // The index is copied by value, so each button opens its own field's dialog.
        connect(cmd_[f.index], &QPushButton::clicked, this, [this, index] { browse(index); });
        grid->addWidget(cmd_[f.index], row, 3);
        ++row;
    }
    // The two port fields are kept to about ten average characters.
    for (int port : {0, 6}) txt_[port]->setMaximumWidth(txt_[port]->fontMetrics().averageCharWidth() * 10);
    // Column 1 takes the spare width.
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addStretch(1);

    // Tab order follows the rows: listen address, listen port, encrypt box, web-server port,
    // pass-phrase box, then each file field before its Browse button.
    QWidget* order[] = {chkEnableSSL_, txt_[5], txt_[0], chkSSLSupport_[1], txt_[6], chkSSLSupport_[0],
                        txt_[1],       cmd_[1], txt_[2], cmd_[2],           txt_[7], cmd_[7],
                        txt_[8],       cmd_[8], txt_[9], cmd_[9]};
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) setTabOrder(order[i - 1], order[i]);
}

// Finds the kFiles entry for the index; an index without one does nothing.
void SSLForm::browse(int index) {
    for (const FileField& f : kFiles) {
        if (f.index != index) continue;
        // Without a dialog service, or on an empty answer, the field keeps its text.
        QString file = dialogs() ? dialogs()->openFile(tr("Select file"), QString(), f.filter, this) : QString();
        if (!file.isEmpty()) txt_[index]->setText(file);
        return;
    }
}

// Covers every numbered label, field and button and both option boxes; "Enable SSL" is not
// touched.
void SSLForm::enableSSLControls(bool enabled) {
    for (auto& [i, w] : lbl_) w->setEnabled(enabled);
    for (auto& [i, w] : txt_) w->setEnabled(enabled);
    for (auto& [i, w] : cmd_) w->setEnabled(enabled);
    for (QCheckBox* c : chkSSLSupport_) c->setEnabled(enabled);
}

void SSLForm::fill() {
    const SSLObj& s = doc().SSL();
    chkEnableSSL_->setChecked(s.Enable);
    txt_[5]->setText(QString::fromStdString(s.ListenIP));
    txt_[0]->setText(portText(s.ListenPort));
    chkSSLSupport_[1]->setChecked(s.EncryptToWebServer);
    txt_[6]->setText(portText(s.WebServerPort));
    chkSSLSupport_[0]->setChecked(s.PromptPassphrase);
    for (const FileField& f : kFiles) txt_[f.index]->setText(QString::fromStdString(s.*f.value));
    // Matches the enabled state to the Enable value just set.
    enableSSLControls(chkEnableSSL_->isChecked());
}

bool SSLForm::differs() const {
    const SSLObj& s = doc().SSL();
    // at() is used because the maps are const here; the ports are compared through NumberDiffers
    // rather than as text.
    if (chkEnableSSL_->isChecked() != s.Enable || FormText(txt_.at(5)) != s.ListenIP ||
        NumberDiffers(txt_.at(0), s.ListenPort) || chkSSLSupport_[1]->isChecked() != s.EncryptToWebServer ||
        NumberDiffers(txt_.at(6), s.WebServerPort) || chkSSLSupport_[0]->isChecked() != s.PromptPassphrase)
        return true;
    for (const FileField& f : kFiles)
        if (FormText(txt_.at(f.index)) != s.*f.value) return true;
    return false;
}

SettingsForm::Invalid SSLForm::firstInvalid() const {
    // An empty port is stored as 0, which the engine takes as its default.
    Invalid invalid;
    // The checks run in order (listen address, listen port, web-server port), and the first
    // failure is returned.
    if (fails(invalid, txt_.at(5), IsValidIPAddress) || failsNumber(invalid, txt_.at(0), VLS_SSL_LISTEN_PORT, true) ||
        failsNumber(invalid, txt_.at(6), VLS_SSL_WEB_SERVER_PORT, true))
        return invalid;
    // The engine does not start with SSL on and no certificate.
    if (chkEnableSSL_->isChecked() && IsBlankText(FormText(txt_.at(1))))
        return {txt_.at(1), captionOf(txt_.at(1)), tr("A certificate file is required while SSL is enabled")};
    return {};
}

void SSLForm::store() {
    SSLObj& s = doc().SSL();
    s.Enable = chkEnableSSL_->isChecked();
    s.ListenIP = FormText(txt_[5]);
    long long port = 0;
    // One variable serves both ports; a port whose text is not a number keeps its stored value.
    if (FormNumber(txt_[0], port)) s.ListenPort = static_cast<int32_t>(port);
    s.EncryptToWebServer = chkSSLSupport_[1]->isChecked();
    if (FormNumber(txt_[6], port)) s.WebServerPort = static_cast<int32_t>(port);
    s.PromptPassphrase = chkSSLSupport_[0]->isChecked();
    // Every file path is stored exactly as its text stands.
    for (const FileField& f : kFiles) s.*f.value = FormText(txt_[f.index]);
    setEdited(false);
}

void SSLForm::applySections() { doc().SSL().apply(); }
