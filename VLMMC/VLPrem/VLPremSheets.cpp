// The snap-in's property sheets: which nodes have one, the pages each
// holds (made by their class names), and what an Apply writes.
#include <QStandardItem>
#include <filesystem>
#include <system_error>

#include "InstanceNode.h"
#include "InstancePage.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "PropertySheet.h"
#include "Registry.h"
#include "RegistryAccess.h"
#include "RuntimeError.h"
#include "SettingsPage.h"
#include "VLPrem.h"

namespace fs = std::filesystem;

namespace {

const char* const kInstancePageClass = "NewRefitnode";

QString kindOfItem(const QStandardItem* item) { return item ? item->data(VLRoleKind).toString() : QString(); }

bool hasSheet(const QString& kind) {
    return kind == "instNode" || kind == "configSettings" || SettingsGroup_byKind(kind) != nullptr;
}

// The templates of the instance files, in the install folder's "samples"
// (the ones instance creation copies), and what is shown when one is
// missing.
struct Template {
    const char* name;
    const char* missing;
};
const Template kPropertiesTemplate = {"VLProperties.xml", "Properties file not found"};
const Template kAlertTemplate = {"alert.xml", " File alert.xml not found"};
const Template kActivityTemplate = {"activity.log", " File activity log not found"};

}  // namespace

bool VLPrem::queryPagesFor(QStandardItem* item) {
    try {
        return hasSheet(kindOfItem(item));
    } catch (const std::exception& e) {
        showRuntimeError("Views_QueryPagesFor", 51, e.what());
        return false;
    }
}

void VLPrem::createPropertyPages(QStandardItem* item, PropertySheet& sheet) {
    try {
        const QString kind = kindOfItem(item);
        if (!hasSheet(kind)) return;
        std::shared_ptr<InstanceNode> inst = GetInstanceKeyOfNode(item);
        // The instance page edits the registry, not the document: it opens
        // even when the properties file cannot be read, so that its path
        // can be mended.
        bool loaded = ReloadPropertiesFile(item);
        if (kind == "instNode") {
            addPage(sheet, kInstancePageClass, inst);
        } else if (loaded) {
            if (kind == "configSettings") {
                for (const SettingsGroup& g : SettingsGroups()) addPage(sheet, g.pageClass, inst);
            } else {
                addPage(sheet, SettingsGroup_byKind(kind)->pageClass, inst);
            }
        }
        sheet.onApplied = [this, kind, inst](const std::vector<SheetPage*>& applied) {
            return ScopeItems_PropertyChanged(kind, inst, applied);
        };
    } catch (const std::exception& e) {
        showRuntimeError("Views_CreatePropertyPages", 51, e.what());
    }
}

bool VLPrem::addPage(PropertySheet& sheet, const QString& pageClass, const std::shared_ptr<InstanceNode>& inst) {
    auto help = [this](const QString& topic) { displayHelp(topic); };
    if (pageClass == kInstancePageClass) {
        auto* page = new InstancePage;
        page->setInstance(inst);
        page->setDialogs(&dialogs_);
        page->setHelp(help);
        sheet.addPage(page);
        return true;
    }
    const SettingsGroup* group = SettingsGroup_byPageClass(pageClass);
    if (!group) return false;
    auto* page = new SettingsPage(*group);
    page->setInstance(inst);
    page->setDialogs(&dialogs_);
    page->setHelp(help);
    sheet.addPage(page);
    return true;
}

