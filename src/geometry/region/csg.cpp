#include "geometry/region/csg.hpp"

namespace gorvel::region {

csg_state::csg_state(const region& r) {
    const std::size_t n = r.nodes.size();
    kinds.resize(n);
    parents.assign(n, -1);
    sizes.assign(n, 0);
    heavy_slot.assign(n, -1);
    light.assign(n, 0);
    path_of.assign(n, -1);
    place.assign(n, 0);
    leaf_paths.assign(r.leaves.size(), -1);
    rules.resize(r.leaves.size());
    for (std::size_t i = 0; i < r.leaves.size(); ++i) rules[i] = r.leaves[i].fill;
    for (std::size_t i = 0; i < n; ++i) {
        const node& d = r.nodes[i];
        kinds[i] = d.kind;
        sizes[i] = static_cast<std::int32_t>(d.children.size());
        for (std::int32_t c : d.children) parents[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(i);
    }
    if (n == 0) {
        paths.push_back({0, 0, 0, 0, 0});
        return;
    }
    // Subtree sizes, children before parents (an order found without recursion:
    // a tree 10^4 deep would overflow the stack).
    std::vector<std::int32_t> order{0};
    for (std::size_t k = 0; k < order.size(); ++k)
        for (std::int32_t c : r.nodes[static_cast<std::size_t>(order[k])].children) order.push_back(c);
    std::vector<std::int64_t> weight(n, 1);
    for (std::size_t k = order.size(); k-- > 1;) {
        const auto c = static_cast<std::size_t>(order[k]);
        weight[static_cast<std::size_t>(parents[c])] += weight[c];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto& children = r.nodes[i].children;
        std::int64_t best = -1;
        for (std::size_t s = 0; s < children.size(); ++s)
            if (weight[static_cast<std::size_t>(children[s])] > best) {
                best = weight[static_cast<std::size_t>(children[s])];
                heavy_slot[i] = static_cast<std::int32_t>(s);
            }
    }
    // The paths, tops in breadth-first order (the root's first); every node
    // false, every map as its light children (all false) make it.
    for (std::int32_t top : order) {
        const auto t = static_cast<std::size_t>(top);
        if (t != 0 && heavy_slot[static_cast<std::size_t>(parents[t])] >= 0 &&
            r.nodes[static_cast<std::size_t>(parents[t])].children[static_cast<std::size_t>(
                heavy_slot[static_cast<std::size_t>(parents[t])])] == top)
            continue;  // not a top: its parent's path goes on into it
        const auto p = static_cast<std::int32_t>(paths.size());
        std::vector<std::int32_t> along;
        for (std::int32_t at = top;;) {
            along.push_back(at);
            const auto a = static_cast<std::size_t>(at);
            if (heavy_slot[a] < 0) break;
            at = r.nodes[a].children[static_cast<std::size_t>(heavy_slot[a])];
        }
        const std::size_t inner = along.size() - 1;  // the nodes with a map: all but the bottom
        std::int32_t width = 0;
        if (inner > 0) {
            width = 1;
            while (static_cast<std::size_t>(width) < inner) width *= 2;
        }
        // maps[0] is never read: a tree's nodes are numbered from 1.
        if (maps.empty()) maps.push_back(identity);
        const path q{top, static_cast<std::int32_t>(maps.size()) - 1, width, 0, 0};
        if (width > 0) maps.resize(maps.size() + static_cast<std::size_t>(2 * width - 1), identity);
        for (std::size_t k = 0; k < along.size(); ++k) {
            const auto a = static_cast<std::size_t>(along[k]);
            path_of[a] = p;
            place[a] = static_cast<std::int32_t>(k);
        }
        const auto bottom = static_cast<std::size_t>(along.back());
        if (kinds[bottom] == node_kind::leaf) leaf_paths[static_cast<std::size_t>(r.nodes[bottom].leaf)] = p;
        paths.push_back(q);
        if (width > 0) {
            std::uint8_t* tree = maps.data() + q.tree;
            for (std::size_t k = 0; k < inner; ++k)
                tree[static_cast<std::size_t>(width) + k] = node_map(static_cast<std::size_t>(along[k]));
            for (std::size_t k = static_cast<std::size_t>(width); k-- > 1;) tree[k] = compose(tree[2 * k], tree[2 * k + 1]);
        }
    }
}

}  // namespace gorvel::region
