// Batched half-plane coverage: one kernel call per pixel, nothing hoisted out
// of the loop, so out[i] is bit for bit pixel_frac_1 of element i's values.
// Where the CPU has a vector tier, lane groups compute the same bits
// (simd/kernels.hpp); the plain loop runs otherwise.
#include "buffer.hpp"
#include "fp_env.hpp"
#include "geometry.hpp"
#include "simd/batches.hpp"

namespace gorvel {
namespace {

[[gnu::noinline]] void one_line_batch(double line_u, double line_v, double sin_theta, double cos_theta,
                                      unsigned long u, unsigned long v, unsigned long x, unsigned long y,
                                      unsigned long dudx, unsigned long dudy, unsigned long dvdx,
                                      unsigned long dvdy, unsigned long out, unsigned long n) {
    if (const simd::batches* vector = simd::vector_batches(out, n, {u, v, x, y, dudx, dudy, dvdx, dvdy}))
        return vector->pixel_frac_one_line(line_u, line_v, sin_theta, cos_theta,
                                           u, v, x, y, dudx, dudy, dvdx, dvdy, out, n);
    for (unsigned long i = 0; i < n; ++i) {
        const double r = pixel_frac_1(line_u, line_v, sin_theta, cos_theta,
                                      load(u, i), load(v, i), load(x, i), load(y, i),
                                      load(dudx, i), load(dudy, i), load(dvdx, i), load(dvdy, i));
        store(out, i, r);
    }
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
    for (unsigned long i = 0; i < n; ++i) {
        const double r = pixel_frac_1(load(line_u, i), load(line_v, i),
                                      load(sin_theta, i), load(cos_theta, i),
                                      load(u, i), load(v, i), load(x, i), load(y, i),
                                      load(dudx, i), load(dudy, i), load(dvdx, i), load(dvdy, i));
        store(out, i, r);
    }
}

}  // namespace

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
