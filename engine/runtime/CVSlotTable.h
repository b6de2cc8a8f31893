// Finds a record among a fixed number of slots by a text key: the slots
// 0..capacity-1 are the caller's (a parallel array); this table only says
// which slot holds which key. All its room is taken when it is made, so
// adding and removing never allocate (open addressing over twice as many
// cells, removal by shifting back).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CVSlotTable {
    std::vector<uint32_t> cells;  // slot + 1, 0 when empty
    std::vector<uint64_t> hashes;  // per slot
    std::vector<std::string> keys;  // per slot
    std::vector<uint32_t> tags;     // per slot
    std::vector<uint8_t> inUse;     // per slot
    std::vector<uint32_t> freeSlots;
    size_t used = 0;
    size_t oldest = 0;  // the slot CVSlotTable_replace gives up next
};

// Makes room for capacity slots (all free). Throws std::bad_alloc.
void CVSlotTable_init(CVSlotTable* t, size_t capacity);
// Frees every slot; the texts keep their room.
void CVSlotTable_clear(CVSlotTable* t);
size_t CVSlotTable_capacity(const CVSlotTable* t);
size_t CVSlotTable_size(const CVSlotTable* t);
// The slot holding key with tag (a number that tells apart equal texts of
// different sorts; hash identifies both), or -1.
int CVSlotTable_find(const CVSlotTable* t, uint64_t hash, std::string_view key, uint32_t tag = 0);
// Takes a free slot for key and tag, which must not be held; -1 when all
// are taken. The key is copied into the slot's own string, whose room is
// kept when the slot is freed.
int CVSlotTable_add(CVSlotTable* t, uint64_t hash, std::string_view key, uint32_t tag = 0);
// Like CVSlotTable_add, but when all slots are taken the one taken longest
// ago (CVSlotTable_oldest) is given to key. A caller that takes slots only
// this way and frees none itself keeps them in the order they were taken.
int CVSlotTable_replace(CVSlotTable* t, uint64_t hash, std::string_view key);
// The slot CVSlotTable_replace gives up next; -1 while some are free.
int CVSlotTable_oldest(const CVSlotTable* t);
void CVSlotTable_remove(CVSlotTable* t, int slot);
bool CVSlotTable_used(const CVSlotTable* t, int slot);
const std::string& CVSlotTable_key(const CVSlotTable* t, int slot);
