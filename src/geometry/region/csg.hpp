// The combination tree evaluated from the leaves' memberships, incrementally:
// flipping one leaf updates only the nodes above it.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/region/region.hpp"

namespace gorvel::region {

struct csg_state {
    // Built once per call from the region; copied per thread.  Every leaf
    // starts outside (winding 0), where every node is false: the tree has no
    // complement, so a point outside all leaves is outside the region.
    explicit csg_state(const region& r);
    // The leaf's membership becomes `inside`; returns the root's value.  Inline
    // (below): the row and cell sweeps call it at every crossing.
    bool set(std::int32_t leaf, bool inside);
    // The membership that a winding number gives by the leaf's rule.
    bool inside(std::int32_t leaf, std::int32_t winding) const {
        return rules[static_cast<std::size_t>(leaf)] == rule::nonzero ? winding != 0 : (winding & 1) != 0;
    }
    bool set_winding(std::int32_t leaf, std::int32_t winding) { return set(leaf, inside(leaf, winding)); }
    bool value() const { return values[0] != 0; }

    // Per node: its kind, parent (-1 for the root), its place among the
    // parent's children, the number of children, the count of true children
    // (for a difference: bit 0 the first child, bit 1 the second) and its value.
    std::vector<node_kind> kinds;
    std::vector<std::int32_t> parents, slots, sizes, counts;
    std::vector<std::uint8_t> values;
    std::vector<std::int32_t> leaf_nodes;
    std::vector<rule> rules;
};

inline bool csg_state::set(std::int32_t leaf, bool inside) {
    std::int32_t at = leaf_nodes[static_cast<std::size_t>(leaf)];
    bool v = inside;
    while (at >= 0) {
        const auto i = static_cast<std::size_t>(at);
        if ((values[i] != 0) == v) break;
        values[i] = v ? 1 : 0;
        const std::int32_t p = parents[i];
        if (p < 0) break;
        const auto j = static_cast<std::size_t>(p);
        switch (kinds[j]) {
        case node_kind::difference:
            counts[j] ^= slots[i] == 0 ? 1 : 2;
            v = counts[j] == 1;
            break;
        case node_kind::union_:
            counts[j] += v ? 1 : -1;
            v = counts[j] > 0;
            break;
        case node_kind::intersection:
            counts[j] += v ? 1 : -1;
            v = counts[j] == sizes[j];
            break;
        case node_kind::xor_:
            counts[j] += v ? 1 : -1;
            v = (counts[j] & 1) != 0;
            break;
        default:
            break;
        }
        at = p;
    }
    return values[0] != 0;
}

}  // namespace gorvel::region
