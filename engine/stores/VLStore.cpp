#include "VLStore.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AtomicFile.h"
#include "CVBuffer.h"
#include "CVLog.h"
#include "VLCommon.h"
#include "VLProcess.h"

struct Shard;

namespace {

struct Owner;

// What a shard holds per record: the type's record, the time a page last
// offered it in milliseconds (refreshed under the read lock, hence atomic;
// files keep seconds), and what it counts against its shard and its owner.
// An entry is its own link in its bucket's chain; entries are also linked
// per owner, oldest first.
// What it counts is worked out again from the record when it leaves:
// records do not change while stored.
struct Entry {
    Entry* next = nullptr;  // in its bucket
    void* record = nullptr;
    mutable std::atomic<int64_t> offered{0};
    Owner* owner = nullptr;  // set once the entry counts (attach), in stores with owners
    Entry* older = nullptr;
    Entry* newer = nullptr;
    uint32_t hash = 0;  // the key's hash, low bits
    bool attached = false;
};

struct Owner {
    uint64_t key = 0;
    long count = 0;
    size_t bytes = 0;
    Entry* oldest = nullptr;
    Entry* newest = nullptr;
};

// The memory an entry and its bucket slot cost beside the record.
constexpr size_t kEntryOverhead = sizeof(Entry) + sizeof(Entry*) + 16;

void free_entry(Shard* sh, Entry* e);

// The records of a shard: a hash table of chained entries (a record costs one
// allocation beside itself, and is found in one or two steps however many
// the store holds).
class Table {
public:
    explicit Table(Shard* shard) : shard_(shard) {}
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { clear(); }

    Entry* find(const char* key, uint64_t hash, const VLStoreType* t) const {
        if (buckets_.empty()) return nullptr;
        for (Entry* e = buckets_[slot(hash)]; e; e = e->next)
            if (e->hash == static_cast<uint32_t>(hash) && strcmp(t->key(e->record), key) == 0) return e;
        return nullptr;
    }
    // The key is not in the table.
    void add(Entry* e) {
        if (size_ >= buckets_.size()) grow();
        Entry*& head = buckets_[slot(e->hash)];
        e->next = head;
        head = e;
        ++size_;
    }
    void unlink(Entry* e) {
        for (Entry** at = &buckets_[slot(e->hash)]; *at; at = &(*at)->next)
            if (*at == e) {
                *at = e->next;
                e->next = nullptr;
                --size_;
                return;
            }
    }
    // Every entry; f must not change the table.
    template <class F>
    void forEach(F f) const {
        for (Entry* head : buckets_)
            for (Entry* e = head; e; e = e->next) f(e);
    }
    size_t size() const { return size_; }
    // Frees every entry.
    void clear() {
        for (Entry*& head : buckets_)
            while (Entry* e = head) {
                head = e->next;
                free_entry(shard_, e);
            }
        buckets_.clear();
        buckets_.shrink_to_fit();
        size_ = 0;
    }

private:
    // Low bits: the shard was chosen by the high ones.
    size_t slot(uint64_t hash) const { return static_cast<size_t>(hash) & (buckets_.size() - 1); }
    void grow() {
        std::vector<Entry*> more;
        try {
            more.assign(std::max<size_t>(64, buckets_.size() * 2), nullptr);
        } catch (const std::bad_alloc&) {
            if (!buckets_.empty()) return;  // longer chains, still correct
            throw;
        }
        const size_t mask = more.size() - 1;
        for (Entry* head : buckets_)
            while (Entry* e = head) {
                head = e->next;
                Entry*& to = more[static_cast<size_t>(e->hash) & mask];
                e->next = to;
                to = e;
            }
        buckets_.swap(more);
    }

    Shard* shard_;
    std::vector<Entry*> buckets_;  // a power of two of them
    size_t size_ = 0;
};

}  // namespace

struct Shard {
    VLStore* store = nullptr;
    const VLStoreType* type = nullptr;
    Table table{this};  // under lock
    // Every link of every relayed page is looked up here: readers share it.
    std::shared_mutex lock;
    std::unordered_map<uint64_t, Owner> owners;  // under lock, in stores with owners
};

struct VLStoreLines {
    FILE* file = nullptr;
    size_t maxLine = 0;
    long number = 0;
};

struct VLStore {
    const VLStoreType* type = nullptr;
    std::vector<std::unique_ptr<Shard>> shards;
    std::atomic<long> count{0};    // changed under a shard's write lock
    std::atomic<size_t> own{0};    // bytes the records hold alone
    std::atomic<long> longestKey{0};
    std::atomic<long> limit{0};
    std::atomic<size_t> byteLimit{0};
    std::atomic<long> ownerLimit{0};
    std::atomic<size_t> ownerBytes{0};
    std::atomic<int64_t> retention{0};
    // Saving is allowed only once the file was read (or found missing), so a
    // file that could not be read is never overwritten.
    std::atomic<bool> saveAllowed{false};
    // Suffix under which the file read is kept at the next save ("" none).
    std::string keepAs;  // under saveMutex
    std::atomic<bool> rewrite{false};
    std::atomic<unsigned long> changes{0};
    std::atomic<uint64_t> drops{0};  // records that left the store
    unsigned long savedChanges = 0;  // under saveMutex
    std::mutex saveMutex;
    // One eviction round at a time in a store of several shards.
    std::mutex evictMutex;

    std::thread saver;
    std::mutex saverMutex;
    std::condition_variable saverWake;
    bool saverStop = false;
};

namespace {

int64_t now_seconds() { return static_cast<int64_t>(time(nullptr)); }

// Offered times order a flood of new records within one second too; the
// coarse clock costs no system call.
int64_t now_ms() {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) != 0) return now_seconds() * 1000;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Orders entries of one store by key.
struct ByKey {
    const VLStoreType* type;
    bool operator()(const Entry* a, const Entry* b) const {
        return strcmp(type->key(a->record), type->key(b->record)) < 0;
    }
};

