/*
 * Builds the scope tree in a QStandardItemModel: a root item, whose instance nodes are added from
 * MainModule's instance list on its first expansion, each with the child nodes the NodeTypes table
 * places under it. Each item stores its type name, dotted key, list-view texts, expanded flag and,
 * for an instance, its record in data roles. A per-process registry value under the console key
 * names the instance the views show: it is opened with the default instance, rewritten by
 * WriteInstanceName_Views and deleted on close, and values left by dead processes are removed when
 * it opens. The Get* helpers map a node's key, through its last dotted part, to captions, files
 * and group texts.
 */
#include "ScopeTree.h"

#include <QStandardItemModel>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "InstallConstants.h"
#include "InstanceNode.h"
#include "MainModule.h"
#include "NodeImages.h"
#include "NodeKind.h"
#include "Registry.h"
#include "RegistryAccess.h"
#include "RuntimeError.h"
#include "SettingsGroups.h"
#include "SnapInContext.h"

namespace {

const char* const kRootCaption = "Veltra LT";
const char* const kRootName = "Static Node";
const char* const kDefaultKey = VLINSTALL_DEFAULT_INSTANCE;
const char* const kDefaultCaption = "vl(Default)";
const char* const kConsoleValueKey = VLINSTALL_REGISTRY_ROOT;

QString q(const std::string& s) { return QString::fromStdString(s); }

// An instance node's caption turned back into its key.
std::string keyOfCaption(const QString& caption) {
    // The default caption maps back to the default key; every other caption is taken as the key
    // itself.
    return caption == kDefaultCaption ? kDefaultKey : caption.toStdString();
}

}  // namespace

QString GetKeySuffix(const QString& name) {
    int dot = name.lastIndexOf('.');
    // The text after the last dot, so "A.configSettings" gives "configSettings"; a name with no
    // dot is returned whole.
    return dot < 0 ? name : name.mid(dot + 1);
}

QString GetNodeCaption(const QString& kind) {
    const NodeType* t = NodeType_named(GetKeySuffix(kind));
    // Only types whose parent is Instance give a caption; any other name gives an empty string.
    return t && t->parent == NodeKind::Instance ? t->caption : QString();
}

std::string GetNodeFile(const InstanceNode& inst, const QString& kind) {
    const NodeType* t = NodeType_named(GetKeySuffix(kind));
    // An unknown type falls to None and gives an empty path.
    switch (t ? t->kind : NodeKind::None) {
    case NodeKind::ConfigSettings: return inst.PropFile();
    case NodeKind::LogFile: return inst.LogFile;
    case NodeKind::AlertLogFile: return inst.AlertLogFile;
    default: return {};
    }
}

QString GetGroupCaption(const QString& kind) {
    const NodeType* t = NodeType_named(GetKeySuffix(kind));
    // Only group rows carry a group; for the others both this and the description are empty.
    return t && t->group ? t->group->caption : QString();
}

QString GetGroupDescription(const QString& kind) {
    const NodeType* t = NodeType_named(GetKeySuffix(kind));
    return t && t->group ? t->group->description : QString();
}

QStandardItem* ScopeTree::makeRoot(QStandardItemModel* model) {
    root_ = new QStandardItem(kRootCaption);
    // markExpanded recognises the root by its key kRootName, not by its caption.
    root_->setData(NodeKind_name(NodeKind::Root), VLRoleKind);
    root_->setData(kRootName, VLRoleKey);
    root_->setIcon(NodeImages_image(NodeKind::Root));
    model->appendRow(root_);
    return root_;
}

// The console's value names the instance its views show: one value per
// console process, named by its id.
void ScopeTree::openConsoleValue() {
    // The value name is the process id in decimal, and removeStaleConsoleValues depends on such
    // all-digit names.
    consoleId_ = std::to_string(getpid());
    removeStaleConsoleValues();
    // A new console starts by pointing the views at the default instance.
    writeConsoleValue(kDefaultKey);
}

void ScopeTree::closeConsoleValue() {
    // Deletes nothing unless openConsoleValue set an id.
    if (!consoleId_.empty()) DeleteRegValue(HKEY_LOCAL_MACHINE, consoleId_);
}

