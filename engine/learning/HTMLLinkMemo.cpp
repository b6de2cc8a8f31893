/*
 * Remembers, per thread, what learning a link came to, keyed by its flags, base and link, in two
 * hash maps: a lookup tries the young map, then the old one, and moves a fresh old hit into the
 * young map. When the young map holds HTMLLINKMEMO_SIZE entries, it becomes the old map and the
 * previous old map is dropped. An entry is used only while the resource tree's generation still
 * equals the one stored with it and less than freshMs has passed. The key is built in one scratch
 * string per thread.
 */
#include "HTMLLinkMemo.h"

#include <atomic>
#include <ctime>
#include <new>
#include <unordered_map>
#include <utility>

#include "HTTPResourceTree.h"

namespace {

// Shared by all threads, unlike the maps.
std::atomic<int64_t> freshMs{HTMLLINKMEMO_FRESH_MS};

struct Entry {
    HTMLLinkOutcome outcome;
    uint64_t generation = 0;
    int64_t foundMs = 0;
};

struct Memo {
    std::unordered_map<std::string, Entry> young, old;
    std::string key;  // scratch, kept so a lookup allocates nothing once grown
};

thread_local Memo memo;

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The key: flags, base and link, with a separator no URL holds.
const std::string& key_of(std::string_view base, std::string_view link, unsigned flags) {
    std::string& k = memo.key;
    k.clear();
    // Only the low six bits of flags go in: flags 1, base "a", link "b" give the key "1a\0b".
    k.push_back(static_cast<char>('0' + (flags & 0x3F)));
    k.append(base).push_back('\0');
    k.append(link);
    return k;
}

bool fresh(const Entry& e, uint64_t generation, int64_t now) {
    // With 1000 ms and foundMs 5000, now 5999 is fresh and 6000 is not; a clock that went back
    // also rejects the entry.
    return e.generation == generation && now - e.foundMs < freshMs.load(std::memory_order_relaxed) &&
           now >= e.foundMs;
}

}  // namespace

const HTMLLinkOutcome* HTMLLinkMemo_find(std::string_view base, std::string_view link, unsigned flags) {
    if (base.size() + link.size() > HTMLLINKMEMO_MAX_KEY) return nullptr;
    try {
        const std::string& key = key_of(base, link, flags);
        const uint64_t generation = HTTPResourceTree_generation();
        const int64_t now = now_ms();
        auto it = memo.young.find(key);
        // A stale young entry ends the lookup, and the old map is not searched.
        if (it != memo.young.end()) return fresh(it->second, generation, now) ? &it->second.outcome : nullptr;
        auto was = memo.old.find(key);
        if (was == memo.old.end() || !fresh(was->second, generation, now)) return nullptr;
        // Still offered: it moves to the young set.
        Entry e = std::move(was->second);
        memo.old.erase(was);
        // The entry was taken out of the old map first, so the swap cannot drop it.
        if (memo.young.size() >= HTMLLINKMEMO_SIZE) {
            memo.old.swap(memo.young);
            memo.young.clear();
        }
        return &memo.young.emplace(key, std::move(e)).first->second.outcome;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void HTMLLinkMemo_put(std::string_view base, std::string_view link, unsigned flags, uint64_t generation,
                      bool learned, std::string_view id) {
    if (base.size() + link.size() > HTMLLINKMEMO_MAX_KEY) return;
    try {
        const std::string& key = key_of(base, link, flags);
        // The maps rotate only for a new key; a key already young is overwritten in place.
        if (memo.young.size() >= HTMLLINKMEMO_SIZE && memo.young.find(key) == memo.young.end()) {
            memo.old.swap(memo.young);
            memo.young.clear();
        }
        Entry& e = memo.young[key];
        e.outcome.learned = learned;
        e.outcome.id.assign(id);
        e.generation = generation;
        e.foundMs = now_ms();
        // Keeps each key in one map only.
        memo.old.erase(key);
    } catch (const std::bad_alloc&) {
        // Clearing both maps drops any entry left half written.
        HTMLLinkMemo_clear();
    }
}

void HTMLLinkMemo_clear() {
    memo.young.clear();
    memo.old.clear();
}

void HTMLLinkMemo_setFreshness(int64_t ms) { freshMs = ms; }
