// Coverage by a strut: the band between two edge lines, limited to the disc of
// diameter `length` centred midway between the two edge points.  Pixels whose
// centre lies outside the disc, or farther than twice the footprint scale from
// both edge lines, get 0.0; the others get kernel(edge 1) - kernel(edge 2).
// The steps are strut_lanes in simd/kernels.hpp, for one pixel, the plain loop
// and every vector tier alike.
#include "affine_image.hpp"
#include "fp_env.hpp"
#include "geometry.hpp"
#include "simd/batches.hpp"
#include "simd/one_lane.hpp"
#include "strut.hpp"

namespace gorvel {

using simd::one_lane;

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

[[gnu::noinline]] void strut_batch(unsigned long x, unsigned long y, unsigned long u, unsigned long v,
                                   double length,
                                   double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                                   double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                                   unsigned long dudx, unsigned long dudy, unsigned long dvdx,
                                   unsigned long dvdy, unsigned long out, unsigned long n) {
    if (n == 0) return;
    const strut st = make_strut(length, edge1_u, edge1_v, edge1_sin, edge1_cos,
                                edge2_u, edge2_v, edge2_sin, edge2_cos);
    if (const simd::batches* vector = simd::vector_batches(out, n, {x, y, u, v, dudx, dudy, dvdx, dvdy}))
        return vector->enclosed_strut(st, x, y, u, v, dudx, dudy, dvdx, dvdy, out, n);
    // The plain loop.
    simd::enclosed_strut<one_lane>(st, x, y, u, v, dudx, dudy, dvdx, dvdy, out, n);
}

[[gnu::noinline]] void strut_on_image(const affine_grid& image, unsigned long first, unsigned long n,
                                      double length,
                                      double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                                      double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                                      unsigned long out, stores how) {
    if (n == 0) return;
    const strut st = make_strut(length, edge1_u, edge1_v, edge1_sin, edge1_cos,
                                edge2_u, edge2_v, edge2_sin, edge2_cos);
    if (const simd::batches* vector = simd::vector_batches_on_image(image, out, n, {}))
        return vector->enclosed_strut_on_image(st, image, first, n, out, how);
    simd::enclosed_strut_on_image<one_lane>(st, image, first, n, out, how);
}

}  // namespace

void enclosed_strut_on_image(const affine_grid& image, unsigned long first, unsigned long n, double length,
                             double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                             double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                             unsigned long out, stores how) {
    run_in_default_fp_env(strut_on_image, image, first, n, length, edge1_u, edge1_v, edge1_sin, edge1_cos,
                          edge2_u, edge2_v, edge2_sin, edge2_cos, out, how);
}

double enclosed_strut_1(double x, double y, double u, double v, double length,
                        double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                        double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                        double dudx, double dudy, double dvdx, double dvdy) {
    const strut st = make_strut(length, edge1_u, edge1_v, edge1_sin, edge1_cos,
                                edge2_u, edge2_v, edge2_sin, edge2_cos);
    const double pixel[] = {u, v, dudx, dudy, dvdx, dvdy, x, y};  // strut_lanes' order
    return simd::strut_lanes<one_lane>(simd::with_footprint_scale<one_lane>([&](unsigned k) { return pixel[k]; }), st);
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