bool has_owners(const VLStore* s) { return s->type->owner != nullptr; }

size_t record_size(const VLStoreType* t, const void* record) {
    if (t->size) return t->size(record) + kEntryOverhead;
    return strlen(t->key(record)) + 1 + kEntryOverhead;
}

size_t shared_size(const VLStoreType* t, const void* record) { return t->shared ? t->shared(record) : 0; }

// What the entry's record holds: all of it, and what it holds alone.
void record_bytes(const Shard* sh, const Entry* e, size_t* all, size_t* own) {
    *all = std::min<size_t>(record_size(sh->type, e->record), UINT32_MAX);
    *own = *all - std::min(*all, shared_size(sh->type, e->record));
}

// Counts the entry against its shard, store and owner, as the newest of its
// owner's records. Under the shard's write lock.
void attach(Shard* sh, Entry* e) {
    VLStore* s = sh->store;
    const VLStoreType* t = sh->type;
    size_t bytes, own;
    record_bytes(sh, e, &bytes, &own);
    s->count.fetch_add(1, std::memory_order_relaxed);
    s->own.fetch_add(own, std::memory_order_relaxed);
    if (has_owners(s)) {
        uint64_t key = t->owner(e->record);
        Owner& o = sh->owners[key];
        o.key = key;
        e->owner = &o;
        e->older = o.newest;
        e->newer = nullptr;
        if (o.newest) o.newest->newer = e;
        else o.oldest = e;
        o.newest = e;
        ++o.count;
        o.bytes += bytes;
    }
    e->attached = true;
}

void detach(Shard* sh, Entry* e) {
    if (!e->attached) return;
    e->attached = false;
    VLStore* s = sh->store;
    size_t bytes, own;
    record_bytes(sh, e, &bytes, &own);
    s->count.fetch_sub(1, std::memory_order_relaxed);
    s->own.fetch_sub(own, std::memory_order_relaxed);
    Owner* o = e->owner;
    if (!o) return;
    if (e->older) e->older->newer = e->newer;
    else o->oldest = e->newer;
    if (e->newer) e->newer->older = e->older;
    else o->newest = e->older;
    --o->count;
    o->bytes -= std::min<size_t>(o->bytes, bytes);
    e->owner = nullptr;
    if (o->count == 0) sh->owners.erase(o->key);
}

// A new entry holding record (adopted), or none.
Entry* new_entry(void* record, uint64_t hash, int64_t offered) {
    Entry* e = new (std::nothrow) Entry();
    if (!e) return nullptr;
    e->record = record;
    e->hash = static_cast<uint32_t>(hash);
    e->offered.store(offered, std::memory_order_relaxed);
    return e;
}

void free_entry(Shard* sh, Entry* e) {
    if (!e) return;
    detach(sh, e);
    sh->type->free(e->record);
    delete e;
}

uint64_t hash_key(const char* key) {
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) h = (h ^ *p) * 1099511628211ull;
    return h ^ (h >> 29);
}

// The shard a key hashes to (by the hash's high bits; buckets use the low ones).
Shard* shard_for(VLStore* s, uint64_t hash) {
    if (s->shards.size() == 1) return s->shards[0].get();
    return s->shards[(hash >> 40) % s->shards.size()].get();
}

void log_out_of_memory(const VLStore* s, const char* function) {
    CVLog_osError(__LINE__, ENOMEM, s->type->module, function, "allocation error");
}

// A private copy of the entry's record for the caller.
void* copy_out(const Shard* sh, const Entry* e) {
    void* copy = sh->type->copy(e->record);
    if (!copy) log_out_of_memory(sh->store, "find");
    return copy;
}

size_t real_bytes(const VLStore* s) {
    return s->own.load(std::memory_order_relaxed) + (s->type->sharedTotal ? s->type->sharedTotal() : 0);
}

// Removes the entry from its shard and frees it, telling the type when the
// store drops it by itself. Under the shard's write lock.
void drop_entry(Shard* sh, Entry* e, bool notify) {
    if (notify && sh->type->dropped) sh->type->dropped(e->record);
    sh->table.unlink(e);
    free_entry(sh, e);
    sh->store->changes.fetch_add(1);
    sh->store->drops.fetch_add(1);
}

// How far a round of dropping goes: down to these figures, so that rounds
// come an eighth of a limit apart rather than at every new record.
struct Room {
    long count = LONG_MAX;
    size_t bytes = SIZE_MAX;
};

long below(long limit) { return limit - std::max(1L, limit / 8); }
size_t below(size_t limit) { return limit - limit / 8; }

// A client over its share loses its own oldest records (not keep). add and
// incoming are the record and bytes about to join it. Under the write lock.
void trim_owner(Shard* sh, Owner* o, const Entry* keep, long add, size_t incoming) {
    VLStore* s = sh->store;
    if (!o || o->key == 0) return;
    const long lim = s->ownerLimit.load();
    const size_t blim = s->ownerBytes.load();
    const bool overCount = lim > 0 && o->count + add > lim;
    const bool overBytes = blim > 0 && o->bytes + incoming > blim;
    if (!overCount && !overBytes) return;
    const long countTo = overCount ? below(lim) : LONG_MAX;
    const size_t bytesTo = overBytes ? below(blim) : SIZE_MAX;
    const uint64_t key = o->key;
    size_t dropped = 0;
    for (;;) {
        auto it = sh->owners.find(key);
        if (it == sh->owners.end()) break;
        Owner& cur = it->second;
        if (cur.count + add <= countTo && cur.bytes + incoming <= bytesTo) break;
        Entry* victim = cur.oldest;
        if (victim == keep) victim = victim->newer;
        if (!victim) break;
        drop_entry(sh, victim, true);
        ++dropped;
    }
    if (dropped)
        CVLog_error(s->type->module, "insert", "client %s reached its share of %ld %s or %zu bytes: its %zu oldest were dropped",
                    VLStore_ownerText(key).c_str(), lim, s->type->noun, blim, dropped);
}

