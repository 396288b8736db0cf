// Exact coverage of the pixels of an affine grid by a region, row by row.
//
// A pixel's value depends only on the region and its global (ix, iy): any
// split of the rows or columns (windows, bands, threads, dask blocks) gives
// the same bits.
//
// Each row strip r <= y <= r + 1 takes the pieces that reach it (from a
// segment tree over the call's rows, built once per call: a piece is listed
// at the O(log rows) nodes that cover its rows, so no band looks at the
// pieces of other rows and a long piece costs no entry per row),
// cuts each into the cells it crosses (row lines by x_at_y, column lines by
// y_at_x, every crossing computed once and shared by the two cells it
// separates) and records where it crosses the line y = r + e2.  Sweeping the
// row from left to right, those crossings give every cell's corner windings;
// a cell without fragments takes the tree's value there (exactly 0 or 1), one
// with fragments its cell_coverage.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/region/cell_coverage.hpp"
#include "geometry/region/csg.hpp"
#include "geometry/region/frame.hpp"

namespace gorvel::region {

// The frame pieces with, for the rows of the call, the pieces that reach them.
struct compiled_grid {
    frame_pieces frame;
    csg_state csg;  // every leaf outside
    std::size_t n_leaves = 0;
    std::int64_t row0 = 0, rows = 0, col1 = 0;
    // Segment tree over rows [row0, row0 + leaves): node k covers the rows of
    // its leaves (leaves at leaves .. 2 leaves - 1); a piece is listed at the
    // nodes that exactly cover its rows.
    std::int64_t leaves = 1;
    std::vector<std::int64_t> node_start;  // 2 leaves + 1 offsets into node_pieces
    std::vector<std::int32_t> node_pieces;
    // For the derivatives alone: a horizontal segment lying exactly on a row
    // line y = R, which crosses no strip, also listed in row R and cut into
    // fragments along its cells' bottom sides (where cell_coverage hands it to
    // a piece client and the value ignores it).  Set before index_rows.
    bool flat_on_lines = false;
    explicit compiled_grid(const region& r) : csg(r), n_leaves(r.leaves.size()) {}
};

// Builds `out` for rows [row0, row0 + rows) and columns below col1 (pieces
// wholly right of col1 touch no pixel of the call); false when the region does
// not map to finite frame coordinates (or the Jacobian is singular).
bool compile_grid(const region& r, const affine_grid& frame, std::int64_t row0, std::int64_t rows,
                  std::int64_t col1, compiled_grid& out);
// The same from pieces already in out.frame (map_to_frame in steps).
void index_rows(std::int64_t row0, std::int64_t rows, std::int64_t col1, compiled_grid& out);

// Per-thread state of one call: the windings and memberships at the point
// the row sweep has reached.
struct grid_scratch {
    std::vector<std::int32_t> winding;
    csg_state csg;
    explicit grid_scratch(const compiled_grid& g) : winding(g.n_leaves, 0), csg(g.csg) {}
};

// The lists that region_grid_rows fills row by row.  Each thread keeps its
// own across calls: grown on a worker and freed by the calling thread at the
// end of a call, they made glibc trim the worker's heap, and the next call
// faulted the same pages back in (with a TLB shootdown on every core of the
// process for each trim).
struct row_buffers {
    struct crossing {
        exact_sum x;
        std::int32_t leaf, step;  // walking right across it: w += step
    };
    std::vector<crossing> crossings;
    std::vector<std::int32_t> row_pieces;
    std::vector<std::int64_t> cells;  // the cell of each fragment
    std::vector<fragment> fragments;
    std::vector<std::size_t> order;
    std::vector<fragment> sorted;
};

// Coverage of pixel rows [row0, row1) (within the compiled rows) and columns
// [col0, col1), written row by row to out (row stride col1 - col0).
void region_grid_rows(const compiled_grid& g, std::int64_t row0, std::int64_t row1, std::int64_t col0,
                      std::int64_t col1, double* out, grid_scratch& scratch);

// The same sweep for a caller that wants more than the values: `run` for the
// cells [from, to) of a row that no fragment reaches (the region's value
// there is `inside`), `cell` for a cell with fragments, with the arguments
// that cell_coverage takes (the fragments' `source` is their frame piece).
class cell_visitor {
public:
    virtual void run(std::int64_t row, std::int64_t from, std::int64_t to, bool inside) = 0;
    virtual void cell(std::int64_t row, std::int64_t col, const fragment* f, std::size_t n,
                      const std::int32_t* corner_winding, csg_state& csg, cell_work& work) = 0;

protected:
    ~cell_visitor() = default;
};
void visit_grid_rows(const compiled_grid& g, std::int64_t row0, std::int64_t row1, std::int64_t col0,
                     std::int64_t col1, grid_scratch& scratch, cell_visitor& visitor);

}  // namespace gorvel::region
