#include "geometry/region/region_derivatives.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "geometry/edge_cells.hpp"

namespace gorvel::region {
namespace {

// J^-1 of a frame x = J^-1 (p - origin) + 1/2: velocities into the frame, gradients out of it.
struct inverse_jacobian {
    double i00, i01, i10, i11;
    // A singular frame (a record's pixel that reads NaN) has no pieces: the identity stands in.
    inverse_jacobian(double dudx, double dudy, double dvdx, double dvdy) {
        const double det = dudx * dvdy - dudy * dvdx;
        if (!(det != 0.0) || !std::isfinite(det)) {
            i00 = 1.0, i01 = 0.0, i10 = 0.0, i11 = 1.0;
            return;
        }
        i00 = dvdy / det, i01 = -dudy / det, i10 = -dvdx / det, i11 = dudx / det;
    }
    point of(point p) const { return {i00 * p.u + i01 * p.v, i10 * p.u + i11 * p.v}; }
    point transposed(point p) const { return {i00 * p.u + i10 * p.v, i01 * p.u + i11 * p.v}; }
};

using six = std::array<double, 6>;

// An ellipse moving by (dc, dM) in the shape plane, in the frame where it is
// `e`: V(x) = dc_f + L (x - c_f) with dc_f = J^-1 dc, L = (J^-1 dM) N.
six ellipse_motion(const ellipse& d, const inverse_jacobian& inv, const frame_ellipse& e) {
    const point dc = inv.of(d.centre);
    const point c0 = inv.of({d.m00, d.m10}), c1 = inv.of({d.m01, d.m11});  // the columns of J^-1 dM
    return {dc.u, dc.v, c0.u * e.n00 + c1.u * e.n10, c0.u * e.n01 + c1.u * e.n11, c0.v * e.n00 + c1.v * e.n10,
            c0.v * e.n01 + c1.v * e.n11};
}

// The transpose of ellipse_motion: coefficients k of (dc_f, L) as a gradient
// with respect to the shape plane's (centre, M): G_dMf = G_L N^T, then J^-T
// on the centre's and on each column of M's.
ellipse ellipse_gradient(const six& k, const inverse_jacobian& inv, const frame_ellipse& e) {
    const double g00 = k[2] * e.n00 + k[3] * e.n01, g01 = k[2] * e.n10 + k[3] * e.n11;
    const double g10 = k[4] * e.n00 + k[5] * e.n01, g11 = k[4] * e.n10 + k[5] * e.n11;
    const point gc = inv.transposed({k[0], k[1]});
    const point c0 = inv.transposed({g00, g10}), c1 = inv.transposed({g01, g11});
    return {gc, c0.u, c1.u, c0.v, c1.v};
}

// The coefficients of (dc0, dc1, L00, L01, L10, L11) in the area's derivative
// over the piece, for motion V(p) = dc + L (p - c) about the local point c:
// integral (V_y - f' V_x) dx with integral x f' dx = [x f] - area and
// integral f f' dx = [f^2 / 2].
// A vertical piece (x0 == x1) moves the area by integral V_x dy instead.
six affine_coefficients(const boundary_piece& b, double cx, double cy) {
    const double w = b.x1 - b.x0, df = b.y1 - b.y0;
    if (b.x1 == b.x0) return {df, 0.0, df * (b.x0 - cx), df * ((b.y0 + b.y1) * 0.5 - cy), 0.0, 0.0};
    return {-df, w, -((b.x1 * b.y1 - b.x0 * b.y0) - b.area - cx * df), -(df * ((b.y0 + b.y1) * 0.5 - cy)),
            w * ((b.x0 + b.x1) * 0.5 - cx), b.area - cy * w};
}

// A boundary piece's curve, relative to its cell: a segment from vertex a
// (local position (px, py), direction (ex, ey)) to vertex b, or an arc of
// ellipse a, its frame ellipse e centred at the local (px, py).
struct piece_curve {
    bool arc;
    std::int64_t a, b;
    double px, py, ex, ey;
    const frame_ellipse* e;
};

// The piece's normal times its length, as its flux takes it: (-(y1 - y0), x1 - x0)
// over a slab, (y1 - y0, 0) for a vertical piece (whose flux is integral V_x dy).
point scaled_normal(const boundary_piece& b) {
    if (b.x1 == b.x0) return {b.y1 - b.y0, 0.0};
    return {-(b.y1 - b.y0), b.x1 - b.x0};
}

// The places (s0, s1) of the piece's ends along its segment, 0 at a and 1 at b.
std::array<double, 2> places_along(const boundary_piece& b, const piece_curve& c) {
    const double ee = c.ex * c.ex + c.ey * c.ey;
    if (!(ee > 0.0)) return {0.0, 0.0};
    return {((b.x0 - c.px) * c.ex + (b.y0 - c.py) * c.ey) / ee, ((b.x1 - c.px) * c.ex + (b.y1 - c.py) * c.ey) / ee};
}

// The pieces' curves of one cell, whatever made its fragments.
class cell_curves {
public:
    virtual piece_curve curve(std::size_t k) const = 0;
    inverse_jacobian inv{1.0, 0.0, 0.0, 1.0};
    // The point the grid's own motion is about (the frame's (1/2, 1/2), where
    // the origin maps), relative to the cell.
    double cx = 0.0, cy = 0.0;

protected:
    ~cell_curves() = default;
};

// The cell's derivative along `m`: the sum of its pieces' fluxes.
class tangent_sink final : public piece_sink {
public:
    // `grid`: the frame's motion (dc, L) about (cx, cy) when the grid moves too, else null.
    tangent_sink(const curve_motion& m, const six* grid) : m_(m), grid_(grid) {}
    void start(const cell_curves& c) { c_ = &c, total_ = 0.0; }
    double total() const { return total_; }
    void take(const boundary_piece& b) override {
        const piece_curve pc = c_->curve(b.fragment);
        double flux;
        if (pc.arc) {
            const six k = affine_coefficients(b, pc.px, pc.py);
            const six e = ellipse_motion(m_.ellipses[static_cast<std::size_t>(pc.a)], c_->inv, *pc.e);
            flux = k[0] * e[0] + k[1] * e[1] + k[2] * e[2] + k[3] * e[3] + k[4] * e[4] + k[5] * e[5];
        } else {
            // The velocity is linear along the segment, so the trapezoid of its ends' is exact.
            const auto s = places_along(b, pc);
            const point va = c_->inv.of(m_.vertices[static_cast<std::size_t>(pc.a)]);
            const point vb = c_->inv.of(m_.vertices[static_cast<std::size_t>(pc.b)]);
            const double vx = ((1.0 - s[0]) * va.u + s[0] * vb.u) + ((1.0 - s[1]) * va.u + s[1] * vb.u);
            const double vy = ((1.0 - s[0]) * va.v + s[0] * vb.v) + ((1.0 - s[1]) * va.v + s[1] * vb.v);
            const point n = scaled_normal(b);
            flux = (n.u * vx + n.v * vy) * 0.5;
        }
        if (grid_) {
            const six k = affine_coefficients(b, c_->cx, c_->cy);
            const six& e = *grid_;
            flux += k[0] * e[0] + k[1] * e[1] + k[2] * e[2] + k[3] * e[3] + k[4] * e[4] + k[5] * e[5];
        }
        total_ += b.sign * flux;
    }

private:
    const curve_motion& m_;
    const six* grid_;
    const cell_curves* c_ = nullptr;
    double total_ = 0.0;
};

// The cell's pieces as gradient terms in the shape plane, each weighted by the
// cell's upstream value and its sign.
class gradient_sink final : public piece_sink {
public:
    // `grid_slot`: where the terms of the grid's own motion go (in the frame's
    // units, about (cx, cy)), -1 for none.
    gradient_sink(std::size_t n_vertices, std::int64_t grid_slot)
        : n_vertices_(static_cast<std::int64_t>(n_vertices)), grid_slot_(grid_slot) {}
    void start(const cell_curves& c, double weight, gradient_terms& to) { c_ = &c, weight_ = weight, to_ = &to; }
    void take(const boundary_piece& b) override {
        const piece_curve pc = c_->curve(b.fragment);
        const double k = weight_ * b.sign;
        if (grid_slot_ >= 0) {
            const six c = affine_coefficients(b, c_->cx, c_->cy);
            to_->curves.push_back({grid_slot_, {k * c[0], k * c[1], k * c[2], k * c[3], k * c[4], k * c[5]}});
        }
        if (pc.arc) {
            six c = affine_coefficients(b, pc.px, pc.py);
            for (double& x : c) x *= k;
            const ellipse g = ellipse_gradient(c, c_->inv, *pc.e);
            to_->curves.push_back({n_vertices_ + pc.a, {g.centre.u, g.centre.v, g.m00, g.m01, g.m10, g.m11}});
            return;
        }
        // The flux n . v / 2 summed over the piece's two ends.
        const auto s = places_along(b, pc);
        const point sn = scaled_normal(b);
        const point n{sn.u * 0.5 * k, sn.v * 0.5 * k};
        const double on_a = (1.0 - s[0]) + (1.0 - s[1]), on_b = s[0] + s[1];
        const point ga = c_->inv.transposed({on_a * n.u, on_a * n.v});
        const point gb = c_->inv.transposed({on_b * n.u, on_b * n.v});
        to_->vertices.push_back({pc.a, ga.u, ga.v});
        to_->vertices.push_back({pc.b, gb.u, gb.v});
    }

private:
    std::int64_t n_vertices_, grid_slot_;
    const cell_curves* c_ = nullptr;
    double weight_ = 0.0;
    gradient_terms* to_ = nullptr;
};

// A grid cell's pieces: the frame pieces their fragments name.
class grid_cell_curves final : public cell_curves {
public:
    grid_cell_curves(const compiled_grid& g, const affine_grid& f, const std::vector<std::int32_t>& next)
        : g_(g), next_(next) {
        inv = inverse_jacobian(f.dudx, f.dudy, f.dvdx, f.dvdy);
    }
    void at(const fragment* f, std::int64_t row, std::int64_t col) {
        f_ = f, r_ = static_cast<double>(row), c_ = static_cast<double>(col);
        cx = 0.5 - c_, cy = 0.5 - r_;
    }
    piece_curve curve(std::size_t k) const override {
        const piece& p = g_.frame.pieces[static_cast<std::size_t>(f_[k].source)];
        if (p.is_arc) {
            const frame_ellipse& e = g_.frame.ellipses[static_cast<std::size_t>(p.ellipse)];
            return {true, p.source, 0, offset(e.cx, c_), offset(e.cy, r_), 0.0, 0.0, &e};
        }
        const double ex = (p.x1.hi - p.x0.hi) + (p.x1.lo - p.x0.lo), ey = (p.y1.hi - p.y0.hi) + (p.y1.lo - p.y0.lo);
        return {false, p.source, next_[static_cast<std::size_t>(p.source)], offset(p.x0, c_), offset(p.y0, r_), ex, ey,
                nullptr};
    }

private:
    const compiled_grid& g_;
    const std::vector<std::int32_t>& next_;
    const fragment* f_ = nullptr;
    double r_ = 0.0, c_ = 0.0;
};

class tangent_visitor final : public cell_visitor {
public:
    tangent_visitor(const compiled_grid& g, const affine_grid& f, const curve_motion& m, const six* grid,
                    const std::vector<std::int32_t>& next, double* out, std::int64_t row0, std::int64_t col0,
                    std::int64_t width)
        : curves_(g, f, next), sink_(m, grid), out_(out), row0_(row0), col0_(col0), width_(width) {}
    void run(std::int64_t row, std::int64_t from, std::int64_t to, bool) override {
        double* line = out_ + (row - row0_) * width_;
        std::fill(line + (from - col0_), line + (to - col0_), 0.0);
    }
    void cell(std::int64_t row, std::int64_t col, const fragment* f, std::size_t n, const std::int32_t* winding,
              csg_state& csg, cell_work& work) override {
        curves_.at(f, row, col);
        sink_.start(curves_);
        cell_coverage(f, n, winding, csg, work, sink_);
        out_[(row - row0_) * width_ + (col - col0_)] = sink_.total();
    }

private:
    grid_cell_curves curves_;
    tangent_sink sink_;
    double* out_;
    std::int64_t row0_, col0_, width_;
};

class gradient_visitor final : public cell_visitor {
public:
    gradient_visitor(const compiled_grid& g, const affine_grid& f, const std::vector<std::int32_t>& next,
                     const double* upstream, std::int64_t row0, std::int64_t col0, std::int64_t width,
                     gradient_terms& to, std::int64_t grid_slot)
        : curves_(g, f, next), sink_(next.size(), grid_slot), upstream_(upstream), row0_(row0), col0_(col0),
          width_(width), to_(to) {}
    void run(std::int64_t, std::int64_t, std::int64_t, bool) override {}
    void cell(std::int64_t row, std::int64_t col, const fragment* f, std::size_t n, const std::int32_t* winding,
              csg_state& csg, cell_work& work) override {
        const double weight = upstream_[(row - row0_) * width_ + (col - col0_)];
        // The sweep does not read the cell's value: a cell of weight 0 adds nothing.
        if (weight == 0.0) return;
        curves_.at(f, row, col);
        sink_.start(curves_, weight, to_);
        cell_coverage(f, n, winding, csg, work, sink_);
    }

private:
    grid_cell_curves curves_;
    gradient_sink sink_;
    const double* upstream_;
    std::int64_t row0_, col0_, width_;
    gradient_terms& to_;
};

// A record pixel's pieces: segments from the index's pieces, arcs from the
// pixel's own frame pieces (pixel_scratch::frame).
class record_cell_curves final : public cell_curves {
public:
    record_cell_curves(const region_index& ix, const index_sources& src, const std::vector<std::int32_t>& next,
                       const pixel_scratch& s, const pixel_record& p, std::int64_t i)
        : ix_(ix), src_(src), next_(next), s_(s), u_(p.u[i]), v_(p.v[i]) {
        inv = inverse_jacobian(p.dudx[i], p.dudy[i], p.dvdx[i], p.dvdy[i]);
    }
    piece_curve curve(std::size_t k) const override {
        const fragment& f = s_.fragments[k];
        if (f.is_arc) {
            const piece& p = s_.frame.pieces[static_cast<std::size_t>(f.source)];
            const frame_ellipse& e = s_.frame.ellipses[static_cast<std::size_t>(p.ellipse)];
            const std::int32_t in_index = s_.near_ellipse[static_cast<std::size_t>(p.leaf)];
            return {true, src_.ellipse[static_cast<std::size_t>(in_index)], 0, e.cx.hi + e.cx.lo, e.cy.hi + e.cy.lo,
                    0.0, 0.0, &e};
        }
        const shape_piece& q = ix_.pieces[static_cast<std::size_t>(f.source)];
        const std::int32_t a = src_.piece_vertex[static_cast<std::size_t>(f.source)];
        const point p0 = inv.of({q.u0 - u_, q.v0 - v_}), e = inv.of({q.u1 - q.u0, q.v1 - q.v0});
        return {false, a, next_[static_cast<std::size_t>(a)], p0.u + 0.5, p0.v + 0.5, e.u, e.v, nullptr};
    }

private:
    const region_index& ix_;
    const index_sources& src_;
    const std::vector<std::int32_t>& next_;
    const pixel_scratch& s_;
    double u_, v_;
};

bool same_ellipse(const ellipse& a, const ellipse& b) {
    return a.centre.u == b.centre.u && a.centre.v == b.centre.v && a.m00 == b.m00 && a.m01 == b.m01 &&
           a.m10 == b.m10 && a.m11 == b.m11;
}

}  // namespace

std::vector<std::int32_t> next_vertices(const region& r) {
    std::vector<std::int32_t> next;
    for (const leaf& l : r.leaves)
        for (const auto& ring : l.rings) {
            const auto first = static_cast<std::int32_t>(next.size());
            for (std::size_t i = 0; i < ring.size(); ++i)
                next.push_back(i + 1 < ring.size() ? first + static_cast<std::int32_t>(i) + 1 : first);
        }
    return next;
}

namespace {

std::size_t bucket_of(std::int64_t slot, std::size_t n_vertices) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(slot) * gradient_buckets / n_vertices);
}

}  // namespace

