/*
 * Puts a group's form on a property-sheet page and forwards the sheet's calls to it: initialize
 * binds the instance's shared document, and the apply steps check, store and apply the sections.
 * The page's changed state follows the form's edited signal.
 */
#include "SettingsPage.h"

#include <QVBoxLayout>

#include "InstanceNode.h"
#include "MainModule.h"

SettingsPage::SettingsPage(const SettingsGroup& group, QWidget* parent)
    : SheetPage(parent), form_(group.make(this)) {
    setObjectName(QString(group.pageClass) + "Page");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(form_);
    // Only the application title is set, from the main module; the rules are in place before any
    // bind, as the form's contract asks, since binding waits for initialize.
    FormRules rules;
    rules.appTitle = QString::fromStdString(MainModule().AppTitle);
    form_->setRules(rules);
    QObject::connect(form_, &SettingsForm::editedChanged, this, [this](bool edited) { setChanged(edited); });
    QObject::connect(form_, &SettingsForm::helpRequested, this, [this](const QString& topic) {
        if (showHelp_) showHelp_(topic);
    });
}

void SettingsPage::setDialogs(DialogService* dialogs) { form_->setDialogs(dialogs); }

QString SettingsPage::caption() const { return form_->group().caption; }

void SettingsPage::initialize() {
    form_->resetTopic();
    if (instance_) form_->bind(&instance_->PropXMLObj());
    // Cleared after binding because filling marks nothing, and cleared for an unbound page too.
    setChanged(false);
}

bool SettingsPage::needsApply() { return form_->isBound() && form_->differs(); }

bool SettingsPage::inputValid() { return form_->firstInvalid().field == nullptr; }

void SettingsPage::reportInvalid() { form_->reportInvalid(form_->firstInvalid()); }

bool SettingsPage::applyPage() {
    form_->store();
    form_->applySections();
    return true;
}

void SettingsPage::help() {
    if (showHelp_) showHelp_(form_->helpTopic());
}

// Every page of the sheet had either applied or nothing to apply, so
// filling again loses no edit.
void SettingsPage::reload() {
    if (form_->isBound()) form_->bind(form_->document());
    setChanged(false);
}
