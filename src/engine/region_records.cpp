#include "engine/region_records.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/parallel.hpp"
#include "geometry/fp_env.hpp"
#include "geometry/region/csg.hpp"
#include "geometry/region/program.hpp"
#include "geometry/region/program_tangent.hpp"
#include "geometry/region/region_area.hpp"
#include "geometry/region/region_bounds.hpp"
#include "geometry/region/region_centroids.hpp"
#include "geometry/region/region_derivatives.hpp"
#include "geometry/region/region_outline.hpp"
#include "geometry/region/region_pixels.hpp"

namespace py = pybind11;

namespace gorvel::engine {
namespace {

using address = unsigned long;
using namespace gorvel::region;
using shape = gorvel::region::region;  // the namespace shares the name

template <class T>
const T* pointer(address a) {
    return reinterpret_cast<const T*>(a);
}

// What a call returns besides its values: 0 done, 1 a malformed program, 2 a
// region that does not have finite coordinates.
enum status : int { done = 0, malformed = 1, not_finite = 2 };

[[gnu::noinline]] bool decode_program(address ops, address n_ops, address values, address n_values, shape& r) {
    return decode(pointer<std::int64_t>(ops), static_cast<std::int64_t>(n_ops), pointer<double>(values),
                  static_cast<std::int64_t>(n_values), r);
}

[[gnu::noinline]] double footprint_of(const pixel_record& p, std::int64_t n) { return typical_footprint(p, n); }

[[gnu::noinline]] box bounds_of(const shape& r) { return region_bounds(r); }

[[gnu::noinline]] void move(shape& r, double du, double dv) { move_to_origin(r, du, dv); }

[[gnu::noinline]] void scale(shape& r, area_scale k) { scale_by(r, std::ldexp(1.0, k.u), std::ldexp(1.0, k.v)); }

// Undoes the scaling by 2^k.u and 2^k.v: exact, but where the true area
// overflows (inf) or underflows (towards 0.0).
[[gnu::noinline]] double total_area(const std::vector<exact_sum>& rows, double size, area_scale k) {
    exact_sum s;
    for (const exact_sum& row : rows) add(s, row);
    const double cells = (s.hi + s.lo) * size * size;
    return (k.u == 0 && k.v == 0) ? cells : std::ldexp(cells, -(k.u + k.v));
}

[[gnu::noinline]] area_scale scale_for(const box& b) { return area_scale_for(b); }

// The decoded region indexed, its reference windings computed on `threads`
// threads (lock released, Ctrl-C answered between bucket rows).
status indexed(const shape& r, double hint, unsigned threads, region_index& ix, std::optional<csg_state>& csg) {
    // The pieces and buckets of a large region take a while: built with the lock released.
    bool finite = false;
    run_bands(1, 1, 1, [&](band, unsigned) { finite = prepare_index(r, hint, ix); });
    if (!finite) return not_finite;
    csg.emplace(r);
    ix.outside_value = csg->value();
    if (ix.rows > 0) {
        if (threads == 0) threads = 1;
        const unsigned long rows = static_cast<unsigned long>(ix.rows);
        const unsigned workers = threads_for(threads, rows * static_cast<unsigned long>(ix.cols), 4096);
        std::vector<csg_state> states(workers, *csg);
        run_bands(rows, band_rows_for(rows, static_cast<unsigned long>(ix.cols), workers, 4096), workers,
                  [&](band b, unsigned worker) {
                      index_rows(ix, static_cast<std::int64_t>(b.first), static_cast<std::int64_t>(b.count),
                                 states[worker]);
                  });
    }
    return done;
}

status decoded(address ops, address n_ops, address values, address n_values, shape& r) {
    return run_in_default_fp_env(decode_program, ops, n_ops, values, n_values, r) ? done : malformed;
}

void check(status s) {
    if (s == malformed) throw py::value_error("malformed region program");
    if (s == not_finite) throw py::value_error("the region does not have finite coordinates");
}

int region_pixels_entry(address u, address v, address dudx, address dudy, address dvdx, address dvdy, address n,
                        address ops, address n_ops, address values, address n_values, address out,
                        unsigned threads, address band_pixels) {
    const pixel_record p{pointer<double>(u), pointer<double>(v), pointer<double>(dudx),
                         pointer<double>(dudy), pointer<double>(dvdx), pointer<double>(dvdy)};
    if (threads == 0) threads = 1;
    shape r;
    region_index ix;
    std::optional<csg_state> csg;
    status s = decoded(ops, n_ops, values, n_values, r);
    if (s != done) return s;
    const double hint = n > 0 ? run_in_default_fp_env(footprint_of, p, static_cast<std::int64_t>(n)) : 0.0;
    s = indexed(r, hint, threads, ix, csg);
    if (s != done || n == 0) return s;
    if (band_pixels == 0) band_pixels = band_rows_for(n, 1, threads, 2048);
    std::vector<pixel_scratch> scratch;
    scratch.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) scratch.emplace_back(ix, *csg);
    double* const image = reinterpret_cast<double*>(out);
    run_bands(n, band_pixels, threads, [&](band b, unsigned worker) {
        const auto first = static_cast<std::int64_t>(b.first);
        region_pixels(ix, p, first, first + static_cast<std::int64_t>(b.count), image, scratch[worker]);
    });
    return done;
}

[[gnu::noinline]] bool decode_with_layout(address ops, address n_ops, address values, address n_values, shape& r,
                                          program_layout& layout) {
    return decode(pointer<std::int64_t>(ops), static_cast<std::int64_t>(n_ops), pointer<double>(values),
                  static_cast<std::int64_t>(n_values), r, &layout);
}

// A record's region decoded with its layout and indexed, as the derivative entries take it.
struct record_job {
    shape r;
    program_layout layout;
    region_index ix;
    std::optional<csg_state> csg;
    index_sources sources;
    std::vector<std::int32_t> next;
    std::size_t n_ellipses = 0;
};

status prepare_record(const pixel_record& p, address n, address ops, address n_ops, address values,
                      address n_values, unsigned threads, record_job& job) {
    if (!run_in_default_fp_env(decode_with_layout, ops, n_ops, values, n_values, job.r, job.layout)) return malformed;
    const double hint = n > 0 ? run_in_default_fp_env(footprint_of, p, static_cast<std::int64_t>(n)) : 0.0;
    const status s = indexed(job.r, hint, threads, job.ix, job.csg);
    if (s != done) return s;
    run_bands(1, 1, 1, [&](band, unsigned) {
        job.sources = sources_of(job.r, job.ix);
        job.next = next_vertices(job.r);
        for (const leaf& l : job.r.leaves) job.n_ellipses += l.ellipses.size();
    });
    return done;
}

std::vector<pixel_scratch> record_scratch(const record_job& job, unsigned threads) {
    std::vector<pixel_scratch> scratch;
    scratch.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) scratch.emplace_back(job.ix, *job.csg);
    return scratch;
}

