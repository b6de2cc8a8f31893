// The process-wide store of learned forms, keyed by form identifier, and its
// file "sbmf.dat" in the learned-data folder. Every operation locks the
// store itself; forms come out as private copies (HTMLForm_delete them).
//
// Each identifier issued is one small record (identifier, page, time, the
// client it was issued to) that refers to the form's body: its action,
// method, name, target and fields. A body is kept once however many views
// issued it, so a page served again and again costs one record per form
// per view, not a copy of its fields.
//
// The store is bounded: at most 200000 forms and 128 MB, and a client
// (address, or IPv6 /64 network) at most 25000 forms and 16 MB of them. A
// client over its share loses its own oldest forms first; a full store
// takes room from the clients holding the most (see VLStore.h). One log
// line each round.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "HTMLForm.h"

// A form's body as the store keeps it, shared by every form issued with it.
struct HTMLFormBody;
using HTMLFormBodyRef = std::shared_ptr<const HTMLFormBody>;

// Module start: creates the store and reads the file. 0, or -10 when the
// store cannot be made or the file is unreadable from its first line.
int HTMLFormTree_new();
// Module end: writes the file and frees the store.
void HTMLFormTree_delete();

// Stores form under its identifier unless a form with that identifier is
// stored (that one then stays). 0, or -10 when the form has no identifier
// or memory runs out (or the form alone is larger than a client's share).
int HTMLFormTree_insert(const HTMLForm* form);
// Replaces the stored form of that identifier in one step (or stores it).
int HTMLFormTree_replace(const HTMLForm* form);
// A copy of the stored form, or none.
HTMLForm* HTMLFormTree_find(const char* id);
// 1 when a form was removed, else 0.
int HTMLFormTree_remove(const char* id);
long HTMLFormTree_count();

// The body of form as the store keeps it (the one already kept when an equal
// form was stored before), or none when memory runs out.
HTMLFormBodyRef HTMLFormTree_body(const HTMLForm* form);
// Stores a form issued with a body got before: the same as inserting the
// form the body came from under a new identifier, page, time and client.
int HTMLFormTree_issue(const std::string& id, const std::string& docID, int64_t created, uint64_t owner,
                       const HTMLFormBodyRef& body);
// Bytes a body holds (for the callers that keep references).
size_t HTMLFormTree_bodyBytes(const HTMLFormBodyRef& body);

// Most forms held (0 or less: no limit; default 200000), and a client's
// share (forms and bytes).
void HTMLFormTree_setLimit(long limit);
void HTMLFormTree_setOwnerLimits(long forms, size_t bytes);
// Seconds between the saver thread's checks; 0 turns the thread off. Takes
// effect at the next HTMLFormTree_new. Default 60.
void HTMLFormTree_setSaveInterval(unsigned seconds);
// Bytes held now (each body once).
size_t HTMLFormTree_bytes();
// Writes the file now. 1, or 0.
int HTMLFormTree_save_tree();
