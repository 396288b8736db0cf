// The centres and corners of a hexagonal segmented pupil (the package's
// hex_segments): segment 0 at the centre, then ring by ring, each ring from
// rotation + 30 degrees counter-clockwise, six sides of `ring` segments.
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

}  // namespace gorvel::engine
