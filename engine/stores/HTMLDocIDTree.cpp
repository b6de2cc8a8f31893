/*
 * Keeps the pages that issued forms in a single VLStore instance, saved to "sbmd.dat". On insert,
 * callers' HTMLDocID values are turned into DocView records by view_of. On find and expiry they
 * are turned back by fill_rec, so callers only ever hold copies. kDocType supplies the store's
 * callbacks: copy, free, key, size, owner, the line format (readable from version 2) and the
 * dropped hook. That hook removes an evicted page's forms from the form store. Settings keeps the
 * limits used at start and also pushes changes to a running store.
 */
#include "HTMLDocIDTree.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

#include "CVLog.h"
#include "HTMLFormTree.h"
#include "HTMLStoreLine.h"
#include "VLProcess.h"
#include "VLStore.h"

namespace {

const char* const kModule = "HTMLDocIDTree";
// One line per page: identifier, creation time, form count, then the form
// identifiers; version 3 writes the client after the creation time.
const int kFileVersion = 3;
// Most forms one page may hold; enforced both on insert and when reading the file.
const size_t kMaxIDs = 4096;
// Room for every item of a full line, 4096 forms plus the four head items, at four bytes per
// identifier character plus a separator: 4100 × 325 = 1332500 bytes.
const size_t kMaxLine = (kMaxIDs + 4) * (4 * HTMLFORM_MAX_ID + 1);

// What the store holds per page: the identifiers in place.
struct DocView {
    VLStoreText id;
    int64_t created = 0;
    uint64_t owner = 0;
    std::vector<VLStoreText> forms;
};

// Returns null instead of throwing when memory runs out.
void* copy_record(const void* r) {
    try {
        return new DocView(*static_cast<const DocView*>(r));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void free_record(void* r) { delete static_cast<DocView*>(r); }
const char* key_of(const void* r) { return static_cast<const DocView*>(r)->id.c_str(); }
uint64_t owner_of(const void* r) { return static_cast<const DocView*>(r)->owner; }

// An estimate of the bytes a record holds, counted against the store's byte limits: the struct,
// the id's heap, the vector's capacity, and each form id's heap.
size_t size_of(const void* r) {
    const DocView* d = static_cast<const DocView*>(r);
    size_t bytes = sizeof(DocView) + d->id.heapBytes() + d->forms.capacity() * sizeof(VLStoreText);
    for (const VLStoreText& id : d->forms) bytes += id.heapBytes();
    return bytes;
}

// A page the store lets go of by itself takes its forms along, so no form
// outlives the record through which it is forgotten. (Lock order: the
// document store, then the form store.)
void dropped(const void* r) {
    // Each form is removed by its identifier. Per the lock order above, the form store is taken
    // while the document store is held.
    for (const VLStoreText& id : static_cast<const DocView*>(r)->forms) HTMLFormTree_remove(id.c_str());
}

// The caller's record of a stored page (may throw std::bad_alloc).
void fill_rec(const DocView& d, HTMLDocID* rec) {
    rec->id = std::string(d.id.view());
    rec->created = d.created;
    rec->owner = d.owner;
    rec->form_ids.clear();
    rec->form_ids.reserve(d.forms.size());
    for (const VLStoreText& id : d.forms) rec->form_ids.emplace_back(id.view());
}

std::unique_ptr<DocView> view_of(const HTMLDocID& rec) {
    // A record with no identifier becomes an empty key. The result is null when memory runs out.
    auto d = std::unique_ptr<DocView>(new (std::nothrow) DocView());
    if (!d) return nullptr;
    try {
        d->id.assign(rec.id ? std::string_view(*rec.id) : std::string_view());
        d->created = rec.created;
        d->owner = rec.owner;
        d->forms.resize(rec.form_ids.size());
        for (size_t i = 0; i < rec.form_ids.size(); ++i) d->forms[i].assign(rec.form_ids[i]);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return d;
}

// One line per page: identifier, creation time, client, form count, then
// the form identifiers.
bool write_record(const void* record, int64_t, std::string* out) {
    // A page "d1" with two forms writes five items: d1, created, owner, 2, then both form ids.
    const DocView* d = static_cast<const DocView*>(record);
    std::string line;
    HTMLStoreLine_text(&line, d->id.view());
    HTMLStoreLine_number(&line, d->created);
    HTMLStoreLine_number(&line, static_cast<int64_t>(d->owner));
    HTMLStoreLine_number(&line, static_cast<int64_t>(d->forms.size()));
    for (const VLStoreText& id : d->forms) HTMLStoreLine_text(&line, id.view());
    out->append(line).append("\n");
    return true;
}

// Reads one line and builds a record from it, rejecting any line whose items do not fit the
// expected layout.
int read_record(VLStoreLines* in, int version, void** record, int64_t*, const char** why) {
    std::string line;
    int status = VLStoreLines_next(in, &line);
    if (status == 0) return VLSTORE_READ_END;
    // -1 means the file ended mid-line; any other negative means the line was longer than the
    // limit.
    if (status < 0) return VLStore_damaged(why, status == -1 ? "no line end" : "too long");
    // Version 2 has no client item.
    const size_t head = version >= 3 ? 4 : 3;
    auto d = std::unique_ptr<DocView>(new (std::nothrow) DocView());
    if (!d) return VLStore_damaged(why, "out of memory");
    try {
        std::vector<std::string_view> items = HTMLStoreLine_split(line);
        if (items.size() < head) return VLStore_damaged(why, "too few items");
        std::string id;
        long long created = 0, owner = 0, count = 0;
        // The id must be non-empty and at most HTMLFORM_MAX_ID characters, and every number must
        // parse.
        if (!HTMLStoreLine_get(items[0], &id) || id.empty() || id.size() > HTMLFORM_MAX_ID ||
            !VLStore_parseNumber(items[1], &created) || (head == 4 && !VLStore_parseNumber(items[2], &owner)) ||
            !VLStore_parseNumber(items[head - 1], &count))
            return VLStore_damaged(why, "bad document item");
        // The count must match exactly. A version-3 line with count 2 needs 4 + 2 = 6 items, and 5
        // or 7 are damage.
        if (count < 0 || static_cast<size_t>(count) > kMaxIDs || items.size() != head + static_cast<size_t>(count))
            return VLStore_damaged(why, "form count does not match");
        d->id.assign(id);
        d->created = created;
        // The owner was written as a signed number, so this cast restores the original unsigned
        // value.
        d->owner = static_cast<uint64_t>(owner);
        d->forms.resize(static_cast<size_t>(count));
        for (size_t i = head; i < items.size(); ++i) {
            std::string formID;
            if (!HTMLStoreLine_get(items[i], &formID) || formID.size() > HTMLFORM_MAX_ID)
                return VLStore_damaged(why, "bad form identifier");
            d->forms[i - head].assign(formID);
        }
    } catch (const std::bad_alloc&) {
        return VLStore_damaged(why, "out of memory");
    }
    *record = d.release();
    return VLSTORE_READ_RECORD;
}

// Damaged lines are skipped rather than failing the whole load, and files from version 2 onward
// are read.
const VLStoreType kDocType = {
    .module = kModule,
    .fileName = "sbmd.dat",
    .noun = "documents",
    .version = kFileVersion,
    .oldestVersion = 2,
    .maxKey = HTMLFORM_MAX_ID,
    .maxLine = kMaxLine,
    .skipDamaged = true,
    .copy = copy_record,
    .free = free_record,
    .key = key_of,
    .write = write_record,
    .read = read_record,
    .writeHeader = VLStore_writeCount,
    .readHeader = VLStore_readCount,
    .size = size_of,
    .shared = nullptr,
    .sharedTotal = nullptr,
    .owner = owner_of,
    .dropped = dropped,
    .shards = 1,
};

// Defaults matching the bounds the header states; the save interval is in seconds.
struct Settings {
    long docs = 200000;
    size_t bytes = 64u << 20;
    long ownerDocs = 25000;
    size_t ownerBytes = 8u << 20;
    unsigned saveInterval = 60;
};
Settings settings;
VLStore* store = nullptr;

struct Expiry {
    int64_t now;
    int64_t age;
    std::vector<HTMLDocID>* pages;
};

// The removeIf predicate: copies an expired record into pages before the store removes it. If the
// copy fails it answers false, so the record stays rather than vanishing unreported.
bool expired(const void* record, int64_t, void* arg) {
    const DocView* d = static_cast<const DocView*>(record);
    Expiry* e = static_cast<Expiry*>(arg);
    // A page made "later" than now (the clock was set back) is of age 0.
    const int64_t elapsed = std::max<int64_t>(0, e->now - d->created);
    // With now 1000 and age 500, a record created at 400 (elapsed 600) expires, while one created
    // at 1200 has elapsed 0 and stays.
    if (elapsed <= e->age) return false;
    try {
        HTMLDocID rec;
        fill_rec(*d, &rec);
        e->pages->push_back(std::move(rec));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// May throw std::bad_alloc; HTMLDocIDTree_find catches it.
void fill_found(const void* stored, void* arg) { fill_rec(*static_cast<const DocView*>(stored), static_cast<HTMLDocID*>(arg)); }

}  // namespace

// Only called at start, so the limits and save interval in Settings take effect here.
int HTMLDocIDTree_new() {
    VLStoreLimits limits;
    limits.records = settings.docs;
    limits.bytes = settings.bytes;
    limits.ownerRecords = settings.ownerDocs;
    limits.ownerBytes = settings.ownerBytes;
    return VLStore_start(&store, &kDocType, limits, settings.saveInterval);
}

void HTMLDocIDTree_delete() { VLStore_stop(&store); }

int HTMLDocIDTree_insert(const HTMLDocID* rec) {
    if (!rec || !rec->id || rec->id->empty() || !store) return -10;
    // A record with more forms than the file reader accepts is refused.
    if (rec->form_ids.size() > kMaxIDs) return -10;
    if (vl_log_at(4)) CVLog_msg(kModule, "insert", "inserting id '%s'", CVLog_escape(rec->id->c_str()).c_str());
    std::unique_ptr<DocView> d = view_of(*rec);
    if (!d) return -10;
    // When VLStore_update reports 0 the call ends there, and d is freed on return; otherwise
    // insertTaken takes d.
    if (VLStore_update(store, d.get()) == 0) return 0;
    int r = VLStore_insertTaken(store, d.release());
    // A refusal becomes -10; every other result is passed through as it is.
    return r == VLSTORE_REFUSED ? -10 : r;
}

HTMLDocID* HTMLDocIDTree_find(const char* id) {
    if (!id || !store) return nullptr;
    if (vl_log_at(4)) CVLog_msg(kModule, "find", "searching for key '%s'", CVLog_escape(id).c_str());
    // A fresh record is filled inside the store's visit. It is deleted when the id is not found or
    // filling runs out of memory.
    HTMLDocID* rec = new (std::nothrow) HTMLDocID();
    if (!rec) return nullptr;
    try {
        if (VLStore_visit(store, id, fill_found, rec)) return rec;
    } catch (const std::bad_alloc&) {
        CVLog_error(kModule, "find", "allocation error");
    }
    delete rec;
    return nullptr;
}

int HTMLDocIDTree_remove(const char* id) {
    if (!id || !store) return 0;
    if (vl_log_at(4)) CVLog_msg(kModule, "remove", "removing id '%s'", CVLog_escape(id).c_str());
    return VLStore_remove(store, id);
}

long HTMLDocIDTree_count() { return store ? VLStore_count(store) : 0; }

long HTMLDocIDTree_expire(int64_t now, int64_t age, std::vector<HTMLDocID>* pages) {
    // An age of zero or less removes nothing.
    if (!store || !pages || age <= 0) return 0;
    Expiry e{now, age, pages};
    return VLStore_removeIf(store, expired, &e);
}

void HTMLDocIDTree_setLimit(long limit) {
    // Kept so that a later HTMLDocIDTree_new starts with this limit too.
    settings.docs = limit;
    if (store) VLStore_setLimit(store, limit);
}

// Read only by HTMLDocIDTree_new, so a running saver keeps its old interval.
void HTMLDocIDTree_setSaveInterval(unsigned seconds) { settings.saveInterval = seconds; }

void HTMLDocIDTree_setOwnerLimits(long docs, size_t bytes) {
    settings.ownerDocs = docs;
    settings.ownerBytes = bytes;
    if (store) VLStore_setOwnerLimits(store, docs, bytes);
}

// 0 when the store has not been started.
int HTMLDocIDTree_save_tree() { return store ? VLStore_save(store) : 0; }
