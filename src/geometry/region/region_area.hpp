// The exact area of a region: its coverage of the cells of a virtual square
// grid over its bounds, summed as a pair, times the cell's area.  Every cell's
// value is the exact area of the cell inside the region up to rounding, so the
// sum is exact up to a few roundings per boundary cell.
#pragma once

#include <cstdint>

#include "geometry/exact_sum.hpp"
#include "geometry/region/region_bounds.hpp"
#include "geometry/region/region_pixels.hpp"

namespace gorvel::region {

struct area_grid {
    double u0, v0, size;  // cell (i, j) is [u0 + i size, u0 + (i + 1) size] x [v0 + j size, ...]
    std::int64_t cols, rows;
};

// The region moved by (-du, -dv): the area is computed about the middle of
// the bounds, where the virtual cells tile without rounding of far-off
// coordinates (every vertex lies within its box, so most of these differences
// are exact).
void move_to_origin(region& r, double du, double dv);

// The region with u scaled by `fu` and v by `fv`, powers of two: every
// coordinate and matrix entry is multiplied exactly (the region is first
// moved to the origin, and the factors bring its box towards unit size).
void scale_by(region& r, double fu, double fv);

// The powers of two (of u and of v) to scale a region with this box by before
// its area is computed: (0, 0), no scaling, for a box whose sides lie between
// 2^-64 and 2^64 and within 2^32 of each other, where the square cells'
// arithmetic neither overflows nor underflows nor loses a thin region in
// rounding; else minus each side's binary exponent, so that the box is of
// unit size.  Only regions past those limits (which read NaN before) are
// scaled, so every other area keeps its bits.
struct area_scale {
    int u = 0, v = 0;
};
area_scale area_scale_for(const box& b);

// A few times sqrt(pieces) cells across the box's longer side, between 16 and
// 2048; no cell when the box is empty or flat.
area_grid area_grid_for(const box& b, std::size_t pieces);

// The cells of rows [first, first + count) added into `sum` (in units of one cell).
void area_rows(const region_index& ix, const area_grid& g, std::int64_t first, std::int64_t count,
               pixel_scratch& s, exact_sum& sum);

}  // namespace gorvel::region
