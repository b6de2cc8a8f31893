/*
 * Handles what the generic fields do not: prepare ensures the five elements exist, readOwn reads
 * the three char-set filters by field-type, and writeOwn writes them back through filters_, the
 * list node left by the last read or rebuild.
 */
#include "InputValidationObj.h"

#include <vector>

#include "Conversions.h"
#include "RuntimeError.h"
#include "SettingFields.h"
#include "XMLProcedures.h"

std::string* InputValidationObj::filterFor(const std::string& fieldType) {
    if (fieldType == "TEXT") return &FilterText;
    if (fieldType == "TEXTAREA") return &FilterTextArea;
    if (fieldType == "PASSWORD") return &FilterPassword;
    return nullptr;
}

void InputValidationObj::prepare(const XMLNode& r) {
    for (const char* name :
         {"form-validation", "form-cleanup", "cookie-validation", "cookie-cleanup", "special-character-filters"})
        EnsureChildElement(r, name);
}

// The special-character filters: by hand.
void InputValidationObj::readOwn(const XMLNode& r) {
    filters_ = ChildElement(r, "special-character-filters");
    std::vector<XMLNode> sets = ChildElements(filters_, "char-set");
    // Only exactly three sets are read: a set without field-type throws, one of unknown type is
    // ignored, and with a repeated type the last one wins.
    if (sets.size() == 3) {
        for (const XMLNode& set : sets) {
            if (!set.hasAttribute("field-type")) throw RuntimeError_invalidNull();
            if (std::string* filter = filterFor(set.attribute("field-type"))) *filter = set.text();
        }
    }
}

void InputValidationObj::writeOwn() {
    std::vector<XMLNode> sets = ChildElements(filters_, "char-set");
    if (sets.size() == 3) {
        for (XMLNode& set : sets)
            if (std::string* filter = filterFor(set.attribute("field-type"))) set.setText(*filter);
        return;
    }
    // Any other number of sets: three new ones in the fixed order.
    XMLNode list = ChildElement(base_, "special-character-filters");
    if (list.isNull()) throw RuntimeError_noObject();
    XMLNode fresh = list.replaceWithElement("special-character-filters");
    for (const char* type : {"TEXT", "TEXTAREA", "PASSWORD"}) {
        XMLNode set = fresh.appendElement("char-set");
        set.setAttribute("field-type", type);
        // filterFor never returns null for these three types.
        set.setText(*filterFor(type));
    }
    // Pointing filters_ at the rebuilt list lets the next write update it in place.
    filters_ = fresh;
}
