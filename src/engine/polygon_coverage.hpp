// Exact polygon coverage of a window of an affine image, or of an explicit
// pixel record, on worker threads.
//
// The rings come as two coordinate arrays (shape plane) and ring_start, the
// index of each ring's first vertex followed by the vertex count (n_rings + 1
// entries); rings are open.  Every pixel's value depends only on the rings and
// the pixel itself, never on the threads or bands.  After an exception
// (KeyboardInterrupt, MemoryError) the output is unspecified.
#pragma once

namespace gorvel::engine::entries {

using address = unsigned long;

// False, with nothing written, when the Jacobian is singular or a vertex does
// not map to a finite grid position.
bool polygon_coverage_grid(address row0, address col0, address rows, address cols,
                           double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                           address ring_u, address ring_v, address ring_start, address n_rings,
                           address out, unsigned threads, address band_rows);

void polygon_coverage_pixels(address u, address v, address dudx, address dudy, address dvdx, address dvdy,
                             address n, address ring_u, address ring_v, address ring_start, address n_rings,
                             address out, unsigned threads, address band_pixels);

}  // namespace gorvel::engine::entries
