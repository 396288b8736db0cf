#include "geometry/region/region_outline.hpp"

#include <algorithm>
#include <cmath>

#include "geometry/region/stop_check.hpp"

namespace gorvel::region {
namespace {

constexpr double two_pi = 6.283185307179586;

// One leaf curve as it is sampled: a ring's points (the chords between them
// lie on its edges) or an ellipse's parameter, at sample positions s in
// [0, n): sample k is the curve's point at s = k.
struct sampled_curve {
    const std::vector<point>& pts;
    const ellipse* e;  // null for a ring
    double count;      // the ellipse's samples per turn

    point at(double s) const {
        if (e != nullptr) return ellipse_point(*e, two_pi * s / count);
        const std::size_t n = pts.size();
        const double whole = std::floor(s);
        const auto k = static_cast<std::size_t>(whole) % n;
        const point a = pts[k], b = pts[(k + 1) % n];
        const double f = s - whole;
        return {a.u + (b.u - a.u) * f, a.v + (b.v - a.v) * f};
    }

    // The direction the curve runs at s (not normalised).
    point tangent(double s) const {
        if (e != nullptr) {
            const double t = two_pi * s / count;
            const double c = std::cos(t), sn = std::sin(t);
            return {-e->m00 * sn + e->m01 * c, -e->m10 * sn + e->m11 * c};
        }
        const std::size_t n = pts.size();
        const auto k = static_cast<std::size_t>(std::floor(s)) % n;
        const point a = pts[k], b = pts[(k + 1) % n];
        return {b.u - a.u, b.v - a.v};
    }
};

// Which side of the curve at s holds the region, tested `offset` off it: +1
// left only, -1 right only, 0 neither or both.
int side_at(const sampled_curve& c, double s, const region_index& ix, double offset, winding_scratch& w,
            csg_state& csg, value_cache& cache) {
    const point d = c.tangent(s), m = c.at(s);
    const double len = std::hypot(d.u, d.v);
    if (!(len > 0.0)) return 0;
    const double nu = -d.v / len * offset, nv = d.u / len * offset;
    const bool left = value_at(ix, m.u + nu, m.v + nv, w, csg, cache);
    const bool right = value_at(ix, m.u - nu, m.v - nv, w, csg, cache);
    return left == right ? 0 : (left ? 1 : -1);
}

// Where the curve's side changes between s0 (side `from`) and s1: bisected
// until the two ends lie within `close` of each other, so that an outline
// that ends at another curve ends on it, not a sample step short.
double crossing(const sampled_curve& c, double s0, double s1, int from, const region_index& ix, double offset,
                double close, winding_scratch& w, csg_state& csg, value_cache& cache) {
    for (int i = 0; i < 60; ++i) {
        const point a = c.at(s0), b = c.at(s1);
        if (std::hypot(b.u - a.u, b.v - a.v) <= close) break;
        const double m = s0 + 0.5 * (s1 - s0);
        if (side_at(c, m, ix, offset, w, csg, cache) == from) s0 = m; else s1 = m;
    }
    return s0 + 0.5 * (s1 - s0);
}

// The curve from s0 to s1 (s0 < s1, positions that may run past n): its
// point at s0, every sample strictly between, its point at s1; reversed for
// a run with the region on its right.
std::vector<point> run_between(const sampled_curve& c, double s0, double s1, int run_side) {
    const std::size_t n = c.pts.size();
    std::vector<point> run{c.at(s0)};
    for (double i = std::floor(s0) + 1.0; i < s1; i += 1.0) run.push_back(c.pts[static_cast<std::size_t>(i) % n]);
    run.push_back(c.at(s1));
    if (run_side < 0) std::reverse(run.begin(), run.end());
    return run;
}

// Chains the kept sample segments of one closed curve (segment k from sample
// k to k + 1, its side sides[k]) into polylines with the region on their
// left; a run that ends where the side changes ends at the crossing.
void chain(const sampled_curve& c, const std::vector<int>& sides, const region_index& ix, double offset,
           double close, winding_scratch& w, csg_state& csg, value_cache& cache,
           std::vector<std::vector<point>>& out) {
    const std::size_t n = c.pts.size();
    if (n < 2) return;
    // Start after a segment whose side differs, so that a run through the
    // closing point stays whole.
    std::size_t start = 0;
    while (start < n && sides[start] == sides[(start + n - 1) % n]) ++start;
    if (start == n) {
        if (sides[0] == 0) return;
        std::vector<point> loop(c.pts);
        loop.push_back(c.pts[0]);
        if (sides[0] < 0) std::reverse(loop.begin(), loop.end());
        out.push_back(std::move(loop));
        return;
    }
    // Segment start + m lies at positions start + m .. start + m + 1; a side
    // changes between the middles of two segments.
    double run_start = 0.0;
    int run_side = 0;
    for (std::size_t m = 0; m <= n; ++m) {
        const int side = m < n ? sides[(start + m) % n] : sides[start];
        if (side == run_side) continue;
        const double s = static_cast<double>(start + m);
        const double at = crossing(c, s - 0.5, s + 0.5, run_side, ix, offset, close, w, csg, cache);
        if (run_side != 0) out.push_back(run_between(c, run_start, at, run_side));
        run_start = at;
        run_side = side;
    }
}

double distance(point a, point b) { return std::hypot(b.u - a.u, b.v - a.v); }

// Joins the polylines whose ends meet (within `near`: where two curves cross,
// each found the crossing on its own) into longer ones, and closes those
// whose two ends meet.
void join(std::vector<std::vector<point>>& lines, double near) {
    std::vector<std::vector<point>> done;
    std::vector<bool> used(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (used[i]) continue;
        used[i] = true;
        std::vector<point> line = std::move(lines[i]);
        for (bool grew = true; grew && distance(line.back(), line.front()) > near;) {
            count_stop_work(lines.size());
            grew = false;
            std::size_t best = lines.size();
            double best_d = near;
            for (std::size_t j = 0; j < lines.size(); ++j) {
                if (used[j]) continue;
                const double d = distance(line.back(), lines[j].front());
                if (d <= best_d) best = j, best_d = d;
            }
            if (best == lines.size()) break;
            used[best] = true;
            line.insert(line.end(), lines[best].begin() + 1, lines[best].end());
            grew = true;
        }
        if (line.size() > 2 && distance(line.back(), line.front()) <= near) line.back() = line.front();
        done.push_back(std::move(line));
    }
    lines = std::move(done);
}

}  // namespace

void region_outline(const region& r, const region_index& ix, double tolerance, winding_scratch& w, csg_state& csg,
                    std::vector<std::vector<point>>& out) {
    const double offset = tolerance * 1e-3;
    // Crossings are found to a hundredth of the offset: well within the tolerance.
    const double close = offset * 1e-2;
    std::vector<point> pts;
    std::vector<int> sides;
    std::vector<std::vector<point>> lines;
    value_cache cache;
    auto finish = [&](const sampled_curve& c) {
        sides.resize(pts.size());
        for (std::size_t k = 0; k < pts.size(); ++k)
            sides[k] = side_at(c, static_cast<double>(k) + 0.5, ix, offset, w, csg, cache);
        chain(c, sides, ix, offset, close, w, csg, cache, lines);
    };
    for (const leaf& l : r.leaves) {
        for (const auto& ring : l.rings) {
            pts.clear();
            const std::size_t n = ring.size();
            for (std::size_t i = 0; i < n; ++i) {
                const point a = ring[i], b = ring[i + 1 < n ? i + 1 : 0];
                const double len = std::hypot(b.u - a.u, b.v - a.v);
                const double steps = std::min(4096.0, std::max(1.0, std::ceil(len / (8.0 * tolerance))));
                const auto m = static_cast<long>(steps);
                for (long k = 0; k < m; ++k) {
                    const double f = static_cast<double>(k) / steps;
                    pts.push_back({a.u + (b.u - a.u) * f, a.v + (b.v - a.v) * f});
                }
            }
            finish(sampled_curve{pts, nullptr, 0.0});
        }
        for (const ellipse& e : l.ellipses) {
            const double reach = std::sqrt(e.m00 * e.m00 + e.m01 * e.m01 + e.m10 * e.m10 + e.m11 * e.m11);
            if (!(reach > 0.0)) continue;
            const double c = 1.0 - std::min(1.0, tolerance / reach);
            const double step = 2.0 * std::acos(c);
            const double count = std::min(1048576.0, std::max(16.0, std::ceil(two_pi / step)));
            const auto m = static_cast<long>(count);
            pts.clear();
            for (long k = 0; k < m; ++k) pts.push_back(ellipse_point(e, two_pi * static_cast<double>(k) / count));
            finish(sampled_curve{pts, &e, count});
        }
    }
    release_values(cache, csg);
    join(lines, tolerance);
    for (auto& line : lines) out.push_back(std::move(line));
}

}  // namespace gorvel::region
