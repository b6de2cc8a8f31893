#include "VLPrem.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardItemModel>
#include <QThread>
#include <QToolBar>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <pugixml.hpp>
#include <regex>
#include <system_error>
#include <unistd.h>

#include "DialogService.h"
#include "InstanceNode.h"
#include "MainModule.h"
#include "Registry.h"
#include "RegistryAccess.h"
#include "ServiceManager.h"

namespace fs = std::filesystem;

namespace {

const char* const kRootCaption = "Veltra LT";
const char* const kDefaultKey = "vl";
const char* const kDefaultCaption = "vl(Default)";
const char* const kConsoleValueKey = "SOFTWARE\\Corvane";

struct ChildNode {
    const char* kind;
    const char* caption;
};
const ChildNode kInstanceChildren[] = {
    {"configSettings", "Configuration Settings"}, {"logFile", "Activity Log File"}, {"alertLogFile", "Alert Log File"}};

struct Group {
    const char* kind;
    const char* caption;
    const char* listCaption;
    const char* description;
    const char* status;
};
const Group kGroups[] = {
    {"hostcard", "Server Info", "Server Info", "IP/Port of VL as well as the Web server it talks to",
     "Configuration settings for the Web server being protected"},
    {"doorways", "Entry Points", "Entry Points", "Allowed entry points",
     "One or more unrestricted URL's that are the starting point for Site Behaviour Model"},
    {"freefolders", "Unprotected Directories", "Unprotected Directories", "Directories that are not protected by VL",
     "One or more unrestricted URL paths"},
    {"alert", "Alert", "Alert Notification", "Configure SMTP and Net Alert",
     "Configuration settings for SMTP and network alert messages"},
    {"logging", "Logging", "Logging", "Configure all the logging mechanisms", "Configuration setting for logging"},
    {"advanced", "Advanced", "Advanced",
     "Configure server performance, custom HTTP methods, hide server identity, run in passive mode",
     "Advanced configuration settings"},
    {"ssl", "SSL", "SSL", "Configure SSL support", "Secure Sockets Layer configuration settings"},
    {"farstewardship", "Remote Administration", "Remote Administration",
     "Configure Remote Administration IP addresses and port-nos",
     "Remote (browser-based) administration configuration settings"},
};

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return s;
}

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

const Group* groupOf(const QString& kind) {
    for (const Group& g : kGroups)
        if (kind == g.kind) return &g;
    return nullptr;
}

}  // namespace

std::string GetMachineHostName() {
    char name[256];
    if (gethostname(name, sizeof name) != 0) return "Error: Windows Sockets error  " + std::to_string(errno);
    name[sizeof name - 1] = '\0';
    return name;
}

VLPrem::VLPrem(DialogService& dialogs) : dialogs_(dialogs) {}

VLPrem::~VLPrem() {
    if (MainModule().dialogs == this) MainModule().dialogs = nullptr;
}

void VLPrem::messageBox(const std::string& text, unsigned style, const std::string& title) {
    dialogs_.messageBox(q(text), q(title.empty() ? MainModule().AppTitle : title), DialogButtons::Ok,
                        style == VLMB_ICONSTOP ? DialogIcon::Critical : DialogIcon::None);
}

void VLPrem::showRuntimeError(const std::string& method, long number, const std::string& description) {
    char hex[32];
    snprintf(hex, sizeof hex, "%lX", static_cast<unsigned long>(static_cast<uint32_t>(number)));
    std::string text = "Method:\t\t" + method + "\r\nSource:\t\tVLPremier\r\nError:\t\t" + hex + "h   (" +
                       std::to_string(number) + ")\r\nDescription:\t" + description;
    dialogs_.messageBox(q(text), "VL LT Runtime Error", DialogButtons::Ok, DialogIcon::Critical);
}

void VLPrem::setHourGlass() {
    if (hourGlass_) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    hourGlass_ = true;
}

void VLPrem::resetHourGlass() {
    if (!hourGlass_) return;
    QApplication::restoreOverrideCursor();
    hourGlass_ = false;
}

