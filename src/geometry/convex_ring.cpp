#include "geometry/convex_ring.hpp"

#include <vector>

#include "geometry/exact_orientation.hpp"

namespace gorvel {
namespace {

// The direction from vertex i to vertex j lies in [0, pi): exact comparisons.
inline bool upper(const double* u, const double* v, std::int64_t i, std::int64_t j) {
    return v[j] > v[i] || (v[j] == v[i] && u[j] > u[i]);
}

// More rings than this go to the sweep: the pairs would cost more.
constexpr std::int64_t most_rings = 64;

struct convex {
    const double* u;
    const double* v;
    std::int64_t n;
    int turn;
    bounds box;

    int side(std::int64_t a, std::int64_t b, double qu, double qv) const {
        return turn * orientation(u[a], v[a], u[b], v[b], qu, qv);
    }

    // (qu, qv) strictly inside: left of every edge (for a counter-clockwise
    // ring), found by a binary search over the fan of triangles at vertex 0.
    bool holds(double qu, double qv) const {
        if (side(0, 1, qu, qv) <= 0 || side(0, n - 1, qu, qv) >= 0) return false;
        std::int64_t lo = 1, hi = n - 1;  // side(0, lo) > 0, side(0, hi) < 0
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            (side(0, mid, qu, qv) > 0 ? lo : hi) = mid;
        }
        return side(lo, hi, qu, qv) > 0;
    }

    bool holds_all(const convex& other) const {
        for (std::int64_t i = 0; i < other.n; ++i)
            if (!holds(other.u[i], other.v[i])) return false;
        return true;
    }
};

bool boxes_apart(const bounds& a, const bounds& b) {
    return a.u_max < b.u_min || b.u_max < a.u_min || a.v_max < b.v_min || b.v_max < a.v_min;
}

}  // namespace

int convex_turn(const double* u, const double* v, std::int64_t n) {
    if (n < 3) return 0;
    int turn = 0;
    std::int64_t halves_left = 0;  // edges in [0, pi) followed by one in [pi, 2 pi)
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t a = i == 0 ? n - 1 : i - 1, b = i, c = i + 1 < n ? i + 1 : 0;
        const int o = orientation(u[a], v[a], u[b], v[b], u[c], v[c]);
        if (o == 0 || (turn != 0 && o != turn)) return 0;
        turn = o;
        // Turning left, the direction's angle grows by less than pi a vertex; to the right it falls.
        const bool before = upper(u, v, a, b), after = upper(u, v, b, c);
        if (turn > 0 ? (before && !after) : (!before && after)) ++halves_left;
    }
    return halves_left == 1 ? turn : 0;
}

bool convex_rings_apart(const rings_view& rings) {
    if (rings.n_rings < 1 || rings.n_rings > most_rings) return false;
    std::vector<convex> ring;
    for (std::int64_t k = 0; k < rings.n_rings; ++k) {
        const std::int64_t first = rings.start[k], n = rings.start[k + 1] - first;
        const int turn = convex_turn(rings.u + first, rings.v + first, n);
        if (turn == 0) return false;
        ring.push_back({rings.u + first, rings.v + first, n, turn, ring_bounds(rings, k)});
    }
    for (std::size_t a = 0; a < ring.size(); ++a)
        for (std::size_t b = 0; b < a; ++b)
            if (!boxes_apart(ring[a].box, ring[b].box) && !ring[a].holds_all(ring[b]) && !ring[b].holds_all(ring[a]))
                return false;
    return true;
}

}  // namespace gorvel
