/*
 * Implements the shared control base. The constructor points the library's settings model at this
 * control for its boxes and title, and the destructor unhooks it only if no later control took
 * over. Boxes go through dialogs(), which prefers a service published for the control and
 * otherwise makes one Qt service on first use. Forward passes each call on to dialogs() at the
 * moment of the call, so forms get whichever service is current then.
 */
#include "ResultViewControl.h"

#include <QVariant>

#include "ComponentRegistry.h"
#include "MainModule.h"
#include "RegistryAccess.h"
#include "RuntimeError.h"

ResultViewControl::ResultViewControl(const QString& appTitle, QWidget* parent)
    : QWidget(parent), appTitle_(appTitle) {
    // The library's own copy of the model: one control of it at a time.
    SettingsModel& m = MainModule();
    m.dialogs = this;
    m.AppTitle = appTitle.toStdString();
    // The instance templates are in the "samples" folder beside the library.
    if (m.InstallFolder.empty())
        m.InstallFolder = ComponentRegistry_folderOf(reinterpret_cast<const void*>(&MainModule)).toStdString();
}

ResultViewControl::~ResultViewControl() {
    // A newer control may have replaced the model's dialogs; only this control's own hook is
    // cleared.
    if (MainModule().dialogs == this) MainModule().dialogs = nullptr;
}

void ResultViewControl::bind(QObject* snapIn, const QString& consoleId) {
    snapIn_ = snapIn;
    consoleId_ = consoleId;
}

std::string ResultViewControl::instanceKey() const {
    // The console keeps one value per process directly under the base key
    // (the base without its trailing separator).
    std::string base = MainModule().RegistryBase;
    // A base ending in a separator, like "A\B\", is read as "A\B" for the console value, while
    // instanceValue appends the key to the full base.
    if (!base.empty() && base.back() == '\\') base.pop_back();
    if (consoleId_.isEmpty()) return {};
    return GetRegistryValue(HKEY_LOCAL_MACHINE, base, consoleId_.toStdString(), "");
}

std::string ResultViewControl::instanceValue(const std::string& key, const char* name) {
    return GetRegistryValue(HKEY_LOCAL_MACHINE, MainModule().RegistryBase + key, name, "");
}

void ResultViewControl::displayHelp(const QString& topic) {
    if (topic.isEmpty() || !snapIn_) return;
    QVariant result;
    long error = 0;
    QString why;
    // The call fills result, error and why, and they are then dropped.
    ComponentRegistry_call(snapIn_, "displayHelp", {topic}, &result, &error, &why);
}

DialogService& ResultViewControl::dialogs() {
    if (DialogService* published = DialogService_published(this)) return *published;
    // Made once and reused for later boxes.
    if (!ownDialogs_) ownDialogs_ = std::make_unique<QtDialogService>(this);
    return *ownDialogs_;
}

DialogAnswer ResultViewControl::box(const QString& text, const QString& title, DialogButtons buttons,
                                    DialogIcon icon) {
    return dialogs().messageBox(text, title.isEmpty() ? appTitle_ : title, buttons, icon);
}

void ResultViewControl::showError(const QString& title, const std::exception& e) {
    box(QString::fromStdString(e.what()), title);
}

void ResultViewControl::showRuntimeError(const QString& runtimeTitle, const char* method, const RuntimeError& e) {
    box(QString::fromStdString(RuntimeError_boxText(method, e)), runtimeTitle, DialogButtons::Ok,
        DialogIcon::Critical);
}

void ResultViewControl::messageBox(const std::string& text, unsigned style, const std::string& title) {
    // Only the stop style maps to the critical icon; every other style shows no icon, and every
    // such box has OK alone.
    box(QString::fromStdString(text), QString::fromStdString(title), DialogButtons::Ok,
        style == VLMB_ICONSTOP ? DialogIcon::Critical : DialogIcon::None);
}

DialogAnswer ResultViewControl::Forward::messageBox(const QString& text, const QString& title,
                                                   DialogButtons buttons, DialogIcon icon) {
    return control_.dialogs().messageBox(text, title, buttons, icon);
}

bool ResultViewControl::Forward::showForm(PromptForm& form) { return control_.dialogs().showForm(form); }

QString ResultViewControl::Forward::browseFolder(const QString& title, const QString& start, QWidget* owner) {
    return control_.dialogs().browseFolder(title, start, owner);
}

QString ResultViewControl::Forward::openFile(const QString& title, const QString& preset, const QString& filter,
                                             QWidget* owner) {
    return control_.dialogs().openFile(title, preset, filter, owner);
}
