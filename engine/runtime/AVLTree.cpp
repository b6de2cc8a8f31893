/*
 * Implements a threaded AVL tree of caller items, ordered by a caller comparison on a
 * caller-extracted key, with copying, freeing and memory going through optional callbacks.
 * Wherever a node has no child, that link is a thread to its in-order neighbour. The head node
 * stands before the first node and after the last. These threads let avltree_next and
 * avltree_parent work without parent pointers. Insert and remove record the path from the head in
 * pa/da, then walk it back up to fix balance (left height minus right height) and rotate where
 * needed. avltree_check verifies all of these rules.
 */
#include "AVLTree.h"

#include <cstdlib>
#include <cstring>

#include <vector>

namespace {

// An AVL tree of n nodes is at most 1.44 log2(n + 2) high: 128 levels is more
// than any address space can hold.
constexpr int kMaxPath = 128;

// dir 0 is left and 1 is right. The head is the only node whose right link is flagged as a child
// and points to itself.
inline AVLNode*& link(AVLNode* n, int dir) { return dir ? n->right : n->left; }
inline bool is_child(const AVLNode* n, int dir) { return dir ? n->rightChild : n->leftChild; }
inline bool is_head(const AVLNode* n) { return n->rightChild && n->right == n; }

// rightSide records which side of its parent the child hangs on; avltree_parent relies on this
// flag.
void set_child(AVLNode* parent, int dir, AVLNode* child) {
    link(parent, dir) = child;
    if (dir)
        parent->rightChild = 1;
    else
        parent->leftChild = 1;
    child->rightSide = dir ? 1 : 0;
}

void set_thread(AVLNode* node, int dir, AVLNode* target) {
    link(node, dir) = target;
    if (dir)
        node->rightChild = 0;
    else
        node->leftChild = 0;
}

// Restores balance at x, whose side h is two levels higher. Returns the new
// root of the subtree; its balance is 0 when the subtree got lower.
AVLNode* rotate(AVLNode* x, int h) {
    const int o = !h;
    const int hs = h == 0 ? 1 : -1;  // balance sign of "h side higher"
    AVLNode* y = link(x, h);
    // y leans away from h, so a double rotation is needed and y's inner child z becomes the
    // subtree root. Example with h = 0: x is at +2, y = x->left is at -1 and z = y->right. z's
    // left subtree moves to y's right and z's right subtree moves to x's left.
    if (y->balance == -hs) {
        AVLNode* z = link(y, o);
        // When z lacks that child, the emptied link becomes a thread to z, which is now that
        // node's in-order neighbour.
        if (is_child(z, h))
            set_child(y, o, link(z, h));
        else
            set_thread(y, o, z);
        if (is_child(z, o))
            set_child(x, h, link(z, o));
        else
            set_thread(x, h, z);
        set_child(z, h, y);
        set_child(z, o, x);
        // If z leaned toward h, its taller subtree went to y, leaving y even. x received z's
        // shorter side, so x now leans away from h (-hs).
        if (z->balance == hs) {
            y->balance = 0;
            x->balance = -hs;
        } else if (z->balance == 0) {
            y->balance = 0;
            x->balance = 0;
        } else {
            y->balance = hs;
            x->balance = 0;
        }
        z->balance = 0;
        return z;
    }
    // Single rotation: y rises and x takes y's o-side subtree. When y was even, which only happens
    // after a removal, the height is kept and the new balances are x toward h and y toward o.
    if (is_child(y, o))
        set_child(x, h, link(y, o));
    else
        set_thread(x, h, y);
    set_child(y, o, x);
    if (y->balance == hs) {
        x->balance = 0;
        y->balance = 0;
    } else {
        x->balance = hs;
        y->balance = -hs;
    }
    return y;
}

void* duplicate_item(AVLTree* t, const void* item) {
    return t->duplicate ? t->duplicate(item) : const_cast<void*>(item);
}

void free_item(AVLTree* t, void* item) {
    if (t->freeItem) t->freeItem(item);
}

// Returns 1 when a node with the key was removed. Returns 0 when none was found or when the path
// would outgrow kMaxPath.
int remove_key(AVLTree* t, const void* key) {
    AVLNode* pa[kMaxPath];
    unsigned char da[kMaxPath];
    int k = 0;
    AVLNode* head = &t->head;
    pa[k] = head;
    da[k++] = 0;
    if (!head->leftChild) return 0;

    AVLNode* p = head->left;
    for (;;) {
        int c = t->compare(key, t->keyOf(p->item));
        if (c == 0) break;
        int dir = c > 0;
        if (!is_child(p, dir) || k >= kMaxPath - 2) return 0;
        pa[k] = p;
        da[k++] = static_cast<unsigned char>(dir);
        p = link(p, dir);
    }

    AVLNode* q = pa[k - 1];
    const int dir = da[k - 1];
    // With no right child, p's left subtree (or a thread) takes p's place. The rightmost node
    // under it threaded right to p and must now thread to p's successor.
    if (!p->rightChild) {
        if (p->leftChild) {
            AVLNode* r = p->left;
            set_child(q, dir, r);
            avltree_rightmost(r)->right = p->right;
        } else {
            // p is a leaf: q's link on p's side becomes p's thread on that side, which already
            // points to q's new neighbour.
            set_thread(q, dir, link(p, dir));
        }
    } else {
        AVLNode* r = p->right;
        // r has no left child, so r is p's successor. r moves up, adopts p's left subtree and
        // balance, and is recorded as lowered on its right.
        if (!r->leftChild) {
            if (p->leftChild) {
                set_child(r, 0, p->left);
                avltree_rightmost(p->left)->right = r;
            } else {
                set_thread(r, 0, p->left);
            }
            set_child(q, dir, r);
            r->balance = p->balance;
            pa[k] = r;
            da[k++] = 1;
        } else {
            // The successor s, leftmost of the right subtree, takes p's place.
            const int j = k++;
            AVLNode* s;
            for (;;) {
                if (k >= kMaxPath) return 0;
                pa[k] = r;
                da[k++] = 0;
                s = r->left;
                if (!s->leftChild) break;
                r = s;
            }
            // When s moves up, r's left link takes s's right subtree, or else threads to s, which
            // now comes just before r in order.
            if (s->rightChild)
                set_child(r, 0, s->right);
            else
                set_thread(r, 0, s);
            if (p->leftChild) {
                set_child(s, 0, p->left);
                avltree_rightmost(p->left)->right = s;
            } else {
                set_thread(s, 0, p->left);
            }
            set_child(s, 1, p->right);
            s->balance = p->balance;
            set_child(q, dir, s);
            pa[j] = s;
            da[j] = 1;
        }
    }
    free_item(t, p->item);
    t->free(p);

    // Example: a removal on y's left when y was at 0 leaves y at -1 with the same height, so the
    // walk stops. When y was at +1, the removal leaves 0, one level lower, so the walk continues
    // to y's parent.
    for (int i = k - 1; i >= 1; --i) {
        AVLNode* y = pa[i];
        const int was = y->balance;
        y->balance = was + (da[i] == 0 ? -1 : 1);
        if (was == 0) break;              // one side lower: same height
        if (y->balance == 0) continue;    // the subtree got lower
        // A balance of ±2 is fixed by rotating toward the higher side, which is the side the
        // removal did not touch. The new subtree root is hooked where y hung.
        AVLNode* w = rotate(y, y->balance > 0 ? 0 : 1);
        set_child(pa[i - 1], da[i - 1], w);
        if (w->balance != 0) break;       // rotation kept the height
    }
    return 1;
}

}  // namespace

