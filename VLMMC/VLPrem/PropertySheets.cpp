// The snap-in's property sheets: which nodes have one, the pages each
// holds (made by their class names), and what an Apply writes.
#include "PropertySheets.h"

#include <QStandardItem>

#include "InstanceFiles.h"
#include "InstanceNode.h"
#include "InstancePage.h"
#include "MainModule.h"
#include "PropertySheet.h"
#include "RegistryAccess.h"
#include "RuntimeError.h"
#include "SettingsPage.h"
#include "NodeKind.h"
#include "ScopeTree.h"
#include "SettingsGroups.h"
#include "SnapInContext.h"

namespace {

// The class name addPage turns into the instance page; any other name is looked up among the
// settings groups' page classes.
const char* const kInstancePageClass = "NewRefitnode";

// queryPagesFor and createPropertyPages both ask this, so a node offers a sheet exactly when pages
// are made for it.
bool hasSheet(NodeKind kind) {
    return kind == NodeKind::Instance || kind == NodeKind::ConfigSettings || kind == NodeKind::Group;
}

}  // namespace

bool PropertySheets::queryPagesFor(QStandardItem* item) {
    try {
        return hasSheet(kindOf(item));
    } catch (const std::exception& e) {
        ctx_.showRuntimeError("Views_QueryPagesFor", 51, e.what());
        return false;
    }
}

void PropertySheets::createPropertyPages(QStandardItem* item, PropertySheet& sheet) {
    try {
        const NodeKind kind = kindOf(item);
        if (!hasSheet(kind)) return;
        // For a configuration or group node this walks up to the owning instance node; nullptr
        // when there is none.
        std::shared_ptr<InstanceNode> inst = ScopeTree::GetInstanceKeyOfNode(item);
        // The instance page edits the registry, not the document: it opens
        // even when the properties file cannot be read, so that its path
        // can be mended.
        bool loaded = ReloadPropertiesFile(item);
        // The instance page is added whatever loaded says; settings pages are added only when the
        // properties file was read.
        if (kind == NodeKind::Instance) {
            addPage(sheet, kInstancePageClass, inst);
        } else if (loaded) {
            if (kind == NodeKind::ConfigSettings) {
                // One page per settings group in table order, including groups that have no node
                // of their own.
                for (const SettingsGroup& g : SettingsGroups()) addPage(sheet, g.pageClass, inst);
            } else {
                // A Group row always carries its group, because the table builds those rows from
                // the groups' own entries.
                addPage(sheet, nodeTypeOf(item)->group->pageClass, inst);
            }
        }
        // The hook holds inst as a shared_ptr, so the record stays alive as long as the sheet
        // does; it also holds this.
        sheet.onApplied = [this, kind, inst](const std::vector<SheetPage*>& applied) {
            return ScopeItems_PropertyChanged(kind, inst, applied);
        };
    } catch (const std::exception& e) {
        ctx_.showRuntimeError("Views_CreatePropertyPages", 51, e.what());
    }
}

bool PropertySheets::addPage(PropertySheet& sheet, const QString& pageClass, const std::shared_ptr<InstanceNode>& inst) {
    // Wraps help_ so that pages can call it even when no help function was given.
    auto help = [this](const QString& topic) {
        if (help_) help_(topic);
    };
    if (pageClass == kInstancePageClass) {
        auto* page = new InstancePage;
        page->setInstance(inst);
        page->setDialogs(&ctx_.dialogs);
        page->setHelp(help);
        sheet.addPage(page);
        return true;
    }
    // A name that matches no group gives no page and false.
    const SettingsGroup* group = SettingsGroup_byPageClass(pageClass);
    if (!group) return false;
    auto* page = new SettingsPage(*group);
    page->setInstance(inst);
    page->setDialogs(&ctx_.dialogs);
    page->setHelp(help);
    sheet.addPage(page);
    return true;
}