void bucket_terms(gradient_terms& from, std::size_t n_vertices, gradient_terms& to) {
    std::array<std::uint32_t, gradient_buckets> at{};
    for (const vertex_term& t : from.vertices) ++at[bucket_of(t.slot, n_vertices)];
    std::uint32_t end = 0;
    for (std::size_t k = 0; k < gradient_buckets; ++k) {
        const std::uint32_t count = at[k];
        at[k] = end;
        end += count;
        to.bucket_ends[k] = end;
    }
    to.vertices.resize(from.vertices.size());
    for (const vertex_term& t : from.vertices) to.vertices[at[bucket_of(t.slot, n_vertices)]++] = t;
    to.curves.assign(from.curves.begin(), from.curves.end());
    from.vertices.clear();
    from.curves.clear();
}

void gather_bucket(const std::vector<gradient_terms>& lists, std::size_t k, point* sums) {
    for (const gradient_terms& list : lists) {
        const std::uint32_t first = k == 0 ? 0 : list.bucket_ends[k - 1], last = list.bucket_ends[k];
        for (std::uint32_t i = first; i < last; ++i) {
            const vertex_term& t = list.vertices[i];
            point& s = sums[static_cast<std::size_t>(t.slot)];
            s.u += t.u;
            s.v += t.v;
        }
    }
}

