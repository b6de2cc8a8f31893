// The process-wide store of the pages that issued forms (HTMLDocID records,
// keyed by document identifier) and its file "sbmd.dat". Through it the
// engine forgets every form of a page together. Records come out as private
// copies (HTMLDocID_delete them); every operation locks the store itself.
//
// The store is bounded: at most 200000 pages and 64 MB, and a client at most
// 25000 pages and 8 MB of them (see VLStore.h for who loses what when a
// limit is reached). A page the store drops by itself takes its forms out of
// the form store with it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "HTMLDocID.h"

// Module start: creates the store and reads the file. 0, or -10.
int HTMLDocIDTree_new();
// Module end: writes the file and frees the store.
void HTMLDocIDTree_delete();

// Stores a copy of rec, replacing a record with the same identifier.
// 0, or -10 when rec has no identifier or memory runs out.
int HTMLDocIDTree_insert(const HTMLDocID* rec);
// A copy of the stored record, or none.
HTMLDocID* HTMLDocIDTree_find(const char* id);
// 1 when a record was removed, else 0.
int HTMLDocIDTree_remove(const char* id);
long HTMLDocIDTree_count();

// Removes, in one pass, every record created more than age seconds before
// now, appending copies of them to pages (in identifier order). A record
// made "after" now (the clock was set back) counts as made now; an age of
// 0 or less removes nothing. The number of records removed.
long HTMLDocIDTree_expire(int64_t now, int64_t age, std::vector<HTMLDocID>* pages);

void HTMLDocIDTree_setLimit(long limit);
// A client's share: pages and bytes (0: no limit).
void HTMLDocIDTree_setOwnerLimits(long docs, size_t bytes);
// Seconds between the saver thread's checks; 0 turns the thread off. Takes
// effect at the next HTMLDocIDTree_new. Default 60.
void HTMLDocIDTree_setSaveInterval(unsigned seconds);
int HTMLDocIDTree_save_tree();

