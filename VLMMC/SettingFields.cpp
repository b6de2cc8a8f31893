/*
 * Maps a setting's slash-separated path onto XML elements below a base node. partsBelow splits the
 * path and drops the containers that base already stands for. SettingText walks down through the
 * rest and reads the last part's text, and SetSettingText ensures each container on the way before
 * writing. SettingFlag substitutes the row's default for blank text.
 */
#include "SettingFields.h"

#include <string_view>

#include "XMLProcedures.h"

namespace {

// The path's parts below the depth given, the element's name last.
std::vector<std::string_view> partsBelow(const VLSetting* s, int depth) {
    std::vector<std::string_view> parts;
    std::string_view path = s->path;
    for (size_t slash; (slash = path.find('/')) != std::string_view::npos; path.remove_prefix(slash + 1))
        parts.push_back(path.substr(0, slash));
    parts.push_back(path);
    // The last part always stays. For path "a/b/c", depth 1 gives b, c, and depth 99 gives only c,
    // which is how SettingName gets the element's own name.
    parts.erase(parts.begin(), parts.begin() + std::min<size_t>(depth, parts.size() - 1));
    return parts;
}

}  // namespace

std::string_view SettingName(VLSettingId id) { return partsBelow(VLSetting_get(id), 99).back(); }

std::string SettingText(const XMLNode& base, const VLSetting* s, int depth) {
    std::vector<std::string_view> parts = partsBelow(s, depth);
    XMLNode node = base;
    // The walk stops at the first missing container, and the result is then "". The last part is
    // read by name through GetNodeText, not descended into.
    for (size_t i = 0; i + 1 < parts.size() && !node.isNull(); ++i) node = ChildElement(node, parts[i]);
    return node.isNull() ? std::string() : GetNodeText(node, parts.back());
}

void SetSettingText(const XMLNode& base, const VLSetting* s, int depth, const std::string& text) {
    std::vector<std::string_view> parts = partsBelow(s, depth);
    XMLNode node = base;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // Each container is ensured before the descent, so a file that lacks them gets them in
        // path order.
        EnsureChildElement(node, parts[i]);
        node = ChildElement(node, parts[i]);
    }
    SetNodeText(node, parts.back(), text);
}

bool SettingFlag(const XMLNode& base, const VLSetting* s, int depth) {
    std::string text = SettingText(base, s, depth);
    return IsBlankText(text) ? VLSetting_flagDefault(s->path) : VarToBoolean(text);
}
