// Whether the boundaries that meet at one point read there as if they did not meet.
//
// Where rings touch (a vertex on another ring's vertex or edge, or a ring on
// itself), each visit of a ring to the point P is a passage: it arrives from
// one neighbouring point and leaves towards another.  The rings' winding sums
// read by the even-odd rule at P exactly when no two passages cross there (one
// passage has a neighbour strictly on each side of the other), none runs along
// another or doubles back on itself (two of the directions from P coincide),
// and no ring's first vertex is P while another ring passes through it: the
// polygon rasteriser takes a ring's nesting depth from where its first vertex
// lies, which is undecided on another ring's boundary.
//
// Every decision is made by exact orientations of the doubles given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gorvel {

struct passage {
    double from_u, from_v;  // the point the ring comes from
    double to_u, to_v;      // the point it goes to
    std::int64_t ring;
    bool first_vertex;      // P is this ring's first vertex
};

// True when the passages through (pu, pv) meet without changing the reading.
bool passages_keep_reading(double pu, double pv, const passage* passages, std::size_t n);

// True when a passage turns back along its own arrival (a spike at P).
bool passage_doubles_back(double pu, double pv, const passage& p);

}  // namespace gorvel
