#include "engine/region_layers.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/parallel.hpp"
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
int one_layer(const layer_table& t, std::int64_t k, const region::affine_frame& frame) {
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
                             pointer<double>(t.out[k]), scratch);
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
            t.status[i] = one_layer(t, i, frame);
        }
    });
}

// The segment map of segment_ids over an image (a grid's rows and columns in
// global indices).  Each band of image rows rasterises every layer that
// reaches it on the layer's window cut to the band's rows, as one_layer does
// for that cut window (the same bits: a value depends on the pixel's global
// index only), and keeps the larger in the band's own best-so-far values, so
// no layer outlives its band and no float image is held.  Layers are taken
// in their order and only a value greater than the best so far replaces it:
// a tie keeps the layer listed first, a NaN never wins, and a pixel no layer
// covers (best still 0) reads -1.
struct id_image {
    std::int64_t row0, col0, rows, cols;
    const std::int32_t* ids;  // the id each layer writes
    std::int32_t* out;        // rows x cols
};

void ids_in_band(const layer_table& t, const std::vector<region::region>& regions, std::int64_t n,
                 const region::affine_frame& frame, const id_image& image, band b,
                 std::atomic<unsigned char>* failed) {
    const std::int64_t top = image.row0 + static_cast<std::int64_t>(b.first);
    const std::int64_t bottom = top + static_cast<std::int64_t>(b.count);
    std::int32_t* const out = image.out + b.first * image.cols;
    std::fill(out, out + b.count * image.cols, -1);
    std::vector<double> best(b.count * image.cols, 0.0);
    std::vector<double> layer;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t r0 = std::max(t.row0[k], top), r1 = std::min(t.row0[k] + t.rows[k], bottom);
        if (t.status[k] != 0 || r0 >= r1 || t.cols[k] == 0) continue;
        const std::int64_t cols = t.cols[k], col1 = t.col0[k] + cols;
        auto compiled = std::make_unique<region::compiled_grid>(regions[k]);
        if (!region::compile_grid(regions[k], frame, r0, r1 - r0, col1, *compiled)) {
            failed[k].store(1, std::memory_order_relaxed);
            continue;
        }
        layer.resize(static_cast<std::size_t>((r1 - r0) * cols));
        region::grid_scratch scratch(*compiled);
        region::region_grid_rows(*compiled, r0, r1, t.col0[k], col1, layer.data(), scratch);
        const std::int64_t left = t.col0[k] - image.col0;
        for (std::int64_t i = r0; i < r1; ++i) {
            const double* values = layer.data() + (i - r0) * cols;
            double* held = best.data() + (i - top) * image.cols + left;
            std::int32_t* id = out + (i - top) * image.cols + left;
            for (std::int64_t j = 0; j < cols; ++j) {
                if (values[j] > held[j]) {
                    held[j] = values[j];
                    id[j] = image.ids[k];
                }
            }
        }
    }
}

// status[k]: 0, 1 malformed program, 2 not finite in the frame; the windows
// lie inside the image (the package cuts them to it).
void region_layer_ids_entry(double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                            address ops, address n_ops, address values, address n_values, address row0,
                            address col0, address rows, address cols, address ids, address image_row0,
                            address image_col0, address image_rows, address image_cols, address out,
                            address status, address n, address band_rows, unsigned threads) {
    const region::affine_frame frame{origin_u, origin_v, dudx, dudy, dvdx, dvdy};
    const layer_table t{pointer<const std::uint64_t>(ops),    pointer<const std::int64_t>(n_ops),
                        pointer<const std::uint64_t>(values), pointer<const std::int64_t>(n_values),
                        pointer<const std::int64_t>(row0),    pointer<const std::int64_t>(col0),
                        pointer<const std::int64_t>(rows),    pointer<const std::int64_t>(cols),
                        nullptr,                              pointer<std::int64_t>(status)};
    const id_image image{static_cast<std::int64_t>(image_row0), static_cast<std::int64_t>(image_col0),
                         static_cast<std::int64_t>(image_rows), static_cast<std::int64_t>(image_cols),
                         pointer<const std::int32_t>(ids), pointer<std::int32_t>(out)};
    const auto count = static_cast<std::int64_t>(n);
    if (threads == 0) threads = 1;
    // Every program decoded once (in the default FP mode, as run_bands runs its bands).
    std::vector<region::region> regions(n);
    if (n > 0) run_bands(n, 1, threads, [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k) {
            t.status[k] = region::decode(pointer<const std::int64_t>(t.ops[k]), t.n_ops[k],
                                         pointer<const double>(t.values[k]), t.n_values[k], regions[k]) ? 0 : 1;
        }
    });
    if (image_rows == 0 || image_cols == 0) return;
    std::unique_ptr<std::atomic<unsigned char>[]> failed(new std::atomic<unsigned char>[n == 0 ? 1 : n]());
    if (band_rows == 0) band_rows = band_rows_for(image_rows, image_cols, threads, 1ul << 17);
    run_bands(image_rows, band_rows, threads, [&](band b, unsigned) {
        ids_in_band(t, regions, count, frame, image, b, failed.get());
    });
    for (std::int64_t k = 0; k < count; ++k) {
        if (failed[k].load(std::memory_order_relaxed) != 0) t.status[k] = 2;
    }
}

}  // namespace

void register_region_layers(py::module_& m) {
    m.def("region_layers", &region_layers_entry, py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"),
          py::arg("dudy"), py::arg("dvdx"), py::arg("dvdy"), py::arg("ops"), py::arg("n_ops"), py::arg("values"),
          py::arg("n_values"), py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"), py::arg("out"),
          py::arg("status"), py::arg("n"), py::arg("threads"));
    m.def("region_layer_ids", &region_layer_ids_entry, py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"),
          py::arg("dudy"), py::arg("dvdx"), py::arg("dvdy"), py::arg("ops"), py::arg("n_ops"), py::arg("values"),
          py::arg("n_values"), py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"), py::arg("ids"),
          py::arg("image_row0"), py::arg("image_col0"), py::arg("image_rows"), py::arg("image_cols"),
          py::arg("out"), py::arg("status"), py::arg("n"), py::arg("band_rows"), py::arg("threads"));
}

}  // namespace gorvel::engine
