#include "VLLTPlugin.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <memory>

#include "ConsoleWindow.h"
#include "DialogService.h"
#include "MainModule.h"
#include "VLPrem.h"

namespace {

const char kVLPremClsid[] = "{37C9D130-1AC0-4E6E-BE39-B2861F192513}";

// The snap-in's boxes go to the dialog service of the window it is loaded
// into, whichever that window uses at the time.
class HostDialogs : public DialogService {
public:
    ConsoleWindow* host = nullptr;
    DialogAnswer messageBox(const QString& text, const QString& title, DialogButtons buttons,
                            DialogIcon icon) override {
        return host ? host->dialogs().messageBox(text, title, buttons, icon) : DialogAnswer::Cancel;
    }
    bool showForm(PromptForm& form) override { return host && host->dialogs().showForm(form); }
};

// The snap-in as the host sees it: an object that answers the host's events.
class VLPremComponent : public QObject, public ConsoleSnapIn {
    Q_OBJECT
    Q_INTERFACES(ConsoleSnapIn)

public:
    explicit VLPremComponent(QObject* parent) : QObject(parent), snapIn_(dialogs_) {}

    void load(ConsoleWindow& host) override {
        dialogs_.host = &host;
        snapIn_.load(host);
    }
    void expand(QStandardItem* item) override { snapIn_.expand(item); }
    void select(QStandardItem* item, bool selected) override { snapIn_.select(item, selected); }
    void refresh(QStandardItem* item) override { snapIn_.refresh(item); }
    void initializeControl(QObject* control) override { snapIn_.initializeControl(control); }
    void deactivate(QStandardItem* item, QObject* control) override { snapIn_.deactivate(item, control); }
    void help(QStandardItem* item) override { snapIn_.help(item); }
    void terminate() override { snapIn_.terminate(); }
    void unload() override {
        snapIn_.unload();
        dialogs_.host = nullptr;
    }

private:
    HostDialogs dialogs_;
    VLPrem snapIn_;
};

// The folder of this library, with a trailing "/": the snap-in finds the
// engine program and the "samples" templates there.
std::string libraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&libraryFolder), &info) || !info.dli_fname) return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath().toStdString() + "/";
}

}  // namespace

QObject* VLLTPlugin::createComponent(const QString& clsid, QObject* parent) {
    if (clsid.compare(kVLPremClsid, Qt::CaseInsensitive) != 0) return nullptr;
    SettingsModel& m = MainModule();
    if (m.InstallFolder.empty()) m.InstallFolder = libraryFolder();
    return new VLPremComponent(parent);
}

#include "VLLTPlugin.moc"
