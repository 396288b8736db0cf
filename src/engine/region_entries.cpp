#include "engine/region_entries.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <cstdint>
#include <vector>

#include "engine/parallel.hpp"
#include "engine/record_scan.hpp"
#include "geometry/affine_grid.hpp"
#include "geometry/fp_env.hpp"
#include "geometry/huge_pages.hpp"
#include "geometry/region/program.hpp"
#include "geometry/region/program_tangent.hpp"
#include "geometry/region/region_bounds.hpp"
#include "geometry/region/region_centroids.hpp"
#include "geometry/region/region_derivatives.hpp"
#include "geometry/region/region_grid.hpp"

namespace gorvel::engine::entries {
namespace {

template <class T>
const T* pointer(address a) {
    return reinterpret_cast<const T*>(a);
}

// Decoding runs on the calling thread, under the same floating-point guard
// as the bands; the rest of the preparation runs through run_bands, with the
// interpreter lock released and Ctrl-C answered between spans of vertices.
[[gnu::noinline]] bool decode_program(address ops, address n_ops, address values, address n_values,
                                      region::region& r) {
    return region::decode(pointer<std::int64_t>(ops), static_cast<std::int64_t>(n_ops), pointer<double>(values),
                          static_cast<std::int64_t>(n_values), r);
}

[[gnu::noinline]] bool decode_with_layout(address ops, address n_ops, address values, address n_values,
                                          region::region& r, region::program_layout& layout) {
    return region::decode(pointer<std::int64_t>(ops), static_cast<std::int64_t>(n_ops), pointer<double>(values),
                          static_cast<std::int64_t>(n_values), r, &layout);
}

// 2 when the region does not map to finite frame coordinates.
int compile(const region::region& r, const affine_grid& frame, std::int64_t row0, std::int64_t rows,
            std::int64_t col1, unsigned threads, region::compiled_grid& out) {
    std::size_t n = 0;
    for (const auto& l : r.leaves)
        for (const auto& ring : l.rings) n += ring.size();
    std::vector<exact_sum> xs, ys;
    reserve_huge(xs, n);
    reserve_huge(ys, n);
    xs.resize(n);
    ys.resize(n);
    const std::vector<region::vertex_span> spans = region::ring_vertex_spans(r, 16384);
    std::vector<unsigned char> mapped(spans.size(), 0);
    if (!spans.empty())
        run_bands(spans.size(), 1, threads_for(threads, n, 65536), [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k)
            mapped[k] = region::map_vertices(spans[k], frame, xs.data(), ys.data()) ? 1 : 0;
    });
    for (unsigned char ok : mapped)
        if (!ok) return 2;
    int status = 0;
    run_bands(1, 1, 1, [&](band, unsigned) {
        if (!region::map_to_frame(r, frame, xs.data(), ys.data(), out.frame)) {
            status = 2;
            return;
        }
        region::index_rows(row0, rows, col1, out);
    });
    return status;
}

// What a whole image tells of the units of the region and the grid, from the
// region's box (region_bounds), its corners mapped into the grid by to_grid:
// wholly beyond one pixel edge of a rows x cols image (3), or inside a box of
// less than one pixel each way on an image of 2 x 2 pixels or more (5).  (4,
// every pixel of such an image reading 1, is told by the bands.)  An
// empty region, or a box whose corners do not map to finite coordinates, does
// not count: zeros are what it means, or nothing can be told.
enum slip : int { none = 0, misses_image = 3, covers_image = 4, below_a_pixel = 5 };

[[gnu::noinline]] int box_slip(const region::region& r, const affine_grid& g, std::int64_t rows, std::int64_t cols) {
    const region::box b = region::region_bounds(r);
    if (b.empty()) return none;
    const double us[4] = {b.umin, b.umax, b.umax, b.umin}, vs[4] = {b.vmin, b.vmin, b.vmax, b.vmax};
    const double left = -0.5, right = static_cast<double>(cols) - 0.5;
    const double bottom = -0.5, top = static_cast<double>(rows) - 0.5;
    bool all_left = true, all_right = true, all_below = true, all_above = true;
    double x_lo = INFINITY, x_hi = -INFINITY, y_lo = INFINITY, y_hi = -INFINITY;
    for (int k = 0; k < 4; ++k) {
        const grid_point p = to_grid(g, us[k], vs[k]);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return none;
        all_left = all_left && p.x < left;
        all_right = all_right && p.x > right;
        all_below = all_below && p.y < bottom;
        all_above = all_above && p.y > top;
        x_lo = std::fmin(x_lo, p.x);
        x_hi = std::fmax(x_hi, p.x);
        y_lo = std::fmin(y_lo, p.y);
        y_hi = std::fmax(y_hi, p.y);
    }
    if (all_left || all_right || all_below || all_above) return misses_image;
    // A box of no extent (Disc(0), a band of width 0) holds no area: its zeros are what it means.
    const double width = x_hi - x_lo, height = y_hi - y_lo;
    if (rows >= 2 && cols >= 2 && width > 0.0 && height > 0.0 && width < 1.0 && height < 1.0) return below_a_pixel;
    return none;
}

// Only an image's own first pixel at (0, 0) is taken for a whole image: in a
// window, missing the region is normal.
int whole_image_slip(const region::region& r, const affine_grid& g) {
    if (g.row0 != 0 || g.col0 != 0 || g.rows == 0 || g.cols == 0) return none;
    return run_in_default_fp_env(box_slip, r, g, static_cast<std::int64_t>(g.rows), static_cast<std::int64_t>(g.cols));
}

bool all_ones(const double* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 1.0) return false;
    return true;
}

