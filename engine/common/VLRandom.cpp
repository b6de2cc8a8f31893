#include "VLRandom.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace {

enum : size_t {
    kKeySize = 32,
    kBlocks = 16,
    kStream = kBlocks * 64,              // key stream made at once
    kReseedAfter = size_t(1) << 20,      // bytes handed out before a fresh seed
};

// Bumped in a forked child, so each thread there seeds afresh instead of
// repeating its parent's stream.
std::atomic<uint32_t> forkGeneration{1};

void register_fork_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    });
}

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t load32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void store32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

inline void quarter(uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

// One thread's generator. The key stream not yet handed out waits in
// stream[pos..]; handed-out bytes are wiped at once.
struct Generator {
    uint8_t key[kKeySize];
    uint8_t stream[kStream];
    size_t pos = kStream;         // nothing waiting
    size_t sinceSeed = 0;
    uint32_t generation = 0;      // the fork generation it was seeded in; 0 never seeded

    ~Generator() {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(stream, sizeof stream);
    }

    bool seed() {
        register_fork_handler();
        uint32_t now = forkGeneration.load(std::memory_order_relaxed);
        if (RAND_priv_bytes(key, (int)sizeof key) != 1) return false;
        generation = now;
        sinceSeed = 0;
        pos = kStream;  // what waited came from the old key
        return true;
    }

    // New key stream from the key; its first bytes become the next key.
    void refill() {
        static const uint8_t kNonce[12] = {0};
        for (size_t b = 0; b < kBlocks; ++b) VLRandom_chachaBlock(key, (uint32_t)b, kNonce, stream + 64 * b);
        memcpy(key, stream, kKeySize);
        OPENSSL_cleanse(stream, kKeySize);
        pos = kKeySize;
    }

    bool draw(uint8_t* out, size_t n) {
        if (generation != forkGeneration.load(std::memory_order_relaxed) || sinceSeed >= kReseedAfter) {
            if (!seed()) return false;
        }
        while (n > 0) {
            if (pos == kStream) refill();
            size_t take = kStream - pos < n ? kStream - pos : n;
            memcpy(out, stream + pos, take);
            memset(stream + pos, 0, take);
            pos += take;
            out += take;
            n -= take;
            sinceSeed += take;
        }
        return true;
    }
};

}  // namespace

void VLRandom_chachaBlock(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12], uint8_t out[64]) {
    uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) s[4 + i] = load32(key + 4 * i);
    s[12] = counter;
    for (int i = 0; i < 3; ++i) s[13 + i] = load32(nonce + 4 * i);
    uint32_t x[16];
    memcpy(x, s, sizeof x);
    for (int round = 0; round < 10; ++round) {
        quarter(x, 0, 4, 8, 12);
        quarter(x, 1, 5, 9, 13);
        quarter(x, 2, 6, 10, 14);
        quarter(x, 3, 7, 11, 15);
        quarter(x, 0, 5, 10, 15);
        quarter(x, 1, 6, 11, 12);
        quarter(x, 2, 7, 8, 13);
        quarter(x, 3, 4, 9, 14);
    }
    for (int i = 0; i < 16; ++i) store32(out + 4 * i, x[i] + s[i]);
    OPENSSL_cleanse(x, sizeof x);
    OPENSSL_cleanse(s, sizeof s);
}

int VLRandom_bytes(void* out, size_t n) {
    if (!out) return 0;
    static thread_local Generator generator;
    if (generator.draw(static_cast<uint8_t*>(out), n)) return 1;
    memset(out, 0, n);
    return 0;
}
