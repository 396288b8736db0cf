// Whether a polygon's rings cross themselves or each other, decided exactly.
//
// The polygon rasteriser reads sum_k w_k W_k(p), held to [0, 1], where W_k is
// ring k's winding number and w_k = +-1 its orientation times -1 to the number
// of other rings that hold its first vertex (see polygon_rings.hpp).  That
// sum has the parity of the even-odd count, so it is the even-odd reading
// exactly where it is 0 or 1: everywhere when the rings, taken together, are
// closed curves that never cross (each one simple or touching itself without
// crossing, any two nested or apart, touching or not) and each first vertex
// lies off the other rings, so that its depth is the ring's.  Two edges may
// then meet only at a point where the passages through it do not cross
// (point_passages.hpp).  This finds the first place where that fails:
//  - two edges that cross at a point inside both;
//  - a point where boundaries meet and cross, run along each other for a
//    stretch, or double back (a spike), or where a ring's first vertex lies on
//    another ring.
// A ring whose vertices all lie on one line covers nothing in either reading
// and is left out.  (Rounding in the rasteriser's own depth test, for a first
// vertex within rounding of another ring, and in its orientation of a ring of
// almost no area, is outside this test.)
//
// A sweep in the order of the vertices by (v, u) keeps the edges that the
// sweep line cuts in their order along it, and tests an edge only against its
// neighbours there (Shamos and Hoey): the first crossing lies between two
// edges that are neighbours just before it, and every meeting point is a
// vertex, where all edges through it are found together.  O(n log n) in the
// vertices, plus k^2 for a point where k passages meet; every comparison is
// an exact orientation.
//
// The work comes in steps so that the caller can look for signals between
// them: prepare_sweep, then the vertices sorted by sort_events (in runs, then
// merged by merge_events), then sweep_step until it reports an answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/polygon_rings.hpp"

namespace gorvel {

struct sweep_vertex {
    double v, u;
    std::int64_t index;  // into the sweep's vertices
};

struct edge_status;  // the edges the sweep line cuts, in order
struct edge_places;  // where each edge is in the status

struct crossing_sweep {
    // The rings' vertices without consecutive repeats, ring by ring; edge j
    // runs from vertex j to the next vertex of its ring.
    std::vector<double> u, v;
    std::vector<std::int64_t> first;  // per vertex: index of its ring's first vertex
    std::vector<std::int64_t> end;    // per vertex: one past its ring's last vertex
    std::vector<sweep_vertex> events;
    std::size_t next_event = 0;
    std::unique_ptr<edge_status> status;
    std::unique_ptr<edge_places> places;
    bool crossing = false;
    // Slabs: runs of the sorted events, each swept on its own.
    std::vector<std::size_t> slab_first;
    std::vector<std::vector<std::int64_t>> slab_edges;  // per slab, the edges that begin before it and reach it

    crossing_sweep();
    ~crossing_sweep();
};

// The rings' vertices and the unsorted events.
void prepare_sweep(const rings_view& rings, crossing_sweep& sweep);

// Sorts events [begin, end) by (v, u); merges the sorted runs [begin, middle)
// and [middle, end) into `into` at the same positions.
void sort_events(sweep_vertex* events, std::size_t begin, std::size_t end);
void merge_events(const sweep_vertex* events, std::size_t begin, std::size_t middle, std::size_t end,
                  sweep_vertex* into);

// Sweeps past at least `count` more vertices (whole groups of vertices at one
// point); true when the sweep is done (every vertex passed, or a crossing found).
bool sweep_step(crossing_sweep& sweep, std::size_t count);

// The same sweep cut into about `count` slabs of the sorted events, each swept
// on its own from the edges that its first sweep line cuts; sweep_slab is
// true when slab j finds a crossing, and gives up when `halt` is set.  A
// crossing a slab reports is always there, and the lowest crossing is always
// found: the slab that holds it starts from edges that do not cross before it,
// so in their true order.  (A slab above a crossing may start from edges in
// no consistent order; it then answers at random, but its answers are still
// only crossings that exist, each tested exactly.)
void prepare_slabs(crossing_sweep& sweep, std::size_t count);
bool sweep_slab(crossing_sweep& sweep, std::size_t j, const std::atomic<bool>& halt);

}  // namespace gorvel