void gather_curves(const std::vector<gradient_terms>& lists, std::size_t n_vertices, std::size_t n_ellipses,
                   curve_motion& out, std::array<double, 6>* grid) {
    std::vector<six> sum(n_ellipses + 1, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    for (const gradient_terms& list : lists)
        for (const gradient_term& t : list.curves) {
            six& s = sum[static_cast<std::size_t>(t.slot) - n_vertices];
            for (std::size_t k = 0; k < 6; ++k) s[k] += t.c[k];
        }
    out.ellipses.resize(n_ellipses);
    for (std::size_t k = 0; k < n_ellipses; ++k) {
        const six& s = sum[k];
        out.ellipses[k] = {{s[0], s[1]}, s[2], s[3], s[4], s[5]};
    }
    if (grid) *grid = sum[n_ellipses];
}

void gather_gradient(const std::vector<gradient_terms>& lists, std::size_t n_vertices, std::size_t n_ellipses,
                     curve_motion& out, std::array<double, 6>* grid) {
    out.vertices.assign(n_vertices, {0.0, 0.0});
    if (n_vertices > 0)
        for (std::size_t k = 0; k < gradient_buckets; ++k) gather_bucket(lists, k, out.vertices.data());
    gather_curves(lists, n_vertices, n_ellipses, out, grid);
}

std::array<double, 6> grid_motion(const double* t, const affine_grid& f) {
    const inverse_jacobian inv(f.dudx, f.dudy, f.dvdx, f.dvdy);
    const point dc = inv.of({-t[0], -t[1]});
    const point c0 = inv.of({-t[2], -t[4]}), c1 = inv.of({-t[3], -t[5]});  // the columns of -J^-1 dJ
    return {dc.u, dc.v, c0.u, c1.u, c0.v, c1.v};
}

void grid_gradient(const std::array<double, 6>& k, const affine_grid& f, double* out) {
    const inverse_jacobian inv(f.dudx, f.dudy, f.dvdx, f.dvdy);
    // dc = -J^-1 do and L = -J^-1 dJ: their transposes, column by column.
    const point go = inv.transposed({-k[0], -k[1]});
    const point g0 = inv.transposed({-k[2], -k[4]}), g1 = inv.transposed({-k[3], -k[5]});
    out[0] = go.u, out[1] = go.v, out[2] = g0.u, out[3] = g1.u, out[4] = g0.v, out[5] = g1.v;
}

void tangent_rows(const compiled_grid& g, const affine_grid& f, const curve_motion& m,
                  const std::array<double, 6>* grid, const std::vector<std::int32_t>& next, std::int64_t row0,
                  std::int64_t row1, std::int64_t col0, std::int64_t col1, double* out, grid_scratch& s) {
    tangent_visitor v(g, f, m, grid, next, out, row0, col0, col1 - col0);
    visit_grid_rows(g, row0, row1, col0, col1, s, v);
}

void gradient_rows(const compiled_grid& g, const affine_grid& f, const std::vector<std::int32_t>& next,
                   std::int64_t row0, std::int64_t row1, std::int64_t col0, std::int64_t col1,
                   const double* upstream, gradient_terms& to, std::int64_t grid_slot, grid_scratch& s) {
    gradient_visitor v(g, f, next, upstream, row0, col0, col1 - col0, to, grid_slot);
    visit_grid_rows(g, row0, row1, col0, col1, s, v);
}

index_sources sources_of(const region& r, const region_index& ix) {
    index_sources src;
    src.piece_vertex.assign(ix.pieces.size(), -1);
    src.ellipse.assign(ix.ellipses.size(), -1);
    // The index lists each leaf's ring edges in ring order, skipping none but
    // those of zero length, then its ellipses' pieces: matched in that order.
    std::size_t q = 0, e = 0;
    std::int32_t vertex = 0, region_ellipse = 0;
    for (const leaf& l : r.leaves) {
        for (const auto& ring : l.rings) {
            const std::size_t n = ring.size();
            for (std::size_t i = 0; i < n; ++i, ++vertex) {
                const point a = ring[i], b = ring[i + 1 < n ? i + 1 : 0];
                if (q < ix.pieces.size() && ix.pieces[q].ellipse < 0 && ix.pieces[q].u0 == a.u &&
                    ix.pieces[q].v0 == a.v && ix.pieces[q].u1 == b.u && ix.pieces[q].v1 == b.v)
                    src.piece_vertex[q++] = vertex;
            }
        }
        while (q < ix.pieces.size() && ix.pieces[q].ellipse >= 0) ++q;
        for (const ellipse& x : l.ellipses) {
            if (e < ix.ellipses.size() && same_ellipse(ix.ellipses[e], x)) src.ellipse[e++] = region_ellipse;
            ++region_ellipse;
        }
    }
    return src;
}

double pixel_tangent(const region_index& ix, const index_sources& src, const std::vector<std::int32_t>& next,
                     const curve_motion& m, const pixel_record& p, std::int64_t i, pixel_scratch& s) {
    const record_cell_curves curves(ix, src, next, s, p, i);
    tangent_sink sink(m, nullptr);
    sink.start(curves);
    s.low_sides = true;
    const double value = region_pixel(ix, p.u[i], p.v[i], p.dudx[i], p.dudy[i], p.dvdx[i], p.dvdy[i], s, &sink);
    s.low_sides = false;
    return std::isnan(value) ? value : sink.total();
}

void pixel_gradient(const region_index& ix, const index_sources& src, const std::vector<std::int32_t>& next,
                    const pixel_record& p, std::int64_t i, double upstream, pixel_scratch& s,
                    gradient_terms& to) {
    if (upstream == 0.0) return;
    const record_cell_curves curves(ix, src, next, s, p, i);
    gradient_sink sink(next.size(), -1);
    sink.start(curves, upstream, to);
    const std::size_t mark = to.vertices.size(), curves_mark = to.curves.size();
    s.low_sides = true;
    const double value = region_pixel(ix, p.u[i], p.v[i], p.dudx[i], p.dudy[i], p.dvdx[i], p.dvdy[i], s, &sink);
    s.low_sides = false;
    if (std::isnan(value)) {
        to.vertices.resize(mark);
        to.curves.resize(curves_mark);
    }
}

}  // namespace gorvel::region
