#include "InputValidationObj.h"

#include <vector>

#include "Conversions.h"
#include "RuntimeError.h"
#include "SettingFields.h"
#include "XMLProcedures.h"

namespace {

using IV = InputValidationObj;
// Each container's elements are written in this order; the months of the
// clean-up ages are the engine's alone.
const SettingFields<IV> kFields{0,
                                {{VLS_FORM_VALIDATION_ENABLE, &IV::EnableFormValidate},
                                 {VLS_FORM_VALIDATION_RELEASE_ON_SUBMIT, &IV::ReleaseOnSubmit},
                                 {VLS_FORM_VALIDATION_ACTION_REQUIRED, &IV::ActionRequired},
                                 {VLS_COOKIE_VALIDATION_ENABLE, &IV::EnableCookieValidate},
                                 {VLS_COOKIE_VALIDATION_STRICT, &IV::StrictValue},
                                 {VLS_FORM_CLEANUP_ENABLE, &IV::EnableFormCleanup},
                                 {VLS_FORM_CLEANUP_DAYS, &IV::FormCleanupDays, true},
                                 {VLS_FORM_CLEANUP_HOURS, &IV::FormCleanupHours, true},
                                 {VLS_FORM_CLEANUP_MINUTES, &IV::FormCleanupMinutes, true},
                                 {VLS_FORM_CLEANUP_SECONDS, &IV::FormCleanupSeconds, true},
                                 {VLS_COOKIE_CLEANUP_ENABLE, &IV::EnableCookieCleanup},
                                 {VLS_COOKIE_CLEANUP_DAYS, &IV::CookieCleanupDays, true},
                                 {VLS_COOKIE_CLEANUP_HOURS, &IV::CookieCleanupHours, true},
                                 {VLS_COOKIE_CLEANUP_MINUTES, &IV::CookieCleanupMinutes, true},
                                 {VLS_COOKIE_CLEANUP_SECONDS, &IV::CookieCleanupSeconds, true}}};

XMLNode ensured(const XMLNode& r, const char* name) {
    EnsureChildElement(r, name);
    return ChildElement(r, name);
}

}  // namespace

const SettingFields<InputValidationObj>& InputValidationObj::settings() { return kFields; }

std::string* InputValidationObj::filterFor(const std::string& fieldType) {
    if (fieldType == "TEXT") return &FilterText;
    if (fieldType == "TEXTAREA") return &FilterTextArea;
    if (fieldType == "PASSWORD") return &FilterPassword;
    return nullptr;
}

void InputValidationObj::init(const XMLNode& r) {
    InputValidationObj next;
    next.base_ = r;
    for (const char* name : {"form-validation", "form-cleanup", "cookie-validation", "cookie-cleanup"})
        EnsureChildElement(r, name);
    next.filters_ = ensured(r, "special-character-filters");
    kFields.read(next, r);

    // The special-character filters: by hand.

    std::vector<XMLNode> sets = ChildElements(next.filters_, "char-set");
    if (sets.size() == 3) {
        for (const XMLNode& set : sets) {
            if (!set.hasAttribute("field-type")) throw RuntimeError_invalidNull();
            if (std::string* filter = next.filterFor(set.attribute("field-type"))) *filter = set.text();
        }
    }
    *this = next;
}

void InputValidationObj::apply() {
    kFields.write(*this, base_);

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
        set.setText(*filterFor(type));
    }
    filters_ = fresh;
}