bool over_room(const VLStore* s, const Room& room, long add, size_t incoming) {
    return s->count.load() + add > room.count || real_bytes(s) + incoming > room.bytes;
}

// A full store with owners takes room from the clients holding the most
// bytes, oldest records first, each down to the next one's level. The
// number dropped. Under the (only) shard's write lock.
size_t fair_evict(Shard* sh, const Entry* keep, const Room& room, long add, size_t incoming) {
    VLStore* s = sh->store;
    std::vector<std::pair<size_t, uint64_t>> heap;
    try {
        heap.reserve(sh->owners.size());
        for (auto& [key, o] : sh->owners) heap.emplace_back(o.bytes, key);
    } catch (const std::bad_alloc&) {
        log_out_of_memory(s, "insert");
        return 0;
    }
    std::make_heap(heap.begin(), heap.end());
    size_t dropped = 0;
    while (!heap.empty() && over_room(s, room, add, incoming)) {
        std::pop_heap(heap.begin(), heap.end());
        uint64_t key = heap.back().second;
        heap.pop_back();
        const size_t level = heap.empty() ? 0 : heap.front().first;
        auto it = sh->owners.find(key);
        if (it == sh->owners.end()) continue;
        bool any = false;
        do {
            Entry* victim = it->second.oldest;
            if (victim == keep) victim = victim->newer;
            if (!victim) break;
            const bool last = it->second.count == 1;
            drop_entry(sh, victim, true);
            ++dropped;
            any = true;
            if (last) break;
        } while (it->second.bytes >= level && over_room(s, room, add, incoming));
        auto again = sh->owners.find(key);
        if (any && again != sh->owners.end()) {
            heap.emplace_back(again->second.bytes, key);
            std::push_heap(heap.begin(), heap.end());
        }
    }
    return dropped;
}

// A full store without owners drops its least recently offered records: at
// least `atLeast` of them, and more until it is within room. Every shard's
// write lock is held by the caller.
size_t lru_evict(VLStore* s, size_t atLeast, const Room& room, long add, size_t incoming) {
    struct Candidate {
        int64_t offered;
        Entry* entry;
        Shard* shard;
    };
    std::vector<Candidate> all;
    try {
        all.reserve(static_cast<size_t>(std::max(0L, s->count.load())));
        for (auto& sh : s->shards)
            sh->table.forEach(
                [&](Entry* e) { all.push_back({e->offered.load(std::memory_order_relaxed), e, sh.get()}); });
    } catch (const std::bad_alloc&) {
        log_out_of_memory(s, "insert");
        return 0;
    }
    // Equal times go in key order, so which go does not depend on the table.
    const ByKey byKey{s->type};
    std::sort(all.begin(), all.end(), [&](const Candidate& a, const Candidate& b) {
        return a.offered != b.offered ? a.offered < b.offered : byKey(a.entry, b.entry);
    });
    size_t dropped = 0;
    for (const Candidate& c : all) {
        if (dropped >= atLeast && !over_room(s, room, add, incoming)) break;
        drop_entry(c.shard, c.entry, true);
        ++dropped;
    }
    return dropped;
}

// Makes room for a record of `incoming` bytes (add 1) or after a record grew
// (add 0): the client's own share first, then the store's limits. Stores
// with owners have one shard, whose write lock is held; for the others the
// caller holds no lock and every shard is locked here.
void make_room(VLStore* s, Shard* sh, Owner* owner, const Entry* keep, long add, size_t incoming) {
    const long limit = s->limit.load();
    const size_t blim = s->byteLimit.load();
    if (has_owners(s)) trim_owner(sh, owner, keep, add, incoming);
    const bool overCount = limit > 0 && s->count.load() + add > limit;
    const bool overBytes = blim > 0 && real_bytes(s) + incoming > blim;
    if (!overCount && !overBytes) return;
    Room room;
    if (overBytes) room.bytes = below(blim);
    if (overCount) room.count = limit;
    size_t dropped = 0;
    if (has_owners(s)) {
        if (overCount) room.count = below(limit);
        dropped = fair_evict(sh, keep, room, add, incoming);
        CVLog_error(s->type->module, "insert",
                    overCount ? "store limit of %ld reached: %zu %s of the clients holding the most were dropped"
                              : "store limit of %ld bytes reached: %zu %s of the clients holding the most were dropped",
                    overCount ? limit : static_cast<long>(blim), dropped, s->type->noun);
        return;
    }
    std::lock_guard<std::mutex> one(s->evictMutex);
    std::vector<std::unique_lock<std::shared_mutex>> locks;
    for (auto& each : s->shards) locks.emplace_back(each->lock);
    // Another round may have made the room meanwhile.
    if (!((limit > 0 && s->count.load() + add > limit) || (blim > 0 && real_bytes(s) + incoming > blim))) return;
    const size_t eighth = overCount ? std::max<size_t>(1, static_cast<size_t>(s->count.load()) / 8) : 0;
    dropped = lru_evict(s, eighth, room, add, incoming);
    if (overCount)
        CVLog_error(s->type->module, "insert", "store limit of %ld reached: the %zu least recently offered %s were dropped",
                    limit, dropped, s->type->noun);
    else
        CVLog_error(s->type->module, "insert",
                    "store limit of %zu bytes reached: the %zu least recently offered %s were dropped", blim, dropped,
                    s->type->noun);
}

