// AVL trees: shape after insertion, the deletion replacement rule, walks, verification, chains,
// a long random run against std::set with the tree verified after every operation, and shapes
// compared with a recursive model of the rules in random, ascending and descending runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "qavkit.h"

namespace {

// Drives the library's AVL tree calls through nodes embedded in Items and checks the resulting
// shape, balances, callback order and return values. The library sees only the node header; the
// callbacks below turn it back into an Item to compare, create, record or release it. Tests keep a
// root pointer, which library calls update through its address, and after changes they usually ask
// the verifier for a faulty node, expecting null. A balance is the left height minus the right
// height. The long runs apply the same operations to a second model, a recursive tree or a
// std::set, and compare both after every step.
struct Item {
    tagS_AVLNode node;
    int key;
};

// The cast holds only while node is the first member of Item, so that both share one address. The
// node must really sit inside an Item: a bare header made by the library has no key behind it.
Item* item(tagS_AVLNode* n) { return reinterpret_cast<Item*>(n); }
int key_of(tagS_AVLNode* n) { return item(n)->key; }
// The key is carried in the pointer value itself and is never dereferenced. Key 0 would become the
// null pointer, which the library reads as a request for the smallest node, so keys used for
// lookup start at 1.
void* key_ptr(intptr_t k) { return reinterpret_cast<void*>(k); }

// The sign is that of key minus node: negative sends the search left, positive right, and 0 is a
// match. Swapping the arguments would mirror the tree.
int compare_key(void* key, tagS_AVLNode* node) {
    const auto k = static_cast<int>(reinterpret_cast<intptr_t>(key));
    return k < key_of(node) ? -1 : k > key_of(node) ? 1 : 0;
}

int compare_nodes(tagS_AVLNode* a, tagS_AVLNode* b) {
    return key_of(a) < key_of(b) ? -1 : key_of(a) > key_of(b) ? 1 : 0;
}

// The library calls this when a key has no node yet. The optional counter records how many nodes
// were made, which lets a test prove that finding an existing key allocates nothing.
tagS_AVLNode* allocate_item(void* key, void* counter) {
    auto* it = static_cast<Item*>(T_MemAlloc(sizeof(Item), 1));
    if (it == nullptr) return nullptr;
    it->key = static_cast<int>(reinterpret_cast<intptr_t>(key));
    if (counter != nullptr) ++*static_cast<int*>(counter);
    return &it->node;
}

tagS_AVLNode* refuse(void*, void*) { return nullptr; }

// Records released keys and frees the items.
void release_item(tagS_AVLNode* node, void* log) {
    // Both child links must be cleared before the library hands a node over, whether it comes from
    // a single deletion, a whole tree or a chain.
    EXPECT_EQ(node->left, nullptr);
    EXPECT_EQ(node->right, nullptr);
    // The key has to be read before the next statement frees the Item that holds it.
    if (log != nullptr) static_cast<std::vector<int>*>(log)->push_back(key_of(node));
    T_MemFree(node);
}

// A nonzero result lets the walk go on; returning 0 would end it after the first node.
int collect(tagS_AVLNode* node, void* out) {
    static_cast<std::vector<int>*>(out)->push_back(key_of(node));
    return 1;
}

// Measures the links themselves and ignores the stored balances, so it can expose a wrong balance.
// An empty tree has height 0 and a single node 1.
int height(tagS_AVLNode* n) {
    if (n == nullptr) return 0;
    const int l = height(n->left), r = height(n->right);
    return (l > r ? l : r) + 1;
}

// Owns whatever is linked under root when it goes out of scope and frees it through release_item.
// Anything left in the tree must therefore be an Item from T_MemAlloc, never one on the stack.
class Tree {
  public:
    ~Tree() { T_AVLDeleteTree(root, release_item, nullptr); }
    void add(std::initializer_list<int> keys) {
        // A failing ASSERT inside this loop leaves add() only; the calling test carries on with
        // the keys inserted so far.
        for (int k : keys)
            ASSERT_NE(T_AVLInsertTree(&root, allocate_item, nullptr, compare_key, key_ptr(k)), nullptr);
    }
    tagS_AVLNode* find(int k) const { return T_AVLSearchTree(root, compare_key, key_ptr(k)); }
    // The link (the root pointer or a parent's child field) that holds the node of key k.
    tagS_AVLNode** link_to(int k) {
        // Walks by address of link rather than by node, so the result can be the root pointer
        // itself. For a missing key it ends at the null link where that key would hang.
        tagS_AVLNode** link = &root;
        while (*link != nullptr && key_of(*link) != k)
            link = k < key_of(*link) ? &(*link)->left : &(*link)->right;
        return link;
    }
    std::vector<int> walk(int order) const {
        std::vector<int> keys;
        T_AVLTravelTree(root, collect, &keys, order);
        return keys;
    }
    tagS_AVLNode* root = nullptr;
};

TEST(AvlTreeTest, AscendingKeysMakeAPerfectTree) {
    Tree t;
    // Each overload is cured by a left rotation: 3 lifts 2 over 1, 5 lifts 4 over 3, 6 lifts 4 to
    // the root, and 7 lifts 6 over 5.
    t.add({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(T_AVLVerifyTree(t.root, compare_nodes), nullptr);
    EXPECT_EQ(height(t.root), 3);
    EXPECT_EQ(key_of(t.root), 4);
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(t.find(k)->balance, 0) << k;
    EXPECT_EQ(t.walk(QAV_AVL_PREORDER), (std::vector<int>{4, 2, 1, 3, 6, 5, 7}));
}

TEST(AvlTreeTest, SearchAndSpecialKeys) {
    Tree t;
    EXPECT_EQ(T_AVLSearchTree(nullptr, compare_key, key_ptr(3)), nullptr);
    EXPECT_EQ(T_AVLSearchTree(nullptr, compare_key, nullptr), nullptr);
    t.add({50, 20, 80, 10, 30, 90});
    // A null key asks for the leftmost node and QAV_AVL_LARGEST for the rightmost, without a match
    // on any key value.
    EXPECT_EQ(key_of(T_AVLSearchTree(t.root, compare_key, nullptr)), 10);
    EXPECT_EQ(key_of(T_AVLSearchTree(t.root, compare_key, QAV_AVL_LARGEST)), 90);
    EXPECT_EQ(t.find(30)->left, nullptr);
    EXPECT_EQ(t.find(31), nullptr);
    // The special keys never insert: they return the extreme nodes.
    int made = 0;
    EXPECT_EQ(key_of(T_AVLInsertTree(&t.root, allocate_item, &made, compare_key, nullptr)), 10);
    EXPECT_EQ(key_of(T_AVLInsertTree(&t.root, allocate_item, &made, compare_key, QAV_AVL_LARGEST)), 90);
    EXPECT_EQ(key_of(T_AVLInsertTree(&t.root, allocate_item, &made, compare_key, key_ptr(20))), 20);
    // Covers all three insertions above: the two special keys and the key 20, which was already
    // present.
    EXPECT_EQ(made, 0);
    EXPECT_EQ(t.walk(QAV_AVL_ASCENDING), (std::vector<int>{10, 20, 30, 50, 80, 90}));
}

TEST(AvlTreeTest, FailedAllocationLeavesTheTreeUnchanged) {
    Tree t;
    t.add({2, 1, 3});
    tagS_AVLNode* before = t.root;
    EXPECT_EQ(T_AVLInsertTree(&t.root, refuse, nullptr, compare_key, key_ptr(4)), nullptr);
    EXPECT_EQ(t.root, before);
    EXPECT_EQ(t.walk(QAV_AVL_ASCENDING), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(T_AVLVerifyTree(t.root, compare_nodes), nullptr);
}

TEST(AvlTreeTest, HeaderOnlyNodesWithoutAllocator) {
    // Without an allocator the tree makes zero-filled bare headers; with a comparator that
    // never looks at the node, the first insertion links one and every later one finds it.
    tagS_AVLNode* root = nullptr;
    // Answers "equal" for any node. A comparator that read a key would run past the end of a bare
    // header.
    auto any = [](void*, tagS_AVLNode*) { return 0; };
    tagS_AVLNode* n = T_AVLInsertTree(&root, nullptr, nullptr, any, key_ptr(5));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(root, n);
    EXPECT_EQ(n->balance, 0);
    EXPECT_EQ(T_AVLInsertTree(&root, nullptr, nullptr, any, key_ptr(6)), n);
    T_AVLDeleteNode(&root, any, key_ptr(5), nullptr, nullptr);  // freed with T_MemFree
    EXPECT_EQ(root, nullptr);
}

TEST(AvlTreeTest, InsertNodeOfAnEqualKeyLinksNothing) {
    Tree t;
    t.add({2, 1, 3});
    Item twin{{nullptr, nullptr, 0}, 3};
    // The result is 1 even though the twin is not linked, so the return value does not tell the
    // caller whether the tree took the node. Had it been linked, the Tree destructor would try to
    // free stack memory.
    EXPECT_EQ(T_AVLInsertNode(&t.root, compare_nodes, &twin.node), 1);
    EXPECT_NE(t.find(3), &twin.node);
    EXPECT_EQ(t.walk(QAV_AVL_ASCENDING), (std::vector<int>{1, 2, 3}));
    auto* fresh = static_cast<Item*>(T_MemAlloc(sizeof(Item), 0));
    // The insertion has to overwrite all three header fields. If a stale link survived, the
    // verification below would follow the address 1.
    fresh->node = {reinterpret_cast<tagS_AVLNode*>(1), reinterpret_cast<tagS_AVLNode*>(1), 7};  // stale links
    fresh->key = 4;
    EXPECT_EQ(T_AVLInsertNode(&t.root, compare_nodes, &fresh->node), 1);
    EXPECT_EQ(t.find(4), &fresh->node);
    EXPECT_EQ(T_AVLVerifyTree(t.root, compare_nodes), nullptr);
    EXPECT_EQ(T_AVLInsertNode(nullptr, compare_nodes, &twin.node), 0);
}

TEST(AvlTreeTest, DeletionReplacementFollowsBalance) {
    struct Case {
        std::vector<int> build;
        int remove;
        int balance_before;
        int replacement;
    };
    // In the last case 8 has a left side of height 3 and a right side of height 2, so its
    // predecessor 6 is cut out. That leaves 4 with only the path 2, 1 on its left, and a right
    // rotation puts 2 over 1 and 4. The subtree now under 6 is one lower, which merely brings 16
    // from +1 to 0.
    const Case cases[] = {
        // 4 over {2 over 1,3} and 6: balance +1, the predecessor 3 takes its place.
        {{4, 2, 6, 1, 3}, 4, 1, 3},
        // A perfect tree: balance 0, the successor 5 takes the place.
        {{4, 2, 6, 1, 3, 5, 7}, 4, 0, 5},
        // Right-heavy root: balance -1, the successor.
        {{4, 2, 6, 5, 7}, 4, -1, 5},
        // An inner node with balance +1 whose predecessor's removal rotates below it.
        {{16, 8, 24, 4, 12, 20, 28, 2, 6, 10, 18, 1}, 8, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove * 100 + c.replacement);
        Tree t;
        // The keys are listed level by level, so each insertion adds a leaf without a rotation and
        // the tree has exactly the listed shape.
        for (int k : c.build) t.add({k});
        ASSERT_EQ(t.find(c.remove)->balance, c.balance_before);
        // Taken before the deletion, since the key cannot be looked up afterwards. For key 8 this
        // is the left field of node 16; for the other cases it is the root pointer.
        tagS_AVLNode** place = t.link_to(c.remove);
        std::vector<int> released;
        T_AVLDeleteNode(&t.root, compare_key, key_ptr(c.remove), release_item, &released);
        EXPECT_EQ(released, std::vector<int>{c.remove});
        EXPECT_EQ(T_AVLVerifyTree(t.root, compare_nodes), nullptr);
        EXPECT_EQ(t.find(c.remove), nullptr);
        // Nothing rotates above the removed node in these trees, so the link that held it now
        // holds its replacement.
        ASSERT_NE(*place, nullptr);
        EXPECT_EQ(key_of(*place), c.replacement);
    }
}

TEST(AvlTreeTest, DeleteExtremesAndMissingKeys) {
    Tree t;
    t.add({5, 3, 8, 1, 4, 9});
    std::vector<int> released;
    T_AVLDeleteNode(&t.root, compare_key, nullptr, release_item, &released);
    T_AVLDeleteNode(&t.root, compare_key, QAV_AVL_LARGEST, release_item, &released);
    // Neither this call nor the one on the empty tree may release anything: 7 was never inserted.
    // The log must still hold only 1 and 9.
    T_AVLDeleteNode(&t.root, compare_key, key_ptr(7), release_item, &released);
    tagS_AVLNode* empty = nullptr;
    T_AVLDeleteNode(&empty, compare_key, key_ptr(7), release_item, &released);
    EXPECT_EQ(released, (std::vector<int>{1, 9}));
    EXPECT_EQ(t.walk(QAV_AVL_ASCENDING), (std::vector<int>{3, 4, 5, 8}));
    EXPECT_EQ(T_AVLVerifyTree(t.root, compare_nodes), nullptr);
}

// Removal by key in ascending order takes the smallest node each time; keys before the smallest
// and keys further on are handled as well.
TEST(AvlTreeTest, AscendingDeletionByKey) {
    Tree t;
    std::vector<int> keys;
    // Only even keys go in, so every odd key is known to be missing. The fixed seed makes the
    // shuffled order repeatable.
    for (int k = 2; k <= 400; k += 2) keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    for (int k : keys)
        ASSERT_NE(T_AVLInsertTree(&t.root, allocate_item, nullptr, compare_key, key_ptr(k)), nullptr);
    std::vector<int> released;
    T_AVLDeleteNode(&t.root, compare_key, key_ptr(1), release_item, &released);  // before the smallest
    T_AVLDeleteNode(&t.root, compare_key, key_ptr(3), release_item, &released);  // missing, further on
    EXPECT_TRUE(released.empty());
    T_AVLDeleteNode(&t.root, compare_key, key_ptr(100), release_item, &released);  // present, further on
    EXPECT_EQ(released, std::vector<int>{100});
    released.clear();
    std::vector<int> expected;
    for (int k = 2; k <= 400; k += 2) {
        // 100 was already removed above; expecting it again would make the two lists differ.
        if (k == 100) continue;
        T_AVLDeleteNode(&t.root, compare_key, key_ptr(k), release_item, &released);
        expected.push_back(k);
        ASSERT_EQ(T_AVLVerifyTree(t.root, compare_nodes), nullptr) << "key " << k;
    }
    EXPECT_EQ(released, expected);
    EXPECT_EQ(t.root, nullptr);
}

TEST(AvlTreeTest, WalkOrdersAndEarlyStop) {
    Tree t;
    t.add({4, 2, 6, 1, 3, 5, 7});
    const struct {
        int order;
        std::vector<int> want;
    } cases[] = {
        {QAV_AVL_ASCENDING, {1, 2, 3, 4, 5, 6, 7}},
        {QAV_AVL_DESCENDING, {7, 6, 5, 4, 3, 2, 1}},
        {QAV_AVL_PREORDER, {4, 2, 1, 3, 6, 5, 7}},
        {QAV_AVL_PREORDER_RIGHT, {4, 6, 7, 5, 2, 3, 1}},
        {99, {1, 2, 3, 4, 5, 6, 7}},
    };
    // The table's last order, 99, must give the same walk as the ascending one.
    for (const auto& c : cases) {
        std::vector<int> keys;
        EXPECT_EQ(T_AVLTravelTree(t.root, collect, &keys, c.order), 1);
        EXPECT_EQ(keys, c.want) << c.order;
    }
    struct Stop {
        int seen = 0;
        int limit;
    } stop{0, 3};
    auto visit = [](tagS_AVLNode*, void* s) {
        auto* st = static_cast<Stop*>(s);
        // With a limit of 3 the first two visits return 1 and the third returns 0, so exactly
        // three nodes are seen and the walk itself reports 0.
        return ++st->seen < st->limit ? 1 : 0;
    };
    EXPECT_EQ(T_AVLTravelTree(t.root, visit, &stop, QAV_AVL_ASCENDING), 0);
    EXPECT_EQ(stop.seen, 3);
    // A walk over nothing counts as completed, so it returns 1 and not the 0 of a stopped walk.
    EXPECT_EQ(T_AVLTravelTree(nullptr, visit, &stop, 0), 1);
}

TEST(AvlTreeTest, VerifyFindsTamperedNodes) {
    Tree t;
    t.add({4, 2, 6, 1, 3, 5, 7});
    EXPECT_EQ(T_AVLVerifyTree(t.root, compare_nodes), nullptr);
    // A balance changed by hand.
    tagS_AVLNode* six = t.find(6);
    six->balance = 1;
    EXPECT_EQ(T_AVLVerifyTree(t.root, compare_nodes), six);
    // The tree must be whole again before the next tampering, or the verifier could report this
    // node instead.
    six->balance = 0;
    // A child out of order with its parent: the parent is at fault.
    tagS_AVLNode* two = t.find(2);
    item(two->left)->key = 10;
    EXPECT_EQ(T_AVLVerifyTree(t.root, compare_nodes), two);
    item(two->left)->key = 1;
    // Heights that differ by two: the root of a hand-built left-leaning path, whichever balance
    // it claims.
    Item c{{nullptr, nullptr, 0}, 0};
    Item b{{&c.node, nullptr, 1}, 1};
    // The left side of a has height 2 and the right side 0. The balance 2 states the true
    // difference but is out of range; the balance 1 set below is in range but untrue. Both must be
    // reported at a, while b alone, with heights 1 and 0, is correct.
    Item a{{&b.node, nullptr, 2}, 2};
    EXPECT_EQ(T_AVLVerifyTree(&a.node, compare_nodes), &a.node);
    a.node.balance = 1;
    EXPECT_EQ(T_AVLVerifyTree(&a.node, compare_nodes), &a.node);
    EXPECT_EQ(T_AVLVerifyTree(&b.node, compare_nodes), nullptr);
}

TEST(AvlTreeTest, DeleteTreeReleasesInPostOrder) {
    tagS_AVLNode* root = nullptr;
    for (int k : {4, 2, 6, 1, 3, 5, 7})
        ASSERT_NE(T_AVLInsertTree(&root, allocate_item, nullptr, compare_key, key_ptr(k)), nullptr);
    std::vector<int> released;
    T_AVLDeleteTree(root, release_item, &released);
    // Children come before their parent, left side first, so 4 is released last.
    EXPECT_EQ(released, (std::vector<int>{1, 3, 2, 5, 7, 6, 4}));
    T_AVLDeleteTree(nullptr, release_item, &released);
    EXPECT_EQ(released.size(), 7u);
}

TEST(AvlTreeTest, ChainsInEveryOrder) {
    const struct {
        int order;
        std::vector<int> want;
    } cases[] = {
        {QAV_AVL_ASCENDING, {1, 2, 3, 4, 5, 6, 7}},
        {QAV_AVL_DESCENDING, {7, 6, 5, 4, 3, 2, 1}},
        {QAV_AVL_PREORDER, {4, 2, 1, 3, 6, 5, 7}},
        {QAV_AVL_PREORDER_RIGHT, {4, 6, 7, 5, 2, 3, 1}},
    };
    for (const auto& c : cases) {
        tagS_AVLNode* root = nullptr;
        for (int k : {4, 2, 6, 1, 3, 5, 7})
            ASSERT_NE(T_AVLInsertTree(&root, allocate_item, nullptr, compare_key, key_ptr(k)), nullptr);
        // The nodes are relinked in place: left now points to the previous node, and the tree's
        // root pointer no longer describes a tree. From here on the nodes are reached and released
        // through head.
        tagS_AVLNode* head = T_AVLChainizeTree(root, c.order);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->left, nullptr);
        std::vector<int> keys;
        tagS_AVLNode* previous = nullptr;
        for (tagS_AVLNode* n = head; n != nullptr; n = T_AVLForwardChain(n)) {
            EXPECT_EQ(n->left, previous);
            keys.push_back(key_of(n));
            previous = n;
        }
        EXPECT_EQ(keys, c.want) << c.order;
        // A chain is recognised and returned unchanged.
        EXPECT_EQ(T_AVLChainizeTree(head, QAV_AVL_DESCENDING), head);
        EXPECT_EQ(key_of(T_AVLForwardChain(head)), c.want[1]);

        // A last argument of 1 releases only the head and returns the next node, now with a null
        // left link. The later call with 0 releases all the rest and returns null.
        tagS_AVLNode* second = T_AVLReleaseChain(head, release_item, nullptr, 1);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(key_of(second), c.want[1]);
        EXPECT_EQ(second->left, nullptr);
        EXPECT_EQ(T_AVLReleaseChain(second, release_item, nullptr, 0), nullptr);
    }
    EXPECT_EQ(T_AVLChainizeTree(nullptr, 0), nullptr);
    EXPECT_EQ(T_AVLForwardChain(nullptr), nullptr);
    EXPECT_EQ(T_AVLReleaseChain(nullptr, release_item, nullptr, 1), nullptr);
    // A single node is a chain of one.
    tagS_AVLNode* one = nullptr;
    T_AVLInsertTree(&one, allocate_item, nullptr, compare_key, key_ptr(1));
    EXPECT_EQ(T_AVLChainizeTree(one, 0), one);
    EXPECT_EQ(T_AVLReleaseChain(one, release_item, nullptr, 1), nullptr);
}

// A plain recursive model of the balancing rules, written the way the rules read: insertion
// and deletion recurse on the link that holds a subtree. The library's trees must take exactly
// the shapes and balances of the model's after every operation, whatever its descent does.
struct Ref {
    Ref* l;
    Ref* r;
    // 1 when the left side is higher, -1 when the right is, 0 when level. A difference of 2 is
    // never stored; the functions below act on it at the moment it would arise.
    int b;
    int key;
};

// q is the link that holds the subtree, not a copy of the pointer, so the final assignment also
// reattaches the new top to its parent. Balances are left to the caller, and the right child must
// exist.
void ref_rotate_left(Ref*& q) {
    Ref* r = q->r;
    q->r = r->l;
    r->l = q;
    q = r;
}

void ref_rotate_right(Ref*& q) {
    Ref* l = q->l;
    q->l = l->r;
    l->r = q;
    q = l;
}

// Expects q to have balance 1 already and its left side to have become higher still, or its right
// side lower. A level left child is not handled here: that case arises only in deletion, and
// ref_lowered() deals with it.
void ref_rebalance_left(Ref*& q) {
    Ref* l = q->l;
    if (l->b == 1) {
        // Balances are set before rotating because q names a different node afterwards.
        q->b = l->b = 0;
        ref_rotate_right(q);
    } else if (l->b == -1) {
        Ref* g = l->r;
        // The grandchild g ends on top and its two subtrees are shared out: the left goes to l,
        // the right to q. If g leaned left, q receives the lower one and becomes -1 while l is
        // level; if g leaned right, l becomes 1 instead.
        q->b = g->b == 1 ? -1 : 0;
        l->b = g->b == -1 ? 1 : 0;
        g->b = 0;
        // The first rotation brings g up to be q's left child, and the second lifts it above q.
        ref_rotate_left(q->l);
        ref_rotate_right(q);
    }
}

void ref_rebalance_right(Ref*& q) {
    Ref* r = q->r;
    if (r->b == -1) {
        q->b = r->b = 0;
        ref_rotate_left(q);
    } else if (r->b == 1) {
        Ref* g = r->l;
        q->b = g->b == -1 ? 1 : 0;
        r->b = g->b == 1 ? -1 : 0;
        g->b = 0;
        ref_rotate_right(q->r);
        ref_rotate_left(q);
    }
}

bool ref_insert(Ref*& t, int key) {  // true: the subtree grew
    if (t == nullptr) {
        t = new Ref{nullptr, nullptr, 0, key};
        return true;
    }
    if (key == t->key) return false;
    const bool left = key < t->key;
    // An existing key, or growth already absorbed further down, changes no height here, so no
    // ancestor needs an update.
    if (!ref_insert(left ? t->l : t->r, key)) return false;
    const int heavier = left ? 1 : -1;
    // The new node went to the lower side, which evens out the two sides without making this
    // subtree higher.
    if (t->b == -heavier) {
        t->b = 0;
        return false;
    }
    if (t->b == 0) {
        t->b = heavier;
        return true;
    }
    if (left)
        ref_rebalance_left(t);
    else
        ref_rebalance_right(t);
    // Rebalancing brings the subtree back to its height before the insertion. Inserting 3 after 1
    // and 2 finds 1 already at -1, and the rotation gives 2 over 1 and 3, again of height 2.
    return false;
}

bool ref_lowered(Ref*& q, bool left) {  // one side became lower; true: the subtree did
    // The balance q has when the side that shrank was the higher one. In that case the subtree
    // evens out and loses a level; from 0 it only tips to the other side and keeps its height.
    const int lighter = left ? 1 : -1;
    if (q->b == lighter) {
        q->b = 0;
        return true;
    }
    if (q->b == 0) {
        q->b = -lighter;
        return false;
    }
    // From here q already leaned away from the side that shrank, so the difference is now 2. If
    // the sibling leans either way, the rebalance costs the subtree one level, and the ancestors
    // must hear of it.
    if ((left ? q->r : q->l)->b != 0) {
        if (left)
            ref_rebalance_right(q);
        else
            ref_rebalance_left(q);
        return true;
    }
    if (left)
        ref_rotate_left(q);
    else
        ref_rotate_right(q);
    // With a level sibling, one rotation keeps the height. Removing 1 from 2 over 1 and 4, with 3
    // and 5 under 4, puts 4 on top with balance 1, while 2 rightly keeps its -1 with 3 on its
    // right.
    q->b = lighter;
    return false;
}

// Cuts out the rightmost (largest) or leftmost node of t into *out.
bool ref_cut(Ref*& t, bool largest, Ref** out) {
    Ref*& next = largest ? t->r : t->l;
    if (next == nullptr) {
        *out = t;
        // The node cut out has no child on the side searched, so its other child, or null, takes
        // its link. As t is that very link, *out has to be set first.
        t = largest ? t->l : t->r;
        return true;
    }
    // The update of t runs only if the level below became lower. Cutting the largest shortens the
    // right side, hence the negated flag.
    return ref_cut(next, largest, out) && ref_lowered(t, !largest);
}

bool ref_remove(Ref*& t, int key) {  // true: the subtree became lower
    if (t == nullptr) return false;
    if (key != t->key) {
        const bool left = key < t->key;
        return ref_remove(left ? t->l : t->r, key) && ref_lowered(t, left);
    }
    Ref* x = t;
    bool lower = true;
    if (x->l == nullptr) {
        t = x->r;
    } else if (x->r == nullptr) {
        t = x->l;
    } else {
        const bool from_left = x->b == 1;
        Ref* rep = nullptr;
        // The cut works through x's own links, so it must come before they are copied into the
        // replacement; otherwise a rotation on that side, or the removal of a direct child, would
        // be lost. Removing 4 from the perfect tree of 1 to 7 cuts out 5; node 6 goes to -1
        // without getting lower, and 5 simply inherits the balance 0.
        lower = ref_cut(from_left ? x->l : x->r, from_left, &rep);
        *rep = Ref{x->l, x->r, x->b, rep->key};
        t = rep;
        // The replacement carries x's old balance, so the lost level is accounted for as if x were
        // still in place.
        if (lower) lower = ref_lowered(t, from_left);
    }
    delete x;
    return lower;
}

void ref_free(Ref* t) {
    if (t == nullptr) return;
    ref_free(t->l);
    ref_free(t->r);
    delete t;
}

// Pre-order keys and balances, with a mark for each empty link.
void shape(tagS_AVLNode* n, std::vector<int>* out) {
    // -99 is neither a key used here nor a possible balance. With every empty link marked, two
    // trees give the same list only if shape, keys and balances all agree.
    if (n == nullptr) return out->push_back(-99);
    out->insert(out->end(), {key_of(n), n->balance});
    shape(n->left, out);
    shape(n->right, out);
}
void shape(const Ref* n, std::vector<int>* out) {
    if (n == nullptr) return out->push_back(-99);
    out->insert(out->end(), {n->key, n->b});
    shape(n->l, out);
    shape(n->r, out);
}

TEST(AvlTreeTest, ShapesMatchTheRecursiveRules) {
    enum Pattern { kRandom, kAscending, kDescending };
    for (Pattern pattern : {kRandom, kAscending, kDescending}) {
        std::mt19937 rng(7 + pattern);
        tagS_AVLNode* root = nullptr;
        Ref* model = nullptr;
        std::set<int> keys;
        for (int step = 0; step < 6000; ++step) {
            const int phase = step / 1500;  // grow, mix, grow, shrink
            int key = 1 + static_cast<int>(rng() % 400);
            // Steps 0 to 699 give 1 to 700 and step 700 starts again at 1, so later laps also meet
            // keys that are already in the tree.
            if (pattern == kAscending) key = 1 + step % 700;
            if (pattern == kDescending) key = 700 - step % 700;
            // 0 and 1 insert, 2 deletes by key, 3 deletes an extreme. The growing phases draw only
            // 0 or 1, the mixed one 0 to 3, and the last only 2 or 3.
            const unsigned op = phase == 3 ? 2 + rng() % 2 : phase == 1 ? rng() % 4 : rng() % 2;
            if (op < 2) {
                ASSERT_NE(T_AVLInsertTree(&root, allocate_item, nullptr, compare_key, key_ptr(key)), nullptr);
                ref_insert(model, key);
                keys.insert(key);
            } else if (op == 2 || keys.empty()) {
                T_AVLDeleteNode(&root, compare_key, key_ptr(key), release_item, nullptr);
                ref_remove(model, key);
                keys.erase(key);
            } else {
                const bool largest = rng() % 2 == 0;
                // The model has no special keys, so the set supplies the actual key of the extreme
                // node. An empty set never gets here, because the branch above takes that case.
                const int extreme = largest ? *keys.rbegin() : *keys.begin();
                T_AVLDeleteNode(&root, compare_key, largest ? QAV_AVL_LARGEST : nullptr, release_item,
                                nullptr);
                ref_remove(model, extreme);
                keys.erase(extreme);
            }
            std::vector<int> got, want;
            shape(root, &got);
            shape(model, &want);
            ASSERT_EQ(got, want) << "pattern " << pattern << " step " << step;
        }
        T_AVLDeleteTree(root, release_item, nullptr);
        ref_free(model);
    }
}

TEST(AvlTreeTest, RandomOperationsMatchStdSet) {
    std::mt19937 rng(20240611);
    tagS_AVLNode* root = nullptr;
    std::set<int> model;
    for (int step = 0; step < 20000; ++step) {
        const int key = 1 + static_cast<int>(rng() % 600);  // 0 would be the null key
        switch (rng() % 5) {
            case 0:
            case 1: {
                tagS_AVLNode* n = T_AVLInsertTree(&root, allocate_item, nullptr, compare_key, key_ptr(key));
                ASSERT_NE(n, nullptr);
                ASSERT_EQ(key_of(n), key);
                model.insert(key);
                break;
            }
            case 2: {
                auto* it = static_cast<Item*>(T_MemAlloc(sizeof(Item), 1));
                it->key = key;
                ASSERT_EQ(T_AVLInsertNode(&root, compare_nodes, &it->node), 1);
                // A duplicate is not linked, so the item still belongs to the test and would leak.
                // The set tells the two cases apart, since the library returns 1 for both.
                if (!model.insert(key).second) T_MemFree(it);
                break;
            }
            case 3:
                T_AVLDeleteNode(&root, compare_key, key_ptr(key), release_item, nullptr);
                model.erase(key);
                break;
            default: {
                // The extremes, by the special keys.
                if (model.empty()) break;
                const bool largest = rng() % 2 == 0;
                T_AVLDeleteNode(&root, compare_key, largest ? QAV_AVL_LARGEST : nullptr, release_item,
                                nullptr);
                model.erase(largest ? std::prev(model.end()) : model.begin());
                break;
            }
        }
        ASSERT_EQ(T_AVLVerifyTree(root, compare_nodes), nullptr) << "step " << step;
        // After a deletion by key this must find nothing, and after an insertion it must find the
        // node; after an extreme was removed, the key drawn may be either.
        const bool present = T_AVLSearchTree(root, compare_key, key_ptr(key)) != nullptr;
        ASSERT_EQ(present, model.count(key) == 1) << "step " << step;
        // The whole contents are compared on 40 of the 20000 steps, starting with step 0; the
        // checks above run on every step.
        if (step % 512 == 0) {
            std::vector<int> keys;
            T_AVLTravelTree(root, collect, &keys, QAV_AVL_ASCENDING);
            ASSERT_EQ(keys, std::vector<int>(model.begin(), model.end()));
        }
    }
    // Height stays within the AVL bound.
    EXPECT_LE(height(root), 1.45 * std::log2(static_cast<double>(model.size()) + 2));
    T_AVLDeleteTree(root, release_item, nullptr);
}

}  // namespace