// A region decoded with its layout and compiled for a window, as the derivative entries take it.
struct derivative_job {
    region::region r;
    region::program_layout layout;
    std::optional<region::compiled_grid> compiled;
    std::vector<std::int32_t> next;
    std::size_t n_vertices = 0, n_ellipses = 0;
};

// 0, or region_grid's status 1 or 2.
int prepare(const affine_grid& grid, address ops, address n_ops, address values, address n_values,
            unsigned threads, derivative_job& job) {
    if (!run_in_default_fp_env(decode_with_layout, ops, n_ops, values, n_values, job.r, job.layout)) return 1;
    job.compiled.emplace(job.r);
    job.compiled->flat_on_lines = true;
    const int status = compile(job.r, grid, static_cast<std::int64_t>(grid.row0), static_cast<std::int64_t>(grid.rows),
                               static_cast<std::int64_t>(grid.col0 + grid.cols), threads, *job.compiled);
    if (status != 0) return status;
    run_bands(1, 1, 1, [&](band, unsigned) {
        job.next = region::next_vertices(job.r);
        job.n_vertices = job.next.size();
        for (const auto& l : job.r.leaves) job.n_ellipses += l.ellipses.size();
    });
    return 0;
}

}  // namespace

int region_grid_tangent(address row0, address col0, address rows, address cols,
                        double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                        address ops, address n_ops, address values, address n_values, address tangent,
                        address grid_tangent, address out, unsigned threads) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    if (threads == 0) threads = 1;
    derivative_job job;
    const int status = prepare(grid, ops, n_ops, values, n_values, threads, job);
    if (status != 0 || rows == 0 || cols == 0) return status;
    region::curve_motion motion;
    std::array<double, 6> frame_motion{};
    run_bands(1, 1, 1, [&](band, unsigned) {
        region::push_tangent(job.layout, pointer<double>(values), pointer<double>(tangent), motion);
        if (grid_tangent != 0) frame_motion = region::grid_motion(pointer<double>(grid_tangent), grid);
    });
    const std::array<double, 6>* moving = grid_tangent != 0 ? &frame_motion : nullptr;
    double* const image = reinterpret_cast<double*>(out);
    std::vector<region::grid_scratch> scratch(threads, region::grid_scratch(*job.compiled));
    const auto first_row = static_cast<std::int64_t>(row0), first_col = static_cast<std::int64_t>(col0);
    run_bands(rows, band_rows_for(rows, cols, threads), threads, [&](band b, unsigned worker) {
        const auto r0 = first_row + static_cast<std::int64_t>(b.first);
        region::tangent_rows(*job.compiled, grid, motion, moving, job.next, r0, r0 + static_cast<std::int64_t>(b.count),
                             first_col, first_col + static_cast<std::int64_t>(cols), image + b.first * cols,
                             scratch[worker]);
    });
    return 0;
}

