// The exact side of a point with respect to a line through two others.
//
// orientation(a, b, c) is the sign of (b - a) x (c - a): +1 when c lies to the
// left of the line from a to b, -1 to its right, 0 on it.  The sign is that of
// the exact determinant of the doubles given, never of a rounded one: a
// decision built on it (whether two edges cross) cannot depend on rounding.
//
// A plain evaluation whose rounding error cannot change the sign settles almost
// every call; the rest sum the determinant's sixteen exact products (each
// difference as a pair, each product of parts by two_product) into a
// non-overlapping expansion whose largest part carries the sign.  That sum is
// exact while no product overflows and every product's rounding error is a
// normal double or zero: a triple whose largest coordinate exceeds 2^450 in
// magnitude is scaled down by 2^-600 first, one within 2^-450 of zero up by
// 2^600 (powers of two: exact), and then every nonzero coordinate of at least
// 2^-485 (2^115 for a triple scaled down) keeps the sign exact: all but triples
// that mix coordinates some 10^146 apart in magnitude.
#pragma once

#include <cmath>

#include "geometry/exact_sum.hpp"

namespace gorvel {

namespace orientation_detail {

// Adds b to the expansion e[0..n) (non-overlapping, increasing magnitude),
// keeping it so; returns the new length.
inline int grow(double* e, int n, double b) {
    double q = b;
    for (int i = 0; i < n; ++i) {
        const exact_sum s = two_sum(q, e[i]);
        q = s.hi;
        e[i] = s.lo;
    }
    e[n] = q;
    return n + 1;
}

inline int sign_of(double x) { return (x > 0.0) - (x < 0.0); }

[[gnu::noinline]] inline int exact_orientation(double au, double av, double bu, double bv, double cu, double cv) {
    // The sweep asks most often about a point that is one of the other two.
    if ((cu == au && cv == av) || (cu == bu && cv == bv) || (au == bu && av == bv)) return 0;
    const double largest = std::fmax(std::fmax(std::fmax(std::fabs(au), std::fabs(av)), std::fmax(std::fabs(bu), std::fabs(bv))),
                                     std::fmax(std::fabs(cu), std::fabs(cv)));
    if (largest == 0.0) return 0;
    const double scale = largest > 0x1p450 ? 0x1p-600 : largest < 0x1p-450 ? 0x1p600 : 1.0;
    au *= scale, av *= scale, bu *= scale, bv *= scale, cu *= scale, cv *= scale;
    const exact_sum x1 = two_diff(bu, au), y2 = two_diff(cv, av), y1 = two_diff(bv, av), x2 = two_diff(cu, au);
    const double bu_au[2] = {x1.hi, x1.lo}, cv_av[2] = {y2.hi, y2.lo};
    const double bv_av[2] = {y1.hi, y1.lo}, cu_au[2] = {x2.hi, x2.lo};
    double e[33];
    int n = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const exact_sum p = two_product(bu_au[i], cv_av[j]);
            n = grow(e, n, p.hi);
            n = grow(e, n, p.lo);
            const exact_sum q = two_product(bv_av[i], cu_au[j]);
            n = grow(e, n, -q.hi);
            n = grow(e, n, -q.lo);
        }
    for (int i = n - 1; i >= 0; --i)
        if (e[i] != 0.0) return sign_of(e[i]);
    return 0;
}

}  // namespace orientation_detail

inline int orientation(double au, double av, double bu, double bv, double cu, double cv) {
    const double left = (bu - au) * (cv - av);
    const double right = (bv - av) * (cu - au);
    const double det = left - right;
    // Shewchuk's first bound, (3 + 16 eps) eps of the magnitudes: beyond it
    // the rounded determinant has the exact one's sign, as long as every
    // step is finite and no product lies near the subnormals (where rounding
    // errors are no longer relative).
    const double magnitude = std::fabs(left) + std::fabs(right);
    const double bound = 3.3306690738754716e-16 * magnitude;
    if (magnitude >= 0x1p-900 && magnitude <= 0x1p1000) {
        if (det > bound) return 1;
        if (-det > bound) return -1;
    }
    return orientation_detail::exact_orientation(au, av, bu, bv, cu, cv);
}

}  // namespace gorvel
