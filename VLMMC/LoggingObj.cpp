/*
 * Gives the activity-log section its hand-written parts: a syslog element is ensured, the two
 * header lists are read from and written to their containers, and adding or removing a header goes
 * through the shared list helpers.
 */
#include "LoggingObj.h"

#include "XMLProcedures.h"

namespace {
// Both lists name their duplicates so.
constexpr const char* kHeaderPrefix = "Request Header ";
}  // namespace

// Ensures the syslog element under the root, the parent of syslog/enable.
void LoggingObj::prepare(const XMLNode& r) { EnsureChildElement(r, "syslog"); }

// The headers are lists: by hand.
void LoggingObj::readOwn(const XMLNode& r) {
    requestHeaders = ReadList(r, "log-request-headers", "log-request-header");
    responseHeaders = ReadList(r, "log-response-headers", "log-response-header");
}

void LoggingObj::writeOwn() {
    // Each list is written back under the same container and item names it was read from, so a
    // read followed by a write keeps its place.
    WriteList(base_, "log-request-headers", "log-request-header", requestHeaders);
    WriteList(base_, "log-response-headers", "log-response-header", responseHeaders);
}

void LoggingObj::removeReqHeader(const std::string& entry) { List_remove(requestHeaders, entry); }
void LoggingObj::addReqHeader(const std::string& entry) { List_add(requestHeaders, entry, kHeaderPrefix); }
void LoggingObj::removeResHeader(const std::string& entry) { List_remove(responseHeaders, entry); }
void LoggingObj::addResHeader(const std::string& entry) { List_add(responseHeaders, entry, kHeaderPrefix); }
