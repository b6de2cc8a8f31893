/*
 * Holds each settings control's rules in one static table and finds a row by its exact ProgID.
 * Each row starts from the defaults and sets only what differs for its control. The empty row at
 * the end stops the search by its null progId.
 */
#include "ControlRules.h"

#include <QLatin1String>

namespace {

// Makes a row with default rules and only the ProgID and application title set; the table's
// lambdas then change single fields.
ControlRules rules(const char* progId, const char* appTitle) {
    ControlRules r;
    r.progId = progId;
    r.appTitle = appTitle;
    return r;
}

// The rows are built once, on the first call, by lambdas that run at once, so each row can set
// just its own fields.
const ControlRules* table() {
    static const ControlRules rows[] = {
        [] {
            ControlRules r = rules("Alarmcall.AlertProperties", "Alarmcall");
            r.loadTitle = "AlertProperties UserControl Show";
            return r;
        }(),
        [] {
            ControlRules r = rules("Logging.LoggingProperties", "Logging");
            r.runtimeTitle = "VL Premier Runtime Error";
            r.loadMethod = "LoggingProperties";
            r.failedCheckDisablesApply = true;
            r.oldDefaultKey = "Veltra Premier";
            return r;
        }(),
        [] {
            ControlRules r = rules("Farsteward.FarstewardProperties", "Farsteward");
            r.setSnapInTitle = "Farsteward Properties Snap-in";
            r.promptTitle = "Farsteward";
            return r;
        }(),
        [] {
            ControlRules r = rules("SSL.SSLProperties", "SSL");
            r.loadTitle = "SSL Properties UserControl SHow";
            r.everyClickEdits = false;
            return r;
        }(),
        [] {
            ControlRules r = rules("Advanced.AdvanceProperties", "Advanced");
            r.loadTitle = "Advance_UserControl Show event";
            r.failedCheckDisablesApply = true;
            r.everyClickEdits = false;
            return r;
        }(),
        [] {
            ControlRules r = rules("Hostcard.HostcardProperties", "Hostcard");
            r.failedCheckDisablesApply = true;
            return r;
        }(),
        rules("Doorway.DoorwayProperties", "Doorway"),
        rules("Freefolders.UnprotectedProperties", "Freefolders"),
        [] {
            ControlRules r = rules("Refitnode.RefitnodeProperties", "Refitnode");
            r.runtimeTitle = "Refitnode Runtime Error ";
            r.loadMethod = "Usercontrol_Show";
            return r;
        }(),
        ControlRules{},
    };
    return rows;
}

}  // namespace

// Compares progId with each row's Latin-1 ProgID, case-sensitively, up to the closing row; a
// ProgID that differs only in case finds nothing and gets null.
const ControlRules* ControlRules_of(QStringView progId) {
    for (const ControlRules* r = table(); r->progId; ++r)
        if (progId == QLatin1String(r->progId)) return r;
    return nullptr;
}
