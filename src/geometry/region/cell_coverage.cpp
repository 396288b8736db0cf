#include "geometry/region/cell_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/region/stable_order.hpp"
#include "geometry/region/stop_check.hpp"

namespace gorvel::region {
namespace {

// (x - sin x) / 2 for 0 <= x <= pi, by its series where the difference cancels.
double half_x_minus_sin(double x) {
    if (x < 0.5) {
        const double q = x * x;
        double t = 1.0 - q / 272.0;
        t = 1.0 - q / 210.0 * t;
        t = 1.0 - q / 156.0 * t;
        t = 1.0 - q / 110.0 * t;
        t = 1.0 - q / 72.0 * t;
        t = 1.0 - q / 42.0 * t;
        t = 1.0 - q / 20.0 * t;
        return x * q / 12.0 * t;
    }
    return (x - std::sin(x)) * 0.5;
}

// A fragment ready for evaluation at any abscissa of its x-range.
//
// An arc is evaluated relative to its chord, so no large number enters: with
// P0, P1 its ends, m the chord's midpoint, d = N (P1 - P0) the chord in the
// preimage (the unit circle; length 2 s, unit direction u), n the chord's unit
// normal on the arc's side (the arc runs counter-clockwise in the preimage,
// so n is u turned clockwise), a = M u and w = M n, the arc is
//     p(phi) = m + sin(phi) a + (cos(phi) - h) w,   phi in [-D/2, D/2],
// with h = cos(D/2) = sqrt(1 - s^2) the chord's distance from the preimage
// centre; P0 is at -D/2, P1 at D/2.
struct prepared {
    std::int32_t leaf;
    bool arc;
    double x_lo, x_hi, y_at_lo, y_at_hi;  // the ends by x
    double phi_lo, phi_hi;                // arcs: the parameters there
    double step;                          // walking up across it: +1 travelling right, -1 left
    // Arcs.
    double mx, my, ax, ay, wx, wy, h, one_minus_h, tau_limit, area_scale;
};

prepared prepare(const fragment& f) {
    // Every field by name: `prepared p{}` compiled to a rep stos, whose start
    // cost more than the rest of preparing a segment.
    prepared p;
    p.phi_lo = p.phi_hi = 0.0;
    p.mx = p.my = p.ax = p.ay = p.wx = p.wy = p.h = p.one_minus_h = p.tau_limit = p.area_scale = 0.0;
    p.leaf = f.leaf;
    const bool rightward = f.xb > f.xa;
    p.step = rightward ? 1.0 : -1.0;
    p.x_lo = rightward ? f.xa : f.xb;
    p.x_hi = rightward ? f.xb : f.xa;
    p.y_at_lo = rightward ? f.ya : f.yb;
    p.y_at_hi = rightward ? f.yb : f.ya;
    p.arc = false;
    if (!f.is_arc) return p;
    const double cx = f.xb - f.xa, cy = f.yb - f.ya;
    const double n00 = f.m11 / f.det, n01 = -f.m01 / f.det, n10 = -f.m10 / f.det, n11 = f.m00 / f.det;
    const double dx = n00 * cx + n01 * cy, dy = n10 * cx + n11 * cy;
    const double length = std::hypot(dx, dy);
    if (!(length > 0.0) || !std::isfinite(length)) return p;
    p.arc = true;
    double s = length * 0.5;
    if (s > 1.0) s = 1.0;
    const double ux = dx / length, uy = dy / length;
    const double nx = uy, ny = -ux;
    p.ax = f.m00 * ux + f.m01 * uy;
    p.ay = f.m10 * ux + f.m11 * uy;
    p.wx = f.m00 * nx + f.m01 * ny;
    p.wy = f.m10 * nx + f.m11 * ny;
    p.mx = (f.xa + f.xb) * 0.5;
    p.my = (f.ya + f.yb) * 0.5;
    p.h = std::sqrt((1.0 - s) * (1.0 + s));
    p.one_minus_h = s * s / (1.0 + p.h);
    p.tau_limit = s / (1.0 + p.h);
    const double half = std::atan2(s, p.h);
    p.phi_lo = rightward ? -half : half;
    p.phi_hi = rightward ? half : -half;
    // The arc lies right of its chord in travel direction when det M > 0:
    // above the chord, as a graph over x, when it travels leftwards then.
    const double above = (f.det > 0.0) == rightward ? -1.0 : 1.0;
    p.area_scale = above * std::fabs(f.det);
    return p;
}

struct sample {
    double y, phi;
};

// Abscissae strictly inside both x-ranges where two fragments cross, one of
// them a segment (the other a segment or an arc), appended to `out`.
void segment_crossings(const prepared& seg, const fragment& s, const prepared& other, const fragment& o,
                       std::vector<double>& out) {
    const double lo = seg.x_lo > other.x_lo ? seg.x_lo : other.x_lo;
    const double hi = seg.x_hi < other.x_hi ? seg.x_hi : other.x_hi;
    if (!(lo < hi)) return;
    // The segment's line: n . (p - s0) = 0.
    const double nx = -(s.yb - s.ya), ny = s.xb - s.xa;
    auto keep = [&](double x) {
        if (x > lo && x < hi) out.push_back(x);
    };
    if (!other.arc) {
        const double ex = o.xb - o.xa, ey = o.yb - o.ya;
        const double den = nx * ex + ny * ey;
        if (den == 0.0) return;
        const double t = -(nx * (o.xa - s.xa) + ny * (o.ya - s.ya)) / den;
        if (t > 0.0 && t < 1.0) keep(o.xa + t * ex);
        return;
    }
    // On the arc p(phi) = m + sin(phi) a + (cos(phi) - h) w:  A sin + B cos = -K.
    const double a = nx * other.ax + ny * other.ay, b = nx * other.wx + ny * other.wy;
    const double k = (nx * (other.mx - s.xa) + ny * (other.my - s.ya)) - other.h * b;
    const double r = std::hypot(a, b);
    if (!(r > 0.0) || std::fabs(k) > r) return;
    const double beta = std::atan2(a, b), theta = std::acos(-k / r);
    const double phi_min = other.phi_lo < other.phi_hi ? other.phi_lo : other.phi_hi;
    const double phi_max = other.phi_lo < other.phi_hi ? other.phi_hi : other.phi_lo;
    constexpr double two_pi = 6.28318530717958647692528676655901;
    for (double phi : {beta + theta, beta - theta}) {
        if (phi > 3.5) phi -= two_pi;
        if (phi < -3.5) phi += two_pi;
        if (phi > phi_min && phi < phi_max)
            keep(other.mx + std::sin(phi) * other.ax + (std::cos(phi) - other.h) * other.wx);
    }
}

// at() without the last step of an arc's sample inside its x-range: its phi
// holds tan(phi/2) instead, for with_phi to finish.  The slab subdivision
// orders fragments by y alone and needs phi only at the points it splits at.
sample at_deferred(const prepared& p, double x) {
    if (x <= p.x_lo) return {p.y_at_lo, p.phi_lo};
    if (x >= p.x_hi) return {p.y_at_hi, p.phi_hi};
    const double ylo = p.y_at_lo < p.y_at_hi ? p.y_at_lo : p.y_at_hi;
    const double yhi = p.y_at_lo < p.y_at_hi ? p.y_at_hi : p.y_at_lo;
    if (!p.arc) {
        const double y = p.y_at_lo + (x - p.x_lo) * ((p.y_at_hi - p.y_at_lo) / (p.x_hi - p.x_lo));
        return {y < ylo ? ylo : (y > yhi ? yhi : y), 0.0};
    }
    // tan(phi/2) from the quadratic that x(phi) = x gives in it, by its stable root.
    const double r = x - p.mx;
    const double alpha = -((1.0 + p.h) * p.wx + r);
    const double gamma = p.one_minus_h * p.wx - r;
    const double disc = p.ax * p.ax - alpha * gamma;
    const double root = std::sqrt(disc > 0.0 ? disc : 0.0);
    const double den = p.ax + (p.ax < 0.0 ? -root : root);
    double tau = den != 0.0 ? -gamma / den : 0.0;
    if (tau > p.tau_limit) tau = p.tau_limit;
    if (tau < -p.tau_limit) tau = -p.tau_limit;
    const double q = tau * tau, inv = 1.0 / (1.0 + q);
    const double sin_phi = 2.0 * tau * inv;
    const double cos_minus_h = (p.one_minus_h - q * (1.0 + p.h)) * inv;
    const double y = (p.my + sin_phi * p.ay) + cos_minus_h * p.wy;
    return {y < ylo ? ylo : (y > yhi ? yhi : y), tau};
}

// An at_deferred sample of `p` at `x` finished into at()'s.
sample with_phi(const prepared& p, double x, sample s) {
    if (p.arc && !(x <= p.x_lo) && !(x >= p.x_hi)) s.phi = 2.0 * std::atan(s.phi);
    return s;
}

sample at(const prepared& p, double x) { return with_phi(p, x, at_deferred(p, x)); }

// The area between the fragment and y = 0 over [x0, x1], from its samples there.
double area_under(const prepared& p, double x0, sample s0, double x1, sample s1) {
    const double trapezoid = (x1 - x0) * ((s0.y + s1.y) * 0.5);
    if (!p.arc) return trapezoid;
    return trapezoid + p.area_scale * half_x_minus_sin(std::fabs(s1.phi - s0.phi));
}

// A fragment that runs along the bottom or top side over a slab (monotone
// in y, it does so at both ends) bounds nothing inside the cell.
bool on_side(sample a, sample b) {
    return !((a.y > b.y ? a.y : b.y) > 0.0) || !((a.y < b.y ? a.y : b.y) < 1.0);
}

struct leaf_winding {
    std::int32_t leaf, corner, now;
};

struct bottom_crossing {
    double x;
    std::int32_t entry, step;
};

}  // namespace

struct cell_work {
    std::vector<prepared> frags;
    std::vector<bottom_crossing> bottom;
    std::vector<std::size_t> by_start, active;
    std::vector<double> breaks;
    std::vector<leaf_winding> leaves;
    std::vector<std::int32_t> leaf_of;  // per fragment: its entry in `leaves`
    std::vector<std::size_t> span, order;
    // The samples of a slab's fragments: at the sweep slab's ends, then one
    // row of midpoints per level of subdivision (see slab_integrator::samples).
    std::vector<sample> samples;
    // For a client of the pieces: the fragments that are vertical, and the
    // spanning fragments by height at a slab's left end.
    std::vector<std::size_t> vertical, column;
    std::vector<sample> column_at;
    int budget;
    // The stop check (stop_check.hpp) and the work left until it is called
    // again, in units of about one fragment evaluated.
    stop_check check = nullptr;
    long work_left = 0;
};

cell_work& this_threads_cell_work() {
    static thread_local cell_work w;
    return w;
}

void set_stop_check(stop_check check) {
    cell_work& w = this_threads_cell_work();
    w.check = check;
    w.work_left = 0;
}

namespace {

// About a tenth of a millisecond of work between two calls of the check.
constexpr long check_interval = 8192;

// `units` more of work done; throws `stopped` when the check says so.
inline void count_work(cell_work& w, std::size_t units) {
    if (w.check == nullptr) return;
    w.work_left -= static_cast<long>(units);
    if (w.work_left > 0) return;
    w.work_left = check_interval;
    if (w.check()) throw stopped{};
}

}  // namespace

void count_stop_work(std::size_t units) { count_work(this_threads_cell_work(), units); }

namespace {

constexpr double order_tolerance = 4e-15;
// An order that disagrees with a slab's end samples by `gap` (fragments
// crossing inside the slab) can misplace at most gap * width of its area. At
// a crossing that is already a slab end, the samples there disagree by the
// crossing's rounding times the fragments' slopes (7e-15 where an arm's edge
// meets a steep rim) however narrow the slab: halving it only ever shrinks
// the width, so the test is on the area, and a slab whose order could move
// its area by less than a coverage value's rounding near 1 is not split.
constexpr double area_tolerance = 0x1p-53;
constexpr int max_depth = 48;

// The sinks below take each piece with its fragment and its samples at the
// piece's ends, and `top` for a slab whose walk ends inside the region.
// `sides`: the pieces that bound no area (vertical ones, and those along the
// bottom side) are wanted too.

// The value path's sink: nothing asked, nothing compiled.
struct no_sink {
    static constexpr bool wants = false;
    static constexpr bool sides = false;
    void take(const boundary_piece&, const prepared&, sample, sample) {}
    void top(double, double) {}
};

// A piece_sink: every piece handed on.
struct to_sink {
    static constexpr bool wants = true;
    static constexpr bool sides = true;
    piece_sink& sink;
    void take(const boundary_piece& p, const prepared&, sample, sample) { sink.take(p); }
    void top(double, double) {}
};

// The coefficients of t^(2k+1), k = 2, 3, ..., of segment_moment's series:
// (-1)^k (3/4 + 9^k / 4 - (2k + 1)) / (2k + 1)!.
struct segment_series {
    double c[16];
    segment_series() {
        double factorial = 6.0, nine = 9.0;  // 3!, 9^1
        for (int k = 2; k < 18; ++k) {
            factorial *= static_cast<double>(2 * k) * static_cast<double>(2 * k + 1);
            nine *= 9.0;
            const double magnitude = (0.75 + nine * 0.25 - static_cast<double>(2 * k + 1)) / factorial;
            c[k - 2] = k % 2 == 0 ? magnitude : -magnitude;
        }
    }
};

// The first moment about its chord's midpoint of the unit circle's segment
// cut off by a chord of half-angle t (0 <= t <= pi/2), along the direction
// to the arc's midpoint: (2/3) sin^3 t - cos t (t - sin t cos t), that is
// 3/4 sin t + 1/12 sin 3t - t cos t, which cancels to 2/15 t^5 for short arcs:
// by its series there.
double segment_moment(double t) {
    if (t < 1.0) {
        static const segment_series s;
        const double q = t * t;
        double sum = s.c[15];
        for (int k = 14; k >= 0; --k) sum = s.c[k] + q * sum;
        return t * q * q * sum;
    }
    return (0.75 * std::sin(t) + std::sin(3.0 * t) / 12.0) - t * std::cos(t);
}

// The moments of the area between a piece and y = 0 over [x0, x1] (its
// trapezoid's, and for an arc the segment between its chord and the arc,
// about the chord's midpoint, signed as area_under signs its area) times `sign`.
void add_piece_moments(const prepared& p, double x0, sample s0, double x1, sample s1, double sign,
                       cell_moments& m) {
    const double w = x1 - x0, y0 = s0.y, y1 = s1.y;
    double area = w * ((y0 + y1) * 0.5);
    double mx = w * ((x0 * (2.0 * y0 + y1) + x1 * (y0 + 2.0 * y1)) / 6.0);
    double my = w * ((y0 * y0 + y0 * y1 + y1 * y1) / 6.0);
    if (p.arc) {
        const double d = std::fabs(s1.phi - s0.phi);
        const double segment = p.area_scale * half_x_minus_sin(d);
        const double offset = p.area_scale * segment_moment(d * 0.5);
        // M times the preimage's unit vector to the piece's mid-arc point.
        const double mid = (s0.phi + s1.phi) * 0.5, sin_mid = std::sin(mid), cos_mid = std::cos(mid);
        area += segment;
        mx += segment * ((x0 + x1) * 0.5) + offset * (sin_mid * p.ax + cos_mid * p.wx);
        my += segment * ((y0 + y1) * 0.5) + offset * (sin_mid * p.ay + cos_mid * p.wy);
    }
    m.area += sign * area;
    m.mx += sign * mx;
    m.my += sign * my;
}

// The moments' sink.
struct moment_sink {
    static constexpr bool wants = true;
    static constexpr bool sides = false;
    cell_moments* m;
    void take(const boundary_piece& b, const prepared& p, sample lo, sample hi) {
        add_piece_moments(p, b.x0, lo, b.x1, hi, b.sign, *m);
    }
    void top(double x0, double x1) {
        const double w = x1 - x0;
        m->area += w;
        m->mx += w * ((x0 + x1) * 0.5);
        m->my += w * 0.5;
    }
};

template <class Sink>
class slab_integrator {
public:
    slab_integrator(cell_work& w, csg_state& csg, Sink sink) : w_(w), csg_(csg), sink_(sink) {}

