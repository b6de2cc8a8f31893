// The scope tree: the root, an item per instance with the children its
// type brings, their texts in their parent's list view, and the console's
// value that names the instance its views show.
#pragma once
#include <QString>
#include <memory>
#include <string>

class QStandardItem;
class QStandardItemModel;
struct InstanceNode;
struct SnapInContext;

class ScopeTree {
public:
    explicit ScopeTree(SnapInContext& ctx) : ctx_(ctx) {}

    // The root item, appended to model.
    QStandardItem* makeRoot(QStandardItemModel* model);
    QStandardItem* root() const { return root_; }
    // The console's value: written for the default instance at load (with
    // the values of consoles that ended without removing theirs removed),
    // removed at the end.
    void openConsoleValue();
    void closeConsoleValue();
    const std::string& consoleId() const { return consoleId_; }

    void expand(QStandardItem* item);
    // The first expansion of an item (or its first selection, which lists
    // its children): the root's instances come now.
    void markExpanded(QStandardItem* item);
    // An instance's item with its children, at the end of the root's.
    QStandardItem* AddInstance(const InstanceNode& inst, bool defaultCaption);
    QStandardItem* findInstanceItem(const std::string& name) const;
    // The key of the instance a node belongs to, written as the console
    // instance value; empty for the root, which leaves the value as it is.
    std::string WriteInstanceName_Views(QStandardItem* item);
    // An item's texts in its parent's list view, read afresh.
    void initialize(QStandardItem* item);

    // The first instance of the instances list named name (with case), or
    // none.
    static std::shared_ptr<InstanceNode> GetInstanceNode(const std::string& name);
    // The instance a node at or below an instance node belongs to.
    static std::shared_ptr<InstanceNode> GetInstanceKeyOfNode(QStandardItem* item);

private:
    void AddInstancesToScope();
    void createChildren(QStandardItem* item);
    void writeConsoleValue(const std::string& key);
    void removeStaleConsoleValues();

    SnapInContext& ctx_;
    QStandardItem* root_ = nullptr;
    std::string consoleId_;
};

// The part of a scope item's name after its last "."; the whole name when it
// has none.
QString GetKeySuffix(const QString& name);
// Texts of the scope tree by node type (or item name): an instance child's
// caption and file, a settings group's list caption and description; empty
// for a type none of them names.
QString GetNodeCaption(const QString& kind);
std::string GetNodeFile(const InstanceNode& inst, const QString& kind);
QString GetGroupCaption(const QString& kind);
QString GetGroupDescription(const QString& kind);
