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

template <class Form>
SettingsForm* make(QWidget* parent) {
    return new Form(parent);
}

SettingsForm* makeDoorways(QWidget* parent) { return new PathListForm(*SettingsGroup_byKind(u"doorways"), parent); }
SettingsForm* makeFreefolders(QWidget* parent) {
    return new PathListForm(*SettingsGroup_byKind(u"freefolders"), parent);
}

}  // namespace

const std::vector<SettingsGroup>& SettingsGroups() {
    static const std::vector<SettingsGroup> groups = {
        {"hostcard", "Hostcard", "Server Info", "Hostcard.HostcardProperties",
         "{E2BE431D-ED00-43DF-8E52-AFAE0BAB7BFF}", "web-server-name.html", {}, {PropSection::Hostcard},
         make<HostcardForm>},
        {"doorways", "Doorways", "Entry Points", "Doorway.DoorwayProperties", "{F765140F-140C-4687-B7D3-01F655DFE5D3}",
         "entry-points.html", {}, {PropSection::Doorways}, makeDoorways},
        {"freefolders", "Freefolders", "Unprotected Directories", "Freefolders.UnprotectedProperties",
         "{BB0F8549-A2B8-40A9-A354-E8D482B1CB9C}", "unprotected-dirs.html", {}, {PropSection::Freefolders},
         makeFreefolders},
        {"alert", "Alarmcall", "Alert Notification", "Alarmcall.AlertProperties",
         "{62744F15-21AD-49F0-BBB2-0AAAD751AD3C}", "smtp-alert.html", {},
         {PropSection::NetAlert, PropSection::SMTPAlert}, make<AlarmcallForm>},
        {"logging", "Logging", "Logging", "Logging.LoggingProperties", "{B27292B5-B443-492B-9EA1-6D5DF71CE515}",
         "statistics.html",
         {"System Log", "Activity Flush Count", "Log HTTP Headers", "Rollover Period", "Extended Logging Fields"},
         {PropSection::Logging, PropSection::W3CLogging}, make<LoggingForm>},
        {"advanced", "Advanced", "Advanced", "Advanced.AdvanceProperties", "{171BE742-E3BF-4586-86CA-EF57164368D3}",
         "max-connections.html",
         {"Performance Tuning", "Hide Server Identity", "Passive Mode", "JavaScript Processing", "HTTP Methods"},
         {PropSection::Adv}, make<AdvancedForm>},
        {"ssl", "SSL", "SSL", "SSL.SSLProperties", "{773F8724-E00F-4F5D-BE31-C31913B93DEB}", "ssl.html", {},
         {PropSection::SSL}, make<SSLForm>},
        // No control of the system shows this group: it is edited on its page.
        {"inputValidation", "InputValidation", "Input Validation", "InputValidation.ValidationProperties", "",
         "form-validation.html", {"Special Character Filter"}, {PropSection::InputValidation},
         make<InputValidationForm>},
        {"farstewardship", "Farstewardship", "Remote Administration", "Farsteward.FarstewardProperties",
         "{94EFBE44-00C4-45FF-BB06-41B6037EEDF9}", "remote-administration.html", {}, {PropSection::Farsteward},
         make<FarstewardForm>},
    };
    return groups;
}

namespace {

template <class Field>
const SettingsGroup* find(QStringView text, Field field) {
    for (const SettingsGroup& g : SettingsGroups())
        if (text == QLatin1String(g.*field)) return &g;
    return nullptr;
}

}  // namespace

const SettingsGroup* SettingsGroup_byKind(QStringView kind) { return find(kind, &SettingsGroup::kind); }
const SettingsGroup* SettingsGroup_byPageClass(QStringView pageClass) {
    return find(pageClass, &SettingsGroup::pageClass);
}
const SettingsGroup* SettingsGroup_byProgId(QStringView progId) { return find(progId, &SettingsGroup::progId); }
