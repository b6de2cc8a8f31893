/*
 * Tracks repeated messages per class: each distinct class and message text owns a slot in a slot
 * table, and the record at the same index in records holds its count, distinct clients, first and
 * last client, start time and a due time one window after the first hit. Each class may fill only
 * its own room of slots; a hit that finds no slot and cannot create one is summed into the single
 * shared rest record instead. CVFloodTable_due lists slots whose window has passed (or all of
 * them), CVFloodTable_sumIntoRest folds a record into the rest and frees its slot, and
 * CVFloodTable_restDue tells when the rest is due.
 */
#include "CVFloodTable.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// Sum of all class rooms; the slot table and the records vector are both sized to it.
size_t total_room(const size_t room[CVFLOOD_CLASSES]) {
    size_t n = 0;
    for (int c = 0; c < CVFLOOD_CLASSES; ++c) n += room[c];
    return n;
}

// Sums count lines of a message into the rest; clients are the record's
// (when it had one) or the single client. True when the rest began with it.
bool rest_add(CVFloodTable* t, int cls, int kind, uint64_t key, std::string_view message, std::string_view client,
              const CVDistinct* clients, uint64_t clientHash, uint64_t count, time_t since, Clock::time_point now) {
    CVFloodRest& r = t->rest;
    // The rest's window starts at its first count; later additions only move since back to the
    // earliest.
    bool began = r.count == 0;
    if (began) {
        r.since = since;
        r.due = now + t->window;
    } else if (since < r.since) {
        r.since = since;
    }
    r.count += count;
    CVDistinct_add(&r.messages, key);
    if (clients) CVDistinct_merge(&r.clients, *clients);
    else CVDistinct_add(&r.clients, clientHash);
    // Keeps one sample text and client per class and kind pair, up to the size of firsts; further
    // pairs are counted but get no sample.
    for (size_t i = 0; i < r.nFirsts; ++i)
        if (r.firsts[i].cls == cls && r.firsts[i].kind == kind) return began;
    if (r.nFirsts < r.firsts.size()) {
        CVFloodFirst& f = r.firsts[r.nFirsts++];
        f.cls = cls;
        f.kind = kind;
        CVFloodTable_capTo(f.text, message, CVFLOOD_REST_TEXT_MAX);
        CVFloodTable_capTo(f.client, client, CVFLOOD_REST_TEXT_MAX);
    }
    return began;
}

}  // namespace

void CVFloodTable_init(CVFloodTable* t, const size_t room[CVFLOOD_CLASSES], std::chrono::milliseconds window) {
    size_t total = total_room(room);
    CVSlotTable_init(&t->slots, total);
    t->records.assign(total, CVFloodRecord{});
    for (int c = 0; c < CVFLOOD_CLASSES; ++c) {
        t->room[c] = room[c];
        t->used[c] = 0;
    }
    t->rest.firsts.assign(CVFLOOD_REST_KINDS, CVFloodFirst{});
    CVFloodTable_clearRest(t);
    t->window = window;
}

uint64_t CVFloodTable_key(int cls, std::string_view message) {
    // The class is multiplied by an odd constant, which maps distinct classes to distinct values,
    // so the same text in two classes gives different keys.
    return CVDistinct_hash(message.data(), message.size()) ^ (static_cast<uint64_t>(cls) * 0x9e3779b97f4a7c15ULL);
}

int CVFloodTable_find(const CVFloodTable* t, int cls, uint64_t key, std::string_view message) {
    return CVSlotTable_find(&t->slots, key, message, static_cast<uint32_t>(cls));
}

