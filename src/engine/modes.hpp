// Modes of pupils: Zernike polynomials at points, orthonormalised with
// respect to the points' weights (a pupil's exact coverage), per pupil or per
// segment, and the complex pupil field of per-segment mode coefficients.
//
// A "set" is one pupil (or one segment) given by a run of points: their
// shape-plane positions (u, v) and weights (coverage).  The points are any
// the caller chooses (pixel centres, or the covered part's centroids); every
// function here evaluates the polynomials through the same per-point code.
//
// Bits do not depend on the thread count: a set's points are cut into chunks
// of a fixed size, every chunk's sums are its own, and the chunks' sums are
// added in a fixed pairwise order.
#pragma once

#include <pybind11/pybind11.h>

namespace gorvel::engine {

// Registers zernike_index, mode_bases, mode_values, mode_field, and window_centres and add_windows
// (the points of the layers' windows, and their values added into an image).
void register_modes(pybind11::module_& m);

}  // namespace gorvel::engine
