#include "geometry/region/region_pixels.hpp"

#include <algorithm>
#include <cmath>

#include "geometry/polygon_grid_coverage.hpp"
#include "geometry/region/stop_check.hpp"

namespace gorvel::region {
namespace {

double clamp_to(double x, double a, double b) {
    const double lo = a < b ? a : b, hi = a < b ? b : a;
    return x < lo ? lo : (x > hi ? hi : x);
}
double unit(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// The pixel's frame: x = J^-1 (p - centre) + 1/2, by the grid frames' rule
// (grid_frame_coordinate, in pairs), rounded once to a double near the cell.
// The map has the pixel's centre as its origin; its determinant is kept as a
// double and as a pair.
struct pixel_frame {
    affine_grid map;
    double det;
    exact_sum exact_det;
    double x(double pu, double pv) const {
        const exact_sum c = grid_frame_coordinate(map.dvdy, pu, map.origin_u, -map.dudy, pv, map.origin_v, exact_det);
        return c.hi + c.lo;
    }
    double y(double pu, double pv) const {
        const exact_sum c = grid_frame_coordinate(-map.dvdx, pu, map.origin_u, map.dudx, pv, map.origin_v, exact_det);
        return c.hi + c.lo;
    }
};

// A piece monotone in x and y in the frame: a polygon edge (param s in [0, 1],
// ends in doubles) or an arc of the frame's pieces (param: the ends' order
// along the piece, crossings by x_at_y and y_at_x in pairs).
struct monotone {
    const frame_pieces* frame;  // null for a segment
    const piece* arc;
    double xs, ys, xe, ye;
};

double local(exact_sum a) { return a.hi + a.lo; }

// The crossing of x = X (or y = Y) as a point, and its place along the piece
// (a segment's parameter; along an arc the coordinate that moves most).
struct crossing_point {
    double x, y, along;
};

double along_of(const monotone& m, double x, double y) {
    if (!m.arc) return 0.0;
    return std::fabs(m.xe - m.xs) >= std::fabs(m.ye - m.ys) ? (m.xe > m.xs ? x : -x) : (m.ye > m.ys ? y : -y);
}

crossing_point at_x(const monotone& m, double X) {
    if (!m.arc) {
        const double s = (X - m.xs) / (m.xe - m.xs);
        return {X, clamp_to(m.ys + (X - m.xs) * ((m.ye - m.ys) / (m.xe - m.xs)), m.ys, m.ye), s};
    }
    const double y = clamp_to(local(y_at_x(*m.frame, *m.arc, X)), m.ys, m.ye);
    return {X, y, along_of(m, X, y)};
}
crossing_point at_y(const monotone& m, double Y) {
    if (!m.arc) {
        const double s = (Y - m.ys) / (m.ye - m.ys);
        return {clamp_to(m.xs + (Y - m.ys) * ((m.xe - m.xs) / (m.ye - m.ys)), m.xs, m.xe), Y, s};
    }
    const double x = clamp_to(local(x_at_y(*m.frame, *m.arc, Y)), m.xs, m.xe);
    return {x, Y, along_of(m, x, Y)};
}

enum class bound : std::uint8_t { none, x, y };

// The part of a monotone piece inside [0, 1]^2 as a fragment, appended to s;
// nothing when it misses the cell or runs along one of its sides (such a
// fragment bounds no area of the cell and no walk of the winding carry
// crosses it).
void clip(const monotone& m, std::int32_t leaf, std::int32_t arc_piece, std::int32_t source, pixel_scratch& s) {
    if (std::max(m.xs, m.xe) < 0.0 || std::min(m.xs, m.xe) > 1.0 || std::max(m.ys, m.ye) < 0.0 ||
        std::min(m.ys, m.ye) > 1.0)
        return;
    const double p0 = m.arc ? along_of(m, m.xs, m.ys) : 0.0, p1 = m.arc ? along_of(m, m.xe, m.ye) : 1.0;
    crossing_point a{m.xs, m.ys, p0}, b{m.xe, m.ye, p1};
    bound ka = bound::none, kb = bound::none;
    // The entry is the last constraint to be met, the exit the first to fail.
    auto consider = [&](bool along_x, double start, double end) {
        if (start == end) return;
        const bool rising = start < end;
        const double in = rising ? 0.0 : 1.0, out = rising ? 1.0 : 0.0;
        if (rising ? start < in : start > in) {
            const crossing_point c = along_x ? at_x(m, in) : at_y(m, in);
            if (c.along > a.along) {
                a = c;
                ka = along_x ? bound::x : bound::y;
            }
        }
        if (rising ? end > out : end < out) {
            const crossing_point c = along_x ? at_x(m, out) : at_y(m, out);
            if (c.along < b.along) {
                b = c;
                kb = along_x ? bound::x : bound::y;
            }
        }
    };
    consider(true, m.xs, m.xe);
    consider(false, m.ys, m.ye);
    // A piece that starts or ends inside the cell keeps its part up to the side
    // however short: the fragment of its neighbour ends at the shared point, and
    // the chain of fragments must not stop inside the cell.
    if (!(a.along < b.along) && ka != bound::none && kb != bound::none) return;
    fragment f{};
    f.leaf = leaf;
    f.is_arc = m.arc != nullptr;
    f.source = source;
    f.xa = unit(a.x);
    f.ya = unit(a.y);
    f.xb = unit(b.x);
    f.yb = unit(b.y);
    if (f.xa == f.xb && f.ya == f.yb) return;
    if ((f.xa == f.xb && (f.xa == 0.0 || f.xa == 1.0)) || (f.ya == f.yb && (f.ya == 0.0 || f.ya == 1.0))) {
        // pixel_scratch::low_sides: the left and bottom sides' are kept for a piece client.
        const bool low = (f.xa == f.xb && f.xa == 0.0) || (f.ya == f.yb && f.ya == 0.0);
        if (!(s.low_sides && low)) return;
    }
    if (m.arc) {
        const frame_ellipse& e = m.frame->ellipses[static_cast<std::size_t>(m.arc->ellipse)];
        f.m00 = e.m00;
        f.m01 = e.m01;
        f.m10 = e.m10;
        f.m11 = e.m11;
        f.det = e.det;
        f.turn = 1.0;  // the frame's pieces run counter-clockwise in the preimage
    }
    // The bottom side's crossing, from the clipped ends: the fragment starts on
    // it travelling up or ends on it travelling down.  The winding carry below
    // and cell_coverage both read this one flag.
    f.bottom = f.ya == 0.0 && f.yb > 0.0 ? -1 : (f.yb == 0.0 && f.ya > 0.0 ? 1 : 0);
    s.fragments.push_back(f);
    s.arc_piece.push_back(arc_piece);
}

// The fragments of a polygon edge in the pixel's frame.
bool in_cell(double x, double y) { return x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0; }

// False when an end does not map to finite frame coordinates (the grid's
// refusal of a region too large for its pixel units): the pixel reads NaN
// rather than a value with the piece missing.
bool segment_fragments(const shape_piece& p, std::int32_t q, const pixel_frame& f, pixel_scratch& s) {
    const double xs = f.x(p.u0, p.v0), ys = f.y(p.u0, p.v0), xe = f.x(p.u1, p.v1), ye = f.y(p.u1, p.v1);
    if (!std::isfinite(xs) || !std::isfinite(ys) || !std::isfinite(xe) || !std::isfinite(ye)) return false;
    s.end_inside = s.end_inside || in_cell(xs, ys) || in_cell(xe, ye);
    clip(monotone{nullptr, nullptr, xs, ys, xe, ye}, p.leaf, -1, q, s);
    return true;
}

// The fragments of the nearby ellipses in the pixel's frame: map_to_frame cuts
// each at its x- and y-extremes into monotone arcs, each clipped to the cell.
bool ellipse_fragments(const pixel_frame& f, pixel_scratch& s) {
    if (s.near_ellipses.leaves.empty()) return true;
    if (!map_to_frame(s.near_ellipses, f.map, nullptr, nullptr, s.frame))
        return false;
    for (std::size_t k = 0; k < s.frame.pieces.size(); ++k) {
        const piece& p = s.frame.pieces[k];
        s.end_inside = s.end_inside || in_cell(local(p.x0), local(p.y0));
        clip(monotone{&s.frame, &p, local(p.x0), local(p.y0), local(p.x1), local(p.y1)},
             s.near_leaf[static_cast<std::size_t>(p.leaf)], static_cast<std::int32_t>(k), static_cast<std::int32_t>(k),
             s);
    }
    return true;
}

// y of fragment k at abscissa X strictly between its ends.
double fragment_y(const pixel_scratch& s, std::size_t k, double X) {
    const fragment& g = s.fragments[k];
    if (!g.is_arc) return g.ya + (X - g.xa) * ((g.yb - g.ya) / (g.xb - g.xa));
    return local(y_at_x(s.frame, s.frame.pieces[static_cast<std::size_t>(s.arc_piece[k])], X));
}

// The middle of the widest gap between consecutive sorted values.
double widest_gap_middle(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    double best = -1.0, middle = 0.5;
    for (std::size_t k = 0; k + 1 < values.size(); ++k) {
        const double gap = values[k + 1] - values[k];
        if (gap > best) {
            best = gap;
            middle = values[k] + 0.5 * gap;
        }
    }
    return middle;
}

// A footprint no wider than a bucket, centred in a bucket whose neighbours
// hold no curve either, lies where the region has one value: true, with that
// value.
bool deep_bucket_value(const region_index& ix, double u, double v, double hu, double hv, double& value) {
    if (!(hu <= ix.size && hv <= ix.size)) return false;
    std::int64_t i, j;
    if (!bucket_of(ix, u, v, i, j)) return false;
    const auto b = static_cast<std::size_t>(j * ix.cols + i);
    if (!ix.bucket_deep[b]) return false;
    value = ix.bucket_value[b] != 0 ? 1.0 : 0.0;
    return true;
}

// The value of the bucket holding (u, v), or outside the index its value
// there: for a footprint whose buckets list no curve.
double bucket_value_at(const region_index& ix, double u, double v) {
    std::int64_t i, j;
    if (!bucket_of(ix, u, v, i, j)) return ix.outside_value ? 1.0 : 0.0;
    return ix.bucket_value[static_cast<std::size_t>(j * ix.cols + i)] != 0 ? 1.0 : 0.0;
}

struct footprint_box {
    double u_lo, u_hi, v_lo, v_hi;
};

// Whether the box reaches the index's buckets and, if so, whether one of
// them lists a curve.
enum class reach { misses_index, no_curve, curves };

// A new pass of the stamps; they restart from 1 when the counter wraps.
void next_pass(pixel_scratch& s) {
    if (++s.pass == 0) {
        std::fill(s.stamp.begin(), s.stamp.end(), 0u);
        std::fill(s.ellipse_stamp.begin(), s.ellipse_stamp.end(), 0u);
        s.pass = 1;
    }
}

// Appends to s.near the pieces of bucket b whose box meets the footprint's,
// each piece and each ellipse once in a pass; whether b lists any piece.
bool take_bucket_pieces(const region_index& ix, std::int64_t b, const footprint_box& fb, pixel_scratch& s) {
    const std::int64_t begin = ix.bucket_start[static_cast<std::size_t>(b)];
    const std::int64_t end = ix.bucket_start[static_cast<std::size_t>(b + 1)];
    for (std::int64_t k = begin; k < end; ++k) {
        const std::int32_t q = ix.bucket_pieces[static_cast<std::size_t>(k)];
        if (s.stamp[static_cast<std::size_t>(q)] == s.pass) continue;
        s.stamp[static_cast<std::size_t>(q)] = s.pass;
        const shape_piece& p = ix.pieces[static_cast<std::size_t>(q)];
        if (p.umax < fb.u_lo || p.umin > fb.u_hi || p.vmax < fb.v_lo || p.vmin > fb.v_hi) continue;
        if (p.ellipse >= 0) {
            std::uint32_t& seen = s.ellipse_stamp[static_cast<std::size_t>(p.ellipse)];
            if (seen == s.pass) continue;
            seen = s.pass;
        }
        s.near.push_back(q);
    }
    return begin != end;
}

// The pieces near the footprint's box into s.near (empty unless `curves`).
reach collect_near_pieces(const region_index& ix, const footprint_box& fb, pixel_scratch& s) {
    s.near.clear();
    if (!(ix.cols > 0 && fb.u_hi >= ix.u_min && fb.v_hi >= ix.v_min &&
          fb.u_lo <= ix.u_min + static_cast<double>(ix.cols) * ix.size &&
          fb.v_lo <= ix.v_min + static_cast<double>(ix.rows) * ix.size))
        return reach::misses_index;
    const std::int64_t i0 = bucket_index(fb.u_lo, ix.u_min, ix.inv_size, ix.cols);
    const std::int64_t i1 = bucket_index(fb.u_hi, ix.u_min, ix.inv_size, ix.cols);
    const std::int64_t j0 = bucket_index(fb.v_lo, ix.v_min, ix.inv_size, ix.rows);
    const std::int64_t j1 = bucket_index(fb.v_hi, ix.v_min, ix.inv_size, ix.rows);
    next_pass(s);
    bool listed = false;
    for (std::int64_t j = j0; j <= j1; ++j)
        for (std::int64_t i = i0; i <= i1; ++i) listed = take_bucket_pieces(ix, j * ix.cols + i, fb, s) || listed;
    return listed ? reach::curves : reach::no_curve;
}

// The fragments of the pieces in s.near: polygon edges clipped one by one,
// the nearby ellipses gathered into s.near_ellipses and cut whole; false
// when an ellipse does not map to finite frame coordinates.
bool pixel_fragments(const region_index& ix, const pixel_frame& f, pixel_scratch& s) {
    s.end_inside = false;
    s.fragments.clear();
    s.arc_piece.clear();
    std::size_t n_ellipses = 0;
    for (std::int32_t q : s.near) {
        const shape_piece& p = ix.pieces[static_cast<std::size_t>(q)];
        if (p.ellipse < 0) {
            if (!segment_fragments(p, q, f, s)) return false;
            continue;
        }
        if (s.near_ellipses.leaves.size() <= n_ellipses) s.near_ellipses.leaves.emplace_back();
        leaf& l = s.near_ellipses.leaves[n_ellipses++];
        l.ellipses.assign(1, ix.ellipses[static_cast<std::size_t>(p.ellipse)]);
        if (s.near_leaf.size() < n_ellipses) s.near_leaf.resize(n_ellipses);
        if (s.near_ellipse.size() < n_ellipses) s.near_ellipse.resize(n_ellipses);
        s.near_leaf[n_ellipses - 1] = p.leaf;
        s.near_ellipse[n_ellipses - 1] = p.ellipse;
    }
    s.near_ellipses.leaves.resize(n_ellipses);
    return ellipse_fragments(f, s);
}

struct cell_point {
    double x, y;
};

// A point of the cell away from every fragment: the middle of the widest gap
// between fragment ends in x, then of the widest gap in y there.  s.y_at[k]
// is fragment k's y at that x when it spans it, else NaN.
cell_point free_point(pixel_scratch& s) {
    std::vector<double>& xs = s.xs;
    xs.assign({0.0, 1.0});
    for (const fragment& g : s.fragments) {
        xs.push_back(g.xa);
        xs.push_back(g.xb);
    }
    const double xp = widest_gap_middle(xs);
    std::vector<double>& ys = s.ys;
    ys.assign({0.0, 1.0});
    std::vector<double>& y_at = s.y_at;
    y_at.assign(s.fragments.size(), NAN);
    for (std::size_t k = 0; k < s.fragments.size(); ++k) {
        const fragment& g = s.fragments[k];
        if (std::min(g.xa, g.xb) < xp && xp < std::max(g.xa, g.xb)) {
            y_at[k] = fragment_y(s, k, xp);
            ys.push_back(y_at[k]);
        }
    }
    return {xp, widest_gap_middle(ys)};
}

void drop_repeats(std::vector<std::int32_t>& leaves) {
    std::sort(leaves.begin(), leaves.end());
    leaves.erase(std::unique(leaves.begin(), leaves.end()), leaves.end());
}

// The leaves' windings in the frame at the cell point p, found in the shape
// plane through the index.
void windings_in_frame(const region_index& ix, const pixel_frame& f, cell_point p, winding_scratch& w) {
    const affine_grid& m = f.map;
    windings_at(ix, m.origin_u + (m.dudx * (p.x - 0.5) + m.dudy * (p.y - 0.5)),
                m.origin_v + (m.dvdx * (p.x - 0.5) + m.dvdy * (p.y - 0.5)), w);
    if (f.det < 0.0) {
        // A mirroring frame runs every curve the other way round: the windings
        // in the frame are the shape plane's, negated.
        drop_repeats(w.touched);
        for (std::int32_t l : w.touched) w.winding[static_cast<std::size_t>(l)] = -w.winding[static_cast<std::size_t>(l)];
    }
}

// The windings at p carried down to (p.x, 0+) across the fragments below,
// then left along the bottom to the corner (e1, e2) across those leaving the
// bottom side.
void carry_to_corner(const pixel_scratch& s, cell_point p, winding_scratch& w) {
    for (std::size_t k = 0; k < s.fragments.size(); ++k) {
        const fragment& g = s.fragments[k];
        std::int32_t dw = 0;
        // A fragment along the bottom side (pixel_scratch::low_sides) lies below the corner's height 0+.
        const bool on_bottom = g.ya == 0.0 && g.yb == 0.0;
        if (s.y_at[k] == s.y_at[k] && s.y_at[k] < p.y && !on_bottom) dw -= g.xb > g.xa ? 1 : -1;  // walking up across travel to +x: +1
        if (g.bottom != 0) {
            const double x_low = g.bottom < 0 ? g.xa : g.xb;
            if (x_low > 0.0 && x_low < p.x) dw -= g.bottom;  // walking right across travel up: -1
        }
        if (dw != 0) {
            w.winding[static_cast<std::size_t>(g.leaf)] += dw;
            w.touched.push_back(g.leaf);
        }
    }
}

// cell_coverage of the fragments with the corner windings in s.windings;
// the memberships and windings are left clear for the next pixel.
double fragments_coverage(pixel_scratch& s, piece_sink* sink, cell_moments* moments) {
    winding_scratch& w = s.windings;
    drop_repeats(w.touched);
    for (std::int32_t l : w.touched) s.csg.set_winding(l, w.winding[static_cast<std::size_t>(l)]);
    const double value =
        sink      ? cell_coverage(s.fragments.data(), s.fragments.size(), w.winding.data(), s.csg,
                                  this_threads_cell_work(), *sink)
        : moments ? cell_coverage(s.fragments.data(), s.fragments.size(), w.winding.data(), s.csg,
                                  this_threads_cell_work(), *moments)
                  : cell_coverage(s.fragments.data(), s.fragments.size(), w.winding.data(), s.csg);
    for (std::int32_t l : w.touched) s.csg.set(l, false);
    w.reset();
    return value;
}

}  // namespace

pixel_scratch::pixel_scratch(const region_index& ix, const csg_state& c) : csg(c) {
    windings.winding.assign(static_cast<std::size_t>(ix.n_leaves), 0);
    stamp.assign(ix.pieces.size(), 0);
    ellipse_stamp.assign(ix.ellipses.size(), 0);
}

double typical_footprint(const pixel_record& p, std::int64_t n) {
    std::vector<double> sizes;
    const std::int64_t step = n > 1024 ? n / 1024 : 1;
    for (std::int64_t i = 0; i < n; i += step) {
        const double a = std::fabs(p.dudx[i]) + std::fabs(p.dudy[i]);
        const double b = std::fabs(p.dvdx[i]) + std::fabs(p.dvdy[i]);
        const double e = std::max(a, b);
        if (std::isfinite(e) && e > 0.0) sizes.push_back(e);
    }
    if (sizes.empty()) return 0.0;
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    return sizes[sizes.size() / 2];
}

namespace {

// The value of a footprint that curves come near but no fragment crosses: one
// value all over it, read at its centre, except where a piece ends inside the
// cell yet leaves no fragment, a curve too small for the frame's rounding to
// keep (a disc of radius 1 in a footprint of 1e20), which may surround the
// centre: there the four points halfway between the centre and the corners,
// when all of them disagree with it, are the footprint's value.  Inside
// points, not corners, so that a curve that only touches the footprint's side
// decides nothing.
bool uniform_value(const region_index& ix, const pixel_frame& f, pixel_scratch& s) {
    const affine_grid& m = f.map;
    const bool centre = value_at(ix, m.origin_u, m.origin_v, s.windings, s.csg);
    if (!s.end_inside) return centre;
    int agree = 0;
    for (const double x : {-0.25, 0.25})
        for (const double y : {-0.25, 0.25})
            if (value_at(ix, m.origin_u + (m.dudx * x + m.dudy * y), m.origin_v + (m.dvdx * x + m.dvdy * y),
                         s.windings, s.csg) == centre)
                ++agree;
    return agree == 0 ? !centre : centre;
}

}  // namespace

double region_pixel(const region_index& ix, double u, double v, double dudx, double dudy, double dvdx, double dvdy,
                    pixel_scratch& s, piece_sink* sink, cell_moments* moments) {
    const double det = dudx * dvdy - dudy * dvdx;
    if (!(det != 0.0) || !std::isfinite(det) || !std::isfinite(u) || !std::isfinite(v)) return NAN;
    // Half the footprint's extent along u and v, a little generous so that a
    // rounding in the box never drops a piece that reaches the footprint.
    const double hu = (std::fabs(dudx) + std::fabs(dudy)) * 0.5000001;
    const double hv = (std::fabs(dvdx) + std::fabs(dvdy)) * 0.5000001;
    double value;
    if (deep_bucket_value(ix, u, v, hu, hv, value)) return value;
    if (collect_near_pieces(ix, {u - hu, u + hu, v - hv, v + hv}, s) == reach::no_curve)
        return bucket_value_at(ix, u, v);  // one value all over the footprint
    count_stop_work(s.near.size());
    const pixel_frame f{{u, v, dudx, dudy, dvdx, dvdy, 0, 0, 0, 0}, det,
                        plus(two_product(dudx, dvdy), negated(two_product(dudy, dvdx)))};
    if (!pixel_fragments(ix, f, s)) return NAN;
    if (s.fragments.empty()) return uniform_value(ix, f, s) ? 1.0 : 0.0;
    const cell_point p = free_point(s);
    windings_in_frame(ix, f, p, s.windings);
    carry_to_corner(s, p, s.windings);
    return fragments_coverage(s, sink, moments);
}

void region_pixels(const region_index& ix, const pixel_record& p, std::int64_t first, std::int64_t last,
                   double* out, pixel_scratch& s) {
    for (std::int64_t i = first; i < last; ++i)
        out[i] = region_pixel(ix, p.u[i], p.v[i], p.dudx[i], p.dudy[i], p.dvdx[i], p.dvdy[i], s);
}

}  // namespace gorvel::region