    // The area of the slab [x0, x1] where the tree is true; `spanning` lists
    // the fragments that cross it, the windings hold those at (x0+, 0+).
    double sweep(double x0, double x1, const std::size_t* spanning, std::size_t n) {
        if (w_.order.size() < n) w_.order.resize(n);
        sample* hi = samples(1, n);
        sample* lo = hi - n;
        for (std::size_t k = 0; k < n; ++k) {
            const prepared& p = w_.frags[spanning[k]];
            lo[k] = at(p, x0);
            hi[k] = at(p, x1);
        }
        return slab(x0, x1, spanning, n, 0, n, 0);
    }

private:
    // Row `row` of the sample storage (rows 0 and 1: the sweep slab's ends;
    // 2 + depth: the midpoints at that depth), grown as the subdivision deepens.
    // Rows are named by index across calls: growing moves them.
    sample* samples(std::size_t row, std::size_t n) {
        const std::size_t need = (row + 1) * n;
        if (w_.samples.size() < need) w_.samples.resize(need);
        return w_.samples.data() + row * n;
    }

    // `lo_at` and `hi_at` locate the samples at x0 and x1 in the storage: the
    // sweep's, or those of the slab this one halves (at(p, x) is a pure
    // function, so a half takes its parent's samples at the points they share;
    // only the midpoints are new).
    double slab(double x0, double x1, const std::size_t* spanning, std::size_t n, std::size_t lo_at,
                std::size_t hi_at, int depth) {
        const std::size_t mid_at = (2 + static_cast<std::size_t>(depth)) * n;
        sample* mid = samples(2 + static_cast<std::size_t>(depth), n);
        const sample* lo = w_.samples.data() + lo_at;
        const sample* hi = w_.samples.data() + hi_at;
        count_work(w_, n + 1);
        const double xm = (x0 + x1) * 0.5;
        int arcs = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const prepared& p = w_.frags[spanning[k]];
            mid[k] = n > 1 ? at_deferred(p, xm) : sample{0.0, 0.0};
            arcs += p.arc ? 1 : 0;
        }
        // The first levels split a slab of two arcs or more that differ
        // anywhere, whatever its order, gap and consistency (see must_split
        // below): `distinct` there, over neighbours in the order, is true
        // exactly when some fragment differs from the first (also with NaN
        // samples, which differ from everything), so the order is not needed.
        if (n >= 2 && arcs >= 2 && depth < 3 && depth < max_depth && w_.budget > 0 && x1 - x0 > 0.0 &&
            differ_from_first(lo, mid, hi, n)) {
            return split(x0, x1, xm, spanning, n, lo_at, mid_at, hi_at, depth);
        }
        // The order is read only by this level's walk: a split leaves it to the halves.
        std::size_t* order = w_.order.data();
        for (std::size_t k = 0; k < n; ++k) order[k] = k;
        if (n == 2) {
            if (mid[1].y < mid[0].y) std::swap(order[0], order[1]);
        } else if (n > 2) {
            stable_order(order, order + n, [&](std::size_t a, std::size_t b) { return mid[a].y < mid[b].y; });
        }
        double gap = 0.0;  // the largest disagreement; NaN samples never count as one
        bool distinct = false;
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const std::size_t a = order[k], b = order[k + 1];
            const double at_lo = lo[a].y - lo[b].y, at_hi = hi[a].y - hi[b].y;
            if (at_lo > gap) gap = at_lo;
            if (at_hi > gap) gap = at_hi;
            if (lo[a].y != lo[b].y || mid[a].y != mid[b].y || hi[a].y != hi[b].y) distinct = true;
        }
        const bool consistent = !(gap > order_tolerance && gap * (x1 - x0) > area_tolerance);
        // Crossings of segments with segments and arcs are slab ends already;
        // two arcs may still cross twice between samples that agree on their
        // order: a few levels of subdivision look between them (coincident
        // arcs need none).
        const bool must_split = n >= 2 && ((arcs >= 2 && distinct && depth < 3) || !consistent);
        if (must_split && depth < max_depth && w_.budget > 0 && x1 - x0 > 0.0)
            return split(x0, x1, xm, spanning, n, lo_at, mid_at, hi_at, depth);
        // Walk up from the bottom, flipping memberships at each fragment.
        double total = 0.0, below = 0.0;
        bool inside = csg_.value();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = order[k];
            if (on_side(lo[i], hi[i])) {
                if constexpr (Sink::sides) on_bottom(spanning[i], x0, x1, lo[i], hi[i], inside);
                continue;
            }
            const prepared& p = w_.frags[spanning[i]];
            const double a = area_under(p, x0, lo[i], x1, hi[i]);
            if (inside) total += a - below;
            leaf_winding& lw = w_.leaves[static_cast<std::size_t>(w_.leaf_of[spanning[i]])];
            lw.now += p.step > 0.0 ? 1 : -1;
            const bool was = inside;
            inside = csg_.set_winding(lw.leaf, lw.now);
            if constexpr (Sink::wants)
                if (was != inside)
                    sink_.take({spanning[i], x0, x1, lo[i].y, hi[i].y, a, was ? 1.0 : -1.0}, p, lo[i], hi[i]);
            below = a;
        }
        if (inside) total += (x1 - x0) - below;
        if constexpr (Sink::wants)
            if (inside) sink_.top(x0, x1);
        // Back to the slab's bottom windings.
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = order[k];
            if (on_side(lo[i], hi[i])) continue;
            const prepared& p = w_.frags[spanning[i]];
            leaf_winding& lw = w_.leaves[static_cast<std::size_t>(w_.leaf_of[spanning[i]])];
            lw.now -= p.step > 0.0 ? 1 : -1;
            csg_.set_winding(lw.leaf, lw.now);
        }
        return total;
    }

    // A fragment along the bottom side bounds nothing inside the cell, yet
    // moving it moves the cell's area (a segment exactly on a row line, see
    // compiled_grid::flat_on_lines): the region `inside` just above it, and
    // across it just below.  Along the top side it belongs to the cell above.
    void on_bottom(std::size_t f, double x0, double x1, sample lo, sample hi, bool inside) {
        if ((lo.y > hi.y ? lo.y : hi.y) > 0.0) return;
        const prepared& p = w_.frags[f];
        leaf_winding& lw = w_.leaves[static_cast<std::size_t>(w_.leaf_of[f])];
        const bool under = csg_.set_winding(lw.leaf, lw.now - (p.step > 0.0 ? 1 : -1));
        csg_.set_winding(lw.leaf, lw.now);
        if (under != inside) sink_.take({f, x0, x1, lo.y, hi.y, 0.0, under ? 1.0 : -1.0}, p, lo, hi);
    }

    static bool differ_from_first(const sample* lo, const sample* mid, const sample* hi, std::size_t n) {
        for (std::size_t k = 1; k < n; ++k)
            if (lo[k].y != lo[0].y || mid[k].y != mid[0].y || hi[k].y != hi[0].y) return true;
        return false;
    }

    // The two halves of the slab; the midpoints' samples become their ends.
    double split(double x0, double x1, double xm, const std::size_t* spanning, std::size_t n, std::size_t lo_at,
                 std::size_t mid_at, std::size_t hi_at, int depth) {
        sample* mid = w_.samples.data() + mid_at;
        for (std::size_t k = 0; k < n; ++k) mid[k] = with_phi(w_.frags[spanning[k]], xm, mid[k]);
        w_.budget -= 2;
        return slab(x0, xm, spanning, n, lo_at, mid_at, depth + 1) +
               slab(xm, x1, spanning, n, mid_at, hi_at, depth + 1);
    }

    cell_work& w_;
    csg_state& csg_;
    Sink sink_;
};

}  // namespace

