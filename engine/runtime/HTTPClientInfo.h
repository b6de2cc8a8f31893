// Identity of a connection in log lines: "[thread:address] ".
#pragma once
#include <string>

struct HTTPClientInfo {
    // Address shown after the colon; empty until it is set.
    std::string clientIp;
    // Thread number shown before the colon; 0 until it is set.
    int threadNum = 0;
};

HTTPClientInfo* HTTPClientInfo_new();
void HTTPClientInfo_delete(HTTPClientInfo* ci);
const char* HTTPClientInfo_clientIp(const HTTPClientInfo* ci);
void HTTPClientInfo_setClientIp(HTTPClientInfo* ci, const char* ip);
int HTTPClientInfo_threadNum(const HTTPClientInfo* ci);
void HTTPClientInfo_setThreadNum(HTTPClientInfo* ci, int n);
