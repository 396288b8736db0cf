#include "engine/grid_maps.hpp"

#include <cmath>

#include "geometry/fp_env.hpp"
#include "geometry/simd/one_lane.hpp"

namespace gorvel::engine {
namespace {

[[gnu::noinline]] double determinant_work(const jacobian& j) { return j.dudx * j.dvdy - j.dudy * j.dvdx; }

[[gnu::noinline]] double scale_work(const jacobian& j) {
    return simd::footprint_scale_lanes<simd::one_lane>(j.dudx, j.dudy, j.dvdx, j.dvdy);
}

// (n - 1) / 2 as Python evaluates it for an int n of at most 2**53: exact.
double half_span(unsigned long n) { return (static_cast<double>(n) - 1.0) / 2.0; }

[[gnu::noinline]] plane_point pitch_origin_work(unsigned long rows, unsigned long cols, double pu, double pv,
                                                double cu, double cv) {
    return {cu - pu * half_span(cols), cv - pv * half_span(rows)};
}

[[gnu::noinline]] plane_point centre_work(const affine_grid& g) {
    const double x = static_cast<double>(g.col0) + half_span(g.cols);
    const double y = static_cast<double>(g.row0) + half_span(g.rows);
    return {(g.origin_u + g.dudx * x) + g.dudy * y, (g.origin_v + g.dvdx * x) + g.dvdy * y};
}

[[gnu::noinline]] affine_grid transformed_work(const jacobian& m, const affine_grid& g, plane_point about) {
    affine_grid moved = g;
    moved.dudx = m.dudx * g.dudx + m.dudy * g.dvdx;
    moved.dudy = m.dudx * g.dudy + m.dudy * g.dvdy;
    moved.dvdx = m.dvdx * g.dudx + m.dvdy * g.dvdx;
    moved.dvdy = m.dvdx * g.dudy + m.dvdy * g.dvdy;
    const double du = g.origin_u - about.u, dv = g.origin_v - about.v;
    moved.origin_u = about.u + (m.dudx * du + m.dudy * dv);
    moved.origin_v = about.v + (m.dvdx * du + m.dvdy * dv);
    return moved;
}

[[gnu::noinline]] turn rotation_work(double angle) { return {std::cos(angle), std::sin(angle)}; }

[[gnu::noinline]] edge_pair strut_edges_work(const double (&e1)[4], const double (&e2)[4], double scale,
                                             double tolerance) {
    const double s1 = e1[2], c1 = e1[3], s2 = e2[2], c2 = e2[3];
    const double norm1 = s1 * s1 + c1 * c1, norm2 = s2 * s2 + c2 * c2;
    const double width = (e2[0] - e1[0]) * s1 - (e2[1] - e1[1]) * c1;
    return {norm1,
            norm2,
            width,
            std::fabs(norm1 - 1.0) <= tolerance,
            std::fabs(norm2 - 1.0) <= tolerance,
            std::fabs(s1 * c2 - c1 * s2) <= tolerance,
            s1 * s2 + c1 * c2 > 0.0,
            width < 0.0,
            std::isfinite(scale) && width > 0.0 && !(width < 4.0 * scale)};
}

}  // namespace

double determinant(const jacobian& j) { return run_in_default_fp_env(determinant_work, j); }

double footprint_scale(const jacobian& j) { return run_in_default_fp_env(scale_work, j); }

plane_point pitch_origin(unsigned long rows, unsigned long cols, double pu, double pv, double cu, double cv) {
    return run_in_default_fp_env(pitch_origin_work, rows, cols, pu, pv, cu, cv);
}

plane_point window_centre(const affine_grid& grid) { return run_in_default_fp_env(centre_work, grid); }

affine_grid transformed(const jacobian& m, const affine_grid& grid, plane_point about) {
    return run_in_default_fp_env(transformed_work, m, grid, about);
}

turn rotation(double angle) { return run_in_default_fp_env(rotation_work, angle); }

edge_pair strut_edges(const double (&e1)[4], const double (&e2)[4], double scale, double tolerance) {
    return run_in_default_fp_env(strut_edges_work, e1, e2, scale, tolerance);
}

}  // namespace gorvel::engine