namespace {

// A vertical fragment bounds no slab, yet moving it sideways moves the area
// by the jump of the covered height across it.  For a client of the pieces:
// the parts of the vertical fragments at x = x0 across which the region
// changes, found by a walk up the line x = x0+ through the fragments that
// span [x0, x1] (the windings hold those at (x0+, 0+)), each vertical one
// crossed alone to tell the region on its left; reported with x0 == x1,
// sign +1 where the region lies on the left.
template <class Sink>
void vertical_pieces(cell_work& w, csg_state& csg, double x0, double x1, const std::size_t* spanning, std::size_t n,
                     Sink& sink) {
    bool any = false;
    for (std::size_t v : w.vertical) any = any || w.frags[v].x_lo == x0;
    if (!any) return;
    // The fragments the slab's walk crosses: those along its bottom or top side it does not.
    w.column.clear();
    w.column_at.resize(w.frags.size());
    for (std::size_t k = 0; k < n; ++k) {
        const prepared& p = w.frags[spanning[k]];
        w.column_at[spanning[k]] = at(p, x0);
        if (!on_side(w.column_at[spanning[k]], at(p, x1))) w.column.push_back(spanning[k]);
    }
    std::sort(w.column.begin(), w.column.end(),
              [&](std::size_t a, std::size_t b) { return w.column_at[a].y < w.column_at[b].y; });
    // The vertical fragments over [lo, hi] of the walk, where the region is `inside` on their right.
    auto over = [&](double lo, double hi, bool inside) {
        for (std::size_t v : w.vertical) {
            const prepared& p = w.frags[v];
            if (p.x_lo != x0) continue;
            const double a = std::max(lo, std::min(p.y_at_lo, p.y_at_hi));
            const double b = std::min(hi, std::max(p.y_at_lo, p.y_at_hi));
            if (!(a < b)) continue;
            // Walking right across a fragment travelling up: w -= 1, so its left has one more.
            leaf_winding& lw = w.leaves[static_cast<std::size_t>(w.leaf_of[v])];
            const std::int32_t left = lw.now + (p.y_at_hi > p.y_at_lo ? 1 : -1);
            const bool on_left = csg.set_winding(lw.leaf, left);
            csg.set_winding(lw.leaf, lw.now);
            if (on_left != inside) sink.take({v, x0, x0, a, b, 0.0, on_left ? 1.0 : -1.0}, p, {a, 0.0}, {b, 0.0});
        }
    };
    bool inside = csg.value();
    double below = 0.0;
    for (std::size_t k : w.column) {
        over(below, w.column_at[k].y, inside);
        leaf_winding& lw = w.leaves[static_cast<std::size_t>(w.leaf_of[k])];
        lw.now += w.frags[k].step > 0.0 ? 1 : -1;
        inside = csg.set_winding(lw.leaf, lw.now);
        below = w.column_at[k].y;
    }
    over(below, 1.0, inside);
    for (std::size_t k : w.column) {
        leaf_winding& lw = w.leaves[static_cast<std::size_t>(w.leaf_of[k])];
        lw.now -= w.frags[k].step > 0.0 ? 1 : -1;
        csg.set_winding(lw.leaf, lw.now);
    }
}

// The cell of one fragment, as the slab sweep below computes it (the same
// operations in the same order, without its working storage): the slabs left
// of, under and right of the fragment.
template <class Sink>
double one_fragment(const fragment& f, std::int32_t corner, csg_state& csg, Sink sink) {
    const prepared p = prepare(f);
    const double x_bottom = f.bottom < 0 ? f.xa : f.xb;  // where it crosses the bottom side
    const std::int32_t crossing = f.bottom != 0 && x_bottom > 0.0 ? (f.bottom < 0 ? -1 : 1) : 0;
    double total = 0.0;
    if (p.x_lo > 0.0 && csg.set_winding(f.leaf, corner)) {
        total += (p.x_lo - 0.0) - 0.0;
        if constexpr (Sink::wants) sink.top(0.0, p.x_lo);
    }
    const std::int32_t below = corner + (x_bottom <= p.x_lo ? crossing : 0);
    if (p.x_hi > p.x_lo) {
        const sample lo = at(p, p.x_lo), hi = at(p, p.x_hi);
        double slab = 0.0;
        if (on_side(lo, hi)) {
            const bool over = csg.set_winding(f.leaf, below);
            if (over) slab += (p.x_hi - p.x_lo) - 0.0;
            if constexpr (Sink::wants)
                if (over) sink.top(p.x_lo, p.x_hi);
            if constexpr (Sink::sides) {
                // Along the bottom side: as slab_integrator::on_bottom.
                const bool under = csg.set_winding(f.leaf, below - (p.step > 0.0 ? 1 : -1));
                if (!((lo.y > hi.y ? lo.y : hi.y) > 0.0) && under != over)
                    sink.take({0, p.x_lo, p.x_hi, lo.y, hi.y, 0.0, under ? 1.0 : -1.0}, p, lo, hi);
            }
        } else {
            const double a = area_under(p, p.x_lo, lo, p.x_hi, hi);
            const bool under = csg.set_winding(f.leaf, below);
            if (under) slab += a - 0.0;
            const bool over = csg.set_winding(f.leaf, below + (p.step > 0.0 ? 1 : -1));
            if (over) slab += (p.x_hi - p.x_lo) - a;
            if constexpr (Sink::wants) {
                if (under != over) sink.take({0, p.x_lo, p.x_hi, lo.y, hi.y, a, under ? 1.0 : -1.0}, p, lo, hi);
                if (over) sink.top(p.x_lo, p.x_hi);
            }
        }
        total += slab;
    }
    if (p.x_hi < 1.0 && csg.set_winding(f.leaf, corner + crossing)) {
        total += (1.0 - p.x_hi) - 0.0;
        if constexpr (Sink::wants) sink.top(p.x_hi, 1.0);
    }
    if constexpr (Sink::sides) {
        // A vertical fragment (vertical_pieces): the region on its right at (x+, 0+), on its left across it.
        if (p.x_hi == p.x_lo && p.y_at_lo != p.y_at_hi) {
            const std::int32_t right = corner + (x_bottom <= p.x_lo ? crossing : 0);
            const bool on_right = csg.set_winding(f.leaf, right);
            const bool on_left = csg.set_winding(f.leaf, right + (p.y_at_hi > p.y_at_lo ? 1 : -1));
            if (on_left != on_right)
                sink.take({0, p.x_lo, p.x_lo, std::min(p.y_at_lo, p.y_at_hi), std::max(p.y_at_lo, p.y_at_hi), 0.0,
                           on_left ? 1.0 : -1.0},
                          p, {p.y_at_lo, 0.0}, {p.y_at_hi, 0.0});
        }
    }
    csg.set_winding(f.leaf, corner);
    return total > 0.0 ? (total < 1.0 ? total : 1.0) : 0.0;
}

}  // namespace

