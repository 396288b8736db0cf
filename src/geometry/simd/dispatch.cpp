// The choice of vector batches: per call, from the CPU's features.
//
// A build for tests and benchmarks may force one tier (GORVEL_TIER in CMake):
// scalar forces the plain loop everywhere, the others force their instruction
// set whatever the CPU, so such a build is only run where the tier is supported.
// On AArch64 there is one vector tier, NEON, and nothing to choose.
#include "geometry/simd/batches.hpp"

namespace gorvel {
namespace simd {
namespace {

const batches* tier_of_this_cpu() {
#if defined(GORVEL_TIER_SCALAR)
    return nullptr;
#elif defined(GORVEL_TIER_SSE2) && defined(GORVEL_X86_TIERS)
    return &sse2_batches();
#elif defined(GORVEL_TIER_AVX2) && defined(GORVEL_X86_TIERS)
    return &avx2_batches();
#elif defined(GORVEL_TIER_AVX512) && defined(GORVEL_X86_TIERS)
    return &avx512_batches();
#elif defined(GORVEL_NEON_TIER)
    return &neon_batches();
#elif defined(GORVEL_X86_TIERS)
    // __builtin_cpu_supports also checks that the operating system saves the
    // wider registers.  libgcc fills its feature table when the library loads.
    if (__builtin_cpu_supports("avx512f")) return &avx512_batches();
    if (__builtin_cpu_supports("avx2")) return &avx2_batches();
    return &sse2_batches();
#else
    return nullptr;
#endif
}

// Byte ranges [a, a + bytes) and [b, b + bytes) that share a byte.
bool overlap(address a, address b, unsigned long bytes) {
    return a < b + bytes && b < a + bytes;
}

}  // namespace

const batches* vector_batches(address out, unsigned long n, std::initializer_list<address> inputs) {
    // A lane group reads all its inputs before it stores, so in place (out equal
    // to an input) gives the plain loop's results; any other overlap would let a
    // group read an element that the plain loop reads only after an earlier
    // element's result has been stored over it.
    const unsigned long bytes = n * sizeof(double);
    for (const address in : inputs)
        if (in != out && overlap(in, out, bytes)) return nullptr;
    return tier_of_this_cpu();
}

}  // namespace simd
}  // namespace gorvel
