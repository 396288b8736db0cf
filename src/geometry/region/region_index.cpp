#include "geometry/region/region_index.hpp"

#include <algorithm>
#include <cmath>

#include "geometry/huge_pages.hpp"
#include "geometry/region/stop_check.hpp"

namespace gorvel::region {
namespace {

constexpr double two_pi = 6.283185307179586;

// The reference point sits at this fraction of its bucket, a value no round
// coordinate of a shape or a pixel grid lands on, so that exact hits of a curve
// by the reference lines stay rare (they are counted right, but the carry
// across a near-hit is where roundings of two crossings could disagree).
constexpr double ref_fraction = 0.4913567312;

double clamp_to(double x, double a, double b) {
    const double lo = a < b ? a : b, hi = a < b ? b : a;
    return x < lo ? lo : (x > hi ? hi : x);
}

// u where a piece crosses the line v = V (V within its v-range), clamped into
// its u-range; the segment from its lower end, as edge_x_at does.
double cross_u(const region_index& ix, const shape_piece& p, double V) {
    if (p.ellipse < 0) {
        const bool up = p.v0 < p.v1;
        const double ul = up ? p.u0 : p.u1, vl = up ? p.v0 : p.v1;
        const double uh = up ? p.u1 : p.u0, vh = up ? p.v1 : p.v0;
        const double du = uh - ul;
        const double t = clamp_to((V - vl) * (du / (vh - vl)), 0.0, du);
        return ul + t;
    }
    const ellipse& e = ix.ellipses[static_cast<std::size_t>(p.ellipse)];
    const double t = root_between(e.centre.v, std::hypot(e.m10, e.m11), std::atan2(e.m11, e.m10), V, p.t0, p.t1);
    return clamp_to(ellipse_point(e, t).u, p.u0, p.u1);
}

// v where a piece crosses the line u = U (U within its u-range).
double cross_v(const region_index& ix, const shape_piece& p, double U) {
    if (p.ellipse < 0) {
        const bool right = p.u0 < p.u1;
        const double ul = right ? p.u0 : p.u1, vl = right ? p.v0 : p.v1;
        const double uh = right ? p.u1 : p.u0, vh = right ? p.v1 : p.v0;
        const double dv = vh - vl;
        const double t = clamp_to((U - ul) * (dv / (uh - ul)), 0.0, dv);
        return vl + t;
    }
    const ellipse& e = ix.ellipses[static_cast<std::size_t>(p.ellipse)];
    const double t = root_between(e.centre.u, std::hypot(e.m00, e.m01), std::atan2(e.m01, e.m00), U, p.t0, p.t1);
    return clamp_to(ellipse_point(e, t).v, p.v0, p.v1);
}

shape_piece make_piece(std::int32_t leaf, std::int32_t ell, point a, point b, double t0, double t1) {
    shape_piece p{leaf, ell, a.u, a.v, b.u, b.v, t0, t1, 0, 0, 0, 0};
    p.umin = std::min(a.u, b.u);
    p.umax = std::max(a.u, b.u);
    p.vmin = std::min(a.v, b.v);
    p.vmax = std::max(a.v, b.v);
    return p;
}

// An ellipse's parameters where u or v is extreme, in [0, 2 pi), ascending.
int extreme_parameters(const ellipse& e, double* t) {
    double c[4] = {std::atan2(e.m01, e.m00), 0.0, std::atan2(e.m11, e.m10), 0.0};
    c[1] = c[0] + 3.141592653589793;
    c[3] = c[2] + 3.141592653589793;
    for (double& x : c) x = angle_in(x, 0.0);
    std::sort(c, c + 4);
    int n = 0;
    for (double x : c)
        if (n == 0 || x > t[n - 1]) t[n++] = x;
    return n;
}

// The pieces of one ellipse: monotone quarters, each cut into chunks of about
// `chunk` length, all end points evaluated once so neighbours share them.
void ellipse_pieces(const ellipse& e, std::int32_t leaf, std::int32_t index, double chunk,
                    std::vector<shape_piece>& out) {
    double cuts[4];
    const int n = extreme_parameters(e, cuts);
    const double reach = std::fabs(e.m00) + std::fabs(e.m01) + std::fabs(e.m10) + std::fabs(e.m11);
    const point first = ellipse_point(e, cuts[0]);
    for (int k = 0; k < n; ++k) {
        const double ta = cuts[k], tb = k + 1 < n ? cuts[k + 1] : cuts[0] + two_pi;
        const double length = reach * (tb - ta);
        long parts = chunk > 0.0 ? static_cast<long>(std::ceil(length / chunk)) : 1;
        parts = std::max(1L, std::min(parts, 1024L));
        point a = ellipse_point(e, ta);
        if (k == 0) a = first;
        for (long m = 0; m < parts; ++m) {
            const double s0 = m == 0 ? ta : ta + (tb - ta) * static_cast<double>(m) / static_cast<double>(parts);
            const double s1 = m + 1 == parts ? tb : ta + (tb - ta) * static_cast<double>(m + 1) / static_cast<double>(parts);
            const point b = m + 1 == parts && k + 1 == n ? first : ellipse_point(e, s1);
            out.push_back(make_piece(leaf, index, a, b, s0, s1));
            a = b;
        }
    }
}

// Pieces are listed in every bucket their box reaches, widened by a sliver of a
// bucket so that a point's bucket (found by the same rounding) holds every piece
// that a carry inside it may cross.
constexpr double widen = 1e-7;

void bucket_range(const region_index& ix, const shape_piece& p, std::int64_t& i0, std::int64_t& i1,
                  std::int64_t& j0, std::int64_t& j1) {
    const double m = widen * ix.size;
    i0 = bucket_index(p.umin - m, ix.u_min, ix.inv_size, ix.cols);
    i1 = bucket_index(p.umax + m, ix.u_min, ix.inv_size, ix.cols);
    j0 = bucket_index(p.vmin - m, ix.v_min, ix.inv_size, ix.rows);
    j1 = bucket_index(p.vmax + m, ix.v_min, ix.inv_size, ix.rows);
}


// The columns of bucket row j that a piece reaches: a segment only those its
// part inside the row's slab (widened) spans, so that a long oblique edge is
// listed along its way and not over its whole box.
void columns_in_row(const region_index& ix, const shape_piece& p, std::int64_t j, std::int64_t& i0,
                    std::int64_t& i1) {
    const double m = widen * ix.size;
    double lo = p.umin, hi = p.umax;
    if (p.ellipse < 0 && p.vmin < p.vmax) {
        const double s0 = ix.v_min + static_cast<double>(j) * ix.size - m;
        const double s1 = ix.v_min + static_cast<double>(j + 1) * ix.size + m;
        const double va = s0 > p.vmin ? s0 : p.vmin, vb = s1 < p.vmax ? s1 : p.vmax;
        const double du = p.u1 - p.u0, dv = p.v1 - p.v0;
        const double ua = clamp_to(p.u0 + (va - p.v0) * (du / dv), p.u0, p.u1);
        const double ub = clamp_to(p.u0 + (vb - p.v0) * (du / dv), p.u0, p.u1);
        lo = ua < ub ? ua : ub;
        hi = ua < ub ? ub : ua;
        // The interpolation's rounding, a few units of the coordinates' size.
        const double slack = 4e-16 * (std::fabs(p.u0) + std::fabs(p.u1) + std::fabs(du));
        lo -= slack;
        hi += slack;
    }
    i0 = bucket_index(lo - m, ix.u_min, ix.inv_size, ix.cols);
    i1 = bucket_index(hi + m, ix.u_min, ix.inv_size, ix.cols);
}
}  // namespace

double angle_in(double t, double from) {
    // The angles met here lie within a few turns of each other: a loop is
    // exact and much cheaper than a remainder.
    double d = t - from;
    if (!(std::fabs(d) < 64.0)) d = std::remainder(d, two_pi);  // never met; NaN stays NaN
    while (d < 0.0) d += two_pi;
    while (d >= two_pi) d -= two_pi;
    return from + d;
}

double root_between(double c, double a, double phi, double value, double t0, double t1) {
    const double r = clamp_to((value - c) / a, -1.0, 1.0);
    const double alpha = std::acos(r);
    const double mid = 0.5 * (t0 + t1);
    const double ta = angle_in(phi + alpha, mid - 3.141592653589793);
    const double tb = angle_in(phi - alpha, mid - 3.141592653589793);
    const double t = std::fabs(ta - mid) <= std::fabs(tb - mid) ? ta : tb;
    return clamp_to(t, t0, t1);
}


point ellipse_point(const ellipse& e, double t) {
    const double c = std::cos(t), s = std::sin(t);
    return {e.centre.u + (e.m00 * c + e.m01 * s), e.centre.v + (e.m10 * c + e.m11 * s)};
}

double region_index::u_ref(std::int64_t i) const { return u_min + (static_cast<double>(i) + ref_fraction) * size; }
double region_index::v_ref(std::int64_t j) const { return v_min + (static_cast<double>(j) + ref_fraction) * size; }

namespace {

// The box of the curves and their count (vertices, four per ellipse): the
// chunk length of the ellipses follows the bucket size.  False when a curve
// is not finite.
struct curve_extent {
    double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
    std::int64_t count = 0;
    void take(double u, double v) {
        umin = std::min(umin, u);
        umax = std::max(umax, u);
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
    }
};

bool measure_curves(const region& r, curve_extent& x) {
    for (const leaf& l : r.leaves) {
        for (const auto& ring : l.rings) {
            for (const point& q : ring) {
                if (!std::isfinite(q.u) || !std::isfinite(q.v)) return false;
                x.take(q.u, q.v);
            }
            x.count += static_cast<std::int64_t>(ring.size());
        }
        for (const ellipse& e : l.ellipses) {
            const double hu = std::hypot(e.m00, e.m01), hv = std::hypot(e.m10, e.m11);
            if (!std::isfinite(e.centre.u + hu) || !std::isfinite(e.centre.v + hv) ||
                !std::isfinite(e.centre.u - hu) || !std::isfinite(e.centre.v - hv))
                return false;
            if (e.m00 * e.m11 - e.m01 * e.m10 == 0.0) continue;  // a flat ellipse encloses nothing
            x.take(e.centre.u - hu, e.centre.v - hv);
            x.take(e.centre.u + hu, e.centre.v + hv);
            x.count += 4;
        }
    }
    return true;
}

// The bucket grid over the curves' box; false when its sides are not finite.
bool lay_buckets(const curve_extent& x, double bucket_hint, region_index& ix) {
    const double width = x.umax - x.umin, height = x.vmax - x.vmin;
    if (!std::isfinite(width) || !std::isfinite(height)) return false;
    const double extent = std::max(width, height);
    // About one piece per bucket, buckets no smaller than a few footprints, at
    // most about 2^20 of them.
    double size = std::sqrt(width * height / static_cast<double>(x.count));
    // Sides beyond about 1e154 overflow their product: the smallest buckets allowed below, whose sum with
    // a side still fits in a double where a side near the largest double's would not.
    if (std::isinf(size)) size = extent / 1024.0;
    if (bucket_hint > 0.0) size = std::min(size, 8.0 * bucket_hint);
    size = std::max(size, extent / 1024.0);
    if (!(size > 0.0)) size = extent > 0.0 ? extent : 1.0;
    ix.size = size;
    ix.inv_size = 1.0 / size;
    // A margin so that no curve lies on the grid's outer border.
    ix.u_min = x.umin - 0.5 * size;
    ix.v_min = x.vmin - 0.5 * size;
    ix.cols = static_cast<std::int64_t>(std::ceil((width + size) / size)) + 1;
    ix.rows = static_cast<std::int64_t>(std::ceil((height + size) / size)) + 1;
    return true;
}

// Every edge and every chunk of an ellipse, leaf by leaf.
void cut_pieces(const region& r, region_index& ix) {
    // A piece per ring edge and at least 4 per ellipse (more where they are cut into chunks).
    std::size_t count = 0;
    for (const leaf& l : r.leaves) {
        count += 4 * l.ellipses.size();
        for (const auto& ring : l.rings) count += ring.size();
    }
    reserve_huge(ix.pieces, count);
    for (std::size_t k = 0; k < r.leaves.size(); ++k) {
        const leaf& l = r.leaves[k];
        const auto leaf_index = static_cast<std::int32_t>(k);
        for (const auto& ring : l.rings) {
            const std::size_t n = ring.size();
            for (std::size_t i = 0; i < n; ++i) {
                const point a = ring[i], b = ring[i + 1 < n ? i + 1 : 0];
                if (a.u == b.u && a.v == b.v) continue;
                ix.pieces.push_back(make_piece(leaf_index, -1, a, b, 0.0, 1.0));
            }
        }
        for (const ellipse& e : l.ellipses) {
            if (e.m00 * e.m11 - e.m01 * e.m10 == 0.0) continue;
            const auto index = static_cast<std::int32_t>(ix.ellipses.size());
            ix.ellipses.push_back(e);
            ix.ellipse_leaf.push_back(leaf_index);
            ellipse_pieces(e, leaf_index, index, 2.0 * ix.size, ix.pieces);
        }
    }
}

// Each piece listed in the buckets it reaches: counted, then placed.
void file_pieces(region_index& ix) {
    const std::int64_t buckets = ix.cols * ix.rows;
    ix.bucket_start.assign(static_cast<std::size_t>(buckets + 1), 0);
    for (const shape_piece& p : ix.pieces) {
        std::int64_t i0, i1, j0, j1;
        bucket_range(ix, p, i0, i1, j0, j1);
        for (std::int64_t j = j0; j <= j1; ++j) {
            columns_in_row(ix, p, j, i0, i1);
            for (std::int64_t i = i0; i <= i1; ++i) ++ix.bucket_start[static_cast<std::size_t>(j * ix.cols + i + 1)];
        }
    }
    for (std::int64_t b = 0; b < buckets; ++b)
        ix.bucket_start[static_cast<std::size_t>(b + 1)] += ix.bucket_start[static_cast<std::size_t>(b)];
    ix.bucket_pieces.resize(static_cast<std::size_t>(ix.bucket_start.back()));
    std::vector<std::int64_t> fill(ix.bucket_start.begin(), ix.bucket_start.end() - 1);
    for (std::size_t k = 0; k < ix.pieces.size(); ++k) {
        std::int64_t i0, i1, j0, j1;
        bucket_range(ix, ix.pieces[k], i0, i1, j0, j1);
        for (std::int64_t j = j0; j <= j1; ++j) {
            columns_in_row(ix, ix.pieces[k], j, i0, i1);
            for (std::int64_t i = i0; i <= i1; ++i)
                ix.bucket_pieces[static_cast<std::size_t>(fill[static_cast<std::size_t>(j * ix.cols + i)]++)] =
                    static_cast<std::int32_t>(k);
        }
    }
}

// A bucket is deep when neither it nor a neighbour lists a piece.
void mark_deep_buckets(region_index& ix) {
    ix.bucket_deep.assign(static_cast<std::size_t>(ix.cols * ix.rows), 0);
    auto clean = [&](std::int64_t i, std::int64_t j) {
        if (i < 0 || j < 0 || i >= ix.cols || j >= ix.rows) return true;
        const auto b = static_cast<std::size_t>(j * ix.cols + i);
        return ix.bucket_start[b] == ix.bucket_start[b + 1];
    };
    for (std::int64_t j = 0; j < ix.rows; ++j)
        for (std::int64_t i = 0; i < ix.cols; ++i) {
            bool deep = true;
            for (std::int64_t dj = -1; dj <= 1 && deep; ++dj)
                for (std::int64_t di = -1; di <= 1 && deep; ++di) deep = clean(i + di, j + dj);
            ix.bucket_deep[static_cast<std::size_t>(j * ix.cols + i)] = deep ? 1 : 0;
        }
}

}  // namespace

bool prepare_index(const region& r, double bucket_hint, region_index& ix) {
    ix = region_index{};
    ix.n_leaves = static_cast<std::int32_t>(r.leaves.size());
    curve_extent x;
    if (!measure_curves(r, x)) return false;
    if (x.count == 0 || !(x.umin <= x.umax)) return true;
    if (!lay_buckets(x, bucket_hint, ix)) return false;
    cut_pieces(r, ix);
    file_pieces(ix);
    mark_deep_buckets(ix);
    const std::int64_t buckets = ix.cols * ix.rows;
    ix.winding_start.assign(static_cast<std::size_t>(ix.rows * (ix.cols + 1)), 0);
    ix.row_windings.resize(static_cast<std::size_t>(ix.rows));
    ix.bucket_value.assign(static_cast<std::size_t>(buckets), 0);
    return true;
}

void index_rows(region_index& ix, std::int64_t first, std::int64_t count, csg_state& csg) {
    struct crossing {
        double x;
        std::int32_t leaf, step;
    };
    std::vector<crossing> events;
    std::vector<std::int32_t> winding(static_cast<std::size_t>(ix.n_leaves), 0);
    std::vector<std::int32_t> active, position(static_cast<std::size_t>(ix.n_leaves), -1);
    for (std::int64_t j = first; j < first + count; ++j) {
        const double vr = ix.v_ref(j);
        events.clear();
        for (std::int64_t i = 0; i < ix.cols; ++i) {
            const std::int64_t b = j * ix.cols + i;
            for (std::int64_t k = ix.bucket_start[static_cast<std::size_t>(b)];
                 k < ix.bucket_start[static_cast<std::size_t>(b + 1)]; ++k) {
                const shape_piece& p = ix.pieces[static_cast<std::size_t>(ix.bucket_pieces[static_cast<std::size_t>(k)])];
                std::int64_t i0, i1;
                columns_in_row(ix, p, j, i0, i1);
                if (i != i0) continue;  // each piece once per row
                if (!(p.vmin <= vr && vr < p.vmax)) continue;
                // Walking right across a piece travelling up: w -= 1; down: w += 1.
                events.push_back({cross_u(ix, p, vr), p.leaf, p.v1 > p.v0 ? -1 : 1});
            }
        }
        count_stop_work(events.size() + static_cast<std::size_t>(ix.cols));
        std::sort(events.begin(), events.end(), [](const crossing& a, const crossing& b) { return a.x < b.x; });
        std::vector<winding_entry>& out = ix.row_windings[static_cast<std::size_t>(j)];
        out.clear();
        std::size_t e = 0;
        for (std::int64_t i = 0; i < ix.cols; ++i) {
            const double ur = ix.u_ref(i);
            for (; e < events.size() && events[e].x <= ur; ++e) {
                const std::int32_t l = events[e].leaf;
                const auto ls = static_cast<std::size_t>(l);
                const bool was = csg.inside(l, winding[ls]);
                const bool was_zero = winding[ls] == 0;
                winding[ls] += events[e].step;
                const bool now = csg.inside(l, winding[ls]);
                if (was != now) csg.set(l, now);
                if (was_zero) {
                    position[ls] = static_cast<std::int32_t>(active.size());
                    active.push_back(l);
                } else if (winding[ls] == 0) {
                    const std::int32_t last = active.back();
                    active[static_cast<std::size_t>(position[ls])] = last;
                    position[static_cast<std::size_t>(last)] = position[ls];
                    active.pop_back();
                    position[ls] = -1;
                }
            }
            ix.winding_start[static_cast<std::size_t>(j * (ix.cols + 1) + i)] = static_cast<std::int64_t>(out.size());
            for (std::int32_t l : active) out.push_back({l, winding[static_cast<std::size_t>(l)]});
            ix.bucket_value[static_cast<std::size_t>(j * ix.cols + i)] = csg.value() ? 1 : 0;
        }
        ix.winding_start[static_cast<std::size_t>(j * (ix.cols + 1) + ix.cols)] = static_cast<std::int64_t>(out.size());
        // Closed curves cross a line as often up as down, so every winding is
        // back at 0 here; cleared all the same, with the memberships.
        for (std::int32_t l : active) {
            const auto ls = static_cast<std::size_t>(l);
            if (csg.inside(l, winding[ls])) csg.set(l, false);
            winding[ls] = 0;
            position[ls] = -1;
        }
        active.clear();
    }
}

bool bucket_of(const region_index& ix, double pu, double pv, std::int64_t& i, std::int64_t& j) {
    if (ix.cols == 0) return false;
    const double fu = (pu - ix.u_min) * ix.inv_size, fv = (pv - ix.v_min) * ix.inv_size;
    if (!(fu >= 0.0 && fv >= 0.0 && fu < static_cast<double>(ix.cols) && fv < static_cast<double>(ix.rows)))
        return false;
    i = bucket_index(pu, ix.u_min, ix.inv_size, ix.cols);
    j = bucket_index(pv, ix.v_min, ix.inv_size, ix.rows);
    return true;
}

void winding_scratch::reset() {
    for (std::int32_t l : touched) winding[static_cast<std::size_t>(l)] = 0;
    touched.clear();
}

namespace {

// The windings at (pu, pv) less those at the reference point of its bucket
// (i, j): the carry across the bucket's pieces, added as windings_at adds it.
void carry_from_reference(const region_index& ix, std::int64_t i, std::int64_t j, double pu, double pv,
                          winding_scratch& s) {
    const double ur = ix.u_ref(i), vr = ix.v_ref(j);
    const std::int64_t b = j * ix.cols + i;
    for (std::int64_t k = ix.bucket_start[static_cast<std::size_t>(b)]; k < ix.bucket_start[static_cast<std::size_t>(b + 1)];
         ++k) {
        const shape_piece& p = ix.pieces[static_cast<std::size_t>(ix.bucket_pieces[static_cast<std::size_t>(k)])];
        std::int32_t dw = 0;
        // Along v = vr from the reference to p's abscissa, with the sweep's crossings.
        if (pu != ur && p.vmin <= vr && vr < p.vmax) {
            const double x = cross_u(ix, p, vr);
            const std::int32_t step = p.v1 > p.v0 ? -1 : 1;
            if (ur < pu && x > ur && x <= pu) dw += step;
            if (pu < ur && x > pu && x <= ur) dw -= step;
        }
        // Then along u = pu (+ e1) from v = vr (+ e2) to p: a piece crossing at
        // exactly vr lies above the start when it rises to the right.
        if (pv != vr && p.umin <= pu && pu < p.umax) {
            const double y = cross_v(ix, p, pu);
            const bool rising = (p.u1 - p.u0) * (p.v1 - p.v0) > 0.0;
            const bool above = y > vr || (y == vr && rising);
            const std::int32_t step = p.u1 > p.u0 ? 1 : -1;  // walking up across travel to +u: w += 1
            if (pv > vr && above && y < pv) dw += step;
            if (pv < vr && !above && y > pv) dw -= step;
        }
        if (dw != 0) {
            s.winding[static_cast<std::size_t>(p.leaf)] += dw;
            s.touched.push_back(p.leaf);
        }
    }
}

// The non-zero windings at the reference point of bucket (i, j).
const winding_entry* reference_windings(const region_index& ix, std::int64_t i, std::int64_t j,
                                        const winding_entry*& end) {
    const std::vector<winding_entry>& row = ix.row_windings[static_cast<std::size_t>(j)];
    const std::size_t w0 = static_cast<std::size_t>(j * (ix.cols + 1) + i);
    end = row.data() + ix.winding_start[w0 + 1];
    return row.data() + ix.winding_start[w0];
}

}  // namespace

void windings_at(const region_index& ix, double pu, double pv, winding_scratch& s) {
    std::int64_t i, j;
    if (!bucket_of(ix, pu, pv, i, j)) return;
    const winding_entry* end;
    for (const winding_entry* e = reference_windings(ix, i, j, end); e != end; ++e) {
        s.winding[static_cast<std::size_t>(e->leaf)] += e->winding;
        s.touched.push_back(e->leaf);
    }
    carry_from_reference(ix, i, j, pu, pv, s);
}

namespace {

// The bucket of (pu, pv) when curves pass through it (true: its column i, row j
// and index b); otherwise
// false and the region's one value there, outside the index or in a bucket no
// curve reaches.
bool curved_bucket(const region_index& ix, double pu, double pv, std::int64_t& i, std::int64_t& j, std::int64_t& b,
                   bool& value) {
    if (!bucket_of(ix, pu, pv, i, j)) {
        value = ix.outside_value;
        return false;
    }
    b = j * ix.cols + i;
    if (ix.bucket_start[static_cast<std::size_t>(b)] == ix.bucket_start[static_cast<std::size_t>(b + 1)]) {
        value = ix.bucket_value[static_cast<std::size_t>(b)] != 0;
        return false;
    }
    count_stop_work(static_cast<std::size_t>(ix.bucket_start[static_cast<std::size_t>(b + 1)] -
                                             ix.bucket_start[static_cast<std::size_t>(b)]));
    return true;
}

}  // namespace

bool value_at(const region_index& ix, double pu, double pv, winding_scratch& s, csg_state& csg) {
    std::int64_t i = 0, j = 0, b = 0;
    bool outside_curves = false;
    if (!curved_bucket(ix, pu, pv, i, j, b, outside_curves)) return outside_curves;
    windings_at(ix, pu, pv, s);
    std::sort(s.touched.begin(), s.touched.end());
    s.touched.erase(std::unique(s.touched.begin(), s.touched.end()), s.touched.end());
    for (std::int32_t l : s.touched) csg.set_winding(l, s.winding[static_cast<std::size_t>(l)]);
    const bool value = csg.value();
    for (std::int32_t l : s.touched) csg.set(l, false);
    s.reset();
    return value;
}

void release_values(value_cache& c, csg_state& csg) {
    for (std::int32_t l : c.loaded) {
        csg.set(l, false);
        c.reference[static_cast<std::size_t>(l)] = 0;
    }
    c.loaded.clear();
    c.bucket = -1;
}

bool value_at(const region_index& ix, double pu, double pv, winding_scratch& s, csg_state& csg, value_cache& c) {
    std::int64_t i = 0, j = 0, b = 0;
    bool outside_curves = false;
    if (!curved_bucket(ix, pu, pv, i, j, b, outside_curves)) return outside_curves;
    if (c.bucket != b) {
        release_values(c, csg);
        c.reference.resize(static_cast<std::size_t>(ix.n_leaves), 0);
        const winding_entry* end;
        for (const winding_entry* e = reference_windings(ix, i, j, end); e != end; ++e) {
            if (c.reference[static_cast<std::size_t>(e->leaf)] == 0) c.loaded.push_back(e->leaf);
            c.reference[static_cast<std::size_t>(e->leaf)] += e->winding;
        }
        for (std::int32_t l : c.loaded) csg.set_winding(l, c.reference[static_cast<std::size_t>(l)]);
        c.bucket = b;
    }
    carry_from_reference(ix, i, j, pu, pv, s);
    std::sort(s.touched.begin(), s.touched.end());
    s.touched.erase(std::unique(s.touched.begin(), s.touched.end()), s.touched.end());
    for (std::int32_t l : s.touched)
        csg.set_winding(l, c.reference[static_cast<std::size_t>(l)] + s.winding[static_cast<std::size_t>(l)]);
    const bool value = csg.value();
    for (std::int32_t l : s.touched) csg.set_winding(l, c.reference[static_cast<std::size_t>(l)]);
    s.reset();
    return value;
}

}  // namespace gorvel::region
