// The two fills behind poly_grid_contains, for the entry point, for tests and
// for callers that split the rows of one grid among threads.
#pragma once

namespace gorvel {

// One poly_grid_contains call: buffer addresses and counts, in its argument order.
struct poly_grid_args {
    unsigned long poly_x, poly_y, n_poly, grid_x, grid_y, out, nx, ny;
};

// The row-by-row scanline fill: rows in index order, each scanning every edge
// and inserting each crossing into one growing list.  When the list cannot
// grow it throws std::bad_alloc with the rows before the current one complete
// and the rest untouched.
void poly_fill_scanline(const poly_grid_args& a);

// True when values[0 .. n-1] holds no NaN and never descends.
bool ascending_without_nan(unsigned long values, unsigned long n);

// Rows [row_begin, row_end) of the same bytes as poly_fill_scanline, swept in
// ascending ordinate over edges sorted by their lower ends.  `sorted_columns`
// must be ascending_without_nan(grid_x, nx); it lets each crossing's column be
// found by bisection and each run be written as a block.  All working memory
// is taken before the first byte is written: when it cannot be had, the
// function writes nothing and returns false.  Reads the inputs, writes only
// the rows' bytes of out, and keeps no state, so disjoint row ranges may run
// on different threads.
bool poly_fill_rows(const poly_grid_args& a, unsigned long row_begin, unsigned long row_end,
                    bool sorted_columns);

}  // namespace gorvel
