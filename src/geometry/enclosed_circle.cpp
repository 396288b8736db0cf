// Coverage by a circle: the footprint-scale tests settle most pixels with an
// exact 1.0 or 0.0; a rim pixel gets the kernel's coverage by the half-plane
// behind the circle's tangent at the circle point nearest the pixel centre.
// The steps are circle_lanes in simd/kernels.hpp, for one pixel, the plain
// loop and every vector tier alike.
#include "affine_image.hpp"
#include "fp_env.hpp"
#include "geometry.hpp"
#include "simd/batches.hpp"
#include "simd/one_lane.hpp"

namespace gorvel {

using simd::one_lane;

namespace {

[[gnu::noinline]] void circle_batch(unsigned long x, unsigned long y, unsigned long u, unsigned long v,
                                    double centre_u, double centre_v, double radius,
                                    unsigned long dudx, unsigned long dudy, unsigned long dvdx,
                                    unsigned long dvdy, unsigned long out, unsigned long n) {
    if (const simd::batches* vector = simd::vector_batches(out, n, {x, y, u, v, dudx, dudy, dvdx, dvdy}))
        return vector->enclosed_circle(x, y, u, v, centre_u, centre_v, radius, dudx, dudy, dvdx, dvdy, out, n);
    // The plain loop.
    simd::enclosed_circle<one_lane>(x, y, u, v, centre_u, centre_v, radius, dudx, dudy, dvdx, dvdy, out, n);
}

[[gnu::noinline]] void circle_on_image(const affine_grid& image, unsigned long first, unsigned long n,
                                       double centre_u, double centre_v, double radius, unsigned long out,
                                       stores how) {
    if (const simd::batches* vector = simd::vector_batches_on_image(image, out, n, {}))
        return vector->enclosed_circle_on_image(image, first, n, centre_u, centre_v, radius, out, how);
    simd::enclosed_circle_on_image<one_lane>(image, first, n, centre_u, centre_v, radius, out, how);
}

}  // namespace

void enclosed_circle_on_image(const affine_grid& image, unsigned long first, unsigned long n,
                              double centre_u, double centre_v, double radius, unsigned long out, stores how) {
    run_in_default_fp_env(circle_on_image, image, first, n, centre_u, centre_v, radius, out, how);
}

double enclosed_circle_1(double x, double y, double u, double v,
                         double centre_u, double centre_v, double radius,
                         double dudx, double dudy, double dvdx, double dvdy) {
    const double pixel[] = {u, v, dudx, dudy, dvdx, dvdy, x, y};  // circle_lanes' order
    const auto in = simd::with_footprint_scale<one_lane>([&](unsigned k) { return pixel[k]; });
    return simd::circle_lanes<one_lane>(in, centre_u, centre_v, radius);
}

void enclosed_circle(unsigned long x, unsigned long y, unsigned long u, unsigned long v,
                     double centre_u, double centre_v, double radius,
                     unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                     unsigned long out, unsigned long n) {
    run_in_default_fp_env(circle_batch, x, y, u, v, centre_u, centre_v, radius, dudx, dudy, dvdx, dvdy, out, n);
}

}  // namespace gorvel
