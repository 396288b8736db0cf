#include "engine/polygon_on_grid.hpp"

#include <algorithm>
#include <vector>

#include "geometry/fp_env.hpp"
#include "geometry/geometry.hpp"

namespace gorvel::engine {
namespace {

struct ring {
    std::vector<double> x, y;
};

ring mapped_ring(const affine_grid& grid, unsigned long poly_u, unsigned long poly_v, unsigned long n_poly) {
    ring r{std::vector<double>(n_poly), std::vector<double>(n_poly)};
    to_grid(grid, poly_u, poly_v, reinterpret_cast<unsigned long>(r.x.data()),
            reinterpret_cast<unsigned long>(r.y.data()), n_poly);
    return r;
}

}  // namespace

void polygon_on_grid(unsigned long poly_u, unsigned long poly_v, unsigned long n_poly,
                     const affine_grid& grid, unsigned long out, const tiling& how) {
    if (grid.rows == 0 || grid.cols == 0) return;
    const ring polygon = mapped_ring(grid, poly_u, poly_v, n_poly);
    const unsigned long poly_x = reinterpret_cast<unsigned long>(polygon.x.data());
    const unsigned long poly_y = reinterpret_cast<unsigned long>(polygon.y.data());
    const unsigned threads = how.band_rows != 0 ? std::max(how.threads, 1u)
                                                : threads_for(how.threads, grid.rows * (grid.cols + n_poly));
    // A scanned row costs a pass over the edges and one over the columns.
    const unsigned long band_rows =
        how.band_rows != 0 ? how.band_rows : band_rows_for(grid.rows, grid.cols + n_poly, threads);

    std::vector<double> columns(grid.cols);
    for (unsigned long k = 0; k < grid.cols; ++k) columns[k] = static_cast<double>(grid.col0 + k);
    const unsigned long grid_x = reinterpret_cast<unsigned long>(columns.data());

    std::vector<std::vector<double>> ordinates(threads);
    run_bands(grid.rows, band_rows, threads, [&](band b, unsigned worker) {
        std::vector<double>& rows = ordinates[worker];
        rows.resize(b.count);
        for (unsigned long i = 0; i < b.count; ++i) rows[i] = static_cast<double>(grid.row0 + b.first + i);
        gorvel::poly_grid_contains(poly_x, poly_y, n_poly, grid_x, reinterpret_cast<unsigned long>(rows.data()),
                                   out + b.first * grid.cols, grid.cols, b.count);
    });
}

}  // namespace gorvel::engine
