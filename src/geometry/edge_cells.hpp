// The exact area that one polygon edge contributes to the cells of a row.
//
// Cells are unit squares [c, c+1] x [r, r+1] of a frame where pixel footprints
// are exactly those squares.  By Green's theorem the winding-weighted area of a
// polygon inside a cell is the sum over its edges of the signed area between
// each edge and the cell's right side: an edge piece of height dy that lies
// wholly left of a cell adds dy to it, one that crosses it adds the trapezoid
// between the piece and the cell's right side, and one right of it adds
// nothing.  Every edge therefore contributes exact areas to the few cells it
// crosses in each row and one height step to all cells right of it.
//
// Every value below is computed from the edge alone and the integer position
// of the cell or row boundary, never accumulated along the edge, so a cell's
// contributions do not depend on which rows or columns a call asks for: a
// window of an image, a band of rows on another thread and the whole image get
// the same bits.
#pragma once

#include <cmath>
#include <cstdint>

#include "exact_sum.hpp"

namespace gorvel {

// An edge with y0 < y1; sign is +1 or -1 and carries the ring's weight and the
// direction the ring runs the edge in.  dxdy is computed once per edge so every
// row strip evaluates it identically.
struct cell_edge {
    double x0, y0, x1, y1, dxdy, sign;
};

// The edge from (ax, ay) to (bx, by) with weight `weight`; false for a
// horizontal edge (or a NaN ordinate), which contributes nothing.
inline bool make_cell_edge(double ax, double ay, double bx, double by, double weight, cell_edge& e) {
    if (ay < by) {
        e = {ax, ay, bx, by, 0.0, weight};
    } else if (by < ay) {
        e = {bx, by, ax, ay, 0.0, -weight};
    } else {
        return false;
    }
    e.dxdy = (e.x1 - e.x0) / (e.y1 - e.y0);
    return true;
}

// The part of an edge inside the strip r <= y <= r+1: x in the frame, y relative
// to the strip (exact: y and r are within a factor 2 of each other for r >= 1).
struct strip_piece {
    double xa, ya, xb, yb;  // ya < yb
};

inline double clamp_between(double value, double a, double b) {
    const double lo = a < b ? a : b, hi = a < b ? b : a;
    return value < lo ? lo : (value > hi ? hi : value);
}

// The edge's piece inside row strip r; false when the edge misses the strip
// (or touches it only along a boundary).  Requires r >= 0.
inline bool piece_in_strip(const cell_edge& e, double r, strip_piece& p) {
    const double top = r + 1.0;
    if (!(e.y1 > r && e.y0 < top)) return false;
    const double ya = e.y0 > r ? e.y0 : r;
    const double yb = e.y1 < top ? e.y1 : top;
    // x at a strip boundary always from the edge's lower end, in this order, so
    // the pieces of two neighbouring strips meet at the same point.
    const double xa = ya == e.y0 ? e.x0 : clamp_between(e.x0 + (ya - e.y0) * e.dxdy, e.x0, e.x1);
    const double xb = yb == e.y1 ? e.x1 : clamp_between(e.x0 + (yb - e.y0) * e.dxdy, e.x0, e.x1);
    p = {xa, ya - r, xb, yb - r};
    return p.ya < p.yb;
}

// Cell indices of a far-off piece are held at +-2^62 so they stay exact integers.
inline std::int64_t cell_index(double c) {
    constexpr double limit = 4611686018427387904.0;
    return static_cast<std::int64_t>(c < -limit ? -limit : (c > limit ? limit : c));
}

// Feeds sink.area(cell, value) for every cell c0 <= cell < c1 that the piece
// crosses, in ascending order, then sink.step(cell, height) once: the height
// step (exact, as a pair) that every cell right of `cell` receives, where
// `cell` is the last cell the piece crosses (it may lie left of c0); no step
// when that cell is at or right of c1, since no cell of the row is right of it.
template <class Sink>
inline void edge_piece_cells(const strip_piece& p, double sign, std::int64_t c0, std::int64_t c1, Sink& sink) {
    // From the left end to the right end; y is monotonic along the piece.
    const bool rightward = p.xa <= p.xb;
    const double xl = rightward ? p.xa : p.xb, yl = rightward ? p.ya : p.yb;
    const double xr = rightward ? p.xb : p.xa, yr = rightward ? p.yb : p.ya;
    const double last = xr > xl ? std::ceil(xr) - 1.0 : std::floor(xl);
    const std::int64_t c_last = cell_index(last);
    const std::int64_t c_first = cell_index(std::floor(xl));
    const double slope = xr > xl ? (yr - yl) / (xr - xl) : 0.0;
    // y where the piece crosses the cell boundary x = k (xl < k < xr).
    auto y_at = [&](double k) { return clamp_between(yl + (k - xl) * slope, yl, yr); };
    const std::int64_t from = c_first > c0 ? c_first : c0;
    const std::int64_t to = c_last < c1 - 1 ? c_last : c1 - 1;
    for (std::int64_t c = from; c <= to; ++c) {
        const double k = static_cast<double>(c);
        const bool starts_here = c == c_first;
        const bool ends_here = c == c_last;
        const double x_in = starts_here ? xl - k : 0.0;
        const double y_in = starts_here ? yl : y_at(k);
        const double x_out = ends_here ? xr - k : 1.0;
        const double y_out = ends_here ? yr : y_at(k + 1.0);
        // The height of the piece left of this cell, then the trapezoid inside it.
        const double left = std::fabs(y_in - yl);
        const double inside = std::fabs(y_out - y_in) * (1.0 - (x_in + x_out) * 0.5);
        sink.area(c, sign * (left + inside));
    }
    if (c_last < c1) {
        const exact_sum height = two_diff(p.yb, p.ya);
        sink.step(c_last, sign > 0.0 ? height : negated(height));
    }
}

// A coverage value held to [0, 1]: for rings that satisfy ring_weights' rule the
// exact value lies in [0, 1], so this only removes rounding (and turns -0.0 into 0.0).
inline double unit_clamp(double c) { return c > 0.0 ? (c < 1.0 ? c : 1.0) : 0.0; }

}  // namespace gorvel
