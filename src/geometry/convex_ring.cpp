#include "geometry/convex_ring.hpp"

#include "geometry/exact_orientation.hpp"

namespace gorvel {
namespace {

// The direction from vertex i to vertex j lies in [0, pi): exact comparisons.
inline bool upper(const double* u, const double* v, std::int64_t i, std::int64_t j) {
    return v[j] > v[i] || (v[j] == v[i] && u[j] > u[i]);
}

}  // namespace

bool convex_and_simple(const double* u, const double* v, std::int64_t n) {
    if (n < 3) return false;
    int turn = 0;
    std::int64_t halves_left = 0;  // edges in [0, pi) followed by one in [pi, 2 pi)
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t a = i == 0 ? n - 1 : i - 1, b = i, c = i + 1 < n ? i + 1 : 0;
        const int o = orientation(u[a], v[a], u[b], v[b], u[c], v[c]);
        if (o == 0 || (turn != 0 && o != turn)) return false;
        turn = o;
        // Turning left, the direction's angle grows by less than pi a vertex; to the right it falls.
        const bool before = upper(u, v, a, b), after = upper(u, v, b, c);
        if (turn > 0 ? (before && !after) : (!before && after)) ++halves_left;
    }
    return halves_left == 1;
}

}  // namespace gorvel
