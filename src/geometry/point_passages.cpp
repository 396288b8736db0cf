#include "geometry/point_passages.hpp"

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

    // q strictly inside the counter-clockwise turn from a to b (three distinct directions).
    bool inside(double au, double av, double bu, double bv, double qu, double qv) const {
        if (before(au, av, bu, bv)) return before(au, av, qu, qv) && before(qu, qv, bu, bv);
        return before(au, av, qu, qv) || before(qu, qv, bu, bv);
    }
};

bool any_same(const direction_order& d, const passage& a, const passage& b) {
    return d.same(a.from_u, a.from_v, b.from_u, b.from_v) || d.same(a.from_u, a.from_v, b.to_u, b.to_v) ||
           d.same(a.to_u, a.to_v, b.from_u, b.from_v) || d.same(a.to_u, a.to_v, b.to_u, b.to_v);
}

bool cross(const direction_order& d, const passage& a, const passage& b) {
    return d.inside(a.from_u, a.from_v, a.to_u, a.to_v, b.from_u, b.from_v) !=
           d.inside(a.from_u, a.from_v, a.to_u, a.to_v, b.to_u, b.to_v);
}

}  // namespace

bool passage_doubles_back(double pu, double pv, const passage& p) {
    return direction_order{pu, pv}.same(p.from_u, p.from_v, p.to_u, p.to_v);
}

bool passages_keep_reading(double pu, double pv, const passage* passages, std::size_t n) {
    const direction_order d{pu, pv};
    for (std::size_t i = 0; i < n; ++i) {
        if (passage_doubles_back(pu, pv, passages[i])) return false;
        for (std::size_t j = 0; j < i; ++j) {
            const passage &a = passages[i], &b = passages[j];
            if (a.ring != b.ring && (a.first_vertex || b.first_vertex)) return false;
            if (any_same(d, a, b) || cross(d, a, b)) return false;
        }
    }
    return true;
}

}  // namespace gorvel
