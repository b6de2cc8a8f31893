// Activity-log settings at the root: syslog/enable, statistics/collect-http
// (StatsLog, the per-connection statistics), activity-flush-count and the
// headers to log (log-request-headers / log-request-header,
// log-response-headers / log-response-header).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SettingFields.h"

struct LoggingObj : SettingsSection<LoggingObj> {
    std::vector<std::string> requestHeaders;
    std::vector<std::string> responseHeaders;
    bool StatsLog = false;
    bool SysLog = false;
    int32_t ActivityFlushCount = 0;  // written as its digits, "0" included

    // init takes the root element.
    static const SettingFields<LoggingObj>& settings();
    void removeReqHeader(const std::string& entry);
    void addReqHeader(const std::string& entry);
    void removeResHeader(const std::string& entry);
    void addResHeader(const std::string& entry);

private:
    friend class SettingsSection<LoggingObj>;
    static void prepare(const XMLNode& r);
    void readOwn(const XMLNode& r);
    void writeOwn();
};
