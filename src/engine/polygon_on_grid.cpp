#include "engine/polygon_on_grid.hpp"

#include <algorithm>
#include <vector>

#include "geometry/fp_env.hpp"
#include "geometry/geometry.hpp"
#include "geometry/poly_fill.hpp"
#include "engine/scratch.hpp"

namespace gorvel::engine {
namespace {

struct ring {
    scratch_array<double> x, y;
};

// The vertices in grid coordinates, on the threads: each depends on its
// vertex alone, so any split of the vertices gives the same values.
ring mapped_ring(const affine_grid& grid, unsigned long poly_u, unsigned long poly_v, unsigned long n_poly,
                 unsigned threads) {
    ring r{make_scratch_array<double>(n_poly), make_scratch_array<double>(n_poly)};
    const auto x = reinterpret_cast<unsigned long>(r.x.get()), y = reinterpret_cast<unsigned long>(r.y.get());
    const unsigned workers = threads_for(threads, n_poly, 16384);
    run_bands(n_poly, band_rows_for(n_poly, 1, workers, 16384), workers, [&](band b, unsigned) {
        constexpr unsigned long bytes = sizeof(double);
        to_grid(grid, poly_u + b.first * bytes, poly_v + b.first * bytes, x + b.first * bytes,
                y + b.first * bytes, b.count);
    });
    return r;
}

std::vector<double> indices(unsigned long first, unsigned long count) {
    std::vector<double> v(count);
    for (unsigned long k = 0; k < count; ++k) v[k] = static_cast<double>(first + k);
    return v;
}

// The sweep of the whole window, prepared on the calling thread: rows ascend,
// so band b of run_bands is band b of the sweep.  The buffers are the
// engine's own, so out overlaps none of them and the entry point's order of
// reads and writes need not be kept.
[[gnu::noinline]] bool prepare(const poly_grid_args& a, unsigned long band_rows, poly_sweep& s,
                               std::vector<poly_sweep_scratch>& scratch) {
    if (a.n_poly == 0 || !prepare_poly_sweep(a, 0, a.ny, true, band_rows, s)) return false;
    for (poly_sweep_scratch& one : scratch) {
        if (!make_scratch(s, one)) return false;
    }
    return true;
}

}  // namespace

void polygon_on_grid(unsigned long poly_u, unsigned long poly_v, unsigned long n_poly,
                     const affine_grid& grid, unsigned long out, const tiling& how) {
    if (grid.rows == 0 || grid.cols == 0) return;
    const ring polygon = mapped_ring(grid, poly_u, poly_v, n_poly, std::max(how.threads, 1u));
    const std::vector<double> columns = indices(grid.col0, grid.cols);
    const std::vector<double> rows = indices(grid.row0, grid.rows);
    const poly_grid_args a{reinterpret_cast<unsigned long>(polygon.x.get()),
                           reinterpret_cast<unsigned long>(polygon.y.get()), n_poly,
                           reinterpret_cast<unsigned long>(columns.data()),
                           reinterpret_cast<unsigned long>(rows.data()), out, grid.cols, grid.rows};
    // A band costs its rows' bytes and crossings; the edges are filed once.
    // A byte is written in well under a nanosecond, so a thread pays for
    // itself only from about half a million of them.
    const unsigned threads = how.band_rows != 0
                                 ? std::max(how.threads, 1u)
                                 : threads_for(how.threads, grid.rows * grid.cols + 64 * n_poly, 1ul << 19);
    const unsigned long band_rows =
        how.band_rows != 0 ? how.band_rows : band_rows_for(grid.rows, grid.cols, threads, 65536);

    poly_sweep sweep;
    std::vector<poly_sweep_scratch> scratch(threads);
    if (run_in_default_fp_env(prepare, a, band_rows, sweep, scratch)) {
        run_bands(grid.rows, band_rows, threads, [&](band b, unsigned worker) {
            poly_sweep_band(sweep, b.first / band_rows, scratch[worker]);
        });
        return;
    }
    // No memory for the shared sweep (or no vertex): each band fills its rows
    // on its own, down to the row-by-row loop.
    run_bands(grid.rows, band_rows, threads, [&](band b, unsigned) {
        gorvel::poly_grid_contains(a.poly_x, a.poly_y, n_poly, a.grid_x, a.grid_y + b.first * sizeof(double),
                                   out + b.first * grid.cols, grid.cols, b.count);
    });
}

}  // namespace gorvel::engine
