/*
 * Decides for each alert whether it is written or only counted, and turns the counted ones into
 * summary records. VLAlertFlood_admit works under the flood's lock. It follows the alert's client
 * in a slot table and writes a message that client has not yet written this window, within the
 * client's share and the class's budget per second. Otherwise it holds the message in the
 * CVFloodTable and keeps the alert's fields in `last`, or in restFirst for the log's own record.
 * collect_locked runs from admit at most once a second and from VLAlertFlood_collect; it emits due
 * records within the budget per window and sums the others into the log's own record. The tables
 * are made at the first alert, and any bad_alloc lets the alert be written.
 */
#include "VLAlertFlood.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "VLAlertLog.h"
#include "VLXmlLog.h"

namespace {

using Clock = VLAlertFlood::Clock;

// A null field reads as an empty view, so a missing address or message is hashed and compared like
// an empty one.
std::string_view view(const char* t) { return t ? std::string_view(t) : std::string_view(); }

// The message an alert is held by: as much of its text as a record keeps.
std::string_view message_of(const VLAlertFields* a) {
    std::string_view m = view(a->msg);
    // The key is built from this cut text, so two messages that differ only past the cut share one
    // held record.
    return m.substr(0, CVFloodTable_cut(m, VLALERT_VALUE_MAX));
}

// Copies the alert's fields into room the record already has.
void keep(VLAlertHeld& h, const VLAlertFields* a) {
    // assign reuses the string's room. A null date-time becomes empty, and shown() then dates the
    // record from `at`.
    h.dateTime.assign(view(a->dateTime));
    h.at = time(nullptr);
    CVFloodTable_capTo(h.ip, view(a->ip), VLALERT_VALUE_MAX);
    CVFloodTable_capTo(h.request, view(a->request), VLALERT_VALUE_MAX);
    // hasAction keeps a null action apart from an empty one, so VLAlertFlood_fields can pass null
    // back and the record text chooses "Denied" or "Would Deny".
    h.hasAction = a->action != nullptr;
    h.action.assign(view(a->action));
    CVFloodTable_capTo(h.requestURI, view(a->requestURI), VLALERT_VALUE_MAX);
    h.method.assign(view(a->method));
    h.contentType.assign(view(a->contentType));
    h.statusCode = a->statusCode;
    h.passiveMode = a->passiveMode;
}

// Takes one record from a budget of limit records a period; false when spent.
bool take(VLAlertFlood::Budget& b, int limit, Clock::time_point now, std::chrono::milliseconds period) {
    // Periods are fixed buckets of the steady clock, not a sliding span. With a period of 1000 ms,
    // a `now` of 12 345 ms falls in bucket 12, and `used` restarts when bucket 13 begins.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    int64_t p = period.count() > 0 ? ms / period.count() : 0;
    if (b.period != p) {
        b.period = p;
        b.used = 0;
    }
    // A limit of 0 or less refuses every record.
    if (b.used >= limit) return false;
    ++b.used;
    return true;
}

bool take_single(VLAlertFlood* f, int cls, Clock::time_point now) {
    // The per-second budget of the class is shared by all clients, so many addresses together
    // still cannot write more than it allows.
    return take(f->perSecond[cls], f->budgetPerSecond[cls], now, std::chrono::seconds(1));
}

// A new window empties the keys the client wrote, keeping their capacity, and zeroes the counts of
// held records it began.
void reset_client(VLAlertFlood::Client& c, Clock::time_point windowEnd) {
    c.windowEnd = windowEnd;
    for (int cls = 0; cls < 2; ++cls) {
        c.written[cls].clear();
        c.began[cls] = 0;
    }
}

void make_clients(VLAlertFlood* f) {
    CVSlotTable_init(&f->clientSlots, f->maxClients);
    f->clients.assign(f->maxClients, VLAlertFlood::Client{});
    for (VLAlertFlood::Client& c : f->clients) {
        // Each list is reserved to its share, which for routine events is min(routineBurst, burst)
        // as in admit, so push_back there does not reallocate as long as burst is unchanged.
        c.written[0].reserve(static_cast<size_t>(std::max(f->burst, 0)));
        c.written[1].reserve(static_cast<size_t>(std::max(std::min(f->routineBurst, f->burst), 0)));
    }
}

// Makes every table at its full size, so a flood allocates nothing more.
void make_tables(VLAlertFlood* f) {
    make_clients(f);
    CVFloodTable_init(&f->held, f->heldMessages, f->window);
    // `last` holds one entry per held record, indexed by the same slot.
    f->last.assign(f->held.records.size(), VLAlertHeld{});
    f->dueSlots.reserve(f->held.records.size());
    // ready is set only after every allocation succeeded. If one throws, the next admit tries
    // make_tables again.
    f->ready = true;
}

std::string calendar(time_t t) { return VLXmlLog_calendarTime(t); }

// The fields of a record: those of the alert it shows, dated when it came.
VLAlertHeld shown(const VLAlertHeld& h) {
    // The copy is taken before the slot is freed, so the summary stays valid after collection.
    VLAlertHeld out = h;
    if (out.dateTime.empty()) out.dateTime = calendar(h.at);
    return out;
}

VLAlertSummary held_summary(VLAlertFlood* f, int slot) {
    const CVFloodRecord& r = f->held.records[slot];
    VLAlertSummary s;
    s.last = shown(f->last[slot]);
    s.message = CVFloodTable_message(&f->held, slot);
    s.count = r.count;
    s.since = r.since;
    s.clients = r.clients;
    s.firstClient = r.first;
    s.lastClient = r.last;
    return s;
}

VLAlertSummary rest_summary(VLAlertFlood* f) {
    const CVFloodRest& r = f->held.rest;
    VLAlertSummary s;
    s.last = shown(f->restFirst);
    s.count = r.count;
    s.since = r.since;
    // client false marks the log's own record, which VLAlertFlood_fields words differently.
    s.client = false;
    s.clients = r.clients;
    s.messages = r.messages;
    // Each first message is shown as "text (client)".
    for (size_t i = 0; i < r.nFirsts; ++i) s.firsts.push_back(r.firsts[i].text + " (" + r.firsts[i].client + ")");
    return s;
}

void collect_locked(VLAlertFlood* f, bool all, Clock::time_point now, std::vector<VLAlertSummary>* due) {
    if (!f->ready) return;
    // With all set, every client starts over at its next alert.
    if (all) CVSlotTable_clear(&f->clientSlots);  // every client's window ends
    f->dueSlots.clear();
    CVFloodTable_due(&f->held, all, now, &f->dueSlots);
    // In the order their first alerts came.
    std::sort(f->dueSlots.begin(), f->dueSlots.end(), [f](int a, int b) {
        return f->held.records[a].since != f->held.records[b].since
                   ? f->held.records[a].since < f->held.records[b].since
                   : a < b;
    });
    for (int slot : f->dueSlots) {
        int cls = f->held.records[slot].cls;
        // Records over the budget of their class are not lost: they are summed into the log's own
        // record.
        if (take(f->heldPerWindow[cls], f->budgetHeld[cls], now, f->window)) {
            due->push_back(held_summary(f, slot));
            CVFloodTable_free(&f->held, slot);
        } else if (CVFloodTable_sumIntoRest(&f->held, slot, now)) {
            // When the summing reports true, the record's last alert becomes the one shown by the
            // log's own record.
            f->restFirst = f->last[slot];
        }
    }
    if (CVFloodTable_restDue(&f->held, all, now)) {
        due->push_back(rest_summary(f));
        CVFloodTable_clearRest(&f->held);
    }
}

}  // namespace