namespace {

// segment_crossings of fragments i and j as the pair loop asks for it: from
// the segment, once for two segments (from the lower index), never for two arcs.
void pair_crossings(const fragment* f, std::size_t i, std::size_t j, cell_work& w) {
    const prepared &a = w.frags[i], &b = w.frags[j];
    if (!a.arc && (b.arc || j > i)) segment_crossings(a, f[i], b, f[j], w.breaks);
    if (!b.arc && (a.arc || i > j)) segment_crossings(b, f[j], a, f[i], w.breaks);
}

// Every crossing of two fragments appended to the breaks.  Only fragments
// whose open x-ranges overlap can cross (segment_crossings finds nothing
// else), so a sweep in by_start order pairs each with the ones still open at
// its start: a cell crossed by hundreds of short edges of a finely sampled
// ring costs about one test per edge instead of one per pair.  The breaks are
// sorted and made unique afterwards, so the order the crossings are found in
// does not matter.  A range that is not finite (its fragment crosses nothing)
// may leave by_start unordered: then every pair is tried.
void add_crossings(const fragment* f, std::size_t n, cell_work& w) {
    bool finite = true;
    for (std::size_t i = 0; i < n; ++i)
        finite = finite && std::isfinite(w.frags[i].x_lo) && std::isfinite(w.frags[i].x_hi);
    if (!finite) {
        for (std::size_t i = 0; i < n; ++i) {
            count_work(w, n - i);
            for (std::size_t j = i + 1; j < n; ++j) pair_crossings(f, i, j, w);
        }
        return;
    }
    w.active.clear();
    for (std::size_t s = 0; s < n; ++s) {
        const std::size_t a = w.by_start[s];
        const prepared& p = w.frags[a];
        if (!(p.x_hi > p.x_lo)) continue;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < w.active.size(); ++k)
            if (w.frags[w.active[k]].x_hi > p.x_lo) w.active[kept++] = w.active[k];
        w.active.resize(kept);
        count_work(w, kept + 1);
        for (std::size_t b : w.active) pair_crossings(f, a, b, w);
        w.active.push_back(a);
    }
    w.active.clear();
}

}  // namespace

