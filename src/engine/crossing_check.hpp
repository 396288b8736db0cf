// Whether a polygon's rings cross themselves or each other (see
// geometry/ring_crossings.hpp), decided with the interpreter lock released
// and Ctrl-C answered between steps of a fraction of a millisecond.
#pragma once

namespace gorvel::engine::entries {

using address = unsigned long;

// The rings as polygon_coverage.hpp takes them; the vertices are sorted on
// up to `threads` threads, and swept on the calling thread.
bool rings_cross(address ring_u, address ring_v, address ring_start, address n_rings, unsigned threads);

}  // namespace gorvel::engine::entries
