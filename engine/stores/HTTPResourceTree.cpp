#include "HTTPResourceTree.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "AVLTree.h"
#include "CVBuffer.h"
#include "CVLog.h"
#include "HTTPResource.h"
#include "VLCommon.h"
#include "VLProcess.h"

namespace {

const char* const kModule = "HTTPResourceTree";
const char* const kFileName = "sbmr.dat";
// Version 1 files hold their fields as plain text; version 2 escapes them.
const int kFileVersion = 2;
// A record line holds at most a key and an identifier, each byte of which
// may be written as four characters.
const size_t kMaxLine = 4 * HTTPRESOURCE_MAX_KEY + 512;

struct Store {
    AVLTree* tree = nullptr;
    // Every link of every relayed page is looked up here: readers share the
    // lock without queueing on a mutex of their own.
    std::shared_mutex* lock = nullptr;
    long count = 0;
    long maxResourceLen = 0;
    std::atomic<long> limit{100000};
    std::atomic<bool> limitLogged{false};
    // Saving is allowed only once the file was read (or found missing), so a
    // file that could not be read is never overwritten.
    std::atomic<bool> saveAllowed{false};
    // The file was damaged when read: its copy is kept at the next save.
    std::atomic<bool> damaged{false};
    // The file is to be rewritten even when nothing new was learned (it was
    // damaged or in the older form).
    std::atomic<bool> rewrite{false};
    std::atomic<unsigned long> changes{0};
    unsigned long savedChanges = 0;  // under saveMutex
    std::mutex saveMutex;

    unsigned saveInterval = 60;
    std::thread saver;
    std::mutex saverMutex;
    std::condition_variable saverWake;
    bool saverStop = false;
};

Store store;

// ---- tree callbacks ----

int compare_keys(const void* a, const void* b) {
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

const void* key_of(const void* item) { return static_cast<const HTTPResource*>(item)->key.c_str(); }

void* make_item(const void* item) {
    HTTPResource* r = new (std::nothrow) HTTPResource();
    if (!r) return nullptr;
    if (!HTTPResource_copy(r, static_cast<const HTTPResource*>(item))) {
        delete r;
        return nullptr;
    }
    return r;
}

void free_item(void* item) { HTTPResource_delete(static_cast<HTTPResource*>(item)); }

void* copy_item(void* destination, const void* item) {
    return HTTPResource_copy(static_cast<HTTPResource*>(destination), static_cast<const HTTPResource*>(item));
}

void* allocate(size_t size) { return malloc(size); }

void release(void* memory) { free(memory); }

// ---- locking ----

struct ReadLock {
    explicit ReadLock(std::shared_mutex* l) : lock(l), held(l != nullptr) {
        if (held) lock->lock_shared();
    }
    ~ReadLock() {
        if (held) lock->unlock_shared();
    }
    std::shared_mutex* lock;
    bool held;
};

struct WriteLock {
    explicit WriteLock(std::shared_mutex* l) : lock(l), held(l != nullptr) {
        if (held) lock->lock();
    }
    ~WriteLock() {
        if (held) lock->unlock();
    }
    std::shared_mutex* lock;
    bool held;
};

HTTPResource* copy_out(AVLNode* node) {
    HTTPResource* r = new (std::nothrow) HTTPResource();
    if (!r) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "find", "allocation error");
        return nullptr;
    }
    if (!avltree_copy_out(store.tree, node, r)) {
        delete r;
        return nullptr;
    }
    return r;
}

// Stores a copy under the write lock held by the caller. 0, -10 or refused;
// *node is the node stored under the key afterwards (when any).
int insert_locked(const HTTPResource* resource, AVLNode** node) {
    AVLNode* found = avltree_find(store.tree, resource->key.c_str());
    if (found) {
        if (node) *node = found;
        return 0;
    }
    if (resource->key.size() > HTTPRESOURCE_MAX_KEY) {
        if (vl_log_at(3))
            CVLog_msg(kModule, "insert", "key of %zu characters not learned", resource->key.size());
        return HTTPRESOURCETREE_REFUSED;
    }
    long limit = store.limit.load();
    if (limit > 0 && store.count >= limit) {
        if (!store.limitLogged.exchange(true))
            CVLog_error(kModule, "insert",
                        "resource limit of %ld reached: new resources are no longer learned, and "
                        "requests for them are refused",
                        limit);
        return HTTPRESOURCETREE_REFUSED;
    }
    AVLNode* added = avltree_insert(store.tree, resource, 0);
    if (!added) return -10;
    ++store.count;
    if (static_cast<long>(resource->key.size()) > store.maxResourceLen)
        store.maxResourceLen = static_cast<long>(resource->key.size());
    store.changes.fetch_add(1);
    if (node) *node = added;
    return 0;
}