AVLTree* avltree_new(avl_compare_fn compare, avl_key_fn keyOf, avl_duplicate_fn duplicate,
                     avl_free_item_fn freeItem, avl_copy_out_fn copyOut, avl_allocate_fn allocate,
                     avl_free_fn freeMemory) {
    if (!compare || !keyOf) return nullptr;
    if (!allocate) allocate = malloc;
    if (!freeMemory) freeMemory = ::free;
    AVLTree* t = static_cast<AVLTree*>(allocate(sizeof(AVLTree)));
    if (!t) return nullptr;
    memset(static_cast<void*>(t), 0, sizeof *t);
    AVLNode* head = &t->head;
    head->left = head;
    head->leftChild = 0;
    head->right = head;
    head->rightChild = 1;
    head->rightSide = 1;
    t->compare = compare;
    t->keyOf = keyOf;
    t->duplicate = duplicate;
    t->freeItem = freeItem;
    t->copyOut = copyOut;
    t->allocate = allocate;
    t->free = freeMemory;
    return t;
}

// The next node is fetched before n is freed, because finding it goes through n's right link.
void avltree_delete(AVLTree* tree) {
    if (!tree) return;
    AVLNode* n = avltree_next(&tree->head);
    while (n) {
        AVLNode* next = avltree_next(n);
        free_item(tree, n->item);
        tree->free(n);
        n = next;
    }
    tree->free(tree);
}

