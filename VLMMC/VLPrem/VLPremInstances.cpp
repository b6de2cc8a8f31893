// Instances made and removed, and their services started and stopped.
#include <QApplication>
#include <QProcess>
#include <QStandardItemModel>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <pugixml.hpp>
#include <regex>
#include <system_error>

#include "DialogService.h"
#include "HostnameIP.h"
#include "InstanceNode.h"
#include "MainModule.h"
#include "Registry.h"
#include "RegistryAccess.h"
#include "ServiceControl.h"
#include "ServiceManager.h"
#include "VLPrem.h"

namespace fs = std::filesystem;

namespace {

const char* const kDefaultCaption = "vl(Default)";

QString q(const std::string& s) { return QString::fromStdString(s); }

// Names become folder names, a registry key and a service name: letters,
// digits, "-" and "_" only.
bool validInstanceName(const std::string& name) {
    // Static, so the pattern is compiled once. regex_match needs the whole name to match, so "a b"
    // and "../x" fail, as do an empty name and a 65-character one.
    static const std::regex re("[A-Za-z0-9_-]{1,64}");
    return std::regex_match(name, re);
}

// True only when both the service manager and the named service open; a manager that cannot be
// opened reads as no service. It serves both to refuse a duplicate name and to check that the
// engine really created or deleted the service.
bool serviceExists(const std::string& name) {
    ServiceManager* mgr = ServiceManager_open(nullptr);
    if (!mgr) return false;
    ServiceHandle* svc = ServiceManager_openService(mgr, name.c_str());
    bool exists = svc != nullptr;
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    return exists;
}

// Opens the key read-only only to see that it is there; any failure, missing rights included,
// reads as absent.
bool registryKeyExists(const std::string& path) {
    RegKey* k = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, &k) != ERROR_SUCCESS) return false;
    Registry_closeKey(k);
    return true;
}

}  // namespace

// --- Creation and deletion --------------------------------------------

bool VLPrem::runEngine(const QStringList& args, QString* output) {
    QProcess p;
    // With no engine path set, runs "vl" from the install folder, joined to InstallFolder by plain
    // string concatenation.
    std::string program = enginePath.empty() ? MainModule().InstallFolder + "vl" : enginePath;
    // Merged channels put the engine's error and normal output in one stream, so output carries
    // whichever message it printed.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(q(program), args);
    if (!p.waitForStarted(10000)) {
        *output = "cannot run " + q(program);
        return false;
    }
    // With its input closed, an engine that reads input gets end of file instead of waiting out
    // the 60-second limit.
    p.closeWriteChannel();
    bool done = p.waitForFinished(60000);
    *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    // A run past 60 seconds is killed and reaped for up to 5 seconds, and the output is replaced
    // with a fixed message.
    if (!done) {
        p.kill();
        p.waitForFinished(5000);
        *output = "the engine program did not finish";
        return false;
    }
    // Success needs both a normal exit and exit code 0; a crash counts as failure whatever its
    // code.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void VLPrem::mnuNewInstance_Click() {
    QString name;
    if (!dialogs_.prompt("Create New Instance", "Enter the name of instance to be created:", false, &name)) return;
    std::string n = name.toStdString();
    if (!validInstanceName(n)) {
        dialogs_.messageBox("An instance name may hold only letters, digits, \"-\" and \"_\" (at most 64).",
                            "Create Instance", DialogButtons::Ok, DialogIcon::None);
        return;
    }
    // A name is taken if any of three traces exists: a node in the tree, a registry key under
    // RegistryBase, or a service of that name. So leftovers of a half-removed instance block the
    // name too.
    if (findInstanceItem(n) || registryKeyExists(MainModule().RegistryBase + n) || serviceExists(n)) {
        dialogs_.messageBox("Instance already exists", "Create Instance", DialogButtons::OkCancel, DialogIcon::None);
        return;
    }
    QString why;
    setHourGlass();
    // saveNewInstance shows its own errors; here only the status bar reports the failure.
    bool ok = saveNewInstance(n, &why);
    resetHourGlass();
    if (!ok) {
        host_->setStatusText(q("Instance '" + n + "' was not created"));
        return;
    }
    // saveNewInstance appends the new instance last to InstanceList, so back() is the one just
    // made.
    QStandardItem* node = AddInstance(*MainModule().InstanceList.back(), false);
    host_->selectItem(node);
}

