// Instances made and removed, and their services started and stopped.
//
// Every step completes and is checked before the next begins. Whatever may
// block (the engine program, the service manager's start and stop) runs on
// a thread of its own while the window goes on processing events, and every
// wait has a pause between its polls and an end.
#include "InstanceService.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStandardItemModel>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <future>
#include <pugixml.hpp>
#include <regex>
#include <system_error>
#include <thread>

#include "DialogService.h"
#include "FileModes.h"
#include "HostnameIP.h"
#include "InstallLayout.h"
#include "InstanceNode.h"
#include "MainModule.h"
#include "Registry.h"
#include "RuntimeError.h"
#include "RegistryAccess.h"
#include "ServiceControl.h"
#include "ServiceManager.h"
#include "ServiceStartLog.h"
#include "ConsoleWindow.h"
#include "NodeKind.h"
#include "ScopeTree.h"
#include "SnapInContext.h"
#include "frmCreateInstance.h"
#include "frmPassphrasePrompt.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kDefaultCaption = "vl(Default)";
// Consecutive status queries that failed before a wait gives up.
const int kQueryFailures = 5;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Names become folder names, a registry key and a service name: letters,
// digits, "-" and "_" only.
bool validInstanceName(const std::string& name) {
    static const std::regex re("[A-Za-z0-9_-]{1,64}");
    return std::regex_match(name, re);
}

bool serviceExists(const std::string& name) {
    ServiceManager* mgr = ServiceManager_open(nullptr);
    if (!mgr) return false;
    ServiceHandle* svc = ServiceManager_openService(mgr, name.c_str());
    bool exists = svc != nullptr;
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    return exists;
}

bool registryKeyExists(const std::string& path) {
    RegKey* k = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, &k) != ERROR_SUCCESS) return false;
    Registry_closeKey(k);
    return true;
}

// An instance's folder in the install folder (or where its installation
// keeps instances); empty when the name would lead elsewhere.
fs::path instanceFolder(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
    return fs::path(InstallLayout_dataFolder(MainModule().InstallFolder)) / name;
}

// Waits about ms while the window goes on processing events.
void pauseWithEvents(std::chrono::milliseconds ms) {
    auto until = std::chrono::steady_clock::now() + ms;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    // An application on its way out leaves every loop at once.
    std::this_thread::sleep_until(until);
}

// Runs work on a thread of its own and answers its result, keeping the
// window responsive meanwhile.
template <class F>
auto runAside(F work) {
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(0s) != std::future_status::ready) pauseWithEvents(50ms);
    return result.get();
}

}  // namespace

// --- Creation and deletion --------------------------------------------

// Runs the engine program with args, its standard input closed, and keeps
// what it printed. True when it ended with status 0.
bool InstanceService::runEngine(const QStringList& args, QString* output) {
    QString program =
        q(enginePath.empty() ? InstallLayout_programsOf(MainModule().InstallFolder) + "vl" : enginePath);
    auto [ok, text] = runAside([program, args] {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForStarted(10000)) return std::pair(false, "cannot run " + program);
        p.closeWriteChannel();
        bool done = p.waitForFinished(60000);
        QString out = QString::fromLocal8Bit(p.readAll()).trimmed();
        if (!done) {
            p.kill();
            p.waitForFinished(5000);
            return std::pair(false, QString("the engine program did not finish"));
        }
        return std::pair(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out);
    });
    *output = text;
    return ok;
}

void InstanceService::newInstance() try {
    if (ctx_.busy) return;
    if (!createForm_) createForm_ = std::make_shared<frmCreateInstance>();
    if (!ctx_.dialogs.showForm(*createForm_)) return;
    std::string name = createForm_->InstanceName().toStdString();
    if (!validInstanceName(name)) {
        ctx_.dialogs.messageBox("An instance name may hold only letters, digits, \"-\" and \"_\" (at most 64).",
                            "Create Instance", DialogButtons::Ok, DialogIcon::None);
        return;
    }
    // Not only the tree: the engine program would silently replace a
    // service of the same name.
    if (scope_.findInstanceItem(name) || registryKeyExists(MainModule().RegistryBase + name) || serviceExists(name)) {
        ctx_.dialogs.messageBox("Instance already exists", "Create Instance", DialogButtons::OkCancel, DialogIcon::None);
        return;
    }
    bool ok;
    {
        SnapInBusy busy(ctx_);
        ok = saveNewInstance(name);
    }
    if (!ok) {
        ctx_.host->setStatusText(q("Instance '" + name + "' was not created"));
        return;
    }
    QStandardItem* node = scope_.AddInstance(*MainModule().InstanceList.back(), false);
    ctx_.host->selectItem(node);
} catch (const std::exception& e) {
    ctx_.showRuntimeError("mnuNewInstance_Clk", SnapIn_unexpected(e));
}

