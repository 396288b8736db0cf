#include "geometry/region/csg.hpp"

namespace gorvel::region {

csg_state::csg_state(const region& r) {
    const std::size_t n = r.nodes.size();
    kinds.resize(n);
    parents.assign(n, -1);
    slots.assign(n, 0);
    sizes.assign(n, 0);
    counts.assign(n, 0);
    values.assign(n, 0);
    leaf_nodes.assign(r.leaves.size(), -1);
    rules.resize(r.leaves.size());
    for (std::size_t i = 0; i < r.leaves.size(); ++i) rules[i] = r.leaves[i].fill;
    for (std::size_t i = 0; i < n; ++i) {
        const node& d = r.nodes[i];
        kinds[i] = d.kind;
        sizes[i] = static_cast<std::int32_t>(d.children.size());
        if (d.kind == node_kind::leaf) leaf_nodes[static_cast<std::size_t>(d.leaf)] = static_cast<std::int32_t>(i);
        for (std::size_t k = 0; k < d.children.size(); ++k) {
            parents[static_cast<std::size_t>(d.children[k])] = static_cast<std::int32_t>(i);
            slots[static_cast<std::size_t>(d.children[k])] = static_cast<std::int32_t>(k);
        }
    }
}

}  // namespace gorvel::region
