// The vector batches on four lanes of AVX2.  Built with -mavx2 and without
// -mfma: no fused multiply-add can be emitted here.
#include <immintrin.h>

#include "geometry/simd/kernels.hpp"

namespace gorvel {
namespace simd {
namespace {

struct avx2 {
    using reg = __m256d;
    using mask = __m256d;  // all ones or all zeros per lane
    static constexpr unsigned lanes = 4;

    static reg load(const void* p) { return _mm256_loadu_pd(static_cast<const double*>(p)); }
    static void store(void* p, reg a) { _mm256_storeu_pd(static_cast<double*>(p), a); }
    // p aligned to 32 bytes: two consecutive ones make a whole cache line.
    static constexpr bool streams = true;
    static void stream(void* p, reg a) { _mm256_stream_pd(static_cast<double*>(p), a); }
    static void store_fence() { _mm_sfence(); }
    static reg broadcast(double a) { return _mm256_set1_pd(a); }

    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
    static reg div(reg a, reg b) { return _mm256_div_pd(a, b); }
    static reg sqrt(reg a) { return _mm256_sqrt_pd(a); }
    // Sign-bit operations, as the plain loop's negation and fabs.
    static reg neg(reg a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    static reg abs(reg a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }

    static mask gt(reg a, reg b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static mask ge(reg a, reg b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static mask eq(reg a, reg b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static mask mask_and(mask a, mask b) { return _mm256_and_pd(a, b); }
    static mask mask_or(mask a, mask b) { return _mm256_or_pd(a, b); }
    static mask mask_xor(mask a, mask b) { return _mm256_xor_pd(a, b); }
    static mask mask_andnot(mask a, mask b) { return _mm256_andnot_pd(a, b); }  // b and not a
    static bool any(mask m) { return _mm256_movemask_pd(m) != 0; }
    static bool all(mask m) { return _mm256_movemask_pd(m) == 0xF; }
    static reg select(mask m, reg a, reg b) { return _mm256_blendv_pd(b, a, m); }
};

}  // namespace

const batches& avx2_batches() { return batches_of<avx2>; }

}  // namespace simd
}  // namespace gorvel
