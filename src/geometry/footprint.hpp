// The pixel footprint scale: the largest singular value of the pixel Jacobian,
// which bounds how far the footprint reaches from the pixel centre.
#pragma once

#include <cmath>

namespace gorvel {

// Each square is the value times itself, and the grouping is as written:
// the circle and strut tests compare against it bit for bit.
inline double footprint_scale(double dudx, double dudy, double dvdx, double dvdy) {
    return (std::sqrt((dudx + dvdy) * (dudx + dvdy) + (dudy - dvdx) * (dudy - dvdx)) +
            std::sqrt((dudx - dvdy) * (dudx - dvdy) + (dudy + dvdx) * (dudy + dvdx))) *
           0.5;
}

// A pixel's centre in grid coordinates, which the kernel needs only for the
// snap of the line point: the shapes read it only for pixels that reach the kernel.
struct grid_centre {
    double x, y;
};

}  // namespace gorvel
