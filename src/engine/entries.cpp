#include "engine/entries.hpp"

#include "engine/coverage_on_grid.hpp"
#include "engine/polygon_on_grid.hpp"

namespace gorvel::engine::entries {

void half_plane(address row0, address col0, address rows, address cols,
                double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                double line_u, double line_v, double sin_theta, double cos_theta,
                address out, unsigned threads, address band_rows, address tile, address store_choice) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    half_plane_on_grid(grid, line_u, line_v, sin_theta, cos_theta, out, tiling{threads, band_rows, tile, store_choice});
}

void half_plane_per_pixel(address row0, address col0, address rows, address cols,
                          double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                          address line_u, address line_v, address sin_theta, address cos_theta,
                          address out, unsigned threads, address band_rows, address tile, address store_choice) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    half_plane_per_pixel_on_grid(grid, line_u, line_v, sin_theta, cos_theta, out,
                                 tiling{threads, band_rows, tile, store_choice});
}

void circle(address row0, address col0, address rows, address cols,
            double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
            double centre_u, double centre_v, double radius,
            address out, unsigned threads, address band_rows, address tile, address store_choice) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    circle_on_grid(grid, centre_u, centre_v, radius, out, tiling{threads, band_rows, tile, store_choice});
}

void strut(address row0, address col0, address rows, address cols,
           double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
           double length, double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
           double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
           address out, unsigned threads, address band_rows, address tile, address store_choice) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    strut_on_grid(grid, length, edge1_u, edge1_v, edge1_sin, edge1_cos, edge2_u, edge2_v, edge2_sin, edge2_cos,
                  out, tiling{threads, band_rows, tile, store_choice});
}

void polygon(address row0, address col0, address rows, address cols,
             double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
             address poly_u, address poly_v, address n_poly,
             address out, unsigned threads, address band_rows) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    polygon_on_grid(poly_u, poly_v, n_poly, grid, out, tiling{threads, band_rows, 0});
}

void to_grid(double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
             address u, address v, address x, address y, address n) {
    // Only the map enters; the window does not.
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, 0, 0, 0, 0};
    gorvel::to_grid(grid, u, v, x, y, n);
}

}  // namespace gorvel::engine::entries
