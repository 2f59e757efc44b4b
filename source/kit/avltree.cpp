// Intrusive height-balanced search trees.
//
// Callers' records begin with a tagS_AVLNode header; the tree links headers and orders them
// through the caller's comparators, never copying keys. Insertion and deletion (avltree.h) walk
// one path down and rebalance on the way back up; the path is kept in a small array of links, so
// that neither recursion nor allocation is needed apart from the new node. Walks, verification
// and chains recurse, to a depth bounded by the tree's height. The tree keeps no lock: its owner
// guards it. It relies only on the allocator (for nodes it makes or frees by itself).
#include <cstdint>

#include "avltree.h"
#include "kit_error.h"
#include "qavkit.h"

KIT_MODULE("avltree")

namespace kit {
namespace {

using avl::Node;

void* const kLargest = QAV_AVL_LARGEST;

Node* extreme(Node* node, bool largest) {
    if (node == nullptr) return nullptr;
    if (largest) {
        while (node->right != nullptr) node = node->right;
    } else {
        while (node->left != nullptr) node = node->left;
    }
    return node;
}

void release(Node* node, PFN_AVLRelease releaser, void* argument) {
    node->left = nullptr;
    node->right = nullptr;
    if (releaser != nullptr)
        releaser(node, argument);
    else
        T_MemFree(node);
}

// Cuts out the node of key; the smallest and largest keys follow their spine. A key is first tried
// against the smallest node, which ordered removal takes every time.
Node* unlink_key(Node** root, PFN_AVLKeyCompare compare, void* key) {
    if (key == nullptr) return avl::remove(root, [](Node* q) { return q->left != nullptr ? -1 : 0; });
    if (key == kLargest) return avl::remove(root, [](Node* q) { return q->right != nullptr ? 1 : 0; });
    return avl::remove_likely_smallest(root, [compare, key](Node* q) { return compare(key, q); });
}

// Walks in one of the four orders; false as soon as the visitor returns 0.
bool travel(Node* node, PFN_AVLVisit visitor, void* argument, int order) {
    if (node == nullptr) return true;
    Node* left = node->left;
    Node* right = node->right;
    switch (order) {
        case -1:
            return travel(right, visitor, argument, order) && visitor(node, argument) != 0 &&
                   travel(left, visitor, argument, order);
        case 1:
            return visitor(node, argument) != 0 && travel(left, visitor, argument, order) &&
                   travel(right, visitor, argument, order);
        case 2:
            return visitor(node, argument) != 0 && travel(right, visitor, argument, order) &&
                   travel(left, visitor, argument, order);
        default:
            return travel(left, visitor, argument, order) && visitor(node, argument) != 0 &&
                   travel(right, visitor, argument, order);
    }
}

// Height of a consistent subtree, or -1 with the faulty node in *fault.
int verify(Node* node, PFN_AVLNodeCompare compare, Node** fault) {
    if (node == nullptr) return 0;
    if ((node->left != nullptr && compare(node->left, node) >= 0) ||
        (node->right != nullptr && compare(node, node->right) >= 0)) {
        *fault = node;
        return -1;
    }
    const int left = verify(node->left, compare, fault);
    if (left < 0) return -1;
    const int right = verify(node->right, compare, fault);
    if (right < 0) return -1;
    const int difference = left - right;
    if (difference < -1 || difference > 1 || difference != node->balance) {
        *fault = node;
        return -1;
    }
    return (left > right ? left : right) + 1;
}

struct Chain {
    Node* head;
    Node* tail;
};

void append(Chain* chain, Node* node) {
    node->left = chain->tail;
    node->right = nullptr;
    if (chain->tail != nullptr)
        chain->tail->right = node;
    else
        chain->head = node;
    chain->tail = node;
}

// Appends the subtree in walk order; each node's children are read before it is relinked.
void chainize(Chain* chain, Node* node, int order) {
    if (node == nullptr) return;
    Node* left = node->left;
    Node* right = node->right;
    switch (order) {
        case -1:
            chainize(chain, right, order);
            append(chain, node);
            chainize(chain, left, order);
            break;
        case 1:
            append(chain, node);
            chainize(chain, left, order);
            chainize(chain, right, order);
            break;
        case 2:
            append(chain, node);
            chainize(chain, right, order);
            chainize(chain, left, order);
            break;
        default:
            chainize(chain, left, order);
            append(chain, node);
            chainize(chain, right, order);
            break;
    }
}

// Post-order: left subtree, right subtree, then the node.
void delete_tree(Node* node, PFN_AVLRelease releaser, void* argument) {
    if (node == nullptr) return;
    delete_tree(node->left, releaser, argument);
    delete_tree(node->right, releaser, argument);
    release(node, releaser, argument);
}

}  // namespace
}  // namespace kit

