// The process-wide store of learned forms, keyed by form identifier, and its
// file "sbmf.dat" in the learned-data folder. Records come out as private
// copies (HTMLForm_delete them). Every operation locks the store itself.
// The store is bounded: when full it drops its least recently stored forms
// (one log line each round).
#pragma once
#include <cstdint>
#include <string>

#include "HTMLForm.h"

struct VLStoreLines;

// Module start: creates the store and reads the file. 0, or -10 when the
// store cannot be made or the file is unreadable from its first line.
int HTMLFormTree_new();
// Module end: writes the file and frees the store.
void HTMLFormTree_delete();

// Stores a copy unless a form with that identifier is stored (that one then
// stays). 0, or -10 when the form has no identifier or memory runs out.
int HTMLFormTree_insert(const HTMLForm* form);
// Replaces the stored form of that identifier in one step (or stores it).
int HTMLFormTree_replace(const HTMLForm* form);
// A copy of the stored form, or none.
HTMLForm* HTMLFormTree_find(const char* id);
// 1 when a form was removed, else 0.
int HTMLFormTree_remove(const char* id);
long HTMLFormTree_count();

// Most forms held; 0 or less: no limit. Default 200000.
void HTMLFormTree_setLimit(long limit);
// Writes the file now. 1, or 0.
int HTMLFormTree_save_tree();

// The line format of one form (for the store and its tests).
void HTMLFormTree_write_form(const HTMLForm* form, int64_t offered, std::string* out);
// Reads one form: 1 with *form filled, 0 at the end, -1 damaged (*why).
int HTMLFormTree_read_form(VLStoreLines* in, int version, HTMLForm* form, const char** why, int64_t* offered);
