// The engine's Python-callable functions, as flat argument lists of buffer
// addresses, counts and doubles: the package converts and validates every
// argument before it takes the addresses, and these functions check nothing.
//
// Every one describes its window by the same ten leading values (row0, col0,
// rows, cols, origin_u, origin_v, dudx, dudy, dvdx, dvdy; see affine_grid) and
// ends with the output address and the tiling (threads, band_rows, tile, and
// for the shapes the stores: tiling::store_choice).
// Each is called with the interpreter lock held and releases it while its
// threads work (run_bands).
#pragma once

namespace gorvel::engine::entries {

using address = unsigned long;

void half_plane(address row0, address col0, address rows, address cols,
                double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                double line_u, double line_v, double sin_theta, double cos_theta,
                address out, unsigned threads, address band_rows, address tile, address store_choice);

void half_plane_per_pixel(address row0, address col0, address rows, address cols,
                          double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                          address line_u, address line_v, address sin_theta, address cos_theta,
                          address out, unsigned threads, address band_rows, address tile, address store_choice);

void circle(address row0, address col0, address rows, address cols,
            double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
            double centre_u, double centre_v, double radius,
            address out, unsigned threads, address band_rows, address tile, address store_choice);

void strut(address row0, address col0, address rows, address cols,
           double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
           double length, double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
           double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
           address out, unsigned threads, address band_rows, address tile, address store_choice);

// Vertices in the shape plane; `out` holds rows x cols bytes.
void polygon(address row0, address col0, address rows, address cols,
             double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
             address poly_u, address poly_v, address n_poly,
             address out, unsigned threads, address band_rows);

// The grid coordinates of n shape-plane points (u[i], v[i]) into x[i], y[i].
void to_grid(double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
             address u, address v, address x, address y, address n);

}  // namespace gorvel::engine::entries