void VLPrem::load(ConsoleWindow& host) {
    host_ = &host;
    SettingsModel& m = MainModule();
    m.RegistryBase = "SOFTWARE\\Corvane\\";
    if (m.InstallFolder.empty()) m.InstallFolder = QCoreApplication::applicationDirPath().toStdString() + "/";
    m.dialogs = this;
    host.setWindowTitle(kRootCaption);

    QMenu* menu = host.actionMenu();
    menu->addAction("Create Instance", [this] { mnuNewInstance_Click(); });
    menu->addSeparator();
    QAction* start = menu->addAction("Start Instance", [this] { mnuStartInstance_Click(); });
    QAction* stop = menu->addAction("Stop Instance", [this] { mnuStopInstance_Click(); });
    menu->addAction("Restart Instance", [this] {
        if (!currentKey_.empty()) restartVL();
    });
    menu->addAction("Delete Instance", [this] { mnuDeleteInstance_Click(); });
    start->setToolTip("Start Server Instance");
    stop->setToolTip("Stop Server Instance");
    host.toolBar()->addAction(start);
    host.toolBar()->addAction(stop);

    root_ = new QStandardItem(kRootCaption);
    root_->setData("root", VLRoleKind);
    host.scopeModel()->appendRow(root_);

    std::string hostName = GetMachineHostName();
    if (hostName.compare(0, 7, "Error: ") == 0) {
        dialogs_.messageBox(q(hostName), kRootCaption, DialogButtons::Ok, DialogIcon::Critical);
    } else {
        // A second load in one process must not list every instance twice.
        m.InstanceList.clear();
        LoadInstancesFromRegistry();
    }
    consoleId_ = std::to_string(getpid());
    removeStaleConsoleValues();
    writeConsoleValue(kDefaultKey);
    host.scopeTree()->expand(root_->index());
}

void VLPrem::terminate() {
    DeleteRegValue(HKEY_LOCAL_MACHINE, consoleId_);
    if (MainModule().dialogs == this) MainModule().dialogs = nullptr;
    resetHourGlass();
}

