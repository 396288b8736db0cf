// Exact coverage of a window of an affine image by a region, given as its
// postfix program (geometry/region/program.hpp), on worker threads.
//
// Returns 0 on success, 1 when the program is malformed (nothing written),
// 2 when the Jacobian is singular or the region does not map to finite frame
// coordinates (nothing written), 3 on success when `check_outside` is set and
// the window is a whole image (it starts at pixel (0, 0)) that the region's
// box lies wholly beyond one pixel edge of: the package warns then (a region
// in pixel units on a grid in metres, say).  Every pixel's value depends only on the
// region and the pixel's global indices, never on the window, threads or
// bands.  After an exception (KeyboardInterrupt, MemoryError) the output is
// unspecified.
#pragma once

namespace gorvel::engine::entries {

using address = unsigned long;

int region_grid(address row0, address col0, address rows, address cols,
                double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                address ops, address n_ops, address values, address n_values,
                address out, unsigned threads, address band_rows, bool check_outside);

// The test of region_grid's status 3 alone, nothing rasterised: 3 when it
// holds, 0 when not, 1 for a malformed program.
int region_outside(address row0, address col0, address rows, address cols,
                   double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                   address ops, address n_ops, address values, address n_values);

// The derivative of region_grid's image along `tangent` (one float64 per
// float operand of the program) and, unless `grid_tangent` is 0, the grid's
// own six numbers along it (origin_u, origin_v, dudx, dudy, dvdx, dvdy),
// into `out` (rows x cols); status as region_grid's, without 3.
int region_grid_tangent(address row0, address col0, address rows, address cols,
                        double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                        address ops, address n_ops, address values, address n_values, address tangent,
                        address grid_tangent, address out, unsigned threads);

// sum_pixels upstream[p] * d image[p] / d values[k] into out[k] (n_values
// float64) and, unless `grid_out` is 0, with respect to the grid's six
// numbers into grid_out[0..5]; the same bits on any number of threads;
// status as region_grid_tangent's, or 6 (out left zero) where an upstream
// weight is NaN or infinite.
int region_grid_gradient(address row0, address col0, address rows, address cols,
                         double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                         address ops, address n_ops, address values, address n_values, address upstream,
                         address out, address grid_out, unsigned threads);

// region_grid's image into `coverage` and, per pixel, the centroid of the
// covered part of its footprint into `u` and `v` (NaN where the coverage is
// 0); the same bits on any number of threads; status as region_grid_tangent's.
int region_grid_centroids(address row0, address col0, address rows, address cols,
                          double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                          address ops, address n_ops, address values, address n_values, address coverage,
                          address u, address v, unsigned threads);

}  // namespace gorvel::engine::entries
