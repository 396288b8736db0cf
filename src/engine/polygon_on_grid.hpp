// A polygon mask on the pixel centres of a window: the grid whose column
// abscissae are the global column indices col0 .. col0 + cols - 1 and whose
// row ordinates are the global row indices row0 .. row0 + rows - 1.  The
// polygon's vertices are given in the shape plane and mapped into those grid
// coordinates once per call (to_grid), in the default floating-point
// environment like everything else here.
//
// Rows are independent, so each band of rows is one call of the geometry's
// poly_grid_contains on that band's ordinates, with a crossing list of its
// own; the bytes equal a single call over the whole window.  On an exception
// (MemoryError from a crossing list, KeyboardInterrupt) the rows of completed
// bands are written, the others are as they were: callers treat the output
// as unspecified.
#pragma once

#include "engine/tiling.hpp"
#include "geometry/affine_grid.hpp"

namespace gorvel::engine {

void polygon_on_grid(unsigned long poly_u, unsigned long poly_v, unsigned long n_poly,
                     const affine_grid& grid, unsigned long out, const tiling& how);

}  // namespace gorvel::engine
