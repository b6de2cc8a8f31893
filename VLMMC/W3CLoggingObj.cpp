/*
 * Reads and writes the parts of the W3C log settings that the setting table does not cover: the
 * log directory, the rollover period and the field switches. prepare adds any missing elements,
 * readOwn maps them onto the members, and writeOwn writes the members back under base_. The period
 * is an index into kPeriods, and each field switch pairs a field name with a bool member.
 */
#include "W3CLoggingObj.h"

#include <strings.h>

#include "Conversions.h"
#include "SettingFields.h"
#include "XMLProcedures.h"

namespace {

// Indexed by the period numbers 0 to 3, from W3C_HOURLY to W3C_MONTHLY; W3C_NO_ROLLOVER (4) has no
// entry here.
const char* const kPeriods[] = {"Hourly", "Daily", "Weekly", "Monthly"};

// Element names match in any letter case, but the item text must equal text exactly.
bool HasFieldNode(const XMLNode& fields, const char* item, const char* text) {
    for (const XMLNode& f : ChildElements(fields, item))
        if (f.text() == text) return true;
    return false;
}

}  // namespace

const std::vector<W3CFieldSwitch>& W3CLoggingObj::fieldSwitches() {
    // Built once, on the first call; this order is the order of the field items that writeOwn
    // writes.
    static const std::vector<W3CFieldSwitch> switches = {
        {"date", &W3CLoggingObj::DateField},
        {"time", &W3CLoggingObj::TimeField},
        {"c-ip", &W3CLoggingObj::CIPField},
        {"cs-method", &W3CLoggingObj::CSMethodField},
        {"cs-uri", &W3CLoggingObj::CSURIField},
        {"cs-uri-stem", &W3CLoggingObj::CSURIStemField},
        {"cs-uri-query", &W3CLoggingObj::CSURIQueryField},
        {"s-status", &W3CLoggingObj::SStatusField},
        {"sc-bytes", &W3CLoggingObj::SCBytesField},
    };
    return switches;
}

void W3CLoggingObj::setRollOverPeriod(int period) {
    // A value outside 0 to 4, such as 7 or -1, is ignored rather than clamped.
    if (period >= W3C_HOURLY && period <= W3C_NO_ROLLOVER) period_ = static_cast<int16_t>(period);
}

// The directory, the period and the fields are the console's own: by hand.
void W3CLoggingObj::prepare(const XMLNode& r) {
    for (std::string_view name : {SettingName(VLS_W3C_EXTENDED_LOG_FILE_ENABLE), std::string_view("log-file-directory"),
                                  SettingName(VLS_W3C_EXTENDED_LOG_FILE_TRUNCATE), std::string_view("rollover-period"),
                                  std::string_view("fields")})
        EnsureChildElement(r, name);
    XMLNode rollover = ChildElement(r, "rollover-period");
    for (const char* name : kPeriods) EnsureChildElement(rollover, name);
}

void W3CLoggingObj::readOwn(const XMLNode& r) {
    logDir = GetNodeText(r, "log-file-directory");
    // Stays at no rollover unless a period reads True; if more than one does, the first in
    // Hourly-to-Monthly order wins, so Daily and Weekly both True gives 1.
    period_ = W3C_NO_ROLLOVER;
    // The engine takes the word in any letter case.
    XMLNode rollover = ChildElement(r, "rollover-period");
    for (int16_t i = 0; i < 4; ++i) {
        if (strcasecmp(GetNodeText(rollover, kPeriods[i]).c_str(), "True") == 0) {
            period_ = i;
            break;
        }
    }
    XMLNode fields = ChildElement(r, "fields");
    for (const W3CFieldSwitch& f : fieldSwitches()) this->*f.flag = HasFieldNode(fields, "field", f.name);
}

void W3CLoggingObj::writeOwn() {
    SetNodeText(base_, "log-file-directory", logDir);
    // Ensured first so that the ChildElement below finds the element, because the SetNodeText
    // calls on rollover throw on a null node.
    EnsureChildElement(base_, "rollover-period");
    XMLNode rollover = ChildElement(base_, "rollover-period");
    // Every period is reset to False first, so at most one reads True afterwards; W3C_NO_ROLLOVER
    // leaves all four False.
    for (const char* name : kPeriods) SetNodeText(rollover, name, "False");
    if (period_ < W3C_NO_ROLLOVER) SetNodeText(rollover, kPeriods[period_], "True");
    std::vector<std::string> names;
    for (const W3CFieldSwitch& f : fieldSwitches())
        if (this->*f.flag) names.emplace_back(f.name);
    // WriteList keeps the items of fields still switched on where they are and removes the items
    // of fields switched off.
    WriteList(base_, "fields", "field", names);
}
