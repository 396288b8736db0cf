#include "geometry/region/frame.hpp"

#include <algorithm>
#include <cmath>

#include "geometry/huge_pages.hpp"
#include "geometry/polygon_grid_coverage.hpp"

namespace gorvel::region {
namespace {

constexpr double pi = 3.14159265358979323846264338327950;
constexpr double two_pi = 6.28318530717958647692528676655901;

bool finite(exact_sum a) { return std::isfinite(a.hi + a.lo); }
bool same(exact_sum a, exact_sum b) { return a.hi == b.hi && a.lo == b.lo; }
bool equal(exact_sum a, double b) { return a.hi == b && a.lo == 0.0; }

// c + d for a pair c and a double d of at most c's size.
exact_sum displaced(exact_sum c, double d) {
    const exact_sum s = two_sum(c.hi, d);
    return two_sum(s.hi, s.lo + c.lo);
}

exact_sum clamped(exact_sum x, exact_sum a, exact_sum b) {
    const exact_sum lo = less(a, b) ? a : b, hi = less(a, b) ? b : a;
    return less(x, lo) ? lo : (less(hi, x) ? hi : x);
}

// a * b + c * d as a pair.
exact_sum dot2(double a, double b, double c, double d) { return plus(two_product(a, b), two_product(c, d)); }

exact_sum minus(exact_sum a, exact_sum b) { return plus(a, negated(b)); }

// The offset along one frame axis of the curve's point on a line at offset
// `other` along the other axis: with kk = |k|^2 of the solved axis' column,
// (-(k0.k1) other +- |det M| sqrt(kk - other^2 det J^2)) / kk.
exact_sum solved_offset(const frame_ellipse& e, exact_sum kk, exact_sum other, bool upper) {
    const exact_sum dj = times(other, e.abs_det_j);
    // |det M| / kk and (k0.k1) / kk are near 1 for any size: no overflow for
    // radii up to about 1e150.
    const exact_sum root = times(square_root(minus(kk, times(dj, dj))), divided(e.abs_det, kk));
    const exact_sum lead = negated(times(divided(e.k0k1, kk), other));
    return upper ? plus(lead, root) : minus(lead, root);
}

double angle_in_turn(double t) {
    double a = std::fmod(t, two_pi);
    return a < 0.0 ? a + two_pi : a;
}

}  // namespace

std::vector<vertex_span> ring_vertex_spans(const region& r, std::size_t max_count) {
    std::vector<vertex_span> spans;
    std::size_t first = 0;
    for (const leaf& l : r.leaves)
        for (const auto& ring : l.rings) {
            for (std::size_t k = 0; k < ring.size(); k += max_count)
                spans.push_back({ring.data() + k, std::min(max_count, ring.size() - k), first + k});
            first += ring.size();
        }
    return spans;
}

bool map_vertices(const vertex_span& span, const affine_grid& f, exact_sum* xs, exact_sum* ys) {
    const double det = f.dudx * f.dvdy - f.dudy * f.dvdx;
    if (!(det != 0.0) || !std::isfinite(det)) return false;
    const exact_sum exact_det = plus(two_product(f.dudx, f.dvdy), negated(two_product(f.dudy, f.dvdx)));
    for (std::size_t i = 0; i < span.count; ++i) {
        const point p = span.p[i];
        const exact_sum x = grid_frame_coordinate(f.dvdy, p.u, f.origin_u, -f.dudy, p.v, f.origin_v, exact_det);
        const exact_sum y = grid_frame_coordinate(-f.dvdx, p.u, f.origin_u, f.dudx, p.v, f.origin_v, exact_det);
        if (!finite(x) || !finite(y)) return false;
        xs[span.first + i] = x;
        ys[span.first + i] = y;
    }
    return true;
}

bool map_to_frame(const region& r, const affine_grid& f, frame_pieces& out) {
    std::size_t n = 0;
    for (const leaf& l : r.leaves)
        for (const auto& ring : l.rings) n += ring.size();
    std::vector<exact_sum> xs(n), ys(n);
    for (const vertex_span& span : ring_vertex_spans(r, n > 0 ? n : 1))
        if (!map_vertices(span, f, xs.data(), ys.data())) return false;
    return map_to_frame(r, f, xs.data(), ys.data(), out);
}

bool map_to_frame(const region& r, const affine_grid& f, const exact_sum* xs, const exact_sum* ys,
                  frame_pieces& out) {
    out.ellipses.clear();
    out.pieces.clear();
    const double det = f.dudx * f.dvdy - f.dudy * f.dvdx;
    if (!(det != 0.0) || !std::isfinite(det)) return false;
    const exact_sum exact_det = plus(two_product(f.dudx, f.dvdy), negated(two_product(f.dudy, f.dvdx)));
    auto frame_x = [&](point p) { return grid_frame_coordinate(f.dvdy, p.u, f.origin_u, -f.dudy, p.v, f.origin_v, exact_det); };
    auto frame_y = [&](point p) { return grid_frame_coordinate(-f.dvdx, p.u, f.origin_u, f.dudx, p.v, f.origin_v, exact_det); };
    std::size_t n_pieces = 0;
    for (const leaf& l : r.leaves) {
        n_pieces += 4 * l.ellipses.size();
        for (const auto& ring : l.rings) n_pieces += ring.size();
    }
    reserve_huge(out.pieces, n_pieces);
    std::size_t first = 0, ellipse_number = 0;
    for (std::size_t li = 0; li < r.leaves.size(); ++li) {
        const leaf& l = r.leaves[li];
        const auto leaf_index = static_cast<std::int32_t>(li);
        for (const auto& ring : l.rings) {
            const std::size_t n = ring.size();
            const exact_sum* x = xs + first;
            const exact_sum* y = ys + first;
            first += n;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t j = i + 1 < n ? i + 1 : 0;
                if (same(x[i], x[j]) && same(y[i], y[j])) continue;
                out.pieces.push_back({leaf_index, false, x[i], y[i], x[j], y[j], -1,
                                      static_cast<std::int32_t>(first - n + i), 0.0, 0.0});
            }
        }
        for (const ellipse& e : l.ellipses) {
            const auto source = static_cast<std::int32_t>(ellipse_number++);
            frame_ellipse fe;
            fe.cx = frame_x(e.centre);
            fe.cy = frame_y(e.centre);
            // M in the frame: J^-1 M.
            fe.m00 = (f.dvdy * e.m00 - f.dudy * e.m10) / det;
            fe.m01 = (f.dvdy * e.m01 - f.dudy * e.m11) / det;
            fe.m10 = (f.dudx * e.m10 - f.dvdx * e.m00) / det;
            fe.m11 = (f.dudx * e.m11 - f.dvdx * e.m01) / det;
            fe.det = (e.m00 * e.m11 - e.m01 * e.m10) / det;
            if (!finite(fe.cx) || !finite(fe.cy) || !std::isfinite(fe.m00) || !std::isfinite(fe.m01) ||
                !std::isfinite(fe.m10) || !std::isfinite(fe.m11) || !std::isfinite(fe.det))
                return false;
            // A curve that encloses nothing bounds nothing.
            if (fe.det == 0.0) continue;
            fe.n00 = fe.m11 / fe.det, fe.n01 = -fe.m01 / fe.det;
            fe.n10 = -fe.m10 / fe.det, fe.n11 = fe.m00 / fe.det;
            fe.hx = std::hypot(fe.m00, fe.m01);
            fe.hy = std::hypot(fe.m10, fe.m11);
            if (!(fe.hx > 0.0) || !(fe.hy > 0.0)) continue;
            fe.tx = angle_in_turn(std::atan2(fe.m01, fe.m00));
            fe.ty = angle_in_turn(std::atan2(fe.m11, fe.m10));
            // K = adj(M) J, from the shape plane's doubles.
            const exact_sum k00 = dot2(e.m11, f.dudx, -e.m01, f.dvdx), k01 = dot2(e.m11, f.dudy, -e.m01, f.dvdy);
            const exact_sum k10 = dot2(-e.m10, f.dudx, e.m00, f.dvdx), k11 = dot2(-e.m10, f.dudy, e.m00, f.dvdy);
            fe.k0k0 = plus(times(k00, k00), times(k10, k10));
            fe.k1k1 = plus(times(k01, k01), times(k11, k11));
            fe.k0k1 = plus(times(k00, k01), times(k10, k11));
            const exact_sum det_m = dot2(e.m00, e.m11, -e.m01, e.m10);
            fe.abs_det = det_m.hi < 0.0 ? negated(det_m) : det_m;
            fe.abs_det_j = exact_det.hi < 0.0 ? negated(exact_det) : exact_det;
            if (!finite(fe.k0k0) || !finite(fe.k1k1) || !finite(fe.k0k1) || !finite(fe.abs_det)) return false;
            // The four extreme points, shared by the two pieces that meet
            // there: the rightmost at xi = |k1| / |det J|, the topmost at eta = |k0| / |det J|.
            const exact_sum xi_max = divided(square_root(fe.k1k1), fe.abs_det_j);
            const exact_sum eta_max = divided(square_root(fe.k0k0), fe.abs_det_j);
            const exact_sum eta_at_xi_max = negated(divided(times(fe.k0k1, xi_max), fe.k1k1));
            const exact_sum xi_at_eta_max = negated(divided(times(fe.k0k1, eta_max), fe.k0k0));
            struct extreme {
                double t;
                exact_sum x, y;
            } ex[4] = {
                {fe.tx, plus(fe.cx, xi_max), plus(fe.cy, eta_at_xi_max)},
                {angle_in_turn(fe.tx + pi), minus(fe.cx, xi_max), minus(fe.cy, eta_at_xi_max)},
                {fe.ty, plus(fe.cx, xi_at_eta_max), plus(fe.cy, eta_max)},
                {angle_in_turn(fe.ty + pi), minus(fe.cx, xi_at_eta_max), minus(fe.cy, eta_max)},
            };
            std::sort(ex, ex + 4, [](const extreme& a, const extreme& b) { return a.t < b.t; });
            const auto index = static_cast<std::int32_t>(out.ellipses.size());
            out.ellipses.push_back(fe);
            for (int k = 0; k < 4; ++k) {
                const extreme& a = ex[k];
                const extreme& b = ex[(k + 1) % 4];
                const double t1 = k == 3 ? b.t + two_pi : b.t;
                if (!(t1 > a.t) || (same(a.x, b.x) && same(a.y, b.y))) continue;
                out.pieces.push_back({leaf_index, true, a.x, a.y, b.x, b.y, index, source, a.t, t1});
            }
        }
    }
    return true;
}