int region_grid_gradient(address row0, address col0, address rows, address cols,
                         double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                         address ops, address n_ops, address values, address n_values, address upstream,
                         address out, address grid_out, unsigned threads) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    if (threads == 0) threads = 1;
    derivative_job job;
    double* const gradient = reinterpret_cast<double*>(out);
    std::fill(gradient, gradient + n_values, 0.0);
    double* const grid_gradient = reinterpret_cast<double*>(grid_out);
    if (grid_gradient) std::fill(grid_gradient, grid_gradient + 6, 0.0);
    const int status = prepare(grid, ops, n_ops, values, n_values, threads, job);
    if (status != 0 || rows == 0 || cols == 0) return status;
    // One list of terms per band, added in row order at the end: the same bits on any number of threads.
    const unsigned long band_rows = band_rows_for(rows, cols, threads), bands = (rows + band_rows - 1) / band_rows;
    std::vector<region::gradient_terms> terms(bands);
    std::vector<region::gradient_terms> sweeps(threads);
    std::vector<unsigned char> not_finite(bands, 0);
    const std::int64_t grid_slot =
        grid_gradient ? static_cast<std::int64_t>(job.n_vertices + job.n_ellipses) : std::int64_t{-1};
    std::vector<region::grid_scratch> scratch(threads, region::grid_scratch(*job.compiled));
    const auto first_row = static_cast<std::int64_t>(row0), first_col = static_cast<std::int64_t>(col0);
    const double* const weights = pointer<double>(upstream);
    run_bands(rows, band_rows, threads, [&](band b, unsigned worker) {
        const auto r0 = first_row + static_cast<std::int64_t>(b.first);
        // The band's weights are checked just before its sweep, which then finds them in cache.
        if (!finite_values(weights + b.first * cols, b.count * cols)) {
            not_finite[b.first / band_rows] = 1;
            return;
        }
        region::gradient_rows(*job.compiled, grid, job.next, r0, r0 + static_cast<std::int64_t>(b.count), first_col,
                              first_col + static_cast<std::int64_t>(cols), weights + b.first * cols, sweeps[worker],
                              grid_slot, scratch[worker]);
        region::bucket_terms(sweeps[worker], job.n_vertices, terms[b.first / band_rows]);
    });
    for (unsigned char f : not_finite)
        if (f) return 6;
    // Threads only where the terms are many enough to pay for waking them.
    unsigned long n_terms = 0;
    for (const region::gradient_terms& t : terms) n_terms += t.vertices.size();
    const unsigned helpers = threads_for(threads, n_terms, 32768);
    region::curve_motion g;
    g.vertices.assign(job.n_vertices, {0.0, 0.0});
    if (job.n_vertices > 0)
        run_bands(region::gradient_buckets, 1, helpers, [&](band b, unsigned) {
            for (unsigned long k = b.first; k < b.first + b.count; ++k) region::gather_bucket(terms, k, g.vertices.data());
        });
    run_bands(1, 1, 1, [&](band, unsigned) {
        std::array<double, 6> grid_terms{};
        region::gather_curves(terms, job.n_vertices, job.n_ellipses, g, &grid_terms);
        region::pull_gradient(job.layout, pointer<double>(values), g, gradient);
        if (grid_gradient) region::grid_gradient(grid_terms, grid, grid_gradient);
    });
    // Freed on the workers rather than one by one on the calling thread.
    run_bands(bands, 1, helpers, [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k) terms[k] = region::gradient_terms{};
    });
    return 0;
}

