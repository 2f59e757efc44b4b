// The balancing core of the AVL trees, shared by the tree module and by library modules that
// keep their own trees (the leak tracer). It is a header so that a caller's comparison can be
// inlined into the descent; the rules are those of the public tree functions.
#pragma once

#include <cstdint>

#include "qavkit.h"

namespace kit::avl {

using Node = tagS_AVLNode;

// An AVL tree of height 128 would need more nodes than an address space holds; a path longer
// than this means the links were corrupted by hand, and the operation gives up without change.
inline constexpr int kMaxDepth = 128;

// One step of a path: the link that holds a node and the side the walk went on from it.
struct Step {
    Node** link;
    bool left;
};

// A descent branches on the comparison rather than selecting the child with a conditional move:
// a predicted branch lets the next node's load start before the comparison has finished, which
// is what ordered key patterns live on. The asm statement on one side keeps the compiler from
// turning the choice into a conditional move.
inline Node** child_link(Node* q, int c) {
    if (c < 0) return &q->left;
    __asm__ volatile("");
    return &q->right;
}

// Both children are asked for from memory while the comparison with their parent runs, so that
// on a large tree the next node is on its way whichever way the walk goes.
inline void prefetch_children(const Node* q) {
    __builtin_prefetch(q->left);
    __builtin_prefetch(q->right);
}

inline void rotate_left(Node** link) {
    Node* q = *link;
    Node* r = q->right;
    q->right = r->left;
    r->left = q;
    *link = r;
}

inline void rotate_right(Node** link) {
    Node* q = *link;
    Node* l = q->left;
    q->left = l->right;
    l->right = q;
    *link = l;
}

// The left side of *link is two higher than the right.
inline void rebalance_left(Node** link) {
    Node* q = *link;
    Node* l = q->left;
    if (l->balance == 1) {
        q->balance = 0;
        l->balance = 0;
        rotate_right(link);
    } else if (l->balance == -1) {
        Node* g = l->right;
        q->balance = g->balance == 1 ? -1 : 0;
        l->balance = g->balance == -1 ? 1 : 0;
        g->balance = 0;
        rotate_left(&q->left);
        rotate_right(link);
    }
}

// The right side of *link is two higher than the left.
inline void rebalance_right(Node** link) {
    Node* q = *link;
    Node* r = q->right;
    if (r->balance == -1) {
        q->balance = 0;
        r->balance = 0;
        rotate_left(link);
    } else if (r->balance == 1) {
        Node* g = r->left;
        q->balance = g->balance == -1 ? 1 : 0;
        r->balance = g->balance == 1 ? -1 : 0;
        g->balance = 0;
        rotate_right(&q->right);
        rotate_left(link);
    }
}

// After one side of *link grew by one: true when the whole subtree grew.
[[gnu::always_inline]] inline bool grown(const Step& step) {
    Node* q = *step.link;
    const int16_t heavier = step.left ? 1 : -1;
    if (q->balance == -heavier) {
        q->balance = 0;
        return false;
    }
    if (q->balance == 0) {
        q->balance = heavier;
        return true;
    }
    if (step.left)
        rebalance_left(step.link);
    else
        rebalance_right(step.link);
    return false;
}

// After one side of *link became lower by one: true when the whole subtree became lower.
[[gnu::always_inline]] inline bool lowered(const Step& step) {
    Node* q = *step.link;
    const int16_t lighter = step.left ? 1 : -1;  // the balance that this side made heavier
    if (q->balance == lighter) {
        q->balance = 0;
        return true;
    }
    if (q->balance == 0) {
        q->balance = static_cast<int16_t>(-lighter);
        return false;
    }
    // The other side is now two higher.
    Node* other = step.left ? q->right : q->left;
    if (other->balance != 0) {
        if (step.left)
            rebalance_right(step.link);
        else
            rebalance_left(step.link);
        return true;
    }
    if (step.left)
        rotate_left(step.link);
    else
        rotate_right(step.link);
    (*step.link)->balance = lighter;
    return false;
}

// A path is the array of links that a descent went through, from the root's; the side taken
// below each one is read back from the next link of the path, so a step costs one store.
inline bool went_left(Node** link, Node** next) { return next == &(*link)->left; }

// Links the node that make() returns at the place where a search ends, unless a node compares
// equal (compare(node) < 0: the wanted key sorts before node). Returns the equal node, the new
// node once linked, or null when make() gave nothing or the path was too long.
template <typename Compare, typename Make>
Node* insert(Node** root, Compare compare, Make make) {
    Node** path[kMaxDepth];
    int depth = 0;
    Node** link = root;
    for (Node* q = *link; q != nullptr; q = *link) {
        prefetch_children(q);
        const int c = compare(q);
        if (c == 0) return q;
        if (depth == kMaxDepth) return nullptr;
        path[depth++] = link;
        link = child_link(q, c);
    }
    Node* node = make();
    if (node == nullptr) return nullptr;
    node->left = nullptr;
    node->right = nullptr;
    node->balance = 0;
    *link = node;
    // Rotations below a link leave the link itself where it was, so the path stays valid.
    while (depth > 0) {
        Node** up = path[--depth];
        if (!grown(Step{up, went_left(up, link)})) break;
        link = up;
    }
    return node;
}

// Removal. With two children the replacement comes from the higher side: the predecessor when the
// left side is higher, else the successor; it is cut out of that subtree first, then takes the
// removed node's place, links and balance.
//
// Cuts the node at *link out of the tree, rebalancing; path[0..depth) are the links above it, from
// the root's. Null when the tree is deeper than a path can hold.
inline Node* cut(Node** path[], int depth, Node** link) {
    Node* target = *link;
    bool lower = true;
    if (target->left == nullptr) {
        *link = target->right;
    } else if (target->right == nullptr) {
        *link = target->left;
    } else {
        const bool from_left = target->balance == 1;
        const int base = depth;
        Node** r = from_left ? &target->left : &target->right;
        if (from_left) {
            while ((*r)->right != nullptr) {
                if (depth == kMaxDepth) return nullptr;
                path[depth++] = r;
                r = &(*r)->right;
            }
        } else {
            while ((*r)->left != nullptr) {
                if (depth == kMaxDepth) return nullptr;
                path[depth++] = r;
                r = &(*r)->left;
            }
        }
        Node* replacement = *r;
        *r = from_left ? replacement->left : replacement->right;
        // Every step inside the replacement's subtree went the same way.
        while (lower && depth > base) lower = lowered(Step{path[--depth], !from_left});
        depth = base;
        replacement->left = target->left;
        replacement->right = target->right;
        replacement->balance = target->balance;
        *link = replacement;
        if (lower) lower = lowered(Step{link, from_left});
    }
    while (lower && depth > 0) {
        Node** up = path[--depth];
        lower = lowered(Step{up, went_left(up, link)});
        link = up;
    }
    return target;
}

// Cuts the node that locate() finds out of the tree; null when there is none. locate(node) < 0
// goes left, > 0 right, 0 is the node.
template <typename Locate>
Node* remove(Node** root, Locate locate) {
    Node** path[kMaxDepth];
    int depth = 0;
    Node** link = root;
    for (;;) {
        Node* q = *link;
        if (q == nullptr) return nullptr;
        prefetch_children(q);
        const int c = locate(q);
        if (c == 0) break;
        if (depth == kMaxDepth) return nullptr;
        path[depth++] = link;
        link = child_link(q, c);
    }
    return cut(path, depth, link);
}

// The same for a key that is likely the smallest (removal in ascending order, queues): the left
// spine is walked without comparisons and the key is compared with its end only. A key before it
// is in no node; a key after it takes the ordinary descent.
template <typename Locate>
Node* remove_likely_smallest(Node** root, Locate locate) {
    Node** path[kMaxDepth];
    int depth = 0;
    Node** link = root;
    if (*link == nullptr) return nullptr;
    while ((*link)->left != nullptr) {
        if (depth == kMaxDepth) return remove(root, locate);
        path[depth++] = link;
        link = &(*link)->left;
    }
    const int c = locate(*link);
    if (c == 0) return cut(path, depth, link);
    if (c < 0) return nullptr;
    return remove(root, locate);
}

// Finds the node for which locate() gives 0 (same convention as remove), or null.
template <typename Locate>
Node* find(Node* node, Locate locate) {
    while (node != nullptr) {
        prefetch_children(node);
        const int c = locate(node);
        if (c == 0) return node;
        node = *child_link(node, c);
    }
    return nullptr;
}

}  // namespace kit::avl
