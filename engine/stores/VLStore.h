// The foundation every learned store stands on: records keyed by text in
// hash tables under readers-writer locks (a lookup or an insert costs the
// same however many records are held), kept in a line file of the
// learned-data folder, written in key order. A store knows its records only through its
// VLStoreType (copy, free, key, size, owner, and how a record is written as
// lines and read back); everything else is done here, the same way for
// every store.
//
// Records handed out are private copies (type->copy) that the caller frees
// with type->free. Each stored record carries the time a page last offered
// it (set when it is added and again whenever it is added anew):
// - records not offered again within the retention period are dropped by
//   VLStore_expire, which the saver thread runs before each periodic save;
// - a store is bounded in records and in bytes. A store whose records belong
//   to clients (type->owner) gives each client a share: a client over its
//   share (records or bytes) loses its own oldest records first, and a full
//   store takes room from the clients holding the most, oldest first, so
//   nothing one client does pushes out what another holds. A store without
//   owners drops its least recently offered records (an eighth when full by
//   number), so junk learned in bulk cannot lock out what pages offer now.
//   One log line for each such round.
// - a store without owners may be split into shards, each with its own lock,
//   so lookups of different keys do not meet on one lock.
//
// The file: a first line "vX-<version>", the type's header lines, then the
// records in key order. It is written whole and replaced atomically
// (AtomicFile: temporary file, sync, rename, folder sync), so a crash never
// leaves half a file; by the saver thread whenever something changed and
// when the store is closed. A file whose first line cannot be read is never
// saved over. A damaged record is reported with its line number; reading
// stops there (or, for types whose records stand on one line, goes on after
// it), and at the next save the damaged file is kept beside the new one as
// "<file>.damaged". A file with more records than the store may hold keeps
// its most recently offered ones, and is kept as "<file>.full".
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

struct VLStore;
struct VLStoreLines;

// Result of an add the store refused on purpose (a key longer than any
// request can be). Not a failure of the caller.
enum { VLSTORE_REFUSED = -11 };

// What VLStoreType::read gives.
enum {
    VLSTORE_READ_END = 0,      // no more records
    VLSTORE_READ_RECORD = 1,   // *record holds a new record
    VLSTORE_READ_DROPPED = 2,  // a sound record of no use: skipped, not damage
    VLSTORE_READ_DAMAGED = -1  // *why says what is wrong
};

struct VLStoreType {
    const char* module;    // for log lines
    const char* fileName;  // in the learned-data folder
    const char* noun;      // what the records are, in log lines ("resources")
    int version;           // written on the first line
    int oldestVersion;     // oldest version still read
    size_t maxKey;         // longest key stored
    size_t maxLine;        // longest line read
    bool skipDamaged;      // records are single lines: go on after a damaged one

    void* (*copy)(const void* record);  // none when memory runs out
    void (*free)(void* record);
    const char* (*key)(const void* record);
    // Appends the record's lines, each ending in "\n". false: not written.
    bool (*write)(const void* record, int64_t offered, std::string* out);
    // Reads one record from in (see the VLSTORE_READ_ codes). *offered
    // defaults to the time of reading.
    int (*read)(VLStoreLines* in, int version, void** record, int64_t* offered, const char** why);
    // Optional header lines between the version line and the records;
    // readHeader gives false (with *why) for a damaged header.
    void (*writeHeader)(VLStore* store, long count, long longestKey, std::string* out);
    bool (*readHeader)(VLStore* store, VLStoreLines* in, int version, const char** why);

    // Optional. Bytes the record holds in memory, parts it shares with other
    // records included (none: its key and a fixed overhead).
    size_t (*size)(const void* record);
    // Of those, the bytes it may share with other records; sharedTotal gives
    // the bytes all shared parts hold now, each counted once.
    size_t (*shared)(const void* record);
    size_t (*sharedTotal)();
    // The client the record was made for (VLStore_ownerOf; 0 unknown).
    uint64_t (*owner)(const void* record);
    // A record the store drops by itself (its limits, expiry), called under
    // the store's write lock just before it goes.
    void (*dropped)(const void* record);
    // Lock shards of a store without owners (0 or 1: one lock).
    unsigned shards;
};

VLStore* VLStore_new(const VLStoreType* type);
// Stops the saver thread if running and frees every record (nothing saved).
void VLStore_delete(VLStore* store);
const VLStoreType* VLStore_type(const VLStore* store);

