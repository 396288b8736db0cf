// The coverage batches on the window of an affine grid (affine_grid.hpp),
// which generate its pixels' record in registers instead of reading it: each
// batch here stores, bit for bit, what the batch of the same name in
// geometry.hpp stores for the explicit record of the same pixels.
#pragma once

#include "geometry/affine_grid.hpp"

namespace gorvel {

// How a batch on an image writes its output: through the caches, or by
// streaming stores, which write whole cache lines to memory without reading
// them first (x86's non-temporal stores: for an output far larger than the
// caches, half the memory traffic of a store that must own the line first).
// Streaming stores are used where the tier has them and `out` is aligned to a
// double, elsewhere the stores go through the caches; the values stored are
// the same either way.  A streaming batch ends with a store fence, so every
// thread that learns of its end (through any atomic or lock) sees its stores.
enum class stores { cached, streaming };

// Each batch covers the n pixels first .. first + n - 1 of the window, counted
// row-major (a run may span several rows); `out` (and the per-pixel line
// arrays) hold those n pixels' elements, the run's first one at element 0.
// Like every batch they check nothing: first + n <= rows * cols, cols > 0.

void pixel_frac_on_image(const affine_grid& image, unsigned long first, unsigned long n,
                         double line_u, double line_v, double sin_theta, double cos_theta, unsigned long out,
                         stores how = stores::cached);

void pixel_frac_on_image(const affine_grid& image, unsigned long first, unsigned long n,
                         unsigned long line_u, unsigned long line_v, unsigned long sin_theta,
                         unsigned long cos_theta, unsigned long out, stores how = stores::cached);

void enclosed_circle_on_image(const affine_grid& image, unsigned long first, unsigned long n,
                              double centre_u, double centre_v, double radius, unsigned long out,
                              stores how = stores::cached);

// The same value at every pixel: a batch that computes nothing and stores as
// the shapes' batches do, the bound of writing their output.
void constant_on_image(const affine_grid& image, unsigned long first, unsigned long n, double value,
                       unsigned long out, stores how = stores::cached);

void enclosed_strut_on_image(const affine_grid& image, unsigned long first, unsigned long n, double length,
                             double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                             double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                             unsigned long out, stores how = stores::cached);

}  // namespace gorvel
