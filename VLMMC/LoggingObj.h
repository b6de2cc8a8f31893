// Activity-log settings at the root: syslog/enable, statistics/collect-http
// (StatsLog, the per-connection statistics), activity-flush-count and the
// headers to log (log-request-headers / log-request-header,
// log-response-headers / log-response-header).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "XMLDocument.h"

template <class Obj>
struct SettingFields;

struct LoggingObj {
    std::vector<std::string> requestHeaders;
    std::vector<std::string> responseHeaders;
    bool StatsLog = false;
    bool SysLog = false;
    int32_t ActivityFlushCount = 0;  // written as its digits, "0" included

    // r: the root element.
    void init(const XMLNode& r);
    void apply();
    // The scalar members bound to their settings.
    static const SettingFields<LoggingObj>& settings();
    void removeReqHeader(const std::string& entry);
    void addReqHeader(const std::string& entry);
    void removeResHeader(const std::string& entry);
    void addResHeader(const std::string& entry);

private:
    XMLNode base_;
};