// Whether a record of this size can ever be held.
bool fits_at_all(const VLStore* s, size_t incoming) {
    const size_t blim = s->byteLimit.load();
    const size_t oblim = has_owners(s) ? s->ownerBytes.load() : 0;
    return (blim == 0 || incoming <= blim) && (oblim == 0 || incoming <= oblim);
}

// Stores record (a copy of it, or the record itself when adopt) under the
// shard's write lock held by the caller, or finds the record already stored
// (an adopted record is then freed). 0, -10 or refused; *stored is the key's
// entry after. Room is made beforehand by the caller for stores without
// owners, here for the others.
int insert_locked(Shard* sh, void* record, bool adopt, uint64_t hash, int64_t offered, Entry** stored, bool bounded) {
    VLStore* s = sh->store;
    const VLStoreType* t = s->type;
    auto release = [&] {
        if (adopt) t->free(record);
    };
    const char* key = t->key(record);
    if (Entry* found = sh->table.find(key, hash, t)) {
        if (stored) *stored = found;
        release();
        return 0;
    }
    size_t length = strlen(key);
    if (length > t->maxKey) {
        if (vl_log_at(3)) CVLog_msg(t->module, "insert", "key of %zu characters not learned", length);
        release();
        return VLSTORE_REFUSED;
    }
    if (bounded && has_owners(s)) {
        const size_t incoming = record_size(t, record);
        if (!fits_at_all(s, incoming)) {
            if (vl_log_at(3)) CVLog_msg(t->module, "insert", "record of %zu bytes not kept", incoming);
            release();
            return VLSTORE_REFUSED;
        }
        auto it = sh->owners.find(t->owner(record));
        make_room(s, sh, it == sh->owners.end() ? nullptr : &it->second, nullptr, 1, incoming);
    }
    void* kept = adopt ? record : t->copy(record);
    Entry* e = kept ? new_entry(kept, hash, offered) : nullptr;
    if (!e) {
        if (kept) t->free(kept);
        return -10;
    }
    try {
        sh->table.add(e);
    } catch (const std::bad_alloc&) {
        free_entry(sh, e);
        return -10;
    }
    attach(sh, e);
    if (static_cast<long>(length) > s->longestKey.load()) s->longestKey = static_cast<long>(length);
    s->changes.fetch_add(1);
    if (stored) *stored = e;
    return 0;
}

// Insert-or-find behind VLStore_add, VLStore_insert and VLStore_addVisit;
// the copy out is made only when asked for (an insert would free it at once).
void* add_record(VLStore* s, const void* record, void* (*prepare)(const void* record), bool copyOut,
                 void (*visit)(const void*, void*), void* arg, int* status) {
    int result = -10;
    void* copy = nullptr;
    const int64_t now = now_ms();
    if (s && record) {
        const VLStoreType* t = s->type;
        const char* key = t->key(record);
        const uint64_t hash = hash_key(key);
        Shard* sh = shard_for(s, hash);
        {
            std::shared_lock<std::shared_mutex> guard(sh->lock);
            if (const Entry* stored = sh->table.find(key, hash, t)) {
                stored->offered.store(now, std::memory_order_relaxed);
                if (visit) visit(stored->record, arg);
                if (!copyOut) {
                    if (status) *status = 0;
                    return nullptr;
                }
                copy = copy_out(sh, stored);
                if (status) *status = copy ? 0 : -10;
                return copy;
            }
        }
        // A prepared record is new and the store's own from here on.
        void* prepared = prepare ? prepare(record) : nullptr;
        if (prepare && !prepared) {
            if (status) *status = -10;
            return nullptr;
        }
        const void* incomingRecord = prepared ? prepared : record;
        if (!has_owners(s) && strlen(key) <= t->maxKey) {
            const size_t incoming = record_size(t, incomingRecord);
            if (!fits_at_all(s, incoming)) {
                if (prepared) t->free(prepared);
                if (status) *status = VLSTORE_REFUSED;
                return nullptr;
            }
            make_room(s, sh, nullptr, nullptr, 1, incoming);
        }
        {
            std::unique_lock<std::shared_mutex> guard(sh->lock);
            Entry* stored = nullptr;
            result = insert_locked(sh, const_cast<void*>(incomingRecord), prepared != nullptr, hash, now, &stored, true);
            if (result == 0) {
                stored->offered.store(now, std::memory_order_relaxed);
                if (visit) visit(stored->record, arg);
                if (copyOut) {
                    copy = copy_out(sh, stored);
                    if (!copy) result = -10;
                }
            }
        }
        if (result == -10) log_out_of_memory(s, "insert");
    }
    if (status) *status = result;
    return copy;
}

void saver_main(VLStore* s, unsigned interval) {
    std::unique_lock<std::mutex> guard(s->saverMutex);
    while (!s->saverStop) {
        s->saverWake.wait_for(guard, std::chrono::seconds(interval), [s] { return s->saverStop; });
        if (s->saverStop) break;
        guard.unlock();
        VLStore_expire(s, now_seconds());
        VLStore_saveIfChanged(s);
        guard.lock();
    }
}

void stop_saver(VLStore* s) {
    if (!s->saver.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(s->saverMutex);
        s->saverStop = true;
    }
    s->saverWake.notify_all();
    s->saver.join();
}

void clear_tree(VLStore* s) {
    for (auto& sh : s->shards) {
        std::unique_lock<std::shared_mutex> guard(sh->lock);
        sh->table.clear();
        sh->owners.clear();
    }
    s->drops.fetch_add(1);
    s->count = 0;
    s->own = 0;
    s->longestKey = 0;
}

