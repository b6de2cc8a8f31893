/*
 * The Advanced settings page, bound to the document's Adv section: three number fields, three
 * enable/disable radio pairs and an HTTP-method list editor. fill copies the section into the
 * widgets, and differs and firstInvalid compare and check them. store writes the widgets back and
 * clears the edited mark, and applySections then applies the section. kSwitches ties each radio
 * pair's slots in opt_ to an AdvObj member, so fill, differs and store each handle all three
 * switches in one loop.
 */
#include "AdvancedForm.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ListEditor.h"

namespace {

// The three numbers: caption, setting, topic.
struct Number {
    const char* caption;
    VLSettingId setting;
    const char* topic;
};
const Number kNumbers[3] = {
    {"Max Connections", VLS_MAX_CONNECTIONS, "max-connections.html"},
    {"Max Listen Queue", VLS_MAX_LISTEN_QUEUE, "max-listen-queue.html"},
    {"Keep-Alive Timeout", VLS_KEEP_ALIVE_TIMEOUT, "keep-alive-timeout.html"},
};

// The switches: the option standing for on, the one for off, the topic.
struct Switch {
    int on, off;
    const char* topic;
    bool AdvObj::*value;
};
// The numbers are slots in opt_. For scripts the on option is 5 and the off option is 4, so Enable
// is still created first even though it holds the higher slot.
const Switch kSwitches[3] = {
    {0, 1, "hide-server-identity.html", &AdvObj::HideServerId},
    {2, 3, "passive-mode.html", &AdvObj::PassiveMode},
    {5, 4, "process-javascript.html", &AdvObj::ProcessJavascript},
};

}  // namespace

// Needs a settings group registered under the page class Advanced; frames 0 to 4 of that group
// caption the five boxes.
AdvancedForm::AdvancedForm(QWidget* parent) : SettingsForm(*SettingsGroup_byPageClass(u"Advanced"), parent) {
    const auto& frames = group().frames;
    auto* tuning = new QGroupBox(tr(frames[0]), this);
    auto* numbers = new QFormLayout(tuning);
    for (int i = 0; i < 3; ++i) {
        txt_[i] = textField(QString("txtAdvanced_%1").arg(i), tr(kNumbers[i].caption), kNumbers[i].topic);
        txt_[i]->setMaximumWidth(txt_[i]->fontMetrics().averageCharWidth() * 12);
        if (i < 2) {
            numbers->addRow(tr(kNumbers[i].caption), txt_[i]);
            continue;
        }
        // Only the third number, the timeout, gets a row of its own with a seconds label after the
        // field.
        auto* row = new QHBoxLayout;
        row->addWidget(txt_[i]);
        row->addWidget(new QLabel(tr("second(s)"), tuning));
        row->addStretch(1);
        numbers->addRow(tr(kNumbers[i].caption), row);
    }

    auto* switches = new QHBoxLayout;
    for (int s = 0; s < 3; ++s) {
        const Switch& sw = kSwitches[s];
        auto* box = new QGroupBox(tr(frames[1 + s]), this);
        auto* row = new QHBoxLayout(box);
        // The button group makes the two options of this box exclusive of each other only.
        auto* pair = new QButtonGroup(box);
        for (int index : {sw.on, sw.off}) {
            opt_[index] = new QRadioButton(index == sw.on ? tr("Enable") : tr("Disable"), box);
            opt_[index]->setObjectName(QString("optAdvanced_%1").arg(index));
            pair->addButton(opt_[index]);
            row->addWidget(opt_[index]);
            setTopic(opt_[index], sw.topic);
            const bool on = index == sw.on;
            auto value = sw.value;
            // Marks the page only when the click departs from the stored switch.
            watchClick(opt_[index], [this, on, value] { return doc().Adv().*value != on; });
        }
        switches->addWidget(box);
    }

    auto* methodsBox = new QGroupBox(tr(frames[4]), this);
    auto* methodsLayout = new QVBoxLayout(methodsBox);
    methods_ = new ListEditor("cboAdvanced", "cmdAdvanced", methodsBox);
    methodsLayout->addWidget(methods_);
    setCaption(methods_->edit(), tr(frames[4]));
    setTopic(methods_->edit(), "http-method.html");
    setTopic(methods_->list(), "http-method.html");
    connect(methods_, &ListEditor::edited, this, [this] { markEdited(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tuning);
    layout->addLayout(switches);
    layout->addWidget(methodsBox, 1);

    // The hide-identity pair, the methods, the numbers, then passive mode
    // ("Disable" first) and scripts ("Enable" first).
    QWidget* order[] = {opt_[0], opt_[1], methods_->edit(), methods_->list(), methods_->addButton(),
                        methods_->removeButton(), txt_[0], txt_[1], txt_[2], opt_[3], opt_[2], opt_[5], opt_[4]};
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) setTabOrder(order[i - 1], order[i]);
}

void AdvancedForm::fill() {
    const AdvObj& a = doc().Adv();
    txt_[0]->setText(QString::number(a.MaxConnections));
    txt_[1]->setText(QString::number(a.MaxListenQueue));
    txt_[2]->setText(QString::number(a.KeepAliveTimeOut));
    // Checks the on or the off option to match the stored value; the button group then unchecks
    // the other option.
    for (const Switch& sw : kSwitches) opt_[a.*sw.value ? sw.on : sw.off]->setChecked(true);
    methods_->fill(a.HTTPMethods);
}

bool AdvancedForm::differs() const {
    const AdvObj& a = doc().Adv();
    // A change in any number or in the method list makes the page differ, as does any switch whose
    // on option disagrees with the stored value.
    if (NumberDiffers(txt_[0], a.MaxConnections) || NumberDiffers(txt_[1], a.MaxListenQueue) ||
        NumberDiffers(txt_[2], a.KeepAliveTimeOut) || !methods_->equals(a.HTTPMethods))
        return true;
    for (const Switch& sw : kSwitches)
        if (a.*sw.value != opt_[sw.on]->isChecked()) return true;
    return false;
}

SettingsForm::Invalid AdvancedForm::firstInvalid() const {
    Invalid invalid;
    for (int i = 0; i < 3; ++i)
        if (failsNumber(invalid, txt_[i], kNumbers[i].setting, false)) return invalid;
    return {};
}

void AdvancedForm::store() {
    AdvObj& a = doc().Adv();
    long long n = 0;
    // A field that FormNumber cannot read leaves its member unchanged; a readable value is
    // narrowed to the member's type, for example 16 bits for MaxConnections.
    if (FormNumber(txt_[0], n)) a.MaxConnections = static_cast<int16_t>(n);
    if (FormNumber(txt_[1], n)) a.MaxListenQueue = static_cast<int32_t>(n);
    if (FormNumber(txt_[2], n)) a.KeepAliveTimeOut = static_cast<int16_t>(n);
    // Only the on option is read, because the button group makes the off option its opposite.
    for (const Switch& sw : kSwitches) a.*sw.value = opt_[sw.on]->isChecked();
    a.HTTPMethods = methods_->items();
    setEdited(false);
}

// Applies the Adv section only, so store must run first for the widgets' values to reach it.
void AdvancedForm::applySections() { doc().Adv().apply(); }
