#include "HTMLDocIDTree.h"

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
const size_t kMaxIDs = 4096;
const size_t kMaxLine = (kMaxIDs + 4) * (4 * HTMLFORM_MAX_ID + 1);

void* copy_record(const void* r) { return HTMLDocID_copy(static_cast<const HTMLDocID*>(r)); }
void free_record(void* r) { HTMLDocID_delete(static_cast<HTMLDocID*>(r)); }
const char* key_of(const void* r) {
    const HTMLDocID* d = static_cast<const HTMLDocID*>(r);
    return d->id ? d->id->c_str() : "";
}
uint64_t owner_of(const void* r) { return static_cast<const HTMLDocID*>(r)->owner; }

size_t text_bytes(const std::string& t) { return t.capacity() > 15 ? t.capacity() + 1 : 0; }

size_t size_of(const void* r) {
    const HTMLDocID* d = static_cast<const HTMLDocID*>(r);
    size_t bytes = sizeof(HTMLDocID) + (d->id ? text_bytes(*d->id) : 0) + d->form_ids.capacity() * sizeof(std::string);
    for (const std::string& id : d->form_ids) bytes += text_bytes(id);
    return bytes;
}

// A page the store lets go of by itself takes its forms along, so no form
// outlives the record through which it is forgotten. (Lock order: the
// document store, then the form store.)
void dropped(const void* r) {
    for (const std::string& id : static_cast<const HTMLDocID*>(r)->form_ids) HTMLFormTree_remove(id.c_str());
}

bool write_record(const void* record, int64_t, std::string* out) {
    HTMLDocIDTree_write_doc(static_cast<const HTMLDocID*>(record), out);
    return true;
}

int read_record(VLStoreLines* in, int version, void** record, int64_t*, const char** why) {
    return VLStore_readInto<HTMLDocID>(record, why,
                                       [&](HTMLDocID* rec) { return HTMLDocIDTree_read_doc(in, version, rec, why); });
}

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

struct Settings {
    long docs = 200000;
    size_t bytes = 64u << 20;
    long ownerDocs = 25000;
    size_t ownerBytes = 8u << 20;
};
Settings settings;
VLStore* store = nullptr;

struct Expiry {
    int64_t now;
    int64_t age;
    std::vector<std::string>* formIDs;
    bool failed = false;
};

bool expired(const void* record, int64_t, void* arg) {
    const HTMLDocID* rec = static_cast<const HTMLDocID*>(record);
    Expiry* e = static_cast<Expiry*>(arg);
    // Unsigned, so a creation time ahead of the clock counts as old.
    uint32_t elapsed = static_cast<uint32_t>(e->now - rec->created);
    if (static_cast<int64_t>(elapsed) <= e->age) return false;
    try {
        e->formIDs->insert(e->formIDs->end(), rec->form_ids.begin(), rec->form_ids.end());
    } catch (const std::bad_alloc&) {
        e->failed = true;
        return false;
    }
    return true;
}

}  // namespace

void HTMLDocIDTree_write_doc(const HTMLDocID* rec, std::string* out) {
    if (!rec) return;
    std::string line;
    HTMLStoreLine_text(&line, rec->id ? *rec->id : std::string());
    HTMLStoreLine_number(&line, rec->created);
    HTMLStoreLine_number(&line, static_cast<int64_t>(rec->owner));
    HTMLStoreLine_number(&line, static_cast<int64_t>(rec->form_ids.size()));
    for (const std::string& id : rec->form_ids) HTMLStoreLine_text(&line, id);
    out->append(line).append("\n");
}

int HTMLDocIDTree_read_doc(VLStoreLines* in, int version, HTMLDocID* rec, const char** why) {
    std::string line;
    int status = VLStoreLines_next(in, &line);
    if (status == 0) return 0;
    if (status < 0) return VLStore_damaged(why, status == -1 ? "no line end" : "too long");
    // Version 2 has no client item.
    const size_t head = version >= 3 ? 4 : 3;
    try {
        std::vector<std::string_view> items = HTMLStoreLine_split(line);
        if (items.size() < head) return VLStore_damaged(why, "too few items");
        std::string id;
        long long created = 0, owner = 0, count = 0;
        if (!HTMLStoreLine_get(items[0], &id) || id.empty() || id.size() > HTMLFORM_MAX_ID ||
            !VLStore_parseNumber(items[1], &created) || (head == 4 && !VLStore_parseNumber(items[2], &owner)) ||
            !VLStore_parseNumber(items[head - 1], &count))
            return VLStore_damaged(why, "bad document item");
        if (count < 0 || static_cast<size_t>(count) > kMaxIDs || items.size() != head + static_cast<size_t>(count))
            return VLStore_damaged(why, "form count does not match");
        rec->id = std::move(id);
        rec->created = created;
        rec->owner = static_cast<uint64_t>(owner);
        rec->form_ids.clear();
        for (size_t i = head; i < items.size(); ++i) {
            std::string formID;
            if (!HTMLStoreLine_get(items[i], &formID) || formID.size() > HTMLFORM_MAX_ID)
                return VLStore_damaged(why, "bad form identifier");
            rec->form_ids.push_back(std::move(formID));
        }
    } catch (const std::bad_alloc&) {
        return VLStore_damaged(why, "out of memory");
    }
    return 1;
}

int HTMLDocIDTree_new() {
    VLStoreLimits limits;
    limits.records = settings.docs;
    limits.bytes = settings.bytes;
    limits.ownerRecords = settings.ownerDocs;
    limits.ownerBytes = settings.ownerBytes;
    return VLStore_start(&store, &kDocType, limits, 60);
}

void HTMLDocIDTree_delete() { VLStore_stop(&store); }

int HTMLDocIDTree_insert(const HTMLDocID* rec) {
    if (!rec || !rec->id || rec->id->empty() || !store) return -10;
    if (rec->form_ids.size() > kMaxIDs) return -10;
    if (vl_log_at(4)) CVLog_msg(kModule, "insert", "inserting id '%s'", rec->id->c_str());
    if (VLStore_update(store, rec) == 0) return 0;
    int r = VLStore_insert(store, rec);
    return r == VLSTORE_REFUSED ? -10 : r;
}

HTMLDocID* HTMLDocIDTree_find(const char* id) {
    if (!id || !store) return nullptr;
    if (vl_log_at(4)) CVLog_msg(kModule, "find", "searching for key '%s'", CVLog_escape(id).c_str());
    return static_cast<HTMLDocID*>(VLStore_find(store, id));
}

int HTMLDocIDTree_remove(const char* id) {
    if (!id || !store) return 0;
    if (vl_log_at(4)) CVLog_msg(kModule, "remove", "removing id '%s'", CVLog_escape(id).c_str());
    return VLStore_remove(store, id);
}

long HTMLDocIDTree_count() { return store ? VLStore_count(store) : 0; }

long HTMLDocIDTree_expire(int64_t now, int64_t age, std::vector<std::string>* formIDs) {
    if (!store || !formIDs) return 0;
    Expiry e{now, age, formIDs};
    return VLStore_removeIf(store, expired, &e);
}

void HTMLDocIDTree_setLimit(long limit) {
    settings.docs = limit;
    if (store) VLStore_setLimit(store, limit);
}

void HTMLDocIDTree_setOwnerLimits(long docs, size_t bytes) {
    settings.ownerDocs = docs;
    settings.ownerBytes = bytes;
    if (store) VLStore_setOwnerLimits(store, docs, bytes);
}

int HTMLDocIDTree_save_tree() { return store ? VLStore_save(store) : 0; }
