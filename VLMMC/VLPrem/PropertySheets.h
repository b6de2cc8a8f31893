// The snap-in's property sheets: an instance node has the instance page,
// the configuration node every settings group's page, a settings group's
// node its own. The sheet reloads the instance's properties document
// first; its Apply saves once.
#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NodeKind.h"

class InstancePage;
class PropertySheet;
class QStandardItem;
class ScopeTree;
class SheetPage;
struct InstanceNode;
struct SnapInContext;

class PropertySheets {
public:
    // help shows a help topic for the pages.
    PropertySheets(SnapInContext& ctx, ScopeTree& scope, std::function<void(const QString&)> help)
        : ctx_(ctx), scope_(scope), help_(std::move(help)) {}

    bool queryPagesFor(QStandardItem* item);
    void createPropertyPages(QStandardItem* item, PropertySheet& sheet);

private:
    // Loads the instance's properties document again from the file its
    // registry names; false when it cannot be loaded (the box was shown).
    bool ReloadPropertiesFile(QStandardItem* item);
    // Adds the page of this class name for the instance; false for a name
    // the snap-in does not know.
    bool addPage(PropertySheet& sheet, const QString& pageClass, const std::shared_ptr<InstanceNode>& inst);
    // What an Apply of the sheet of a node of this kind wrote: a settings
    // sheet saves the sections its pages applied, the instance sheet
    // provides missing files and then writes the registry. False when that
    // failed (reported).
    bool ScopeItems_PropertyChanged(NodeKind kind, const std::shared_ptr<InstanceNode>& inst,
                                    const std::vector<SheetPage*>& applied);
    bool saveInstancePage(const std::shared_ptr<InstanceNode>& inst, InstancePage& page);
    // Copies each missing instance file from its template in "samples";
    // false (with the template's message or the error) when one could not
    // be provided.
    bool createNewFiles(const std::string& propFile, const std::string& alertLogFile, const std::string& logFile);
    // The five registry values of the instance; false on a failure (shown).
    bool WriteInstanceRegistry(const std::string& serverName, const std::string& propFile, const std::string& logFile,
                               const std::string& logLevel, const std::string& alertLogFile,
                               const std::string& truncateLog);

    SnapInContext& ctx_;
    ScopeTree& scope_;
    std::function<void(const QString&)> help_;
};
