#include "VLStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "AVLTree.h"
#include "CVBuffer.h"
#include "CVLog.h"
#include "VLCommon.h"
#include "VLProcess.h"

namespace {

// What the tree holds: the type's record and the time a page last offered
// it. The offered time is refreshed under the read lock, hence atomic.
struct Entry {
    const VLStoreType* type = nullptr;
    void* record = nullptr;
    mutable std::atomic<int64_t> offered{0};
};

int64_t now_seconds() { return static_cast<int64_t>(time(nullptr)); }

int compare_keys(const void* a, const void* b) {
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

const void* key_of(const void* item) {
    const Entry* e = static_cast<const Entry*>(item);
    return e->type->key(e->record);
}

void* duplicate_entry(const void* item) {
    const Entry* from = static_cast<const Entry*>(item);
    Entry* e = new (std::nothrow) Entry();
    if (!e) return nullptr;
    e->type = from->type;
    e->record = from->type->copy(from->record);
    if (!e->record) {
        delete e;
        return nullptr;
    }
    e->offered = from->offered.load(std::memory_order_relaxed);
    return e;
}

void free_entry(void* item) {
    Entry* e = static_cast<Entry*>(item);
    if (!e) return;
    e->type->free(e->record);
    delete e;
}

// Copy-out hands the record out, not the entry: destination is a void** slot.
void* copy_out_record(void* destination, const void* item) {
    const Entry* e = static_cast<const Entry*>(item);
    void* copy = e->type->copy(e->record);
    *static_cast<void**>(destination) = copy;
    return copy ? destination : nullptr;
}

void* allocate(size_t size) { return malloc(size); }
void release(void* memory) { free(memory); }

}  // namespace

struct VLStoreLines {
    FILE* file = nullptr;
    size_t maxLine = 0;
    long number = 0;
};

struct VLStore {
    const VLStoreType* type = nullptr;
    AVLTree* tree = nullptr;
    // Every link of every relayed page is looked up here: readers share it.
    std::shared_mutex lock;
    long count = 0;  // under lock
    std::atomic<long> longestKey{0};
    std::atomic<long> limit{0};
    std::atomic<int64_t> retention{0};
    // Saving is allowed only once the file was read (or found missing), so a
    // file that could not be read is never overwritten.
    std::atomic<bool> saveAllowed{false};
    // Suffix under which the file read is kept at the next save ("" none).
    std::string keepAs;  // under saveMutex
    std::atomic<bool> rewrite{false};
    std::atomic<unsigned long> changes{0};
    unsigned long savedChanges = 0;  // under saveMutex
    std::mutex saveMutex;

