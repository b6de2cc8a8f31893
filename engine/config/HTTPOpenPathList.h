// The unprotected directories: paths under which every request is allowed
// without a learned-resource check. Keys are a canonical request path,
// optionally followed by "?" and the query; only the path is compared.
#pragma once
#include <cstdint>

#include "CVLockedList.h"

enum { HTTP_OPEN_PATH_IMAGE_DIR = 1 };

struct HTTPOpenPath {
    char* dir;
    uint32_t flags;  // bit 0: image directory (listed only)
};

HTTPOpenPath* HTTPOpenPath_new();
void HTTPOpenPath_delete(HTTPOpenPath* p);
int HTTPOpenPath_setDir(HTTPOpenPath* p, const char* dir);
const char* HTTPOpenPath_getDir(const HTTPOpenPath* p);
void HTTPOpenPath_setImageDir(HTTPOpenPath* p, int on);
int HTTPOpenPath_isImageDir(const HTTPOpenPath* p);
HTTPOpenPath* HTTPOpenPath_copy(HTTPOpenPath* dest, const HTTPOpenPath* src);

// 1 when the path of key matches dir as a wildcard pattern, or lies in the
// directory dir: the path equals dir or goes on with "/" after it ("/images"
// covers "/images" and "/images/a.gif", not "/imagesold"); a dir ending in
// "/" covers everything below it.
int HTTPOpenPath_matches(const char* dir, const char* key);

struct HTTPOpenPathList {
    CVLockedList<HTTPOpenPath, HTTPOpenPath_delete> entries;
};

HTTPOpenPathList* HTTPOpenPathList_new();
void HTTPOpenPathList_delete(HTTPOpenPathList* l);
int HTTPOpenPathList_add(HTTPOpenPathList* l, HTTPOpenPath* p);
HTTPOpenPath* HTTPOpenPathList_remove(HTTPOpenPathList* l, HTTPOpenPath* p);
HTTPOpenPath* HTTPOpenPathList_find(HTTPOpenPathList* l, const char* key);
// The first entry whose text equals dir exactly (for edits by text).
HTTPOpenPath* HTTPOpenPathList_findText(HTTPOpenPathList* l, const char* dir);
HTTPOpenPathList* HTTPOpenPathList_dup(HTTPOpenPathList* l);
HTTPOpenPath* HTTPOpenPathList_first(HTTPOpenPathList* l);
HTTPOpenPath* HTTPOpenPathList_next(HTTPOpenPathList* l);
HTTPOpenPath* HTTPOpenPathList_last(HTTPOpenPathList* l);
int HTTPOpenPathList_count(HTTPOpenPathList* l);
