// Batched half-plane coverage: one kernel evaluation per pixel, nothing
// hoisted out of the loop, so out[i] is bit for bit pixel_frac_1 of element
// i's values.  Where the CPU has a vector tier, lane groups compute the same
// bits; otherwise, and for an out that overlaps an input other than exactly,
// the plain loop runs.  Both are simd/kernels.hpp.
#include "affine_image.hpp"
#include "fp_env.hpp"
#include "geometry.hpp"
#include "simd/batches.hpp"
#include "simd/one_lane.hpp"

namespace gorvel {

using simd::one_lane;

double pixel_frac_1(double line_u, double line_v, double sin_theta, double cos_theta,
                    double u, double v, double x, double y,
                    double dudx, double dudy, double dvdx, double dvdy) {
    return simd::pixel_frac_lanes<one_lane>(line_u, line_v, sin_theta, cos_theta, u, v, x, y,
                                            dudx, dudy, dvdx, dvdy);
}

namespace {

[[gnu::noinline]] void one_line_batch(double line_u, double line_v, double sin_theta, double cos_theta,
                                      unsigned long u, unsigned long v, unsigned long x, unsigned long y,
                                      unsigned long dudx, unsigned long dudy, unsigned long dvdx,
                                      unsigned long dvdy, unsigned long out, unsigned long n) {
    if (const simd::batches* vector = simd::vector_batches(out, n, {u, v, x, y, dudx, dudy, dvdx, dvdy}))
        return vector->pixel_frac_one_line(line_u, line_v, sin_theta, cos_theta,
                                           u, v, x, y, dudx, dudy, dvdx, dvdy, out, n);
    // The plain loop.
    simd::pixel_frac_one_line<one_lane>(line_u, line_v, sin_theta, cos_theta,
                                        u, v, x, y, dudx, dudy, dvdx, dvdy, out, n);
}

[[gnu::noinline]] void per_pixel_batch(unsigned long line_u, unsigned long line_v,
                                       unsigned long sin_theta, unsigned long cos_theta,
                                       unsigned long u, unsigned long v, unsigned long x, unsigned long y,
                                       unsigned long dudx, unsigned long dudy, unsigned long dvdx,
                                       unsigned long dvdy, unsigned long out, unsigned long n) {
    if (const simd::batches* vector = simd::vector_batches(
            out, n, {line_u, line_v, sin_theta, cos_theta, u, v, x, y, dudx, dudy, dvdx, dvdy}))
        return vector->pixel_frac_per_pixel(line_u, line_v, sin_theta, cos_theta,
                                            u, v, x, y, dudx, dudy, dvdx, dvdy, out, n);
    // The plain loop.
    simd::pixel_frac_per_pixel<one_lane>(line_u, line_v, sin_theta, cos_theta,
                                         u, v, x, y, dudx, dudy, dvdx, dvdy, out, n);
}

[[gnu::noinline]] void one_line_on_image(const affine_grid& image, unsigned long first, unsigned long n,
                                          double line_u, double line_v, double sin_theta, double cos_theta,
                                          unsigned long out, stores how) {
    if (const simd::batches* vector = simd::vector_batches_on_image(image, out, n, {}))
        return vector->pixel_frac_one_line_on_image(image, first, n, line_u, line_v, sin_theta, cos_theta, out,
                                                    how);
    simd::pixel_frac_one_line_on_image<one_lane>(image, first, n, line_u, line_v, sin_theta, cos_theta, out, how);
}

[[gnu::noinline]] void per_pixel_on_image(const affine_grid& image, unsigned long first, unsigned long n,
                                           unsigned long line_u, unsigned long line_v, unsigned long sin_theta,
                                           unsigned long cos_theta, unsigned long out, stores how) {
    if (const simd::batches* vector =
            simd::vector_batches_on_image(image, out, n, {line_u, line_v, sin_theta, cos_theta}))
        return vector->pixel_frac_per_pixel_on_image(image, first, n, line_u, line_v, sin_theta, cos_theta, out,
                                                     how);
    simd::pixel_frac_per_pixel_on_image<one_lane>(image, first, n, line_u, line_v, sin_theta, cos_theta, out, how);
}

}  // namespace

void pixel_frac_on_image(const affine_grid& image, unsigned long first, unsigned long n,
                         double line_u, double line_v, double sin_theta, double cos_theta, unsigned long out,
                         stores how) {
    run_in_default_fp_env(one_line_on_image, image, first, n, line_u, line_v, sin_theta, cos_theta, out, how);
}

void pixel_frac_on_image(const affine_grid& image, unsigned long first, unsigned long n,
                         unsigned long line_u, unsigned long line_v, unsigned long sin_theta,
                         unsigned long cos_theta, unsigned long out, stores how) {
    run_in_default_fp_env(per_pixel_on_image, image, first, n, line_u, line_v, sin_theta, cos_theta, out, how);
}

void pixel_frac(double line_u, double line_v, double sin_theta, double cos_theta,
                unsigned long u, unsigned long v, unsigned long x, unsigned long y,
                unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                unsigned long out, unsigned long n) {
    run_in_default_fp_env(one_line_batch, line_u, line_v, sin_theta, cos_theta,
                          u, v, x, y, dudx, dudy, dvdx, dvdy, out, n);
}

void pixel_frac(unsigned long line_u, unsigned long line_v,
                unsigned long sin_theta, unsigned long cos_theta,
                unsigned long u, unsigned long v, unsigned long x, unsigned long y,
                unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                unsigned long out, unsigned long n) {
    run_in_default_fp_env(per_pixel_batch, line_u, line_v, sin_theta, cos_theta,
                          u, v, x, y, dudx, dudy, dvdx, dvdy, out, n);
}

}  // namespace gorvel