// Each step completes and is checked before the next; a failure undoes the
// steps already done.
bool VLPrem::saveNewInstance(const std::string& name, QString*) {
    SettingsModel& m = MainModule();
    const fs::path folder = fs::path(m.InstallFolder) / name;
    const fs::path logs = folder / "logs";
    const fs::path samples = fs::path(m.InstallFolder) / "samples";
    const std::string keyPath = m.RegistryBase + name + "\\";
    std::error_code ec;

    // An existing folder is refused rather than reused, so undoFolder only ever removes a folder
    // this call made.
    if (fs::exists(folder, ec)) {
        showRuntimeError("createInstDir", EEXIST, "The folder " + folder.string() + " exists already");
        return false;
    }
    auto undoFolder = [&] {
        std::error_code e;
        fs::remove_all(folder, e);
    };
    // create_directories makes the instance folder and its logs folder together. The chain stops
    // at the first failing step, and ec then holds that step's error.
    if (!fs::create_directories(logs, ec) || !fs::create_directory(folder / "sbm", ec) ||
        !fs::copy_file(samples / "VLProperties.xml", folder / "VLProperties.xml", ec) ||
        !fs::copy_file(samples / "activity.log", logs / "activity.log", ec) ||
        !fs::copy_file(samples / "alert.xml", logs / "alert.xml", ec)) {
        showRuntimeError("createInstDir", ec.value(), ec.message());
        undoFolder();
        return false;
    }

    // The node is built before the registry is written, so the key's values and the list entry use
    // the same paths. It joins InstanceList only after every step has succeeded.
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
    // Reading back the last value written checks that the writes took effect; on a mismatch the
    // key and the folder are both removed.
    if (GetRegistryValue(HKEY_LOCAL_MACHINE, keyPath, "alert_log_file", "") != inst->AlertLogFile) {
        showRuntimeError("saveNewInstance", ERROR_REGISTRY_IO_FAILED, "The registry values could not be written");
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, keyPath);
        undoFolder();
        return false;
    }

    QString out;
    // The service takes the instance name as both name and display name. Success needs the
    // engine's exit code 0 and the service to exist afterwards.
    if (!runEngine({"-service", "create", "-name", q(name), "-disp_name", q(name), "-desc", q("Veltra for " + name)},
                   &out) ||
        !serviceExists(name)) {
        showRuntimeError("createService", ERROR_SERVICE_SPECIFIC_ERROR, out.toStdString());
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, keyPath);
        undoFolder();
        return false;
    }
    m.InstanceList.push_back(inst);
    return true;
}

void VLPrem::mnuDeleteInstance_Click() {
    QStandardItem* item = host_->selectedItem();
    if (!item || item->data(VLRoleKind).toString() != "instNode") return;
    if (item->text() == kDefaultCaption) return;
    if (dialogs_.messageBox("Are you sure you want to delete this instance", q(MainModule().AppTitle),
                            DialogButtons::OkCancel, DialogIcon::Question) != DialogAnswer::Ok)
        return;
    // The key role, not the caption, names the service, the registry key and the folder.
    const std::string name = item->data(VLRoleKey).toString().toStdString();
    SettingsModel& m = MainModule();

    setHourGlass();
    QString out;
    // The engine stops a running service before it deletes it.
    runEngine({"-service", "delete", "-name", q(name)}, &out);
    // Success is judged by the service being gone, not by the engine's result. So a failed delete
    // leaves the folder, the key and the list untouched.
    if (serviceExists(name)) {
        resetHourGlass();
        showRuntimeError("mnuDeleteInstance_clk", ERROR_SERVICE_SPECIFIC_ERROR, out.toStdString());
        return;
    }
    std::error_code ec;
    const fs::path folder = fs::path(m.InstallFolder) / name;
    // The name check keeps the recursive removal to a single folder under InstallFolder. A name
    // that fails it leaves the folder in place, and the deletion goes on.
    if (validInstanceName(name)) fs::remove_all(folder, ec);
    resetHourGlass();
    // A folder error stops before the registry key and the list entry are removed, though the
    // service is already gone.
    if (ec) {
        dialogs_.messageBox("caught an error while deleting directory", q(m.AppTitle), DialogButtons::Ok,
                            DialogIcon::None);
        return;
    }
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, m.RegistryBase + name);
    // Searches from the end and erases only the last match. std::next(it).base() turns the reverse
    // iterator into the forward iterator for that same element.
    for (auto it = m.InstanceList.rbegin(); it != m.InstanceList.rend(); ++it) {
        if ((*it)->serverName == name) {
            m.InstanceList.erase(std::next(it).base());
            break;
        }
    }
    // Removes the node by its row under root_, so instance nodes sit directly under root_.
    root_->removeRow(item->row());
    host_->selectItem(root_);
    host_->setStatusText(q("Instance '" + name + "' was deleted"));
}

// --- Start and stop ----------------------------------------------------

// Asks with text first; true when the user answered OK on an instance.
bool VLPrem::confirm(const char* text) {
    // With no current instance, no question is asked and the answer is false.
    return !currentKey_.empty() && dialogs_.messageBox(text, q(MainModule().AppTitle), DialogButtons::OkCancel,
                                                       DialogIcon::Question) == DialogAnswer::Ok;
}

