// Coverage of a whole window of an affine image by a half-plane, a circle or
// a strut: the geometry's batches on an affine image (affine_image.hpp),
// which generate the pixels' record in registers, run by run, write
// straight into the window's row-major output of rows x cols doubles.
//
// Every value is bit for bit what the batch of the same shape gives for the
// explicit record of the same pixels, whatever the threads, bands and runs.
// After an exception (KeyboardInterrupt, or a failure to start a thread) the
// output holds some finished runs and is otherwise as it was; callers treat
// it as unspecified.
#pragma once

#include "engine/tiling.hpp"
#include "geometry/affine_grid.hpp"

namespace gorvel::engine {

void half_plane_on_grid(const affine_grid& grid, double line_u, double line_v, double sin_theta,
                        double cos_theta, unsigned long out, const tiling& how);

// One line per pixel: four arrays laid out like the output (rows x cols, row-major).
void half_plane_per_pixel_on_grid(const affine_grid& grid, unsigned long line_u, unsigned long line_v,
                                  unsigned long sin_theta, unsigned long cos_theta, unsigned long out,
                                  const tiling& how);

void circle_on_grid(const affine_grid& grid, double centre_u, double centre_v, double radius,
                    unsigned long out, const tiling& how);

void strut_on_grid(const affine_grid& grid, double length,
                   double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                   double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                   unsigned long out, const tiling& how);

}  // namespace gorvel::engine
