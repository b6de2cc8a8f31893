// Page versions already learned. A page handed over whole (HTMLDoc_set_whole)
// whose bytes were learned before, at the same URL, for the same site host
// name and with scripts run or not alike, teaches nothing new: its links,
// forms' fields, scripts and cookies were learned then. Such a view is
// replayed instead: the page goes out as it went the first time, with the
// same resource identifiers, and only what the browser must get afresh is
// made again: a new identifier for each form (stored with the form's body
// as kept the first time, for this client) and the page's record of them.
// The cookies its meta elements and scripts set are handed to the relay as
// before (HTMLDoc_first_cookie).
//
// A version is replayed only while every resource learned then is still
// stored (HTTPResourceTree_generation), and for ten minutes after it was
// learned; after that the page is learned again, which also marks its links
// as offered again. At most 4096 versions and 32 MB are remembered, the
// least recently used going first. A URL whose page differed on several
// views in a row (a token in it) is not keyed for its next views: they are
// learned without being remembered, and it is tried again after them.
#pragma once
#include <cstddef>
#include <cstdint>

struct HTMLDoc;

// At the first piece of a whole page: 1 when a version learned before was
// replayed into the page's blocks (the piece is done), 0 when the page is to
// be learned, -1 on failure (logged).
int HTMLDoc_replay_version(HTMLDoc* doc);
// At the end of a page learned whole: remembers it as a version.
void HTMLDoc_remember_version(HTMLDoc* doc);

// Most versions remembered and their bytes (0 versions: none, replay off).
void HTMLDocVersions_setLimits(size_t versions, size_t bytes);
size_t HTMLDocVersions_count();
// Views replayed so far.
uint64_t HTMLDocVersions_replayed();
// Forgets every version.
void HTMLDocVersions_clear();
