/*
 * Builds the node-type table once and finds its rows by stored name or by kind. Items keep their
 * type as a string in VLRoleKind, so nodeTypeOf and kindOf map an item back to its row through
 * NodeType_named.
 */
#include "NodeKind.h"

#include <QLatin1String>
#include <QStandardItem>

#include "SettingsGroups.h"

const std::vector<NodeType>& NodeTypes() {
    // The static is filled on the first call and never changed afterwards, so the row pointers the
    // lookups return stay valid for the whole run.
    static const std::vector<NodeType> types = [] {
        std::vector<NodeType> t = {
            {NodeKind::Root, "root", NodeKind::None, "Veltra LT", "lvInstances", "Veltra LT", "intro.html", nullptr},
            {NodeKind::Instance, "instNode", NodeKind::Root, nullptr, "Refitnode", nullptr, "instance-settings.html",
             nullptr},
            {NodeKind::ConfigSettings, "configSettings", NodeKind::Instance, "Configuration Settings",
             "lvConfigSettings", "Configuration Settings", "config-settings.html", nullptr},
            {NodeKind::LogFile, "logFile", NodeKind::Instance, "Activity Log File", "Tracebook",
             "View Veltra activity", nullptr, nullptr},
            {NodeKind::AlertLogFile, "alertLogFile", NodeKind::Instance, "Alert Log File", "lvAlertLogFile",
             "View denied requests", nullptr, nullptr},
        };
        // A group's node shows the group's control, named by its type.
        for (const SettingsGroup& g : SettingsGroups())
            if (g.nodeCaption)
                t.push_back({NodeKind::Group, g.kind, NodeKind::ConfigSettings, g.nodeCaption, g.kind, g.status,
                             g.topic, &g});
        // Group rows follow the fixed rows in the groups' table order, and only groups with a
        // nodeCaption get one.
        return t;
    }();
    return types;
}

const NodeType* NodeType_named(QStringView name) {
    // A linear scan where the first row whose name matches wins; a group row's name is its group's
    // kind.
    for (const NodeType& t : NodeTypes())
        if (name == QLatin1String(t.name)) return &t;
    return nullptr;
}

const NodeType* NodeType_of(NodeKind kind) {
    // Group has one row per group, so a kind alone cannot choose among them; those rows are found
    // by name.
    if (kind == NodeKind::Group) return nullptr;
    for (const NodeType& t : NodeTypes())
        if (t.kind == kind) return &t;
    return nullptr;
}

const char* NodeKind_name(NodeKind kind) {
    const NodeType* t = NodeType_of(kind);
    return t ? t->name : "";
}

const NodeType* nodeTypeOf(const QStandardItem* item) {
    // A null item, or one whose stored type matches no row, gives nullptr.
    return item ? NodeType_named(item->data(VLRoleKind).toString()) : nullptr;
}

NodeKind kindOf(const QStandardItem* item) {
    const NodeType* t = nodeTypeOf(item);
    return t ? t->kind : NodeKind::None;
}
