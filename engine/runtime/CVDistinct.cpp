#include "CVDistinct.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <random>

namespace {

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

uint64_t process_seed() {
    uint64_t seed = mix(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        reinterpret_cast<uintptr_t>(&seed));
    try {
        std::random_device rd;
        seed ^= (static_cast<uint64_t>(rd()) << 32) ^ rd();
    } catch (const std::exception&) {
        // Without a random source the clock and the stack's place still vary.
    }
    return seed;
}

// The top 8 bits pick the register, the rank of the first set bit of the
// rest is what it keeps.
void sketch_add(CVDistinct* d, uint64_t hash) {
    uint8_t& r = d->registers[hash >> 56];
    uint64_t rest = hash << 8;
    uint8_t rank = rest ? static_cast<uint8_t>(std::countl_zero(rest) + 1) : 57;
    if (rank > r) r = rank;
}

// Turns the exact items into a sketch.
void to_sketch(CVDistinct* d) {
    uint64_t held[CVDISTINCT_EXACT];
    memcpy(held, d->items, sizeof held);
    uint32_t n = d->n;
    memset(d->registers, 0, sizeof d->registers);
    d->estimated = true;
    for (uint32_t i = 0; i < n; ++i) sketch_add(d, held[i]);
}

}  // namespace

uint64_t CVDistinct_hash(const char* text, size_t n) {
    static const uint64_t seed = process_seed();
    uint64_t h = 1469598103934665603ULL ^ seed;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ULL;
    return mix(h ^ n);
}

void CVDistinct_clear(CVDistinct* d) {
    if (!d) return;
    memset(d->items, 0, sizeof d->items);
    d->n = 0;
    d->estimated = false;
}

void CVDistinct_add(CVDistinct* d, uint64_t hash) {
    if (!d) return;
    if (!d->estimated) {
        for (uint32_t i = 0; i < d->n; ++i)
            if (d->items[i] == hash) return;
        if (d->n < CVDISTINCT_EXACT) {
            d->items[d->n++] = hash;
            return;
        }
        to_sketch(d);
    }
    sketch_add(d, hash);
}

void CVDistinct_merge(CVDistinct* d, const CVDistinct& other) {
    if (!d || d == &other) return;
    if (!other.estimated) {
        for (uint32_t i = 0; i < other.n; ++i) CVDistinct_add(d, other.items[i]);
        return;
    }
    if (!d->estimated) to_sketch(d);
    for (int i = 0; i < CVDISTINCT_REGISTERS; ++i) d->registers[i] = std::max(d->registers[i], other.registers[i]);
}

uint64_t CVDistinct_count(const CVDistinct& d) {
    if (!d.estimated) return d.n;
    const double m = CVDISTINCT_REGISTERS;
    double sum = 0;
    int zeros = 0;
    for (uint8_t r : d.registers) {
        sum += std::ldexp(1.0, -r);
        zeros += r == 0;
    }
    double e = 0.7213 / (1 + 1.079 / m) * m * m / sum;
    // Few items: counting the empty registers is closer.
    if (e <= 2.5 * m && zeros) e = m * std::log(m / zeros);
    // A sketch is made only past the exact range: it never says fewer.
    return std::max<uint64_t>(static_cast<uint64_t>(std::llround(e)), CVDISTINCT_EXACT + 1);
}

bool CVDistinct_exact(const CVDistinct& d) { return !d.estimated; }
