/*
 * Builds the remote-administration form and binds it to the document's Farsteward section. The
 * switch's clicks mark the form edited and run enableControls, which also runs at the end of fill.
 * The confirmation box stays disabled until the person types into the first password box.
 * firstInvalid checks the port, the listen address, then the password pair. store writes every
 * field and hashes a new password, but asks about the reset at most once per form. After each fill
 * or store, both password boxes are left empty.
 */
#include "FarstewardForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "InputChecks.h"
#include "ListEditor.h"
#include "VLPassword.h"

FarstewardForm::FarstewardForm(QWidget* parent)
    : SettingsForm(*SettingsGroup_byPageClass(u"Farstewardship"), parent) {
    auto* frame = new QGroupBox(this);
    auto* grid = new QGridLayout(frame);
    chkEnable_ = new QCheckBox(tr("Enable Remote Administration"), frame);
    chkEnable_->setObjectName("chkEnable");
    setTopic(chkEnable_, "enable.html");
    watchClick(chkEnable_);
    // watchClick marks the form edited; this connection syncs the fields to the switch.
    connect(chkEnable_, &QCheckBox::clicked, this, [this](bool on) { enableControls(on); });

    // captions and names are parallel arrays, and their index is also the index into labels_.
    const char* captions[5] = {"Client IP's", "Listen IP", "Listen Port", "Password", "Confirm Password"};
    const char* names[5] = {"Label4", "Label1", "Label3", "Label6", "Label7"};
    for (int i = 0; i < 5; ++i) {
        labels_[i] = new QLabel(tr(captions[i]), frame);
        labels_[i]->setObjectName(names[i]);
    }
    cboClientIPs_ = new ListEditor("cboClientIPs", "cmdFarsteward", frame);
    cboClientIPs_->setCheck([](const std::string& t, std::string& m) { return IsValidIPAddress(t, m); },
                            [this](const QString& m) { showMessage(m); });
    setCaption(cboClientIPs_->edit(), tr(captions[0]));
    setTopic(cboClientIPs_->edit(), "client-ips.html");
    setTopic(cboClientIPs_->list(), "client-ips.html");
    connect(cboClientIPs_, &ListEditor::edited, this, [this] { markEdited(); });
    txtListenIP_ = textField("txtListenIP", tr(captions[1]), "listen-ip.html");
    txtPortNo_ = textField("txtPortNo", tr(captions[2]), "listen-port.html");
    // Narrowed to about ten average characters, enough for a port number.
    txtPortNo_->setMaximumWidth(txtPortNo_->fontMetrics().averageCharWidth() * 10);
    for (int i = 0; i < 2; ++i) {
        txtPassword_[i] = textField(QString("txtPassword_%1").arg(i), tr(captions[3 + i]), "password.html");
        txtPassword_[i]->setEchoMode(QLineEdit::Password);
    }
    // A new password is typed first, then confirmed.
    connect(txtPassword_[0], &QLineEdit::textChanged, this, [this] {
        // The confirmation box follows the first box's enabled state after any change the person
        // makes, even one that empties the box; changes made while the form is filling leave it
        // alone.
        if (!filling()) txtPassword_[1]->setEnabled(txtPassword_[0]->isEnabled());
    });

    grid->addWidget(chkEnable_, 0, 0, 1, 2);
    grid->addWidget(labels_[0], 1, 0, Qt::AlignTop);
    grid->addWidget(cboClientIPs_, 1, 1);
    grid->addWidget(labels_[1], 2, 0);
    grid->addWidget(txtListenIP_, 2, 1);
    grid->addWidget(labels_[2], 3, 0);
    grid->addWidget(txtPortNo_, 3, 1);
    grid->addWidget(labels_[3], 4, 0);
    grid->addWidget(txtPassword_[0], 4, 1);
    grid->addWidget(labels_[4], 5, 0);
    grid->addWidget(txtPassword_[1], 5, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addStretch(1);

    // Nine widgets chained pairwise give eight setTabOrder calls, so Tab runs from the switch
    // through the list's parts to the confirmation box.
    QWidget* order[] = {chkEnable_, cboClientIPs_->edit(), cboClientIPs_->list(), cboClientIPs_->addButton(),
                        cboClientIPs_->removeButton(), txtListenIP_, txtPortNo_, txtPassword_[0], txtPassword_[1]};
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) setTabOrder(order[i - 1], order[i]);
}

