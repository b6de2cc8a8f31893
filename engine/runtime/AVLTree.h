// Ordered container of opaque items: a threaded AVL tree whose behaviour is
// set by seven callbacks. It has no lock: every user holds its own lock around
// every call, walks included.
#pragma once
#include <cstddef>

typedef int (*avl_compare_fn)(const void* keyA, const void* keyB);
typedef const void* (*avl_key_fn)(const void* item);
typedef void* (*avl_duplicate_fn)(const void* item);
typedef void (*avl_free_item_fn)(void* item);
typedef void* (*avl_copy_out_fn)(void* destination, const void* item);
typedef void* (*avl_allocate_fn)(size_t size);
typedef void (*avl_free_fn)(void* memory);

struct AVLNode {
    void* item;
    AVLNode* left;   // child, or thread to the in-order predecessor
    AVLNode* right;  // child, or thread to the in-order successor
    unsigned leftChild : 1;
    unsigned rightChild : 1;
    unsigned rightSide : 1;  // hangs on its parent's right
    signed balance : 3;      // left height minus right height
};

// The tree is its own head node: its left link holds the root (or itself when
// empty), its right link is a child link to itself.
struct AVLTree {
    AVLNode head;
    avl_compare_fn compare;
    avl_key_fn keyOf;
    avl_duplicate_fn duplicate;
    avl_free_item_fn freeItem;
    avl_copy_out_fn copyOut;
    avl_allocate_fn allocate;
    avl_free_fn free;
};

AVLTree* avltree_new(avl_compare_fn compare, avl_key_fn keyOf, avl_duplicate_fn duplicate,
                     avl_free_item_fn freeItem, avl_copy_out_fn copyOut, avl_allocate_fn allocate,
                     avl_free_fn free);
// Frees every item, every node and the head.
void avltree_delete(AVLTree* tree);

// Stores a duplicate of item. With an equal key: without replace the existing
// node is returned untouched; with replace its item is swapped for a
// duplicate. The node, or none when allocation or duplication fails.
AVLNode* avltree_insert(AVLTree* tree, const void* item, int replace);
AVLNode* avltree_find(AVLTree* tree, const void* key);
void* avltree_copy_out(AVLTree* tree, AVLNode* node, void* destination);
// 0 done, 1 duplication failed, 2 node is the head or the key differs.
int avltree_replace(AVLTree* tree, AVLNode* node, const void* item);
// 1 when a node with that key was removed, else 0.
int avltree_remove(AVLTree* tree, const void* key);
void avltree_remove_node(AVLTree* tree, AVLNode* node);

// In-order walk: start at the head; next gives none after the last node.
AVLNode* avltree_head(AVLTree* tree);
AVLNode* avltree_next(AVLNode* node);
AVLNode* avltree_leftmost(AVLNode* node);
AVLNode* avltree_rightmost(AVLNode* node);
AVLNode* avltree_parent(AVLNode* node);

// Consistency check for tests and debugging: order, balance factors, heights,
// threads and side flags. The number of nodes, or -1 when anything is wrong.
long avltree_check(AVLTree* tree);
// Height of the tree (0 when empty).
int avltree_height(AVLTree* tree);
