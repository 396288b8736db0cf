#include "engine/region_layers.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/parallel.hpp"
#include "geometry/fp_env.hpp"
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

// Layer k's window in the image of rows [row0, row0 + rows), columns
// [col0, col0 + cols), global indices: the best so far of every pixel there is
// compared with the layer's value, strictly, so that a tie stays with the
// layer listed first; a NaN never wins.
[[gnu::noinline]] void keep_better(const layer_table& t, std::int64_t k, const double* layer, std::int64_t row0,
                                   std::int64_t col0, std::int64_t cols, std::int32_t id, double* best,
                                   std::int32_t* ids) {
    for (std::int64_t r = 0; r < t.rows[k]; ++r) {
        const std::int64_t at = (t.row0[k] + r - row0) * cols + (t.col0[k] - col0);
        const double* part = layer + r * t.cols[k];
        for (std::int64_t c = 0; c < t.cols[k]; ++c) {
            if (part[c] > best[at + c]) {
                best[at + c] = part[c];
                ids[at + c] = id;
            }
        }
    }
}

// Every layer as region_layers computes it (into memory of its own), then the
// map of the layer covering most of each pixel of the rows x cols image:
// ids[k] where layer k's value is the largest and above 0, -1 where none is.
// status as region_layers; when a layer's is not 0, `out` is unspecified.
void region_ids_entry(address row0, address col0, address rows, address cols, double origin_u, double origin_v,
                      double dudx, double dudy, double dvdx, double dvdy, address ops, address n_ops,
                      address values, address n_values, address layer_row0, address layer_col0,
                      address layer_rows, address layer_cols, address ids, address out, address status, address n,
                      unsigned threads) {
    const region::affine_frame frame{origin_u, origin_v, dudx, dudy, dvdx, dvdy};
    const layer_table t{pointer<const std::uint64_t>(ops),        pointer<const std::int64_t>(n_ops),
                        pointer<const std::uint64_t>(values),     pointer<const std::int64_t>(n_values),
                        pointer<const std::int64_t>(layer_row0), pointer<const std::int64_t>(layer_col0),
                        pointer<const std::int64_t>(layer_rows), pointer<const std::int64_t>(layer_cols),
                        nullptr,                                  pointer<std::int64_t>(status)};
    const auto count = static_cast<std::int64_t>(n);
    std::vector<std::size_t> start(n + 1, 0);
    for (std::int64_t k = 0; k < count; ++k)
        start[k + 1] = start[k] + static_cast<std::size_t>(t.rows[k] * t.cols[k]);
    std::vector<double> layers(start[n]);
    run_bands(n, 1, threads == 0 ? 1 : threads, [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k) {
            const auto i = static_cast<std::int64_t>(k);
            t.status[i] = one_layer(t, i, frame, layers.data() + start[k]);
        }
    });
    for (std::int64_t k = 0; k < count; ++k)
        if (t.status[k] != 0) return;
    const auto image_rows = static_cast<std::int64_t>(rows), image_cols = static_cast<std::int64_t>(cols);
    std::vector<double> best(static_cast<std::size_t>(image_rows * image_cols), 0.0);
    std::int32_t* const map = pointer<std::int32_t>(out);
    std::fill(map, map + image_rows * image_cols, -1);
    const std::int32_t* const id = pointer<const std::int32_t>(ids);
    // Comparisons only, yet in the default mode as well: denormals-are-zero would change them.
    for (std::int64_t k = 0; k < count; ++k)
        run_in_default_fp_env(keep_better, t, k, layers.data() + start[k], static_cast<std::int64_t>(row0),
                              static_cast<std::int64_t>(col0), image_cols, id[k], best.data(), map);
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
          py::arg("layer_row0"), py::arg("layer_col0"), py::arg("layer_rows"), py::arg("layer_cols"),
          py::arg("ids"), py::arg("out"), py::arg("status"), py::arg("n"), py::arg("threads"));
}

}  // namespace gorvel::engine
