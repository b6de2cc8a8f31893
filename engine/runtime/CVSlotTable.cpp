/*
 * Maps keys, each with a hash and a tag, to slot numbers through a power-of-two array of cells
 * probed linearly. Each cell holds slot+1, or 0 when empty, beside per-slot arrays of hash, key,
 * tag and use flag. Free slots sit on a stack that clear fills in reverse, so add hands out 0, 1,
 * 2 first, and replace evicts in that same round order once all are taken. Removal shifts later
 * entries back rather than leaving markers, so a lookup may stop at the first empty cell.
 */
#include "CVSlotTable.h"

#include <algorithm>

namespace {

// The cell count is a power of two, so masking the hash picks the home cell. For example, 8 cells
// and hash 29 give cell 5.
size_t home(const CVSlotTable* t, uint64_t hash) { return static_cast<size_t>(hash) & (t->cells.size() - 1); }

// The cell that points to slot.
size_t cell_of(const CVSlotTable* t, int slot) {
    size_t mask = t->cells.size() - 1;
    size_t i = home(t, t->hashes[slot]);
    while (t->cells[i] != static_cast<uint32_t>(slot) + 1) i = (i + 1) & mask;
    return i;
}

}  // namespace

void CVSlotTable_init(CVSlotTable* t, size_t capacity) {
    size_t cells = 2;
    while (cells < 2 * capacity) cells <<= 1;
    t->cells.assign(cells, 0);
    t->hashes.assign(capacity, 0);
    t->keys.assign(capacity, std::string());
    t->tags.assign(capacity, 0);
    t->inUse.assign(capacity, 0);
    t->freeSlots.reserve(capacity);
    CVSlotTable_clear(t);
}

void CVSlotTable_clear(CVSlotTable* t) {
    std::fill(t->cells.begin(), t->cells.end(), 0);
    std::fill(t->inUse.begin(), t->inUse.end(), 0);
    t->freeSlots.clear();
    // Pushed from the highest index down, so the back of the stack, which add takes first, is slot
    // 0.
    for (size_t i = t->hashes.size(); i-- > 0;) t->freeSlots.push_back(static_cast<uint32_t>(i));
    t->used = 0;
    t->oldest = 0;
}

size_t CVSlotTable_capacity(const CVSlotTable* t) { return t->hashes.size(); }
size_t CVSlotTable_size(const CVSlotTable* t) { return t->used; }

int CVSlotTable_find(const CVSlotTable* t, uint64_t hash, std::string_view key, uint32_t tag) {
    // Guards a table that was never initialised. After init there are at least two cells.
    if (t->cells.empty()) return -1;
    size_t mask = t->cells.size() - 1;
    for (size_t i = home(t, hash); t->cells[i]; i = (i + 1) & mask) {
        uint32_t slot = t->cells[i] - 1;
        // The hash is compared first, so the string comparison runs only on a likely match.
        if (t->hashes[slot] == hash && t->tags[slot] == tag && t->keys[slot] == key) return static_cast<int>(slot);
    }
    return -1;
}

int CVSlotTable_add(CVSlotTable* t, uint64_t hash, std::string_view key, uint32_t tag) {
    // Without a free slot nothing is written. A key already held is not checked for and would
    // simply get a second slot.
    if (t->freeSlots.empty()) return -1;
    uint32_t slot = t->freeSlots.back();
    t->freeSlots.pop_back();
    t->hashes[slot] = hash;
    t->keys[slot].assign(key.data(), key.size());
    t->tags[slot] = tag;
    t->inUse[slot] = 1;
    size_t mask = t->cells.size() - 1;
    size_t i = home(t, hash);
    while (t->cells[i]) i = (i + 1) & mask;
    t->cells[i] = slot + 1;
    ++t->used;
    return static_cast<int>(slot);
}

int CVSlotTable_replace(CVSlotTable* t, uint64_t hash, std::string_view key) {
    int oldest = CVSlotTable_oldest(t);
    if (oldest >= 0) {
        // Slots were taken in the order 0, 1, ... and each one given up is
        // taken again at once: the oldest goes round.
        t->oldest = (t->oldest + 1) % t->hashes.size();
        CVSlotTable_remove(t, oldest);
    }
    return CVSlotTable_add(t, hash, key);
}

int CVSlotTable_oldest(const CVSlotTable* t) {
    return t->freeSlots.empty() && !t->hashes.empty() ? static_cast<int>(t->oldest) : -1;
}

void CVSlotTable_remove(CVSlotTable* t, int slot) {
    if (!CVSlotTable_used(t, slot)) return;
    size_t mask = t->cells.size() - 1;
    size_t hole = cell_of(t, slot);
    t->cells[hole] = 0;
    // Shifts back the cells after the hole that would no longer be found.
    for (size_t j = (hole + 1) & mask; t->cells[j]; j = (j + 1) & mask) {
        size_t k = home(t, t->hashes[t->cells[j] - 1]);
        // The entry at j stays put when its home k lies cyclically in (hole, j], since it is then
        // still reachable without crossing the hole. With 8 cells, hole 6 and j 1, a home of 7, 0
        // or 1 keeps the entry, while a home of 3 moves it into cell 6.
        bool reachable = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
        if (reachable) continue;
        t->cells[hole] = t->cells[j];
        t->cells[j] = 0;
        hole = j;
    }
    t->inUse[slot] = 0;
    t->freeSlots.push_back(static_cast<uint32_t>(slot));
    --t->used;
}

bool CVSlotTable_used(const CVSlotTable* t, int slot) {
    return slot >= 0 && static_cast<size_t>(slot) < t->inUse.size() && t->inUse[slot];
}

const std::string& CVSlotTable_key(const CVSlotTable* t, int slot) { return t->keys[slot]; }
