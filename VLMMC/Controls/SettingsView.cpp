#include "SettingsView.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "PropXMLObj.h"
#include "RuntimeError.h"
#include "SettingsForm.h"
#include "SettingsGroups.h"

SettingsView::SettingsView(const SettingsGroup& group, const ControlRules& rules, QWidget* parent)
    : ResultViewControl(rules.appTitle, parent), rules_(rules), form_(group.make(nullptr)) {
    setObjectName(QString(rules.progId).section('.', 1));
    FormRules formRules;
    formRules.appTitle = rules.appTitle;
    formRules.everyClickEdits = rules.everyClickEdits;
    form_->setRules(formRules);
    form_->setDialogs(dialogService());
    form_->setEnabled(false);

    form_->setParent(this);
    apply_ = new QPushButton(tr("Apply"), this);
    apply_->setObjectName("cmdApply");
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName("cmdCancel");
    help_ = new QPushButton(tr("Help"), this);
    help_->setObjectName("cmdHelp");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    buttons->addWidget(help_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(form_, 1);
    layout->addLayout(buttons);
    setApplyState(false);

    connect(form_, &SettingsForm::editedChanged, this, &SettingsView::setApplyState);
    connect(form_, &SettingsForm::helpRequested, this, [this](const QString& topic) { displayHelp(topic); });
    connect(apply_, &QPushButton::clicked, this, [this] { trap(rules_.applyTitle, [this] { apply(); }); });
    connect(cancel_, &QPushButton::clicked, this, [this] { trap(rules_.cancelTitle, [this] { load(); }); });
    connect(help_, &QPushButton::clicked, this, [this] { displayHelp(form_->helpTopic()); });
}

// The form goes before the document it is bound to.
SettingsView::~SettingsView() {
    form_->bind(nullptr);
}

template <class Step>
void SettingsView::trap(const char* title, Step step) {
    try {
        step();
    } catch (const RuntimeError& e) {
        if (rules_.runtimeTitle && title == rules_.loadTitle)
            showRuntimeError(rules_.runtimeTitle, rules_.loadMethod, e);
        else
            showError(title, e);
    } catch (const std::exception& e) {
        showError(title, e);
    }
}

bool SettingsView::setSnapIn(QObject* snapIn, const QString& Id) {
    bind(snapIn, Id);
    return true;
}

QString SettingsView::getHelpInfo() { return form_->focusTopic(); }

void SettingsView::showEvent(QShowEvent* event) {
    ResultViewControl::showEvent(event);
    if (!event->spontaneous()) trap(rules_.loadTitle, [this] { load(); });
}

std::string SettingsView::readReg() const {
    std::string key = instanceKey();
    if (rules_.oldDefaultKey && key == rules_.oldDefaultKey) key = "vl";
    return instanceValue(key, "properties_file");
}

void SettingsView::load() {
    const std::string path = readReg();
    form_->bind(nullptr);
    doc_ = std::make_unique<PropXMLObj>();
    // The document reports a file it cannot load; the form then stays as it
    // was, and disabled, so nothing is applied to a file never read.
    const bool loaded = doc_->SetXMLFile(path);
    if (loaded) form_->bind(doc_.get());
    form_->setEnabled(loaded);
    form_->setEdited(false);
    setApplyState(false);
}

void SettingsView::populate() {
    if (doc_ && form_->isEnabled()) form_->bind(doc_.get());
}

void SettingsView::setApplyState(bool enabled) { apply_->setEnabled(enabled && form_->isBound()); }

bool SettingsView::saveChanges() {
    if (!form_->validate()) return false;
    form_->store();
    form_->applySections();
    if (!doc_->saveSections(form_->group().sections)) {
        form_->setEdited(true);
        return false;
    }
    form_->setEdited(false);
    return true;
}

void SettingsView::apply() {
    if (!form_->isBound() || !form_->differs()) return;
    if (!saveChanges() && rules_.failedCheckDisablesApply) form_->setEdited(false);
}

QVariant SettingsView::Terminate() {
    QVariant leave;
    trap("Terminate", [&] {
        if (!form_->isBound() || !form_->differs()) return;
        const QString title = rules_.promptTitle ? rules_.promptTitle : rules_.appTitle;
        switch (box(tr("Do you want to save changes?"), title, DialogButtons::YesNoCancel, DialogIcon::Question)) {
        case DialogAnswer::Yes:
            if (!saveChanges()) leave = false;
            break;
        case DialogAnswer::No: break;
        default: leave = false; break;
        }
    });
    return leave;
}

void PopulatingSettingsView::PopulateObj() { populate(); }

QObject* SettingsView_create(const char* progId, const QString& clsid, QObject* parent) {
    const QString name = QString::fromLatin1(progId);
    const SettingsGroup* group = SettingsGroup_byProgId(name);
    const ControlRules* rules = ControlRules_of(name);
    if (!group || !rules || !group->make || clsid.compare(QLatin1String(group->clsid), Qt::CaseInsensitive) != 0)
        return nullptr;
    auto* widget = qobject_cast<QWidget*>(parent);
    if (name == "Doorway.DoorwayProperties" || name == "Farsteward.FarstewardProperties")
        return new PopulatingSettingsView(*group, *rules, widget);
    return new SettingsView(*group, *rules, widget);
}
