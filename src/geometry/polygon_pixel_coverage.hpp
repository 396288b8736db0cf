// Exact polygon coverage of pixels that each have their own Jacobian.
//
// Each pixel's footprint is its own parallelogram, so the polygon is mapped into
// the pixel's frame (the inverse of its Jacobian about its centre, shifted by
// half a pixel), where the footprint is the unit cell [0, 1] x [0, 1], and the
// edges that reach the cell add their exact areas to it.  Rings whose bounding
// box misses the footprint's are skipped.
#pragma once

#include <cstdint>
#include <vector>

#include "polygon_rings.hpp"

namespace gorvel {

struct pixel_arrays {
    const double *u, *v, *dudx, *dudy, *dvdx, *dvdy;
};

// Per call: the rings' weights and bounding boxes.
struct ring_table {
    std::vector<double> weight;
    std::vector<bounds> box;
};
ring_table make_ring_table(const rings_view& rings);

// Coverage of one pixel; NaN when its Jacobian is singular or not finite, its
// centre is not finite, or a vertex near it does not map to a finite position
// in its frame.
double polygon_pixel_coverage_1(const rings_view& rings, const ring_table& table, double u, double v,
                                double dudx, double dudy, double dvdx, double dvdy);

// Pixels [first, last) into out[first, last).
void polygon_pixel_coverage(const rings_view& rings, const ring_table& table, const pixel_arrays& pixels,
                            std::int64_t first, std::int64_t last, double* out);

}  // namespace gorvel
