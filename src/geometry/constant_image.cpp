// A constant image: the batches' store path (for_each_image_group in
// simd/kernels.hpp) with nothing computed, so that its time is what writing
// their output costs.
#include "affine_image.hpp"
#include "fp_env.hpp"
#include "simd/batches.hpp"
#include "simd/one_lane.hpp"

namespace gorvel {

namespace {

[[gnu::noinline]] void constant_work(const affine_grid& image, unsigned long first, unsigned long n, double value,
                                     unsigned long out, stores how) {
    if (const simd::batches* vector = simd::vector_batches_on_image(image, out, n, {}))
        return vector->constant_on_image(image, first, n, value, out, how);
    simd::constant_on_image<simd::one_lane>(image, first, n, value, out, how);
}

}  // namespace

void constant_on_image(const affine_grid& image, unsigned long first, unsigned long n, double value,
                       unsigned long out, stores how) {
    // Under the guard like every batch: the group loop forms each group's column coordinate.
    run_in_default_fp_env(constant_work, image, first, n, value, out, how);
}

}  // namespace gorvel