// Reads the file and starts a saver thread that looks every saveInterval
// seconds (0: none). 0, or -10 when the file cannot be read from its first
// line (it is then left untouched: nothing is saved over it).
int VLStore_open(VLStore* store, unsigned saveInterval);
// Stops the saver, writes the file when it may, and empties the store.
void VLStore_close(VLStore* store);

// Insert-or-return: a copy of the record stored under record's key
// afterwards, and the key's offered time set to now. When the key is new,
// prepare (when given) makes the record to store from record (a fresh
// identifier, say) and the store takes that one. *status: 0, -10 when memory
// runs out, VLSTORE_REFUSED. None on any non-zero status.
void* VLStore_add(VLStore* store, const void* record, void* (*prepare)(const void* record),
                  int* status);
// Stores a copy unless the key is stored; no copy out. Same statuses.
int VLStore_insert(VLStore* store, const void* record);
// The same with the record itself, which the store takes over whatever the
// outcome (freed when it is not kept).
int VLStore_insertTaken(VLStore* store, void* record);
// Replaces the stored record of the same key. 0, or -10 when none is stored
// or memory runs out.
int VLStore_update(VLStore* store, const void* record);
// Like VLStore_add without a copy out: visit (when given) sees the record
// stored under the key afterwards, under the store's lock (keep it short).
int VLStore_addVisit(VLStore* store, const void* record, void* (*prepare)(const void* record),
                     void (*visit)(const void* stored, void* arg), void* arg);
// A copy of the record stored under key, or none. Does not count as offered.
void* VLStore_find(VLStore* store, const char* key);
// Calls visit with the record stored under key, under the store's read lock.
// 1 when one is stored, else 0.
int VLStore_visit(VLStore* store, const char* key, void (*visit)(const void* stored, void* arg), void* arg);
int VLStore_contains(VLStore* store, const char* key);
// 1 when a record was removed, else 0.
int VLStore_remove(VLStore* store, const char* key);
// Removes every record for which drop says so (under the write lock: keep
// drop short; type->dropped is not called). The number removed.
long VLStore_removeIf(VLStore* store, bool (*drop)(const void* record, int64_t offered, void* arg),
                      void* arg);

long VLStore_count(VLStore* store);
// How many records have left the store so far (removed, dropped, expired):
// what was looked up before is still there while this has not changed.
uint64_t VLStore_drops(VLStore* store);
long VLStore_longestKey(VLStore* store);
// Raises the longest-key figure (as read from a file header).
void VLStore_noteKeyLength(VLStore* store, long length);

// Most records held; 0 or less: no limit.
void VLStore_setLimit(VLStore* store, long limit);
long VLStore_limit(const VLStore* store);
// Most bytes held (records and what they share); 0: no limit.
void VLStore_setByteLimit(VLStore* store, size_t bytes);
size_t VLStore_byteLimit(const VLStore* store);
// The share of one client in a store with owners: most records and most
// bytes (counting what a record shares as its own); 0: no limit. Records of
// an unknown client (owner 0, as read from older files) have no share of
// their own but go first when the store is full.
void VLStore_setOwnerLimits(VLStore* store, long records, size_t bytes);
// Bytes held now (each shared part once).
size_t VLStore_bytes(VLStore* store);
// Records and bytes the client holds (bytes counting shared parts fully).
long VLStore_ownerCount(VLStore* store, uint64_t owner);

// The owner key of a client address: an IPv4 address, or the /64 network
// of an IPv6 address (so one host cannot take many shares); 0 for none.
uint64_t VLStore_ownerOf(const char* address);
// The address (or network) an owner key stands for, for log lines.
std::string VLStore_ownerText(uint64_t owner);
// Seconds a record is kept after a page last offered it; 0: for ever.
void VLStore_setRetention(VLStore* store, int64_t seconds);
int64_t VLStore_retention(const VLStore* store);
// Drops the records offered last before now minus the retention. The number
// dropped (one log line when any).
long VLStore_expire(VLStore* store, int64_t now);

// Writes the file now. 1, or 0 (the old file is then left as it was).
int VLStore_save(VLStore* store);
// Writes the file when something changed since the last write. 1 when the
// file is up to date afterwards.
int VLStore_saveIfChanged(VLStore* store);
// Reads the file into the store. 1, or 0 when it cannot be read at all.
int VLStore_load(VLStore* store);
// The file's full path ("" when the learned-data folder is not known).
std::string VLStore_path(const VLStore* store);

// ---- for the store modules ----