// The folders, the templates, the registry values and the service, each
// checked; a failure undoes the steps already done.
bool InstanceService::saveNewInstance(const std::string& name) {
    SettingsModel& m = MainModule();
    const fs::path folder = instanceFolder(name);
    const fs::path logs = folder / "logs";
    const std::string keyPath = m.RegistryBase + name + "\\";
    auto undoFolder = [&] {
        std::error_code e;
        fs::remove_all(folder, e);
    };
    if (!createInstDir(name)) return false;

    auto inst = std::make_shared<InstanceNode>();
    inst->serverName = name;
    inst->ServiceName = name;
    inst->LogFile = (logs / "activity.log").string();
    inst->logLevel = "min";
    inst->TruncateLog = "False";
    inst->AlertLogFile = (logs / "alert.xml").string();
    inst->setPropFile((folder / "VLProperties.xml").string());

    createRegistrySUbKey(HKEY_LOCAL_MACHINE, keyPath);
    SetRegistryValue(HKEY_LOCAL_MACHINE, keyPath, "properties_file", REG_SZ, inst->PropFile());
    SetRegistryValue(HKEY_LOCAL_MACHINE, keyPath, "log_file", REG_SZ, inst->LogFile);
    SetRegistryValue(HKEY_LOCAL_MACHINE, keyPath, "log_level", REG_SZ, "min");
    SetRegistryValue(HKEY_LOCAL_MACHINE, keyPath, "truncate_log", REG_SZ, "false");
    SetRegistryValue(HKEY_LOCAL_MACHINE, keyPath, "alert_log_file", REG_SZ, inst->AlertLogFile);
    // The engine reads it at every start: missing, it logs an error.
    SetRegistryValue(HKEY_LOCAL_MACHINE, keyPath, "stats_log_file", REG_SZ, (logs / "stats.xml").string());
    if (GetRegistryValue(HKEY_LOCAL_MACHINE, keyPath, "alert_log_file", "") != inst->AlertLogFile) {
        ctx_.showRuntimeError("saveNewInstance", ERROR_REGISTRY_IO_FAILED, "The registry values could not be written");
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, keyPath);
        undoFolder();
        return false;
    }
    if (!createService(inst->ServiceName, name, "Veltra for " + name)) {
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, keyPath);
        undoFolder();
        return false;
    }
    m.InstanceList.push_back(inst);
    return true;
}

// The instance folder with "logs" and "sbm", and the templates copied in;
// nothing is left behind when a step fails.
bool InstanceService::createInstDir(const std::string& name) {
    const fs::path folder = instanceFolder(name);
    const fs::path logs = folder / "logs";
    const fs::path samples = fs::path(MainModule().InstallFolder) / "samples";
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        ctx_.showRuntimeError("createInstDir", EEXIST, "The folder " + folder.string() + " exists already");
        return false;
    }
    if (!fs::create_directories(logs, ec) || !fs::create_directory(folder / "sbm", ec) ||
        !FileModes_copyNew(samples / "VLProperties.xml", folder / "VLProperties.xml", FILEMODE_SETTINGS, ec) ||
        !FileModes_copyNew(samples / "activity.log", logs / "activity.log", FILEMODE_LOG, ec) ||
        !FileModes_copyNew(samples / "alert.xml", logs / "alert.xml", FILEMODE_LOG, ec)) {
        ctx_.showRuntimeError("createInstDir", ec.value(), ec.message());
        std::error_code e;
        fs::remove_all(folder, e);
        return false;
    }
    return true;
}

bool InstanceService::createService(const std::string& service, const std::string& displayName,
                           const std::string& description) {
    QString out;
    if (!runEngine({"-service", "create", "-name", q(service), "-disp_name", q(displayName), "-desc", q(description)},
                   &out) ||
        !serviceExists(service)) {
        ctx_.showRuntimeError("createService", ERROR_SERVICE_SPECIFIC_ERROR, out.toStdString());
        return false;
    }
    return true;
}

