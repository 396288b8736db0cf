// A region's curves in the shape plane, bucketed for local questions: which
// pieces of curve come near a footprint, and the leaves' winding numbers at a
// point, each at a cost that grows with the pieces near the point rather than
// with all of them.
//
// Every curve is cut into pieces monotone in u and in v (polygon edges as they
// are; ellipses at their u- and v-extreme points, then into chunks about one
// bucket long).  A uniform grid of square buckets covers the pieces' bounding
// box; every bucket lists the pieces whose box reaches it.
//
// Each bucket has a reference point (u_ref, v_ref) inside it, taken as
// perturbed to (u_ref + e1, v_ref + e2) with 0 < e2 << e1 << 1 (the convention
// of cell_coverage.hpp), and the winding numbers of the leaves there, found by
// one sweep along the line v = v_ref of each bucket row: a piece crosses it iff
// v_lo <= v_ref < v_hi, and counts as left of the reference iff its crossing
// abscissa X <= u_ref.  The windings at any other point p of the bucket are the
// reference's carried along v = v_ref to p's abscissa and then along u = p_u to
// p, across the bucket's own pieces, with the same crossing functions, so that
// the sweep and the carry agree on every crossing.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/region/csg.hpp"
#include "geometry/region/region.hpp"

namespace gorvel::region {

struct shape_piece {
    std::int32_t leaf;
    std::int32_t ellipse;       // -1 for a polygon edge, else an index into region_index::ellipses
    double u0, v0, u1, v1;      // start and end, in the curve's direction of travel
    double t0, t1;              // arcs: parameter range (t0 < t1, within one quarter between extremes)
    double umin, umax, vmin, vmax;
};

struct winding_entry {
    std::int32_t leaf;
    std::int32_t winding;
};

struct region_index {
    std::int32_t n_leaves = 0;
    std::vector<ellipse> ellipses;    // every ellipse of every leaf
    std::vector<std::int32_t> ellipse_leaf;
    std::vector<shape_piece> pieces;
    double u_min = 0.0, v_min = 0.0, size = 1.0;  // bucket (i, j) is [u_min + i size, ...) x [v_min + j size, ...)
    double inv_size = 1.0;                        // every bucket index is found by (x - min) * inv_size
    std::int64_t cols = 0, rows = 0;              // 0 when the region has no curve
    std::vector<std::int64_t> bucket_start;       // CSR over buckets (j * cols + i) into bucket_pieces
    std::vector<std::int32_t> bucket_pieces;
    // Per bucket row j: the non-zero reference windings of its buckets, the
    // ones of bucket i at row_windings[j][winding_start[j * (cols + 1) + i] ...].
    std::vector<std::int64_t> winding_start;
    std::vector<std::vector<winding_entry>> row_windings;
    std::vector<std::uint8_t> bucket_value;       // the tree at each bucket's reference point
    std::vector<std::uint8_t> bucket_deep;        // no curve in the bucket nor in any of its neighbours
    bool outside_value = false;                   // the tree where every winding is 0

    double u_ref(std::int64_t i) const;
    double v_ref(std::int64_t j) const;
};

// The pieces and buckets of `r`, with buckets of about `bucket_hint` (0: chosen
// from the pieces alone); false when a curve does not have finite
// coordinates.  The reference windings are left to index_rows.  Throws
// std::bad_alloc when the index cannot be held.
bool prepare_index(const region& r, double bucket_hint, region_index& out);

// The reference windings and values of bucket rows [first, first + count);
// rows are independent, so they may run on several threads, each with its own
// csg (all-false on entry and on return).
void index_rows(region_index& ix, std::int64_t first, std::int64_t count, csg_state& csg);

// Bucket of a point (clamped to the grid); false when the point lies outside the grid.
bool bucket_of(const region_index& ix, double pu, double pv, std::int64_t& i, std::int64_t& j);

// Per-thread working memory for winding queries.
struct winding_scratch {
    std::vector<std::int32_t> winding;  // per leaf, zero between queries
    std::vector<std::int32_t> touched;  // leaves with a non-zero entry (possibly repeated)
    void reset();
};

// The windings at (pu, pv) added into s.winding (which must be zero on entry
// for a fresh answer); the leaves changed are appended to s.touched.
void windings_at(const region_index& ix, double pu, double pv, winding_scratch& s);

// The tree's value at (pu, pv), from the windings there; csg holds all-false
// memberships on entry and on return.
bool value_at(const region_index& ix, double pu, double pv, winding_scratch& s, csg_state& csg);

// For many value_at questions in a row (the outline's side tests along its
// curves): the memberships at the reference point of the last bucket asked
// about stay set in the csg between questions, so that a question costs the
// bucket's pieces rather than every leaf with a winding there (all of them,
// inside n overlapping discs).  The answers are value_at's: the same windings
// give the same memberships.
struct value_cache {
    std::int64_t bucket = -1;             // the bucket loaded, -1 for none
    std::vector<std::int32_t> reference;  // per leaf: its winding at that bucket's reference point
    std::vector<std::int32_t> loaded;     // the leaves with a non-zero one
};

// value_at through the cache; csg holds the cache's memberships between
// calls: all-false before the first and again after release_values.
bool value_at(const region_index& ix, double pu, double pv, winding_scratch& s, csg_state& csg, value_cache& c);
void release_values(value_cache& c, csg_state& csg);

// Where an ellipse's curve is at parameter t.
point ellipse_point(const ellipse& e, double t);

// t reduced into [from, from + 2 pi).
double angle_in(double t, double from);

// The parameter in [t0, t1] where c + a cos(t - phi) = value (a > 0), on a
// range that lies on one side of phi (where the coordinate is monotone): of
// the two roots phi +- acos(r), the one nearer the range's middle, clamped.
double root_between(double c, double a, double phi, double value, double t0, double t1);

// The bucket index of coordinate x along an axis of `count` buckets, clamped:
// one spelling for listing the pieces and for finding a point's bucket.
inline std::int64_t bucket_index(double x, double origin, double inv_size, std::int64_t count) {
    const double f = (x - origin) * inv_size;
    if (!(f >= 0.0)) return 0;
    if (f >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<std::int64_t>(f);
}

}  // namespace gorvel::region
