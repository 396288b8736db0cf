// Whether a polygon's rings cross themselves or each other (see
// geometry/ring_crossings.hpp), decided with the interpreter lock released
// and Ctrl-C answered between steps of a fraction of a millisecond.
#pragma once

namespace gorvel::engine::entries {

using address = unsigned long;

// The rings as polygon_coverage.hpp takes them, on up to `threads` threads:
// the vertices are sorted on them, and swept in slabs of the sweep when that
// pays (on one thread, in steps).  slab_events: vertices per slab, forced (for
// the tests: any value gives the same answer); 0 chooses.
bool rings_cross(address ring_u, address ring_v, address ring_start, address n_rings, unsigned threads,
                 address slab_events = 0);

}  // namespace gorvel::engine::entries
