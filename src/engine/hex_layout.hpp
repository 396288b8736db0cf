// The package's one hexagonal lattice: segment 0 at the centre, then ring by
// ring, each ring from rotation + 30 degrees counter-clockwise, six sides of
// `ring` segments.  Two layouts walk it: hex_layout (the centres and corners
// of hex_segments) and hex_annulus_layout (the sites of hexagons).
#pragma once

#include <cstddef>
#include <cstdint>

namespace gorvel::engine {

struct hex_pupil {
    double flat_to_flat, gap;
    std::int64_t rings;
    double rotation, centre_u, centre_v;
};

// 1 + 3 rings (rings + 1).
std::int64_t hex_segment_count(std::int64_t rings);

// Writes the kept segments (absent[id] == 0, or every one when absent is
// null), in id order: id and ring to ids[2k], ids[2k + 1], centre to
// centres[2k], centres[2k + 1], and vertex j's (u, v) to corners[12k + 2j],
// corners[12k + 2j + 1].  Runs in the default floating-point environment.
// True when every corner is finite and no hexagon's last corner is its first:
// the block is a Polygon's rings as given, none closed.
bool hex_layout(const hex_pupil& p, const unsigned char* absent, std::int64_t* ids, double* centres,
                double* corners);

// The sites of `rings` rings in id order, three values each to sites[3k..]:
// ring, i, j, the site lying at i e1 + j e2 (e1 at 30 degrees, e2 at 90, both
// of the pitch).
void hex_sites(std::int64_t rings, std::int64_t* sites);

struct hex_annulus {
    double flat_to_flat, gap, inner, outer;
    bool bounded;  // false: no outer limit
    std::int64_t rings;
};

// The rings that reach every centre within `outer` of the lattice centre, less
// one (a double: it may be huge or infinite).  Default floating-point environment.
double hex_rings_within(double outer, double flat_to_flat, double gap);

// The kept sites (absent[id] == 0, or every one when absent is null, with
// inner <= distance <= outer in lattice units), in id order: id to ids[k] and
// the site's position with rotation 0 about the lattice centre to shifts[2k],
// shifts[2k + 1], and the hexagons' circumradius flat_to_flat / sqrt(3) (as
// hex_layout's) to *corner.  Returns their count; *overflow tells that a
// limit's square overflowed (no site written).  Default floating-point environment.
std::int64_t hex_annulus_layout(const hex_annulus& a, const unsigned char* absent, std::int64_t* ids,
                                double* shifts, double* corner, bool* overflow);

}  // namespace gorvel::engine