AVLNode* avltree_insert(AVLTree* tree, const void* item, int replace) {
    if (!tree || !item) return nullptr;
    AVLNode* pa[kMaxPath];
    unsigned char da[kMaxPath];
    int k = 0;
    AVLNode* head = &tree->head;
    pa[k] = head;
    da[k++] = 0;

    const void* key = tree->keyOf(item);
    // In an empty tree q stays the head with dir 0, so the first node becomes head->left and both
    // of its threads point to the head.
    AVLNode* q = head;
    int dir = 0;
    if (head->leftChild) {
        AVLNode* p = head->left;
        for (;;) {
            int c = tree->compare(key, tree->keyOf(p->item));
            // An equal key returns the existing node, left as it is without replace. With replace,
            // the node gets a fresh copy of item; if the copy fails, null is returned and the old
            // item is kept.
            if (c == 0) {
                if (!replace) return p;
                void* copy = duplicate_item(tree, item);
                if (!copy) return nullptr;
                free_item(tree, p->item);
                p->item = copy;
                return p;
            }
            dir = c > 0;
            if (k >= kMaxPath) return nullptr;
            pa[k] = p;
            da[k++] = static_cast<unsigned char>(dir);
            if (!is_child(p, dir)) {
                q = p;
                break;
            }
            p = link(p, dir);
        }
    }

    AVLNode* n = static_cast<AVLNode*>(tree->allocate(sizeof(AVLNode)));
    if (!n) return nullptr;
    memset(static_cast<void*>(n), 0, sizeof *n);
    n->item = duplicate_item(tree, item);
    if (!n->item) {
        tree->free(n);
        return nullptr;
    }
    // A new leaf: its threads lead to its in-order neighbours.
    link(n, dir) = link(q, dir);
    link(n, !dir) = q;
    set_child(q, dir, n);

    // A node that was even now leans and its height grew, so the walk continues. A node that
    // becomes even, or is rotated, keeps its old height, so the walk stops. Example: inserting 1,
    // 2, 3 leaves 1 at -2 and its child 2 at -1; rotate(1, 1) makes 2 the root with both balances
    // 0.
    for (int i = k - 1; i >= 1; --i) {
        AVLNode* x = pa[i];
        const int d = da[i] ? -1 : 1;
        if (x->balance == 0) {
            x->balance = d;
            continue;
        }
        x->balance = x->balance + d;
        if (x->balance == 0) break;
        AVLNode* w = rotate(x, da[i]);
        set_child(pa[i - 1], da[i - 1], w);
        break;
    }
    return n;
}

AVLNode* avltree_find(AVLTree* tree, const void* key) {
    if (!tree || !key) return nullptr;
    AVLNode* head = &tree->head;
    if (!head->leftChild) return nullptr;
    AVLNode* p = head->left;
    for (;;) {
        int c = tree->compare(key, tree->keyOf(p->item));
        if (c == 0) return p;
        int dir = c > 0;
        if (!is_child(p, dir)) return nullptr;
        p = link(p, dir);
    }
}

void* avltree_copy_out(AVLTree* tree, AVLNode* node, void* destination) {
    if (!tree || !node || is_head(node) || !tree->copyOut) return nullptr;
    return tree->copyOut(destination, node->item);
}

int avltree_replace(AVLTree* tree, AVLNode* node, const void* item) {
    if (!tree || !node || !item || is_head(node)) return 2;
    // The new item must compare equal to the old key to keep the order. The result is 2 for a
    // different key or bad arguments, 1 when the copy fails (the old item stays), and 0 on
    // success.
    if (tree->compare(tree->keyOf(item), tree->keyOf(node->item)) != 0) return 2;
    void* copy = duplicate_item(tree, item);
    if (!copy) return 1;
    free_item(tree, node->item);
    node->item = copy;
    return 0;
}