    std::thread saver;
    std::mutex saverMutex;
    std::condition_variable saverWake;
    bool saverStop = false;
};

namespace {

void log_out_of_memory(const VLStore* s, const char* function) {
    CVLog_osError(__LINE__, ENOMEM, s->type->module, function, "allocation error");
}

void* copy_out(VLStore* s, AVLNode* node) {
    void* copy = nullptr;
    if (!avltree_copy_out(s->tree, node, &copy)) {
        log_out_of_memory(s, "find");
        return nullptr;
    }
    return copy;
}

// Drops the `drop` least recently offered records. Under the write lock.
// The number dropped.
size_t drop_oldest_locked(VLStore* s, size_t drop) {
    std::vector<int64_t> times;
    try {
        times.reserve(static_cast<size_t>(s->count));
        for (AVLNode* n = avltree_next(avltree_head(s->tree)); n; n = avltree_next(n))
            times.push_back(static_cast<const Entry*>(n->item)->offered.load(std::memory_order_relaxed));
        if (times.empty() || drop == 0) return 0;
        drop = std::min(drop, times.size());
        std::nth_element(times.begin(), times.begin() + (drop - 1), times.end());
        const int64_t cutoff = times[drop - 1];
        std::vector<std::string> keys;
        keys.reserve(drop);
        for (AVLNode* n = avltree_next(avltree_head(s->tree)); n && keys.size() < drop; n = avltree_next(n))
            if (static_cast<const Entry*>(n->item)->offered.load(std::memory_order_relaxed) <= cutoff)
                keys.emplace_back(static_cast<const char*>(key_of(n->item)));
        for (const std::string& k : keys)
            if (avltree_remove(s->tree, k.c_str())) --s->count;
        s->changes.fetch_add(1);
        return keys.size();
    } catch (const std::bad_alloc&) {
        log_out_of_memory(s, "insert");
        return 0;
    }
}

// Makes room in a full store: its least recently offered eighth goes.
void evict_locked(VLStore* s, long limit) {
    size_t dropped = drop_oldest_locked(s, std::max<size_t>(1, static_cast<size_t>(s->count) / 8));
    CVLog_error(s->type->module, "insert", "store limit of %ld reached: the %zu least recently offered %s were dropped",
                limit, dropped, s->type->noun);
}

// Stores a copy of e under the write lock held by the caller, or finds the
// record already stored. 0, -10 or refused; *node is the key's node after.
int insert_locked(VLStore* s, const Entry* e, AVLNode** node, bool bounded = true) {
    const char* key = static_cast<const char*>(key_of(e));
    if (AVLNode* found = avltree_find(s->tree, key)) {
        if (node) *node = found;
        return 0;
    }
    size_t length = strlen(key);
    if (length > s->type->maxKey) {
        if (vl_log_at(3)) CVLog_msg(s->type->module, "insert", "key of %zu characters not learned", length);
        return VLSTORE_REFUSED;
    }
    long limit = s->limit.load();
    if (bounded && limit > 0 && s->count >= limit) evict_locked(s, limit);
    AVLNode* added = avltree_insert(s->tree, e, 0);
    if (!added) return -10;
    ++s->count;
    if (static_cast<long>(length) > s->longestKey.load()) s->longestKey = static_cast<long>(length);
    s->changes.fetch_add(1);
    if (node) *node = added;
    return 0;
}

// Insert-or-find behind VLStore_add and VLStore_insert; the copy out is
// made only when asked for (an insert would free it at once).
void* add_record(VLStore* s, const void* record, void* (*prepare)(const void* record), bool copyOut,
                 int* status) {
    int result = -10;
    void* copy = nullptr;
    const int64_t now = now_seconds();
    if (s && record && s->tree) {
        const char* key = s->type->key(record);
        {
            std::shared_lock<std::shared_mutex> guard(s->lock);
            if (AVLNode* node = avltree_find(s->tree, key)) {
                static_cast<const Entry*>(node->item)->offered.store(now, std::memory_order_relaxed);
                if (!copyOut) {
                    if (status) *status = 0;
                    return nullptr;
                }
                copy = copy_out(s, node);
                if (status) *status = copy ? 0 : -10;
                return copy;
            }
        }
        void* prepared = prepare ? prepare(record) : nullptr;
        if (prepare && !prepared) {
            if (status) *status = -10;
            return nullptr;
        }
        Entry e;
        e.type = s->type;
        e.record = const_cast<void*>(prepared ? prepared : record);
        e.offered = now;
        {
            std::unique_lock<std::shared_mutex> guard(s->lock);
            AVLNode* node = nullptr;
            result = insert_locked(s, &e, &node);
            if (result == 0) {
                static_cast<const Entry*>(node->item)->offered.store(now, std::memory_order_relaxed);
                if (copyOut) {
                    copy = copy_out(s, node);
                    if (!copy) result = -10;
                }
            }
        }
        if (prepared) s->type->free(prepared);
        if (result == -10) log_out_of_memory(s, "insert");
    }
    if (status) *status = result;
    return copy;
}

void make_parent_folders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) return;
    }
}

void sync_folder(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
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
    std::unique_lock<std::shared_mutex> guard(s->lock);
    avltree_delete(s->tree);
    s->tree = avltree_new(compare_keys, key_of, duplicate_entry, free_entry, copy_out_record, allocate, release);
    s->count = 0;
    s->longestKey = 0;
}

}  // namespace

VLStore* VLStore_new(const VLStoreType* type) {
    if (!type) return nullptr;
    VLStore* s = new (std::nothrow) VLStore();
    if (!s) return nullptr;
    s->type = type;
    s->tree = avltree_new(compare_keys, key_of, duplicate_entry, free_entry, copy_out_record, allocate, release);
    if (!s->tree) {
        delete s;
        return nullptr;
    }
    return s;
}

