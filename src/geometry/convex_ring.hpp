// Whether one ring is a convex polygon that winds once, decided exactly.
//
// A ring whose every vertex turns the same way (strictly) and whose edge
// directions go round exactly once is convex and simple: it cannot cross
// itself.  Regular polygons and sampled circles, the largest rings that
// pupils and apertures give, are such: one pass with one orientation per
// vertex settles them, where the crossing sweep sorts.  A repeated or
// collinear vertex answers false, and leaves the question to the sweep.
#pragma once

#include <cstdint>

namespace gorvel {

bool convex_and_simple(const double* u, const double* v, std::int64_t n);

}  // namespace gorvel
