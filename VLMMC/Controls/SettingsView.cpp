#include "SettingsView.h"

#include "PropXMLObj.h"
#include "SettingsForm.h"
#include "SettingsGroups.h"

SettingsView::SettingsView(const SettingsGroup& group, const ControlRules& rules, QWidget* parent)
    : SettingsView(group.make(nullptr), rules, parent) {}

SettingsView::SettingsView(SettingsForm* form, const ControlRules& rules, QWidget* parent)
    : FormView(form, rules, parent), form_(form) {}

// The form goes before the document it is bound to.
SettingsView::~SettingsView() { form_->bind(nullptr); }

std::string SettingsView::readReg() const {
    std::string key = instanceKey();
    if (rules().oldDefaultKey && key == rules().oldDefaultKey) key = "vl";
    return instanceValue(key, "properties_file");
}

void SettingsView::load() { loadFile(false); }

bool SettingsView::reload() { return loadFile(true); }

bool SettingsView::loadFile(bool quiet) {
    const std::string path = readReg();
    watchFile(QString::fromStdString(path));
    auto next = std::make_unique<PropXMLObj>();
    const bool loaded = next->SetXMLFile(path, quiet);
    // Caught while a writer rewrites it: the view stays as it was.
    if (quiet && !next->fileParsed()) return false;
    form_->bind(nullptr);
    doc_ = std::move(next);
    // The document reports a file it cannot load; the form then stays as it
    // was, and disabled, so nothing is applied to a file never read.
    if (loaded) form_->bind(doc_.get());
    form_->setEdited(false);
    setApplicable(loaded);
    return true;
}

bool SettingsView::stale() const { return !doc_ || doc_->fileChanged(); }

void SettingsView::populate() {
    if (doc_ && form_->isBound()) form_->bind(doc_.get());
}

bool SettingsView::differs() const { return form_->isBound() && form_->differs(); }

bool SettingsView::saveChanges() {
    if (!form_->validate()) return false;
    form_->store();
    form_->applySections();
    if (!doc_->saveSections(form_->group().sections, SettingsForm_clashQuestion(dialogService(), appTitle()))) {
        form_->setEdited(true);
        return false;
    }
    // What another writer saved of the view's other settings shows too.
    form_->bind(doc_.get());
    return true;
}

void PopulatingSettingsView::PopulateObj() { populate(); }

QObject* SettingsView_create(const char* progId, const QString& clsid, QObject* parent) {
    const QString name = QString::fromLatin1(progId);
    const SettingsGroup* group = SettingsGroup_byProgId(name);
    const ControlRules* rules = ControlRules_of(name);
    if (!group || !rules || !group->make || clsid.compare(QLatin1String(group->clsid), Qt::CaseInsensitive) != 0)
        return nullptr;
    auto* widget = qobject_cast<QWidget*>(parent);
    if (rules->populates)
        return new PopulatingSettingsView(*group, *rules, widget);
    return new SettingsView(*group, *rules, widget);
}
