// The centroid of the covered part of each pixel of a grid.
//
// The covered part's area and first moments come from the same slab sweep
// as the coverage (cell_coverage's cell_moments), in the cell's coordinates;
// the centroid maps to the shape plane as every frame point does, p = origin
// + J (x - 1/2) for the global frame point x.
#pragma once

#include <cstdint>

#include "geometry/affine_grid.hpp"
#include "geometry/region/region_grid.hpp"
#include "geometry/region/region_pixels.hpp"

namespace gorvel::region {

// The centroid in the cell's coordinates of a cell that reads `value` with
// moments `m`: the cell's centre where it reads 1 (what it misses moves the
// centroid by less than its rounding) or where the moments' own area rounds
// to nothing or less, and never outside the cell.
struct cell_point_xy {
    double x, y;
};
cell_point_xy cell_centroid(const cell_moments& m, double value);

// Record pixel i: its coverage (region_pixel's, bit for bit) into coverage[i], the
// centroid into u[i], v[i] (NaN where the coverage is 0 or NaN).
void pixel_centroid(const region_index& ix, const pixel_record& p, std::int64_t i, pixel_scratch& s,
                    double* coverage, double* u, double* v);

// Rows [row0, row1), columns [col0, col1) (row stride col1 - col0): the
// coverage, bit for bit region_grid_rows', into `coverage`, and the
// centroid's u and v into `u`, `v` (NaN where the coverage is 0).
void centroid_rows(const compiled_grid& g, const affine_grid& f, std::int64_t row0, std::int64_t row1,
                   std::int64_t col0, std::int64_t col1, double* coverage, double* u, double* v, grid_scratch& s);

}  // namespace gorvel::region
