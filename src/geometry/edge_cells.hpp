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

// Frame coordinates reach the image's width, where one unit in the last place
// is already 1e-12 of a pixel at 8192 columns; they are therefore carried as
// pairs hi + lo, and every position inside a cell is formed as (hi - c) + lo,
// whose first difference is exact.
inline bool greater(exact_sum a, double b) { return a.hi > b || (a.hi == b && a.lo > 0.0); }
inline bool less(exact_sum a, double b) { return a.hi < b || (a.hi == b && a.lo < 0.0); }
inline bool less(exact_sum a, exact_sum b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }
inline double offset(exact_sum a, double c) { return (a.hi - c) + a.lo; }

// The integer c with c <= a < c + 1, and the one with c - 1 < a <= c.
inline double floor_of(exact_sum a) {
    const double f = std::floor(a.hi);
    return f == a.hi && a.lo < 0.0 ? f - 1.0 : f;
}
inline double ceil_of(exact_sum a) {
    const double c = std::ceil(a.hi);
    return c == a.hi && a.lo > 0.0 ? c + 1.0 : c;
}

// An edge with y0 < y1; sign is +1 or -1 and carries the ring's weight and the
// direction the ring runs the edge in.  dxdy and dx are computed once per edge
// so every row strip evaluates them identically (dxdy only where it is read).
struct cell_edge {
    exact_sum x0, y0, x1, y1;
    double dxdy, dx, sign;
};

// The edge from a to b with weight `weight`; false for a horizontal edge (or a
// NaN ordinate), which contributes nothing.
inline bool make_cell_edge(exact_sum ax, exact_sum ay, exact_sum bx, exact_sum by, double weight, cell_edge& e) {
    if (less(ay, by)) {
        e = {ax, ay, bx, by, 0.0, 0.0, weight};
    } else if (less(by, ay)) {
        e = {bx, by, ax, ay, 0.0, 0.0, -weight};
    } else {
        return false;
    }
    e.dx = (e.x1.hi - e.x0.hi) + (e.x1.lo - e.x0.lo);
    // dxdy serves edge_x_at, which piece_in_strip asks only about the integer
    // ordinates in [y0, y1]: an edge between two integers (most of a finely
    // sampled ring) skips the division.  Below 2^52 the integers are exact.
    const double f = std::floor(e.y0.hi);
    const bool between_integers = std::fabs(e.y0.hi) < 0x1p52 && std::fabs(e.y1.hi) < 0x1p52 &&
                                  greater(e.y0, f) && less(e.y1, f + 1.0);
    if (!between_integers) e.dxdy = e.dx / ((e.y1.hi - e.y0.hi) + (e.y1.lo - e.y0.lo));
    return true;
}

// The part of an edge inside the strip r <= y <= r+1: x in the frame (a pair),
// y relative to the strip.
struct strip_piece {
    exact_sum xa;
    double ya;
    exact_sum xb;
    double yb;  // ya < yb
};

inline double clamp_between(double value, double a, double b) {
    const double lo = a < b ? a : b, hi = a < b ? b : a;
    return value < lo ? lo : (value > hi ? hi : value);
}

// x where the edge crosses the row boundary Y, always from the edge's lower
// end and in this order, so the pieces of two neighbouring strips meet at the
// same point.
inline exact_sum edge_x_at(const cell_edge& e, double Y) {
    const double t = clamp_between(((Y - e.y0.hi) - e.y0.lo) * e.dxdy, 0.0, e.dx);
    const exact_sum s = two_sum(e.x0.hi, t);
    return two_sum(s.hi, s.lo + e.x0.lo);
}

// The edge's piece inside row strip r; false when the edge misses the strip
// (or touches it only along a boundary).
inline bool piece_in_strip(const cell_edge& e, double r, strip_piece& p) {
    const double top = r + 1.0;
    if (!(greater(e.y1, r) && less(e.y0, top))) return false;
    if (greater(e.y0, r)) {
        p.xa = e.x0;
        p.ya = offset(e.y0, r);
    } else {
        p.xa = edge_x_at(e, r);
        p.ya = 0.0;
    }
    if (less(e.y1, top)) {
        p.xb = e.x1;
        p.yb = offset(e.y1, r);
    } else {
        p.xb = edge_x_at(e, top);
        p.yb = 1.0;
    }
    return p.ya < p.yb;
}

// Cell indices of a far-off piece are held at +-2^62 so they stay exact integers.
inline std::int64_t cell_index(double c) {
    constexpr double limit = 4611686018427387904.0;
    return static_cast<std::int64_t>(c < -limit ? -limit : (c > limit ? limit : c));
}

inline double unit_interval(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Feeds sink.area(cell, value) for every cell c0 <= cell < c1 that the piece
// crosses, in ascending order, then sink.step(cell, height) once: the height
// step (exact, as a pair) that every cell right of `cell` receives, where
// `cell` is the last cell the piece crosses (it may lie left of c0); no step
// when that cell is at or right of c1, since no cell of the row is right of it.
template <class Sink>
inline void edge_piece_cells(const strip_piece& p, double sign, std::int64_t c0, std::int64_t c1, Sink& sink) {
    // From the left end to the right end; y is monotonic along the piece.
    const bool rightward = !less(p.xb, p.xa);
    const exact_sum xl = rightward ? p.xa : p.xb, xr = rightward ? p.xb : p.xa;
    const double yl = rightward ? p.ya : p.yb, yr = rightward ? p.yb : p.ya;
    const bool wide = less(xl, xr);
    const double first = floor_of(xl);
    const double last = wide ? ceil_of(xr) - 1.0 : first;
    const std::int64_t c_first = cell_index(first), c_last = cell_index(last);
    const double width = (xr.hi - xl.hi) + (xr.lo - xl.lo);
    // Only a piece across several cells meets a cell side inside it (y_at).
    const double slope = wide && c_last != c_first ? (yr - yl) / width : 0.0;
    // y where the piece crosses the cell boundary x = k (xl < k < xr).
    auto y_at = [&](double k) { return clamp_between(yl + ((k - xl.hi) - xl.lo) * slope, yl, yr); };
    const std::int64_t from = c_first > c0 ? c_first : c0;
    const std::int64_t to = c_last < c1 - 1 ? c_last : c1 - 1;
    for (std::int64_t c = from; c <= to; ++c) {
        const double k = static_cast<double>(c);
        const bool starts_here = c == c_first;
        const bool ends_here = c == c_last;
        const double x_in = starts_here ? unit_interval(offset(xl, k)) : 0.0;
        const double y_in = starts_here ? yl : y_at(k);
        const double x_out = ends_here ? unit_interval(offset(xr, k)) : 1.0;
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
