// The forms one relayed page issued: the page's document identifier, when
// the record was made, and the identifiers of its forms in order of issue.
// The engine forgets a page's forms together through it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "HTMLForm.h"

struct HTMLDocID {
    std::optional<std::string> id;
    int64_t created = 0;
    HTMLFormIDList form_ids;
    uint64_t owner = 0;  // the client the page was relayed to (VLStore_ownerOf), 0 unknown
};

// Creation time now, no identifier, no forms; none without memory.
HTMLDocID* HTMLDocID_new();
void HTMLDocID_delete(HTMLDocID* rec);
// A copy, or none without memory.
HTMLDocID* HTMLDocID_copy(const HTMLDocID* src);
// Drops the identifier and the form list; the creation time stays.
void HTMLDocID_reset(HTMLDocID* rec);
int HTMLDocID_setId(HTMLDocID* rec, const char* id);
void HTMLDocID_setCreated(HTMLDocID* rec, int64_t created);
int HTMLDocID_addFormID(HTMLDocID* rec, const std::string& formID);
