// The native geometry of _gorvel: the half-plane coverage kernel and the batch
// functions built on it.
//
// Batch functions take every array as a buffer address (the integer value of
// a pointer to element 0) and check nothing: the caller guarantees that each
// input covers the elements read and each output the elements written.
// Every batch loop reads all inputs of element i before it writes out[i] and
// reads no other element meanwhile, so out may be the same buffer as an input.
#pragma once

namespace gorvel {

// Fraction of one pixel's footprint on the right-hand side of the directed
// line through (line_u, line_v) with direction (cos_theta, sin_theta).
// The batch loops run the same steps (pixel_frac_lanes, simd/kernels.hpp).
double pixel_frac_1(double line_u, double line_v, double sin_theta, double cos_theta,
                    double u, double v, double x, double y,
                    double dudx, double dudy, double dvdx, double dvdy);

// One line for every pixel.
void pixel_frac(double line_u, double line_v, double sin_theta, double cos_theta,
                unsigned long u, unsigned long v, unsigned long x, unsigned long y,
                unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                unsigned long out, unsigned long n);

// One line per pixel, read from four arrays.
void pixel_frac(unsigned long line_u, unsigned long line_v,
                unsigned long sin_theta, unsigned long cos_theta,
                unsigned long u, unsigned long v, unsigned long x, unsigned long y,
                unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                unsigned long out, unsigned long n);

// Coverage of one pixel by the circle of radius `radius` about (centre_u, centre_v).
double enclosed_circle_1(double x, double y, double u, double v,
                         double centre_u, double centre_v, double radius,
                         double dudx, double dudy, double dvdx, double dvdy);

void enclosed_circle(unsigned long x, unsigned long y, unsigned long u, unsigned long v,
                     double centre_u, double centre_v, double radius,
                     unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                     unsigned long out, unsigned long n);

// Coverage of one pixel by the strut between edge 1 and edge 2, limited to the
// disc of diameter `length` centred midway between the two edge points.
double enclosed_strut_1(double x, double y, double u, double v, double length,
                        double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                        double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                        double dudx, double dudy, double dvdx, double dvdy);

void enclosed_strut(unsigned long x, unsigned long y, unsigned long u, unsigned long v,
                    double length,
                    double edge1_u, double edge1_v, double edge1_sin, double edge1_cos,
                    double edge2_u, double edge2_v, double edge2_sin, double edge2_cos,
                    unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                    unsigned long out, unsigned long n);

// Even-odd containment of the grid points (grid_x[k], grid_y[i]) in one polygon
// ring; out[i * nx + k] receives 1 inside, 0 outside.  Throws std::bad_alloc
// when the crossing list cannot grow.
void poly_grid_contains(unsigned long poly_x, unsigned long poly_y, unsigned long n_poly,
                        unsigned long grid_x, unsigned long grid_y, unsigned long out,
                        unsigned long nx, unsigned long ny);

}  // namespace gorvel