void VLAlertFlood_setLimits(VLAlertFlood* f, int burst, int windowMs) {
    if (!f) return;
    std::lock_guard<std::mutex> lk(f->lock);
    f->burst = burst;
    // A negative window is taken as 0, and the held table uses the same window.
    f->window = std::chrono::milliseconds(windowMs > 0 ? windowMs : 0);
    f->held.window = f->window;
}

void VLAlertFlood_setBudget(VLAlertFlood* f, int perSecond, int routinePerSecond, int heldPerWindow,
                            int routineHeldPerWindow, size_t maxClients) {
    if (!f) return;
    std::lock_guard<std::mutex> lk(f->lock);
    f->budgetPerSecond[0] = perSecond;
    f->budgetPerSecond[1] = routinePerSecond;
    f->budgetHeld[0] = heldPerWindow;
    f->budgetHeld[1] = routineHeldPerWindow;
    if (f->maxClients != maxClients) {
        f->maxClients = maxClients;
        if (f->ready) {
            try {
                // On a changed client count, followed clients and their shares are dropped. If
                // memory fails, ready is cleared and the next admit makes every table anew.
                make_clients(f);  // the clients' shares start anew
            } catch (const std::bad_alloc&) {
                f->ready = false;
            }
        }
    }
}

int VLAlertFlood_admit(VLAlertFlood* f, const VLAlertFields* alert, std::vector<VLAlertSummary>* due) {
    // When the arguments are missing, the alert is written.
    if (!f || !alert || !due) return 1;
    const int cls = alert->routine ? 1 : 0;
    std::string_view ip = view(alert->ip);
    std::string_view message = message_of(alert);
    // The hashes are computed before the lock is taken, which keeps the time under the lock short.
    const uint64_t ipHash = CVDistinct_hash(ip.data(), ip.size());
    const uint64_t key = CVFloodTable_key(cls, message);

    std::lock_guard<std::mutex> lk(f->lock);
    if (f->burst <= 0) return 1;
    Clock::time_point now = Clock::now();
    try {
        if (!f->ready) make_tables(f);
        // lastSweep starts at the clock's epoch, so the first alert already sweeps.
        if (now - f->lastSweep >= std::chrono::seconds(1)) {
            f->lastSweep = now;
            collect_locked(f, false, now, due);
        }
        // A client new to a full table takes the place of the one followed
        // longest: what a flood of addresses costs is only its shares.
        int c = CVSlotTable_find(&f->clientSlots, ipHash, ip);
        if (c < 0) {
            // A negative slot means no client is followed for this alert. The alert then takes the
            // branch bounded only by the budget per second.
            c = CVSlotTable_replace(&f->clientSlots, ipHash, ip);
            if (c >= 0) reset_client(f->clients[c], now + f->window);
        } else if (f->clients[c].windowEnd <= now) {
            reset_client(f->clients[c], now + f->window);
        }
        // A message held already (others flood with it) is only counted.
        const bool held = CVFloodTable_find(&f->held, cls, key, message) >= 0;
        bool mayBegin = true;
        if (c >= 0) {
            VLAlertFlood::Client& client = f->clients[c];
            std::vector<uint64_t>& written = client.written[cls];
            // With burst 10 and routineBurst 3, a client writes up to 10 distinct violation
            // messages and 3 distinct routine messages per window.
            const size_t share = static_cast<size_t>(cls ? std::min(f->routineBurst, f->burst) : f->burst);
            const bool seen = std::find(written.begin(), written.end(), key) != written.end();
            // A repeat of a message the client already wrote, an 11th distinct message, or an
            // alert that comes when the second's budget is spent all go on to be held.
            if (!held && !seen && written.size() < share && take_single(f, cls, now)) {
                written.push_back(key);
                return 1;
            }
            // With heldKinds 8, a client may begin 8 held violation records and max(1, 8/4) = 2
            // routine ones per window. Beyond that, the table decides where the alert is counted.
            mayBegin = client.began[cls] < (cls ? std::max<size_t>(1, f->heldKinds / 4) : f->heldKinds);
        } else if (!held && take_single(f, cls, now)) {
            return 1;  // no client is followed: only the log's budget bounds it
        }
        CVFloodHeld h = CVFloodTable_hold(&f->held, cls, alert->statusCode, key, message, ip, ipHash, mayBegin, now);
        if (h.slot >= 0) {
            keep(f->last[h.slot], alert);
            // Only records this client created count toward its limit; counting into an existing
            // record does not.
            if (h.created && c >= 0) ++f->clients[c].began[cls];
        } else if (h.restBegan) {
            keep(f->restFirst, alert);
        }
        // 0 tells the caller to write nothing for this alert. It is counted in a held record or in
        // the log's own.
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

// The returned fields point into s.last and msg, so both must outlive every use of the fields.
VLAlertFields VLAlertFlood_fields(const VLAlertSummary& s, std::string& msg) {
    const VLAlertHeld& h = s.last;
    msg = std::to_string(s.count) + (s.count == 1 ? " alert" : " alerts");
    // "from this client" is used only when the client set is exact and holds at most one client.
    const bool one = CVDistinct_exact(s.clients) && CVDistinct_count(s.clients) <= 1;
    msg += one ? " from this client" : " from clients over the alert log's budget";
    msg += " since " + calendar(s.since) + " counted, not written one by one";
    if (!s.client) {
        msg += ": " + CVFloodTable_countText(s.messages, "distinct message", "distinct messages");
        if (!one) msg += " from " + CVFloodTable_countText(s.clients, "client", "clients");
        msg += "; the first of each kind:";
        for (size_t i = 0; i < s.firsts.size(); ++i) msg += (i ? "; " : " ") + s.firsts[i];
    } else {
        if (!one)
            msg += ": " + CVFloodTable_countText(s.clients, "client", "clients") + ", the first " + s.firstClient +
                   ", the last " + s.lastClient;
        msg += "; the last: " + s.message;
    }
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
