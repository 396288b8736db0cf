#include "engine/record_scan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/parallel.hpp"

#include "geometry/buffer.hpp"
#include "geometry/fp_env.hpp"
#include "geometry/simd/one_lane.hpp"

namespace gorvel::engine {
namespace {

using simd::one_lane;

double scale_at(unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy, unsigned long i) {
    return simd::footprint_scale_lanes<one_lane>(load(dudx, i), load(dudy, i), load(dvdx, i), load(dvdy, i));
}

[[gnu::noinline]] scale_range range_work(unsigned long dudx, unsigned long dudy, unsigned long dvdx,
                                         unsigned long dvdy, unsigned long n) {
    scale_range r{false, 0.0, 0.0};
    for (unsigned long i = 0; i < n; ++i) {
        const double s = scale_at(dudx, dudy, dvdx, dvdy, i);
        if (!std::isfinite(s)) continue;
        // Scales are never -0.0 (sqrt of a sum of squares), so min and max are those of numpy.
        if (!r.found) r = {true, s, s};
        r.smallest = std::min(r.smallest, s);
        r.largest = std::max(r.largest, s);
    }
    return r;
}

[[gnu::noinline]] void scales_work(unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                                   unsigned long out, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) store(out, i, scale_at(dudx, dudy, dvdx, dvdy, i));
}

[[gnu::noinline]] bool extent_work(unsigned long values, unsigned long n) {
    if (n == 0) return true;
    double lo = load(values, 0), hi = lo;
    for (unsigned long i = 1; i < n; ++i) {
        lo = std::min(lo, load(values, i));
        hi = std::max(hi, load(values, i));
    }
    return std::isfinite(hi - lo);
}

[[gnu::noinline]] bool ascending_work(unsigned long values, unsigned long n) {
    for (unsigned long i = 1; i < n; ++i)
        // Written as !(a >= b) so that NaN fails; quiet comparisons under the guard never trap.
        if (!(load(values, i) >= load(values, i - 1))) return false;
    return true;
}

[[gnu::noinline]] void centres_work(const affine_grid& grid, unsigned long u, unsigned long v, unsigned long x,
                                    unsigned long y) {
    const unsigned long n = grid.rows * grid.cols;
    if (n == 0) return;
    // The pixels as the engine's batches generate them: inputs 0, 1, 6 and 7
    // of each one-lane group are u, v, x and y.
    const auto field = [&](unsigned k, unsigned long out) {
        simd::for_each_image_group<one_lane>(grid, 0, n, out, stores::cached,
                                             [k](auto in, unsigned long, unsigned long) { return in(k); });
    };
    field(0, u);
    field(1, v);
    field(6, x);
    field(7, y);
}

}  // namespace

scale_range finite_scale_range(unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                               unsigned long n) {
    return run_in_default_fp_env(range_work, dudx, dudy, dvdx, dvdy, n);
}

void footprint_scales(unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                      unsigned long out, unsigned long n) {
    run_in_default_fp_env(scales_work, dudx, dudy, dvdx, dvdy, out, n);
}

bool finite_extent(unsigned long values, unsigned long n) { return run_in_default_fp_env(extent_work, values, n); }

// An exponent of all ones: an infinity or a NaN.
bool finite_values(const double* p, unsigned long n) {
    constexpr std::uint64_t exponent = 0x7ff0000000000000u;
    bool bad = false;
    for (unsigned long i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, p + i, sizeof bits);
        bad |= (bits & exponent) == exponent;
    }
    return !bad;
}

bool all_finite(unsigned long values, unsigned long n, unsigned threads) {
    constexpr unsigned long span = 1ul << 16;
    const unsigned long spans = (n + span - 1) / span;
    const double* const p = reinterpret_cast<const double*>(values);
    if (spans <= 1) return finite_values(p, n);
    std::vector<unsigned char> finite(spans, 0);
    run_bands(spans, 1, threads_for(threads == 0 ? 1 : threads, n, 4 * span), [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k)
            finite[k] = finite_values(p + k * span, std::min(span, n - k * span)) ? 1 : 0;
    });
    for (unsigned char f : finite)
        if (!f) return false;
    return true;
}

bool ascending(unsigned long values, unsigned long n) { return run_in_default_fp_env(ascending_work, values, n); }

void affine_centres(const affine_grid& grid, unsigned long u, unsigned long v, unsigned long x, unsigned long y) {
    run_in_default_fp_env(centres_work, grid, u, v, x, y);
}

}  // namespace gorvel::engine
