#include "engine/coverage_on_grid.hpp"

#include "geometry/affine_image.hpp"

namespace gorvel::engine {
namespace {

// Element `first` of a row-major window array of doubles.
unsigned long at(unsigned long address, unsigned long first) { return address + first * sizeof(double); }

}  // namespace

void half_plane_on_grid(const affine_grid& grid, double line_u, double line_v, double sin_theta,
                        double cos_theta, unsigned long out, const tiling& how) {
    for_each_run(grid, how, [&](unsigned long first, unsigned long count, stores written) {
        gorvel::pixel_frac_on_image(grid, first, count, line_u, line_v, sin_theta, cos_theta, at(out, first), written);
    });
}

void half_plane_per_pixel_on_grid(const affine_grid& grid, unsigned long line_u, unsigned long line_v,
                                  unsigned long sin_theta, unsigned long cos_theta, unsigned long out,
                                  const tiling& how) {
    for_each_run(grid, how, [&](unsigned long first, unsigned long count, stores written) {
        gorvel::pixel_frac_on_image(grid, first, count, at(line_u, first), at(line_v, first),
                                    at(sin_theta, first), at(cos_theta, first), at(out, first), written);
    });
}

void circle_on_grid(const affine_grid& grid, double centre_u, double centre_v, double radius,
                    unsigned long out, const tiling& how) {
    for_each_run(grid, how, [&](unsigned long first, unsigned long count, stores written) {
        gorvel::enclosed_circle_on_image(grid, first, count, centre_u, centre_v, radius, at(out, first), written);
    });
}

void strut_on_grid(const affine_grid& grid, double length,
                   double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                   double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                   unsigned long out, const tiling& how) {
    for_each_run(grid, how, [&](unsigned long first, unsigned long count, stores written) {
        gorvel::enclosed_strut_on_image(grid, first, count, length, edge1_u, edge1_v, edge1_sin, edge1_cos,
                                        edge2_u, edge2_v, edge2_sin, edge2_cos, at(out, first), written);
    });
}

}  // namespace gorvel::engine