void VLPrem::mnuStartInstance_Click() {
    if (confirm("                Start server         ")) startVL();
}

void VLPrem::mnuStopInstance_Click() {
    if (confirm("                Stop server         ")) stopVL();
}

// Stores the service's status and shows it in the status bar.
void VLPrem::showOutcome(const std::string& key) {
    // An empty status is shown as "no status".
    serviceStatusText_ = ServiceControl::ServiceStatus(serviceHost_, key);
    host_->setStatusText({});
    host_->setStatusText(q("Service '" + UpperCase(key) + "' has " +
                           (serviceStatusText_.empty() ? std::string("no status") : serviceStatusText_)));
}

// Polls the service, keeping the window live, until it reads wanted, falls
// back to stopped while starting, cannot be queried, or the time is up.
bool VLPrem::waitFor(const std::string& key, const std::string& wanted) {
    // waitLimit bounds the whole wait. Each round handles events for up to 50 ms, then sleeps 50
    // ms, so a round takes roughly 50 to 100 ms.
    auto deadline = std::chrono::steady_clock::now() + waitLimit;
    int failures = 0;
    for (;;) {
        std::string s = ServiceControl::ServiceStatus(serviceHost_, key);
        if (s == wanted) return true;
        // Twenty empty answers, not necessarily in a row, end the wait early.
        if (s.empty() && ++failures >= 20) return false;
        // A service that falls back to Stopped while starting has failed, so the wait ends at once
        // rather than at the deadline.
        if (wanted == "Started" && s == "Stopped") return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Handling events here lets the user act during the wait; this is why startVL and stopVL
        // copy the key first.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
}

bool VLPrem::startVL() {
    // The instance is fixed here: a selection made during the wait must not
    // retarget it.
    const std::string key = currentKey_;
    if (key.empty()) return false;
    setHourGlass();
    // On every return after this point, the guard's destructor resets the hourglass.
    struct Reset {
        VLPrem* p;
        ~Reset() { p->resetHourGlass(); }
    } reset{this};
    // A host name that cannot be read leaves the local manager.
    serviceHost_ = GetMachineHostName();
    // A lookup failure comes back as text starting with "Error: ", which must not be used as a
    // host name.
    if (serviceHost_.compare(0, 7, "Error: ") == 0) serviceHost_.clear();
    // A service that is already started counts as success, and nothing is restarted.
    if (ServiceControl::ServiceStatus(serviceHost_, key) == "Started") return true;

    pugi::xml_document doc;
    if (!doc.load_file(currentPropFile_.c_str())) {
        resetHourGlass();
        dialogs_.messageBox("In Start VL: Properties file cannot be loaded", q(MainModule().AppTitle),
                            DialogButtons::Ok, DialogIcon::None);
        return false;
    }
    pugi::xml_node ssl = doc.document_element().child("ssl");
    std::string prompt = ssl.child("prompt-passphrase").text().get();
    std::string enable = ssl.child("enable").text().get();
    // Only the two SSL values are needed, so the document is freed before any dialog appears.
    doc.reset();

    QString passphrase;
    // Asks only when both values read exactly "True"; any other spelling starts without a
    // passphrase. The hourglass is reset while the dialog is open.
    if (enable == "True" && prompt == "True") {
        resetHourGlass();
        bool given = dialogs_.prompt("Passphrase for SSL", "Please enter the passphrase for the server:", true,
                                     &passphrase);
        if (!given) {
            dialogs_.messageBox("Passphrase is required to start the VL server", q(MainModule().AppTitle),
                                DialogButtons::Ok, DialogIcon::None);
            return false;
        }
        setHourGlass();
    }

    std::string phrase = passphrase.toStdString();
    ServiceControl::ServiceStart(serviceHost_, key, phrase);
    // Both copies of the passphrase are overwritten with zeros once they have been handed over.
    std::fill(phrase.begin(), phrase.end(), '\0');
    passphrase.fill(QChar(0));
    passphrase.clear();

    // The wait's own result is unused. The status showOutcome reads afterwards decides the return
    // value, so a service that turns Started just after the deadline still counts.
    waitFor(key, "Started");
    showOutcome(key);
    return serviceStatusText_ == "Started";
}

bool VLPrem::stopVL() {
    const std::string key = currentKey_;
    if (key.empty()) return false;
    setHourGlass();
    host_->setStatusText(q(" Stopping Service '" + UpperCase(key) + "'...."));
    // Uses serviceHost_ as startVL last set it; stopVL does not look the host up itself.
    ServiceControl::ServiceStop(serviceHost_, key);
    waitFor(key, "Stopped");
    showOutcome(key);
    resetHourGlass();
    return serviceStatusText_ == "Stopped";
}

// Start is tried only when the stop reached Stopped.
bool VLPrem::restartVL() { return stopVL() && startVL(); }