using kit::avl::Node;

extern "C" {

QAV_API tagS_AVLNode* T_AVLSearchTree(tagS_AVLNode* root, PFN_AVLKeyCompare key_comparator, void* key) {
    if (key == nullptr || key == kit::kLargest) return kit::extreme(root, key != nullptr);
    if (key_comparator == nullptr) return nullptr;
    return kit::avl::find(root, [key_comparator, key](Node* node) { return key_comparator(key, node); });
}

QAV_API tagS_AVLNode* T_AVLInsertTree(tagS_AVLNode** root, PFN_AVLAllocate allocator, void* argument,
                                      PFN_AVLKeyCompare key_comparator, void* key) {
    if (root == nullptr) return nullptr;
    if (key == nullptr || key == kit::kLargest) return kit::extreme(*root, key != nullptr);
    if (key_comparator == nullptr) return nullptr;
    return kit::avl::insert(
        root, [key_comparator, key](Node* node) { return key_comparator(key, node); },
        [allocator, key, argument]() -> Node* {
            if (allocator != nullptr) return allocator(key, argument);
            return static_cast<Node*>(T_MemAlloc(sizeof(Node), 1));
        });
}

QAV_API int T_AVLInsertNode(tagS_AVLNode** root, PFN_AVLNodeCompare node_comparator, tagS_AVLNode* node) {
    if (root == nullptr || node_comparator == nullptr || node == nullptr) return 0;
    const Node* linked = kit::avl::insert(
        root, [node_comparator, node](Node* other) { return node_comparator(node, other); },
        [node] { return node; });
    return linked != nullptr ? 1 : 0;
}

QAV_API void T_AVLDeleteNode(tagS_AVLNode** root, PFN_AVLKeyCompare key_comparator, void* key,
                             PFN_AVLRelease releaser, void* argument) {
    if (root == nullptr || *root == nullptr) return;
    if (key_comparator == nullptr && key != nullptr && key != kit::kLargest) return;
    Node* node = kit::unlink_key(root, key_comparator, key);
    if (node != nullptr) kit::release(node, releaser, argument);
}

QAV_API void T_AVLDeleteTree(tagS_AVLNode* root, PFN_AVLRelease releaser, void* argument) {
    kit::delete_tree(root, releaser, argument);
}

QAV_API int T_AVLTravelTree(tagS_AVLNode* root, PFN_AVLVisit visitor, void* argument, int order) {
    if (visitor == nullptr) return 0;
    return kit::travel(root, visitor, argument, order) ? 1 : 0;
}

QAV_API tagS_AVLNode* T_AVLVerifyTree(tagS_AVLNode* root, PFN_AVLNodeCompare node_comparator) {
    if (root == nullptr || node_comparator == nullptr) return nullptr;
    Node* fault = nullptr;
    kit::verify(root, node_comparator, &fault);
    return fault;
}

QAV_API tagS_AVLNode* T_AVLChainizeTree(tagS_AVLNode* root, int order) {
    if (root == nullptr) return nullptr;
    if ((root->right != nullptr && root->right->left == root) ||
        (root->left != nullptr && root->left->right == root))
        return root;
    kit::Chain chain{nullptr, nullptr};
    kit::chainize(&chain, root, order);
    return chain.head;
}

QAV_API tagS_AVLNode* T_AVLForwardChain(tagS_AVLNode* node) {
    return node != nullptr ? node->right : nullptr;
}

QAV_API tagS_AVLNode* T_AVLReleaseChain(tagS_AVLNode* node, PFN_AVLRelease releaser, void* argument,
                                        int one) {
    if (one != 0) {
        if (node == nullptr) return nullptr;
        Node* next = node->right;
        if (next != nullptr) next->left = nullptr;
        kit::release(node, releaser, argument);
        return next;
    }
    while (node != nullptr) {
        Node* next = node->right;
        kit::release(node, releaser, argument);
        node = next;
    }
    return nullptr;
}

}  // extern "C"
