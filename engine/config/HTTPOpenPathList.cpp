/*
 * Keeps unprotected directory entries, each a heap path plus a flag word, in a locked list.
 * HTTPOpenPathList_find returns the first entry whose dir matches the request key through
 * HTTPOpenPath_matches, which hands the work to matches_pattern_or_prefix with the key first.
 * HTTPOpenPathList_findText instead compares the stored text exactly, with case.
 * HTTPOpenPathList_dup rebuilds the list through HTTPOpenPath_new and HTTPOpenPath_copy.
 */
#include "HTTPOpenPathList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CVLog.h"
#include "VLCommon.h"

static const char* MOD = "HTTPOpenPath";
static const char* LMOD = "HTTPOpenPathList";

HTTPOpenPath* HTTPOpenPath_new() {
    // The braces zero the struct, so a new entry has no dir and no flags.
    HTTPOpenPath* p = new (std::nothrow) HTTPOpenPath{};
    if (!p) CVLog_osError(1221, ENOMEM, MOD, "new", "allocation error");
    return p;
}

void HTTPOpenPath_delete(HTTPOpenPath* p) {
    if (!p) return;
    free(p->dir);
    delete p;
}

int HTTPOpenPath_setDir(HTTPOpenPath* p, const char* dir) {
    if (!p || !dir) return 0;
    char* copy = strdup(dir);
    if (!copy) {
        CVLog_osError(1222, ENOMEM, MOD, "setDir", "allocation error");
        return 0;
    }
    free(p->dir);
    p->dir = copy;
    return 1;
}

const char* HTTPOpenPath_getDir(const HTTPOpenPath* p) { return p ? p->dir : nullptr; }

void HTTPOpenPath_setImageDir(HTTPOpenPath* p, int on) {
    // Only bit 0 changes; other flag bits keep their values.
    if (!p) return;
    if (on)
        p->flags |= HTTP_OPEN_PATH_IMAGE_DIR;
    else
        p->flags &= ~uint32_t(HTTP_OPEN_PATH_IMAGE_DIR);
}

// The bit is 1, so the result is 0 or 1.
int HTTPOpenPath_isImageDir(const HTTPOpenPath* p) { return p ? int(p->flags & HTTP_OPEN_PATH_IMAGE_DIR) : 0; }

HTTPOpenPath* HTTPOpenPath_copy(HTTPOpenPath* dest, const HTTPOpenPath* src) {
    if (!dest || !src) return nullptr;
    if (src->dir) {
        if (!HTTPOpenPath_setDir(dest, src->dir)) return nullptr;
    } else {
        free(dest->dir);
        dest->dir = nullptr;
    }
    // Only the image-directory bit is carried over; any other bit in src is dropped, and dest's
    // own bits are overwritten.
    dest->flags = src->flags & HTTP_OPEN_PATH_IMAGE_DIR;
    return dest;
}

// The arguments go in reverse order here: key first, then dir.
int HTTPOpenPath_matches(const char* dir, const char* key) { return matches_pattern_or_prefix(key, dir); }

HTTPOpenPathList* HTTPOpenPathList_new() {
    HTTPOpenPathList* l = new (std::nothrow) HTTPOpenPathList();
    if (!l) CVLog_osError(1223, ENOMEM, LMOD, "new", "allocation error");
    return l;
}

void HTTPOpenPathList_delete(HTTPOpenPathList* l) { delete l; }

int HTTPOpenPathList_add(HTTPOpenPathList* l, HTTPOpenPath* p) {
    if (!l || !p) return 0;
    if (!l->entries.add(p)) {
        CVLog_osError(1224, ENOMEM, LMOD, "add", "allocation error");
        return 0;
    }
    return 1;
}

// With no list, p comes back to the caller.
HTTPOpenPath* HTTPOpenPathList_remove(HTTPOpenPathList* l, HTTPOpenPath* p) { return l ? l->entries.remove(p) : p; }

HTTPOpenPath* HTTPOpenPathList_find(HTTPOpenPathList* l, const char* key) {
    if (!l || !key) return nullptr;
    return l->entries.find([key](const HTTPOpenPath* p) { return HTTPOpenPath_matches(p->dir, key) != 0; });
}

HTTPOpenPath* HTTPOpenPathList_findText(HTTPOpenPathList* l, const char* dir) {
    if (!l || !dir) return nullptr;
    // Case matters here, and no pattern is applied: "/Images" does not find "/images", nor does
    // "/images/a.gif".
    return l->entries.find([dir](const HTTPOpenPath* p) { return p->dir && strcmp(p->dir, dir) == 0; });
}

HTTPOpenPathList* HTTPOpenPathList_dup(HTTPOpenPathList* l) {
    if (!l) return nullptr;
    HTTPOpenPathList* d = HTTPOpenPathList_new();
    if (!d) return nullptr;
    if (!l->entries.copyInto(d->entries, HTTPOpenPath_new, HTTPOpenPath_copy)) {
        HTTPOpenPathList_delete(d);
        return nullptr;
    }
    return d;
}

HTTPOpenPath* HTTPOpenPathList_first(HTTPOpenPathList* l) { return l ? l->entries.first() : nullptr; }
HTTPOpenPath* HTTPOpenPathList_next(HTTPOpenPathList* l) { return l ? l->entries.next() : nullptr; }
HTTPOpenPath* HTTPOpenPathList_last(HTTPOpenPathList* l) { return l ? l->entries.last() : nullptr; }
int HTTPOpenPathList_count(HTTPOpenPathList* l) { return l ? l->entries.count() : 0; }
