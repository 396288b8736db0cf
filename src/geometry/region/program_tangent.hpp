// Derivatives of a region's curves with respect to the numbers of its program.
//
// A region's curves are its ring vertices (u, v), numbered in leaf and ring
// order (as frame.hpp numbers them), and its ellipses (centre, M), in leaf
// order.  Every leaf is a primitive under an affine map that the program's
// transforms compose, so a number of the program moves a curve through the
// leaf's own formula and through that map: both are differentiated here, as
// dual numbers carried along the same composition (forward) or its transpose
// (reverse).  A degenerate leaf (a band of zero length, whose direction is
// undefined) moves by the part that is defined: its width's normal is held.
#pragma once

#include <vector>

#include "geometry/region/program.hpp"
#include "geometry/region/region.hpp"

namespace gorvel::region {

// A number per curve coordinate: the curves' velocities, or a gradient with
// respect to them (centre and matrix entries of each ellipse, u and v of each
// vertex), in the shape plane's units.
struct curve_motion {
    std::vector<point> vertices;
    std::vector<ellipse> ellipses;
};

// The curves' velocities when the program's numbers move along `tangent`
// (one entry per float operand).
void push_tangent(const program_layout& layout, const double* values, const double* tangent, curve_motion& out);

// Adds to out[k] (one entry per float operand) the gradient with respect to
// number k, given `gradient` with respect to the curves' coordinates.  The
// transpose of push_tangent: <gradient, push_tangent(t)> = <out, t>.
void pull_gradient(const program_layout& layout, const double* values, const curve_motion& gradient, double* out);

}  // namespace gorvel::region
