/*
 * Wraps an InstanceForm as a property-sheet page, passing the form's edited state on as the page's
 * changed state and its help requests to the installed help callback.
 */
#include "InstancePage.h"

#include <QVBoxLayout>

#include "DialogService.h"
#include "InstanceNode.h"
#include "MainModule.h"

InstancePage::InstancePage(QWidget* parent) : SheetPage(parent), form_(new InstanceForm(this)) {
    setObjectName("NewRefitnodePage");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(form_);
    FormRules rules;
    rules.appTitle = QString::fromStdString(MainModule().AppTitle);
    form_->setRules(rules);
    QObject::connect(form_, &InstanceForm::editedChanged, this, [this](bool edited) { setChanged(edited); });
    QObject::connect(form_, &InstanceForm::helpRequested, this, [this](const QString& topic) {
        if (showHelp_) showHelp_(topic);
    });
}

void InstancePage::setDialogs(DialogService* dialogs) { form_->setDialogs(dialogs); }

QString InstancePage::caption() const { return QObject::tr("Instance Settings"); }

void InstancePage::initialize() {
    form_->resetTopic();
    // Without an instance the page shows the error when a dialog service is set and leaves the
    // form unfilled.
    if (!instance_) {
        if (DialogService* d = form_->dialogs())
            d->messageBox("Object not initialised properly", "IMMCPropertyPage_Initialize", DialogButtons::OkCancel,
                          DialogIcon::None);
        return;
    }
    form_->fill(InstanceValues_read(instance_->serverName));
    setChanged(false);
}

// A page without an instance never asks for Apply.
bool InstancePage::needsApply() { return instance_ && form_->differs(); }

bool InstancePage::inputValid() { return form_->firstInvalid().field == nullptr; }

void InstancePage::reportInvalid() { form_->reportInvalid(form_->firstInvalid()); }

// Only captures the values for pending(); nothing is written to the registry here.
bool InstancePage::applyPage() {
    pending_ = form_->values();
    form_->setEdited(false);
    return true;
}

// Refilling with pending_ makes the written values the new baseline for differs.
void InstancePage::done() { form_->fill(pending_); }

void InstancePage::help() {
    if (showHelp_) showHelp_(form_->helpTopic());
}