// After a file was read: a store over its limits keeps the most recently
// offered records (clients over their share keep their newest). true when
// anything was dropped.
bool trim_after_load(VLStore* s) {
    const long limit = s->limit.load();
    const size_t blim = s->byteLimit.load();
    bool over = false;
    if (has_owners(s)) {
        Shard* sh = s->shards[0].get();
        std::unique_lock<std::shared_mutex> guard(sh->lock);
        std::vector<uint64_t> keys;
        for (auto& [key, o] : sh->owners) keys.push_back(key);
        const long before = s->count.load();
        for (uint64_t key : keys) {
            auto it = sh->owners.find(key);
            if (it != sh->owners.end()) trim_owner(sh, &it->second, nullptr, 0, 0);
        }
        Room room;
        if (limit > 0) room.count = limit;
        if (blim > 0) room.bytes = blim;
        if (over_room(s, room, 0, 0)) fair_evict(sh, nullptr, room, 0, 0);
        over = s->count.load() != before;
    } else if ((limit > 0 && s->count.load() > limit) || (blim > 0 && real_bytes(s) > blim)) {
        std::vector<std::unique_lock<std::shared_mutex>> locks;
        for (auto& each : s->shards) locks.emplace_back(each->lock);
        Room room;
        if (limit > 0) room.count = limit;
        if (blim > 0) room.bytes = blim;
        over = lru_evict(s, 0, room, 0, 0) > 0;
    }
    return over;
}

}  // namespace

VLStore* VLStore_new(const VLStoreType* type) {
    if (!type) return nullptr;
    VLStore* s = new (std::nothrow) VLStore();
    if (!s) return nullptr;
    s->type = type;
    // Stores with owners share one lock: a client's records are counted together.
    const unsigned n = type->owner || type->shards <= 1 ? 1 : type->shards;
    try {
        for (unsigned i = 0; i < n; ++i) {
            auto sh = std::make_unique<Shard>();
            sh->store = s;
            sh->type = type;
            s->shards.push_back(std::move(sh));
        }
    } catch (const std::bad_alloc&) {
        VLStore_delete(s);
        return nullptr;
    }
    return s;
}

void VLStore_delete(VLStore* s) {
    if (!s) return;
    stop_saver(s);
    for (auto& sh : s->shards) sh->table.clear();
    delete s;
}

const VLStoreType* VLStore_type(const VLStore* s) { return s ? s->type : nullptr; }

int VLStore_open(VLStore* s, unsigned saveInterval) {
    if (!s) return -10;
    s->saveAllowed = false;
    if (!VLStore_load(s)) {
        CVLog_error(s->type->module, "new", "load tree failed");
        return -10;
    }
    s->saveAllowed = true;
    if (saveInterval > 0 && !s->saver.joinable()) {
        s->saverStop = false;
        try {
            s->saver = std::thread(saver_main, s, saveInterval);
        } catch (const std::exception&) {
            // The file is still written at the end; only the periodic saves are lost.
            CVLog_error(s->type->module, "new", "saver thread could not be started");
        }
    }
    return 0;
}

void VLStore_close(VLStore* s) {
    if (!s) return;
    stop_saver(s);
    if (s->saveAllowed) VLStore_save(s);
    s->saveAllowed = false;
    clear_tree(s);
}

int VLStore_start(VLStore** slot, const VLStoreType* type, const VLStoreLimits& limits, unsigned saveInterval) {
    if (!slot || !type) return -10;
    if (*slot) return 0;
    VLStore* s = VLStore_new(type);
    if (!s) {
        CVLog_error(type->module, "new", "new failed");
        return -10;
    }
    VLStore_setLimit(s, limits.records);
    VLStore_setByteLimit(s, limits.bytes);
    VLStore_setOwnerLimits(s, limits.ownerRecords, limits.ownerBytes);
    VLStore_setRetention(s, limits.retention);
    if (VLStore_open(s, saveInterval) != 0) {
        CVLog_error(type->module, "new", "error loading tree");
        VLStore_delete(s);
        return -10;
    }
    *slot = s;
    return 0;
}

void VLStore_stop(VLStore** slot) {
    if (!slot || !*slot) return;
    VLStore_close(*slot);
    VLStore_delete(*slot);
    *slot = nullptr;
}

void* VLStore_add(VLStore* s, const void* record, void* (*prepare)(const void* record), int* status) {
    return add_record(s, record, prepare, true, nullptr, nullptr, status);
}

int VLStore_addVisit(VLStore* s, const void* record, void* (*prepare)(const void* record),
                     void (*visit)(const void* stored, void* arg), void* arg) {
    int status = -10;
    add_record(s, record, prepare, false, visit, arg, &status);
    return status;
}

int VLStore_insert(VLStore* s, const void* record) {
    int status = -10;
    add_record(s, record, nullptr, false, nullptr, nullptr, &status);
    return status;
}

int VLStore_insertTaken(VLStore* s, void* record) {
    if (!record) return -10;
    if (!s) return -10;
    const VLStoreType* t = s->type;
    const char* key = t->key(record);
    const uint64_t hash = hash_key(key);
    Shard* sh = shard_for(s, hash);
    if (!has_owners(s) && strlen(key) <= t->maxKey) {
        const size_t incoming = record_size(t, record);
        if (!fits_at_all(s, incoming)) {
            t->free(record);
            return VLSTORE_REFUSED;
        }
        make_room(s, sh, nullptr, nullptr, 1, incoming);
    }
    std::unique_lock<std::shared_mutex> guard(sh->lock);
    int result = insert_locked(sh, record, true, hash, now_ms(), nullptr, true);
    if (result == -10) log_out_of_memory(s, "insert");
    return result;
}

int VLStore_update(VLStore* s, const void* record) {
    if (!s || !record) return -10;
    const VLStoreType* t = s->type;
    const char* key = t->key(record);
    const uint64_t hash = hash_key(key);
    Shard* sh = shard_for(s, hash);
    std::unique_lock<std::shared_mutex> guard(sh->lock);
    Entry* stored = sh->table.find(key, hash, t);
    if (!stored) return -10;
    void* copy = t->copy(record);
    if (!copy) {
        log_out_of_memory(s, "update");
        return -10;
    }
    detach(sh, stored);
    t->free(stored->record);
    stored->record = copy;
    attach(sh, stored);
    s->changes.fetch_add(1);
    // A record that grew may take its client or the store past a limit.
    if (has_owners(s)) make_room(s, sh, stored->owner, stored, 0, 0);
    return 0;
}

