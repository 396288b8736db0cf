// Exact coverage by a region of pixels that each have their own footprint.
//
// Pixel i's footprint is the parallelogram centre_i + J_i ([-1/2, 1/2]^2); in
// its frame x = J_i^-1 (p - centre_i) + (1/2, 1/2) it is the unit cell.  The
// pieces of curve near it come from the region's bucket index; each is mapped
// into the frame, cut where it turns in x or y, and clipped to the cell, which
// gives the cell's fragments.  The leaves' winding numbers are found at one
// point of the cell away from every fragment (through the index, in the shape
// plane) and carried to the cell's reference corner across the fragments; the
// exact area is then cell_coverage's.  A pixel that no curve reaches takes the
// tree's value at its centre.
//
// A nearby arc chunk only tells that its ellipse is near: the fragments are cut
// from the whole ellipse (mapped and cut at its extremes in the frame by
// map_to_frame, with the grid path's pair arithmetic), so that a pixel's
// value depends on the pixel and the region alone, never on the bucket size
// (which follows the record's footprints): any split of a record into blocks
// gives the same bits.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/region/cell_coverage.hpp"
#include "geometry/region/frame.hpp"
#include "geometry/region/region_index.hpp"

namespace gorvel::region {

struct pixel_record {
    const double *u, *v, *dudx, *dudy, *dvdx, *dvdy;
};

// Per-thread working memory.
struct pixel_scratch {
    explicit pixel_scratch(const region_index& ix, const csg_state& csg);
    winding_scratch windings;
    csg_state csg;
    std::vector<std::uint32_t> stamp;  // per piece: the pixel that last collected it
    std::vector<std::uint32_t> ellipse_stamp;
    std::uint32_t pass = 0;
    std::vector<std::int32_t> near;
    std::vector<fragment> fragments;
    // The nearby ellipses as a region of one-ellipse leaves, mapped into the
    // pixel's frame by map_to_frame (pairs, crossings by x_at_y and y_at_x).
    region near_ellipses;
    std::vector<std::int32_t> near_leaf;     // the region's leaf of each
    std::vector<std::int32_t> near_ellipse;  // and its ellipse in the index
    frame_pieces frame;
    std::vector<std::int32_t> arc_piece;  // per fragment: its piece in `frame`, -1 for a segment
    // A fragment's `source`: its shape piece in the index (a segment) or its piece in `frame` (an arc).
    std::vector<double> xs, ys, y_at;
    // For a piece client alone: a segment lying exactly along the cell's left
    // or bottom side is kept as a fragment (the value drops it: it bounds
    // nothing inside the cell, yet moving it moves the cell's area).
    bool low_sides = false;
    bool end_inside = false;  // some near piece has an end in the pixel's cell
};

// A typical footprint extent of the record (for the bucket size): the median
// of max(|dudx| + |dudy|, |dvdx| + |dvdy|) over up to 1025 evenly spread pixels
// with a finite Jacobian; 0 when there is none.
double typical_footprint(const pixel_record& p, std::int64_t n);

// Coverage of one pixel; NaN when its Jacobian is singular or not finite or
// its centre is not finite.  `sink`, when given, receives the boundary pieces
// of a pixel that some curve reaches (s.fragments are the cell's fragments then);
// `moments`, when given (and no sink is), the covered part's moments in the
// footprint's frame where fragments cross it, and is left as it was elsewhere.
double region_pixel(const region_index& ix, double u, double v, double dudx, double dudy, double dvdx, double dvdy,
                    pixel_scratch& s, piece_sink* sink = nullptr, cell_moments* moments = nullptr);

// Pixels [first, last) into out[first, last).
void region_pixels(const region_index& ix, const pixel_record& p, std::int64_t first, std::int64_t last,
                   double* out, pixel_scratch& s);

}  // namespace gorvel::region
