/*
 * Accessors for a connection's identity that tolerate a null record: getters give "" or 0 for a
 * missing record, setters ignore one, and a null address is stored as empty text.
 */
#include "HTTPClientInfo.h"

#include <new>

HTTPClientInfo* HTTPClientInfo_new() { return new (std::nothrow) HTTPClientInfo(); }
void HTTPClientInfo_delete(HTTPClientInfo* ci) { delete ci; }
const char* HTTPClientInfo_clientIp(const HTTPClientInfo* ci) { return ci ? ci->clientIp.c_str() : ""; }
void HTTPClientInfo_setClientIp(HTTPClientInfo* ci, const char* ip) {
    if (ci) ci->clientIp = ip ? ip : "";
}
int HTTPClientInfo_threadNum(const HTTPClientInfo* ci) { return ci ? ci->threadNum : 0; }
void HTTPClientInfo_setThreadNum(HTTPClientInfo* ci, int n) {
    if (ci) ci->threadNum = n;
}