namespace {

// The entry stored under key, under a lock of its shard held by the caller.
const Entry* find_locked(Shard* sh, const char* key, uint64_t hash) { return sh->table.find(key, hash, sh->type); }

}  // namespace

void* VLStore_find(VLStore* s, const char* key) {
    if (!s || !key) return nullptr;
    const uint64_t hash = hash_key(key);
    Shard* sh = shard_for(s, hash);
    std::shared_lock<std::shared_mutex> guard(sh->lock);
    const Entry* e = find_locked(sh, key, hash);
    return e ? copy_out(sh, e) : nullptr;
}

int VLStore_visit(VLStore* s, const char* key, void (*visit)(const void* stored, void* arg), void* arg) {
    if (!s || !key) return 0;
    const uint64_t hash = hash_key(key);
    Shard* sh = shard_for(s, hash);
    std::shared_lock<std::shared_mutex> guard(sh->lock);
    const Entry* e = find_locked(sh, key, hash);
    if (!e) return 0;
    if (visit) visit(e->record, arg);
    return 1;
}

int VLStore_contains(VLStore* s, const char* key) {
    if (!s || !key) return 0;
    const uint64_t hash = hash_key(key);
    Shard* sh = shard_for(s, hash);
    std::shared_lock<std::shared_mutex> guard(sh->lock);
    return find_locked(sh, key, hash) ? 1 : 0;
}

int VLStore_remove(VLStore* s, const char* key) {
    if (!s || !key) return 0;
    const uint64_t hash = hash_key(key);
    Shard* sh = shard_for(s, hash);
    std::unique_lock<std::shared_mutex> guard(sh->lock);
    Entry* e = sh->table.find(key, hash, sh->type);
    if (!e) return 0;
    drop_entry(sh, e, false);
    return 1;
}

namespace {

// ordered: drop sees the records in key order (for callers that log them).
long remove_if(VLStore* s, bool (*drop)(const void* record, int64_t offered, void* arg), void* arg, bool notify,
               bool ordered) {
    if (!s || !drop) return 0;
    long removed = 0;
    for (auto& sh : s->shards) {
        std::unique_lock<std::shared_mutex> guard(sh->lock);
        std::vector<Entry*> doomed;
        try {
            std::vector<Entry*> all;
            all.reserve(sh->table.size());
            sh->table.forEach([&](Entry* e) { all.push_back(e); });
            if (ordered) std::sort(all.begin(), all.end(), ByKey{s->type});
            for (Entry* e : all)
                if (drop(e->record, e->offered.load(std::memory_order_relaxed) / 1000, arg)) doomed.push_back(e);
        } catch (const std::bad_alloc&) {
            log_out_of_memory(s, "remove");
        }
        for (Entry* e : doomed) drop_entry(sh.get(), e, notify);
        removed += static_cast<long>(doomed.size());
    }
    return removed;
}

}  // namespace

long VLStore_removeIf(VLStore* s, bool (*drop)(const void* record, int64_t offered, void* arg), void* arg) {
    return remove_if(s, drop, arg, false, true);
}

long VLStore_count(VLStore* s) { return s ? s->count.load() : 0; }

uint64_t VLStore_drops(VLStore* s) { return s ? s->drops.load() : 0; }

size_t VLStore_bytes(VLStore* s) { return s ? real_bytes(s) : 0; }

long VLStore_ownerCount(VLStore* s, uint64_t owner) {
    if (!s || !has_owners(s)) return 0;
    Shard* sh = s->shards[0].get();
    std::shared_lock<std::shared_mutex> guard(sh->lock);
    auto it = sh->owners.find(owner);
    return it == sh->owners.end() ? 0 : it->second.count;
}

long VLStore_longestKey(VLStore* s) { return s ? s->longestKey.load() : 0; }

void VLStore_noteKeyLength(VLStore* s, long length) {
    if (s && length > s->longestKey.load()) s->longestKey = length;
}

void VLStore_setLimit(VLStore* s, long limit) {
    if (s) s->limit = limit;
}

long VLStore_limit(const VLStore* s) { return s ? s->limit.load() : 0; }

void VLStore_setByteLimit(VLStore* s, size_t bytes) {
    if (s) s->byteLimit = bytes;
}

size_t VLStore_byteLimit(const VLStore* s) { return s ? s->byteLimit.load() : 0; }

void VLStore_setOwnerLimits(VLStore* s, long records, size_t bytes) {
    if (!s) return;
    s->ownerLimit = records < 0 ? 0 : records;
    s->ownerBytes = bytes;
}

void VLStore_setRetention(VLStore* s, int64_t seconds) {
    if (s) s->retention = seconds < 0 ? 0 : seconds;
}

int64_t VLStore_retention(const VLStore* s) { return s ? s->retention.load() : 0; }

long VLStore_expire(VLStore* s, int64_t now) {
    int64_t keep = s ? s->retention.load() : 0;
    if (keep <= 0) return 0;
    int64_t before = now - keep;
    long dropped = remove_if(
        s, [](const void*, int64_t offered, void* arg) { return offered < *static_cast<int64_t*>(arg); }, &before,
        true, false);
    if (dropped > 0 && vl_log_at(1))
        CVLog_msg(s->type->module, "expire", "%ld %s no page offered for %lld seconds were dropped",
                  dropped, s->type->noun, static_cast<long long>(keep));
    return dropped;
}