namespace {

template <class Sink>
double coverage_of_cell(const fragment* f, std::size_t n, const std::int32_t* corner_winding, csg_state& csg,
                        cell_work& w, Sink sink) {
    if (n == 1) return one_fragment(f[0], corner_winding[f[0].leaf], csg, sink);
    w.frags.clear();
    w.breaks.clear();
    w.leaves.clear();
    w.leaf_of.clear();
    w.bottom.clear();
    w.by_start.clear();
    w.active.clear();
    w.budget = 4096;
    if constexpr (Sink::sides) w.vertical.clear();
    w.breaks.push_back(0.0);
    w.breaks.push_back(1.0);
    for (std::size_t i = 0; i < n; ++i) {
        w.frags.push_back(prepare(f[i]));
        w.breaks.push_back(w.frags.back().x_lo);
        w.breaks.push_back(w.frags.back().x_hi);
        std::size_t k = 0;
        while (k < w.leaves.size() && w.leaves[k].leaf != f[i].leaf) ++k;
        if (k == w.leaves.size()) {
            const std::int32_t c = corner_winding[f[i].leaf];
            w.leaves.push_back({f[i].leaf, c, c});
        }
        w.leaf_of.push_back(static_cast<std::int32_t>(k));
        // Walking right along the bottom side (at height 0+) across a
        // fragment that leaves it upwards: w -= 1; one that reaches it: w += 1.
        const fragment& g = f[i];
        if (g.bottom < 0 && g.xa > 0.0) w.bottom.push_back({g.xa, static_cast<std::int32_t>(k), -1});
        if (g.bottom > 0 && g.xb > 0.0) w.bottom.push_back({g.xb, static_cast<std::int32_t>(k), 1});
        w.by_start.push_back(i);
        if constexpr (Sink::sides)
            if (w.frags.back().x_lo == w.frags.back().x_hi) w.vertical.push_back(i);
    }
    stable_order(w.bottom.begin(), w.bottom.end(),
                     [](const bottom_crossing& a, const bottom_crossing& b) { return a.x < b.x; });
    stable_order(w.by_start.begin(), w.by_start.end(),
                     [&](std::size_t a, std::size_t b) { return w.frags[a].x_lo < w.frags[b].x_lo; });
    add_crossings(f, n, w);
    std::sort(w.breaks.begin(), w.breaks.end());
    w.breaks.erase(std::unique(w.breaks.begin(), w.breaks.end()), w.breaks.end());
    slab_integrator<Sink> integrate(w, csg, sink);
    double total = 0.0;
    std::size_t next_bottom = 0, next_start = 0;
    for (std::size_t b = 0; b + 1 < w.breaks.size(); ++b) {
        const double x0 = w.breaks[b], x1 = w.breaks[b + 1];
        if (!(x0 >= 0.0) || !(x1 <= 1.0) || !(x1 > x0)) continue;
        // Windings at (x0+, 0+): the corner's, carried right along the bottom
        // side across the fragments that leave or reach it at 0 < x <= x0.
        for (; next_bottom < w.bottom.size() && w.bottom[next_bottom].x <= x0; ++next_bottom) {
            leaf_winding& lw = w.leaves[static_cast<std::size_t>(w.bottom[next_bottom].entry)];
            lw.now += w.bottom[next_bottom].step;
            csg.set_winding(lw.leaf, lw.now);
        }
        // The fragments spanning the slab: started at or before x0, ending at or after x1.
        for (; next_start < n && w.frags[w.by_start[next_start]].x_lo <= x0; ++next_start)
            w.active.push_back(w.by_start[next_start]);
        std::size_t kept = 0;
        for (std::size_t k = 0; k < w.active.size(); ++k)
            if (w.frags[w.active[k]].x_hi >= x1) w.active[kept++] = w.active[k];
        w.active.resize(kept);
        // Piece order, whatever the order of arrival.
        std::sort(w.active.begin(), w.active.end());
        if constexpr (Sink::sides)
            if (!w.vertical.empty()) vertical_pieces(w, csg, x0, x1, w.active.data(), w.active.size(), sink);
        total += integrate.sweep(x0, x1, w.active.data(), w.active.size());
    }
    for (const auto& lw : w.leaves) csg.set_winding(lw.leaf, lw.corner);
    return total > 0.0 ? (total < 1.0 ? total : 1.0) : 0.0;
}

}  // namespace

double cell_coverage(const fragment* f, std::size_t n, const std::int32_t* corner_winding, csg_state& csg,
                     cell_work& w) {
    return coverage_of_cell(f, n, corner_winding, csg, w, no_sink{});
}

double cell_coverage(const fragment* f, std::size_t n, const std::int32_t* corner_winding, csg_state& csg,
                     cell_work& w, piece_sink& sink) {
    return coverage_of_cell(f, n, corner_winding, csg, w, to_sink{sink});
}

double cell_coverage(const fragment* f, std::size_t n, const std::int32_t* corner_winding, csg_state& csg,
                     cell_work& w, cell_moments& m) {
    m = {0.0, 0.0, 0.0};
    return coverage_of_cell(f, n, corner_winding, csg, w, moment_sink{&m});
}

}  // namespace gorvel::region
