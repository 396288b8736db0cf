#include "engine/polygon_coverage.hpp"

#include <cstdint>
#include <vector>

#include "engine/parallel.hpp"
#include "geometry/fp_env.hpp"
#include "geometry/polygon_grid_coverage.hpp"
#include "geometry/polygon_pixel_coverage.hpp"

namespace gorvel::engine::entries {
namespace {

template <class T>
const T* pointer(address a) {
    return reinterpret_cast<const T*>(a);
}

rings_view rings_at(address ring_u, address ring_v, address ring_start, address n_rings) {
    return {pointer<double>(ring_u), pointer<double>(ring_v), pointer<std::int64_t>(ring_start),
            static_cast<std::int64_t>(n_rings)};
}

// The per-call preparation runs on the calling thread, under the same
// floating-point guard as the bands.
[[gnu::noinline]] bool prepare_edges(const rings_view& rings, const affine_map& map,
                                     std::vector<cell_edge>& edges) {
    return grid_cell_edges(rings, map, edges);
}

[[gnu::noinline]] ring_table prepare_table(const rings_view& rings) { return make_ring_table(rings); }

}  // namespace

bool polygon_coverage_grid(address row0, address col0, address rows, address cols,
                           double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                           address ring_u, address ring_v, address ring_start, address n_rings,
                           address out, unsigned threads, address band_rows) {
    const rings_view rings = rings_at(ring_u, ring_v, ring_start, n_rings);
    std::vector<cell_edge> edges;
    const affine_map map{origin_u, origin_v, dudx, dudy, dvdx, dvdy};
    if (!run_in_default_fp_env(prepare_edges, rings, map, edges)) return false;
    if (rows == 0 || cols == 0) return true;
    if (threads == 0) threads = 1;
    if (band_rows == 0) band_rows = band_rows_for(rows, cols, threads);
    double* const image = reinterpret_cast<double*>(out);
    const auto first_col = static_cast<std::int64_t>(col0);
    const auto last_col = static_cast<std::int64_t>(col0 + cols);
    std::vector<grid_row_events> scratch(threads);
    run_bands(rows, band_rows, threads, [&](band b, unsigned worker) {
        const auto first_row = static_cast<std::int64_t>(row0 + b.first);
        polygon_grid_rows(edges, first_row, first_row + static_cast<std::int64_t>(b.count), first_col, last_col,
                          image + b.first * cols, scratch[worker]);
    });
    return true;
}

void polygon_coverage_pixels(address u, address v, address dudx, address dudy, address dvdx, address dvdy,
                             address n, address ring_u, address ring_v, address ring_start, address n_rings,
                             address out, unsigned threads, address band_pixels) {
    const rings_view rings = rings_at(ring_u, ring_v, ring_start, n_rings);
    const ring_table table = run_in_default_fp_env(prepare_table, rings);
    if (n == 0) return;
    if (threads == 0) threads = 1;
    if (band_pixels == 0) band_pixels = band_rows_for(n, 1, threads, 4096);
    const pixel_arrays pixels{pointer<double>(u), pointer<double>(v), pointer<double>(dudx),
                              pointer<double>(dudy), pointer<double>(dvdx), pointer<double>(dvdy)};
    double* const values = reinterpret_cast<double*>(out);
    run_bands(n, band_pixels, threads, [&](band b, unsigned) {
        const auto first = static_cast<std::int64_t>(b.first);
        polygon_pixel_coverage(rings, table, pixels, first, first + static_cast<std::int64_t>(b.count), values);
    });
}

}  // namespace gorvel::engine::entries
