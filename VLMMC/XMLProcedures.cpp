#include "XMLProcedures.h"

#include <algorithm>
#include <map>
#include <strings.h>

#include "Conversions.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "RuntimeError.h"
#include "VLSettings.h"

namespace {

bool same_name(const std::string& a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), b.size()) == 0;
}

}  // namespace

XMLNode ChildElement(const XMLNode& node, std::string_view name) {
    for (const XMLNode& c : node.childElements())
        if (same_name(c.name(), name)) return c;
    return XMLNode();
}

std::vector<XMLNode> ChildElements(const XMLNode& node, std::string_view name) {
    std::vector<XMLNode> out;
    for (const XMLNode& c : node.childElements())
        if (same_name(c.name(), name)) out.push_back(c);
    return out;
}

std::string GetNodeText(const XMLNode& node, std::string_view name) { return ChildElement(node, name).text(); }

void EnsureChildElement(const XMLNode& node, std::string_view name) {
    if (node.isNull()) throw RuntimeError_noObject();
    if (ChildElement(node, name).isNull()) XMLNode(node).appendElement(name);
}

void SetNodeText(const XMLNode& node, std::string_view name, std::string_view text) {
    EnsureChildElement(node, name);
    ChildElement(node, name).setText(text);
}

bool ReadFlag(const XMLNode& node, std::string_view name, const char* path) {
    return ReadBoolean(node, name, VLSetting_flagDefault(path));
}

bool ReadBoolean(const XMLNode& node, std::string_view name, bool engineDefault) {
    std::string text = GetNodeText(node, name);
    return IsBlankText(text) ? engineDefault : VarToBoolean(text);
}

std::vector<std::string> ReadListItems(const XMLNode& container, std::string_view item) {
    std::vector<std::string> out;
    for (const XMLNode& i : ChildElements(container, item)) {
        std::string t = i.text();
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

void RebuildList(XMLNode& container, std::string_view item, const std::vector<std::string>& texts) {
    if (container.isNull() || container.parent().isNull()) throw RuntimeError_noObject();
    // Attributes of the old items, per text in document order.
    std::multimap<std::string, std::vector<std::pair<std::string, std::string>>> kept;
    for (const XMLNode& old : ChildElements(container, item)) {
        auto attrs = old.attributes();
        if (!attrs.empty()) kept.emplace(old.text(), std::move(attrs));
    }
    std::string name = container.name();
    auto ownAttrs = container.attributes();
    XMLNode fresh = container.replaceWithElement(name);
    for (const auto& [n, v] : ownAttrs) fresh.setAttribute(n, v);
    for (const std::string& t : texts) {
        XMLNode i = fresh.appendElement(item);
        auto it = kept.find(t);
        if (it != kept.end()) {
            for (const auto& [n, v] : it->second) i.setAttribute(n, v);
            kept.erase(it);
        }
        i.setText(t);
    }
    container = fresh;
}

std::vector<std::string> ReadList(const XMLNode& base, std::string_view container, std::string_view item) {
    EnsureChildElement(base, container);
    return ReadListItems(ChildElement(base, container), item);
}

void WriteList(const XMLNode& base, std::string_view container, std::string_view item,
               const std::vector<std::string>& texts) {
    EnsureChildElement(base, container);
    XMLNode list = ChildElement(base, container);
    RebuildList(list, item, texts);
}

void List_remove(std::vector<std::string>& list, const std::string& text) {
    auto it = std::find(list.begin(), list.end(), text);
    if (it != list.end()) list.erase(it);
}

void List_add(std::vector<std::string>& list, const std::string& text, std::string_view prefix) {
    if (std::find(list.begin(), list.end(), text) != list.end()) {
        std::string msg(prefix);
        msg += text;
        msg += " is already in the list";
        MainModule_dialogs().messageBox(msg, VLMB_OK, MainModule().AppTitle);
        return;
    }
    list.push_back(text);
}
