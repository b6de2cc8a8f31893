// The process-wide store of learned cookie sets, keyed by identifier, and
// its file "sbmc.dat" in the learned-data folder. Every operation locks the
// store itself; sets handed out are private copies that the caller frees
// with HTTPCookie_delete.
//
// The file exists only while cookie validation is on: it is read when the
// module starts, saved whole (temporary file, sync, rename) when the module
// ends and, between, every minute when something was learned (see
// VLStore.h). The store holds at most 200000 sets and 128 MB, and the sets
// made for one client (address, or IPv6 /64 network) at most 25000 and
// 16 MB: a client past its share loses its own least recently stored sets,
// and a full store takes room from the clients holding the most, so no
// client can push out another browser's set. Older sets are expired by the
// cleanup thread when cookie cleanup is on.
#pragma once
#include <cstdint>

struct HTTPCookie;

// Module start: creates the store and, while cookie validation is on, reads
// the file and starts the periodic save. 0, or -10 when the store cannot be
// made or the file is unreadable from its first line.
int HTTPCookieTree_init();
// Module end: saves the file (while cookie validation is on), frees the store.
void HTTPCookieTree_fini();

// Stores a copy of the set; a stored set with the same identifier is
// replaced. 0, or -10 (no set, no identifier, no memory).
int HTTPCookieTree_insert(const HTTPCookie* set);
// Merges the last field of set into the stored set with its identifier: a
// stored field of the same name is overwritten, else the field is appended.
// When no such set is stored (it expired meanwhile), the whole set is stored.
// 0, or -10 when memory runs out.
int HTTPCookieTree_update(const HTTPCookie* set);
// A copy of the stored set with this identifier, or none.
HTTPCookie* HTTPCookieTree_find(const char* ID);
// Removes the stored set with set's identifier: 1 when one was removed, else 0.
int HTTPCookieTree_remove(const HTTPCookie* set);
long HTTPCookieTree_count();
// Removes, in one pass, every set whose age at now (seconds since 1970)
// exceeds age seconds; a set made "after" now (the clock was set back)
// counts as made now. removed (when given) sees each set before it goes, in
// identifier order. The number removed.
long HTTPCookieTree_expire(int64_t now, uint32_t age, void (*removed)(const HTTPCookie* set));
// Seconds between the periodic saves; 0 turns them off. Takes effect at the
// next HTTPCookieTree_init. Default 60.
void HTTPCookieTree_setSaveInterval(unsigned seconds);
// Most sets, and a client's share of them (0: the defaults).
void HTTPCookieTree_setLimits(long sets, long ownerSets);
// Writes the file now (while it is open). 1, or 0.
int HTTPCookieTree_save_tree();
