#include "W3CLoggingObj.h"

#include <strings.h>

#include "Conversions.h"
#include "XMLProcedures.h"

namespace {

const char* const kPeriods[] = {"Hourly", "Daily", "Weekly", "Monthly"};

// The nine fields in the order they are written.
struct Field {
    const char* name;
    bool W3CLoggingObj::*flag;
};
const Field kFields[] = {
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

bool HasFieldNode(const XMLNode& fields, const char* item, const char* text) {
    for (const XMLNode& f : ChildElements(fields, item))
        if (f.text() == text) return true;
    return false;
}

}  // namespace

void W3CLoggingObj::setRollOverPeriod(int period) {
    if (period >= W3C_HOURLY && period <= W3C_NO_ROLLOVER) period_ = static_cast<int16_t>(period);
}

void W3CLoggingObj::init(const XMLNode& r) {
    for (const char* name : {"enable", "log-file-directory", "truncate", "rollover-period", "fields"})
        EnsureChildElement(r, name);
    XMLNode rollover = ChildElement(r, "rollover-period");
    for (const char* name : kPeriods) EnsureChildElement(rollover, name);

    W3CLoggingObj next;
    next.Enable = ReadFlag(r, "enable", "w3c-extended-log-file/enable");
    next.logDir = GetNodeText(r, "log-file-directory");
    next.Truncate = ReadFlag(r, "truncate", "w3c-extended-log-file/truncate");
    next.period_ = W3C_NO_ROLLOVER;
    // The engine takes the word in any letter case.
    for (int16_t i = 0; i < 4; ++i) {
        if (strcasecmp(GetNodeText(rollover, kPeriods[i]).c_str(), "True") == 0) {
            next.period_ = i;
            break;
        }
    }
    XMLNode fields = ChildElement(r, "fields");
    for (const Field& f : kFields) next.*f.flag = HasFieldNode(fields, "field", f.name);
    next.base_ = r;
    *this = next;
}

void W3CLoggingObj::apply() {
    SetNodeText(base_, "enable", BooleanText(Enable));
    SetNodeText(base_, "log-file-directory", logDir);
    SetNodeText(base_, "truncate", BooleanText(Truncate));
    EnsureChildElement(base_, "rollover-period");
    XMLNode rollover = ChildElement(base_, "rollover-period");
    for (const char* name : kPeriods) SetNodeText(rollover, name, "False");
    if (period_ < W3C_NO_ROLLOVER) SetNodeText(rollover, kPeriods[period_], "True");
    std::vector<std::string> names;
    for (const Field& f : kFields)
        if (this->*f.flag) names.emplace_back(f.name);
    WriteList(base_, "fields", "field", names);
}
