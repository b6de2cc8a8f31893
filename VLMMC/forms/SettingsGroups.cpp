/*
 * Holds the settings groups as one table, built from rows() on the first call to SettingsGroups()
 * and kept for the rest of the program, and finds a group by its scope-node kind, page class,
 * ProgID or library name. rows() lists every group, each with a pointer to the factory that makes
 * its form, then copies each ProgID into that group's rules. Every lookup walks the table in order
 * through one helper, so the pointers they return point into the same vector and stay valid.
 */
#include "SettingsGroups.h"

#include "AdvancedForm.h"
#include "AlarmcallForm.h"
#include "FarstewardForm.h"
#include "HostcardForm.h"
#include "InputValidationForm.h"
#include "LoggingForm.h"
#include "PathListForm.h"
#include "SSLForm.h"

namespace {

// Factory for form classes built from the parent alone; make<HostcardForm> has the plain function
// type the table's make member takes, so a row can name it directly.
template <class Form>
SettingsForm* make(QWidget* parent) {
    return new Form(parent);
}

// PathListForm edits two groups and must be told which, so each of these factories passes its own
// row, looked up by kind. The dereference relies on that kind being in the table, as both rows
// below ensure. These factories run only through a row's make pointer, so the table already exists
// when their lookup reaches SettingsGroups().
SettingsForm* makeDoorways(QWidget* parent) { return new PathListForm(*SettingsGroup_byKind(u"doorways"), parent); }
SettingsForm* makeFreefolders(QWidget* parent) {
    return new PathListForm(*SettingsGroup_byKind(u"freefolders"), parent);
}

// Designated initializers must name members in SettingsGroup's declared order; any member a row
// leaves out, mostly fields of rules here, takes its default member initializer or is
// value-initialized.
std::vector<SettingsGroup> rows() {
    std::vector<SettingsGroup> groups = {
        {.kind = "hostcard",
         .nodeCaption = "Server Info",
         .status = "Configuration settings for the Web server being protected",
         .topic = "server-info.html",
         .description = "IP/Port of VL as well as the Web server it talks to",
         .pageClass = "Hostcard",
         .caption = "Server Info",
         .progId = "Hostcard.HostcardProperties",
         .clsid = "{E2BE431D-ED00-43DF-8E52-AFAE0BAB7BFF}",
         .rules = {.appTitle = "Hostcard", .failedCheckDisablesApply = true},
         .firstTopic = "web-server-name.html",
         .frames = {},
         .sections = {PropSection::Hostcard},
         .make = make<HostcardForm>},
        {.kind = "doorways",
         .nodeCaption = "Entry Points",
         .status = "One or more unrestricted URL's that are the starting point for Site Behaviour Model",
         .topic = "entry-points.html",
         .description = "Allowed entry points",
         .pageClass = "Doorways",
         .caption = "Entry Points",
         .progId = "Doorway.DoorwayProperties",
         .clsid = "{F765140F-140C-4687-B7D3-01F655DFE5D3}",
         .rules = {.appTitle = "Doorway", .populates = true},
         .firstTopic = "entry-points.html",
         .frames = {},
         .sections = {PropSection::Doorways},
         .make = makeDoorways},
        {.kind = "freefolders",
         .nodeCaption = "Unprotected Directories",
         .status = "One or more unrestricted URL paths",
         .topic = "unprotected-dirs.html",
         .description = "Directories that are not protected by VL",
         .pageClass = "Freefolders",
         .caption = "Unprotected Directories",
         .progId = "Freefolders.UnprotectedProperties",
         .clsid = "{BB0F8549-A2B8-40A9-A354-E8D482B1CB9C}",
         .rules = {.appTitle = "Freefolders"},
         .firstTopic = "unprotected-dirs.html",
         .frames = {},
         .sections = {PropSection::Freefolders},
         .make = makeFreefolders},
        {.kind = "alert",
         .nodeCaption = "Alert",
         .status = "Configuration settings for SMTP and network alert messages",
         .topic = "alert.html",
         .description = "Configure SMTP and Net Alert",
         .pageClass = "Alarmcall",
         .caption = "Alert Notification",
         .progId = "Alarmcall.AlertProperties",
         .clsid = "{62744F15-21AD-49F0-BBB2-0AAAD751AD3C}",
         .rules = {.appTitle = "Alarmcall", .loadTitle = "AlertProperties UserControl Show"},
         .firstTopic = "smtp-alert.html",
         .frames = {},
         .sections = {PropSection::NetAlert, PropSection::SMTPAlert},
         .make = make<AlarmcallForm>},
        {.kind = "logging",
         .nodeCaption = "Logging",
         .status = "Configuration setting for logging",
         .topic = "logging.html",
         .description = "Configure all the logging mechanisms",
         .pageClass = "Logging",
         .caption = "Logging",
         .progId = "Logging.LoggingProperties",
         .clsid = "{B27292B5-B443-492B-9EA1-6D5DF71CE515}",
         .rules = {.appTitle = "Logging",
                   .runtimeTitle = "VL Premier Runtime Error",
                   .loadMethod = "LoggingProperties",
                   .failedCheckDisablesApply = true,
                   .oldDefaultKey = "Veltra Premier"},
         .firstTopic = "statistics.html",
         .frames = {"System Log", "Activity Flush Count", "Log HTTP Headers", "Rollover Period",
                    "Extended Logging Fields"},
         .sections = {PropSection::Logging, PropSection::W3CLogging},
         .make = make<LoggingForm>},
        {.kind = "advanced",
         .nodeCaption = "Advanced",
         .status = "Advanced configuration settings",
         .topic = "advanced.html",
         .description = "Configure server performance, custom HTTP methods, hide server identity, run in passive mode",
         .pageClass = "Advanced",
         .caption = "Advanced",
         .progId = "Advanced.AdvanceProperties",
         .clsid = "{171BE742-E3BF-4586-86CA-EF57164368D3}",
         .rules = {.appTitle = "Advanced",
                   .loadTitle = "Advance_UserControl Show event",
                   .failedCheckDisablesApply = true,
                   .everyClickEdits = false},
         .firstTopic = "max-connections.html",
         .frames = {"Performance Tuning", "Hide Server Identity", "Passive Mode", "JavaScript Processing",
                    "HTTP Methods"},
         .sections = {PropSection::Adv},
         .make = make<AdvancedForm>},
        {.kind = "ssl",
         .nodeCaption = "SSL",
         .status = "Secure Sockets Layer configuration settings",
         .topic = "ssl.html",
         .description = "Configure SSL support",
         .pageClass = "SSL",
         .caption = "SSL",
         .progId = "SSL.SSLProperties",
         .clsid = "{773F8724-E00F-4F5D-BE31-C31913B93DEB}",
         .rules = {.appTitle = "SSL", .loadTitle = "SSL Properties UserControl SHow", .everyClickEdits = false},
         .firstTopic = "ssl.html",
         .frames = {},
         .sections = {PropSection::SSL},
         .make = make<SSLForm>},
        // No node and no control of the system shows this group: it is
        // edited on the configuration node's property sheet only.
        {.kind = "inputValidation",
         .nodeCaption = nullptr,
         .status = nullptr,
         .topic = nullptr,
         .description = nullptr,
         .pageClass = "InputValidation",
         .caption = "Input Validation",
         .progId = "InputValidation.ValidationProperties",
         .clsid = "",
         .rules = {},
         .firstTopic = "form-validation.html",
         .frames = {"Special Character Filter"},
         .sections = {PropSection::InputValidation},
         .make = make<InputValidationForm>},
        {.kind = "farstewardship",
         .nodeCaption = "Remote Administration",
         .status = "Remote (browser-based) administration configuration settings",
         .topic = "remote-administration.html",
         .description = "Configure Remote Administration IP addresses and port-nos",
         .pageClass = "Farstewardship",
         .caption = "Remote Administration",
         .progId = "Farsteward.FarstewardProperties",
         .clsid = "{94EFBE44-00C4-45FF-BB06-41B6037EEDF9}",
         .rules = {.appTitle = "Farsteward",
                   .setSnapInTitle = "Farsteward Properties Snap-in",
                   .promptTitle = "Farsteward",
                   .populates = true},
         .firstTopic = "remote-administration.html",
         .frames = {},
         .sections = {PropSection::Farsteward},
         .make = make<FarstewardForm>},
    };
    // Each row writes its ProgID once, at the group level; copying it here gives the rules the
    // same text, e.g. the hostcard row's rules get "Hostcard.HostcardProperties", so the two
    // cannot drift apart.
    for (SettingsGroup& g : groups) g.rules.progId = g.progId;
    return groups;
}

}  // namespace