int region_grid_centroids(address row0, address col0, address rows, address cols,
                          double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                          address ops, address n_ops, address values, address n_values, address coverage,
                          address u, address v, unsigned threads) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    region::region r;
    if (!run_in_default_fp_env(decode_program, ops, n_ops, values, n_values, r)) return 1;
    if (threads == 0) threads = 1;
    region::compiled_grid compiled(r);
    const auto first_row = static_cast<std::int64_t>(row0), first_col = static_cast<std::int64_t>(col0);
    const int status = compile(r, grid, first_row, static_cast<std::int64_t>(rows),
                               static_cast<std::int64_t>(col0 + cols), threads, compiled);
    if (status != 0 || rows == 0 || cols == 0) return status;
    double* const image = reinterpret_cast<double*>(coverage);
    double* const us = reinterpret_cast<double*>(u);
    double* const vs = reinterpret_cast<double*>(v);
    std::vector<region::grid_scratch> scratch(threads, region::grid_scratch(compiled));
    run_bands(rows, band_rows_for(rows, cols, threads), threads, [&](band b, unsigned worker) {
        const auto r0 = first_row + static_cast<std::int64_t>(b.first);
        const unsigned long at = b.first * cols;
        region::centroid_rows(compiled, grid, r0, r0 + static_cast<std::int64_t>(b.count), first_col,
                              first_col + static_cast<std::int64_t>(cols), image + at, us + at, vs + at,
                              scratch[worker]);
    });
    return 0;
}

int region_outside(address row0, address col0, address rows, address cols,
                   double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                   address ops, address n_ops, address values, address n_values) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    region::region r;
    if (!run_in_default_fp_env(decode_program, ops, n_ops, values, n_values, r)) return 1;
    return whole_image_slip(r, grid) == misses_image ? misses_image : none;
}

int region_grid(address row0, address col0, address rows, address cols,
                double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                address ops, address n_ops, address values, address n_values,
                address out, unsigned threads, address band_rows, bool check_outside) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    const auto first_row = static_cast<std::int64_t>(row0);
    const auto first_col = static_cast<std::int64_t>(col0);
    const auto last_col = static_cast<std::int64_t>(col0 + cols);
    region::region r;
    if (!run_in_default_fp_env(decode_program, ops, n_ops, values, n_values, r)) return 1;
    if (threads == 0) threads = 1;
    region::compiled_grid compiled(r);
    const int status = compile(r, grid, first_row, static_cast<std::int64_t>(rows), last_col, threads, compiled);
    if (status != 0) return status;
    const int done = check_outside ? whole_image_slip(r, grid) : none;
    if (rows == 0 || cols == 0) return done;
    if (band_rows == 0) band_rows = band_rows_for(rows, cols, threads);
    double* const image = reinterpret_cast<double*>(out);
    std::vector<region::grid_scratch> scratch(threads, region::grid_scratch(compiled));
    // Whether a whole image reads 1 everywhere, told by each band of its own rows while they are in cache.
    const bool whole = check_outside && row0 == 0 && col0 == 0 && rows >= 2 && cols >= 2 && done == none;
    std::vector<unsigned char> ones(whole ? (rows + band_rows - 1) / band_rows : 0, 0);
    run_bands(rows, band_rows, threads, [&](band b, unsigned worker) {
        const auto r0 = first_row + static_cast<std::int64_t>(b.first);
        double* const rows_out = image + b.first * cols;
        region::region_grid_rows(compiled, r0, r0 + static_cast<std::int64_t>(b.count), first_col, last_col,
                                 rows_out, scratch[worker]);
        if (whole) ones[b.first / band_rows] = all_ones(rows_out, b.count * cols) ? 1 : 0;
    });
    if (whole) {
        bool covered = true;
        for (unsigned char o : ones) covered = covered && o != 0;
        if (covered) return covers_image;
    }
    return done;
}

}  // namespace gorvel::engine::entries
