// The exact area of one unit cell of a frame inside a region.
//
// The cell's value is computed from the pieces of boundary inside it (their
// fragments, in cell-local coordinates) and the leaves' winding numbers at its
// reference point, the lower-left corner perturbed to (e1, e2) with
// 0 < e2 << e1 << 1.  Crossing conventions (shared by every path):
//   - walking up (+y) across a fragment travelling with dx > 0: w += 1; dx < 0: w -= 1;
//   - walking right (+x) across one travelling up (dy > 0): w -= 1; down: w += 1;
//   - a piece crosses the line y = R + e2 iff y_lo <= R < y_hi.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/region/csg.hpp"

namespace gorvel::region {

struct fragment {
    std::int32_t leaf;
    bool is_arc;
    // What the fragment is part of, for a caller that asks cell_coverage for
    // the boundary's pieces (cell_coverage itself never reads it).
    std::int32_t source;
    double xa, ya, xb, yb;  // ends in travel order, local to the cell
    // Arcs: the frame ellipse's matrix and determinant, and the direction of
    // travel in its preimage (+1 counter-clockwise, -1 clockwise; the frame's
    // pieces always run counter-clockwise in the preimage, with t increasing).
    // The arc is rebuilt from its two ends and M alone (relative to its chord).
    double m00, m01, m10, m11, det, turn;
    // Where the piece crosses the cell's bottom side (the line y = 0 + e2 of
    // the crossing rule): -1 when the fragment starts there travelling up,
    // +1 when it ends there travelling down, 0 otherwise.  Set from the
    // crossing itself, never from the ends' y (a neighbouring crossing may
    // round onto the side too): it is the walking-right step at x = xa (-1)
    // or x = xb (+1) that carries the corner's windings right along the side.
    std::int8_t bottom;
};

// A piece of the region's boundary over one slab [x0, x1] of a cell: the part
// of fragment `fragment` (an index into the cell's fragments) over which the
// walk up through the slab goes from inside the region to outside (sign +1:
// the region lies below it) or from outside to inside (sign -1).  y0, y1 are
// the fragment's heights at x0 and x1 and `area` the integral of its height
// over [x0, x1], all as the coverage computes them.
struct boundary_piece {
    std::size_t fragment;
    double x0, x1, y0, y1, area, sign;
};

// Receives the boundary pieces of a cell, in the order of the sweep.
class piece_sink {
public:
    virtual void take(const boundary_piece& p) = 0;

protected:
    ~piece_sink() = default;
};

// The working lists of cell_coverage, kept by each thread across calls.
struct cell_work;
// This thread's (a thread-local lookup: a row loop takes it once).
cell_work& this_threads_cell_work();

// `corner_winding[leaf]` for every leaf of the region; `csg` holds the
// memberships of that same point on entry and on return.
double cell_coverage(const fragment* f, std::size_t n, const std::int32_t* corner_winding, csg_state& csg,
                     cell_work& work);
inline double cell_coverage(const fragment* f, std::size_t n, const std::int32_t* corner_winding, csg_state& csg) {
    return cell_coverage(f, n, corner_winding, csg, this_threads_cell_work());
}
// The same value, by the same operations, with every boundary piece handed to `sink`.
double cell_coverage(const fragment* f, std::size_t n, const std::int32_t* corner_winding, csg_state& csg,
                     cell_work& work, piece_sink& sink);

// The covered part of a cell in cell coordinates: its area and first moments
// (the integrals of x and of y over it), summed slab by slab from the same
// pieces the area is: area = sum sign * integral f + the slabs inside at
// their top, mx = sum sign * integral x f dx + (x1^2 - x0^2) / 2 for those,
// my = sum sign * integral f^2 / 2 dx + (x1 - x0) / 2 for those.
struct cell_moments {
    double area, mx, my;
};
// The same value, by the same operations, with the moments into `m` (set, not added to).
double cell_coverage(const fragment* f, std::size_t n, const std::int32_t* corner_winding, csg_state& csg,
                     cell_work& work, cell_moments& m);

}  // namespace gorvel::region
