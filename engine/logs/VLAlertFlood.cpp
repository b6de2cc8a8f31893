#include "VLAlertFlood.h"

#include <ctime>
#include <new>

#include "VLAlertLog.h"
#include "VLXmlLog.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string text(const char* t) { return t ? std::string(t) : std::string(); }

void hold(VLAlertFlood::Client& c, const VLAlertFields* a) {
    std::string now = VLXmlLog_calendarTime(time(nullptr));
    if (c.held == 0) c.since = now;
    ++c.held;
    VLAlertHeld& h = c.last;
    h.dateTime = a->dateTime ? a->dateTime : now;
    h.msg = VLAlertLog_cap(a->msg);
    h.ip = VLAlertLog_cap(a->ip);
    h.request = VLAlertLog_cap(a->request);
    h.hasAction = a->action != nullptr;
    h.action = text(a->action);
    h.requestURI = VLAlertLog_cap(a->requestURI);
    h.method = text(a->method);
    h.contentType = text(a->contentType);
    h.statusCode = a->statusCode;
    h.passiveMode = a->passiveMode;
}

// Closes a client's window: its record becomes due when it held alerts.
void close_window(VLAlertFlood::Client& c, std::vector<VLAlertSummary>* due) {
    if (c.held == 0) return;
    VLAlertSummary s;
    s.last = std::move(c.last);
    s.count = c.held;
    s.since = std::move(c.since);
    due->push_back(std::move(s));
}

void collect_locked(VLAlertFlood* f, bool all, Clock::time_point now, std::vector<VLAlertSummary>* due) {
    for (auto it = f->clients.begin(); it != f->clients.end();) {
        if (!all && it->second.windowEnd > now) {
            ++it;
            continue;
        }
        close_window(it->second, due);
        it = f->clients.erase(it);
    }
}

}  // namespace

void VLAlertFlood_setLimits(VLAlertFlood* f, int burst, int windowMs) {
    if (!f) return;
    std::lock_guard<std::mutex> lk(f->lock);
    f->burst = burst;
    f->window = std::chrono::milliseconds(windowMs > 0 ? windowMs : 0);
}

int VLAlertFlood_admit(VLAlertFlood* f, const VLAlertFields* alert, std::vector<VLAlertSummary>* due) {
    if (!f || !alert || !due) return 1;
    std::lock_guard<std::mutex> lk(f->lock);
    if (f->burst <= 0) return 1;
    Clock::time_point now = Clock::now();
    try {
        std::string ip = text(alert->ip);
        auto it = f->clients.find(ip);
        if (it != f->clients.end() && it->second.windowEnd <= now) {
            close_window(it->second, due);
            f->clients.erase(it);
            it = f->clients.end();
        }
        if (it == f->clients.end()) {
            if (f->clients.size() >= f->maxClients) {
                collect_locked(f, false, now, due);
                // Still full: close the window that ends first.
                if (f->clients.size() >= f->maxClients) {
                    auto oldest = f->clients.begin();
                    for (auto c = f->clients.begin(); c != f->clients.end(); ++c)
                        if (c->second.windowEnd < oldest->second.windowEnd) oldest = c;
                    close_window(oldest->second, due);
                    f->clients.erase(oldest);
                }
            }
            it = f->clients.emplace(std::move(ip), VLAlertFlood::Client{}).first;
            it->second.windowEnd = now + f->window;
        }
        VLAlertFlood::Client& c = it->second;
        if (c.written < f->burst) {
            ++c.written;
            return 1;
        }
        hold(c, alert);
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;  // without room to count it, the alert is written
    }
}

void VLAlertFlood_collect(VLAlertFlood* f, bool all, std::vector<VLAlertSummary>* due) {
    if (!f || !due) return;
    std::lock_guard<std::mutex> lk(f->lock);
    try {
        collect_locked(f, all, Clock::now(), due);
    } catch (const std::bad_alloc&) {
    }
}

VLAlertFields VLAlertFlood_fields(const VLAlertSummary& s, std::string& msg) {
    const VLAlertHeld& h = s.last;
    msg = std::to_string(s.count) + (s.count == 1 ? " alert" : " alerts") + " from this client since " + s.since +
          " counted, not written one by one; the last: " + h.msg;
    VLAlertFields f{};
    f.dateTime = h.dateTime.c_str();
    f.msg = msg.c_str();
    f.ip = h.ip.c_str();
    f.request = h.request.c_str();
    f.action = h.hasAction ? h.action.c_str() : nullptr;
    f.requestURI = h.requestURI.c_str();
    f.method = h.method.c_str();
    f.statusCode = h.statusCode;
    f.contentType = h.contentType.c_str();
    f.passiveMode = h.passiveMode;
    return f;
}
