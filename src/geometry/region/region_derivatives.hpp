// Derivatives of a grid's coverage by a region with respect to the region's curves.
//
// In a slab [x0, x1] of a cell, the covered area is the sum over the
// boundary pieces of sign * integral of their height (cell_coverage.hpp);
// when the curves move with velocity V, a piece y = f(x) moves the area by
// sign * integral_{x0}^{x1} (V_y - f'(x) V_x) dx (the slab's ends and the
// cell's sides do not move to first order).  Every curve moves affinely in
// the frame: a polygon edge by the linear interpolation of its two
// vertices' velocities, an ellipse c + M u by V(p) = dc + L (p - c) with L =
// dM M^-1.  The integral then needs only the piece's ends and the integral
// under it, which the coverage computes anyway: integral f' x dx = [x f] -
// integral f dx, integral f f' dx = [f^2 / 2].
//
// Where the boundary is not smooth the pieces are those of the value: a
// vertex exactly on a cell side belongs to the pieces on each side of it; a
// piece that runs exactly along a cell's bottom or top side bounds no slab
// of the cell and moves nothing (the derivative from the pieces that meet
// it); coincident pieces count once, as the walk counts them.  Every term is
// a product of finite numbers: never NaN or inf.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/affine_grid.hpp"
#include "geometry/region/program_tangent.hpp"
#include "geometry/region/region_grid.hpp"

namespace gorvel::region {

// The curves' motion in a frame (x = J^-1 (p - origin) + 1/2): per ring
// vertex its velocity, per ellipse (dc, L) as (dc0, dc1, L00, L01, L10, L11).
struct frame_motion {
    std::vector<point> vertices;
    std::vector<std::array<double, 6>> ellipses;
};

// `m` (shape-plane velocities) in the frame of `f`, whose ellipses `fp` holds.
void motion_in_frame(const curve_motion& m, const affine_grid& f, const frame_pieces& fp, frame_motion& out);

// Per ring vertex, the one after it along its ring.
std::vector<std::int32_t> next_vertices(const region& r);

// The derivative images of rows [row0, row1), columns [col0, col1) (row stride col1 - col0).
void tangent_rows(const compiled_grid& g, const frame_motion& m, const std::vector<std::int32_t>& next,
                  std::int64_t row0, std::int64_t row1, std::int64_t col0, std::int64_t col1, double* out,
                  grid_scratch& s);

// One row's terms of a gradient: `slot` a vertex (its number) or an ellipse
// (the number of vertices + its number), with the coefficients of its motion
// in the frame (a vertex's two velocity components, or an ellipse's six).
struct gradient_term {
    std::int64_t slot;
    double c[6];
};

// The terms of sum_pixels upstream * d coverage for rows [row0, row1): each
// row's into rows[row - rows_origin], in the order of the row's sweep.
// `upstream` has the stride col1 - col0 and starts at row0.
void gradient_rows(const compiled_grid& g, const std::vector<std::int32_t>& next, std::int64_t row0,
                   std::int64_t row1, std::int64_t col0, std::int64_t col1, const double* upstream,
                   std::int64_t rows_origin, std::vector<std::vector<gradient_term>>& rows, grid_scratch& s);

// The gradient terms of every row, added in row order, as a gradient with
// respect to the curves' shape-plane coordinates (zero where no term is).
void gather_gradient(const std::vector<std::vector<gradient_term>>& rows, const affine_grid& f,
                     const frame_pieces& fp, std::size_t n_vertices, std::size_t n_ellipses, curve_motion& out);

}  // namespace gorvel::region