// ---- file fields ----

bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\' || c == ','; }

void append_escaped(std::string& out, const std::string& field) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : field) {
        if (!needs_escape(c)) {
            out += static_cast<char>(c);
            continue;
        }
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string& in, std::string* out) {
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

bool valid_id(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

bool parse_number(const std::string& text, long long* value) {
    if (text.empty()) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (errno || *end) return false;
    *value = v;
    return true;
}

// Reads one line without its line end. 1 with a line, 0 at the end of the
// file, -1 for a last line without line end, -2 for a line that is too long.
int read_line(FILE* f, std::string* line) {
    line->clear();
    char piece[1024];
    for (;;) {
        if (!fgets(piece, sizeof piece, f)) return line->empty() ? 0 : -1;
        size_t n = strlen(piece);
        bool ended = n > 0 && piece[n - 1] == '\n';
        line->append(piece, ended ? n - 1 : n);
        if (line->size() > kMaxLine) return -2;
        if (ended) {
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return 1;
        }
    }
}

std::string file_path() {
    CVBuffer* b = buffer_with_prefix(kFileName);
    if (!b) return std::string();
    std::string path = CVBuffer_text(b) ? CVBuffer_text(b) : "";
    CVBuffer_delete(b);
    return path;
}

// Creates the folders above path that are missing.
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

struct Snapshot {
    std::string key;
    std::string id;
    bool hasID;
    bool hff;
    int64_t created;
};

// The canonical form of a key read from the file (files of version 1 hold
// keys in another form); false when no browser could request it.
bool canonical_key_of(const std::string& text, std::string* key) {
    std::string target = "/" + text;
    return HTTPResource_canonicalKey(target.c_str(), key) != 0;
}

void saver_main(unsigned interval) {
    std::unique_lock<std::mutex> guard(store.saverMutex);
    while (!store.saverStop) {
        store.saverWake.wait_for(guard, std::chrono::seconds(interval), [] { return store.saverStop; });
        if (store.saverStop) break;
        guard.unlock();
        HTTPResourceTree_save_if_changed();
        guard.lock();
    }
}

}  // namespace

int HTTPResourceTree_init() {
    if (store.tree) return 0;
    store.tree = avltree_new(compare_keys, key_of, make_item, free_item, copy_item, allocate, release);
    store.lock = store.tree ? new (std::nothrow) std::shared_mutex() : nullptr;
    if (!store.tree || !store.lock) {
        CVLog_error(kModule, "new", "new failed");
        avltree_delete(store.tree);
        store.tree = nullptr;
        delete store.lock;
        store.lock = nullptr;
        return -10;
    }
    store.count = 0;
    store.maxResourceLen = 0;
    store.limitLogged = false;
    store.damaged = false;
    store.rewrite = false;
    store.saveAllowed = false;
    if (!HTTPResourceTree_load_tree()) {
        CVLog_error(kModule, "new", "load tree failed");
        return -10;
    }
    store.saveAllowed = true;
    if (store.saveInterval > 0) {
        store.saverStop = false;
        try {
            store.saver = std::thread(saver_main, store.saveInterval);
        } catch (const std::exception&) {
            // The file is still written at the end; only the periodic saves are lost.
            CVLog_error(kModule, "new", "saver thread could not be started");
        }
    }
    return 0;
}

void HTTPResourceTree_fini() {
    if (store.saver.joinable()) {
        {
            std::lock_guard<std::mutex> guard(store.saverMutex);
            store.saverStop = true;
        }
        store.saverWake.notify_all();
        store.saver.join();
    }
    if (store.tree && store.saveAllowed) HTTPResourceTree_save_tree();
    store.saveAllowed = false;
    avltree_delete(store.tree);
    store.tree = nullptr;
    delete store.lock;
    store.lock = nullptr;
    store.count = 0;
    store.maxResourceLen = 0;
}

int HTTPResourceTree_insert(const HTTPResource* resource) {
    if (!resource || !store.tree) return -10;
    {
        ReadLock guard(store.lock);
        if (avltree_find(store.tree, resource->key.c_str())) return 0;
    }
    WriteLock guard(store.lock);
    int status = insert_locked(resource, nullptr);
    if (status == -10) CVLog_osError(__LINE__, ENOMEM, kModule, "insert", "allocation error");
    return status;
}

namespace {

// Insert-or-return. Most links of a page are learned already, so the store is
// searched under the read lock first; the write lock is taken only for a
// missing key, and insert_locked searches again under it, so two threads
// learning the same new key end with one record. freshID: the new record gets
// an identifier made here (only when it is about to be stored) instead of
// resource's own.
HTTPResource* find_or_add(const HTTPResource* resource, bool freshID, int* status) {
    int result = -10;
    HTTPResource* copy = nullptr;
    if (resource && store.tree) {
        {
            ReadLock guard(store.lock);
            if (AVLNode* node = avltree_find(store.tree, resource->key.c_str())) {
                copy = copy_out(node);
                if (status) *status = copy ? 0 : -10;
                return copy;
            }
        }
        HTTPResource withID;
        if (freshID) {
            char* id = HTTPResource_generate_id();
            bool ok = id && HTTPResource_copy(&withID, resource) && HTTPResource_setID(&withID, id);
            free(id);
            if (!ok) {
                if (status) *status = -10;
                return nullptr;
            }
            resource = &withID;
        }
        WriteLock guard(store.lock);
        AVLNode* node = nullptr;
        result = insert_locked(resource, &node);
        if (result == -10) CVLog_osError(__LINE__, ENOMEM, kModule, "insert", "allocation error");
        if (result == 0) {
            copy = copy_out(node);
            if (!copy) result = -10;
        }
    }
    if (status) *status = result;
    return copy;
}

}  // namespace

HTTPResource* HTTPResourceTree_add(const HTTPResource* resource, int* status) {
    return find_or_add(resource, false, status);
}

HTTPResource* HTTPResourceTree_learn(const HTTPResource* resource, int withID, int* status) {
    if (withID || !resource || !resource->hasID) return find_or_add(resource, withID != 0, status);
    HTTPResource bare;
    if (!HTTPResource_copy(&bare, resource)) {
        if (status) *status = -10;
        return nullptr;
    }
    HTTPResource_setID(&bare, nullptr);
    return find_or_add(&bare, false, status);
}

int HTTPResourceTree_update(const HTTPResource* resource) {
    if (!resource || !store.tree) return -10;
    WriteLock guard(store.lock);
    AVLNode* node = avltree_find(store.tree, resource->key.c_str());
    if (!node) return -10;
    if (avltree_replace(store.tree, node, resource) != 0) {
        CVLog_osError(__LINE__, ENOMEM, kModule, "update", "allocation error");
        return -10;
    }
    store.changes.fetch_add(1);
    return 0;
}

HTTPResource* HTTPResourceTree_find(const char* key) {
    if (!key || !store.tree) return nullptr;
    ReadLock guard(store.lock);
    AVLNode* node = avltree_find(store.tree, key);
    return node ? copy_out(node) : nullptr;
}

int HTTPResourceTree_contains(const char* key) {
    if (!key || !store.tree) return 0;
    ReadLock guard(store.lock);
    return avltree_find(store.tree, key) ? 1 : 0;
}

long HTTPResourceTree_count() {
    if (!store.tree) return 0;
    ReadLock guard(store.lock);
    return store.count;
}

long HTTPResourceTree_maxResourceLen() {
    if (!store.tree) return 0;
    ReadLock guard(store.lock);
    return store.maxResourceLen;
}

void HTTPResourceTree_setLimit(long maxResources) {
    store.limit = maxResources;
    store.limitLogged = false;
}

long HTTPResourceTree_limit() { return store.limit.load(); }

void HTTPResourceTree_setSaveInterval(unsigned seconds) { store.saveInterval = seconds; }

int HTTPResourceTree_save_tree() {
    if (!store.tree || !store.saveAllowed) return 0;
    std::lock_guard<std::mutex> saving(store.saveMutex);
    std::string path = file_path();
    if (path.empty()) {
        CVLog_error(kModule, "save_tree", "%s failed.", "tree file name");
        return 0;
    }

    // Copy the records under the read lock, write the file without it, so
    // learning goes on while the disk works.
    std::vector<Snapshot> records;
    long maxLen = 0;
    unsigned long changes = 0;
    try {
        ReadLock guard(store.lock);
        changes = store.changes.load();
        maxLen = store.maxResourceLen;
        records.reserve(static_cast<size_t>(store.count));
        for (AVLNode* n = avltree_next(avltree_head(store.tree)); n; n = avltree_next(n)) {
            const HTTPResource* r = static_cast<const HTTPResource*>(n->item);
            records.push_back(Snapshot{r->key, r->ID, r->hasID, r->hff != 0, r->created});
        }
    } catch (const std::bad_alloc&) {
        CVLog_error(kModule, "save_tree", "%s failed.", "new");
        return 0;
    }

    if (vl_log_at(2))
        CVLog_msg(kModule, "save_tree", "saving %ld nodes to '%s'", static_cast<long>(records.size()),
                  path.c_str());

    make_parent_folders(path);
    std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
        int err = errno;
        CVLog_error(kModule, "save_tree", "could not open %s - %d %s", temp.c_str(), err, strerror(err));
        return 0;
    }
    FILE* f = fdopen(fd, "w");
    if (!f) {
        int err = errno;
        close(fd);
        unlink(temp.c_str());
        CVLog_error(kModule, "save_tree", "could not open %s - %d %s", temp.c_str(), err, strerror(err));
        return 0;
    }

    bool ok = fprintf(f, "vX-%d\n%ld\n%ld\n", kFileVersion, static_cast<long>(records.size()), maxLen) > 0;
    std::string line;
    for (const Snapshot& s : records) {
        if (!ok) break;
        line.clear();
        if (s.hff) line += "hff=1, ";
        append_escaped(line, s.key);
        if (s.hasID) {
            line += ", ";
            append_escaped(line, s.id);
        }
        line += '\n';
        ok = fwrite(line.data(), 1, line.size(), f) == line.size() &&
             fprintf(f, "%" PRId64 "\n", s.created) > 0;
    }
    ok = ok && fflush(f) == 0 && fsync(fileno(f)) == 0;
    int err = errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && store.damaged) {
        // Keep the damaged file for inspection before it is replaced.
        std::string kept = path + ".damaged";
        unlink(kept.c_str());
        if (link(path.c_str(), kept.c_str()) == 0)
            CVLog_error(kModule, "save_tree", "the damaged file was kept as '%s'", kept.c_str());
        store.damaged = false;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        CVLog_error(kModule, "save_tree", "could not write %s - %d %s", path.c_str(), err, strerror(err));
        return 0;
    }
    sync_folder(path);
    store.savedChanges = changes;
    store.rewrite = false;
    return 1;
}