uint64_t VLStore_ownerOf(const char* address) {
    if (!address || !*address) return 0;
    unsigned char v6[16];
    struct in_addr v4;
    if (inet_pton(AF_INET, address, &v4) == 1) return (1ull << 32) | ntohl(v4.s_addr);
    if (inet_pton(AF_INET6, address, v6) == 1) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (memcmp(v6, mapped, sizeof mapped) == 0)
            return (1ull << 32) | (uint64_t(v6[12]) << 24) | (uint64_t(v6[13]) << 16) | (uint64_t(v6[14]) << 8) | v6[15];
        uint64_t net = 0;
        for (int i = 0; i < 8; ++i) net = (net << 8) | v6[i];
        // Keys of IPv4 addresses have only bit 32 set above their 32 bits.
        return net | (1ull << 63);
    }
    uint64_t h = hash_key(address);
    return (h & ~(3ull << 62)) | (1ull << 62);
}

std::string VLStore_ownerText(uint64_t owner) {
    char text[64];
    if (owner == 0) return "unknown";
    if ((owner >> 32) == 1) {
        snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(owner >> 24 & 255), unsigned(owner >> 16 & 255),
                 unsigned(owner >> 8 & 255), unsigned(owner & 255));
    } else if (owner >> 63) {
        snprintf(text, sizeof text, "%x:%x:%x:%x::/64", unsigned(owner >> 48 & 0x7fff), unsigned(owner >> 32 & 0xffff),
                 unsigned(owner >> 16 & 0xffff), unsigned(owner & 0xffff));
    } else {
        snprintf(text, sizeof text, "#%llx", static_cast<unsigned long long>(owner));
    }
    return text;
}

std::string VLStore_path(const VLStore* s) {
    if (!s) return std::string();
    CVBuffer* b = buffer_with_prefix(s->type->fileName);
    if (!b) return std::string();
    std::string path = CVBuffer_text(b) ? CVBuffer_text(b) : "";
    CVBuffer_delete(b);
    return path;
}

namespace {

void make_parent_folders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) return;
    }
}

// The records of every shard, in key order, under their read locks.
void write_records(VLStore* s, std::string* text) {
    std::vector<const Entry*> all;
    all.reserve(static_cast<size_t>(std::max(0L, s->count.load())));
    for (auto& sh : s->shards) sh->table.forEach([&](const Entry* e) { all.push_back(e); });
    std::sort(all.begin(), all.end(), ByKey{s->type});
    for (const Entry* e : all) s->type->write(e->record, e->offered.load(std::memory_order_relaxed) / 1000, text);
}

}  // namespace

int VLStore_save(VLStore* s) {
    if (!s || !s->saveAllowed) return 0;
    const VLStoreType* t = s->type;
    std::lock_guard<std::mutex> saving(s->saveMutex);
    std::string path = VLStore_path(s);
    if (path.empty()) {
        CVLog_error(t->module, "save_tree", "%s failed.", "tree file name");
        return 0;
    }

    // The text is made under the read locks and written without them, so
    // learning goes on while the disk works.
    std::string text;
    unsigned long changes = 0;
    long count = 0;
    try {
        std::vector<std::shared_lock<std::shared_mutex>> locks;
        for (auto& sh : s->shards) locks.emplace_back(sh->lock);
        changes = s->changes.load();
        count = s->count.load();
        text = "vX-" + std::to_string(t->version) + "\n";
        if (t->writeHeader) t->writeHeader(s, count, s->longestKey.load(), &text);
        write_records(s, &text);
    } catch (const std::bad_alloc&) {
        CVLog_error(t->module, "save_tree", "%s failed.", "new");
        return 0;
    }

    if (vl_log_at(2)) CVLog_msg(t->module, "save_tree", "saving %ld nodes to '%s'", count, path.c_str());

    make_parent_folders(path);
    if (!s->keepAs.empty()) {
        // Keep the file as read for inspection before it is replaced.
        std::string kept = path + s->keepAs;
        unlink(kept.c_str());
        if (link(path.c_str(), kept.c_str()) == 0)
            CVLog_error(t->module, "save_tree", "the %s file was kept as '%s'",
                        s->keepAs == ".damaged" ? "damaged" : "overfull", kept.c_str());
        s->keepAs.clear();
    }
    // Learned data holds what clients sent (cookie values): not for others to read.
    if (int err = AtomicFile_replace(path.c_str(), text, 0640)) {
        CVLog_error(t->module, "save_tree", "could not write %s - %d %s", path.c_str(), err, strerror(err));
        return 0;
    }
    s->savedChanges = changes;
    s->rewrite = false;
    return 1;
}

int VLStore_saveIfChanged(VLStore* s) {
    if (!s) return 0;
    {
        std::lock_guard<std::mutex> saving(s->saveMutex);
        if (s->changes.load() == s->savedChanges && !s->rewrite) return 1;
    }
    return VLStore_save(s);
}

