// The process-wide store of learned resources, keyed by canonical path and
// query (see HTTPResource.h), and its file "sbmr.dat" in the learned-data
// folder. Every operation locks the store itself; records handed out are
// private copies that the caller frees with HTTPResource_delete.
//
// The store stands on VLStore: the file is written atomically, saved when
// the module ends and by a saver thread whenever something was learned;
// resources no page offered again within the retention period expire, and a
// full store drops its least recently offered resources for new ones.
#pragma once
#include <cstdint>
#include <string>

#include "VLStore.h"

struct HTTPResource;

// Result of an insert the store refused on purpose: the key is longer than
// a learned link may be (HTTPRESOURCE_MAX_LEARNED). Not a failure of the
// caller.
enum { HTTPRESOURCETREE_REFUSED = VLSTORE_REFUSED };

// Most bytes the store holds by default (keys, identifiers and records).
enum : size_t { HTTPRESOURCETREE_MAX_BYTES = 64u << 20 };

// Module start: creates the store, reads the file and starts the saver
// thread. 0, or -10 when the store cannot be made or the file is unreadable
// from its first line (it is then left untouched: nothing is saved over it).
int HTTPResourceTree_init();
// Module end: stops the saver, writes the file, frees the store.
void HTTPResourceTree_fini();

// Stores a copy unless the key is already stored (the stored record then
// stays as it is). 0, -10 when memory runs out, HTTPRESOURCETREE_REFUSED.
int HTTPResourceTree_insert(const HTTPResource* resource);
// Like insert, but gives a copy of the record that is stored under the key
// afterwards: the one stored before, or the new one. *status (when given) as
// for insert. None on any non-zero status.
HTTPResource* HTTPResourceTree_add(const HTTPResource* resource, int* status);
// Like add, but a record stored because the key is new gets a fresh
// identifier when withID is set and none otherwise (resource's own is not
// used). Identifiers are made only for records that are stored.
HTTPResource* HTTPResourceTree_learn(const HTTPResource* resource, int withID, int* status);
// Learns the resource at *key (canonical; the string is lent for the call
// and given back as it was) without copying a record out: the record stored
// under the key afterwards is the one stored before, or a new one, with a
// fresh identifier when withID (none otherwise) and the kind flag of
// embedded content when embedded. *id gets its identifier ("" for none).
// 0, -10 when memory runs out, HTTPRESOURCETREE_REFUSED.
int HTTPResourceTree_learnKey(std::string* key, int embedded, int withID, std::string* id);
// Replaces the record stored under the key by a copy. 0, or -10 when no such
// record is stored or memory runs out.
int HTTPResourceTree_update(const HTTPResource* resource);
// A copy of the record stored under key (exactly as given), or none.
HTTPResource* HTTPResourceTree_find(const char* key);
// 1 when key is stored, else 0.
int HTTPResourceTree_contains(const char* key);

long HTTPResourceTree_count();
// Changes whenever a resource leaves the store (or the store starts again):
// while it stays the same, every resource learned before is still stored.
uint64_t HTTPResourceTree_generation();
long HTTPResourceTree_maxResourceLen();

// Most resources the store holds; when full, the least recently offered are
// dropped for new ones. Default 100000; 0 or less means no limit.
void HTTPResourceTree_setLimit(long maxResources);
long HTTPResourceTree_limit();
// Most bytes it holds, and the bytes held now; when full, the least
// recently offered are dropped for new ones. 0: no limit.
void HTTPResourceTree_setByteLimit(size_t bytes);
size_t HTTPResourceTree_bytes();
// Seconds a resource is kept after a page last offered it (default 30 days;
// 0 keeps it for ever), and the pass that drops older ones (the saver runs
// it before each periodic save). The number dropped.
void HTTPResourceTree_setRetention(int64_t seconds);
long HTTPResourceTree_expire(int64_t now);
// Seconds between the saver thread's checks; 0 turns the thread off. Takes
// effect at the next HTTPResourceTree_init. Default 60.
void HTTPResourceTree_setSaveInterval(unsigned seconds);

// Writes the file now. 1, or 0 (the old file is then left as it was).
int HTTPResourceTree_save_tree();
// Writes the file when something changed since the last write. 1 when the
// file is up to date afterwards, else 0.
int HTTPResourceTree_save_if_changed();
// Reads the file into the store. 1, or 0 when it cannot be read at all.
int HTTPResourceTree_load_tree();

// Finds or learns a resource by a path and query without the leading "/"
// (any form a page or script gives; it is made canonical here). A new record
// keeps its fresh identifier only when noID is 0 and the key holds a query.
// A copy of the stored record (HTTPResource_delete it), or none.
HTTPResource* VLCommon_addResource(const char* key, int noID);
