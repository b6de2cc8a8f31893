#include "VLLTPlugin.h"

#include <memory>

#include "MainModule.h"
#include "VLPrem.h"

namespace {

const char kVLPremClsid[] = "{37C9D130-1AC0-4E6E-BE39-B2861F192513}";

}  // namespace

QObject* VLLTPlugin::createComponent(const QString& clsid, QObject* parent) {
    if (clsid.compare(kVLPremClsid, Qt::CaseInsensitive) != 0) return nullptr;
    SettingsModel& m = MainModule();
    // The snap-in finds the engine program and the "samples" templates in
    // this library's folder.
    if (m.InstallFolder.empty())
        m.InstallFolder = ComponentRegistry_folderOf(reinterpret_cast<const void*>(&MainModule)).toStdString();
    // Its boxes go to the dialog service of the window it is loaded into.
    auto* snapIn = new VLPrem();
    snapIn->setParent(parent);
    return snapIn;
}

