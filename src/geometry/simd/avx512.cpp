// The vector batches on eight lanes of AVX-512F.  -ffp-contract=off keeps the
// products and sums apart although the instruction set has fused forms.
#include <immintrin.h>

#include <cstdint>

#include "geometry/simd/kernels.hpp"

namespace gorvel {
namespace simd {
namespace {

struct avx512 {
    using reg = __m512d;
    using mask = __mmask8;
    static constexpr unsigned lanes = 8;

    static reg load(const void* p) { return _mm512_loadu_pd(p); }
    static void store(void* p, reg a) { _mm512_storeu_pd(p, a); }
    // A whole cache line, p aligned to 64 bytes.
    static constexpr bool streams = true;
    static void stream(void* p, reg a) { _mm512_stream_pd(static_cast<double*>(p), a); }
    static void store_fence() { _mm_sfence(); }
    static reg broadcast(double a) { return _mm512_set1_pd(a); }

    static reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
    static reg div(reg a, reg b) { return _mm512_div_pd(a, b); }
    // The same unmasked vsqrtpd as _mm512_sqrt_pd, whose undefined pass-through
    // operand draws a false -Wmaybe-uninitialized from GCC 12.
    static reg sqrt(reg a) { return _mm512_maskz_sqrt_pd(0xFF, a); }
    // Sign-bit operations, as the plain loop's negation and fabs (the
    // floating-point xor would need AVX-512DQ).
    static reg neg(reg a) {
        return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(INT64_MIN)));
    }
    static reg abs(reg a) { return _mm512_abs_pd(a); }

    static mask gt(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static mask ge(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static mask eq(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static mask mask_and(mask a, mask b) { return a & b; }
    static mask mask_or(mask a, mask b) { return a | b; }
    static mask mask_xor(mask a, mask b) { return a ^ b; }
    static mask mask_andnot(mask a, mask b) { return static_cast<mask>(~a & b); }  // b and not a
    static bool any(mask m) { return m != 0; }
    static bool all(mask m) { return m == 0xFF; }
    static reg select(mask m, reg a, reg b) { return _mm512_mask_blend_pd(m, b, a); }
};

}  // namespace

const batches& avx512_batches() { return batches_of<avx512>; }

}  // namespace simd
}  // namespace gorvel
