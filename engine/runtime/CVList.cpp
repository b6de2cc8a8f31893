/*
 * Implements the cursor list: nodes are appended at the tail and the cursor follows the node last
 * added, while first, last, next and find place it, and get, set and remove act on the node it
 * stands on. Removing a node moves the cursor onto its successor and sets the removed flag, so the
 * following next() reports that successor instead of skipping it. Freeing a node never frees its
 * data.
 */
#include "CVList.h"

#include <cerrno>
#include <new>

#include "CVLog.h"

static constexpr int kRemoved = 1;  // the cursor already stands after a removed node

CVList* CVList_new() {
    CVList* l = new (std::nothrow) CVList{};
    if (!l) CVLog_osError(68, ENOMEM, "CVList", "new", "allocation error");
    return l;
}

void CVList_delete(CVList* l) {
    if (!l) return;
    CVList_clear(l);
    delete l;
}

void CVList_clear(CVList* l) {
    if (!l) return;
    for (CVListNode* n = l->head; n;) {
        CVListNode* next = n->next;
        delete n;
        n = next;
    }
    l->head = l->tail = l->cursor = nullptr;
    l->count = 0;
}

void CVList_reset(CVList* l) {
    if (!l) return;
    CVList_clear(l);
    // Unlike CVList_clear, which leaves flags as they are, reset also drops the removed flag, so a
    // walk started afterwards begins clean.
    l->flags &= ~kRemoved;
}

int CVList_first(CVList* l) {
    if (!l) return 0;
    l->cursor = l->head;
    l->flags &= ~kRemoved;
    return l->cursor ? 1 : 0;
}

int CVList_last(CVList* l) {
    if (!l) return 0;
    l->cursor = l->tail;
    l->flags &= ~kRemoved;
    return l->cursor ? 1 : 0;
}

int CVList_next(CVList* l) {
    if (!l || !l->cursor) return 0;
    // After a remove the cursor already stands on the node that followed, so this step only uses
    // up the flag and reports that node.
    if (l->flags & kRemoved) {
        l->flags &= ~kRemoved;
        return 1;
    }
    if (!l->cursor->next) return 0;
    l->cursor = l->cursor->next;
    return 1;
}

void* CVList_get(CVList* l) { return l && l->cursor ? l->cursor->data : nullptr; }

void CVList_set(CVList* l, void* data) {
    if (l && l->cursor) l->cursor->data = data;
}

int CVList_add(CVList* l, void* data) {
    if (!l) return 0;
    CVListNode* n = new (std::nothrow) CVListNode{nullptr, data};
    if (!n) {
        CVLog_osError(274, ENOMEM, "CVList", "add", "allocation error");
        return 0;
    }
    if (l->tail) l->tail->next = n;
    else l->head = n;
    l->tail = n;
    l->cursor = n;
    l->count++;
    return 1;
}

void* CVList_remove(CVList* l) {
    if (!l || !l->cursor) return nullptr;
    CVListNode* c = l->cursor;
    void* data = c->data;
    // Example: in a, b, c, removing b leaves the cursor on c with the flag set, so next() gives c;
    // removing c leaves it on b with the flag cleared, so next() gives 0.
    if (c == l->head) {
        l->head = l->cursor = c->next;
        if (c == l->tail) l->tail = nullptr;
        l->flags |= kRemoved;
    } else {
        CVListNode* p = l->head;
        while (p->next != c) p = p->next;
        p->next = l->cursor = c->next;
        l->flags |= kRemoved;
        if (c == l->tail) {
            // Stay on the predecessor so the next step reports the end.
            l->tail = l->cursor = p;
            l->flags &= ~kRemoved;
        }
    }
    delete c;
    l->count--;
    return data;
}

int CVList_find(CVList* l, const void* key, CVList_compare compare) {
    if (!l || !compare) return 0;
    for (CVListNode* n = l->head; n; n = n->next) {
        if (compare(n->data, key) == 0) {
            l->cursor = n;
            l->flags &= ~kRemoved;  // the cursor now stands on the match itself
            return 1;
        }
    }
    return 0;
}

int CVList_count(CVList* l) { return l ? l->count : 0; }
