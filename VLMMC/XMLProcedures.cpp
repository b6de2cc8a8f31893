#include "XMLProcedures.h"

#include <algorithm>
#include <strings.h>

#include "Conversions.h"
#include "MainModule.h"
#include "ModelDialogs.h"
#include "RuntimeError.h"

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
    std::vector<XMLNode> old = ChildElements(container, item);
    // An unchanged list stays as it is, empty placeholder items included
    // (each text stored again as XML can hold it, which changes nothing
    // but a character XML cannot carry).
    if (ReadListItems(container, item) == texts) {
        for (XMLNode& i : old)
            if (std::string t = i.text(); !t.empty()) i.setText(t);
        return;
    }
    // The items stay in place where their text survives in order (the first
    // old item with a text for its first new place, and so on); other texts
    // get a new item after the one before them, with the attributes of an
    // old item of that text. The old items left over go, and with them
    // their lines.
    std::vector<bool> kept(old.size(), false), taken(old.size(), false);
    size_t next = 0;  // old items before this one can no longer stay in place
    XMLNode previous;
    for (const std::string& t : texts) {
        size_t match = old.size();
        for (size_t i = 0; i < old.size(); ++i) {
            if (!taken[i] && old[i].text() == t) {
                match = i;
                break;
            }
        }
        if (match < old.size() && match >= next) {
            taken[match] = kept[match] = true;
            next = match + 1;
            previous = old[match];
            previous.setText(t);
            continue;
        }
        XMLNode before = previous.isNull() ? (old.empty() ? XMLNode() : old.front()) : previous.nextSibling();
        XMLNode fresh = container.insertElementBefore(item, before);
        if (match < old.size()) {
            taken[match] = true;
            for (const auto& [n, v] : old[match].attributes()) fresh.setAttribute(n, v);
        }
        fresh.setText(t);
        previous = fresh;
    }
    for (size_t i = 0; i < old.size(); ++i)
        if (!kept[i]) container.removeChild(old[i]);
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
