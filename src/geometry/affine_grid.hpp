// An affine grid: the map from a regular image's pixel indices to the shape
// plane, and a window of the image.
//
// Pixel (row, col) of the window has the global indices x = col0 + col,
// y = row0 + row (as doubles: static_cast<double>(index)), the shape-plane
// centre
//     u = (origin_u + dudx * x) + dudy * y,   v = (origin_v + dvdx * x) + dvdy * y,
// grouped exactly so (the package's explicit record evaluates the same
// expressions in the same order), and the Jacobian (dudx, dudy, dvdx, dvdy)
// of the image.  So a window's pixels carry the very bits they have in the
// whole image.  Code that needs the map alone (the inverse map below, the
// region frames) reads the six numbers and leaves the window be.
#pragma once

namespace gorvel {

struct affine_grid {
    double origin_u, origin_v;
    double dudx, dudy, dvdx, dvdy;
    unsigned long row0, col0;  // global index of the window's first row and column
    unsigned long rows, cols;  // the window's shape; its pixels are counted row-major
};

// The inverse map: the grid coordinates (column x, row y, global indices) of
// the shape-plane point (u, v), evaluated as
//     det = dudx * dvdy - dudy * dvdx,   du = u - origin_u,   dv = v - origin_v,
//     x = (dvdy * du - dudy * dv) / det,   y = (dudx * dv - dvdx * du) / det.
struct grid_point {
    double x, y;
};
grid_point to_grid(const affine_grid& grid, double u, double v);

// to_grid for n points, in the default floating-point environment: element i
// of x and y receives the image of (u[i], v[i]).
void to_grid(const affine_grid& grid, unsigned long u, unsigned long v, unsigned long x, unsigned long y,
             unsigned long n);

}  // namespace gorvel