// Values of consoles that ended without removing theirs.
void ScopeTree::removeStaleConsoleValues() {
    RegKey* key = nullptr;
    if (Registry_openKey(HKEY_LOCAL_MACHINE, kConsoleValueKey, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    std::vector<std::string> stale;
    char name[REG_MAX_KEY_NAME + 1];
    for (uint32_t i = 0;; ++i) {
        uint32_t size = sizeof name;
        long rc = Registry_enumValue(key, i, name, &size, nullptr, nullptr, nullptr);
        // A name longer than the buffer is skipped, and the index moves on to the next value.
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        std::string n(name, size);
        // Names that are empty, longer than nine characters or not all digits are left alone, so
        // other values in the key survive.
        if (n.empty() || n.size() > 9 || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
        pid_t pid = static_cast<pid_t>(std::stol(n));
        // Signal 0 only checks whether the process exists; only ESRCH marks a value stale, so
        // EPERM keeps it.
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(n);
    }
    // Deleting after the enumeration keeps the value indices from shifting while it runs.
    for (const std::string& n : stale) Registry_deleteValue(key, n.c_str());
    Registry_closeKey(key);
}

void ScopeTree::writeConsoleValue(const std::string& key) {
    SetRegistryValue(HKEY_LOCAL_MACHINE, kConsoleValueKey, consoleId_, REG_SZ, key);
}

void ScopeTree::expand(QStandardItem* item) {
    ctx_.guard("ScopeItems_Expand", [&] { markExpanded(item); });
}

// The first expansion of an item (or its first selection, which lists its
// children): the root's instances come now.
void ScopeTree::markExpanded(QStandardItem* item) {
    // The flag makes this run once per item, so the root's instances are never added twice.
    if (!item || item->data(VLRoleExpanded).toBool()) return;
    item->setData(true, VLRoleExpanded);
    if (item->data(VLRoleKey).toString() == kRootName) AddInstancesToScope();
}

void ScopeTree::AddInstancesToScope() {
    ctx_.guard("AddInstancesToScope", [this] {
        // Every instance is added with the default caption allowed.
        for (const auto& inst : MainModule().InstanceList) AddInstance(*inst, true);
    });
}

QStandardItem* ScopeTree::AddInstance(const InstanceNode& inst, bool defaultCaption) {
    const QString name = q(inst.serverName);
    QString caption = name;
    // The default instance gets kDefaultCaption only when defaultCaption is set, and keyOfCaption
    // maps that caption back.
    if (defaultCaption && inst.serverName == kDefaultKey) caption = kDefaultCaption;
    auto* node = new QStandardItem(caption);
    node->setData(NodeKind_name(NodeKind::Instance), VLRoleKind);
    node->setData(name, VLRoleKey);
    node->setIcon(NodeImages_image(NodeKind::Instance));
    // Finds the shared_ptr that owns inst by address, so the tag shares the list's ownership; an
    // instance not in the list gets no tag.
    for (const auto& n : MainModule().InstanceList)
        if (n.get() == &inst) node->setData(QVariant::fromValue(n), VLRoleTag);
    // The instance's texts in the root's list are keyed by columns "1" and "2".
    node->setData(QVariantMap{{"1", name}, {"2", "Instance description for " + name}}, VLRoleSubItems);
    root_->appendRow(node);
    // Children are made after the node joins the root, because initialize reads each child's
    // parent.
    createChildren(node);
    return node;
}

// The children that come with a node of this type, each initialised.
void ScopeTree::createChildren(QStandardItem* item) {
    const NodeKind kind = kindOf(item);
    // Instances come from the registry, not with the root.
    if (kind == NodeKind::None || kind == NodeKind::Root) return;
    // Child order follows table order, and the recursion puts the group nodes under each
    // configuration node.
    for (const NodeType& t : NodeTypes()) {
        if (t.parent != kind) continue;
        auto* child = new QStandardItem(t.caption);
        child->setData(t.name, VLRoleKind);
        // A child's key is its parent's key, a dot and the type name, so parent "A" gives
        // "A.configSettings" and a group below it "A.configSettings.<kind>".
        child->setData(item->data(VLRoleKey).toString() + "." + t.name, VLRoleKey);
        child->setIcon(NodeImages_image(t.kind));
        // Appended before initialize so that item->parent() is set when initialize runs.
        item->appendRow(child);
        initialize(child);
        createChildren(child);
    }
}

// A new item's texts in its parent's list view.
void ScopeTree::initialize(QStandardItem* item) {
    ctx_.guard("ScopeItems_Initialize", [&] {
            // The root is skipped by its caption.
            if (item->text() == kRootCaption) return;
            QStandardItem* parent = item->parent();
            const QString name = item->data(VLRoleKey).toString();
            // Children of an instance get columns "21" and "22" (caption and file path), children
            // of the configuration node "31" and "32" (group caption and description); any other
            // item is left unchanged.
            if (kindOf(parent) == NodeKind::Instance) {
                // The record is found from the parent's caption turned back into a key; with no
                // record the path column is empty.
                std::shared_ptr<InstanceNode> inst = GetInstanceNode(keyOfCaption(parent->text()));
                item->setData(QVariantMap{{"21", GetNodeCaption(name)},
                                          {"22", inst ? q(GetNodeFile(*inst, name)) : QString()}},
                              VLRoleSubItems);
            } else if (kindOf(parent) == NodeKind::ConfigSettings) {
                item->setData(QVariantMap{{"31", GetGroupCaption(name)}, {"32", GetGroupDescription(name)}},
                              VLRoleSubItems);
            }
    });
}

// Matches on VLRoleKey, the server name, so the default instance is found even though its caption
// differs.
QStandardItem* ScopeTree::findInstanceItem(const std::string& name) const {
    if (!root_) return nullptr;
    for (int i = 0; i < root_->rowCount(); ++i)
        if (root_->child(i)->data(VLRoleKey).toString().toStdString() == name) return root_->child(i);
    return nullptr;
}

std::shared_ptr<InstanceNode> ScopeTree::GetInstanceNode(const std::string& name) {
    // A linear search of MainModule's list; nullptr when no instance has the name.
    for (const auto& n : MainModule().InstanceList)
        if (n->serverName == name) return n;
    return nullptr;
}

std::shared_ptr<InstanceNode> ScopeTree::GetInstanceKeyOfNode(QStandardItem* item) {
    while (item && kindOf(item) != NodeKind::Instance) item = item->parent();
    // The walk starts at the item itself, so an instance node finds its own record; nullptr when
    // no instance is above it.
    return item ? GetInstanceNode(keyOfCaption(item->text())) : nullptr;
}

// The key of the instance a node belongs to, written as the console
// instance value; empty for the root, which leaves the value as it is.
std::string ScopeTree::WriteInstanceName_Views(QStandardItem* item) {
    // An item with no instance above it also gives an empty key and leaves the value unchanged.
    if (!item || kindOf(item) == NodeKind::Root) return {};
    while (item && kindOf(item) != NodeKind::Instance) item = item->parent();
    if (!item) return {};
    std::string key = keyOfCaption(item->text());
    // The value is rewritten on every call, even when the key is the same.
    writeConsoleValue(key);
    return key;
}

