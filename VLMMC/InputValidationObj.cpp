#include "InputValidationObj.h"

#include <vector>

#include "Conversions.h"
#include "RuntimeError.h"
#include "XMLProcedures.h"

namespace {

XMLNode ensured(const XMLNode& r, const char* name) {
    EnsureChildElement(r, name);
    return ChildElement(r, name);
}

}  // namespace

std::string* InputValidationObj::filterFor(const std::string& fieldType) {
    if (fieldType == "TEXT") return &FilterText;
    if (fieldType == "TEXTAREA") return &FilterTextArea;
    if (fieldType == "PASSWORD") return &FilterPassword;
    return nullptr;
}

void InputValidationObj::init(const XMLNode& r) {
    InputValidationObj next;
    next.base_ = r;
    next.formValidation_ = ensured(r, "form-validation");
    next.formCleanup_ = ensured(r, "form-cleanup");
    next.cookieValidation_ = ensured(r, "cookie-validation");
    next.cookieCleanup_ = ensured(r, "cookie-cleanup");
    next.filters_ = ensured(r, "special-character-filters");

    next.EnableFormValidate = ReadFlag(next.formValidation_, "enable", "form-validation/enable");
    next.ReleaseOnSubmit = ReadFlag(next.formValidation_, "release-on-submit", "form-validation/release-on-submit");
    next.ActionRequired = ReadFlag(next.formValidation_, "action-required", "form-validation/action-required");
    next.EnableFormCleanup = ReadFlag(next.formCleanup_, "enable", "form-cleanup/enable");
    next.FormCleanupDays = VarToLong(GetNodeText(next.formCleanup_, "days"));
    next.FormCleanupHours = VarToLong(GetNodeText(next.formCleanup_, "hours"));
    next.FormCleanupMinutes = VarToLong(GetNodeText(next.formCleanup_, "minutes"));
    next.FormCleanupSeconds = VarToLong(GetNodeText(next.formCleanup_, "seconds"));
    next.EnableCookieValidate = ReadFlag(next.cookieValidation_, "enable", "cookie-validation/enable");
    next.StrictValue = ReadFlag(next.cookieValidation_, "strict", "cookie-validation/strict");
    next.EnableCookieCleanup = ReadFlag(next.cookieCleanup_, "enable", "cookie-cleanup/enable");
    next.CookieCleanupDays = VarToLong(GetNodeText(next.cookieCleanup_, "days"));
    next.CookieCleanupHours = VarToLong(GetNodeText(next.cookieCleanup_, "hours"));
    next.CookieCleanupMinutes = VarToLong(GetNodeText(next.cookieCleanup_, "minutes"));
    next.CookieCleanupSeconds = VarToLong(GetNodeText(next.cookieCleanup_, "seconds"));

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
    SetNodeText(formValidation_, "enable", BooleanText(EnableFormValidate));
    SetNodeText(formValidation_, "release-on-submit", BooleanText(ReleaseOnSubmit));
    SetNodeText(formValidation_, "action-required", BooleanText(ActionRequired));
    SetNodeText(formCleanup_, "enable", BooleanText(EnableFormCleanup));
    SetNodeText(formCleanup_, "days", VarToString(FormCleanupDays));
    SetNodeText(formCleanup_, "hours", VarToString(FormCleanupHours));
    SetNodeText(formCleanup_, "minutes", VarToString(FormCleanupMinutes));
    SetNodeText(formCleanup_, "seconds", VarToString(FormCleanupSeconds));
    SetNodeText(cookieValidation_, "enable", BooleanText(EnableCookieValidate));
    SetNodeText(cookieValidation_, "strict", BooleanText(StrictValue));
    SetNodeText(cookieCleanup_, "enable", BooleanText(EnableCookieCleanup));
    SetNodeText(cookieCleanup_, "days", VarToString(CookieCleanupDays));
    SetNodeText(cookieCleanup_, "hours", VarToString(CookieCleanupHours));
    SetNodeText(cookieCleanup_, "minutes", VarToString(CookieCleanupMinutes));
    SetNodeText(cookieCleanup_, "seconds", VarToString(CookieCleanupSeconds));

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
