/*
 * Supplies the instance control's fixed rules, and looks up a control's rules by ProgID: first
 * among the settings groups, then against the instance control's ProgID.
 */
#include "ControlRules.h"

#include <QLatin1String>

#include "SettingsGroups.h"

const ControlRules& ControlRules_instance() {
    // The static is built once, on the first call; members not named here keep the defaults
    // declared in ControlRules.
    static const ControlRules rules = {.progId = "Refitnode.RefitnodeProperties",
                                       .appTitle = "Refitnode",
                                       .runtimeTitle = "Refitnode Runtime Error ",
                                       .loadMethod = "Usercontrol_Show"};
    return rules;
}

const ControlRules* ControlRules_of(QStringView progId) {
    // A group without a control of its own has no rules either.
    if (const SettingsGroup* g = SettingsGroup_byProgId(progId)) return *g->clsid ? &g->rules : nullptr;
    // This is an exact text match against the instance control's ProgID; any other text gets no
    // rules.
    if (progId == QLatin1String(ControlRules_instance().progId)) return &ControlRules_instance();
    return nullptr;
}
