// The scalar arithmetic of building and moving grids, and of checking a
// strut's edges, in the default floating-point environment: the package's
// grids and checks then do not depend on the caller's rounding mode, and an
// overflow to inf - inf never meets the caller's unmasked invalid trap.
// Each expression keeps the grouping the package documents.
#pragma once

#include "geometry/affine_grid.hpp"

namespace gorvel::engine {

struct jacobian {
    double dudx, dudy, dvdx, dvdy;
};

// dudx * dvdy - dudy * dvdx.
double determinant(const jacobian& j);

// The footprint scale of every pixel of a grid of this Jacobian.
double footprint_scale(const jacobian& j);

struct plane_point {
    double u, v;
};

// The origin of an axis-aligned image of rows x cols pixels of pitch (pu, pv)
// centred on (cu, cv): (cu - pu * ((cols - 1) / 2), cv - pv * ((rows - 1) / 2)).
// rows and cols are at most 2**53, so every conversion is exact.
plane_point pitch_origin(unsigned long rows, unsigned long cols, double pu, double pv, double cu, double cv);

// The shape-plane centre of a grid's window: x = col0 + (cols - 1) / 2, y
// likewise, u = (origin_u + dudx * x) + dudy * y, v = (origin_v + dvdx * x) + dvdy * y.
plane_point window_centre(const affine_grid& grid);

// The map p -> about + m (p - about) applied to a grid: the Jacobian m J and
// the origin about + m (origin - about); the window stays.
affine_grid transformed(const jacobian& m, const affine_grid& grid, plane_point about);

// (cos angle, sin angle), from the C library as Python's math module has them.
struct turn {
    double cos, sin;
};
turn rotation(double angle);

// Whether two edges (u, v, sin, cos) make a strut, decided here so that no
// comparison of a NaN (a width of inf - inf) reaches the caller's unmasked
// invalid trap: each direction a unit pair (|sin^2 + cos^2 - 1| <= tolerance),
// the two parallel (|sin1 cos2 - cos1 sin2| <= tolerance) and of the same
// sense (sin1 sin2 + cos1 cos2 > 0), edge 2 not on the left (the width
// (u2 - u1) sin1 - (v2 - v1) cos1 not below 0), and a positive width not less
// than four times `scale` (a footprint scale; NaN: none).  The norms and the
// width are kept for the messages.
struct edge_pair {
    double norm1, norm2, width;
    bool unit1, unit2, parallel, same_sense, left, too_wide;
};
edge_pair strut_edges(const double (&e1)[4], const double (&e2)[4], double scale, double tolerance);

}  // namespace gorvel::engine
