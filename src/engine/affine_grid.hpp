// A regular image that maps affinely into the shape plane, and the tiles of
// per-pixel values that the geometry batch functions read.
//
// Pixel (row, col) of a window has the global indices x = col0 + col,
// y = row0 + row, and the shape-plane centre
//     u = (origin_u + dudx * x) + dudy * y,   v = (origin_v + dvdx * x) + dvdy * y,
// grouped exactly so (the package's explicit record evaluates the same
// expressions in the same order), so a window's pixels carry the very bits
// they have in the whole image.
#pragma once

#include <vector>

namespace gorvel::engine {

struct affine_grid {
    double origin_u, origin_v;
    double dudx, dudy, dvdx, dvdy;
    unsigned long row0, col0;  // global index of the window's first row and column
    unsigned long rows, cols;  // the window's shape; the output is rows x cols, row-major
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

// Scratch arrays holding the record of up to `capacity` consecutive pixels of
// a window, in the layout the batch functions take: one contiguous array per
// field.  The Jacobian arrays are filled once, since every pixel shares it.
struct pixel_tile {
    pixel_tile(const affine_grid& grid, unsigned long capacity);

    // Fills the first `count` entries with pixels first .. first + count - 1
    // of the window, counted row-major (a tile may run over the end of a row).
    void fill(const affine_grid& grid, unsigned long first, unsigned long count);

    // Buffer addresses, as the batch functions take them.
    unsigned long u() const { return address(u_); }
    unsigned long v() const { return address(v_); }
    unsigned long x() const { return address(x_); }
    unsigned long y() const { return address(y_); }
    unsigned long dudx() const { return address(dudx_); }
    unsigned long dudy() const { return address(dudy_); }
    unsigned long dvdx() const { return address(dvdx_); }
    unsigned long dvdy() const { return address(dvdy_); }

    unsigned long capacity;

private:
    static unsigned long address(const std::vector<double>& a) {
        return reinterpret_cast<unsigned long>(a.data());
    }
    std::vector<double> u_, v_, x_, y_, dudx_, dudy_, dvdx_, dvdy_;
};

}  // namespace gorvel::engine
