#include "LoggingObj.h"

#include "SettingFields.h"
#include "XMLProcedures.h"

namespace {
// Both lists name their duplicates so.
constexpr const char* kHeaderPrefix = "Request Header ";

const SettingFields<LoggingObj> kFields{0,
                                        {{VLS_SYSLOG_ENABLE, &LoggingObj::SysLog},
                                         {VLS_STATISTICS_COLLECT_HTTP, &LoggingObj::StatsLog},
                                         {VLS_ACTIVITY_FLUSH_COUNT, &LoggingObj::ActivityFlushCount}}};
}  // namespace

const SettingFields<LoggingObj>& LoggingObj::settings() { return kFields; }

void LoggingObj::init(const XMLNode& r) {
    LoggingObj next;
    EnsureChildElement(r, "syslog");
    kFields.read(next, r);
    // The headers are lists: by hand.
    next.requestHeaders = ReadList(r, "log-request-headers", "log-request-header");
    next.responseHeaders = ReadList(r, "log-response-headers", "log-response-header");
    next.base_ = r;
    *this = next;
}

void LoggingObj::apply() {
    kFields.write(*this, base_);
    WriteList(base_, "log-request-headers", "log-request-header", requestHeaders);
    WriteList(base_, "log-response-headers", "log-response-header", responseHeaders);
}

void LoggingObj::removeReqHeader(const std::string& entry) { List_remove(requestHeaders, entry); }
void LoggingObj::addReqHeader(const std::string& entry) { List_add(requestHeaders, entry, kHeaderPrefix); }
void LoggingObj::removeResHeader(const std::string& entry) { List_remove(responseHeaders, entry); }
void LoggingObj::addResHeader(const std::string& entry) { List_add(responseHeaders, entry, kHeaderPrefix); }