// What a store may hold (0: no limit) and how long it keeps a record no
// page offers again (0: for ever).
struct VLStoreLimits {
    long records = 0;
    size_t bytes = 0;
    long ownerRecords = 0;  // a client's share, in stores with owners
    size_t ownerBytes = 0;
    int64_t retention = 0;
};

// Module start: makes a store of type in *slot with the limits given, reads
// its file and starts its saver. Nothing when *slot holds a store already.
// 0, or -10 (logged; *slot is then empty).
int VLStore_start(VLStore** slot, const VLStoreType* type, const VLStoreLimits& limits, unsigned saveInterval);
// Module end: writes the file and frees the store in *slot, which is empty
// after.
void VLStore_stop(VLStore** slot);

// ---- for the types' records ----

// The bytes a text holds on the heap (none while it fits the string itself),
// for VLStoreType::size.
inline size_t VLStore_heapBytes(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }
inline size_t VLStore_heapBytes(const std::optional<std::string>& text) { return text ? VLStore_heapBytes(*text) : 0; }

// A short text held in place: the identifiers the engine makes (32
// characters at most) cost no allocation of their own; a longer text is
// kept on the heap. Copying may throw std::bad_alloc.
class VLStoreText {
public:
    VLStoreText() { small_[0] = 0; }
    explicit VLStoreText(std::string_view text) : VLStoreText() { assign(text); }
    VLStoreText(const VLStoreText& other) : VLStoreText() { assign(other.view()); }
    VLStoreText& operator=(const VLStoreText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    ~VLStoreText() { release(); }

    void assign(std::string_view text);
    const char* c_str() const { return tag_ == kHeap ? heap() : small_; }
    std::string_view view() const { return tag_ == kHeap ? std::string_view(heap()) : std::string_view(small_, tag_); }
    bool empty() const { return tag_ == 0; }
    // Bytes held beside the object.
    size_t heapBytes() const { return tag_ == kHeap ? view().size() + 1 : 0; }

private:
    static constexpr unsigned char kSmall = 32;
    static constexpr unsigned char kHeap = 0xFF;
    char* heap() const {
        char* p;
        memcpy(&p, small_, sizeof p);
        return p;
    }
    void release();

    char small_[kSmall + 1];
    unsigned char tag_ = 0;  // the length held in place, or kHeap
};

// ---- for the types' read and write functions ----

// For VLStoreType::copy where the record type copies into a fresh record
// with T* copyInto(T* target, const T* source) (none when it fails).
template <class T, T* (*CopyInto)(T*, const T*)>
void* VLStore_copyInto(const void* record) {
    T* copy = new (std::nothrow) T();
    if (copy && !CopyInto(copy, static_cast<const T*>(record))) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// Sets *why and gives VLSTORE_READ_DAMAGED, for a read function's returns.
int VLStore_damaged(const char** why, const char* text);

// For VLStoreType::read where the record type is read into a fresh record
// by read(T*): 1 read, 0 at the end of the file, -1 damaged (*why set).
template <class T, class Read>
int VLStore_readInto(void** record, const char** why, Read read) {
    T* fresh = new (std::nothrow) T();
    if (!fresh) return VLStore_damaged(why, "out of memory");
    int got = read(fresh);
    if (got != 1) {
        delete fresh;
        return got == 0 ? VLSTORE_READ_END : VLSTORE_READ_DAMAGED;
    }
    *record = fresh;
    return VLSTORE_READ_RECORD;
}

// For a type's writeHeader: calls fn with every record, under the locks the
// save holds (the caller is responsible for calling it from there only).
void VLStore_walkHeld(VLStore* store, void (*fn)(const void* record, void* arg), void* arg);

// The header of the types that write their number of records on the line
// after the version (usable as writeHeader and readHeader). The number read
// is only logged; a missing line is no damage.
void VLStore_writeCount(VLStore* store, long count, long longestKey, std::string* out);
bool VLStore_readCount(VLStore* store, VLStoreLines* in, int version, const char** why);

// The next line without its line end. 1 with a line, 0 at the end of the
// file, -1 for a last line without line end, -2 for a line longer than the
// type's maxLine.
int VLStoreLines_next(VLStoreLines* in, std::string* line);
long VLStoreLines_number(const VLStoreLines* in);

// Fields are written with control characters, "\" and "," as "\xHH".
void VLStore_appendEscaped(std::string* out, std::string_view field);
bool VLStore_unescape(std::string_view in, std::string* out);
// A whole decimal number with an optional "-". false for anything else.
bool VLStore_parseNumber(std::string_view text, long long* value);
