// Coverage by a strut: the band between two edge lines, limited to the disc of
// diameter `length` centred midway between the two edge points.  Pixels whose
// centre lies outside the disc, or farther than twice the footprint scale from
// both edge lines, get 0.0; the others get kernel(edge 1) - kernel(edge 2).
#include <cmath>

#include "buffer.hpp"
#include "footprint.hpp"
#include "fp_env.hpp"
#include "geometry.hpp"
#include "simd/batches.hpp"
#include "strut.hpp"

namespace gorvel {
namespace {

// Formed once per batch, before the loop.
strut make_strut(double length,
                 double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                 double edge2_u, double edge2_v, double edge2_sin, double edge2_cos) {
    return strut{{edge1_u, edge1_v, edge1_sin, edge1_cos},
                 {edge2_u, edge2_v, edge2_sin, edge2_cos},
                 (edge1_u + edge2_u) * 0.5,
                 (edge1_v + edge2_v) * 0.5,
                 (length * 0.5) * (length * 0.5)};
}

// Strict and false for NaN: a NaN distance or footprint scale is not near.
// The pair is not normalised; for a unit pair this is the distance to the line.
bool near_edge(double w, double u, double v, const edge& e) {
    return w > std::fabs((v - e.v) * e.cos_theta - (u - e.u) * e.sin_theta);
}

// The steps for one pixel, shared by enclosed_strut_1 and the batch loop.
// jacobian() is called only for pixels inside the disc and read_grid_centre() only
// for pixels near an edge, so the batch reads no more than each step needs.
template <class Jacobian, class GridCentre>
double strut_frac(const strut& st, double u, double v, Jacobian jacobian, GridCentre read_grid_centre) {
    const double du = u - st.disc_u;
    const double dv = v - st.disc_v;
    // The disc test looks at the pixel centre alone: the strut's ends get no
    // partial coverage.  A NaN distance or length goes on to the edge tests.
    if (du * du + dv * dv >= st.half_length_sq) return 0.0;

    const auto [dudx, dudy, dvdx, dvdy] = jacobian();
    const double s = footprint_scale(dudx, dudy, dvdx, dvdy);
    const double w = s + s;
    // Far from both edges reads 0.0, also between the lines: only pixels that
    // an edge line may cut are given coverage.
    if (!near_edge(w, u, v, st.edge1) && !near_edge(w, u, v, st.edge2)) return 0.0;

    const auto [x, y] = read_grid_centre();
    const edge& e1 = st.edge1;
    const edge& e2 = st.edge2;
    const double k1 = pixel_frac_1(e1.u, e1.v, e1.sin_theta, e1.cos_theta, u, v, x, y, dudx, dudy, dvdx, dvdy);
    const double k2 = pixel_frac_1(e2.u, e2.v, e2.sin_theta, e2.cos_theta, u, v, x, y, dudx, dudy, dvdx, dvdy);
    return k1 - k2;
}

struct jacobian_values {
    double dudx, dudy, dvdx, dvdy;
};

[[gnu::noinline]] void strut_batch(unsigned long x, unsigned long y, unsigned long u, unsigned long v,
                                   double length,
                                   double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                                   double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                                   unsigned long dudx, unsigned long dudy, unsigned long dvdx,
                                   unsigned long dvdy, unsigned long out, unsigned long n) {
    if (n == 0) return;
    const strut st = make_strut(length, edge1_u, edge1_v, edge1_sin, edge1_cos,
                                edge2_u, edge2_v, edge2_sin, edge2_cos);
    // The vector form of strut_frac is enclosed_strut in simd/kernels.hpp.
    if (const simd::batches* vector = simd::vector_batches(out, n, {x, y, u, v, dudx, dudy, dvdx, dvdy}))
        return vector->enclosed_strut(st, x, y, u, v, dudx, dudy, dvdx, dvdy, out, n);
    for (unsigned long i = 0; i < n; ++i) {
        const double r = strut_frac(
            st, load(u, i), load(v, i),
            [&] { return jacobian_values{load(dudx, i), load(dudy, i), load(dvdx, i), load(dvdy, i)}; },
            [&] { return grid_centre{load(x, i), load(y, i)}; });
        store(out, i, r);
    }
}

}  // namespace

double enclosed_strut_1(double x, double y, double u, double v, double length,
                        double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                        double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                        double dudx, double dudy, double dvdx, double dvdy) {
    const strut st = make_strut(length, edge1_u, edge1_v, edge1_sin, edge1_cos,
                                edge2_u, edge2_v, edge2_sin, edge2_cos);
    return strut_frac(st, u, v,
                      [&] { return jacobian_values{dudx, dudy, dvdx, dvdy}; },
                      [&] { return grid_centre{x, y}; });
}

void enclosed_strut(unsigned long x, unsigned long y, unsigned long u, unsigned long v,
                    double length,
                    double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                    double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                    unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                    unsigned long out, unsigned long n) {
    run_in_default_fp_env(strut_batch, x, y, u, v, length, edge1_u, edge1_v, edge1_sin, edge1_cos,
                          edge2_u, edge2_v, edge2_sin, edge2_cos, dudx, dudy, dvdx, dvdy, out, n);
}

}  // namespace gorvel