exact_sum x_at_y(const frame_pieces& fp, const piece& p, double Y) {
    if (equal(p.y0, Y)) return p.x0;
    if (equal(p.y1, Y)) return p.x1;
    if (p.is_arc) {
        const frame_ellipse& e = fp.ellipses[static_cast<std::size_t>(p.ellipse)];
        const exact_sum eta = minus(exact_sum{Y, 0.0}, e.cy);
        const bool right_side = std::cos((p.t0 + p.t1) * 0.5 - e.tx) > 0.0;
        return clamped(plus(e.cx, solved_offset(e, e.k0k0, eta, right_side)), p.x0, p.x1);
    }
    // From the lower end, always, so every strip that meets this line gets the same point.
    const bool up = less(p.y0, p.y1);
    const exact_sum xl = up ? p.x0 : p.x1, yl = up ? p.y0 : p.y1;
    const exact_sum xu = up ? p.x1 : p.x0, yu = up ? p.y1 : p.y0;
    const double dx = (xu.hi - xl.hi) + (xu.lo - xl.lo);
    const double dy = (yu.hi - yl.hi) + (yu.lo - yl.lo);
    const double t = clamp_between(((Y - yl.hi) - yl.lo) * (dx / dy), 0.0, dx);
    return displaced(xl, t);
}

exact_sum y_at_x(const frame_pieces& fp, const piece& p, double X) {
    if (equal(p.x0, X)) return p.y0;
    if (equal(p.x1, X)) return p.y1;
    if (p.is_arc) {
        const frame_ellipse& e = fp.ellipses[static_cast<std::size_t>(p.ellipse)];
        const exact_sum xi = minus(exact_sum{X, 0.0}, e.cx);
        const bool upper_side = std::cos((p.t0 + p.t1) * 0.5 - e.ty) > 0.0;
        return clamped(plus(e.cy, solved_offset(e, e.k1k1, xi, upper_side)), p.y0, p.y1);
    }
    // From the left end, always.
    const bool right = less(p.x0, p.x1);
    const exact_sum xl = right ? p.x0 : p.x1, yl = right ? p.y0 : p.y1;
    const exact_sum xr = right ? p.x1 : p.x0, yr = right ? p.y1 : p.y0;
    const double dx = (xr.hi - xl.hi) + (xr.lo - xl.lo);
    const double dy = (yr.hi - yl.hi) + (yr.lo - yl.lo);
    const double t = clamp_between(((X - xl.hi) - xl.lo) * (dy / dx), 0.0, dy);
    return displaced(yl, t);
}

}  // namespace gorvel::region