// The listen address stays editable whatever the switch shows.
void FarstewardForm::enableControls(bool enabled) {
    // Setting the switch here keeps it in agreement with the fields when fill calls this with the
    // stored value.
    chkEnable_->setChecked(enabled);
    cboClientIPs_->setEditorEnabled(enabled);
    txtPortNo_->setEnabled(enabled);
    for (QLabel* l : labels_) l->setEnabled(enabled);
    // The loop disabled every label, so the "Listen IP" label is enabled again here to match its
    // box.
    labels_[1]->setEnabled(true);
    txtPassword_[0]->setEnabled(enabled);
    // The confirmation box is always disabled here; only typing a new password enables it.
    txtPassword_[1]->setEnabled(false);
}

void FarstewardForm::fill() {
    const FarstewardObj& f = doc().Farsteward();
    cboClientIPs_->fill(f.entries);
    txtPortNo_->setText(QString::fromStdString(f.ListenPort));
    for (QLineEdit* box : txtPassword_) box->clear();
    // "(unchanged)" shows only when a hash is stored; with none, the box shows no hint.
    txtPassword_[0]->setPlaceholderText(f.password.empty() ? QString() : tr("(unchanged)"));
    txtListenIP_->setText(QString::fromStdString(f.ListenIP));
    // enableControls runs after the boxes are cleared, so it leaves the confirmation box disabled.
    enableControls(f.Enable);
}

bool FarstewardForm::differs() const {
    const FarstewardObj& f = doc().Farsteward();
    // The stored hash cannot be compared with typed text, so any text in the password box counts
    // as a change.
    return FormText(txtPortNo_) != f.ListenPort || !cboClientIPs_->equals(f.entries) ||
           chkEnable_->isChecked() != f.Enable || !txtPassword_[0]->text().isEmpty() ||
           FormText(txtListenIP_) != f.ListenIP;
}

SettingsForm::Invalid FarstewardForm::firstInvalid() const {
    // An enabled console needs a port and a password: the engine starts
    // none without a port and lets no one in without a password.
    const bool on = chkEnable_->isChecked();
    Invalid invalid;
    // The port may be empty only while the console is off; the listen address is checked in both
    // states.
    if (failsNumber(invalid, txtPortNo_, VLS_REMOTE_ADMIN_LISTEN_PORT, !on) ||
        fails(invalid, txtListenIP_, IsValidIPAddress))
        return invalid;
    // A typed password needs an identical confirmation: "abc" against "ab" is reported on the
    // confirmation box.
    if (!txtPassword_[0]->text().isEmpty() && txtPassword_[0]->text() != txtPassword_[1]->text())
        return {txtPassword_[1], captionOf(txtPassword_[1]),
                tr("Password could not be confirmed, please reenter the password")};
    // A blank password is refused only while the console is on and no hash is stored yet.
    if (on && txtPassword_[0]->text().isEmpty() && doc().Farsteward().password.empty())
        return {txtPassword_[0], captionOf(txtPassword_[0]), tr("Password cannot be blank")};
    return {};
}

void FarstewardForm::store() {
    FarstewardObj& f = doc().Farsteward();
    f.entries = cboClientIPs_->items();
    f.ListenPort = FormText(txtPortNo_);
    f.ListenIP = FormText(txtListenIP_);
    f.Enable = chkEnable_->isChecked();
    const QString fresh = txtPassword_[0]->text();
    // Once the person answers OK, later stores skip the question. When they answer Cancel, the
    // stored password is kept, but the typed text is still cleared below.
    if (!fresh.isEmpty() && (resetConfirmed_ || ask(tr("Do you want to reset the password?"), tr("Reset Password")))) {
        resetConfirmed_ = true;
        std::string hash = VLPassword_hash(fresh.toUtf8().constData());
        // An empty hash means hashing failed; the stored password is then kept and a message is
        // shown.
        if (hash.empty())
            showMessage(tr("The password could not be stored: no random salt could be made."));
        else
            f.password = hash;
    }
    // The typed password goes from the fields once it was used or declined.
    for (QLineEdit* box : txtPassword_) box->clear();
    txtPassword_[1]->setEnabled(false);
    // The hint is refreshed because a new hash may just have been stored.
    txtPassword_[0]->setPlaceholderText(f.password.empty() ? QString() : tr("(unchanged)"));
    setEdited(false);
}

// Only the Farsteward section is applied.
void FarstewardForm::applySections() { doc().Farsteward().apply(); }