bool VLPrem::ReloadPropertiesFile(QStandardItem* item) {
    try {
        std::shared_ptr<InstanceNode> inst = GetInstanceKeyOfNode(item);
        if (!inst) return false;
        const std::string key = MainModule().RegistryBase + inst->serverName;
        return inst->setPropFile(GetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", ""));
    } catch (const std::exception& e) {
        showRuntimeError("ReloadPropertiesFile", 51, e.what());
        return false;
    }
}

bool VLPrem::ScopeItems_PropertyChanged(const QString& kind, const std::shared_ptr<InstanceNode>& inst,
                                        const std::vector<SheetPage*>& applied) {
    if (!inst) return false;
    try {
        if (kind == "instNode") {
            for (SheetPage* p : applied)
                if (auto* page = dynamic_cast<InstancePage*>(p); page && !saveInstancePage(inst, *page)) return false;
            return true;
        }
        // One save for the sheet: the sections its pages applied, written
        // onto the file as it is now.
        std::vector<PropSection> sections;
        for (SheetPage* p : applied)
            if (auto* page = dynamic_cast<SettingsPage*>(p))
                for (PropSection s : page->group().sections) sections.push_back(s);
        return sections.empty() || inst->PropXMLObj().saveSections(sections);
    } catch (const std::exception& e) {
        showRuntimeError("ScopeItems_PropertyChanged", 51, e.what());
        return false;
    }
}

// The record changes only once the files are there and the registry
// holds the values, so a failure leaves the page changed and the record as
// the registry still has it.
bool VLPrem::saveInstancePage(const std::shared_ptr<InstanceNode>& inst, InstancePage& page) {
    const InstanceValues& v = page.pending();
    if (!createNewFiles(v.PropFile, v.AlertLogFile, v.LogFile)) return false;
    if (!WriteInstanceRegistry(inst->serverName, v.PropFile, v.LogFile, v.logLevel, v.AlertLogFile, v.TruncateLog))
        return false;
    inst->LogFile = v.LogFile;
    inst->logLevel = v.logLevel;
    inst->TruncateLog = v.TruncateLog;
    inst->AlertLogFile = v.AlertLogFile;
    inst->setPropFile(v.PropFile);
    page.done();
    if (inst->serverName == currentKey_) currentPropFile_ = v.PropFile;
    // The instance node's list shows the files' paths.
    if (QStandardItem* node = findInstanceItem(inst->serverName))
        for (int i = 0; i < node->rowCount(); ++i) initialize(node->child(i));
    return true;
}

bool VLPrem::createNewFiles(const std::string& propFile, const std::string& alertLogFile, const std::string& logFile) {
    const fs::path samples = fs::path(MainModule().InstallFolder) / "samples";
    const std::pair<const std::string&, const Template&> files[] = {
        {propFile, kPropertiesTemplate}, {alertLogFile, kAlertTemplate}, {logFile, kActivityTemplate}};
    for (const auto& [path, t] : files) {
        std::error_code ec;
        if (fs::exists(path, ec)) continue;
        const fs::path source = samples / t.name;
        if (!fs::exists(source, ec)) {
            messageBox(t.missing, VLMB_OK, MainModule().AppTitle);
            return false;
        }
        // Straight to its place, never over a file: one that appeared
        // meanwhile is kept, and the template itself is never renamed away.
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (!ec) fs::copy_file(source, path, fs::copy_options::none, ec);
        if (ec && !fs::exists(path)) {
            showRuntimeError("createNewFiles", ec.value(), ec.message() + ": " + path);
            return false;
        }
    }
    return true;
}

bool VLPrem::WriteInstanceRegistry(const std::string& serverName, const std::string& propFile,
                                   const std::string& logFile, const std::string& logLevel,
                                   const std::string& alertLogFile, const std::string& truncateLog) {
    const std::string key = MainModule().RegistryBase + serverName;
    RegKey* k = nullptr;
    long rc = Registry_createKey(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS, &k, nullptr);
    const std::pair<const char*, const std::string&> values[] = {{"properties_file", propFile},
                                                                 {"log_file", logFile},
                                                                 {"log_level", logLevel},
                                                                 {"alert_log_file", alertLogFile},
                                                                 {"truncate_log", truncateLog}};
    for (const auto& [name, text] : values) {
        if (rc != ERROR_SUCCESS) break;
        rc = Registry_setValue(k, name, REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }
    if (k) Registry_closeKey(k);
    if (rc != ERROR_SUCCESS) {
        showRuntimeError("ScopeItems_PropertyChanged", rc, Registry_errorText(rc));
        return false;
    }
    return true;
}
