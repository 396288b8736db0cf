#include "engine/region_layers.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/parallel.hpp"
#include "geometry/edge_cells.hpp"
#include "geometry/region/frame.hpp"
#include "geometry/region/program.hpp"
#include "geometry/region/region_grid.hpp"

namespace py = pybind11;

namespace gorvel::engine {
namespace {

using address = unsigned long;

template <class T>
T* pointer(address a) {
    return reinterpret_cast<T*>(a);
}

// The k-th region's program and window, as the package lays them out: one
// int64 (or address) array per field, n entries each.
struct layer_table {
    const std::uint64_t* ops;
    const std::int64_t* n_ops;
    const std::uint64_t* values;
    const std::int64_t* n_values;
    const std::int64_t* row0;
    const std::int64_t* col0;
    const std::int64_t* rows;
    const std::int64_t* cols;
    const std::uint64_t* out;
    std::int64_t* status;
};

// One layer, exactly as region_grid computes the same window: decode, compile
// for the window's rows and columns, rasterise them (this thread, one pass).
// The caller's thread runs it inside run_in_default_fp_env (run_bands).
int one_layer(const layer_table& t, std::int64_t k, const region::affine_frame& frame, double* out) {
    region::region r;
    if (!region::decode(pointer<const std::int64_t>(t.ops[k]), t.n_ops[k], pointer<const double>(t.values[k]),
                        t.n_values[k], r))
        return 1;
    const std::int64_t col1 = t.col0[k] + t.cols[k];
    auto compiled = std::make_unique<region::compiled_grid>(r);
    if (!region::compile_grid(r, frame, t.row0[k], t.rows[k], col1, *compiled)) return 2;
    if (t.rows[k] == 0 || t.cols[k] == 0) return 0;
    region::grid_scratch scratch(*compiled);
    region::region_grid_rows(*compiled, t.row0[k], t.row0[k] + t.rows[k], t.col0[k], col1,
                             out, scratch);
    return 0;
}

// status[k]: 0 done, 1 malformed program, 2 not finite in the frame (layer k
// not written). Layers are independent: each is one band of the run.
void region_layers_entry(double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                         address ops, address n_ops, address values, address n_values, address row0,
                         address col0, address rows, address cols, address out, address status, address n,
                         unsigned threads) {
    const region::affine_frame frame{origin_u, origin_v, dudx, dudy, dvdx, dvdy};
    const layer_table t{pointer<const std::uint64_t>(ops),    pointer<const std::int64_t>(n_ops),
                        pointer<const std::uint64_t>(values), pointer<const std::int64_t>(n_values),
                        pointer<const std::int64_t>(row0),    pointer<const std::int64_t>(col0),
                        pointer<const std::int64_t>(rows),    pointer<const std::int64_t>(cols),
                        pointer<const std::uint64_t>(out),    pointer<std::int64_t>(status)};
    run_bands(n, 1, threads == 0 ? 1 : threads, [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k) {
            const auto i = static_cast<std::int64_t>(k);
            t.status[i] = one_layer(t, i, frame, pointer<double>(t.out[i]));
        }
    });
}

// One layer of region_ids: the window of the image that the region's pieces
// reach (global indices) and its coverage there, row by row.
struct layer_window {
    std::int64_t row0 = 0, col0 = 0, rows = 0, cols = 0;
    std::vector<double> values;
};

// The cells [c, c+1] x [r, r+1] of the frame that the pieces' extent reaches,
// a cell of margin beside, within the image: beyond them no boundary passes
// and, every region being bounded, every pixel reads exactly 0 there.
void reach_of(const region::frame_pieces& fp, std::int64_t row0, std::int64_t col0, std::int64_t rows,
              std::int64_t cols, layer_window& w) {
    const region::piece& first = fp.pieces.front();
    exact_sum x_lo = first.x0, x_hi = first.x0, y_lo = first.y0, y_hi = first.y0;
    for (const region::piece& p : fp.pieces) {
        for (const exact_sum& x : {p.x0, p.x1}) {
            if (less(x, x_lo)) x_lo = x;
            if (less(x_hi, x)) x_hi = x;
        }
        for (const exact_sum& y : {p.y0, p.y1}) {
            if (less(y, y_lo)) y_lo = y;
            if (less(y_hi, y)) y_hi = y;
        }
    }
    const std::int64_t c0 = std::max(col0, cell_index(floor_of(x_lo)) - 1);
    const std::int64_t c1 = std::min(col0 + cols, cell_index(ceil_of(x_hi)) + 1);
    const std::int64_t r0 = std::max(row0, cell_index(floor_of(y_lo)) - 1);
    const std::int64_t r1 = std::min(row0 + rows, cell_index(ceil_of(y_hi)) + 1);
    if (c0 >= c1 || r0 >= r1) return;
    w.row0 = r0, w.col0 = c0, w.rows = r1 - r0, w.cols = c1 - c0;
}

// Decoded, mapped, and rasterised over its reach: exactly the values that
// region_grid gives those pixels.  The caller's thread runs it inside
// run_in_default_fp_env (run_bands).
int window_layer(const std::int64_t* ops, std::int64_t n_ops, const double* values, std::int64_t n_values,
                 const region::affine_frame& frame, std::int64_t row0, std::int64_t col0, std::int64_t rows,
                 std::int64_t cols, layer_window& w) {
    region::region r;
    if (!region::decode(ops, n_ops, values, n_values, r)) return 1;
    auto compiled = std::make_unique<region::compiled_grid>(r);
    if (!region::map_to_frame(r, frame, compiled->frame)) return 2;
    if (compiled->frame.pieces.empty() || rows == 0 || cols == 0) return 0;
    reach_of(compiled->frame, row0, col0, rows, cols, w);
    if (w.rows == 0) return 0;
    region::index_rows(w.row0, w.rows, w.col0 + w.cols, *compiled);
    w.values.resize(static_cast<std::size_t>(w.rows * w.cols));
    region::grid_scratch scratch(*compiled);
    region::region_grid_rows(*compiled, w.row0, w.row0 + w.rows, w.col0, w.col0 + w.cols, w.values.data(),
                             scratch);
    return 0;
}

// The best so far of every pixel of the layer's window is compared with the
// layer's value, strictly, so that a tie stays with the layer listed first; a
// NaN never wins.
[[gnu::noinline]] void keep_better(const layer_window& w, std::int64_t row0, std::int64_t col0, std::int64_t cols,
                                   std::int32_t id, double* best, std::int32_t* ids) {
    for (std::int64_t r = 0; r < w.rows; ++r) {
        const std::int64_t at = (w.row0 + r - row0) * cols + (w.col0 - col0);
        const double* part = w.values.data() + r * w.cols;
        for (std::int64_t c = 0; c < w.cols; ++c) {
            if (part[c] > best[at + c]) {
                best[at + c] = part[c];
                ids[at + c] = id;
            }
        }
    }
}

// n regions' programs back to back (region k has n_ops[k] opcodes and
// n_values[k] values), each rasterised over the pixels of the window of the
// image it reaches, then the map of the region covering most of each pixel:
// ids[k] where region k's value is the largest and above 0, -1 where none is.
// status[k] as region_layers gives it; when one is not 0, `out` is unspecified.
void region_ids_entry(address row0, address col0, address rows, address cols, double origin_u, double origin_v,
                      double dudx, double dudy, double dvdx, double dvdy, address ops, address n_ops,
                      address values, address n_values, address ids, address out, address status, address n,
                      unsigned threads) {
    const region::affine_frame frame{origin_u, origin_v, dudx, dudy, dvdx, dvdy};
    const auto* const op_counts = pointer<const std::int64_t>(n_ops);
    const auto* const value_counts = pointer<const std::int64_t>(n_values);
    std::vector<std::int64_t> op_start(n + 1, 0), value_start(n + 1, 0);
    for (unsigned long k = 0; k < n; ++k) {
        op_start[k + 1] = op_start[k] + op_counts[k];
        value_start[k + 1] = value_start[k] + value_counts[k];
    }
    const auto first_row = static_cast<std::int64_t>(row0), first_col = static_cast<std::int64_t>(col0);
    const auto image_rows = static_cast<std::int64_t>(rows), image_cols = static_cast<std::int64_t>(cols);
    std::int64_t* const codes = pointer<std::int64_t>(status);
    std::vector<layer_window> layers(n);
    run_bands(n, 1, threads == 0 ? 1 : threads, [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k)
            codes[k] = window_layer(pointer<const std::int64_t>(ops) + op_start[k], op_counts[k],
                                    pointer<const double>(values) + value_start[k], value_counts[k], frame,
                                    first_row, first_col, image_rows, image_cols, layers[k]);
    });
    for (unsigned long k = 0; k < n; ++k)
        if (codes[k] != 0) return;
    std::vector<double> best(static_cast<std::size_t>(image_rows * image_cols), 0.0);
    std::int32_t* const map = pointer<std::int32_t>(out);
    std::fill(map, map + image_rows * image_cols, -1);
    const std::int32_t* const id = pointer<const std::int32_t>(ids);
    // In segment order, on this thread alone (one band per layer, in increasing order), with the lock
    // released and Ctrl-C answered between layers; comparisons only, yet in the default floating-point
    // mode as well: denormals-are-zero would change them.
    run_bands(n, 1, 1, [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k)
            keep_better(layers[k], first_row, first_col, image_cols, id[k], best.data(), map);
    });
}

}  // namespace

void register_region_layers(py::module_& m) {
    m.def("region_layers", &region_layers_entry, py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"),
          py::arg("dudy"), py::arg("dvdx"), py::arg("dvdy"), py::arg("ops"), py::arg("n_ops"), py::arg("values"),
          py::arg("n_values"), py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"), py::arg("out"),
          py::arg("status"), py::arg("n"), py::arg("threads"));
    m.def("region_ids", &region_ids_entry, py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("ops"), py::arg("n_ops"), py::arg("values"), py::arg("n_values"),
          py::arg("ids"), py::arg("out"), py::arg("status"), py::arg("n"), py::arg("threads"));
}

}  // namespace gorvel::engine
