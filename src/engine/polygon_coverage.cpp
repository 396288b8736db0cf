#include "engine/polygon_coverage.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/parallel.hpp"
#include "engine/scratch.hpp"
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

// The per-call preparation on the calling thread runs under the same
// floating-point guard as the bands.
[[gnu::noinline]] bool prepare_frame(const affine_map& map, cell_frame& frame) { return make_cell_frame(map, frame); }

[[gnu::noinline]] ring_table prepare_table(const rings_view& rings) { return make_ring_table(rings); }

std::size_t vertices(const rings_view& rings) {
    return static_cast<std::size_t>(rings.n_rings != 0 ? rings.start[rings.n_rings] - rings.start[0] : 0);
}

}  // namespace

bool polygon_coverage_grid(address row0, address col0, address rows, address cols,
                           double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                           address ring_u, address ring_v, address ring_start, address n_rings,
                           address out, unsigned threads, address band_rows) {
    const rings_view rings = rings_at(ring_u, ring_v, ring_start, n_rings);
    const affine_map map{origin_u, origin_v, dudx, dudy, dvdx, dvdy};
    cell_frame frame;
    if (!run_in_default_fp_env(prepare_frame, map, frame)) return false;
    if (threads == 0) threads = 1;
    const bool has_pixels = rows != 0 && cols != 0;
    // Threads only where they pay (a caller's own bands are taken as asked).
    const unsigned band_threads = band_rows != 0 ? threads : threads_for(threads, rows * cols + 16 * vertices(rings));
    // A band costs its pixels and the events of the edges near it, about a few
    // per vertex and row that the rings cross: bands of fewer events sort in cache.
    if (has_pixels && band_rows == 0) band_rows = band_rows_for(rows, cols + 8 * vertices(rings) / rows, band_threads);

    // The points, on the threads: a point costs about a hundred pair operations.
    const std::int64_t n = frame_point_count(rings);
    const auto count = static_cast<std::size_t>(n);
    const scratch_array<double> x_hi = make_scratch_array<double>(count), x_lo = make_scratch_array<double>(count),
                                y_hi = make_scratch_array<double>(count), y_lo = make_scratch_array<double>(count);
    const scratch_array<signed char> sign = make_scratch_array<signed char>(count);
    const frame_points pts{x_hi.get(), x_lo.get(), y_hi.get(), y_lo.get(), sign.get()};
    const unsigned edge_threads = threads_for(threads, count, 4096);
    const std::size_t bands = has_pixels ? rows / band_rows + (rows % band_rows != 0) : 0;
    // A few ranges per thread, of 4096 to 16384 points (a fraction of a
    // millisecond each, so that Ctrl-C is answered soon), and no more of them
    // than keeps the table of counts, bands x ranges, within a few entries per point.
    const std::size_t ranges = std::max<std::size_t>(
        1, std::min({std::max(4 * std::size_t{edge_threads}, count / 16384), count / 4096,
                     count / (4 * std::max<std::size_t>(bands, 1))}));
    const std::size_t per_range = (count + ranges - 1) / ranges;
    auto range_of = [&](std::size_t r) {
        return std::make_pair(static_cast<std::int64_t>(std::min(count, r * per_range)),
                              static_cast<std::int64_t>(std::min(count, (r + 1) * per_range)));
    };
    // Made on the threads, under their floating-point guard.
    auto layout = [&] {
        return make_band_layout(static_cast<std::int64_t>(row0), static_cast<std::int64_t>(rows),
                                static_cast<std::int64_t>(band_rows));
    };
    std::vector<std::size_t> at(ranges * bands, 0);
    std::atomic<bool> finite{true};
    // The ring weights, a sum over every vertex in order, are found by the
    // first band (on one thread) while the others map the points; the signs
    // they give are written with the counts.
    std::vector<double> weight;
    run_bands(ranges + 1, 1, edge_threads, [&](band b, unsigned) {
        if (b.first == 0) {
            weight = ring_weights(rings);
            return;
        }
        const auto [begin, end] = range_of(b.first - 1);
        if (!map_frame_points(rings, frame, begin, end, pts)) finite.store(false, std::memory_order_relaxed);
    });
    if (!finite.load()) return false;
    if (!has_pixels) return true;
    // A range's last edge ends on the next range's first point, so the edges
    // are counted once all points are written.
    run_bands(ranges, 1, edge_threads, [&](band b, unsigned) {
        const auto [begin, end] = range_of(b.first);
        frame_point_signs(rings, frame, weight.data(), begin, end, pts);
        count_by_band(pts, layout(), begin, end, at.data() + b.first, ranges);
    });
    double* const image = reinterpret_cast<double*>(out);
    const auto first_col = static_cast<std::int64_t>(col0);
    const auto last_col = static_cast<std::int64_t>(col0 + cols);
    // Each band is handed the edges near its rows, filed once for all bands.
    std::vector<std::size_t> first(bands + 1, 0);
    std::size_t total = 0;
    for (std::size_t k = 0; k < bands; ++k) {
        for (std::size_t r = 0; r < ranges; ++r) {
            const std::size_t c = at[k * ranges + r];
            at[k * ranges + r] = total;
            total += c;
        }
        first[k + 1] = total;
    }
    const scratch_array<std::int64_t> filed = make_scratch_array<std::int64_t>(total);
    run_bands(ranges, 1, edge_threads, [&](band b, unsigned) {
        const auto [begin, end] = range_of(b.first);
        place_by_band(pts, layout(), begin, end, at.data() + b.first, ranges, filed.get());
    });
    std::vector<grid_row_events> scratch(band_threads);
    run_bands(rows, band_rows, band_threads, [&](band b, unsigned worker) {
        const auto first_row = static_cast<std::int64_t>(row0 + b.first);
        const std::size_t k = b.first / band_rows;
        polygon_grid_rows(pts, filed.get() + first[k], first[k + 1] - first[k], first_row,
                          first_row + static_cast<std::int64_t>(b.count), first_col, last_col,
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
    // A pixel of a record costs a pass over the edges near it: a thread pays
    // from about a thousand.
    if (band_pixels == 0) threads = threads_for(threads, n, 1024);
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
