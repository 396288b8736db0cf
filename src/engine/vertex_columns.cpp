#include "engine/vertex_columns.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/parallel.hpp"
#include "geometry/fp_env.hpp"

namespace gorvel::engine {
namespace {

// A double read as its bits: the caller's array may start at any byte
// address, hence no alignment, and the words alias its doubles.
typedef std::uint64_t __attribute__((may_alias, aligned(1))) word;

// A double is infinite or NaN exactly when its eleven exponent bits are all
// ones; adding 2^52 to those bits alone then carries into bit 63, and only
// then.  An integer test: no floating-point flag is raised in any mode, and
// it needs no 64-bit compare, which SSE2 lacks, so the loop below runs
// several words at a time on every tier.
constexpr std::uint64_t exponent_bits = 0x7ff0000000000000;
constexpr std::uint64_t exponent_one = std::uint64_t{1} << 52;

inline std::uint64_t top_bit_if_not_finite(std::uint64_t bits) { return (bits & exponent_bits) + exponent_one; }

// Pairs [0, count) into u and v; whether every value is finite.  No early
// exit: the loop has no branch, and a value that is not finite only ever
// fails the call.
bool split_pairs(const word* __restrict pairs, word* __restrict u, word* __restrict v, unsigned long count) {
    std::uint64_t any = 0;
    for (unsigned long i = 0; i < count; ++i) {
        const std::uint64_t a = pairs[2 * i], b = pairs[2 * i + 1];
        u[i] = a;
        v[i] = b;
        any |= top_bit_if_not_finite(a) | top_bit_if_not_finite(b);
    }
    return (any >> 63) == 0;
}

[[gnu::noinline]] bool split_all(const word* pairs, word* u, word* v, unsigned long count) {
    return split_pairs(pairs, u, v, count);
}

}  // namespace

bool vertex_columns(unsigned long pairs, unsigned long n, unsigned long columns, unsigned threads) {
    const word* const in = reinterpret_cast<const word*>(pairs);
    word* const u = reinterpret_cast<word*>(columns);
    word* const v = u + n;
    // A pair is copied in about a nanosecond on one thread: a band of 16384
    // is some microseconds, and a thread pays from one band.  A ring of one
    // band is copied at once, on this thread, without releasing the lock.
    constexpr unsigned long pairs_per_band = 16384;
    if (n <= pairs_per_band) return run_in_default_fp_env(split_all, in, u, v, n);
    const unsigned workers = threads_for(std::max(threads, 1u), n, pairs_per_band);
    std::atomic<bool> finite{true};
    run_bands(n, band_rows_for(n, 1, workers, pairs_per_band), workers, [&](band b, unsigned) {
        if (!split_pairs(in + 2 * b.first, u + b.first, v + b.first, b.count))
            finite.store(false, std::memory_order_relaxed);
    });
    return finite.load();
}

}  // namespace gorvel::engine
