// The combination tree evaluated from the leaves' memberships, incrementally:
// flipping one leaf updates only what depends on it, in O(log^2 n) steps for
// a tree of n nodes however deep (a chain of 10^4 nested differences).
//
// The tree is cut into heavy paths (each node continues its path into its
// child with the largest subtree).  Along a path, a node's value is a function
// of its heavy child's value alone, given its other (light) children's values:
// one of the four maps {0,1} -> {0,1}.  Each path keeps the composition of its
// nodes' maps in a segment tree, so its top's value is that composition
// applied to its bottom's value (a leaf's membership).  Flipping a leaf
// changes its path's value at most; a path's top is a light child of the next
// path up, whose node's map then changes: one segment tree update per path on
// the way to the root, and O(log n) paths, each of at most half the nodes of
// the one above it.  The values are booleans, the same whatever the order of
// evaluation.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/region/region.hpp"

namespace gorvel::region {

struct csg_state {
    // Built once per call from the region; copied per thread.  Every leaf
    // starts outside (winding 0), where every node is false: the tree has no
    // complement, so a point outside all leaves is outside the region.  A node
    // without children is false.
    explicit csg_state(const region& r);
    // The leaf's membership becomes `inside`; returns the root's value.  Inline
    // (below): the row and cell sweeps call it at every crossing.
    bool set(std::int32_t leaf, bool inside);
    // The membership that a winding number gives by the leaf's rule.
    bool inside(std::int32_t leaf, std::int32_t winding) const {
        return rules[static_cast<std::size_t>(leaf)] == rule::nonzero ? winding != 0 : (winding & 1) != 0;
    }
    bool set_winding(std::int32_t leaf, std::int32_t winding) { return set(leaf, inside(leaf, winding)); }
    bool value() const { return paths[0].value != 0; }

    // A map {0,1} -> {0,1} as two bits: bit x is the image of x.
    static constexpr std::uint8_t identity = 2, negation = 1, always_false = 0, always_true = 3;
    static std::uint8_t compose(std::uint8_t outer, std::uint8_t inner) {
        const std::uint8_t at0 = (outer >> (inner & 1)) & 1, at1 = (outer >> ((inner >> 1) & 1)) & 1;
        return static_cast<std::uint8_t>(at0 | (at1 << 1));
    }

    struct path {
        std::int32_t top;     // its first node; the root's path is path 0
        std::int32_t tree;    // its segment tree in `maps`: nodes tree + 1 ... tree + 2 width - 1
        std::int32_t width;   // leaves of the segment tree (a power of two), 0 for a lone bottom
        std::uint8_t bottom;  // its last node's value (a leaf's membership; false for a node without children)
        std::uint8_t value;   // its top's value
    };

    // Per node: kind, parent (-1 for the root), number of children, the slot
    // of its heavy child (-1 at the bottom of a path), its true light children
    // (for a difference: the value of its one light child), its path and its
    // place along it (0 at the top).
    std::vector<node_kind> kinds;
    std::vector<std::int32_t> parents, sizes, heavy_slot, light, path_of, place;
    std::vector<path> paths;
    std::vector<std::uint8_t> maps;
    std::vector<std::int32_t> leaf_paths;  // per leaf: the path it is the bottom of (-1: in no node)
    std::vector<rule> rules;

    // The map of node i along its path, from its light children's values.
    std::uint8_t node_map(std::size_t i) const {
        switch (kinds[i]) {
        case node_kind::union_:
            return light[i] > 0 ? always_true : identity;
        case node_kind::intersection:
            return light[i] == sizes[i] - 1 ? identity : always_false;
        case node_kind::xor_:
            return (light[i] & 1) != 0 ? negation : identity;
        case node_kind::difference:
            if (heavy_slot[i] == 0) return light[i] != 0 ? always_false : identity;
            return light[i] != 0 ? negation : always_false;
        default:
            return always_false;
        }
    }
};

inline bool csg_state::set(std::int32_t leaf, bool inside) {
    std::int32_t p = leaf_paths[static_cast<std::size_t>(leaf)];
    if (p < 0) return value();
    if ((paths[static_cast<std::size_t>(p)].bottom != 0) == inside) return value();
    paths[static_cast<std::size_t>(p)].bottom = inside ? 1 : 0;
    for (;;) {
        path& q = paths[static_cast<std::size_t>(p)];
        const std::uint8_t m = q.width > 0 ? maps[static_cast<std::size_t>(q.tree + 1)] : identity;
        const std::uint8_t v = (m >> q.bottom) & 1;
        if (q.value == v) break;
        q.value = v;
        const std::int32_t up = parents[static_cast<std::size_t>(q.top)];
        if (up < 0) break;
        const auto j = static_cast<std::size_t>(up);
        if (kinds[j] == node_kind::difference) light[j] = v;
        else light[j] += v != 0 ? 1 : -1;
        p = path_of[j];
        const path& r = paths[static_cast<std::size_t>(p)];
        std::size_t k = static_cast<std::size_t>(r.width + place[j]);
        std::uint8_t* tree = maps.data() + r.tree;
        // A composition that comes out as it was leaves everything above it
        // as it was: the walk ends there, as a node whose value stays does.
        std::uint8_t now = node_map(j);
        if (tree[k] == now) break;
        tree[k] = now;
        for (k /= 2; k >= 1; k /= 2) {
            now = compose(tree[2 * k], tree[2 * k + 1]);
            if (tree[k] == now) break;
            tree[k] = now;
        }
        if (k >= 1) break;
    }
    return value();
}

}  // namespace gorvel::region
