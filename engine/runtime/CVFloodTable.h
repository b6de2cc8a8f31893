// Holds what a log does not write one by one during a flood: one record per
// distinct message (its kind and target, as the log words it) across all
// clients, counting its lines, its clients (CVDistinct) and naming the first
// and the last client. A message new to the table gets a record of its own
// however many clients flood others, so a distinct attack stays named.
//
// Memory is fixed by count, not by the clients seen: each class of messages
// (for example violations and routine events) has a number of records of its
// own; their texts keep the room they grew to. When a class's records are
// all taken (or the caller may not take one), the message is summed into the
// table's rest, which counts lines, distinct messages and clients and keeps
// the first message seen of each kind.
//
// A record is due a window after its first line; the caller writes what is
// due and then frees it. The table has no lock: its owner's lock guards it.
#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "CVDistinct.h"
#include "CVSlotTable.h"

// Classes of messages; kinds the rest keeps a first message of.
enum { CVFLOOD_CLASSES = 2, CVFLOOD_REST_KINDS = 6 };
// Longest text the rest keeps of a first message or client.
constexpr size_t CVFLOOD_REST_TEXT_MAX = 160;

struct CVFloodRecord {
    int cls = 0;
    int kind = 0;  // the caller's: what the message reports
    uint64_t count = 0;
    CVDistinct clients;
    std::string first, last;  // the first and the last client
    time_t since = 0;         // the first line held
    std::chrono::steady_clock::time_point due{};
};

struct CVFloodFirst {
    int cls = 0;
    int kind = 0;
    std::string text, client;
};

struct CVFloodRest {
    uint64_t count = 0;
    CVDistinct messages, clients;
    time_t since = 0;
    std::vector<CVFloodFirst> firsts;  // at most CVFLOOD_REST_KINDS, room kept
    size_t nFirsts = 0;
    std::chrono::steady_clock::time_point due{};
};

struct CVFloodTable {
    CVSlotTable slots;  // key: the class and the message
    std::vector<CVFloodRecord> records;
    size_t room[CVFLOOD_CLASSES] = {0, 0};
    size_t used[CVFLOOD_CLASSES] = {0, 0};
    CVFloodRest rest;
    std::chrono::milliseconds window{60000};
};

// Where a line went: the record it is counted in (-1: the rest), whether
// that record was made by it, and whether the rest began with it.
struct CVFloodHeld {
    int slot = -1;
    bool created = false;
    bool restBegan = false;
};

// Makes the records: room[c] for class c. Throws std::bad_alloc.
void CVFloodTable_init(CVFloodTable* t, const size_t room[CVFLOOD_CLASSES], std::chrono::milliseconds window);
// The hash that identifies a message of a class (CVDistinct_hash of both).
uint64_t CVFloodTable_key(int cls, std::string_view message);
// Counts one line of message (key from CVFloodTable_key) from client
// (clientHash = CVDistinct_hash of it) in the message's record; makes the
// record when there is none and mayCreate is set and the class has room,
// else sums the line into the rest.
CVFloodHeld CVFloodTable_hold(CVFloodTable* t, int cls, int kind, uint64_t key, std::string_view message,
                              std::string_view client, uint64_t clientHash, bool mayCreate,
                              std::chrono::steady_clock::time_point now);
// The record of a message, or -1.
int CVFloodTable_find(const CVFloodTable* t, int cls, uint64_t key, std::string_view message);
// Sums a whole record into the rest (a record the caller could not write).
// True when the rest began with it.
bool CVFloodTable_sumIntoRest(CVFloodTable* t, int slot, std::chrono::steady_clock::time_point now);
// The records due at now (all when all is set), appended to due.
void CVFloodTable_due(const CVFloodTable* t, bool all, std::chrono::steady_clock::time_point now,
                      std::vector<int>* due);
const std::string& CVFloodTable_message(const CVFloodTable* t, int slot);
void CVFloodTable_free(CVFloodTable* t, int slot);
// Whether the rest holds lines and is due (or all is set); CVFloodTable_clearRest empties it.
bool CVFloodTable_restDue(const CVFloodTable* t, bool all, std::chrono::steady_clock::time_point now);
void CVFloodTable_clearRest(CVFloodTable* t);
// How many records of a class are taken.
size_t CVFloodTable_used(const CVFloodTable* t, int cls);
// "37 clients", "about 10400 clients": a count in words, exact or estimated.
std::string CVFloodTable_countText(const CVDistinct& d, const char* one, const char* many);
// How many bytes of text to keep for at most max, not cutting a UTF-8 sequence.
size_t CVFloodTable_cut(std::string_view text, size_t max);
// Assigns text to out cut at max bytes (not inside a UTF-8 sequence) and
// then ending in "..."; out keeps its room.
void CVFloodTable_capTo(std::string& out, std::string_view text, size_t max);