int VLStore_load(VLStore* s) {
    if (!s) return 0;
    const VLStoreType* t = s->type;
    std::string path = VLStore_path(s);
    if (path.empty()) {
        CVLog_error(t->module, "load_tree", "%s failed.", "tree file name");
        return 0;
    }
    VLStoreLines in;
    in.maxLine = t->maxLine;
    in.file = fopen(path.c_str(), "re");
    if (!in.file) {
        int err = errno;
        if (err == ENOENT) {
            if (vl_log_at(2)) CVLog_msg(t->module, "load_tree", "%s does not exist", path.c_str());
        } else {
            CVLog_error(t->module, "load_tree", "Could not open %s - %d %s", path.c_str(), err, strerror(err));
        }
        return 1;
    }
    if (vl_log_at(2)) CVLog_msg(t->module, "load_tree", "loading '%s'", path.c_str());

    std::string line;
    int version = 0;
    if (VLStoreLines_next(&in, &line) == 1 && line.compare(0, 3, "vX-") == 0) {
        long long v = 0;
        if (VLStore_parseNumber(std::string_view(line).substr(3), &v) && v >= t->oldestVersion && v <= t->version)
            version = static_cast<int>(v);
    }
    if (!version) {
        fclose(in.file);
        CVLog_error(t->module, "load_tree", "read version failed");
        return 0;
    }

    bool damaged = false;
    auto report = [&](const char* why) {
        damaged = true;
        CVLog_error(t->module, "load_tree", "%s: line %ld is damaged (%s); %ld %s were read before it",
                    path.c_str(), in.number, why ? why : "unreadable", VLStore_count(s), t->noun);
    };

    bool ok = true;
    const char* why = nullptr;
    if (t->readHeader && !t->readHeader(s, &in, version, &why)) {
        report(why);
    } else {
        const int64_t readAt = now_seconds();
        for (;;) {
            void* record = nullptr;
            int64_t offered = readAt;
            why = nullptr;
            int got = t->read(&in, version, &record, &offered, &why);
            if (got == VLSTORE_READ_END) break;
            if (got == VLSTORE_READ_DROPPED) continue;
            if (got != VLSTORE_READ_RECORD || !record) {
                report(why);
                if (t->skipDamaged && got == VLSTORE_READ_DAMAGED) continue;
                break;
            }
            const uint64_t hash = hash_key(t->key(record));
            Shard* sh = shard_for(s, hash);
            int inserted;
            {
                // Read whole first: which records stay depends on all of them.
                std::unique_lock<std::shared_mutex> guard(sh->lock);
                inserted = insert_locked(sh, record, true, hash, offered * 1000, nullptr, false);
            }
            if (inserted == VLSTORE_REFUSED) continue;
            if (inserted != 0) {
                CVLog_error(t->module, "load_tree", "insert failed %d", inserted);
                ok = false;
                break;
            }
        }
    }
    fclose(in.file);
    const bool over = trim_after_load(s);
    if (over && s->byteLimit.load() > 0)
        CVLog_error(t->module, "load_tree", "%s holds more than %ld %s or %zu bytes: the most recently offered were kept",
                    path.c_str(), s->limit.load(), t->noun, s->byteLimit.load());
    else if (over)
        CVLog_error(t->module, "load_tree", "%s holds more than %ld %s: the most recently offered were kept",
                    path.c_str(), s->limit.load(), t->noun);
    std::lock_guard<std::mutex> saving(s->saveMutex);
    s->savedChanges = s->changes.load();
    s->keepAs = damaged ? ".damaged" : (over ? ".full" : "");
    // A clean file in the current form needs no rewrite until something changes.
    s->rewrite = version != t->version || damaged || over;
    return ok ? 1 : 0;
}

int VLStoreLines_next(VLStoreLines* in, std::string* line) {
    line->clear();
    char piece[1024];
    for (;;) {
        if (!fgets(piece, sizeof piece, in->file)) {
            if (line->empty()) return 0;
            ++in->number;
            return -1;
        }
        size_t n = strlen(piece);
        bool ended = n > 0 && piece[n - 1] == '\n';
        line->append(piece, ended ? n - 1 : n);
        if (line->size() > in->maxLine) {
            ++in->number;
            return -2;
        }
        if (ended) {
            ++in->number;
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return 1;
        }
    }
}

long VLStoreLines_number(const VLStoreLines* in) { return in ? in->number : 0; }

int VLStore_damaged(const char** why, const char* text) {
    *why = text;
    return VLSTORE_READ_DAMAGED;
}

void VLStore_walkHeld(VLStore* s, void (*fn)(const void* record, void* arg), void* arg) {
    if (!s || !fn) return;
    for (auto& sh : s->shards) sh->table.forEach([&](const Entry* e) { fn(e->record, arg); });
}

void VLStore_writeCount(VLStore*, long count, long, std::string* out) {
    out->append(std::to_string(count)).append("\n");
}

bool VLStore_readCount(VLStore* s, VLStoreLines* in, int, const char** why) {
    std::string line;
    long long count = 0;
    int got = VLStoreLines_next(in, &line);
    if (got == 0) return true;
    if (got != 1 || !VLStore_parseNumber(line, &count)) {
        *why = "not a count";
        return false;
    }
    if (vl_log_at(2)) CVLog_msg(s->type->module, "load_tree", "loading %lld nodes", count);
    return true;
}

void VLStoreText::assign(std::string_view text) {
    if (text.size() <= kSmall) {
        release();
        if (!text.empty()) memcpy(small_, text.data(), text.size());
        small_[text.size()] = 0;
        tag_ = static_cast<unsigned char>(text.size());
        return;
    }
    char* p = new char[text.size() + 1];
    memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    release();
    memcpy(small_, &p, sizeof p);
    tag_ = kHeap;
}

void VLStoreText::release() {
    if (tag_ == kHeap) delete[] heap();
    tag_ = 0;
    small_[0] = 0;
}

void VLStore_appendEscaped(std::string* out, std::string_view field) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : field) {
        if (!(c < 0x20 || c == 0x7F || c == '\\' || c == ',')) {
            out->push_back(static_cast<char>(c));
            continue;
        }
        out->append("\\x");
        out->push_back(digits[c >> 4]);
        out->push_back(digits[c & 15]);
    }
}

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool VLStore_unescape(std::string_view in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (i + 3 >= in.size() || in[i + 1] != 'x') return false;
        int hi = hex_digit(in[i + 2]);
        int lo = hi >= 0 ? hex_digit(in[i + 3]) : -1;
        if (lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
    }
    return true;
}

bool VLStore_parseNumber(std::string_view text, long long* value) {
    if (text.empty()) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() > 20) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    std::string copy(text);
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(copy.c_str(), &end, 10);
    if (errno || *end) return false;
    *value = v;
    return true;
}