void InstanceService::deleteInstance() try {
    if (ctx_.busy) return;
    QStandardItem* item = ctx_.host->selectedItem();
    if (kindOf(item) != NodeKind::Instance) return;
    if (item->text() == kDefaultCaption) return;
    if (ctx_.dialogs.messageBox("Are you sure you want to delete this instance", q(MainModule().AppTitle),
                            DialogButtons::OkCancel, DialogIcon::Question) != DialogAnswer::Ok)
        return;
    const std::string name = item->data(VLRoleKey).toString().toStdString();
    SettingsModel& m = MainModule();

    SnapInBusy busy(ctx_);
    // The service first, so nothing holds the folder's files; each step
    // only when the one before it succeeded.
    if (!deleteService(name) || !removeInstDir(name)) return;
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, m.RegistryBase + name);
    if (registryKeyExists(m.RegistryBase + name)) {
        ctx_.showRuntimeError("mnuDeleteInstance_clk", ERROR_REGISTRY_IO_FAILED, "The registry key could not be deleted");
        return;
    }
    for (auto it = m.InstanceList.rbegin(); it != m.InstanceList.rend(); ++it) {
        if ((*it)->serverName == name) {
            m.InstanceList.erase(std::next(it).base());
            break;
        }
    }
    // The selection may have moved while the service stopped.
    if (QStandardItem* node = scope_.findInstanceItem(name)) scope_.root()->removeRow(node->row());
    ctx_.host->selectItem(scope_.root());
    ctx_.host->setStatusText(q("Instance '" + name + "' was deleted"));
} catch (const std::exception& e) {
    ctx_.showRuntimeError("mnuDeleteInstance_clk", SnapIn_unexpected(e));
}

// Stops a running service, waiting until it is stopped, then has the
// engine program delete it. True when no service of that name is left.
bool InstanceService::deleteService(const std::string& name) {
    if (!serviceExists(name)) return true;
    if (ServiceControl::ServiceStatus(ctx_.serviceHost, name) != "Stopped") {
        ctx_.host->setStatusText(q(" Stopping Service '" + UpperCase(name) + "'...."));
        if (!stopService(name)) {
            showOutcome(name);
            ctx_.showRuntimeError("mnuDeleteInstance_clk", ERROR_SERVICE_REQUEST_TIMEOUT,
                             "The service " + name + " did not stop");
            return false;
        }
    }
    auto deadline = std::chrono::steady_clock::now() + waitLimit;
    for (;;) {
        QString out;
        runEngine({"-service", "delete", "-name", q(name)}, &out);
        if (!serviceExists(name)) return true;
        // A service that reported stopped may still be on its way out, and
        // the manager deletes none whose process runs.
        if (std::chrono::steady_clock::now() >= deadline ||
            ServiceControl::ServiceStatus(ctx_.serviceHost, name) != "Stopped") {
            ctx_.showRuntimeError("mnuDeleteInstance_clk", ERROR_SERVICE_SPECIFIC_ERROR, out.toStdString());
            return false;
        }
        pauseWithEvents(500ms);
    }
}

bool InstanceService::removeInstDir(const std::string& name) {
    const fs::path folder = instanceFolder(name);
    std::error_code ec;
    if (folder.empty()) ec = std::make_error_code(std::errc::invalid_argument);
    else fs::remove_all(folder, ec);
    if (ec) {
        ctx_.dialogs.messageBox("caught an error while deleting directory", q(MainModule().AppTitle), DialogButtons::Ok,
                            DialogIcon::None);
        return false;
    }
    return true;
}

// --- Start and stop ----------------------------------------------------

// Asks with text first; true when the user answered OK on an instance.
bool InstanceService::confirm(const char* text) {
    return !ctx_.busy && !ctx_.currentKey.empty() &&
           ctx_.dialogs.messageBox(text, q(MainModule().AppTitle), DialogButtons::OkCancel, DialogIcon::Question) ==
               DialogAnswer::Ok;
}

// Stores the service's status and shows it in the status bar, with the
// reason the engine gave when a start ended stopped.
void InstanceService::showOutcome(const std::string& key, const ServiceStartMark* start) {
    ctx_.serviceStatusText = ServiceControl::ServiceStatus(ctx_.serviceHost, key);
    std::string text = "Service '" + UpperCase(key) + "' has " +
                       (ctx_.serviceStatusText.empty() ? std::string("no status") : ctx_.serviceStatusText);
    if (start && ctx_.serviceStatusText == "Stopped") {
        std::string why = ServiceStartLog_reason(*start);
        if (!why.empty()) text += ": " + why;
    }
    ctx_.host->setStatusText({});
    ctx_.host->setStatusText(q(text));
}

