// The settings as the printed report shows them: one setting as text, and
// lists joined one entry a line. Element names match without regard to
// letter case, as the engine and the console's settings read them.
#include "Conversions.h"
#include "RuntimeError.h"
#include "VLPrem.h"
#include "XMLDocument.h"
#include "XMLProcedures.h"

namespace {

// The element at a child path ("a/b") below node; null when a step is
// missing.
XMLNode childAt(XMLNode node, const std::string& path) {
    size_t from = 0;
    while (node && from <= path.size()) {
        const size_t slash = path.find('/', from);
        const std::string step = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        node = ChildElement(node, step);
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return node;
}

std::vector<XMLNode> childrenAt(const XMLNode& node, const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ChildElements(node, path);
    return ChildElements(childAt(node, path.substr(0, slash)), path.substr(slash + 1));
}

}  // namespace

bool VLPrem::LoadProperties(XMLDocument& doc, XMLNode& root) {
    if (currentPropFile_.empty() || !doc.load(currentPropFile_)) return false;
    root = doc.documentElement();
    return !root.isNull();
}

std::string VLPrem::getText(const XMLNode& node, const std::string& tag) try {
    if (node.isNull()) return {};
    if (tag == "rollover-period") {
        for (const char* period : {"Hourly", "Daily", "Weekly", "Monthly"}) {
            XMLNode child = ChildElement(node, period);
            if (child.isNull()) throw RuntimeError_noObject();
            if (VarToBoolean(child.text())) return period;
        }
        return {};
    }
    if (tag == "TEXT" || tag == "TEXTAREA" || tag == "PASSWORD") {
        std::string found;
        for (const XMLNode& set : ChildElements(node, "char-set")) {
            if (!set.hasAttribute("field-type")) throw RuntimeError_invalidNull();
            if (set.attribute("field-type") == tag) found = set.text();
        }
        return found;
    }
    return childAt(node, tag).text();
} catch (const RuntimeError& e) {
    showRuntimeError("getText", e);
    return {};
}

std::string VLPrem::LoadXMLValues(const XMLNode& node, const std::string& path) {
    std::string out;
    for (const XMLNode& n : childrenAt(node, path)) out += "\r\n" + n.text();
    return out;
}

std::string VLPrem::DisplayExtendedFields(const XMLNode& node, const std::string& path) {
    std::string out;
    for (const XMLNode& n : childrenAt(node, path)) out += "\r\n\t" + n.text();
    return out;
}