int region_pixels_tangent_entry(address u, address v, address dudx, address dudy, address dvdx, address dvdy,
                                address n, address ops, address n_ops, address values, address n_values,
                                address tangent, address out, unsigned threads) {
    const pixel_record p{pointer<double>(u), pointer<double>(v), pointer<double>(dudx),
                         pointer<double>(dudy), pointer<double>(dvdx), pointer<double>(dvdy)};
    if (threads == 0) threads = 1;
    record_job job;
    const status s = prepare_record(p, n, ops, n_ops, values, n_values, threads, job);
    if (s != done || n == 0) return s;
    curve_motion motion;
    run_bands(1, 1, 1, [&](band, unsigned) {
        push_tangent(job.layout, pointer<double>(values), pointer<double>(tangent), motion);
    });
    std::vector<pixel_scratch> scratch = record_scratch(job, threads);
    double* const image = reinterpret_cast<double*>(out);
    run_bands(n, band_rows_for(n, 1, threads, 2048), threads, [&](band b, unsigned worker) {
        for (unsigned long i = b.first; i < b.first + b.count; ++i)
            image[i] = pixel_tangent(job.ix, job.sources, job.next, motion, p, static_cast<std::int64_t>(i),
                                     scratch[worker]);
    });
    return done;
}

// The record's coverage (region_pixels' bits) into `coverage` and each pixel's centroid into `cu`, `cv`.
int region_pixels_centroids_entry(address u, address v, address dudx, address dudy, address dvdx, address dvdy,
                                  address n, address ops, address n_ops, address values, address n_values,
                                  address coverage, address cu, address cv, unsigned threads) {
    const pixel_record p{pointer<double>(u), pointer<double>(v), pointer<double>(dudx),
                         pointer<double>(dudy), pointer<double>(dvdx), pointer<double>(dvdy)};
    if (threads == 0) threads = 1;
    record_job job;
    const status s = prepare_record(p, n, ops, n_ops, values, n_values, threads, job);
    if (s != done || n == 0) return s;
    std::vector<pixel_scratch> scratch = record_scratch(job, threads);
    double* const image = reinterpret_cast<double*>(coverage);
    double* const us = reinterpret_cast<double*>(cu);
    double* const vs = reinterpret_cast<double*>(cv);
    run_bands(n, band_rows_for(n, 1, threads, 2048), threads, [&](band b, unsigned worker) {
        for (unsigned long i = b.first; i < b.first + b.count; ++i)
            pixel_centroid(job.ix, p, static_cast<std::int64_t>(i), scratch[worker], image, us, vs);
    });
    return done;
}

