// Counts distinct items (clients, messages) in a fixed 256 bytes, whatever
// their number: exactly while there are at most CVDISTINCT_EXACT of them,
// then as an estimate (a HyperLogLog sketch of 256 registers, typically
// within 7 %). Items are given as well-mixed 64-bit hashes (CVDistinct_hash).
#pragma once
#include <cstddef>
#include <cstdint>

enum { CVDISTINCT_EXACT = 32, CVDISTINCT_REGISTERS = 256 };

struct CVDistinct {
    union {
        uint64_t items[CVDISTINCT_EXACT];       // while exact
        uint8_t registers[CVDISTINCT_REGISTERS];  // once estimated
    };
    uint32_t n = 0;  // items held while exact
    bool estimated = false;

    CVDistinct() : items{} {}
};

// The hash of n bytes of text for this process (seeded at start, so a client
// cannot choose texts that collide).
uint64_t CVDistinct_hash(const char* text, size_t n);
void CVDistinct_clear(CVDistinct* d);
void CVDistinct_add(CVDistinct* d, uint64_t hash);
// Adds what other counted: the union of both.
void CVDistinct_merge(CVDistinct* d, const CVDistinct& other);
// How many distinct items were added (an estimate unless CVDistinct_exact).
uint64_t CVDistinct_count(const CVDistinct& d);
bool CVDistinct_exact(const CVDistinct& d);
