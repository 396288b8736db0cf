// What the package reads off a record before a call, computed natively in the
// default floating-point environment, so that neither the caller's rounding
// mode nor its unmasked traps reach it: the range of the footprint scales,
// whether an array's extent is finite, its values are, or it ascends, and the explicit record
// of an affine grid.
#pragma once

#include "geometry/affine_grid.hpp"

namespace gorvel::engine {

// The smallest and largest finite footprint scale of n pixels (the Jacobian
// arrays at these addresses); found is false when none is finite.
struct scale_range {
    bool found;
    double smallest, largest;
};
scale_range finite_scale_range(unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                               unsigned long n);

// The footprint scale of each of n pixels into out.
void footprint_scales(unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                      unsigned long out, unsigned long n);

// Whether the extent max - min of the n finite doubles at `values` is finite
// (true for none): edge vectors between them then never overflow.
bool finite_extent(unsigned long values, unsigned long n);

// Whether none of the n doubles at p is NaN or infinite, from the bits alone, on the calling thread.
bool finite_values(const double* p, unsigned long n);

// Whether none of the n doubles at `values` is NaN or infinite, told on up to
// `threads` threads from the bits alone (no arithmetic, so no mode or trap reaches it).
bool all_finite(unsigned long values, unsigned long n, unsigned threads);

// Whether the n doubles at `values` ascend (each >= the one before; no NaN).
bool ascending(unsigned long values, unsigned long n);

// The centres u, v, x, y of every pixel of the window, row-major, as the
// engine's batches generate them (simd::for_each_image_group: one spelling
// of the rule).
void affine_centres(const affine_grid& grid, unsigned long u, unsigned long v, unsigned long x, unsigned long y);

}  // namespace gorvel::engine
