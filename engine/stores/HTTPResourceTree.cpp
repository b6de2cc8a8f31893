/*
 * Binds learned resources to the generic VLStore: kResourceType tells the store how to copy, free,
 * key, size, write and read an HTTPResource, and the module functions pass through to one store
 * pointer that init creates and fini frees. Each record is written as two lines, a key line
 * (escaped from version 2 on) and a times line, and every key read is put through canonical form
 * again before it is kept. The learning paths differ only in where a stored record's identifier
 * comes from. Settings outlive the store and are applied at each init.
 */
#include "HTTPResourceTree.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <atomic>
#include <new>
#include <string>

#include "CVLog.h"
#include "HTTPResource.h"
#include "VLCommon.h"
#include "VLProcess.h"
#include "VLStore.h"

namespace {

// Version 1 files hold their fields as plain text; version 2 escapes them;
// version 3 adds the time a page last offered the resource.
const int kFileVersion = 3;

// Records not offered by any page for this long are dropped.
const int64_t kDefaultRetention = 30 * 24 * 3600;

// ---- the record as the store sees it ----

void free_record(void* record) { HTTPResource_delete(static_cast<HTTPResource*>(record)); }

const char* key_of(const void* record) { return static_cast<const HTTPResource*>(record)->key.c_str(); }

// Two lines: "[hff=1, ]key[, identifier]" and "created offered".
bool write_record(const void* record, int64_t offered, std::string* out) {
    const HTTPResource* r = static_cast<const HTTPResource*>(record);
    if (r->hff) out->append("hff=1, ");
    // A key "hff=1" followed by its identifier would read as the flag: its
    // first byte goes escaped.
    std::string_view key = r->key;
    // Without this, a key "hff=1" with identifier "abc" would be written "hff=1, abc" and read
    // back as the flag with key "abc"; writing "\x68ff=1" fails the reader's prefix test and
    // unescapes to the same key.
    if (key.substr(0, 5) == "hff=1") {
        out->append("\\x68");
        key.remove_prefix(1);
    }
    VLStore_appendEscaped(out, key);
    if (r->hasID) {
        out->append(", ");
        VLStore_appendEscaped(out, r->ID);
    }
    char times[64];
    // The store passes the offered time already divided from milliseconds to seconds.
    snprintf(times, sizeof times, "\n%" PRId64 " %" PRId64 "\n", r->created, offered);
    out->append(times);
    return true;
}

bool valid_id(const std::string& id) {
    // An identifier is 1 to 64 ASCII letters and digits; anything else marks the line damaged.
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

int read_record(VLStoreLines* in, int version, void** record, int64_t* offered, const char** why) {
    std::string line;
    int status = VLStoreLines_next(in, &line);
    if (status == 0) return VLSTORE_READ_END;
    if (status < 0) return VLStore_damaged(why, status == -1 ? "no line end" : "too long");
    std::string_view rest = line;
    bool hff = rest.substr(0, 7) == "hff=1, ";
    if (hff) rest.remove_prefix(7);
    std::string keyText, idText;
    bool hasID;
    // Version 1 fields are raw, so the last ", " splits key from identifier; later versions escape
    // commas, so the first ", " is the separator.
    if (version == 1) {
        size_t comma = rest.rfind(", ");
        hasID = comma != std::string_view::npos;
        keyText = rest.substr(0, hasID ? comma : rest.size());
        if (hasID) idText = rest.substr(comma + 2);
    } else {
        size_t comma = rest.find(", ");
        hasID = comma != std::string_view::npos;
        if (!VLStore_unescape(rest.substr(0, hasID ? comma : rest.size()), &keyText) ||
            (hasID && !VLStore_unescape(rest.substr(comma + 2), &idText)))
            return VLStore_damaged(why, "bad escape");
    }
    if (hasID && !valid_id(idText)) return VLStore_damaged(why, "bad identifier");

    status = VLStoreLines_next(in, &line);
    if (status != 1) return VLStore_damaged(why, status == 0 ? "record without time" : "bad time");
    std::string_view times = line;
    long long created = 0, seen = 0;
    // Version 3 times read "created offered", e.g. "100 250" gives created 100 and offered 250;
    // older files hold only created, and *offered keeps the value the loader set before the call.
    size_t space = version >= 3 ? times.find(' ') : std::string_view::npos;
    if (version >= 3 && (space == std::string_view::npos || !VLStore_parseNumber(times.substr(space + 1), &seen)))
        return VLStore_damaged(why, "bad time");
    if (!VLStore_parseNumber(times.substr(0, space), &created)) return VLStore_damaged(why, "bad time");
    if (version >= 3) *offered = seen;

    // Files of version 1 hold keys in another form; a key no browser could
    // request is of no use, and the rest of the file is sound.
    std::string key;
    std::string target = "/" + keyText;
    if (!HTTPResource_canonicalKey(target.c_str(), &key)) {
        // Both lines of the record are read by now, so the key line is the one before the current
        // number.
        if (vl_log_at(2))
            CVLog_msg("HTTPResourceTree", "load_tree", "line %ld: key '%s' dropped", VLStoreLines_number(in) - 1,
                      CVLog_escape(keyText.c_str()).c_str());
        // Dropped, not damaged: the loader goes on with the next record.
        return VLSTORE_READ_DROPPED;
    }
    HTTPResource* r = new (std::nothrow) HTTPResource();
    if (!r || !HTTPResource_setKey(r, key.c_str()) || !HTTPResource_setID(r, hasID ? idText.c_str() : nullptr)) {
        HTTPResource_delete(r);
        return VLStore_damaged(why, "out of memory");
    }
    HTTPResource_setHff(r, hff);
    HTTPResource_setCreated(r, created);
    *record = r;
    return VLSTORE_READ_RECORD;
}


size_t size_of(const void* record) {
    const HTTPResource* r = static_cast<const HTTPResource*>(record);
    // Counts the struct and the heap bytes of key and identifier; the store adds its own per-entry
    // overhead on top.
    return sizeof(HTTPResource) + VLStore_heapBytes(r->key) + VLStore_heapBytes(r->ID);
}

// "<count>" and "<longest key>" after the version line.
void write_header(VLStore* store, long count, long longestKey, std::string* out) {
    VLStore_writeCount(store, count, longestKey, out);
    // The longest key length follows the count so a reader learns it before any record.
    out->append(std::to_string(longestKey)).append("\n");
}

bool read_header(VLStore* store, VLStoreLines* in, int version, const char** why) {
    if (!VLStore_readCount(store, in, version, why)) return false;
    std::string line;
    long long number = 0;
    int got = VLStoreLines_next(in, &line);
    // No second header line means the file ends here, which is read as an empty store.
    if (got == 0) return true;
    // A length above HTTPRESOURCE_MAX_KEY could never come from a key that is looked up, so the
    // header is taken as damaged.
    if (got != 1 || !VLStore_parseNumber(line, &number) || number < 0 || number > HTTPRESOURCE_MAX_KEY) {
        *why = "not a length";
        return false;
    }
    VLStore_noteKeyLength(store, static_cast<long>(number));
    return true;
}

const VLStoreType kResourceType = {
    "HTTPResourceTree",
    "sbmr.dat",
    "resources",
    kFileVersion,
    1,
    HTTPRESOURCE_MAX_LEARNED,
    // A record line holds at most a key and an identifier, each byte of
    // which may be written as four characters.
    4 * HTTPRESOURCE_MAX_KEY + 512,
    false,
    VLStore_copyInto<HTTPResource, HTTPResource_copy>,
    free_record,
    key_of,
    write_record,
    read_record,
    write_header,
    read_header,
    size_of,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // Every link of every page and every request is looked up here.
    16,
};

struct Settings {
    // Defaults, used at each init; the setters below change them and the running store at once.
    long limit = 100000;
    size_t bytes = HTTPRESOURCETREE_MAX_BYTES;
    int64_t retention = kDefaultRetention;
    unsigned saveInterval = 60;
};

Settings settings;
VLStore* store = nullptr;
// Each start of the store begins a new epoch of its drop count.
std::atomic<uint64_t> epoch{0};

// Called by the store only when the key is not stored yet, before the write lock; the copy it
// returns is adopted by the store, and returning none makes the add fail with -10.
void* with_fresh_id(const void* record) {
    HTTPResource* r = static_cast<HTTPResource*>(kResourceType.copy(record));
    char* id = r ? HTTPResource_generate_id() : nullptr;
    bool ok = id && HTTPResource_setID(r, id);
    free(id);
    if (!ok) {
        HTTPResource_delete(r);
        return nullptr;
    }
    return r;
}

}  // namespace

int HTTPResourceTree_init() {
    // Bumped at both start and end, so the generation changes across a restart even though the new
    // store's drop count begins again.
    epoch.fetch_add(1);
    VLStoreLimits limits;
    limits.records = settings.limit;
    limits.bytes = settings.bytes;
    limits.retention = settings.retention;
    return VLStore_start(&store, &kResourceType, limits, settings.saveInterval);
}

void HTTPResourceTree_fini() {
    epoch.fetch_add(1);
    VLStore_stop(&store);
}

// The epoch sits 40 bits up and the drop count is XORed in: epoch 2 with 5 drops gives (2 << 40) ^
// 5.
uint64_t HTTPResourceTree_generation() { return (epoch.load() << 40) ^ VLStore_drops(store); }

int HTTPResourceTree_insert(const HTTPResource* resource) {
    // -10 both for a null resource and for a store not started.
    return resource && store ? VLStore_insert(store, resource) : -10;
}

HTTPResource* HTTPResourceTree_add(const HTTPResource* resource, int* status) {
    if (!resource || !store) {
        if (status) *status = -10;
        return nullptr;
    }
    return static_cast<HTTPResource*>(VLStore_add(store, resource, nullptr, status));
}

HTTPResource* HTTPResourceTree_learn(const HTTPResource* resource, int withID, int* status) {
    if (!resource || !store) {
        if (status) *status = -10;
        return nullptr;
    }
    if (withID) return static_cast<HTTPResource*>(VLStore_add(store, resource, with_fresh_id, status));
    // Without withID and without an identifier the resource can go in as it is.
    if (!resource->hasID) return static_cast<HTTPResource*>(VLStore_add(store, resource, nullptr, status));
    // A resource carrying its own identifier is copied and stripped first, so a new record never
    // keeps the caller's identifier.
    HTTPResource bare;
    if (!HTTPResource_copy(&bare, resource)) {
        if (status) *status = -10;
        return nullptr;
    }
    HTTPResource_setID(&bare, nullptr);
    return static_cast<HTTPResource*>(VLStore_add(store, &bare, nullptr, status));
}

int HTTPResourceTree_learnKey(std::string* key, int embedded, int withID, std::string* id) {
    if (!key || !id || !store) return -10;
    HTTPResource r;
    r.created = static_cast<int64_t>(time(nullptr));
    r.kind = embedded ? 1 : 0;
    // Lends the caller's string to the temporary record instead of copying it; the swap back runs
    // on success and after a caught bad_alloc alike.
    std::swap(r.key, *key);
    int status = -10;
    try {
        status = VLStore_addVisit(
            store, &r, withID ? with_fresh_id : nullptr,
            [](const void* stored, void* arg) {
                const HTTPResource* found = static_cast<const HTTPResource*>(stored);
                std::string* out = static_cast<std::string*>(arg);
                // Runs under the shard's lock for the record found or the one just stored, so the
                // identifier read is the one kept under the key.
                if (found->hasID)
                    out->assign(found->ID);
                else
                    out->clear();
            },
            id);
    } catch (const std::bad_alloc&) {
        // Assigning the identifier in the visitor can throw bad_alloc, and must not leave through
        // the store's locks unreported.
        status = -10;
    }
    std::swap(r.key, *key);
    return status;
}

int HTTPResourceTree_update(const HTTPResource* resource) { return VLStore_update(store, resource); }

HTTPResource* HTTPResourceTree_find(const char* key) {
    return static_cast<HTTPResource*>(VLStore_find(store, key));
}

int HTTPResourceTree_contains(const char* key) { return VLStore_contains(store, key); }

long HTTPResourceTree_count() { return VLStore_count(store); }

long HTTPResourceTree_maxResourceLen() { return VLStore_longestKey(store); }

// The limit is kept for the next init as well as applied to the live store.
void HTTPResourceTree_setLimit(long maxResources) {
    settings.limit = maxResources;
    VLStore_setLimit(store, maxResources);
}

long HTTPResourceTree_limit() { return settings.limit; }

void HTTPResourceTree_setByteLimit(size_t bytes) {
    settings.bytes = bytes;
    VLStore_setByteLimit(store, bytes);
}

size_t HTTPResourceTree_bytes() { return VLStore_bytes(store); }

void HTTPResourceTree_setRetention(int64_t seconds) {
    settings.retention = seconds;
    VLStore_setRetention(store, seconds);
}

long HTTPResourceTree_expire(int64_t now) { return VLStore_expire(store, now); }

void HTTPResourceTree_setSaveInterval(unsigned seconds) { settings.saveInterval = seconds; }

int HTTPResourceTree_save_tree() { return VLStore_save(store); }

int HTTPResourceTree_save_if_changed() { return VLStore_saveIfChanged(store); }

int HTTPResourceTree_load_tree() { return VLStore_load(store); }

HTTPResource* VLCommon_addResource(const char* key, int noID) {
    if (!key) return nullptr;
    std::string canonical;
    // canonicalKey takes a request target beginning with "/" and gives the key without it.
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
    // A refused key (longer than HTTPRESOURCE_MAX_LEARNED) is expected and not logged as an error.
    if (!stored && status != HTTPRESOURCETREE_REFUSED) CVLog_error("VLCommon", "addResource", "insert failed");
    return stored;
}
