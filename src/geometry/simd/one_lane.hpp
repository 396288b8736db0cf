// The lane-group arithmetic on one lane: plain doubles and branches.  The
// plain loops and the single-pixel forms are this instantiation of
// kernels.hpp, so every expression's grouping is written in one place.
//
// Only for the translation units built with the baseline flags (pixel_frac.cpp,
// enclosed_circle.cpp, enclosed_strut.cpp).
#pragma once

#include <cmath>
#include <cstring>

#include "geometry/simd/kernels.hpp"

namespace gorvel {
namespace simd {
namespace {

struct one_lane {
    using reg = double;
    using mask = bool;
    static constexpr unsigned lanes = 1;

    // No alignment is assumed: memcpy compiles to a plain unaligned load or store.
    static reg load(const void* p) {
        double a;
        std::memcpy(&a, p, sizeof a);
        return a;
    }
    static void store(void* p, reg a) { std::memcpy(p, &a, sizeof a); }
    static reg broadcast(double a) { return a; }
    static constexpr bool streams = false;  // its stores always go through the caches

    static reg add(reg a, reg b) { return a + b; }
    static reg sub(reg a, reg b) { return a - b; }
    static reg mul(reg a, reg b) { return a * b; }
    static reg div(reg a, reg b) { return a / b; }
    static reg sqrt(reg a) { return std::sqrt(a); }
    static reg neg(reg a) { return -a; }
    static reg abs(reg a) { return std::fabs(a); }

    static mask gt(reg a, reg b) { return a > b; }
    static mask ge(reg a, reg b) { return a >= b; }
    static mask eq(reg a, reg b) { return a == b; }
    static mask mask_and(mask a, mask b) { return a && b; }
    static mask mask_or(mask a, mask b) { return a || b; }
    static mask mask_xor(mask a, mask b) { return a != b; }
    static mask mask_andnot(mask a, mask b) { return !a && b; }  // b and not a
    static bool any(mask m) { return m; }
    static bool all(mask m) { return m; }
    static reg select(mask m, reg a, reg b) { return m ? a : b; }
};

}  // namespace
}  // namespace simd
}  // namespace gorvel
