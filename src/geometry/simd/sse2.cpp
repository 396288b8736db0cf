// The vector batches on two lanes of SSE2, the x86-64 baseline.
#include <emmintrin.h>

#include "geometry/simd/kernels.hpp"

namespace gorvel {
namespace simd {
namespace {

struct sse2 {
    using reg = __m128d;
    using mask = __m128d;  // all ones or all zeros per lane
    static constexpr unsigned lanes = 2;

    static reg load(const void* p) { return _mm_loadu_pd(static_cast<const double*>(p)); }
    static void store(void* p, reg a) { _mm_storeu_pd(static_cast<double*>(p), a); }
    // p aligned to 16 bytes: four consecutive ones make a whole cache line.
    static constexpr bool streams = true;
    static void stream(void* p, reg a) { _mm_stream_pd(static_cast<double*>(p), a); }
    static void store_fence() { _mm_sfence(); }
    static reg broadcast(double a) { return _mm_set1_pd(a); }

    static reg add(reg a, reg b) { return _mm_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm_mul_pd(a, b); }
    static reg div(reg a, reg b) { return _mm_div_pd(a, b); }
    static reg sqrt(reg a) { return _mm_sqrt_pd(a); }
    // Sign-bit operations, as the plain loop's negation and fabs.
    static reg neg(reg a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
    static reg abs(reg a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }

    // SSE2 has only the signalling predicates; they differ from the quiet ones
    // in the invalid flag alone, which the floating-point guard discards.
    static mask gt(reg a, reg b) { return _mm_cmpgt_pd(a, b); }
    static mask ge(reg a, reg b) { return _mm_cmpge_pd(a, b); }
    static mask eq(reg a, reg b) { return _mm_cmpeq_pd(a, b); }
    static mask mask_and(mask a, mask b) { return _mm_and_pd(a, b); }
    static mask mask_or(mask a, mask b) { return _mm_or_pd(a, b); }
    static mask mask_xor(mask a, mask b) { return _mm_xor_pd(a, b); }
    static mask mask_andnot(mask a, mask b) { return _mm_andnot_pd(a, b); }  // b and not a
    static bool any(mask m) { return _mm_movemask_pd(m) != 0; }
    static bool all(mask m) { return _mm_movemask_pd(m) == 0x3; }
    static reg select(mask m, reg a, reg b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
};

}  // namespace

const batches& sse2_batches() { return batches_of<sse2>; }

}  // namespace simd
}  // namespace gorvel