const std::vector<SettingsGroup>& SettingsGroups() {
    // A function-local static is initialized once, on the first call, even when first calls race,
    // as the language guarantees; later calls return the same vector, so pointers into it from the
    // lookups stay valid until the program ends.
    static const std::vector<SettingsGroup> groups = rows();
    return groups;
}

namespace {

// Scans every group in table order and returns the first whose chosen text equals text exactly. of
// picks the field and may yield null, as the input-validation row does for its node texts, and a
// null field never matches. The comparison is case-sensitive: "Hostcard" finds the first row by
// page class but not by kind, whose text is "hostcard".
template <class Text>
const SettingsGroup* find(QStringView text, Text of) {
    for (const SettingsGroup& g : SettingsGroups())
        if (const char* t = of(g); t && text == QLatin1String(t)) return &g;
    // Null when no row matches; callers that dereference the result, as the path-list factories
    // do, must pass a text that is in the table.
    return nullptr;
}

}  // namespace

const SettingsGroup* SettingsGroup_byKind(QStringView kind) {
    return find(kind, [](const SettingsGroup& g) { return g.kind; });
}
const SettingsGroup* SettingsGroup_byPageClass(QStringView pageClass) {
    return find(pageClass, [](const SettingsGroup& g) { return g.pageClass; });
}
// Matches the row's own progId, the same text its rules received when the table was built.
const SettingsGroup* SettingsGroup_byProgId(QStringView progId) {
    return find(progId, [](const SettingsGroup& g) { return g.progId; });
}
// A control's library is named by its rules' application title, which can differ from the kind:
// "Farsteward" finds the row of kind "farstewardship", and "Doorway" the row of kind "doorways".
const SettingsGroup* SettingsGroup_byLibrary(QStringView library) {
    return find(library, [](const SettingsGroup& g) { return g.rules.appTitle; });
}
