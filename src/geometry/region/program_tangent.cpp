#include "geometry/region/program_tangent.hpp"

#include <cmath>
#include <cstddef>

namespace gorvel::region {
namespace {

constexpr double two_pi = 6.283185307179586476925286766559;

// p -> A p + o as six numbers (a00, a01, a10, a11, o0, o1); also its derivative.
struct map2 {
    double a00 = 1.0, a01 = 0.0, a10 = 0.0, a11 = 1.0, o0 = 0.0, o1 = 0.0;
};
constexpr map2 zero_map{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

map2 map_of(const double* a) { return {a[0], a[1], a[2], a[3], a[4], a[5]}; }

// t after s.
map2 after(const map2& t, const map2& s) {
    return {t.a00 * s.a00 + t.a01 * s.a10, t.a00 * s.a01 + t.a01 * s.a11,
            t.a10 * s.a00 + t.a11 * s.a10, t.a10 * s.a01 + t.a11 * s.a11,
            t.a00 * s.o0 + t.a01 * s.o1 + t.o0, t.a10 * s.o0 + t.a11 * s.o1 + t.o1};
}

map2 plus(const map2& x, const map2& y) {
    return {x.a00 + y.a00, x.a01 + y.a01, x.a10 + y.a10, x.a11 + y.a11, x.o0 + y.o0, x.o1 + y.o1};
}

map2 times(const map2& x, double k) { return {x.a00 * k, x.a01 * k, x.a10 * k, x.a11 * k, x.o0 * k, x.o1 * k}; }

double inner(const map2& x, const map2& y) {
    return x.a00 * y.a00 + x.a01 * y.a01 + x.a10 * y.a10 + x.a11 * y.a11 + x.o0 * y.o0 + x.o1 * y.o1;
}

// The derivative of t after s along (dt, ds): dA = dA_t A_s + A_t dA_s, do = dA_t o_s + A_t do_s + do_t.
map2 after_tangent(const map2& t, const map2& dt, const map2& s, const map2& ds) {
    const map2 a = after(dt, s);  // dA_t A_s, dA_t o_s + do_t
    const map2 b = after(t, {ds.a00, ds.a01, ds.a10, ds.a11, 0.0, 0.0});  // A_t dA_s, o_t
    return {a.a00 + b.a00, a.a01 + b.a01, a.a10 + b.a10, a.a11 + b.a11,
            a.o0 + (t.a00 * ds.o0 + t.a01 * ds.o1), a.o1 + (t.a10 * ds.o0 + t.a11 * ds.o1)};
}

point apply(const map2& m, point p) { return {m.a00 * p.u + m.a01 * p.v + m.o0, m.a10 * p.u + m.a11 * p.v + m.o1}; }
point apply_linear(const map2& m, point p) { return {m.a00 * p.u + m.a01 * p.v, m.a10 * p.u + m.a11 * p.v}; }
point apply_transposed(const map2& m, point p) { return {m.a00 * p.u + m.a10 * p.v, m.a01 * p.u + m.a11 * p.v}; }

// The derivatives of a transform's map with respect to its operands, into
// `cols` (one per operand); their number.  o = b - A b for those about a point b.
int transform_columns(const program_transform& t, const double* v, map2* cols) {
    const double* x = v + t.first_value;
    const map2 a = map_of(t.a);
    // The derivatives of o = b - A b with respect to b: the columns of I - A.
    auto about = [&](int k) {
        cols[k] = zero_map;
        cols[k].o0 = 1.0 - a.a00, cols[k].o1 = -a.a10;
        cols[k + 1] = zero_map;
        cols[k + 1].o0 = -a.a01, cols[k + 1].o1 = 1.0 - a.a11;
    };
    // A matrix derivative dA of a map about b: o moves by -dA b.
    auto linear = [](map2 d, double bu, double bv) {
        d.o0 = -(d.a00 * bu + d.a01 * bv);
        d.o1 = -(d.a10 * bu + d.a11 * bv);
        return d;
    };
    switch (t.code) {
    case op::shift:
        cols[0] = zero_map, cols[0].o0 = 1.0;
        cols[1] = zero_map, cols[1].o1 = 1.0;
        return 2;
    case op::rotate: {
        const double c = std::cos(x[0]), s = std::sin(x[0]);
        cols[0] = linear({-s, -c, c, -s, 0.0, 0.0}, x[1], x[2]);
        about(1);
        return 3;
    }
    case op::scale:
        cols[0] = linear({1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, x[2], x[3]);
        cols[1] = linear({0.0, 0.0, 0.0, 1.0, 0.0, 0.0}, x[2], x[3]);
        about(2);
        return 4;
    case op::matrix:
        cols[0] = linear({1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, x[4], x[5]);
        cols[1] = linear({0.0, 1.0, 0.0, 0.0, 0.0, 0.0}, x[4], x[5]);
        cols[2] = linear({0.0, 0.0, 1.0, 0.0, 0.0, 0.0}, x[4], x[5]);
        cols[3] = linear({0.0, 0.0, 0.0, 1.0, 0.0, 0.0}, x[4], x[5]);
        about(4);
        return 6;
    default: return 0;
    }
}

// An ellipse's derivatives with respect to its leaf's operands (disc: cu, cv,
// r; ellipse: cu, cv, a, b, angle), into `cols`; their number.
int ellipse_columns(const program_leaf& l, const double* v, ellipse* cols) {
    const double* x = v + l.first_value;
    cols[0] = {{1.0, 0.0}, 0.0, 0.0, 0.0, 0.0};
    cols[1] = {{0.0, 1.0}, 0.0, 0.0, 0.0, 0.0};
    if (l.code == op::disc) {
        cols[2] = {{0.0, 0.0}, 1.0, 0.0, 0.0, 1.0};
        return 3;
    }
    const double a = x[2], b = x[3], c = std::cos(x[4]), s = std::sin(x[4]);
    // M = [[a c, -b s], [a s, b c]].
    cols[2] = {{0.0, 0.0}, c, 0.0, s, 0.0};
    cols[3] = {{0.0, 0.0}, 0.0, -s, 0.0, c};
    cols[4] = {{0.0, 0.0}, -(a * s), -(b * c), a * c, -(b * s)};
    return 5;
}

// A band's four corners' derivatives with respect to (u0, v0, u1, v1, width):
// corners s0 - n, s1 - n, s1 + n, s0 + n with n = (w / 2) perp(d) / |d|, d = s1 - s0.
void band_columns(const double* x, point cols[5][4]) {
    const double du = x[2] - x[0], dv = x[3] - x[1], h = x[4] * 0.5;
    const double length = std::hypot(du, dv);
    // dn for a change (ddu, ddv) of d and dh of the half width.
    auto dn = [&](double ddu, double ddv, double dh) -> point {
        if (!(length > 0.0)) return {0.0, 0.0};
        const double along = (du * ddu + dv * ddv) / (length * length);
        return {(h * (-ddv - (-dv) * along) + dh * (-dv)) / length, (h * (ddu - du * along) + dh * du) / length};
    };
    const point n_du[5] = {dn(-1.0, 0.0, 0.0), dn(0.0, -1.0, 0.0), dn(1.0, 0.0, 0.0), dn(0.0, 1.0, 0.0),
                           dn(0.0, 0.0, 0.5)};
    for (int k = 0; k < 5; ++k) {
        const point s0{k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0}, s1{k == 2 ? 1.0 : 0.0, k == 3 ? 1.0 : 0.0};
        const point n = n_du[k];
        cols[k][0] = {s0.u - n.u, s0.v - n.v};
        cols[k][1] = {s1.u - n.u, s1.v - n.v};
        cols[k][2] = {s1.u + n.u, s1.v + n.v};
        cols[k][3] = {s0.u + n.u, s0.v + n.v};
    }
}

// Vertex k of a regular polygon's derivatives with respect to (radius, cu, cv, rotation).
void regular_columns(const double* x, std::size_t k, std::size_t sides, point cols[4]) {
    const double t = x[3] + two_pi * (static_cast<double>(k) / static_cast<double>(sides));
    const double c = std::cos(t), s = std::sin(t);
    cols[0] = {c, s};
    cols[1] = {1.0, 0.0};
    cols[2] = {0.0, 1.0};
    cols[3] = {-(x[0] * s), x[0] * c};
}

std::size_t vertex_count(const leaf& l) {
    std::size_t n = 0;
    for (const auto& ring : l.rings) n += ring.size();
    return n;
}

// The leaf's vertex k (in ring order) moved along the operands' tangent `t`, before its map.
point local_vertex_tangent(const program_leaf& l, const double* v, const double* t, std::size_t k,
                           std::size_t n) {
    const double* x = v + l.first_value;
    const double* dx = t + l.first_value;
    if (l.code == op::polygon) return {dx[2 * k], dx[2 * k + 1]};
    point d{0.0, 0.0};
    if (l.code == op::band) {
        point cols[5][4];
        band_columns(x, cols);
        for (int j = 0; j < 5; ++j) d = {d.u + cols[j][k].u * dx[j], d.v + cols[j][k].v * dx[j]};
        return d;
    }
    point cols[4];
    regular_columns(x, k, n, cols);
    for (int j = 0; j < 4; ++j) d = {d.u + cols[j].u * dx[j], d.v + cols[j].v * dx[j]};
    return d;
}

// Adds the gradient with respect to the leaf's operands of its vertex k, given the gradient g there (before its map).
void add_local_vertex_gradient(const program_leaf& l, const double* v, point g, std::size_t k, std::size_t n,
                               double* out) {
    const double* x = v + l.first_value;
    double* o = out + l.first_value;
    if (l.code == op::polygon) {
        o[2 * k] += g.u;
        o[2 * k + 1] += g.v;
        return;
    }
    if (l.code == op::band) {
        point cols[5][4];
        band_columns(x, cols);
        for (int j = 0; j < 5; ++j) o[j] += cols[j][k].u * g.u + cols[j][k].v * g.v;
        return;
    }
    point cols[4];
    regular_columns(x, k, n, cols);
    for (int j = 0; j < 4; ++j) o[j] += cols[j].u * g.u + cols[j].v * g.v;
}

// The transforms that move leaf `l`, in program order.
void transforms_of(const program_layout& layout, std::size_t l, std::vector<std::size_t>& out) {
    out.clear();
    for (std::size_t j = 0; j < layout.transforms.size(); ++j)
        if (layout.transforms[j].first_leaf <= l && l < layout.transforms[j].end_leaf) out.push_back(j);
}

}  // namespace

void push_tangent(const program_layout& layout, const double* values, const double* tangent, curve_motion& out) {
    out.vertices.clear();
    out.ellipses.clear();
    std::vector<std::size_t> chain;
    map2 cols[6];
    for (std::size_t l = 0; l < layout.leaves.size(); ++l) {
        const program_leaf& pl = layout.leaves[l];
        // The leaf's map and its derivative, composed as the program applies them.
        map2 m, dm = zero_map;
        transforms_of(layout, l, chain);
        for (std::size_t j : chain) {
            const program_transform& t = layout.transforms[j];
            const int n = transform_columns(t, values, cols);
            map2 dt = zero_map;
            for (int k = 0; k < n; ++k) dt = plus(dt, times(cols[k], tangent[t.first_value + k]));
            const map2 a = map_of(t.a);
            dm = after_tangent(a, dt, m, dm);
            m = after(a, m);
        }
        const std::size_t n_vertices = vertex_count(pl.local);
        std::size_t k = 0;
        for (const auto& ring : pl.local.rings)
            for (const point& q : ring) {
                const point dq = local_vertex_tangent(pl, values, tangent, k++, n_vertices);
                const point a = apply(dm, q), b = apply_linear(m, dq);
                out.vertices.push_back({a.u + b.u, a.v + b.v});
            }
        for (const ellipse& e : pl.local.ellipses) {
            ellipse ce[5];
            const int n = ellipse_columns(pl, values, ce);
            ellipse de{{0.0, 0.0}, 0.0, 0.0, 0.0, 0.0};
            for (int j = 0; j < n; ++j) {
                const double s = tangent[pl.first_value + j];
                de = {{de.centre.u + ce[j].centre.u * s, de.centre.v + ce[j].centre.v * s}, de.m00 + ce[j].m00 * s,
                      de.m01 + ce[j].m01 * s, de.m10 + ce[j].m10 * s, de.m11 + ce[j].m11 * s};
            }
            // centre' = dM c + M dc + do; M' = dA M + A dM.
            const point c = apply(dm, e.centre), dc = apply_linear(m, de.centre);
            const point col0 = apply_linear(dm, {e.m00, e.m10}), col1 = apply_linear(dm, {e.m01, e.m11});
            const point dcol0 = apply_linear(m, {de.m00, de.m10}), dcol1 = apply_linear(m, {de.m01, de.m11});
            out.ellipses.push_back({{c.u + dc.u, c.v + dc.v}, col0.u + dcol0.u, col1.u + dcol1.u,
                                    col0.v + dcol0.v, col1.v + dcol1.v});
        }
    }
}

void pull_gradient(const program_layout& layout, const double* values, const curve_motion& gradient, double* out) {
    std::vector<std::size_t> chain;
    std::vector<map2> before;  // the leaf's map before each transform of its chain
    map2 cols[6];
    std::size_t first_vertex = 0, first_ellipse = 0;
    for (std::size_t l = 0; l < layout.leaves.size(); ++l) {
        const program_leaf& pl = layout.leaves[l];
        transforms_of(layout, l, chain);
        before.clear();
        map2 m;
        for (std::size_t j : chain) {
            before.push_back(m);
            m = after(map_of(layout.transforms[j].a), m);
        }
        // The gradient with respect to the leaf's whole map (ga) and to its curves before it.
        map2 ga = zero_map;
        const std::size_t n_vertices = vertex_count(pl.local);
        std::size_t k = 0;
        for (const auto& ring : pl.local.rings)
            for (const point& q : ring) {
                const point g = gradient.vertices[first_vertex + k];
                ga = plus(ga, {g.u * q.u, g.u * q.v, g.v * q.u, g.v * q.v, g.u, g.v});
                add_local_vertex_gradient(pl, values, apply_transposed(m, g), k++, n_vertices, out);
            }
        first_vertex += n_vertices;
        for (const ellipse& e : pl.local.ellipses) {
            const ellipse& g = gradient.ellipses[first_ellipse++];
            ga = plus(ga, {g.centre.u * e.centre.u + g.m00 * e.m00 + g.m01 * e.m01,
                           g.centre.u * e.centre.v + g.m00 * e.m10 + g.m01 * e.m11,
                           g.centre.v * e.centre.u + g.m10 * e.m00 + g.m11 * e.m01,
                           g.centre.v * e.centre.v + g.m10 * e.m10 + g.m11 * e.m11, g.centre.u, g.centre.v});
            // The local ellipse's gradient: A^T applied to the centre's and to each column of M's.
            const point gc = apply_transposed(m, g.centre);
            const point g0 = apply_transposed(m, {g.m00, g.m10}), g1 = apply_transposed(m, {g.m01, g.m11});
            ellipse ce[5];
            const int n = ellipse_columns(pl, values, ce);
            for (int j = 0; j < n; ++j)
                out[pl.first_value + j] += ce[j].centre.u * gc.u + ce[j].centre.v * gc.v + ce[j].m00 * g0.u +
                                           ce[j].m10 * g0.v + ce[j].m01 * g1.u + ce[j].m11 * g1.v;
        }
        // Through the chain, last transform first: whole = post . T . pre, so
        // dL/dA_T = post_A^T ga_A pre_A^T + post_A^T ga_o pre_o^T, dL/do_T = post_A^T ga_o.
        map2 post;
        for (std::size_t i = chain.size(); i-- > 0;) {
            const program_transform& t = layout.transforms[chain[i]];
            const map2& pre = before[i];
            const point go = apply_transposed(post, {ga.o0, ga.o1});
            // post_A^T ga_A, column by column.
            const point c0 = apply_transposed(post, {ga.a00, ga.a10}), c1 = apply_transposed(post, {ga.a01, ga.a11});
            // times pre_A^T: (X pre^T)_{rc} = sum_k X_{rk} pre_{ck}.
            const map2 gt{c0.u * pre.a00 + c1.u * pre.a01 + go.u * pre.o0, c0.u * pre.a10 + c1.u * pre.a11 + go.u * pre.o1,
                          c0.v * pre.a00 + c1.v * pre.a01 + go.v * pre.o0, c0.v * pre.a10 + c1.v * pre.a11 + go.v * pre.o1,
                          go.u, go.v};
            const int n = transform_columns(t, values, cols);
            for (int j = 0; j < n; ++j) out[t.first_value + j] += inner(gt, cols[j]);
            post = after(post, map_of(t.a));
        }
    }
}

}  // namespace gorvel::region
