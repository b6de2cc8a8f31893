// The node types of the scope tree: where each sits, its caption, the view
// it shows, its status-bar text, its help topic and, below the
// configuration node, its text in that node's list. The settings groups'
// nodes come from the groups' table; the others are the snap-in's own.
// Children of an instance and of its configuration node are made with
// their parent, in table order.
#pragma once
#include <QMetaType>
#include <QStringView>
#include <memory>
#include <vector>

class QStandardItem;
struct InstanceNode;
struct SettingsGroup;

// Item data of a scope item: its node type, its name (the instance name for
// an instance node, "Static Node" for the root, "<parent>.<type>" below),
// its texts in the parent's list view by column key, the view it shows,
// whether it was expanded once and, for an instance node, its record.
enum : int {
    VLRoleKind = Qt::UserRole + 1,
    VLRoleKey = Qt::UserRole + 2,
    VLRoleSubItems = Qt::UserRole + 3,
    VLRoleView = Qt::UserRole + 4,
    VLRoleExpanded = Qt::UserRole + 5,
    VLRoleTag = Qt::UserRole + 6,  // an instance node's InstanceNode
};
Q_DECLARE_METATYPE(std::shared_ptr<InstanceNode>)

enum class NodeKind { None, Root, Instance, ConfigSettings, LogFile, AlertLogFile, Group };

struct NodeType {
    NodeKind kind;
    const char* name;  // the type as an item stores it (VLRoleKind)
    NodeKind parent;
    const char* caption;
    const char* view;
    const char* status;
    const char* topic;
    const SettingsGroup* group;  // a settings group's node: its group
};

// Every node type, the snap-in's own first.
const std::vector<NodeType>& NodeTypes();
// The row of a stored type, or none.
const NodeType* NodeType_named(QStringView name);
// The row of a kind that has one row (every kind but Group), or none.
const NodeType* NodeType_of(NodeKind kind);
// The stored name of a kind that has one row.
const char* NodeKind_name(NodeKind kind);

// An item's type and kind; none for no item or an unknown type.
const NodeType* nodeTypeOf(const QStandardItem* item);
NodeKind kindOf(const QStandardItem* item);
