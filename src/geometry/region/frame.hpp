// A region's curves in a frame: the affine map from the shape plane to
// coordinates where pixel footprints are unit cells [c, c+1] x [r, r+1].
//
// Grid: x = J^-1 (p - origin) + (0.5, 0.5), with global pixel indices (as
// grid_cell_edges maps ring vertices); a record's pixel i: x = J_i^-1 (p -
// centre_i) + (0.5, 0.5), whose footprint is the cell [0, 1]^2.  The map is
// an affine_grid's origin and Jacobian (a record's pixel has its centre as
// the origin); the grid's window is not read.  Frame coordinates reach the
// image's width, so they are carried as pairs (exact_sum) and every position
// inside a cell is formed relative to the cell.
//
// In the frame every curve is cut into pieces monotone in both x and y:
// polygon edges as they are, ellipses at their x- and y-extreme points.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/affine_grid.hpp"
#include "geometry/edge_cells.hpp"
#include "geometry/exact_sum.hpp"
#include "geometry/region/region.hpp"

namespace gorvel::region {

// An ellipse of the shape plane in the frame: centre (pairs) + M (cos t, sin t); N = M^-1.
struct frame_ellipse {
    exact_sum cx, cy;
    double m00, m01, m10, m11;
    double n00, n01, n10, n11;
    double det;  // det M; < 0 when the frame or a transform mirrors the curve
    // The parameters of the rightmost and topmost points (in [0, 2 pi)) and the
    // half-widths there: x - cx = hx cos(t - tx), y - cy = hy cos(t - ty).
    double tx, ty, hx, hy;
    // The curve as an equation in frame offsets (xi, eta) from the centre, in
    // pairs from the shape plane's exact doubles: with K = adj(M_shape) J and
    // k0, k1 its columns, |k0 xi + k1 eta|^2 = det(M_shape)^2.  Crossings are
    // solved from it, so they carry no rounding of the frame's M.
    exact_sum k0k0, k1k1, k0k1, abs_det, abs_det_j;
};

struct piece {
    std::int32_t leaf;
    bool is_arc;
    exact_sum x0, y0, x1, y1;  // start and end, in the curve's direction of travel
    std::int32_t ellipse;      // arcs: index into the frame's ellipse table
    // The curve it comes from: a segment's first vertex among all the ring
    // vertices of the region (numbered in leaf and ring order), an arc's
    // ellipse among all its ellipses (in leaf order).
    std::int32_t source;
    double t0, t1;             // arcs: parameter range, in the direction of travel (t0 < t1)
};

struct frame_pieces {
    std::vector<frame_ellipse> ellipses;
    std::vector<piece> pieces;
};

// Every leaf curve of `r` in the frame, cut into monotone pieces; false when
// the Jacobian is singular or a curve does not map to finite coordinates.
bool map_to_frame(const region& r, const affine_grid& f, frame_pieces& out);

// The same in steps, for a caller that maps the ring vertices on several
// threads: the vertices of all rings, numbered in leaf and ring order, cut
// into spans of at most max_count; map_vertices writes span's frame
// coordinates at xs[first..], ys[first..] (false: singular or not finite);
// map_to_frame then takes them from there.  Every step computes what the
// one-call form computes, bit for bit.
struct vertex_span {
    const point* p;
    std::size_t count, first;
};
std::vector<vertex_span> ring_vertex_spans(const region& r, std::size_t max_count);
bool map_vertices(const vertex_span& span, const affine_grid& f, exact_sum* xs, exact_sum* ys);
bool map_to_frame(const region& r, const affine_grid& f, const exact_sum* xs, const exact_sum* ys,
                  frame_pieces& out);

// Where a piece crosses the horizontal line y = Y (Y within the piece's
// y-range), or the vertical line x = X: one spelling of each, so that every
// use of the same crossing gets the same bits.
exact_sum x_at_y(const frame_pieces& fp, const piece& p, double Y);
exact_sum y_at_x(const frame_pieces& fp, const piece& p, double X);

}  // namespace gorvel::region
