/*
 * Builds the alert form from two group boxes and binds them to the document's SMTPAlert and
 * NetAlert sections. The mail box has a switch, four text boxes (server, port, subject, sender)
 * and a recipient list; the network box has a switch and a recipient list. fill copies the
 * document into the widgets and sets each group's enabled state from its stored switch. differs
 * and store walk the same fields, firstInvalid checks only the port, and applySections applies
 * both sections. A click on either switch marks the form edited and also enables or disables that
 * group's fields.
 */
#include "AlarmcallForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "Conversions.h"
#include "InputChecks.h"
#include "ListEditor.h"

namespace {

// A label with an object name, parented to the group box whose grid holds it.
QLabel* label(const QString& text, const QString& name, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

}  // namespace

AlarmcallForm::AlarmcallForm(QWidget* parent) : SettingsForm(*SettingsGroup_byPageClass(u"Alarmcall"), parent) {
    auto* smtp = new QGroupBox(this);
    auto* grid = new QGridLayout(smtp);
    chkEnableSMTP_ = new QCheckBox(tr("Enable SMTP Alert"), smtp);
    chkEnableSMTP_->setObjectName("chkEnableSMTP");
    grid->addWidget(chkEnableSMTP_, 0, 0, 1, 2);
    struct Box {
        const char* caption;
        const char* topic;
    };
    // Each caption is both the label text and the name a failed check gives the box; the topic
    // becomes the help topic while the box has the focus.
    static const Box kBoxes[4] = {{"SMTP Server Name", "server.html"},
                                  {"SMTP Server Port", "port.html"},
                                  {"Subject", "subject.html"},
                                  {"From", "from.html"}};
    for (int i = 0; i < 4; ++i) {
        lblSMTP_[i] = label(tr(kBoxes[i].caption), QString("lblSMTP_%1").arg(i), smtp);
        txtSMTP_[i] = textField(QString("txtSMTP_%1").arg(i), tr(kBoxes[i].caption), kBoxes[i].topic);
        // The port box is narrowed to about ten average characters, so a five-digit port fits.
        if (i == 1) txtSMTP_[i]->setMaximumWidth(txtSMTP_[i]->fontMetrics().averageCharWidth() * 10);
        grid->addWidget(lblSMTP_[i], i + 1, 0);
        grid->addWidget(txtSMTP_[i], i + 1, 1);
    }
    lblSMTP_[4] = label(tr("Recipients"), "lblSMTP_4", smtp);
    cboSMTP_ = new ListEditor("cboSMTP", "cmdSMTP", smtp);
    // Only the mail list gets a check, IsValidEmail, together with a way to show its message in an
    // OK box; the network list gets no check.
    cboSMTP_->setCheck([](const std::string& t, std::string& m) { return IsValidEmail(t, m); },
                       [this](const QString& m) { showMessage(m); });
    grid->addWidget(lblSMTP_[4], 5, 0, Qt::AlignTop);
    grid->addWidget(cboSMTP_, 5, 1);

    auto* net = new QGroupBox(this);
    auto* netGrid = new QGridLayout(net);
    chkEnableNet_ = new QCheckBox(tr("Enable Net Alert"), net);
    chkEnableNet_->setObjectName("chkEnableNet");
    lblNet_ = label(tr("Recipients"), "lblNet", net);
    cboNet_ = new ListEditor("cboNet", "cmdNet", net);
    netGrid->addWidget(chkEnableNet_, 0, 0, 1, 2);
    netGrid->addWidget(lblNet_, 1, 0, Qt::AlignTop);
    netGrid->addWidget(cboNet_, 1, 1);

    setTopic(chkEnableSMTP_, "smtp-alert.html");
    setTopic(chkEnableNet_, "net-alert.html");
    // Both lists share one caption and help topic; their edits go through markEdited, which
    // ignores changes made while the form is filling.
    for (ListEditor* list : {cboSMTP_, cboNet_}) {
        setCaption(list->edit(), tr("Recipients"));
        setTopic(list->edit(), "recipient.html");
        setTopic(list->list(), "recipient.html");
        connect(list, &ListEditor::edited, this, [this] { markEdited(); });
    }
    watchClick(chkEnableSMTP_);
    watchClick(chkEnableNet_);
    // watchClick has already made the click mark the form edited; this second connection enables
    // or disables the group's fields to match the new state.
    connect(chkEnableSMTP_, &QCheckBox::clicked, this, [this](bool on) { enableSMTPControls(on); });
    connect(chkEnableNet_, &QCheckBox::clicked, this, [this](bool on) { enableNetControls(on); });

    auto* layout = new QVBoxLayout(this);
    // Stretch factors 2 and 1 give the mail group two thirds of any spare height.
    layout->addWidget(smtp, 2);
    layout->addWidget(net, 1);
}

void AlarmcallForm::enableNetControls(bool enabled) {
    cboNet_->setEditorEnabled(enabled);
    lblNet_->setEnabled(enabled);
}

void AlarmcallForm::enableSMTPControls(bool enabled) {
    for (int i = 0; i < 4; ++i) txtSMTP_[i]->setEnabled(enabled);
    // The label loop covers all five labels, including "Recipients".
    for (QLabel* l : lblSMTP_) l->setEnabled(enabled);
    cboSMTP_->setEditorEnabled(enabled);
}

void AlarmcallForm::fill() {
    const NetAlertObj& n = doc().NetAlert();
    const SMTPAlertObj& m = doc().SMTPAlert();
    chkEnableNet_->setChecked(n.Enable);
    // setChecked does not emit clicked, so the enabled state has to be set here from the stored
    // value.
    enableNetControls(n.Enable);
    cboNet_->fill(n.recipients);
    chkEnableSMTP_->setChecked(m.Enable);
    enableSMTPControls(m.Enable);
    txtSMTP_[0]->setText(QString::fromStdString(m.Server));
    // 0 stands for the engine's default port, which an empty box keeps.
    txtSMTP_[1]->setText(QString::fromStdString(VarToString(m.port)));
    txtSMTP_[2]->setText(QString::fromStdString(m.Subject));
    txtSMTP_[3]->setText(QString::fromStdString(m.From));
    cboSMTP_->fill(m.recipients);
}

bool AlarmcallForm::differs() const {
    const NetAlertObj& n = doc().NetAlert();
    const SMTPAlertObj& m = doc().SMTPAlert();
    // The port is compared as a number, so "025" equals a stored 25, and text that is not all
    // digits always differs.
    return chkEnableNet_->isChecked() != n.Enable || !cboNet_->equals(n.recipients) ||
           chkEnableSMTP_->isChecked() != m.Enable || FormText(txtSMTP_[0]) != m.Server ||
           NumberDiffers(txtSMTP_[1], m.port) || FormText(txtSMTP_[2]) != m.Subject ||
           FormText(txtSMTP_[3]) != m.From || !cboSMTP_->equals(m.recipients);
}

SettingsForm::Invalid AlarmcallForm::firstInvalid() const {
    // An empty port is stored as 0 and written empty: the engine's default.
    Invalid invalid;
    // An empty box passes; any other text must be an integer in the SMTP port setting's range.
    if (failsNumber(invalid, txtSMTP_[1], VLS_SMTP_ALERT_PORT, true)) return invalid;
    return {};
}

void AlarmcallForm::store() {
    NetAlertObj& n = doc().NetAlert();
    SMTPAlertObj& m = doc().SMTPAlert();
    n.Enable = chkEnableNet_->isChecked();
    n.recipients = cboNet_->items();
    m.Enable = chkEnableSMTP_->isChecked();
    m.Server = FormText(txtSMTP_[0]);
    long long port = 0;
    // The port is stored only when the box is empty or holds digits: "25" stores 25 and "" stores
    // 0. Any other text leaves the stored port unchanged.
    if (FormNumber(txtSMTP_[1], port)) m.port = static_cast<int32_t>(port);
    m.Subject = FormText(txtSMTP_[2]);
    m.From = FormText(txtSMTP_[3]);
    m.recipients = cboSMTP_->items();
    // This emits editedChanged only when the form was edited.
    setEdited(false);
}

// The network section is applied first, then the mail section.
void AlarmcallForm::applySections() {
    doc().NetAlert().apply();
    doc().SMTPAlert().apply();
}
