// Rings that are convex polygons and keep apart, decided exactly.
//
// A ring whose every vertex turns the same way (strictly) and whose edge
// directions go round exactly once is convex and simple: it cannot cross
// itself.  Two such rings cannot meet when their boxes are apart, or when
// every vertex of one lies strictly inside the other (which then holds it
// whole, boundary and all).  Regular polygons and sampled circles, the
// largest rings that pupils and apertures give, and a few of them as holes,
// are settled so in a pass or two with one orientation per vertex (and a
// binary search per vertex of a hole), where the crossing sweep sorts.  Any
// other case (a repeated or collinear vertex, rings whose boxes meet but that
// do not nest, more than a few dozen rings) answers false and leaves the
// question to the sweep.
#pragma once

#include <cstdint>

#include "geometry/polygon_rings.hpp"

namespace gorvel {

// +1 or -1, the ring's turn, when it is convex and winds once; 0 otherwise.
int convex_turn(const double* u, const double* v, std::int64_t n);

// True when every ring is convex and winds once, and any two keep apart as above.
bool convex_rings_apart(const rings_view& rings);

}  // namespace gorvel