bool PropertySheets::ReloadPropertiesFile(QStandardItem* item) {
    try {
        std::shared_ptr<InstanceNode> inst = ScopeTree::GetInstanceKeyOfNode(item);
        if (!inst) return false;
        // The registry key is RegistryBase followed by the server name; a missing properties_file
        // value comes back as "". setPropFile's result is the outcome of the load.
        const std::string key = MainModule().RegistryBase + inst->serverName;
        return inst->setPropFile(GetRegistryValue(HKEY_LOCAL_MACHINE, key, "properties_file", ""));
    } catch (const std::exception& e) {
        ctx_.showRuntimeError("ReloadPropertiesFile", 51, e.what());
        return false;
    }
}

bool PropertySheets::ScopeItems_PropertyChanged(NodeKind kind, const std::shared_ptr<InstanceNode>& inst,
                                        const std::vector<SheetPage*>& applied) {
    // Without an instance record nothing is written and the Apply fails.
    if (!inst) return false;
    try {
        if (kind == NodeKind::Instance) {
            // Each applied instance page is saved in turn; the first failure stops the loop, so
            // later pages are not saved.
            for (SheetPage* p : applied)
                if (auto* page = dynamic_cast<InstancePage*>(p); page && !saveInstancePage(inst, *page)) return false;
            return true;
        }
        // One save for the sheet: the sections its pages applied, written
        // onto the file as it is now.
        std::vector<PropSection> sections;
        // Sections are gathered from every applied settings page, copied one by one, so a single
        // saveSections call writes them all.
        for (SheetPage* p : applied)
            if (auto* page = dynamic_cast<SettingsPage*>(p))
                for (PropSection s : page->group().sections) sections.push_back(s);
        const QString title = QString::fromStdString(MainModule().AppTitle);
        // When no settings page was applied there is nothing to write and the Apply succeeds.
        return sections.empty() || inst->PropXMLObj().saveSections(sections, SettingsForm_clashQuestion(&ctx_.dialogs, title));
    } catch (const std::exception& e) {
        ctx_.showRuntimeError("ScopeItems_PropertyChanged", 51, e.what());
        return false;
    }
}

// The record changes only once the files are there and the registry
// holds the values, so a failure leaves the page changed and the record as
// the registry still has it.
bool PropertySheets::saveInstancePage(const std::shared_ptr<InstanceNode>& inst, InstancePage& page) {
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
    // Keeps the context's current properties path in step when the edited instance is the one the
    // views show.
    if (inst->serverName == ctx_.currentKey) ctx_.currentPropFile = v.PropFile;
    // The instance node's list shows the files' paths.
    if (QStandardItem* node = scope_.findInstanceItem(inst->serverName))
        for (int i = 0; i < node->rowCount(); ++i) scope_.initialize(node->child(i));
    // Returns true even when no instance item is found to refresh.
    return true;
}

bool PropertySheets::createNewFiles(const std::string& propFile, const std::string& alertLogFile, const std::string& logFile) {
    try {
        // Only RuntimeError is turned into a shown error and false; any other exception goes on to
        // the caller.
        return ::createNewFiles(propFile, alertLogFile, logFile);
    } catch (const RuntimeError& e) {
        ctx_.showRuntimeError("createNewFiles", e.number, e.description);
        return false;
    }
}

bool PropertySheets::WriteInstanceRegistry(const std::string& serverName, const std::string& propFile,
                                   const std::string& logFile, const std::string& logLevel,
                                   const std::string& alertLogFile, const std::string& truncateLog) {
    // The free function reports failure by throwing; this wrapper turns that into a shown error
    // and false.
    try {
        ::WriteInstanceRegistry(serverName, propFile, logFile, logLevel, alertLogFile, truncateLog);
        return true;
    } catch (const RuntimeError& e) {
        ctx_.showRuntimeError("ScopeItems_PropertyChanged", e.number, e.description);
        return false;
    }
}
