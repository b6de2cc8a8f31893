#include "LoggingObj.h"

#include "Conversions.h"
#include "XMLProcedures.h"

namespace {
// Both lists name their duplicates so.
constexpr const char* kHeaderPrefix = "Request Header ";
}  // namespace

void LoggingObj::init(const XMLNode& r) {
    LoggingObj next;
    next.StatsLog = ReadFlag(ChildElement(r, "statistics"), "collect-http", "statistics/collect-http");
    EnsureChildElement(r, "syslog");
    next.SysLog = ReadFlag(ChildElement(r, "syslog"), "enable", "syslog/enable");
    next.ActivityFlushCount = VarToLong(GetNodeText(r, "activity-flush-count"));
    next.requestHeaders = ReadList(r, "log-request-headers", "log-request-header");
    next.responseHeaders = ReadList(r, "log-response-headers", "log-response-header");
    next.base_ = r;
    *this = next;
}

void LoggingObj::apply() {
    EnsureChildElement(base_, "syslog");
    SetNodeText(ChildElement(base_, "syslog"), "enable", BooleanText(SysLog));
    EnsureChildElement(base_, "statistics");
    SetNodeText(ChildElement(base_, "statistics"), "collect-http", BooleanText(StatsLog));
    SetNodeText(base_, "activity-flush-count", std::to_string(ActivityFlushCount));
    WriteList(base_, "log-request-headers", "log-request-header", requestHeaders);
    WriteList(base_, "log-response-headers", "log-response-header", responseHeaders);
}

void LoggingObj::removeReqHeader(const std::string& entry) { List_remove(requestHeaders, entry); }
void LoggingObj::addReqHeader(const std::string& entry) { List_add(requestHeaders, entry, kHeaderPrefix); }
void LoggingObj::removeResHeader(const std::string& entry) { List_remove(responseHeaders, entry); }
void LoggingObj::addResHeader(const std::string& entry) { List_add(responseHeaders, entry, kHeaderPrefix); }
