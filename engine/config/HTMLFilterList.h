// Special-character filters: per input-field type ("TEXT", "PASSWORD",
// "TEXTAREA"), the characters stripped from submitted values.
#pragma once
#include <string>

#include "CVLockedList.h"
#include "CVSharedText.h"

struct HTMLFilter {
    char* name;         // the field type, matched without regard to case
    CVSharedText chars; // replaced by the console while client threads filter
};

HTMLFilter* HTMLFilter_new();
void HTMLFilter_delete(HTMLFilter* f);
int HTMLFilter_set_name(HTMLFilter* f, const char* name);
// Replaces the characters; a text being read by another thread stays valid.
int HTMLFilter_set_chars(HTMLFilter* f, const char* chars);
const char* HTMLFilter_get_name(const HTMLFilter* f);
const char* HTMLFilter_get_chars(const HTMLFilter* f);
// Copies both texts (an absent text stays absent); target, or none.
HTMLFilter* HTMLFilter_copy(HTMLFilter* target, const HTMLFilter* source);
// Counts the characters of value that belong to the filter's set and, with
// strip, removes them. The count.
int HTMLFilter_filter(const HTMLFilter* f, std::string* value, bool strip);

struct HTMLFilterList {
    CVLockedList<HTMLFilter, HTMLFilter_delete> filters;
};

HTMLFilterList* HTMLFilterList_new();
void HTMLFilterList_delete(HTMLFilterList* l);
int HTMLFilterList_add(HTMLFilterList* l, HTMLFilter* f);
HTMLFilter* HTMLFilterList_remove(HTMLFilterList* l, HTMLFilter* f);
// The first filter whose name equals type without regard to case, or none.
HTMLFilter* HTMLFilterList_find(HTMLFilterList* l, const char* type);
HTMLFilterList* HTMLFilterList_dup(HTMLFilterList* l);
HTMLFilter* HTMLFilterList_first(HTMLFilterList* l);
HTMLFilter* HTMLFilterList_next(HTMLFilterList* l);
HTMLFilter* HTMLFilterList_last(HTMLFilterList* l);
int HTMLFilterList_count(HTMLFilterList* l);
