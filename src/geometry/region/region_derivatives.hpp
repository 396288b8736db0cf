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
// A vertical piece bounds no slab: moving it sideways moves the area by the
// jump of the covered height across it, integral V_x dy (cell_coverage
// reports it with x0 == x1).  Where the boundary is not smooth the pieces
// are those of the value: a vertex exactly on a cell side belongs to the
// pieces on each side of it; a segment exactly along a pixel edge to the cell
// above it or right of it (a row line's are cut into the row above's
// fragments for this pass alone, compiled_grid::flat_on_lines; a record's
// along a footprint's left or bottom side are kept, pixel_scratch::low_sides); coincident
// pieces count as the walk counts them.  Every term is a product of finite
// numbers: never NaN or inf.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/affine_grid.hpp"
#include "geometry/region/program_tangent.hpp"
#include "geometry/region/region_grid.hpp"
#include "geometry/region/region_pixels.hpp"

namespace gorvel::region {

// Per ring vertex, the one after it along its ring.
std::vector<std::int32_t> next_vertices(const region& r);

// A run of the sweep's terms of a gradient, in the shape plane: a vertex's
// (its number; the gradient of its u and v), and an ellipse's or the grid's
// (`slot` the number of vertices + the ellipse's number, or the grid's own
// slot; c its centre's u, v and M's m00, m01, m10, m11).
struct vertex_term {
    std::int64_t slot;
    double u, v;
};
struct gradient_term {
    std::int64_t slot;
    double c[6];
};

// The vertices' slots fall into this many buckets of consecutive slots, each
// summed on its own: no slot is in two, so every slot's terms are still added
// in the order of the lists, whatever the threads.
constexpr std::size_t gradient_buckets = 64;

// One band's (or block's) terms, in the order of its sweep; once bucketed,
// the vertices' terms stably sorted by bucket (bucket k in
// [bucket_ends[k - 1], bucket_ends[k]), bucket_ends[-1] taken as 0).
struct gradient_terms {
    std::vector<vertex_term> vertices;
    std::vector<gradient_term> curves;
    std::array<std::uint32_t, gradient_buckets> bucket_ends{};
};

// Moves `from`'s terms into `to`, its vertices' stably sorted by bucket; `from` is left empty for reuse.
void bucket_terms(gradient_terms& from, std::size_t n_vertices, gradient_terms& to);

// Adds bucket k's vertex terms of every (bucketed) list, in list order, into
// sums[slot] (u, v): out.vertices, zeroed, as gather_gradient fills it.
void gather_bucket(const std::vector<gradient_terms>& lists, std::size_t k, point* sums);

// The ellipses' and the grid's terms of every list, added in list order, into
// out.ellipses (zero where no term is); into *grid, when given, those of the
// grid's own slot (n_vertices + n_ellipses).
void gather_curves(const std::vector<gradient_terms>& lists, std::size_t n_vertices, std::size_t n_ellipses,
                   curve_motion& out, std::array<double, 6>* grid = nullptr);

// The whole gradient with respect to the curves' coordinates from bucketed
// lists, on the calling thread: every bucket, then the curves.
void gather_gradient(const std::vector<gradient_terms>& lists, std::size_t n_vertices, std::size_t n_ellipses,
                     curve_motion& out, std::array<double, 6>* grid = nullptr);

// A grid moving along t = (d origin_u, d origin_v, d dudx, d dudy, d dvdx,
// d dvdy) moves every point of the frame x = J^-1 (p - origin) + 1/2 by
// V(x) = dc + L (x - (1/2, 1/2)), dc = -J^-1 d origin, L = -J^-1 dJ: that
// (dc, L) as an ellipse's motion is written (dc0, dc1, L00, L01, L10, L11).
std::array<double, 6> grid_motion(const double* t, const affine_grid& f);
// The transpose: the grid slot's terms as the gradient with respect to t, into out[0..5].
void grid_gradient(const std::array<double, 6>& terms, const affine_grid& f, double* out);

// Grids: the derivative images of rows [row0, row1), columns [col0, col1)
// (row stride col1 - col0) for curves moving by `m` and, when `grid` is
// given, the frame by that grid_motion.
void tangent_rows(const compiled_grid& g, const affine_grid& f, const curve_motion& m,
                  const std::array<double, 6>* grid, const std::vector<std::int32_t>& next, std::int64_t row0,
                  std::int64_t row1, std::int64_t col0, std::int64_t col1, double* out, grid_scratch& s);

// The terms of sum_pixels upstream * d coverage for rows [row0, row1),
// appended to `to` in the order of the rows' sweep; `upstream` has the
// stride col1 - col0 and starts at row0.  `grid_slot`: the slot of the
// grid's own motion's terms, -1 for none.
void gradient_rows(const compiled_grid& g, const affine_grid& f, const std::vector<std::int32_t>& next,
                   std::int64_t row0, std::int64_t row1, std::int64_t col0, std::int64_t col1,
                   const double* upstream, gradient_terms& to, std::int64_t grid_slot, grid_scratch& s);

// Records: what the index's pieces and ellipses are in the region (a
// segment's first vertex, -1 for an arc; an index ellipse's number among the
// region's).
struct index_sources {
    std::vector<std::int32_t> piece_vertex;
    std::vector<std::int32_t> ellipse;
};
index_sources sources_of(const region& r, const region_index& ix);

// The derivative of pixel i's coverage (NaN where the coverage is NaN).
double pixel_tangent(const region_index& ix, const index_sources& src, const std::vector<std::int32_t>& next,
                     const curve_motion& m, const pixel_record& p, std::int64_t i, pixel_scratch& s);

// upstream * the derivative of pixel i's coverage, as terms appended to `to`
// (none where the coverage is NaN).
void pixel_gradient(const region_index& ix, const index_sources& src, const std::vector<std::int32_t>& next,
                    const pixel_record& p, std::int64_t i, double upstream, pixel_scratch& s,
                    gradient_terms& to);

}  // namespace gorvel::region
