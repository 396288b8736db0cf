// Exact polygon coverage of the pixels of an affine grid.
//
// Pixel (ix, iy) of the grid has its centre at shape-plane point
// (u0 + dudx*ix) + dudy*iy, (v0 + dvdx*ix) + dvdy*iy and shares the Jacobian;
// mapped back by the inverse of that affine map (and shifted by half a pixel)
// its footprint becomes the unit cell [ix, ix+1] x [iy, iy+1], so the fraction
// of the footprint inside the polygon is the polygon's area in that cell.
#pragma once

#include <cstdint>
#include <vector>

#include "edge_cells.hpp"
#include "polygon_rings.hpp"

namespace gorvel {

struct affine_map {
    double u0, v0, dudx, dudy, dvdx, dvdy;
};

// A point's grid-frame coordinate as a pair, (a (pu - u0) + b (pv - v0)) / det
// + 0.5 in pair arithmetic: the frame coordinates reach the image's width,
// where a rounding per operation would cost several units in the last place
// of a pixel index.  Region frames map their points through the same rule.
inline exact_sum grid_frame_coordinate(double a, double pu, double u0, double b, double pv, double v0,
                                       exact_sum det) {
    const exact_sum t = plus(times(two_diff(pu, u0), a), times(two_diff(pv, v0), b));
    return plus(divided(t, det), exact_sum{0.5, 0.0});
}

// The inverse of a grid's map, prepared once per call; false when the
// Jacobian is singular.
struct cell_frame {
    affine_map map;
    exact_sum det;
    double mirror;  // -1 for a mirroring grid, which runs every ring the other way round
};

bool make_cell_frame(const affine_map& grid, cell_frame& frame);

// The polygon's vertices in the cell frame, as pairs in four arrays (x.hi,
// x.lo, y.hi, y.lo), with each ring closed by a copy of its first point after
// its last: ring k of the rings occupies points [start[k] - start[0] + k,
// start[k + 1] - start[0] + k] and the edges of the polygon are the pairs of
// points (p, p + 1) within a ring.  sign[p] is the weight the edge from point
// p carries (its ring's weight times the frame's mirror), 0 for the closing
// point of each ring, which starts no edge.  The storage belongs to the
// caller and may be raw: map_frame_points writes every coordinate in its
// range, frame_point_signs every sign.
struct frame_points {
    double *x_hi, *x_lo, *y_hi, *y_lo;
    signed char* sign;
};

// The number of points of the rings: a vertex each plus one per ring.
std::int64_t frame_point_count(const rings_view& rings);

// Writes the coordinates of points [first, last) of the rings (each depends
// on its vertex alone, so any split of the points gives the same values);
// false when one of them is not finite.  They do not need the ring weights,
// so that these can be found meanwhile.
bool map_frame_points(const rings_view& rings, const cell_frame& frame, std::int64_t first, std::int64_t last,
                      const frame_points& points);

// Writes the signs of points [first, last).  `weight` is ring_weights(rings).
void frame_point_signs(const rings_view& rings, const cell_frame& frame, const double* weight, std::int64_t first,
                       std::int64_t last, const frame_points& points);

// The edge from point p to p + 1 as polygon_grid_rows takes it; false for an
// edge that contributes nothing (horizontal, of a ring of weight 0, or the
// closing point's).
inline bool edge_from_point(const frame_points& pts, std::int64_t p, cell_edge& e) {
    return pts.sign[p] != 0 && make_cell_edge({pts.x_hi[p], pts.x_lo[p]}, {pts.y_hi[p], pts.y_lo[p]},
                                              {pts.x_hi[p + 1], pts.x_lo[p + 1]},
                                              {pts.y_hi[p + 1], pts.y_lo[p + 1]}, pts.sign[p], e);
}

// What one cell of a row receives from the edges, each sum folded in edge
// order: its areas from 0.0, its height steps (for the cells right of it)
// from a zero pair.
struct cell_sums {
    double area = 0.0;
    exact_sum step;
    bool has_area = false, touched = false;
};

// Per-thread scratch of polygon_grid_rows, reused from band to band.  A cache
// line of its own: the vectors' ends move with every event, and the threads'
// scratch sits side by side in one table.
struct alignas(64) grid_row_events {
    struct event {
        std::int64_t cell;
        double hi, lo;  // a height step hi + lo for the cells right of `cell`, else an area hi of it
        bool is_step;
    };
    std::vector<cell_edge> active;
    // A band of up to dense_cells cells with many edges (at least one for
    // every 32 cells) sums into one entry per cell, each row listing the
    // cells it touched; events left of the window's columns, and every event
    // of other bands, are kept by row and sorted by cell.
    static constexpr std::size_t dense_cells = 32768;
    std::vector<cell_sums> cells;
    std::vector<std::vector<std::int64_t>> touched;
    std::vector<std::vector<event>> rows;
};

// Whether polygon_grid_rows for rows [row0, row1) looks at edge e: a cheap
// test on the high parts that keeps every edge reaching into those rows.
inline bool edge_near_rows(const cell_edge& e, double row0, double row1) {
    return e.y1.hi >= row0 && e.y0.hi <= row1;
}

struct band_run {
    std::int64_t first, last;
};

// The bands of `rows` rows from row0, band_rows each (`bands` of them);
// `step` is 1 / band_rows, which only guesses where a search begins.
struct band_layout {
    std::int64_t row0, rows, band_rows, bands;
    double step;
};

band_layout make_band_layout(std::int64_t row0, std::int64_t rows, std::int64_t band_rows);

// The bands of rows an edge is near, [first, last] (empty when first > last),
// the edge given by the high parts of its lower and upper ends: band b holds
// the rows [row0 + b * band_rows, row0 + (b + 1) * band_rows), the last band
// of `rows` possibly shorter.  Both ends of a band's rows ascend with b, so the
// bands for which edge_near_rows holds form one run.
band_run bands_near(double bottom, double top, const band_layout& layout);

// The bands that the edge from point p is near (an empty run for one that
// contributes nothing), from the high parts alone: an edge that
// edge_from_point makes has them as its ends' high parts.
// (The sign is read first: the last point, the closing point of the last
// ring, has no point after it.)
inline band_run bands_near_point(const frame_points& pts, std::int64_t p, const band_layout& layout) {
    if (pts.sign[p] == 0) return {0, -1};
    const double a = pts.y_hi[p], b = pts.y_hi[p + 1];
    if (a == b && pts.y_lo[p] == pts.y_lo[p + 1]) return {0, -1};
    return a < b ? bands_near(a, b, layout) : bands_near(b, a, layout);
}

// The edges of each band, filed once per call so that a band finds its own
// instead of testing every edge, in two passes over any split of the points
// into consecutive ranges: count_by_band adds the bands of the edges from
// points [begin, end) to counts[b * stride]; place_by_band writes their points
// to edges[at[b * stride]], edges[at[b * stride] + 1], ... where at[b * stride]
// is where the range's share of band b begins (the counts of the bands before
// b and of the ranges before this one in band b), so the ranges may run on
// different threads and each band's edges come in point order.
void count_by_band(const frame_points& pts, const band_layout& layout, std::int64_t begin, std::int64_t end,
                   std::size_t* counts, std::size_t stride);
void place_by_band(const frame_points& pts, const band_layout& layout, std::int64_t begin, std::int64_t end,
                   std::size_t* at, std::size_t stride, std::int64_t* edges);

// Coverage of pixel rows [row0, row1) and columns [col0, col1) of the grid,
// written row by row to out (row stride col1 - col0), from the edges of the
// points edges[0 .. n) in point order: any subset of the edges that holds
// every edge near those rows (edge_near_rows).  The value of a pixel depends
// only on the edges and its global (ix, iy): any split of the rows or columns
// gives the same bits.  `scratch` is reused between calls.
void polygon_grid_rows(const frame_points& pts, const std::int64_t* edges, std::size_t n, std::int64_t row0,
                       std::int64_t row1, std::int64_t col0, std::int64_t col1, double* out,
                       grid_row_events& scratch);

}  // namespace gorvel
