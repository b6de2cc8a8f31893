// The process-wide store of learned cookie sets, keyed by identifier, and
// its file "sbmc.dat" in the learned-data folder. Every operation locks the
// store itself; sets handed out are private copies that the caller frees
// with HTTPCookie_delete.
//
// The file exists only while cookie validation is on: it is read when the
// module starts, saved whole (temporary file, sync, rename) when the module
// ends and, between, whenever something was learned since the last save.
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
// Walks the stored sets in identifier order, copying the current one into
// set (its fields are appended: reset it between steps). 1 when a set was
// copied, 0 at the end. A removal makes the next step start again from the
// first set.
int HTTPCookieTree_head(HTTPCookie* set);
int HTTPCookieTree_next(HTTPCookie* set);
long HTTPCookieTree_count();
// Removes, in one pass, every set whose age at now (seconds since 1970)
// exceeds age seconds; the age is taken as an unsigned 32-bit difference, so
// a set created in the future (the clock was set back) counts as older than
// any age. removed (when given) sees each set before it goes. The number
// removed.
long HTTPCookieTree_expire(int64_t now, uint32_t age, void (*removed)(const HTTPCookie* set));
