/*
 * Shows and saves one instance's registry values through the instance form, with values_ as the
 * baseline for Cancel and the staleness check. load reads the console's current instance and
 * watches the registry hive file. stale reads the same instance again and compares five of its
 * fields. saveChanges creates missing files before writing the registry, and shows a RuntimeError
 * in the runtime box named for the step that failed.
 */
#include "InstanceView.h"

#include "InstanceFiles.h"
#include "Registry.h"
#include "RuntimeError.h"

// Delegates so that one form pointer is both kept typed in form_ and handed to FormView, which
// owns it.
InstanceView::InstanceView(QWidget* parent) : InstanceView(new InstanceForm, parent) {}

InstanceView::InstanceView(InstanceForm* form, QWidget* parent)
    : FormView(form, ControlRules_instance(), parent), form_(form) {}

void InstanceView::show(const InstanceValues& values) {
    values_ = values;
    form_->fill(values_);
    // Without an instance there is no key to write the values under.
    setApplicable(!values_.serverName.empty());
}

void InstanceView::load() {
    show(InstanceValues_read(instanceKey()));
    watchFile(QString::fromStdString(Registry_hivePath()));
}

bool InstanceView::stale() const {
    // With no instance read there is nothing to compare; serverName and ServiceName are never
    // compared.
    if (values_.serverName.empty()) return false;
    const InstanceValues now = InstanceValues_read(values_.serverName);
    return now.PropFile != values_.PropFile || now.LogFile != values_.LogFile || now.logLevel != values_.logLevel ||
           now.TruncateLog != values_.TruncateLog || now.AlertLogFile != values_.AlertLogFile;
}

void InstanceView::cancel() { show(values_); }

bool InstanceView::differs() const { return form_->differs(); }

void InstanceView::apply() {
    if (!form_->isEnabled()) return;
    saveChanges();
}

bool InstanceView::saveChanges() {
    if (!form_->validate()) return false;
    const InstanceValues v = form_->values();
    // step names the call under way, so the box says createNewFiles or saveRegistry.
    const char* step = "createNewFiles";
    try {
        if (!createNewFiles(v.PropFile, v.AlertLogFile, v.LogFile)) return false;
        step = "saveRegistry";
        WriteInstanceRegistry(v.serverName, v.PropFile, v.LogFile, v.logLevel, v.AlertLogFile, v.TruncateLog);
    } catch (const RuntimeError& e) {
        showRuntimeError(rules().runtimeTitle, step, e);
        return false;
    }
    // Shown again so that the values just written become the baseline and the form no longer
    // differs.
    show(v);
    return true;
}

QVariantMap InstanceView::instNode() const {
    return {{"serverName", QString::fromStdString(values_.serverName)},
            {"ServiceName", QString::fromStdString(values_.ServiceName)},
            {"PropFile", QString::fromStdString(values_.PropFile)},
            {"LogFile", QString::fromStdString(values_.LogFile)},
            {"logLevel", QString::fromStdString(values_.logLevel)},
            {"TruncateLog", QString::fromStdString(values_.TruncateLog)},
            {"AlertLogFile", QString::fromStdString(values_.AlertLogFile)}};
}

void InstanceView::setInstNode(const QVariantMap& m) {
    auto text = [&m](const char* name) { return m.value(name).toString().toStdString(); };
    show({text("serverName"), text("ServiceName"), text("PropFile"), text("LogFile"), text("logLevel"),
          text("TruncateLog"), text("AlertLogFile")});
}

QObject* InstanceView_create(const QString& clsid, QObject* parent) {
    // The class id is compared without regard to case.
    if (clsid.compare("{49D9ACE2-BB24-4CB9-BAA1-D2B2096D93DF}", Qt::CaseInsensitive) != 0) return nullptr;
    return new InstanceView(qobject_cast<QWidget*>(parent));
}
