#include "geometry/point_passages.hpp"

#include <algorithm>
#include <vector>

#include "geometry/exact_orientation.hpp"

namespace gorvel {
namespace {

struct direction_order {
    double pu, pv;

    // Directions from P to q in [0, pi) come first, then [pi, 2 pi): exact
    // comparisons, so that two directions in one half are less than pi apart.
    bool upper(double qu, double qv) const { return qv > pv || (qv == pv && qu > pu); }

    // The direction to a comes before the one to b, counter-clockwise from the u axis.
    bool before(double au, double av, double bu, double bv) const {
        const bool ua = upper(au, av), ub = upper(bu, bv);
        if (ua != ub) return ua;
        return orientation(pu, pv, au, av, bu, bv) > 0;
    }

    bool same(double au, double av, double bu, double bv) const {
        return upper(au, av) == upper(bu, bv) && orientation(pu, pv, au, av, bu, bv) == 0;
    }
};

// One end of a passage: the direction from P to that neighbour.
struct passage_end {
    double u, v;
    std::size_t passage;
};

}  // namespace

bool passage_doubles_back(double pu, double pv, const passage& p) {
    return direction_order{pu, pv}.same(p.from_u, p.from_v, p.to_u, p.to_v);
}

bool passages_keep_reading(double pu, double pv, const passage* passages, std::size_t n) {
    bool first_vertex = false, several_rings = false;
    for (std::size_t i = 0; i < n; ++i) {
        first_vertex = first_vertex || passages[i].first_vertex;
        several_rings = several_rings || passages[i].ring != passages[0].ring;
    }
    if (first_vertex && several_rings) return false;
    // The ends around P in counter-clockwise order: two passages cross when
    // their ends alternate, so the passages keep apart exactly when each
    // one's ends close in the order they opened (as brackets do), wherever
    // the circle is cut.  Sorting makes a point where k passages meet cost
    // k log k, not k^2.
    const direction_order d{pu, pv};
    std::vector<passage_end> ends;
    ends.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        ends.push_back({passages[i].from_u, passages[i].from_v, i});
        ends.push_back({passages[i].to_u, passages[i].to_v, i});
    }
    std::sort(ends.begin(), ends.end(),
              [&](const passage_end& a, const passage_end& b) { return d.before(a.u, a.v, b.u, b.v); });
    std::vector<std::size_t> open;
    std::vector<bool> opened(n, false);
    for (std::size_t k = 0; k < ends.size(); ++k) {
        const passage_end& e = ends[k];
        // Two ends along one direction: a stretch in common, or a spike.
        if (k + 1 < ends.size() && d.same(e.u, e.v, ends[k + 1].u, ends[k + 1].v)) return false;
        if (!opened[e.passage]) {
            opened[e.passage] = true;
            open.push_back(e.passage);
        } else {
            if (open.back() != e.passage) return false;
            open.pop_back();
        }
    }
    return true;
}

}  // namespace gorvel