// Values of consoles that ended without removing theirs.
void VLPrem::removeStaleConsoleValues() {
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, kConsoleValueKey, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    std::vector<std::string> stale;
    char name[REG_MAX_KEY_NAME + 1];
    for (uint32_t i = 0;; ++i) {
        uint32_t size = sizeof name;
        long rc = Registry_enumValue(key, i, name, &size, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        std::string n(name, size);
        if (n.empty() || n.size() > 9 || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
        pid_t pid = static_cast<pid_t>(std::stol(n));
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(n);
    }
    for (const std::string& n : stale) Registry_deleteValue(key, n.c_str());
    Registry_closeKey(key);
}

void VLPrem::writeConsoleValue(const std::string& key) {
    SetRegistryValue(HKEY_LOCAL_MACHINE, kConsoleValueKey, consoleId_, REG_SZ, key);
}

void VLPrem::expand(QStandardItem* item) {
    if (item == root_ && !expanded_) {
        expanded_ = true;
        AddInstancesToScope();
    }
}

void VLPrem::AddInstancesToScope() {
    for (const auto& inst : MainModule().InstanceList) AddInstance(*inst, true);
}

QStandardItem* VLPrem::AddInstance(const InstanceNode& inst, bool defaultCaption) {
    QString caption = q(inst.serverName);
    if (defaultCaption && inst.serverName == kDefaultKey) caption = kDefaultCaption;
    auto* node = new QStandardItem(caption);
    node->setData("instNode", VLRoleKind);
    node->setData(q(inst.serverName), VLRoleKey);
    for (const ChildNode& c : kInstanceChildren) {
        auto* child = new QStandardItem(c.caption);
        child->setData(c.kind, VLRoleKind);
        if (QString(c.kind) == "configSettings") {
            for (const Group& g : kGroups) {
                auto* group = new QStandardItem(g.caption);
                group->setData(g.kind, VLRoleKind);
                child->appendRow(group);
            }
        }
        node->appendRow(child);
    }
    root_->appendRow(node);
    return node;
}

QStandardItem* VLPrem::findInstanceItem(const std::string& name) const {
    if (!root_) return nullptr;
    for (int i = 0; i < root_->rowCount(); ++i)
        if (root_->child(i)->data(VLRoleKey).toString().toStdString() == name) return root_->child(i);
    return nullptr;
}

// The key of the instance a node belongs to; empty for the root.
std::string VLPrem::instanceKeyOf(QStandardItem* item) const {
    while (item && item->data(VLRoleKind).toString() != "instNode") item = item->parent();
    if (!item) return {};
    QString caption = item->text();
    return caption == kDefaultCaption ? kDefaultKey : caption.toStdString();
}

std::string VLPrem::ServiceStatus(const std::string& service) {
    ServiceManager* mgr = ServiceManager_open(nullptr);
    if (!mgr) return {};
    ServiceHandle* svc = ServiceManager_openService(mgr, service.c_str());
    ::ServiceStatus st;
    std::string text;
    if (svc && ServiceManager_queryStatus(svc, &st)) {
        switch (st.currentState) {
            case SERVICE_STOPPED: text = "Stopped"; break;
            case SERVICE_START_PENDING: text = "Starting"; break;
            case SERVICE_STOP_PENDING: text = "Stopping"; break;
            case SERVICE_RUNNING: text = "Started"; break;
            case SERVICE_CONTINUE_PENDING: text = "Coninue Pending"; break;
            case SERVICE_PAUSE_PENDING: text = "Pause Pending"; break;
            case SERVICE_PAUSED: text = "Paused"; break;
            default: break;
        }
    }
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    return text;
}

void VLPrem::StatusBarText(QStandardItem* item, const std::string& key) {
    QString kind = item->data(VLRoleKind).toString();
    QString text;
    if (kind == "root") {
        text = kRootCaption;
    } else if (kind == "instNode") {
        serviceStatusText_ = ServiceStatus(key);
        text = q("Service '" + upper(key) + "' has " + serviceStatusText_);
    } else if (kind == "configSettings") {
        text = "Configuration Settings";
    } else if (kind == "alertLogFile") {
        text = "View denied requests";
    } else if (kind == "logFile") {
        text = "View Veltra activity";
    } else if (const Group* g = groupOf(kind)) {
        text = g->status;
    }
    host_->setStatusText(text);
}

void VLPrem::select(QStandardItem* item) {
    if (!item) {
        host_->setStatusText({});
        return;
    }
    std::string key = instanceKeyOf(item);
    if (!key.empty()) {
        currentKey_ = key;
        currentPropFile_ = GetRegistryValue(HKEY_LOCAL_MACHINE, MainModule().RegistryBase + key, "properties_file", "");
        writeConsoleValue(key);
    } else {
        currentKey_.clear();
        currentPropFile_.clear();
    }
    StatusBarText(item, key);
    showResult(item);
}

// Lists of the result pane; the settings views come with their controls.
void VLPrem::showResult(QStandardItem* item) {
    QString kind = item->data(VLRoleKind).toString();
    std::vector<QStringList> rows;
    if (kind == "root") {
        for (int i = 0; i < item->rowCount(); ++i) {
            QString name = item->child(i)->data(VLRoleKey).toString();
            rows.push_back({name, "Instance description for " + name});
        }
        host_->showList({"Instance Name", "Description"}, {250, 250}, rows);
    } else if (kind == "instNode") {
        std::shared_ptr<InstanceNode> inst;
        for (const auto& n : MainModule().InstanceList)
            if (n->serverName == currentKey_) inst = n;
        if (inst) {
            rows.push_back({"Configuration Settings", q(inst->PropFile())});
            rows.push_back({"Activity Log File", q(inst->LogFile)});
            rows.push_back({"Alert Log File", q(inst->AlertLogFile)});
        }
        host_->showList({"Name", "Value"}, {200, 500}, rows);
    } else if (kind == "configSettings") {
        for (const Group& g : kGroups) rows.push_back({g.listCaption, g.description});
        host_->showList({"Name", "Description"}, {300, 500}, rows);
    } else if (kind == "alertLogFile") {
        host_->showList({"Date", "Time", "Alert Message", "IP", "Request", "Action", "Request URI", "Method",
                         "Status Code", "Content-Type"},
                        {200, 200, 500, 150, 300, 100, 400, 100, 100, 100}, rows);
    } else {
        host_->showList({}, {}, rows);
    }
}

// --- Creation and deletion --------------------------------------------

bool VLPrem::runEngine(const QStringList& args, QString* output) {
    QProcess p;
    std::string program = enginePath.empty() ? MainModule().InstallFolder + "vl" : enginePath;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(q(program), args);
    if (!p.waitForStarted(10000)) {
        *output = "cannot run " + q(program);
        return false;
    }
    p.closeWriteChannel();
    bool done = p.waitForFinished(60000);
    *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    if (!done) {
        p.kill();
        p.waitForFinished(5000);
        *output = "the engine program did not finish";
        return false;
    }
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
    if (findInstanceItem(n) || registryKeyExists(MainModule().RegistryBase + n) || serviceExists(n)) {
        dialogs_.messageBox("Instance already exists", "Create Instance", DialogButtons::OkCancel, DialogIcon::None);
        return;
    }
    QString why;
    setHourGlass();
    bool ok = saveNewInstance(n, &why);
    resetHourGlass();
    if (!ok) {
        host_->setStatusText(q("Instance '" + n + "' was not created"));
        return;
    }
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

    if (fs::exists(folder, ec)) {
        showRuntimeError("createInstDir", EEXIST, "The folder " + folder.string() + " exists already");
        return false;
    }
    auto undoFolder = [&] {
        std::error_code e;
        fs::remove_all(folder, e);
    };
    if (!fs::create_directories(logs, ec) || !fs::create_directory(folder / "sbm", ec) ||
        !fs::copy_file(samples / "VLProperties.xml", folder / "VLProperties.xml", ec) ||
        !fs::copy_file(samples / "activity.log", logs / "activity.log", ec) ||
        !fs::copy_file(samples / "alert.xml", logs / "alert.xml", ec)) {
        showRuntimeError("createInstDir", ec.value(), ec.message());
        undoFolder();
        return false;
    }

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
    if (GetRegistryValue(HKEY_LOCAL_MACHINE, keyPath, "alert_log_file", "") != inst->AlertLogFile) {
        showRuntimeError("saveNewInstance", ERROR_REGISTRY_IO_FAILED, "The registry values could not be written");
        DeleteRegistryKey(HKEY_LOCAL_MACHINE, keyPath);
        undoFolder();
        return false;
    }

    QString out;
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
    const std::string name = item->data(VLRoleKey).toString().toStdString();
    SettingsModel& m = MainModule();

    setHourGlass();
    QString out;
    // The engine stops a running service before it deletes it.
    runEngine({"-service", "delete", "-name", q(name)}, &out);
    if (serviceExists(name)) {
        resetHourGlass();
        showRuntimeError("mnuDeleteInstance_clk", ERROR_SERVICE_SPECIFIC_ERROR, out.toStdString());
        return;
    }
    std::error_code ec;
    const fs::path folder = fs::path(m.InstallFolder) / name;
    if (validInstanceName(name)) fs::remove_all(folder, ec);
    resetHourGlass();
    if (ec) {
        dialogs_.messageBox("caught an error while deleting directory", q(m.AppTitle), DialogButtons::Ok,
                            DialogIcon::None);
        return;
    }
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, m.RegistryBase + name);
    for (auto it = m.InstanceList.rbegin(); it != m.InstanceList.rend(); ++it) {
        if ((*it)->serverName == name) {
            m.InstanceList.erase(std::next(it).base());
            break;
        }
    }
    root_->removeRow(item->row());
    host_->selectItem(root_);
    host_->setStatusText(q("Instance '" + name + "' was deleted"));
}

// --- Start and stop ----------------------------------------------------

// Asks with text first; true when the user answered OK on an instance.
bool VLPrem::confirm(const char* text) {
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
    serviceStatusText_ = ServiceStatus(key);
    host_->setStatusText({});
    host_->setStatusText(q("Service '" + upper(key) + "' has " +
                           (serviceStatusText_.empty() ? std::string("no status") : serviceStatusText_)));
}

// Polls the service, keeping the window live, until it reads wanted, falls
// back to stopped while starting, cannot be queried, or the time is up.
bool VLPrem::waitFor(const std::string& key, const std::string& wanted) {
    auto deadline = std::chrono::steady_clock::now() + waitLimit;
    int failures = 0;
    for (;;) {
        std::string s = ServiceStatus(key);
        if (s == wanted) return true;
        if (s.empty() && ++failures >= 20) return false;
        if (wanted == "Started" && s == "Stopped") return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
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
    struct Reset {
        VLPrem* p;
        ~Reset() { p->resetHourGlass(); }
    } reset{this};
    if (ServiceStatus(key) == "Started") return true;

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
    doc.reset();

    QString passphrase;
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

    ServiceManager* mgr = ServiceManager_open(nullptr);
    ServiceHandle* svc = mgr ? ServiceManager_openService(mgr, key.c_str()) : nullptr;
    if (svc) {
        // The argument travels over the manager's pipe, never on a command line.
        std::string arg = "-passphrase " + passphrase.toStdString();
        const char* argv[] = {arg.c_str()};
        ServiceManager_startService(svc, passphrase.isEmpty() ? 0 : 1, argv);
        std::fill(arg.begin(), arg.end(), '\0');
    }
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    passphrase.fill(QChar(0));
    passphrase.clear();

    waitFor(key, "Started");
    showOutcome(key);
    return serviceStatusText_ == "Started";
}

bool VLPrem::stopVL() {
    const std::string key = currentKey_;
    if (key.empty()) return false;
    setHourGlass();
    host_->setStatusText(q(" Stopping Service '" + upper(key) + "'...."));
    ServiceManager* mgr = ServiceManager_open(nullptr);
    ServiceHandle* svc = mgr ? ServiceManager_openService(mgr, key.c_str()) : nullptr;
    ::ServiceStatus st;
    if (svc) ServiceManager_controlService(svc, SERVICE_CONTROL_STOP, &st);
    ServiceManager_closeService(svc);
    ServiceManager_close(mgr);
    waitFor(key, "Stopped");
    showOutcome(key);
    resetHourGlass();
    return serviceStatusText_ == "Stopped";
}

bool VLPrem::restartVL() { return stopVL() && startVL(); }
