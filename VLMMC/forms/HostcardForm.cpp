/*
 * Builds the host form: five text boxes bound to the document's Hostcard section and a True/False
 * radio pair for its site test. The txt_ indices follow the model's fields, while kRows lists the
 * boxes in screen order. fill, differs and store map each index to its field, and firstInvalid
 * walks the boxes in screen order. store clears the edited flag, and applySections applies only
 * the Hostcard section.
 */
#include "HostcardForm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "Conversions.h"
#include "InputChecks.h"

HostcardForm::HostcardForm(QWidget* parent) : SettingsForm(*SettingsGroup_byPageClass(u"Hostcard"), parent) {
    struct Row {
        int index;
        const char* caption;
        const char* topic;
        bool wide;
    };
    // In the order of the screen, which is the order of the checks.
    static const Row kRows[] = {
        {0, "Web Server Name", "web-server-name.html", true}, {1, "Web Server Port", "web-server-port.html", false},
        {4, "Listen IP", "listen-ip.html", true},             {2, "Listen Port", "listen-port.html", false},
        {3, "Internet Host Name", "host-name.html", true},
    };
    auto* frame = new QGroupBox(this);
    auto* form = new QFormLayout(frame);
    // r.index picks the slot, so the third row on screen, "Listen IP", fills txt_[4].
    for (const Row& r : kRows) {
        txt_[r.index] = textField(QString("txtHostcard_%1").arg(r.index), tr(r.caption), r.topic);
        // The two port boxes are narrowed to about ten average characters.
        if (!r.wide) txt_[r.index]->setMaximumWidth(txt_[r.index]->fontMetrics().averageCharWidth() * 10);
        form->addRow(tr(r.caption), txt_[r.index]);
    }
    auto* siteTest = new QHBoxLayout;
    const char* captions[2] = {"True", "False"};
    // Both radio buttons share the frame as parent, so Qt's auto-exclusivity lets only one be
    // checked: opt_[0] is "True" and opt_[1] is "False".
    for (int i = 0; i < 2; ++i) {
        opt_[i] = new QRadioButton(tr(captions[i]), frame);
        opt_[i]->setObjectName(QString("optHostcard_%1").arg(i));
        setTopic(opt_[i], "site-test.html");
        watchClick(opt_[i]);
        siteTest->addWidget(opt_[i]);
    }
    siteTest->addStretch(1);
    form->addRow(tr("Site Test"), siteTest);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addStretch(1);
}

void HostcardForm::fill() {
    const HostcardObj& h = doc().Hostcard();
    txt_[0]->setText(QString::fromStdString(h.WebserverName));
    txt_[1]->setText(QString::fromStdString(h.WebServerPort));
    txt_[2]->setText(QString::fromStdString(h.ListenPort));
    txt_[3]->setText(QString::fromStdString(h.InetHostname));
    txt_[4]->setText(QString::fromStdString(h.ListenIP));
    // Checking one button unchecks the other through exclusivity.
    opt_[h.SiteTest ? 0 : 1]->setChecked(true);
}

bool HostcardForm::differs() const {
    const HostcardObj& h = doc().Hostcard();
    // The site test is compared with the "True" button alone.
    return h.WebserverName != FormText(txt_[0]) || h.WebServerPort != FormText(txt_[1]) ||
           h.ListenIP != FormText(txt_[4]) || h.ListenPort != FormText(txt_[2]) ||
           h.InetHostname != FormText(txt_[3]) || h.SiteTest != opt_[0]->isChecked();
}

SettingsForm::Invalid HostcardForm::firstInvalid() const {
    Invalid invalid;
    // The engine does not start without the web server's name.
    auto noSpace = [](std::string t, std::string& m) {
        if (IsBlankText(t)) {
            m = "Please enter the web server's name";
            return false;
        }
        return !ContainsSpace(t, m);
    };
    auto hostName = [](std::string t, std::string& m) { return IsValidHostName(t, m); };
    // The short-circuit order matches the screen order (name, web port, listen IP, listen port,
    // host name), so the topmost failing box is the one reported.
    if (fails(invalid, txt_[0], noSpace) || fails(invalid, txt_[1], IsValidPort) ||
        fails(invalid, txt_[4], IsValidIPAddress) || fails(invalid, txt_[2], IsValidPort) ||
        fails(invalid, txt_[3], hostName))
        return invalid;
    return {};
}

void HostcardForm::store() {
    HostcardObj& h = doc().Hostcard();
    h.WebserverName = FormText(txt_[0]);
    h.WebServerPort = FormText(txt_[1]);
    h.ListenIP = FormText(txt_[4]);
    h.ListenPort = FormText(txt_[2]);
    h.InetHostname = FormText(txt_[3]);
    // SiteTest is true only when "True" is the checked button.
    h.SiteTest = opt_[0]->isChecked();
    setEdited(false);
}

// Only the Hostcard section is applied.
void HostcardForm::applySections() { doc().Hostcard().apply(); }