int HTTPResourceTree_save_if_changed() {
    {
        std::lock_guard<std::mutex> saving(store.saveMutex);
        if (store.changes.load() == store.savedChanges && !store.rewrite) return 1;
    }
    return HTTPResourceTree_save_tree();
}

int HTTPResourceTree_load_tree() {
    if (!store.tree) return 0;
    std::string path = file_path();
    if (path.empty()) {
        CVLog_error(kModule, "load_tree", "%s failed.", "tree file name");
        return 0;
    }
    FILE* f = fopen(path.c_str(), "re");
    if (!f) {
        int err = errno;
        if (err == ENOENT) {
            if (vl_log_at(2)) CVLog_msg(kModule, "load_tree", "%s does not exist", path.c_str());
        } else {
            CVLog_error(kModule, "load_tree", "Could not open %s - %d %s", path.c_str(), err, strerror(err));
        }
        return 1;
    }
    if (vl_log_at(2)) CVLog_msg(kModule, "load_tree", "loading '%s'", path.c_str());

    std::string line;
    long lineNumber = 1;
    int version = 0;
    if (read_line(f, &line) == 1 && line.size() > 1 && line[0] == 'v') {
        size_t dash = line.find('-');
        long long v = 0;
        if (dash != std::string::npos && parse_number(line.substr(dash + 1), &v) && (v == 1 || v == 2))
            version = static_cast<int>(v);
    }
    if (!version) {
        fclose(f);
        CVLog_error(kModule, "load_tree", "read version failed");
        return 0;
    }

    auto damaged = [&](const char* why) {
        store.damaged = true;
        CVLog_error(kModule, "load_tree", "%s: line %ld is damaged (%s); %ld resources were read before it",
                    path.c_str(), lineNumber, why, store.count);
    };

    long long number = 0;
    ++lineNumber;
    int got = read_line(f, &line);
    if (got == 1 && parse_number(line, &number)) {
        if (vl_log_at(2)) CVLog_msg(kModule, "load_tree", "loading %ld nodes", static_cast<long>(number));
        ++lineNumber;
        got = read_line(f, &line);
        if (got == 1 && parse_number(line, &number) && number >= 0 && number <= HTTPRESOURCE_MAX_KEY) {
            WriteLock guard(store.lock);
            if (number > store.maxResourceLen) store.maxResourceLen = static_cast<long>(number);
        } else if (got != 0) {
            damaged("not a length");
            got = 0;
        }
    } else if (got != 0) {
        damaged("not a count");
        got = 0;
    }

    bool ok = true;
    HTTPResource* work = got == 1 ? HTTPResource_new() : nullptr;
    if (got == 1 && !work) ok = false;
    while (ok && work) {
        ++lineNumber;
        int status = read_line(f, &line);
        if (status == 0) break;
        if (status < 0) {
            damaged(status == -1 ? "no line end" : "too long");
            break;
        }
        HTTPResource_reset(work);
        std::string rest = line;
        if (rest.compare(0, 7, "hff=1, ") == 0) {
            HTTPResource_setHff(work, 1);
            rest.erase(0, 7);
        }
        std::string keyText, idText;
        bool hasID = false;
        if (version == 1) {
            size_t comma = rest.rfind(", ");
            hasID = comma != std::string::npos;
            keyText = hasID ? rest.substr(0, comma) : rest;
            if (hasID) idText = rest.substr(comma + 2);
        } else {
            size_t comma = rest.find(", ");
            hasID = comma != std::string::npos;
            std::string rawKey = hasID ? rest.substr(0, comma) : rest;
            std::string rawID = hasID ? rest.substr(comma + 2) : std::string();
            if (!unescape(rawKey, &keyText) || (hasID && !unescape(rawID, &idText))) {
                damaged("bad escape");
                break;
            }
        }
        if (hasID && !valid_id(idText)) {
            damaged("bad identifier");
            break;
        }
        ++lineNumber;
        long long created = 0;
        status = read_line(f, &line);
        if (status != 1 || !parse_number(line, &created)) {
            damaged(status == 0 ? "record without time" : "bad time");
            break;
        }
        std::string key;
        if (!canonical_key_of(keyText, &key)) {
            // A key no browser could request is of no use; the rest is sound.
            if (vl_log_at(2))
                CVLog_msg(kModule, "load_tree", "line %ld: key '%s' dropped", lineNumber - 1,
                          CVLog_escape(keyText.c_str()).c_str());
            continue;
        }
        if (!HTTPResource_setKey(work, key.c_str())) {
            ok = false;
            break;
        }
        if (!HTTPResource_setID(work, hasID ? idText.c_str() : nullptr)) {
            ok = false;
            break;
        }
        HTTPResource_setCreated(work, created);
        int inserted;
        {
            WriteLock guard(store.lock);
            inserted = insert_locked(work, nullptr);
        }
        if (inserted == HTTPRESOURCETREE_REFUSED) break;
        if (inserted != 0) {
            CVLog_error(kModule, "load_tree", "insert failed %d", inserted);
            ok = false;
        }
    }
    HTTPResource_delete(work);
    fclose(f);
    // A clean file in the current form needs no rewrite until something is learned.
    std::lock_guard<std::mutex> saving(store.saveMutex);
    store.savedChanges = store.changes.load();
    store.rewrite = version != kFileVersion || store.damaged;
    return ok ? 1 : 0;
}

HTTPResource* VLCommon_addResource(const char* key, int noID) {
    if (!key) return nullptr;
    std::string canonical;
    std::string target = std::string("/") + key;
    if (!HTTPResource_canonicalKey(target.c_str(), &canonical)) {
        if (vl_log_at(3))
            CVLog_msg("VLCommon", "addResource", "'%s' cannot be learned", CVLog_escape(key).c_str());
        return nullptr;
    }
    HTTPResource r;
    r.created = static_cast<int64_t>(time(nullptr));
    if (!HTTPResource_setKey(&r, canonical.c_str())) {
        CVLog_error("VLCommon", "addResource", "set key failed.");
        return nullptr;
    }
    int status = 0;
    HTTPResource* stored =
        HTTPResourceTree_learn(&r, noID == 0 && has_query(canonical.c_str()) ? 1 : 0, &status);
    if (!stored && status != HTTPRESOURCETREE_REFUSED) CVLog_error("VLCommon", "addResource", "insert failed");
    return stored;
}
