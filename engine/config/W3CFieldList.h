// The columns of the W3C extended log, in output order. Each field keeps its
// name as configured and a code derived from it without regard to case.
#pragma once
#include "CVLockedList.h"

enum W3CFieldCode {
    W3C_FIELD_UNKNOWN = 0,
    W3C_FIELD_DATE = 1,
    W3C_FIELD_TIME = 2,
    W3C_FIELD_C_IP = 3,
    W3C_FIELD_CS_METHOD = 4,
    W3C_FIELD_CS_URI = 5,
    W3C_FIELD_CS_URI_STEM = 6,
    W3C_FIELD_CS_URI_QUERY = 7,
    W3C_FIELD_S_STATUS = 8,
    W3C_FIELD_SC_BYTES = 9,
};

struct W3CField {
    char* name;
    int code;
};

W3CField* W3CField_new();
void W3CField_delete(W3CField* f);
// Stores a copy of name and sets the code; the stored copy, or none.
const char* W3CField_setName(W3CField* f, const char* name);
const char* W3CField_getName(const W3CField* f);
int W3CField_code(const W3CField* f);
W3CField* W3CField_copy(W3CField* dest, const W3CField* src);

struct W3CFieldList {
    CVLockedList<W3CField, W3CField_delete> entries;
};

W3CFieldList* W3CFieldList_new();
void W3CFieldList_delete(W3CFieldList* l);
int W3CFieldList_add(W3CFieldList* l, W3CField* f);
W3CField* W3CFieldList_remove(W3CFieldList* l, W3CField* f);
// The field whose name equals name without regard to case, or none.
W3CField* W3CFieldList_find(W3CFieldList* l, const char* name);
W3CFieldList* W3CFieldList_dup(W3CFieldList* l);
void W3CFieldList_clear(W3CFieldList* l);
W3CField* W3CFieldList_first(W3CFieldList* l);
W3CField* W3CFieldList_next(W3CFieldList* l);
W3CField* W3CFieldList_last(W3CFieldList* l);
int W3CFieldList_count(W3CFieldList* l);
