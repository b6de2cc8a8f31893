/*
 * Tests the AVLTree C API using int-keyed Item records whose duplication, freeing and block
 * allocation all go through counting callbacks. Each fixture test resets the global counters and
 * builds a tree in SetUp. TearDown deletes the tree and expects every block from counting_alloc to
 * have been returned. The main test runs random inserts, replaces, removals and finds against a
 * std::map model, checking the tree's structure after every step and its in-order walk from time
 * to time. The other tests cover ascending inserts, duplicate keys, emptying the tree, refused
 * replacements, allocation and duplication failures, and detection of corrupted balance and
 * threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>

#include "AVLTree.h"

namespace {

// Stored record: key_of exposes key to compare_ints, while value shows which copy the tree
// currently holds.
struct Item {
    int key;
    int value;
};

// Counters of what the tree asked for, reset by each test's fixture.
int g_dups = 0;
int g_itemFrees = 0;
int g_liveBlocks = 0;
// Zero makes counting_alloc fail. A positive count goes down per allocation, so 2 lets two
// allocations through and then fails.
int g_allocsLeft = -1;  // -1: no limit
bool g_dupFails = false;

// Uses comparisons rather than x - y, so extreme ints cannot overflow the result.
int compare_ints(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}
const void* key_of(const void* item) { return &static_cast<const Item*>(item)->key; }
// Counts every call, including ones that fail under g_dupFails.
void* dup_item(const void* item) {
    ++g_dups;
    if (g_dupFails) return nullptr;
    Item* copy = static_cast<Item*>(malloc(sizeof(Item)));
    *copy = *static_cast<const Item*>(item);
    return copy;
}
void free_item(void* item) {
    ++g_itemFrees;
    free(item);
}
void* copy_out(void* dest, const void* item) {
    *static_cast<Item*>(dest) = *static_cast<const Item*>(item);
    return dest;
}
// g_liveBlocks counts only allocations that succeed, so it returns to 0 once every granted block
// is freed.
void* counting_alloc(size_t n) {
    if (g_allocsLeft == 0) return nullptr;
    if (g_allocsLeft > 0) --g_allocsLeft;
    ++g_liveBlocks;
    return malloc(n);
}
void counting_free(void* p) {
    --g_liveBlocks;
    free(p);
}

class AVLTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters are globals that outlive each test, so they are cleared before building the
        // tree.
        g_dups = g_itemFrees = g_liveBlocks = 0;
        g_allocsLeft = -1;
        g_dupFails = false;
        tree = avltree_new(compare_ints, key_of, dup_item, free_item, copy_out, counting_alloc, counting_free);
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override {
        avltree_delete(tree);
        // Deleting the tree must give back every node and the tree's own block.
        EXPECT_EQ(g_liveBlocks, 0);
    }

    // Passes a stack Item and relies on the tree keeping the copy made by dup_item rather than
    // this pointer.
    AVLNode* insert(int key, int value, int replace = 0) {
        Item it{key, value};
        return avltree_insert(tree, &it, replace);
    }
    // Returns -1 for an absent key; the tests store only non-negative values, so -1 is never
    // ambiguous.
    int value_at(int key) {
        AVLNode* n = avltree_find(tree, &key);
        if (!n) return -1;
        Item out{};
        EXPECT_EQ(avltree_copy_out(tree, n, &out), &out);
        return out.value;
    }

    AVLTree* tree = nullptr;
};

TEST_F(AVLTreeTest, RandomOperationsAgreeWithModel) {
    std::map<int, int> model;
    // The fixed seed makes a failure reproducible from the step number reported below.
    std::mt19937 rng(12345);
    // With 401 keys over 20000 steps, keys repeat often, which exercises the existing-key paths.
    std::uniform_int_distribution<int> keyDist(0, 400);
    std::uniform_int_distribution<int> opDist(0, 9);
    for (int step = 0; step < 20000; ++step) {
        int key = keyDist(rng);
        int value = step;
        // Out of ten draws: four plain inserts, one replacing insert, one node replace, two key
        // removals, one node removal and one find.
        switch (opDist(rng)) {
        case 0: case 1: case 2: case 3: {  // insert without replace
            AVLNode* n = insert(key, value);
            ASSERT_NE(n, nullptr);
            // emplace keeps an existing value, matching the tree keeping the old item when replace
            // is 0.
            model.emplace(key, value);
            break;
        }
        case 4: {  // insert with replace
            ASSERT_NE(insert(key, value, 1), nullptr);
            model[key] = value;
            break;
        }
        case 5: {  // replace through a found node
            AVLNode* n = avltree_find(tree, &key);
            ASSERT_EQ(n != nullptr, model.count(key) == 1);
            if (n) {
                Item it{key, value};
                ASSERT_EQ(avltree_replace(tree, n, &it), 0);
                model[key] = value;
            }
            break;
        }
        case 6: case 7: {  // remove by key
            // The remove call's return value is compared with erase's count, so it must be 1 when
            // the key was present and 0 otherwise.
            ASSERT_EQ(avltree_remove(tree, &key), static_cast<int>(model.erase(key)));
            break;
        }
        case 8: {  // remove a found node
            AVLNode* n = avltree_find(tree, &key);
            if (n) {
                avltree_remove_node(tree, n);
                model.erase(key);
            }
            break;
        }
        default:  // find
            ASSERT_EQ(value_at(key), model.count(key) ? model[key] : -1);
        }
        // On a valid tree, check returns the item count.
        ASSERT_EQ(avltree_check(tree), static_cast<long>(model.size())) << "step " << step;
        // The full in-order walk runs on steps 0, 97, 194 and so on, since doing it every step
        // would be slow.
        if (step % 97 == 0) {
            auto it = model.begin();
            for (AVLNode* n = avltree_next(avltree_head(tree)); n; n = avltree_next(n), ++it) {
                ASSERT_NE(it, model.end());
                const Item* item = static_cast<const Item*>(n->item);
                ASSERT_EQ(item->key, it->first);
                ASSERT_EQ(item->value, it->second);
            }
            ASSERT_EQ(it, model.end());
        }
    }
    // Every item the tree duplicated is either still stored or was freed.
    EXPECT_EQ(g_dups - g_itemFrees, static_cast<int>(model.size()));
}

TEST_F(AVLTreeTest, AscendingInsertsStayBalancedAndOrdered) {
    for (int k = 1; k <= 1000; ++k) ASSERT_NE(insert(k, k), nullptr);
    EXPECT_EQ(avltree_check(tree), 1000);
    // The AVL height bound is about 1.44·log2(n+1). For 1000 nodes, log2(1001) ≈ 9.97, so the
    // bound is 14.
    EXPECT_LE(avltree_height(tree), static_cast<int>(1.44 * std::log2(1001.0)));
    int expect = 1;
    for (AVLNode* n = avltree_next(avltree_head(tree)); n; n = avltree_next(n))
        EXPECT_EQ(static_cast<Item*>(n->item)->key, expect++);
    EXPECT_EQ(expect, 1001);

    // Descending removal keeps it valid down to empty.
    for (int k = 1000; k >= 1; --k) {
        ASSERT_EQ(avltree_remove(tree, &k), 1);
        ASSERT_EQ(avltree_check(tree), k - 1);
    }
}

TEST_F(AVLTreeTest, ExistingKeyWithoutReplaceKeepsOldNode) {
    AVLNode* first = insert(5, 1);
    int dups = g_dups;
    // A repeated key without replace returns the same node and makes no duplicate.
    EXPECT_EQ(insert(5, 2), first);
    EXPECT_EQ(g_dups, dups);
    EXPECT_EQ(value_at(5), 1);

    EXPECT_EQ(insert(5, 3, 1), first);
    EXPECT_EQ(value_at(5), 3);
    // Replacing frees exactly the one old item.
    EXPECT_EQ(g_itemFrees, 1);
}

TEST_F(AVLTreeTest, RemovingOnlyItemEmptiesTree) {
    insert(7, 0);
    int k = 7;
    EXPECT_EQ(avltree_remove(tree, &k), 1);
    EXPECT_EQ(avltree_next(avltree_head(tree)), nullptr);
    EXPECT_EQ(avltree_check(tree), 0);
    EXPECT_EQ(avltree_remove(tree, &k), 0);
    EXPECT_EQ(avltree_find(tree, &k), nullptr);
}

TEST_F(AVLTreeTest, ReplaceRefusesHeadAndOtherKey) {
    AVLNode* n = insert(1, 10);
    Item other{2, 20};
    // Return code 2 covers both a different key and the head node; the stored value stays 10.
    EXPECT_EQ(avltree_replace(tree, n, &other), 2);
    EXPECT_EQ(avltree_replace(tree, avltree_head(tree), &other), 2);
    EXPECT_EQ(value_at(1), 10);

    g_dupFails = true;
    Item same{1, 11};
    // When duplication fails, replace returns 1 and keeps the old item.
    EXPECT_EQ(avltree_replace(tree, n, &same), 1);
    EXPECT_EQ(value_at(1), 10);
}

TEST_F(AVLTreeTest, FailuresLeaveTreeIntact) {
    for (int k = 0; k < 10; ++k) insert(k, k);

    // No allocation is allowed, so creating the node fails and insert returns null.
    g_allocsLeft = 0;
    EXPECT_EQ(insert(100, 0), nullptr);
    g_allocsLeft = -1;

    g_dupFails = true;
    EXPECT_EQ(insert(101, 0), nullptr);  // its node is given back
    // A replacing insert whose duplicate fails returns null and leaves value 3.
    EXPECT_EQ(insert(3, 99, 1), nullptr);
    g_dupFails = false;

    // TearDown's live-block check also confirms that the node of the failed insert was freed.
    EXPECT_EQ(avltree_check(tree), 10);
    EXPECT_EQ(value_at(3), 3);
}

TEST_F(AVLTreeTest, CheckNoticesCorruption) {
    for (int k = 1; k <= 3; ++k) insert(k, k);
    ASSERT_EQ(avltree_check(tree), 3);
    AVLNode* first = avltree_next(avltree_head(tree));
    AVLNode* root = avltree_parent(first);
    ASSERT_EQ(static_cast<Item*>(root->item)->key, 2);

    // The three-node root is balanced, so storing 1 contradicts its equal subtree heights.
    root->balance = 1;
    EXPECT_EQ(avltree_check(tree), -1);
    root->balance = 0;

    AVLNode* thread = first->right;  // successor thread of the first node
    // A self-looping thread breaks the in-order walk.
    first->right = first;
    EXPECT_EQ(avltree_check(tree), -1);
    first->right = thread;
    EXPECT_EQ(avltree_check(tree), 3);
}

TEST(AVLTreeLifetime, DeleteFreesEachItemOnce) {
    // Not a fixture test, so it resets the counters itself.
    g_itemFrees = g_liveBlocks = 0;
    g_allocsLeft = -1;
    g_dupFails = false;
    AVLTree* t = avltree_new(compare_ints, key_of, dup_item, free_item, copy_out, counting_alloc, counting_free);
    ASSERT_NE(t, nullptr);
    for (int k = 0; k < 50; ++k) {
        // Because 7 and 50 are coprime, k*7%50 visits each of 0..49 exactly once, giving 50
        // distinct keys.
        Item it{k * 7 % 50, k};
        avltree_insert(t, &it, 0);
    }
    avltree_delete(t);
    EXPECT_EQ(g_itemFrees, 50);
    EXPECT_EQ(g_liveBlocks, 0);

    // Creating the tree fails when its first allocation is refused.
    g_allocsLeft = 0;
    EXPECT_EQ(avltree_new(compare_ints, key_of, dup_item, free_item, copy_out, counting_alloc, counting_free),
              nullptr);
    g_allocsLeft = -1;
}

}  // namespace
