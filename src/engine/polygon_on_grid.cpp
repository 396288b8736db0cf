#include "engine/polygon_on_grid.hpp"

#include <algorithm>
#include <vector>

#include "geometry/geometry.hpp"

namespace gorvel::engine {

void polygon_on_grid(unsigned long poly_x, unsigned long poly_y, unsigned long n_poly,
                     const affine_grid& grid, unsigned long out, const tiling& how) {
    if (grid.rows == 0 || grid.cols == 0) return;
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
