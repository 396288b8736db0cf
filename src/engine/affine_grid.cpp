#include "engine/affine_grid.hpp"

#include "geometry/buffer.hpp"
#include "geometry/fp_env.hpp"

namespace gorvel::engine {
namespace {

[[gnu::noinline]] void to_grid_batch(const affine_grid& g, unsigned long u, unsigned long v, unsigned long x,
                                     unsigned long y, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) {
        const grid_point p = to_grid(g, load(u, i), load(v, i));
        store(x, i, p.x);
        store(y, i, p.y);
    }
}

}  // namespace

grid_point to_grid(const affine_grid& g, double u, double v) {
    const double det = g.dudx * g.dvdy - g.dudy * g.dvdx;
    const double du = u - g.origin_u;
    const double dv = v - g.origin_v;
    return {(g.dvdy * du - g.dudy * dv) / det, (g.dudx * dv - g.dvdx * du) / det};
}

void to_grid(const affine_grid& grid, unsigned long u, unsigned long v, unsigned long x, unsigned long y,
             unsigned long n) {
    run_in_default_fp_env(to_grid_batch, grid, u, v, x, y, n);
}

pixel_tile::pixel_tile(const affine_grid& grid, unsigned long capacity_)
    : capacity(capacity_),
      u_(capacity_), v_(capacity_), x_(capacity_), y_(capacity_),
      dudx_(capacity_, grid.dudx), dudy_(capacity_, grid.dudy),
      dvdx_(capacity_, grid.dvdx), dvdy_(capacity_, grid.dvdy) {}

void pixel_tile::fill(const affine_grid& g, unsigned long first, unsigned long count) {
    unsigned long row = first / g.cols;
    unsigned long col = first % g.cols;
    double y = static_cast<double>(g.row0 + row);
    for (unsigned long i = 0; i < count; ++i) {
        const double x = static_cast<double>(g.col0 + col);
        // The grouping of the explicit record: origin plus the column term
        // first, then the row term.  Built without contraction, so no FMA.
        u_[i] = (g.origin_u + g.dudx * x) + g.dudy * y;
        v_[i] = (g.origin_v + g.dvdx * x) + g.dvdy * y;
        x_[i] = x;
        y_[i] = y;
        if (++col == g.cols) {
            col = 0;
            ++row;
            y = static_cast<double>(g.row0 + row);
        }
    }
}

}  // namespace gorvel::engine
