#include "VLPrem.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStandardItemModel>
#include <QToolBar>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "DialogService.h"
#include "HostnameIP.h"
#include "InstanceNode.h"
#include "MainModule.h"
#include "Registry.h"
#include "RegistryAccess.h"
#include "ServiceControl.h"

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

const Group* groupOf(const QString& kind) {
    for (const Group& g : kGroups)
        if (kind == g.kind) return &g;
    return nullptr;
}

}  // namespace

std::string UpperCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return s;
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

void VLPrem::StatusBarText(QStandardItem* item, const std::string& key) {
    QString kind = item->data(VLRoleKind).toString();
    QString text;
    if (kind == "root") {
        text = kRootCaption;
    } else if (kind == "instNode") {
        serviceStatusText_ = ServiceControl::ServiceStatus(serviceHost_, key);
        text = q("Service '" + UpperCase(key) + "' has " + serviceStatusText_);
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

void VLPrem::select(QStandardItem* item, bool selected) {
    if (!item || !selected) {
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

