// A running sum carried as an unevaluated pair hi + lo (double-double).
//
// A row's coverage between edges is the sum of the height steps of every edge
// piece to its left.  Summed in plain doubles, a row that leaves a polygon would
// end a few units in the last place away from 0 or 1; carried as a pair, the
// steps telescope exactly and the row reads exactly 0.0 outside and exactly 1.0
// inside, however many columns it has.
#pragma once

namespace gorvel {

struct exact_sum {
    double hi = 0.0, lo = 0.0;
};

// a + b = s + e exactly (Knuth's TwoSum, no ordering needed).
inline exact_sum two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// a - b exactly, as a pair.
inline exact_sum two_diff(double a, double b) { return two_sum(a, -b); }

inline exact_sum negated(exact_sum x) { return {-x.hi, -x.lo}; }

inline void add(exact_sum& acc, exact_sum x) {
    const exact_sum s = two_sum(acc.hi, x.hi);
    const double lo = (acc.lo + x.lo) + s.lo;
    acc = two_sum(s.hi, lo);
}

}  // namespace gorvel
