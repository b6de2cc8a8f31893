#include "ServiceStartLog.h"

#include <fstream>
#include <sys/stat.h>

#include "EventLog.h"

namespace {

// The engine's events: the program's own source.
const char* const kEngineSource = "vl";

std::uintmax_t size_of(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// Calls line for each whole line written after offset (from the start when
// the file is now shorter than offset), until it answers false.
template <class F>
void lines_since(const std::string& path, std::uintmax_t offset, F line) {
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    if (size_of(path) >= offset) in.seekg(static_cast<std::streamoff>(offset));
    for (std::string text; std::getline(in, text);) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (!line(text)) return;
    }
}

// "CVERR-00001 20261215031623 - text" gives "text".
std::string without_code(const std::string& text) {
    if (text.compare(0, 6, "CVERR-") != 0) return text;
    size_t dash = text.find(" - ");
    return dash == std::string::npos ? text : text.substr(dash + 3);
}

}  // namespace

ServiceStartMark ServiceStartLog_mark(const std::string& activityLog) {
    ServiceStartMark m;
    m.activityLog = activityLog;
    m.activitySize = size_of(activityLog);
    m.eventSize = size_of(EventLog_filePath(kEngineSource));
    return m;
}

std::string ServiceStartLog_reason(const ServiceStartMark& mark) {
    std::string reason;
    lines_since(mark.activityLog, mark.activitySize, [&](const std::string& l) {
        if (l.compare(0, 6, "CVERR-") != 0) return true;
        reason = without_code(l);
        return false;
    });
    if (!reason.empty()) return reason;
    // "2026-12-15 03:16:23 ERROR vl[1234] event 1: text"; event 0 lines only
    // add the system's text to the one before.
    lines_since(EventLog_filePath(kEngineSource), mark.eventSize, [&](const std::string& l) {
        size_t type = l.find(" ERROR ");
        size_t event = l.find(" event ", type == std::string::npos ? 0 : type);
        size_t colon = event == std::string::npos ? event : l.find(": ", event);
        if (type != std::string::npos && colon != std::string::npos && l.compare(event, 9, " event 0:") != 0)
            reason = without_code(l.substr(colon + 2));
        return true;
    });
    return reason;
}