CVFloodHeld CVFloodTable_hold(CVFloodTable* t, int cls, int kind, uint64_t key, std::string_view message,
                              std::string_view client, uint64_t clientHash, bool mayCreate, Clock::time_point now) {
    CVFloodHeld held;
    // An out-of-range class is counted as class 0.
    if (cls < 0 || cls >= CVFLOOD_CLASSES) cls = 0;
    int slot = CVFloodTable_find(t, cls, key, message);
    if (slot < 0 && mayCreate && t->used[cls] < t->room[cls])
        slot = CVSlotTable_add(&t->slots, key, message, static_cast<uint32_t>(cls));
    if (slot < 0) {
        held.restBegan = rest_add(t, cls, kind, key, message, client, nullptr, clientHash, 1, time(nullptr), now);
        return held;
    }
    CVFloodRecord& r = t->records[slot];
    // CVFloodTable_free resets count to zero when it releases a slot, so zero here marks a slot
    // newly taken.
    if (r.count == 0) {
        held.created = true;
        ++t->used[cls];
        r.cls = cls;
        r.kind = kind;
        CVDistinct_clear(&r.clients);
        r.first.assign(client.data(), client.size());
        r.since = time(nullptr);
        r.due = now + t->window;
    }
    ++r.count;
    CVDistinct_add(&r.clients, clientHash);
    // first is set only on creation; last is updated on every hit.
    r.last.assign(client.data(), client.size());
    held.slot = slot;
    return held;
}

bool CVFloodTable_sumIntoRest(CVFloodTable* t, int slot, Clock::time_point now) {
    if (!CVSlotTable_used(&t->slots, slot)) return false;
    const CVFloodRecord& r = t->records[slot];
    const std::string& message = CVSlotTable_key(&t->slots, slot);
    // The record's client sketch is merged instead of the zero hash being added, and its since
    // keeps the rest's start at the earliest hit.
    bool began = rest_add(t, r.cls, r.kind, CVFloodTable_key(r.cls, message), message, r.first, &r.clients, 0,
                          r.count, r.since, now);
    // Freed only after rest_add, since message refers to the slot's stored key.
    CVFloodTable_free(t, slot);
    return began;
}

void CVFloodTable_due(const CVFloodTable* t, bool all, Clock::time_point now, std::vector<int>* due) {
    for (size_t i = 0; i < t->records.size(); ++i) {
        int slot = static_cast<int>(i);
        if (CVSlotTable_used(&t->slots, slot) && (all || t->records[i].due <= now)) due->push_back(slot);
    }
}

const std::string& CVFloodTable_message(const CVFloodTable* t, int slot) { return CVSlotTable_key(&t->slots, slot); }

void CVFloodTable_free(CVFloodTable* t, int slot) {
    // Unused slots are ignored, so freeing a slot twice leaves the class count intact.
    if (!CVSlotTable_used(&t->slots, slot)) return;
    CVFloodRecord& r = t->records[slot];
    --t->used[r.cls];
    r.count = 0;
    CVSlotTable_remove(&t->slots, slot);
}

bool CVFloodTable_restDue(const CVFloodTable* t, bool all, Clock::time_point now) {
    return t->rest.count && (all || t->rest.due <= now);
}

void CVFloodTable_clearRest(CVFloodTable* t) {
    CVFloodRest& r = t->rest;
    r.count = 0;
    CVDistinct_clear(&r.messages);
    CVDistinct_clear(&r.clients);
    r.since = 0;
    r.nFirsts = 0;
}

size_t CVFloodTable_used(const CVFloodTable* t, int cls) {
    return cls >= 0 && cls < CVFLOOD_CLASSES ? t->used[cls] : 0;
}

std::string CVFloodTable_countText(const CVDistinct& d, const char* one, const char* many) {
    uint64_t n = CVDistinct_count(d);
    // Example: an exact count of 1 gives "1 client"; a sketch might give "about 57 clients".
    return (CVDistinct_exact(d) ? "" : "about ") + std::to_string(n) + " " + (n == 1 ? one : many);
}

size_t CVFloodTable_cut(std::string_view text, size_t max) {
    if (text.size() <= max) return text.size();
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

void CVFloodTable_capTo(std::string& out, std::string_view text, size_t max) {
    size_t cut = CVFloodTable_cut(text, max);
    out.assign(text.data(), cut);
    // The marker adds three bytes beyond max.
    if (cut < text.size()) out.append("...");
}