void VLStore_delete(VLStore* s) {
    if (!s) return;
    stop_saver(s);
    avltree_delete(s->tree);
    delete s;
}

const VLStoreType* VLStore_type(const VLStore* s) { return s ? s->type : nullptr; }

int VLStore_open(VLStore* s, unsigned saveInterval) {
    if (!s || !s->tree) return -10;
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

int VLStore_start(VLStore** slot, const VLStoreType* type, long limit, int64_t retention, unsigned saveInterval) {
    if (!slot || !type) return -10;
    if (*slot) return 0;
    VLStore* s = VLStore_new(type);
    if (!s) {
        CVLog_error(type->module, "new", "new failed");
        return -10;
    }
    VLStore_setLimit(s, limit);
    VLStore_setRetention(s, retention);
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
    return add_record(s, record, prepare, true, status);
}

int VLStore_insert(VLStore* s, const void* record) {
    int status = -10;
    add_record(s, record, nullptr, false, &status);
    return status;
}

int VLStore_update(VLStore* s, const void* record) {
    if (!s || !record || !s->tree) return -10;
    std::unique_lock<std::shared_mutex> guard(s->lock);
    AVLNode* node = avltree_find(s->tree, s->type->key(record));
    if (!node) return -10;
    Entry e;
    e.type = s->type;
    e.record = const_cast<void*>(record);
    e.offered = static_cast<const Entry*>(node->item)->offered.load();
    if (avltree_replace(s->tree, node, &e) != 0) {
        log_out_of_memory(s, "update");
        return -10;
    }
    s->changes.fetch_add(1);
    return 0;
}

void* VLStore_find(VLStore* s, const char* key) {
    if (!s || !key || !s->tree) return nullptr;
    std::shared_lock<std::shared_mutex> guard(s->lock);
    AVLNode* node = avltree_find(s->tree, key);
    return node ? copy_out(s, node) : nullptr;
}

int VLStore_contains(VLStore* s, const char* key) {
    if (!s || !key || !s->tree) return 0;
    std::shared_lock<std::shared_mutex> guard(s->lock);
    return avltree_find(s->tree, key) ? 1 : 0;
}

int VLStore_remove(VLStore* s, const char* key) {
    if (!s || !key || !s->tree) return 0;
    std::unique_lock<std::shared_mutex> guard(s->lock);
    if (!avltree_remove(s->tree, key)) return 0;
    --s->count;
    s->changes.fetch_add(1);
    return 1;
}

long VLStore_removeIf(VLStore* s, bool (*drop)(const void* record, int64_t offered, void* arg), void* arg) {
    if (!s || !drop || !s->tree) return 0;
    std::unique_lock<std::shared_mutex> guard(s->lock);
    std::vector<std::string> keys;
    try {
        for (AVLNode* n = avltree_next(avltree_head(s->tree)); n; n = avltree_next(n)) {
            const Entry* e = static_cast<const Entry*>(n->item);
            if (drop(e->record, e->offered.load(std::memory_order_relaxed), arg))
                keys.emplace_back(static_cast<const char*>(key_of(e)));
        }
    } catch (const std::bad_alloc&) {
        log_out_of_memory(s, "remove");
    }
    long removed = 0;
    for (const std::string& k : keys) removed += avltree_remove(s->tree, k.c_str());
    s->count -= removed;
    if (removed) s->changes.fetch_add(1);
    return removed;
}

long VLStore_count(VLStore* s) {
    if (!s || !s->tree) return 0;
    std::shared_lock<std::shared_mutex> guard(s->lock);
    return s->count;
}

long VLStore_longestKey(VLStore* s) { return s ? s->longestKey.load() : 0; }

void VLStore_noteKeyLength(VLStore* s, long length) {
    if (s && length > s->longestKey.load()) s->longestKey = length;
}

void VLStore_setLimit(VLStore* s, long limit) {
    if (s) s->limit = limit;
}

long VLStore_limit(const VLStore* s) { return s ? s->limit.load() : 0; }

void VLStore_setRetention(VLStore* s, int64_t seconds) {
    if (s) s->retention = seconds < 0 ? 0 : seconds;
}

int64_t VLStore_retention(const VLStore* s) { return s ? s->retention.load() : 0; }

long VLStore_expire(VLStore* s, int64_t now) {
    int64_t keep = s ? s->retention.load() : 0;
    if (keep <= 0) return 0;
    int64_t before = now - keep;
    long dropped = VLStore_removeIf(
        s, [](const void*, int64_t offered, void* arg) { return offered < *static_cast<int64_t*>(arg); },
        &before);
    if (dropped > 0 && vl_log_at(1))
        CVLog_msg(s->type->module, "expire", "%ld %s no page offered for %lld seconds were dropped",
                  dropped, s->type->noun, static_cast<long long>(keep));
    return dropped;
}

std::string VLStore_path(const VLStore* s) {
    if (!s) return std::string();
    CVBuffer* b = buffer_with_prefix(s->type->fileName);
    if (!b) return std::string();
    std::string path = CVBuffer_text(b) ? CVBuffer_text(b) : "";
    CVBuffer_delete(b);
    return path;
}

int VLStore_save(VLStore* s) {
    if (!s || !s->tree || !s->saveAllowed) return 0;
    const VLStoreType* t = s->type;
    std::lock_guard<std::mutex> saving(s->saveMutex);
    std::string path = VLStore_path(s);
    if (path.empty()) {
        CVLog_error(t->module, "save_tree", "%s failed.", "tree file name");
        return 0;
    }

    // The text is made under the read lock and written without it, so
    // learning goes on while the disk works.
    std::string text;
    unsigned long changes = 0;
    long count = 0;
    try {
        std::shared_lock<std::shared_mutex> guard(s->lock);
        changes = s->changes.load();
        count = s->count;
        text = "vX-" + std::to_string(t->version) + "\n";
        if (t->writeHeader) t->writeHeader(s, count, s->longestKey.load(), &text);
        for (AVLNode* n = avltree_next(avltree_head(s->tree)); n; n = avltree_next(n)) {
            const Entry* e = static_cast<const Entry*>(n->item);
            t->write(e->record, e->offered.load(std::memory_order_relaxed), &text);
        }
    } catch (const std::bad_alloc&) {
        CVLog_error(t->module, "save_tree", "%s failed.", "new");
        return 0;
    }

    if (vl_log_at(2)) CVLog_msg(t->module, "save_tree", "saving %ld nodes to '%s'", count, path.c_str());

    make_parent_folders(path);
    std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
        int err = errno;
        CVLog_error(t->module, "save_tree", "could not open %s - %d %s", temp.c_str(), err, strerror(err));
        return 0;
    }
    bool ok = true;
    int err = 0;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            err = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (ok && fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && !s->keepAs.empty()) {
        // Keep the file as read for inspection before it is replaced.
        std::string kept = path + s->keepAs;
        unlink(kept.c_str());
        if (link(path.c_str(), kept.c_str()) == 0)
            CVLog_error(t->module, "save_tree", "the %s file was kept as '%s'",
                        s->keepAs == ".damaged" ? "damaged" : "overfull", kept.c_str());
        s->keepAs.clear();
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        CVLog_error(t->module, "save_tree", "could not write %s - %d %s", path.c_str(), err, strerror(err));
        return 0;
    }
    sync_folder(path);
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
    if (!s || !s->tree) return 0;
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
    const long limit = s->limit.load();
    bool over = false;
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
            Entry e;
            e.type = t;
            e.record = record;
            e.offered = offered;
            int inserted;
            {
                // Read whole first: which records stay depends on all of them.
                std::unique_lock<std::shared_mutex> guard(s->lock);
                inserted = insert_locked(s, &e, nullptr, false);
            }
            t->free(record);
            if (inserted == VLSTORE_REFUSED) continue;
            if (inserted != 0) {
                CVLog_error(t->module, "load_tree", "insert failed %d", inserted);
                ok = false;
                break;
            }
        }
    }
    fclose(in.file);
    if (limit > 0) {
        std::unique_lock<std::shared_mutex> guard(s->lock);
        if (s->count > limit) {
            over = true;
            drop_oldest_locked(s, static_cast<size_t>(s->count - limit));
        }
    }
    if (over)
        CVLog_error(t->module, "load_tree", "%s holds more than %ld %s: the most recently offered were kept",
                    path.c_str(), limit, t->noun);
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
