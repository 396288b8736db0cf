// The vector batches on two lanes of Advanced SIMD, part of every AArch64 CPU.
// vmulq_f64 and vaddq_f64 are plain products and sums to the compiler, so only
// -ffp-contract=off keeps them from fusing into fmla.
#include <arm_neon.h>

#include "geometry/simd/kernels.hpp"

namespace gorvel {
namespace simd {
namespace {

struct neon {
    using reg = float64x2_t;
    using mask = uint64x2_t;  // all ones or all zeros per lane
    static constexpr unsigned lanes = 2;

    // Byte loads and stores: the caller's addresses need not be 8-byte aligned.
    static reg load(const void* p) { return vreinterpretq_f64_u8(vld1q_u8(static_cast<const uint8_t*>(p))); }
    static void store(void* p, reg a) { vst1q_u8(static_cast<uint8_t*>(p), vreinterpretq_u8_f64(a)); }
    static reg broadcast(double a) { return vdupq_n_f64(a); }
    static constexpr bool streams = false;  // its stores always go through the caches

    static reg add(reg a, reg b) { return vaddq_f64(a, b); }
    static reg sub(reg a, reg b) { return vsubq_f64(a, b); }
    static reg mul(reg a, reg b) { return vmulq_f64(a, b); }
    static reg div(reg a, reg b) { return vdivq_f64(a, b); }
    static reg sqrt(reg a) { return vsqrtq_f64(a); }
    // Sign-bit operations, as the plain loop's negation and fabs.
    static reg neg(reg a) { return vnegq_f64(a); }
    static reg abs(reg a) { return vabsq_f64(a); }

    // FCMGT, FCMGE, FCMEQ: false for NaN.
    static mask gt(reg a, reg b) { return vcgtq_f64(a, b); }
    static mask ge(reg a, reg b) { return vcgeq_f64(a, b); }
    static mask eq(reg a, reg b) { return vceqq_f64(a, b); }
    static mask mask_and(mask a, mask b) { return vandq_u64(a, b); }
    static mask mask_or(mask a, mask b) { return vorrq_u64(a, b); }
    static mask mask_xor(mask a, mask b) { return veorq_u64(a, b); }
    static mask mask_andnot(mask a, mask b) { return vbicq_u64(b, a); }  // b and not a
    static bool any(mask m) { return vmaxvq_u32(vreinterpretq_u32_u64(m)) != 0; }
    static bool all(mask m) { return vminvq_u32(vreinterpretq_u32_u64(m)) != 0; }
    static reg select(mask m, reg a, reg b) { return vbslq_f64(m, a, b); }
};

}  // namespace

const batches& neon_batches() { return batches_of<neon>; }

}  // namespace simd
}  // namespace gorvel