// Pixels per list of gradient terms: fixed, so that the sum's order does not depend on the threads.
constexpr unsigned long gradient_block = 1024;

int region_pixels_gradient_entry(address u, address v, address dudx, address dudy, address dvdx, address dvdy,
                                 address n, address ops, address n_ops, address values, address n_values,
                                 address upstream, address out, unsigned threads) {
    const pixel_record p{pointer<double>(u), pointer<double>(v), pointer<double>(dudx),
                         pointer<double>(dudy), pointer<double>(dvdx), pointer<double>(dvdy)};
    if (threads == 0) threads = 1;
    double* const gradient = reinterpret_cast<double*>(out);
    std::fill(gradient, gradient + n_values, 0.0);
    record_job job;
    const status s = prepare_record(p, n, ops, n_ops, values, n_values, threads, job);
    if (s != done || n == 0) return s;
    std::vector<pixel_scratch> scratch = record_scratch(job, threads);
    const unsigned long blocks = (n + gradient_block - 1) / gradient_block;
    std::vector<gradient_terms> terms(blocks), sweeps(threads);
    const double* const weights = pointer<double>(upstream);
    run_bands(blocks, 1, threads, [&](band b, unsigned worker) {
        for (unsigned long i = b.first * gradient_block; i < std::min(n, (b.first + 1) * gradient_block); ++i)
            pixel_gradient(job.ix, job.sources, job.next, p, static_cast<std::int64_t>(i), weights[i],
                           scratch[worker], sweeps[worker]);
        bucket_terms(sweeps[worker], job.next.size(), terms[b.first]);
    });
    run_bands(1, 1, 1, [&](band, unsigned) {
        curve_motion g;
        gather_gradient(terms, job.next.size(), job.n_ellipses, g);
        pull_gradient(job.layout, pointer<double>(values), g, gradient);
    });
    return done;
}

double region_area_entry(address ops, address n_ops, address values, address n_values, unsigned threads) {
    shape r;
    check(decoded(ops, n_ops, values, n_values, r));
    const box b = run_in_default_fp_env(bounds_of, r);
    region_index ix;
    std::optional<csg_state> csg;
    // The index is built for the virtual grid's cells, found from a first count of the pieces.
    std::size_t pieces = 0;
    for (const leaf& l : r.leaves) {
        for (const auto& ring : l.rings) pieces += ring.size();
        pieces += 4 * l.ellipses.size();
    }
    if (b.empty()) return 0.0;
    const double mid_u = b.umin + 0.5 * (b.umax - b.umin), mid_v = b.vmin + 0.5 * (b.vmax - b.vmin);
    run_in_default_fp_env(move, r, mid_u, mid_v);
    // A region far from unit size (a disc of radius 1e-300 or 1e300) is scaled
    // to it first: its cells' areas would underflow or overflow.
    const area_scale scaled = run_in_default_fp_env(scale_for, run_in_default_fp_env(bounds_of, r));
    if (scaled.u != 0 || scaled.v != 0) run_in_default_fp_env(scale, r, scaled);
    const area_grid g = area_grid_for(run_in_default_fp_env(bounds_of, r), pieces);
    if (g.cols == 0) return 0.0;
    if (threads == 0) threads = 1;
    check(indexed(r, g.size, threads, ix, csg));
    const unsigned long rows = static_cast<unsigned long>(g.rows);
    threads = threads_for(threads, rows * static_cast<unsigned long>(g.cols), 16384);
    std::vector<pixel_scratch> scratch;
    scratch.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) scratch.emplace_back(ix, *csg);
    // One sum per row, added in row order: the same bits on any number of threads.
    std::vector<exact_sum> row_sums(rows);
    run_bands(rows, 1, threads, [&](band bb, unsigned worker) {
        area_rows(ix, g, static_cast<std::int64_t>(bb.first), 1, scratch[worker], row_sums[bb.first]);
    });
    return run_in_default_fp_env(total_area, row_sums, g.size, scaled);
}

