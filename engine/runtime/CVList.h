// Singly linked list with one cursor; it never frees the data it holds.
#pragma once

struct CVListNode {
    CVListNode* next;
    void* data;
};

struct CVList {
    CVListNode* head;
    CVListNode* tail;
    CVListNode* cursor;
    int count;
    int flags;  // bit 0: the cursor already stands after a removed node
};

using CVList_compare = int (*)(const void* data, const void* key);

CVList* CVList_new();
void CVList_delete(CVList* l);
void CVList_clear(CVList* l);
void CVList_reset(CVList* l);
int CVList_first(CVList* l);
int CVList_last(CVList* l);
int CVList_next(CVList* l);
void* CVList_get(CVList* l);
void CVList_set(CVList* l, void* data);
int CVList_add(CVList* l, void* data);
void* CVList_remove(CVList* l);
int CVList_find(CVList* l, const void* key, CVList_compare compare);
int CVList_count(CVList* l);
