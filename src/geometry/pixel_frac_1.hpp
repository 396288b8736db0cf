// The half-plane coverage kernel: the one place where geometry becomes coverage.
//
// Every operation is one IEEE double operation in exactly the grouping written;
// the build forbids contraction into fused multiply-adds.  Do not regroup,
// simplify or replace a division by a multiplication with a reciprocal: the
// results are reproduced bit for bit.  Every comparison is false for NaN, and
// the branch taken on failure is also the NaN branch.
#pragma once

#include <cmath>
#include <utility>

#include "geometry.hpp"

namespace gorvel {

inline double pixel_frac_1(double line_u, double line_v, double sin_theta, double cos_theta,
                           double u, double v, double x, double y,
                           double dudx, double dudy, double dvdx, double dvdy) {
    // The line point relative to the pixel centre, in the shape plane.
    const double ru = line_u - u;
    const double rv = line_v - v;

    // The direction carried into grid coordinates by the adjugate of the
    // Jacobian, never divided by det: for det < 0 it points against the line,
    // but the mirrored plane keeps the right-hand side on the right.
    const double gy = (sin_theta * dudx) - (cos_theta * dvdx);
    const double gx = (cos_theta * dvdy) - (sin_theta * dudy);
    // Formed as written, not by hypot: the unscaled squares are part of the result.
    const double glen = std::sqrt((gy * gy) + (gx * gx));
    double tx = gx / glen;
    double ty = gy / glen;

    // The line point in grid units: the inverse Jacobian applied to (ru, rv),
    // each quotient by det its own division.
    const double det = (dvdy * dudx) - (dudy * dvdx);
    double lx = ((-dudy) / det) * rv + (dvdy / det) * ru;
    // The snap rounds lx to the spacing of doubles at the line point's absolute
    // grid coordinate; it must not be folded away.
    lx = (lx + x) - x;
    double ly = ((-dvdx) / det) * ru + (dudx / det) * rv;
    ly = (ly + y) - y;

    // Octant normalisation.  Each mirroring and the exchange of axes reverses
    // orientation; the two flags always hold opposite values, and exchanging
    // them tracks which side of the normalised line the caller asked for.
    bool complement = true;
    bool alternate = false;
    if (tx < 0) {
        tx = -tx;
        lx = -lx;
        std::swap(complement, alternate);
    }
    if (ty < 0) {
        ty = -ty;
        ly = -ly;
        std::swap(complement, alternate);
    }
    double along, across, major, minor;
    if (ty > tx) {
        along = ly;
        across = lx;
        major = ty;
        minor = tx;
    } else {
        // Also the NaN branch (a zero direction or a singular Jacobian).
        along = lx;
        across = ly;
        major = tx;
        minor = ty;
        complement = alternate;
    }

    // Where the line meets the sides along = -0.5 and along = +0.5, counted
    // from the low across side of the pixel (which spans 0 to 1).
    const double lo = ((((-0.5 - along) * minor) / major) + across) + 0.5;
    double side;
    if (lo >= 1) {
        side = 1;
    } else {
        const double hi = ((((0.5 - along) * minor) / major) + across) + 0.5;
        // minor = 0 gives lo == hi, so the divisions by minor below are only
        // reached when the line is not parallel to a pixel side.
        if (hi >= 1) {
            side = 1 - ((((0.5 * major) / minor) * (1 - lo)) * (1 - lo));
        } else if (lo > 0) {
            side = (hi + lo) * 0.5;
        } else if (hi > 0) {
            side = hi * (((major * 0.5) / minor) * hi);
        } else {
            // Also every NaN lo: the result is 0 or 1 by the flags alone.
            side = 0;
        }
    }
    return complement ? 1 - side : side;
}

}  // namespace gorvel