// Polls the service with a pause, keeping the window live, until it reads
// wanted, falls back to stopped while starting, cannot be queried, the
// time is up or the console closes.
bool InstanceService::waitFor(const std::string& key, const std::string& wanted) {
    auto deadline = std::chrono::steady_clock::now() + waitLimit;
    int failures = 0;
    while (!ctx_.ending) {
        std::string s = ServiceControl::ServiceStatus(ctx_.serviceHost, key);
        if (s == wanted) return true;
        failures = s.empty() ? failures + 1 : 0;
        if (failures >= kQueryFailures) return false;
        if (wanted == "Started" && s == "Stopped") return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pauseWithEvents(100ms);
    }
    return false;
}

// Sends the stop control and waits until the service is stopped.
bool InstanceService::stopService(const std::string& key) {
    int err = runAside([host = ctx_.serviceHost, key] { return ServiceControl::ServiceStop(host, key); });
    // Not running, or already on its way out: the wait tells.
    if (err != 0 && err != ERROR_SERVICE_NOT_ACTIVE && err != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return false;
    return waitFor(key, "Stopped");
}

// An unexpected error ends the start without a message.
bool InstanceService::startVL() try {
    // The instance is fixed here: a selection made during the wait must not
    // retarget it.
    const std::string key = ctx_.currentKey;
    const std::string propFile = ctx_.currentPropFile;
    if (ctx_.busy || key.empty()) return false;
    SnapInBusy busy(ctx_);
    // A host name that cannot be read leaves the local manager.
    ctx_.serviceHost = hostNameLookup ? hostNameLookup() : GetMachineHostName();
    if (ctx_.serviceHost.compare(0, 7, "Error: ") == 0) ctx_.serviceHost.clear();
    if (ServiceControl::ServiceStatus(ctx_.serviceHost, key) == "Started") return true;

    // Read only: the file on disk stays as it is.
    pugi::xml_document doc;
    if (!doc.load_file(propFile.c_str())) {
        ctx_.resetHourGlass();
        ctx_.dialogs.messageBox("In Start VL: Properties file cannot be loaded", q(MainModule().AppTitle),
                            DialogButtons::Ok, DialogIcon::None);
        return false;
    }
    pugi::xml_node ssl = doc.document_element().child("ssl");
    const bool ask = std::string(ssl.child("enable").text().get()) == "True" &&
                     std::string(ssl.child("prompt-passphrase").text().get()) == "True";
    doc.reset();

    std::string passphrase;
    if (ask) {
        ctx_.resetHourGlass();
        if (!passphraseForm_) passphraseForm_ = std::make_shared<frmPassphrasePrompt>();
        bool given = ctx_.dialogs.showForm(*passphraseForm_);
        if (given) passphrase = passphraseForm_->Passphrase().toStdString();
        passphraseForm_->clearPassphrase();
        if (!given) {
            ctx_.dialogs.messageBox("Passphrase is required to start the VL server", q(MainModule().AppTitle),
                                DialogButtons::Ok, DialogIcon::None);
            return false;
        }
        ctx_.setHourGlass();
    }

    const ServiceStartMark mark =
        ServiceStartLog_mark(GetRegistryValue(HKEY_LOCAL_MACHINE, MainModule().RegistryBase + key, "log_file", ""));
    int err = runAside([host = ctx_.serviceHost, key, &passphrase] {
        return ServiceControl::ServiceStart(host, key, passphrase);
    });
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    if (err != 0 && err != ERROR_SERVICE_ALREADY_RUNNING) {
        ctx_.serviceStatusText = ServiceControl::ServiceStatus(ctx_.serviceHost, key);
        ctx_.host->setStatusText(q("Service '" + UpperCase(key) + "' could not be started: " +
                               ServiceControl::ErrorText(err)));
        return false;
    }
    waitFor(key, "Started");
    showOutcome(key, &mark);
    return ctx_.serviceStatusText == "Started";
} catch (const std::exception&) {
    return false;
}

bool InstanceService::stopVL() try {
    const std::string key = ctx_.currentKey;
    if (ctx_.busy || key.empty()) return false;
    SnapInBusy busy(ctx_);
    ctx_.host->setStatusText(q(" Stopping Service '" + UpperCase(key) + "'...."));
    stopService(key);
    showOutcome(key);
    return ctx_.serviceStatusText == "Stopped";
} catch (const std::exception&) {
    return false;
}

bool InstanceService::restartVL() { return stopVL() && !ctx_.ending && startVL(); }
