// The choice of vector batches: the active tier (tier.hpp), per call.
//
// A build for tests and benchmarks may force one tier (GORVEL_TIER in CMake):
// scalar forces the plain loop everywhere, the others force their instruction
// set whatever the CPU, so such a build is only run where the tier is supported.
// On AArch64 there is one vector tier, NEON, and nothing to choose.
#include "geometry/simd/batches.hpp"
#include "geometry/simd/tier.hpp"

namespace gorvel {
namespace simd {
namespace {

const batches* batches_of_tier(tier t) {
    switch (t) {
#if defined(GORVEL_X86_TIERS)
        case tier::sse2: return &sse2_batches();
        case tier::avx2: return &avx2_batches();
        case tier::avx512: return &avx512_batches();
#elif defined(GORVEL_NEON_TIER)
        case tier::neon: return &neon_batches();
#endif
        default: return nullptr;
    }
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
    return batches_of_tier(active_tier());
}

const batches* vector_batches_on_image(const affine_grid& image, address out, unsigned long n,
                                       std::initializer_list<address> inputs) {
    constexpr unsigned long exact = 1ul << 53;  // every integer up to here is a double
    if (image.col0 > exact || image.cols > exact - image.col0) return nullptr;
    return vector_batches(out, n, inputs);
}

}  // namespace simd
}  // namespace gorvel
