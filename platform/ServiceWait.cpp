/*
 * Starts a service and polls its status until it leaves START_PENDING. When the start is refused
 * or ends STOPPED, it reads back the lines the program appended to its output log during this
 * start. From those lines it picks a reason.
 */
#include "ServiceWait.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// A missing or unreadable file counts as size 0, so a log not yet created gives mark 0 and is
// later read whole.
off_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The lines written to the file since offset (from the start when the file
// is now shorter).
std::vector<std::string> lines_since(const std::string& path, off_t offset) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    if (!in) return lines;
    // When the file shrank below offset (say a mark of 500 and a file now 120 bytes long), no seek
    // is done and every line is read from the start.
    if (file_size(path) >= offset) in.seekg(offset);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "CVERR-00001 20261215031623 - text" gives "text": an error line of the
// activity log, which the engine copies to its output until it runs.
bool error_text(const std::string& line, std::string* text) {
    if (line.compare(0, 6, "CVERR-") != 0 && line.compare(0, 6, "OSERR-") != 0) return false;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) return false;
    *text = line.substr(dash + 3);
    return true;
}

void keep_output(const std::string& path, off_t mark, ServiceStartOutcome* outcome) {
    outcome->output = lines_since(path, mark);
    outcome->reason = ServiceWait_startReason(outcome->output);
}

}  // namespace

std::string ServiceWait_startReason(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        if (error_text(line, &text)) return text;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!line->empty()) return *line;
    return std::string();
}

int ServiceWait_while(ServiceHandle* svc, const std::function<bool(uint32_t)>& keep, int waitSeconds,
                      ServiceStatus* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        if (!ServiceManager_queryStatus(svc, status)) return 0;
        // The status is read before the deadline is checked, so even waitSeconds 0 reads it once.
        // A timeout returns 1 with a state keep still allowed.
        if (!keep(status->currentState) || std::chrono::steady_clock::now() >= deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int ServiceWait_start(ServiceHandle* svc, int argc, const char* const* argv, int waitSeconds,
                      ServiceStartOutcome* outcome) {
    *outcome = ServiceStartOutcome();
    const std::string output = ServiceManager_outputLog(svc);
    const off_t mark = file_size(output);
    if (!ServiceManager_startService(svc, argc, argv)) {
        // Reading the output leaves the start's error number as it is.
        keep_output(output, mark, outcome);
        return 0;
    }
    outcome->accepted = true;
    auto starting = [](uint32_t state) { return state == SERVICE_START_PENDING; };
    if (!ServiceWait_while(svc, starting, waitSeconds, &outcome->status)) return 0;
    // A service still START_PENDING at the deadline returns 1 with no output or reason filled.
    if (outcome->status.currentState == SERVICE_STOPPED) keep_output(output, mark, outcome);
    return 1;
}