int avltree_remove(AVLTree* tree, const void* key) {
    if (!tree || !key) return 0;
    return remove_key(tree, key);
}

void avltree_remove_node(AVLTree* tree, AVLNode* node) {
    if (!tree || !node || is_head(node)) return;
    remove_key(tree, tree->keyOf(node->item));
}

AVLNode* avltree_head(AVLTree* tree) { return tree ? &tree->head : nullptr; }

AVLNode* avltree_next(AVLNode* node) {
    if (!node) return nullptr;
    // From the head this gives the first node, because the head's right link is a child link to
    // itself. Reaching the head means the end of the walk.
    AVLNode* s = node->rightChild ? avltree_leftmost(node->right) : node->right;
    return is_head(s) ? nullptr : s;
}

AVLNode* avltree_leftmost(AVLNode* node) {
    if (!node) return nullptr;
    while (node->leftChild) node = node->left;
    return node;
}

AVLNode* avltree_rightmost(AVLNode* node) {
    if (!node) return nullptr;
    if (is_head(node)) {
        // The head's right link is itself: the last node is the root's.
        if (!node->leftChild) return node;
        node = node->left;
    }
    while (node->rightChild) node = node->right;
    return node;
}

AVLNode* avltree_parent(AVLNode* node) {
    // For the root this returns the head: the root hangs on the head's left, so its rightmost node
    // threads right to the head.
    if (!node || is_head(node)) return nullptr;
    // The parent is the in-order neighbour at the far end of the subtree.
    return node->rightSide ? avltree_leftmost(node)->left : avltree_rightmost(node)->right;
}

namespace {

struct Checker {
    AVLTree* tree;
    std::vector<AVLNode*> order;
    bool ok = true;

    // Height of the subtree at n, checking links, flags and balance.
    int visit(AVLNode* n, AVLNode* parent, int side, int depth) {
        if (!ok || depth > kMaxPath) {
            ok = false;
            return 0;
        }
        if (n->rightSide != static_cast<unsigned>(side) || avltree_parent(n) != parent) ok = false;
        int hl = n->leftChild ? visit(n->left, n, 0, depth + 1) : 0;
        order.push_back(n);
        int hr = n->rightChild ? visit(n->right, n, 1, depth + 1) : 0;
        if (n->balance != hl - hr || hl - hr > 1 || hr - hl > 1) ok = false;
        return 1 + (hl > hr ? hl : hr);
    }
};

}  // namespace

long avltree_check(AVLTree* tree) {
    if (!tree) return -1;
    AVLNode* head = &tree->head;
    if (!head->rightChild || head->right != head) return -1;
    if (!head->leftChild) return head->left == head && avltree_next(head) == nullptr ? 0 : -1;

    Checker c{tree, {}};
    c.visit(head->left, head, 0, 1);
    if (!c.ok) return -1;
    const size_t n = c.order.size();
    for (size_t i = 0; i < n; ++i) {
        AVLNode* node = c.order[i];
        AVLNode* pred = i == 0 ? head : c.order[i - 1];
        AVLNode* succ = i + 1 == n ? head : c.order[i + 1];
        // Threads must point to in-order neighbours, with the head at both ends, and keys must
        // strictly increase.
        if (!node->leftChild && node->left != pred) return -1;
        if (!node->rightChild && node->right != succ) return -1;
        if (i > 0 && tree->compare(tree->keyOf(pred->item), tree->keyOf(node->item)) >= 0) return -1;
    }
    // The threaded walk must give the same sequence.
    size_t i = 0;
    for (AVLNode* w = avltree_next(head); w; w = avltree_next(w))
        if (i >= n || c.order[i++] != w) return -1;
    return i == n ? static_cast<long>(n) : -1;
}

int avltree_height(AVLTree* tree) {
    if (!tree || !tree->head.leftChild) return 0;
    // Descend along the higher side each time.
    int h = 0;
    for (AVLNode* n = tree->head.left;;) {
        ++h;
        // A negative balance means the right side is higher. Otherwise the left side is at least
        // as high. Height is counted in nodes, so a lone root gives 1.
        if (n->balance < 0 && n->rightChild)
            n = n->right;
        else if (n->leftChild)
            n = n->left;
        else if (n->rightChild)
            n = n->right;
        else
            break;
    }
    return h;
}
