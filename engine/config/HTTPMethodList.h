// The HTTP methods that clients may use. A request whose method no entry
// names is refused. Names compare as a whole, without regard to case.
#pragma once
#include "CVLockedList.h"

struct HTTPMethod {
    char* name;
};

HTTPMethod* HTTPMethod_new();
void HTTPMethod_delete(HTTPMethod* m);
int HTTPMethod_setName(HTTPMethod* m, const char* name);
const char* HTTPMethod_getName(const HTTPMethod* m);
HTTPMethod* HTTPMethod_copy(HTTPMethod* dest, const HTTPMethod* src);

struct HTTPMethodList {
    CVLockedList<HTTPMethod, HTTPMethod_delete> entries;
};

HTTPMethodList* HTTPMethodList_new();
void HTTPMethodList_delete(HTTPMethodList* l);
int HTTPMethodList_add(HTTPMethodList* l, HTTPMethod* m);
HTTPMethod* HTTPMethodList_remove(HTTPMethodList* l, HTTPMethod* m);
// The first entry whose name equals name without regard to case, or none.
HTTPMethod* HTTPMethodList_find(HTTPMethodList* l, const char* name);
// Same rule as find; kept so every list offers an exact lookup.
HTTPMethod* HTTPMethodList_findText(HTTPMethodList* l, const char* name);
HTTPMethodList* HTTPMethodList_dup(HTTPMethodList* l);
HTTPMethod* HTTPMethodList_first(HTTPMethodList* l);
HTTPMethod* HTTPMethodList_next(HTTPMethodList* l);
HTTPMethod* HTTPMethodList_last(HTTPMethodList* l);
int HTTPMethodList_count(HTTPMethodList* l);
