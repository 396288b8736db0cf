#include "geometry/affine_grid.hpp"

#include "geometry/buffer.hpp"
#include "geometry/fp_env.hpp"

namespace gorvel {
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

}  // namespace gorvel