py::tuple region_bounds_entry(address ops, address n_ops, address values, address n_values) {
    shape r;
    check(decoded(ops, n_ops, values, n_values, r));
    const box b = run_in_default_fp_env(bounds_of, r);
    return py::make_tuple(b.umin, b.vmin, b.umax, b.vmax);
}

py::list region_boundary_entry(address ops, address n_ops, address values, address n_values, double tolerance) {
    shape r;
    region_index ix;
    std::optional<csg_state> csg;
    check(decoded(ops, n_ops, values, n_values, r));
    check(indexed(r, 0.0, 1, ix, csg));
    std::vector<std::vector<point>> lines;
    {
        winding_scratch w;
        w.winding.assign(static_cast<std::size_t>(ix.n_leaves), 0);
        run_bands(1, 1, 1, [&](band, unsigned) { region_outline(r, ix, tolerance, w, *csg, lines); });
    }
    py::list result;
    for (const auto& line : lines) {
        py::array_t<double> a({static_cast<py::ssize_t>(line.size()), static_cast<py::ssize_t>(2)});
        auto m = a.mutable_unchecked<2>();
        for (std::size_t k = 0; k < line.size(); ++k) {
            m(static_cast<py::ssize_t>(k), 0) = line[k].u;
            m(static_cast<py::ssize_t>(k), 1) = line[k].v;
        }
        result.append(std::move(a));
    }
    return result;
}

}  // namespace

void register_region_records(py::module_& m) {
    m.def("region_pixels", &region_pixels_entry, py::arg("u"), py::arg("v"), py::arg("dudx"), py::arg("dudy"),
          py::arg("dvdx"), py::arg("dvdy"), py::arg("n"), py::arg("ops"), py::arg("n_ops"), py::arg("values"),
          py::arg("n_values"), py::arg("out"), py::arg("threads"), py::arg("band_pixels"));
    m.def("region_pixels_tangent", &region_pixels_tangent_entry, py::arg("u"), py::arg("v"), py::arg("dudx"),
          py::arg("dudy"), py::arg("dvdx"), py::arg("dvdy"), py::arg("n"), py::arg("ops"), py::arg("n_ops"),
          py::arg("values"), py::arg("n_values"), py::arg("tangent"), py::arg("out"), py::arg("threads"));
    m.def("region_pixels_gradient", &region_pixels_gradient_entry, py::arg("u"), py::arg("v"), py::arg("dudx"),
          py::arg("dudy"), py::arg("dvdx"), py::arg("dvdy"), py::arg("n"), py::arg("ops"), py::arg("n_ops"),
          py::arg("values"), py::arg("n_values"), py::arg("upstream"), py::arg("out"), py::arg("threads"));
    m.def("region_pixels_centroids", &region_pixels_centroids_entry, py::arg("u"), py::arg("v"), py::arg("dudx"),
          py::arg("dudy"), py::arg("dvdx"), py::arg("dvdy"), py::arg("n"), py::arg("ops"), py::arg("n_ops"),
          py::arg("values"), py::arg("n_values"), py::arg("coverage"), py::arg("cu"), py::arg("cv"),
          py::arg("threads"));
    m.def("region_area", &region_area_entry, py::arg("ops"), py::arg("n_ops"), py::arg("values"),
          py::arg("n_values"), py::arg("threads") = 1);
    m.def("region_bounds", &region_bounds_entry, py::arg("ops"), py::arg("n_ops"), py::arg("values"),
          py::arg("n_values"));
    m.def("region_boundary", &region_boundary_entry, py::arg("ops"), py::arg("n_ops"), py::arg("values"),
          py::arg("n_values"), py::arg("tolerance"));
}

}  // namespace gorvel::engine
