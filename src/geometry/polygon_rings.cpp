#include "polygon_rings.hpp"

#include <cmath>

namespace gorvel {
namespace {

// The cross products about the first vertex, of the coordinates times `scale`
// (a power of two: exact, and with scale 1 the plain sum).
double area2_scaled(const rings_view& rings, std::int64_t first, std::int64_t end, double scale) {
    // About the first vertex, so that far-off rings keep their small area.
    const double u0 = rings.u[first] * scale, v0 = rings.v[first] * scale;
    double sum = 0.0;
    for (std::int64_t i = first + 1; i + 1 < end; ++i) {
        const double au = rings.u[i] * scale - u0, av = rings.v[i] * scale - v0;
        const double bu = rings.u[i + 1] * scale - u0, bv = rings.v[i + 1] * scale - v0;
        sum += au * bv - av * bu;
    }
    return sum;
}

}  // namespace

double ring_area2(const rings_view& rings, std::int64_t k) {
    const std::int64_t first = rings.start[k], end = rings.start[k + 1];
    if (end - first < 3) return 0.0;
    const double sum = area2_scaled(rings, first, end, 1.0);
    if (std::isfinite(sum)) return sum;
    // A ring whose cross products overflow (vertices some 1e154 apart) would
    // get inf - inf, and no orientation: the sum of the coordinates scaled by
    // 2^-600 has the same sign, and only its sign is used.
    return area2_scaled(rings, first, end, 0x1p-600);
}

bool ring_contains(const rings_view& rings, std::int64_t k, double pu, double pv) {
    const std::int64_t first = rings.start[k], end = rings.start[k + 1];
    bool inside = false;
    for (std::int64_t i = first; i < end; ++i) {
        const std::int64_t j = i + 1 < end ? i + 1 : first;
        const double u0 = rings.u[i], v0 = rings.v[i], u1 = rings.u[j], v1 = rings.v[j];
        if ((v0 > pv) != (v1 > pv)) {
            const double cross = u0 + ((pv - v0) * (u1 - u0)) / (v1 - v0);
            if (pu < cross) inside = !inside;
        }
    }
    return inside;
}

bounds ring_bounds(const rings_view& rings, std::int64_t k) {
    const std::int64_t first = rings.start[k], end = rings.start[k + 1];
    bounds b{rings.u[first], rings.u[first], rings.v[first], rings.v[first]};
    for (std::int64_t i = first + 1; i < end; ++i) {
        if (rings.u[i] < b.u_min) b.u_min = rings.u[i];
        if (rings.u[i] > b.u_max) b.u_max = rings.u[i];
        if (rings.v[i] < b.v_min) b.v_min = rings.v[i];
        if (rings.v[i] > b.v_max) b.v_max = rings.v[i];
    }
    return b;
}

std::vector<double> ring_weights(const rings_view& rings) {
    // The boxes speed up the containment tests between rings; one ring has none.
    std::vector<bounds> box(static_cast<std::size_t>(rings.n_rings));
    for (std::int64_t k = 0; k < rings.n_rings && rings.n_rings > 1; ++k)
        if (rings.start[k + 1] > rings.start[k]) box[k] = ring_bounds(rings, k);
    std::vector<double> weight(static_cast<std::size_t>(rings.n_rings), 0.0);
    for (std::int64_t k = 0; k < rings.n_rings; ++k) {
        const double area2 = ring_area2(rings, k);
        if (area2 == 0.0) continue;
        const double pu = rings.u[rings.start[k]], pv = rings.v[rings.start[k]];
        bool odd = false;
        for (std::int64_t j = 0; j < rings.n_rings; ++j) {
            if (j == k || rings.start[j + 1] - rings.start[j] < 3) continue;
            const bounds& b = box[j];
            if (pu < b.u_min || pu > b.u_max || pv < b.v_min || pv > b.v_max) continue;
            if (ring_contains(rings, j, pu, pv)) odd = !odd;
        }
        // The edge sums below count the winding number of clockwise rings as
        // +1 (an upward edge adds to everything on its right), hence the minus.
        const double orientation = area2 > 0.0 ? -1.0 : 1.0;
        weight[k] = odd ? -orientation : orientation;
    }
    return weight;
}

}  // namespace gorvel
