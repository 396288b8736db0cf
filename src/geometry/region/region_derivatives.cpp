#include "geometry/region/region_derivatives.hpp"

#include <algorithm>

#include "geometry/edge_cells.hpp"

namespace gorvel::region {
namespace {

// J^-1 of the frame, and its transpose's action.
struct inverse_jacobian {
    double i00, i01, i10, i11;
    explicit inverse_jacobian(const affine_grid& f) {
        const double det = f.dudx * f.dvdy - f.dudy * f.dvdx;
        i00 = f.dvdy / det, i01 = -f.dudy / det, i10 = -f.dvdx / det, i11 = f.dudx / det;
    }
    point of(point p) const { return {i00 * p.u + i01 * p.v, i10 * p.u + i11 * p.v}; }
    point transposed(point p) const { return {i00 * p.u + i10 * p.v, i01 * p.u + i11 * p.v}; }
};

// Per region ellipse, its frame ellipse (-1 for one that bounds nothing).
std::vector<std::int32_t> frame_ellipse_of(const frame_pieces& fp, std::size_t n_ellipses) {
    std::vector<std::int32_t> of(n_ellipses, -1);
    for (const piece& p : fp.pieces)
        if (p.is_arc) of[static_cast<std::size_t>(p.source)] = p.ellipse;
    return of;
}

// The piece's ends' velocities along a segment from a (local p0) to b (local
// p1): the interpolation of the vertices' at each end's place along it, as
// weights (1 - s, s) at x0 and at x1.
struct edge_weights {
    double s0, s1;
};

edge_weights weights_along(const boundary_piece& b, double p0x, double p0y, double ex, double ey) {
    const double ee = ex * ex + ey * ey;
    if (!(ee > 0.0)) return {0.0, 0.0};
    return {((b.x0 - p0x) * ex + (b.y0 - p0y) * ey) / ee, ((b.x1 - p0x) * ex + (b.y1 - p0y) * ey) / ee};
}

// The coefficients of (dc0, dc1, L00, L01, L10, L11) in the area's derivative
// over the piece, for motion V(p) = dc + L (p - c) about the local point c.
std::array<double, 6> affine_coefficients(const boundary_piece& b, double cx, double cy) {
    const double w = b.x1 - b.x0, df = b.y1 - b.y0;
    return {-df, w, -((b.x1 * b.y1 - b.x0 * b.y0) - b.area - cx * df), -(df * ((b.y0 + b.y1) * 0.5 - cy)),
            w * ((b.x0 + b.x1) * 0.5 - cx), b.area - cy * w};
}

// A boundary piece's place in the frame: which curve it belongs to and its
// geometry relative to the cell (col, row).
struct piece_curve {
    bool arc;
    std::int64_t a, b;  // a segment's vertices; an arc's ellipse in a
    double px, py, ex, ey;  // a segment's first vertex (local) and its direction; an arc's centre in px, py
};

piece_curve curve_of(const compiled_grid& g, const std::vector<std::int32_t>& next, const fragment& f,
                     std::int64_t row, std::int64_t col) {
    const piece& p = g.frame.pieces[static_cast<std::size_t>(f.source)];
    const double c = static_cast<double>(col), r = static_cast<double>(row);
    if (p.is_arc) {
        const frame_ellipse& e = g.frame.ellipses[static_cast<std::size_t>(p.ellipse)];
        return {true, p.source, 0, offset(e.cx, c), offset(e.cy, r), 0.0, 0.0};
    }
    const double ex = (p.x1.hi - p.x0.hi) + (p.x1.lo - p.x0.lo), ey = (p.y1.hi - p.y0.hi) + (p.y1.lo - p.y0.lo);
    return {false, p.source, next[static_cast<std::size_t>(p.source)], offset(p.x0, c), offset(p.y0, r), ex, ey};
}

// The cell's derivative along the motion: the sum of its pieces' terms.
class tangent_sink final : public piece_sink {
public:
    tangent_sink(const compiled_grid& g, const frame_motion& m, const std::vector<std::int32_t>& next)
        : g_(g), m_(m), next_(next) {}
    void start(const fragment* f, std::int64_t row, std::int64_t col) {
        f_ = f, row_ = row, col_ = col, total_ = 0.0;
    }
    double total() const { return total_; }
    void take(const boundary_piece& b) override {
        const piece_curve pc = curve_of(g_, next_, f_[b.fragment], row_, col_);
        double flux;
        if (pc.arc) {
            const auto k = affine_coefficients(b, pc.px, pc.py);
            const auto& e = m_.ellipses[static_cast<std::size_t>(pc.a)];
            flux = k[0] * e[0] + k[1] * e[1] + k[2] * e[2] + k[3] * e[3] + k[4] * e[4] + k[5] * e[5];
        } else {
            const edge_weights s = weights_along(b, pc.px, pc.py, pc.ex, pc.ey);
            const point va = m_.vertices[static_cast<std::size_t>(pc.a)], vb = m_.vertices[static_cast<std::size_t>(pc.b)];
            const double vx = (1.0 - s.s0) * va.u + s.s0 * vb.u + ((1.0 - s.s1) * va.u + s.s1 * vb.u);
            const double vy = (1.0 - s.s0) * va.v + s.s0 * vb.v + ((1.0 - s.s1) * va.v + s.s1 * vb.v);
            flux = ((b.x1 - b.x0) * vy - (b.y1 - b.y0) * vx) * 0.5;
        }
        total_ += b.sign * flux;
    }

private:
    const compiled_grid& g_;
    const frame_motion& m_;
    const std::vector<std::int32_t>& next_;
    const fragment* f_ = nullptr;
    std::int64_t row_ = 0, col_ = 0;
    double total_ = 0.0;
};

class tangent_visitor final : public cell_visitor {
public:
    tangent_visitor(const compiled_grid& g, const frame_motion& m, const std::vector<std::int32_t>& next,
                    double* out, std::int64_t row0, std::int64_t col0, std::int64_t width)
        : sink_(g, m, next), out_(out), row0_(row0), col0_(col0), width_(width) {}
    void run(std::int64_t row, std::int64_t from, std::int64_t to, bool) override {
        double* line = out_ + (row - row0_) * width_;
        std::fill(line + (from - col0_), line + (to - col0_), 0.0);
    }
    void cell(std::int64_t row, std::int64_t col, const fragment* f, std::size_t n, const std::int32_t* winding,
              csg_state& csg, cell_work& work) override {
        sink_.start(f, row, col);
        cell_coverage(f, n, winding, csg, work, sink_);
        out_[(row - row0_) * width_ + (col - col0_)] = sink_.total();
    }

private:
    tangent_sink sink_;
    double* out_;
    std::int64_t row0_, col0_, width_;
};

// The cell's pieces as gradient terms, each weighted by the cell's upstream value and its sign.
class gradient_sink final : public piece_sink {
public:
    gradient_sink(const compiled_grid& g, const std::vector<std::int32_t>& next, std::size_t n_vertices)
        : g_(g), next_(next), n_vertices_(static_cast<std::int64_t>(n_vertices)) {}
    void start(const fragment* f, std::int64_t row, std::int64_t col, double weight, std::vector<gradient_term>* to) {
        f_ = f, row_ = row, col_ = col, weight_ = weight, to_ = to;
    }
    void take(const boundary_piece& b) override {
        const piece_curve pc = curve_of(g_, next_, f_[b.fragment], row_, col_);
        const double k = weight_ * b.sign;
        if (pc.arc) {
            const auto c = affine_coefficients(b, pc.px, pc.py);
            to_->push_back({n_vertices_ + pc.a, {k * c[0], k * c[1], k * c[2], k * c[3], k * c[4], k * c[5]}});
            return;
        }
        // The piece's term is ((x1 - x0) vy - (y1 - y0) vx) / 2 summed over its two ends.
        const edge_weights s = weights_along(b, pc.px, pc.py, pc.ex, pc.ey);
        const double nx = -(b.y1 - b.y0) * 0.5 * k, ny = (b.x1 - b.x0) * 0.5 * k;
        const double on_a = (1.0 - s.s0) + (1.0 - s.s1), on_b = s.s0 + s.s1;
        to_->push_back({pc.a, {on_a * nx, on_a * ny, 0.0, 0.0, 0.0, 0.0}});
        to_->push_back({pc.b, {on_b * nx, on_b * ny, 0.0, 0.0, 0.0, 0.0}});
    }

private:
    const compiled_grid& g_;
    const std::vector<std::int32_t>& next_;
    std::int64_t n_vertices_;
    const fragment* f_ = nullptr;
    std::int64_t row_ = 0, col_ = 0;
    double weight_ = 0.0;
    std::vector<gradient_term>* to_ = nullptr;
};

class gradient_visitor final : public cell_visitor {
public:
    gradient_visitor(const compiled_grid& g, const std::vector<std::int32_t>& next, std::size_t n_vertices,
                     const double* upstream, std::int64_t row0, std::int64_t col0, std::int64_t width,
                     std::int64_t rows_origin, std::vector<std::vector<gradient_term>>& rows)
        : sink_(g, next, n_vertices), upstream_(upstream), row0_(row0), col0_(col0), width_(width),
          rows_origin_(rows_origin), rows_(rows) {}
    void run(std::int64_t, std::int64_t, std::int64_t, bool) override {}
    void cell(std::int64_t row, std::int64_t col, const fragment* f, std::size_t n, const std::int32_t* winding,
              csg_state& csg, cell_work& work) override {
        const double weight = upstream_[(row - row0_) * width_ + (col - col0_)];
        // The sweep does not read the cell's value: a cell of weight 0 adds nothing.
        if (weight == 0.0) return;
        sink_.start(f, row, col, weight, &rows_[static_cast<std::size_t>(row - rows_origin_)]);
        cell_coverage(f, n, winding, csg, work, sink_);
    }

private:
    gradient_sink sink_;
    const double* upstream_;
    std::int64_t row0_, col0_, width_, rows_origin_;
    std::vector<std::vector<gradient_term>>& rows_;
};

}  // namespace

void motion_in_frame(const curve_motion& m, const affine_grid& f, const frame_pieces& fp, frame_motion& out) {
    const inverse_jacobian inv(f);
    out.vertices.resize(m.vertices.size());
    for (std::size_t k = 0; k < m.vertices.size(); ++k) out.vertices[k] = inv.of(m.vertices[k]);
    const std::vector<std::int32_t> of = frame_ellipse_of(fp, m.ellipses.size());
    out.ellipses.assign(m.ellipses.size(), {0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    for (std::size_t k = 0; k < m.ellipses.size(); ++k) {
        if (of[k] < 0) continue;
        const frame_ellipse& e = fp.ellipses[static_cast<std::size_t>(of[k])];
        const ellipse& d = m.ellipses[k];
        const point dc = inv.of(d.centre);
        const point c0 = inv.of({d.m00, d.m10}), c1 = inv.of({d.m01, d.m11});  // the columns of J^-1 dM
        // L = (J^-1 dM) N.
        out.ellipses[k] = {dc.u, dc.v, c0.u * e.n00 + c1.u * e.n10, c0.u * e.n01 + c1.u * e.n11,
                           c0.v * e.n00 + c1.v * e.n10, c0.v * e.n01 + c1.v * e.n11};
    }
}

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

void tangent_rows(const compiled_grid& g, const frame_motion& m, const std::vector<std::int32_t>& next,
                  std::int64_t row0, std::int64_t row1, std::int64_t col0, std::int64_t col1, double* out,
                  grid_scratch& s) {
    tangent_visitor v(g, m, next, out, row0, col0, col1 - col0);
    visit_grid_rows(g, row0, row1, col0, col1, s, v);
}

void gradient_rows(const compiled_grid& g, const std::vector<std::int32_t>& next, std::int64_t row0,
                   std::int64_t row1, std::int64_t col0, std::int64_t col1, const double* upstream,
                   std::int64_t rows_origin, std::vector<std::vector<gradient_term>>& rows, grid_scratch& s) {
    gradient_visitor v(g, next, next.size(), upstream, row0, col0, col1 - col0, rows_origin, rows);
    visit_grid_rows(g, row0, row1, col0, col1, s, v);
}

void gather_gradient(const std::vector<std::vector<gradient_term>>& rows, const affine_grid& f,
                     const frame_pieces& fp, std::size_t n_vertices, std::size_t n_ellipses, curve_motion& out) {
    std::vector<std::array<double, 6>> sum(n_vertices + n_ellipses, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    for (const auto& row : rows)
        for (const gradient_term& t : row) {
            auto& s = sum[static_cast<std::size_t>(t.slot)];
            for (int k = 0; k < 6; ++k) s[static_cast<std::size_t>(k)] += t.c[k];
        }
    const inverse_jacobian inv(f);
    out.vertices.resize(n_vertices);
    for (std::size_t k = 0; k < n_vertices; ++k) out.vertices[k] = inv.transposed({sum[k][0], sum[k][1]});
    const std::vector<std::int32_t> of = frame_ellipse_of(fp, n_ellipses);
    out.ellipses.assign(n_ellipses, {{0.0, 0.0}, 0.0, 0.0, 0.0, 0.0});
    for (std::size_t k = 0; k < n_ellipses; ++k) {
        if (of[k] < 0) continue;
        const frame_ellipse& e = fp.ellipses[static_cast<std::size_t>(of[k])];
        const auto& s = sum[n_vertices + k];
        // G_dMf = G_L N^T, then G_dM = J^-T G_dMf column by column (and the centre's alike).
        const double g00 = s[2] * e.n00 + s[3] * e.n01, g01 = s[2] * e.n10 + s[3] * e.n11;
        const double g10 = s[4] * e.n00 + s[5] * e.n01, g11 = s[4] * e.n10 + s[5] * e.n11;
        const point gc = inv.transposed({s[0], s[1]});
        const point c0 = inv.transposed({g00, g10}), c1 = inv.transposed({g01, g11});
        out.ellipses[k] = {gc, c0.u, c1.u, c0.v, c1.v};
    }
}

}  // namespace gorvel::region
