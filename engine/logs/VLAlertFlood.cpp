#include "VLAlertFlood.h"

#include <algorithm>
#include <ctime>
#include <new>
#include <string_view>

#include "VLAlertLog.h"
#include "VLXmlLog.h"

namespace {

using Clock = VLAlertFlood::Clock;

std::string text(const char* t) { return t ? std::string(t) : std::string(); }

// The kind and target of an alert: its message. Never 0, which stands for
// the kinds beyond a client's room.
uint64_t kind_of(const VLAlertFields* a) {
    uint64_t h = 1469598103934665603ULL;
    for (const char* p = a->msg ? a->msg : ""; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
    return h ? h : 1;
}

void keep(VLAlertHeld& h, const VLAlertFields* a, const std::string& now) {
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

// Takes one record from a budget of limit records a period; false when spent.
bool take(VLAlertFlood::Budget& b, int limit, Clock::time_point now, std::chrono::milliseconds period) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    int64_t p = period.count() > 0 ? ms / period.count() : 0;
    if (b.period != p) {
        b.period = p;
        b.used = 0;
    }
    if (b.used >= limit) return false;
    ++b.used;
    return true;
}

bool take_single(VLAlertFlood* f, int cls, Clock::time_point now) {
    return take(f->perSecond[cls], f->budgetPerSecond[cls], now, std::chrono::seconds(1));
}

// Adds count alerts (the last of them as given) to the log's own record.
void overflow_add(VLAlertFlood* f, uint64_t count, const std::string& since, VLAlertHeld&& last,
                  Clock::time_point now) {
    if (f->overflow.count == 0) {
        f->overflow.since = since;
        f->overflow.client = false;
        f->overflowEnd = now + f->window;
    }
    f->overflow.count += count;
    f->overflow.last = std::move(last);
}

void overflow_alert(VLAlertFlood* f, const VLAlertFields* a, Clock::time_point now) {
    std::string at = VLXmlLog_calendarTime(time(nullptr));
    VLAlertHeld h;
    keep(h, a, at);
    overflow_add(f, 1, at, std::move(h), now);
}

// Holds an alert of a followed client under its kind.
void hold(VLAlertFlood* f, VLAlertFlood::Share& s, size_t room, uint64_t key, const VLAlertFields* a,
          Clock::time_point now) {
    auto it = std::find_if(s.held.begin(), s.held.end(), [key](const VLAlertFlood::Held& h) { return h.key == key; });
    if (it == s.held.end() && s.held.size() >= room) {
        key = 0;  // beyond the client's room: one record for the other kinds
        it = std::find_if(s.held.begin(), s.held.end(), [](const VLAlertFlood::Held& h) { return h.key == 0; });
    }
    if (it == s.held.end()) {
        if (f->heldTotal >= f->maxHeld) {
            overflow_alert(f, a, now);
            return;
        }
        s.held.emplace_back();
        ++f->heldTotal;
        it = s.held.end() - 1;
        it->key = key;
    }
    std::string at = VLXmlLog_calendarTime(time(nullptr));
    if (it->count++ == 0) it->since = at;
    keep(it->last, a, at);
}

// Closes a client's window: each held kind becomes a record, while the
// budget of held records lasts; the rest goes to the log's own record.
void close_window(VLAlertFlood* f, VLAlertFlood::Client& c, Clock::time_point now, std::vector<VLAlertSummary>* due) {
    for (int cls = 0; cls < 2; ++cls) {
        for (VLAlertFlood::Held& h : c.share[cls].held) {
            --f->heldTotal;
            if (take(f->heldPerWindow[cls], f->budgetHeld[cls], now, f->window)) {
                VLAlertSummary s;
                s.last = std::move(h.last);
                s.count = h.count;
                s.since = std::move(h.since);
                due->push_back(std::move(s));
            } else {
                overflow_add(f, h.count, h.since, std::move(h.last), now);
            }
        }
        c.share[cls].held.clear();
    }
}

void collect_locked(VLAlertFlood* f, bool all, Clock::time_point now, std::vector<VLAlertSummary>* due) {
    for (auto it = f->clients.begin(); it != f->clients.end();) {
        if (!all && it->second.windowEnd > now) {
            ++it;
            continue;
        }
        close_window(f, it->second, now, due);
        it = f->clients.erase(it);
    }
    if (f->overflow.count && (all || f->overflowEnd <= now)) {
        due->push_back(std::move(f->overflow));
        f->overflow = VLAlertSummary{};
    }
}

}  // namespace

void VLAlertFlood_setLimits(VLAlertFlood* f, int burst, int windowMs) {
    if (!f) return;
    std::lock_guard<std::mutex> lk(f->lock);
    f->burst = burst;
    f->window = std::chrono::milliseconds(windowMs > 0 ? windowMs : 0);
}

void VLAlertFlood_setBudget(VLAlertFlood* f, int perSecond, int routinePerSecond, int heldPerWindow,
                            int routineHeldPerWindow, size_t maxClients) {
    if (!f) return;
    std::lock_guard<std::mutex> lk(f->lock);
    f->budgetPerSecond[0] = perSecond;
    f->budgetPerSecond[1] = routinePerSecond;
    f->budgetHeld[0] = heldPerWindow;
    f->budgetHeld[1] = routineHeldPerWindow;
    f->maxClients = maxClients;
}

int VLAlertFlood_admit(VLAlertFlood* f, const VLAlertFields* alert, std::vector<VLAlertSummary>* due) {
    if (!f || !alert || !due) return 1;
    std::lock_guard<std::mutex> lk(f->lock);
    if (f->burst <= 0) return 1;
    Clock::time_point now = Clock::now();
    const int cls = alert->routine ? 1 : 0;
    try {
        std::string ip = text(alert->ip);
        auto it = f->clients.find(ip);
        if (it != f->clients.end() && it->second.windowEnd <= now) {
            close_window(f, it->second, now, due);
            f->clients.erase(it);
            it = f->clients.end();
        }
        if (it == f->clients.end()) {
            // Full: the windows that have ended make room, looked for at
            // most once a second so a flood does not sweep at every alert.
            if (f->clients.size() >= f->maxClients && now - f->lastSweep >= std::chrono::seconds(1)) {
                f->lastSweep = now;
                collect_locked(f, false, now, due);
            }
            if (f->clients.size() >= f->maxClients) {
                // A client not followed: only the log's budget bounds it.
                if (take_single(f, cls, now)) return 1;
                overflow_alert(f, alert, now);
                return 0;
            }
            it = f->clients.emplace(std::move(ip), VLAlertFlood::Client{}).first;
            it->second.windowEnd = now + f->window;
        }
        VLAlertFlood::Share& s = it->second.share[cls];
        const uint64_t key = kind_of(alert);
        const size_t share = static_cast<size_t>(cls ? std::min(f->routineBurst, f->burst) : f->burst);
        const bool seen = std::find(s.written.begin(), s.written.end(), key) != s.written.end();
        if (!seen && s.written.size() < share && take_single(f, cls, now)) {
            s.written.push_back(key);
            return 1;
        }
        hold(f, s, cls ? std::max<size_t>(1, f->heldKinds / 4) : f->heldKinds, key, alert, now);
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
    msg = std::to_string(s.count) + (s.count == 1 ? " alert" : " alerts") +
          (s.client ? " from this client" : " from clients over the alert log's budget") + " since " + s.since +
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
