// Header names whose lines are logged at the lowest log level. An entry such
// as "Referer:" names every line that begins with it, without regard to case.
#pragma once
#include "CVLockedList.h"

struct HTTPLogHeader {
    char* name;
};

HTTPLogHeader* HTTPLogHeader_new();
void HTTPLogHeader_delete(HTTPLogHeader* h);
int HTTPLogHeader_setName(HTTPLogHeader* h, const char* name);
const char* HTTPLogHeader_getName(const HTTPLogHeader* h);
HTTPLogHeader* HTTPLogHeader_copy(HTTPLogHeader* dest, const HTTPLogHeader* src);

struct HTTPLogHeaderList {
    CVLockedList<HTTPLogHeader, HTTPLogHeader_delete> entries;
};

HTTPLogHeaderList* HTTPLogHeaderList_new();
void HTTPLogHeaderList_delete(HTTPLogHeaderList* l);
int HTTPLogHeaderList_add(HTTPLogHeaderList* l, HTTPLogHeader* h);
HTTPLogHeader* HTTPLogHeaderList_remove(HTTPLogHeaderList* l, HTTPLogHeader* h);
// The first entry whose name begins line (without regard to case), or none.
HTTPLogHeader* HTTPLogHeaderList_find(HTTPLogHeaderList* l, const char* line);
// The first entry whose name equals name without regard to case (for edits).
HTTPLogHeader* HTTPLogHeaderList_findText(HTTPLogHeaderList* l, const char* name);
HTTPLogHeaderList* HTTPLogHeaderList_dup(HTTPLogHeaderList* l);
HTTPLogHeader* HTTPLogHeaderList_first(HTTPLogHeaderList* l);
HTTPLogHeader* HTTPLogHeaderList_next(HTTPLogHeaderList* l);
HTTPLogHeader* HTTPLogHeaderList_last(HTTPLogHeaderList* l);
int HTTPLogHeaderList_count(HTTPLogHeaderList* l);
