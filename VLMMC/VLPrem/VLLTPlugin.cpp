#include "VLLTPlugin.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <memory>

#include "MainModule.h"
#include "VLPrem.h"

namespace {

const char kVLPremClsid[] = "{37C9D130-1AC0-4E6E-BE39-B2861F192513}";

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
    // Its boxes go to the dialog service of the window it is loaded into.
    auto* snapIn = new VLPrem();
    snapIn->setParent(parent);
    return snapIn;
}

