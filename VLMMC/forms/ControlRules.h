// Where one result-view control departs from the others: its library's
// application title, the titles of the boxes that report an unexpected
// error in each step, the save prompt's title, and the few rules of its
// life cycle and its form. A settings group's control has its rules in the
// group's row; the instance control has the one row of its own.
#pragma once
#include <QStringView>

struct ControlRules {
    const char* progId = nullptr;
    const char* appTitle = nullptr;
    // Titles of the error boxes of loading, Cancel and Apply.
    const char* loadTitle = "UserControl Show";
    const char* cancelTitle = "Cancel Changes";
    const char* applyTitle = "Apply Changes";
    const char* setSnapInTitle = "Advance Properties Snap-in";
    // The save prompt's title; none: the application title.
    const char* promptTitle = nullptr;
    // A load error shows the runtime-error box under this title, naming
    // loadMethod; none: the error's description alone.
    const char* runtimeTitle = nullptr;
    const char* loadMethod = nullptr;
    // After a failed check on Apply, Apply is disabled until the next edit
    // (the fields still differ, so leaving the view still asks).
    bool failedCheckDisablesApply = false;
    // Every click on a switch marks the form edited; otherwise only a click
    // that makes it differ from the stored value.
    bool everyClickEdits = true;
    // An instance key of the console's value read as "vl" (an old name of
    // the default instance); none.
    const char* oldDefaultKey = nullptr;
    // The view fills its form again when the console asks (PopulateObj).
    bool populates = false;
};

// The rules of the control with this ProgID; none for another text.
const ControlRules* ControlRules_of(QStringView progId);
// The instance control's rules.
const ControlRules& ControlRules_instance();
