#include "engine/region_layers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/parallel.hpp"
#include "geometry/affine_grid.hpp"
#include "geometry/region/program.hpp"
#include "geometry/region/region_bounds.hpp"
#include "geometry/region/region_grid.hpp"

namespace py = pybind11;

namespace gorvel::engine {
namespace {

using address = unsigned long;

template <class T>
T* pointer(address a) {
    return reinterpret_cast<T*>(a);
}

// The regions' programs as the package lays them out: one row of four
// entries per region (ops address, ops count, values address, values count).
bool decode_row(const std::uint64_t* programs, std::int64_t k, region::region& r) {
    const std::uint64_t* row = programs + 4 * k;
    return region::decode(pointer<const std::int64_t>(row[0]), static_cast<std::int64_t>(row[1]),
                          pointer<const double>(row[2]), static_cast<std::int64_t>(row[3]), r);
}

// A layer's window of the image: its first row and column (global indices)
// and its shape, as the package lays them out (one row of four per region).
struct window {
    std::int64_t row0, col0, rows, cols;
};

// A rounded coordinate as an index, held within 2^62 of zero: the image's
// indices lie within 2^53 (the package's bound), so a bound held there cuts
// the window exactly as the unbounded integer would.
std::int64_t whole_index(double whole) {
    return static_cast<std::int64_t>(std::clamp(whole, -0x1p62, 0x1p62));
}

// A layer of no pixel: 0 x 0 at the image's first pixel.
window no_pixels(const affine_grid& g) {
    return {static_cast<std::int64_t>(g.row0), static_cast<std::int64_t>(g.col0), 0, 0};
}

// The rows and columns of the image whose footprints can meet a region of
// box b: b's corners mapped into the grid (to_grid), floored and ceiled to
// pixel indices with one pixel more beside each side (a footprint spans
// [k - 0.5, k + 0.5] about its global index k in the frame where the box is
// a parallelogram; the extra pixel covers rounding), cut to the image.  An
// empty box, or a window cut to nothing, is no_pixels; corners that do not
// all map to finite coordinates get the whole image (compiling the layer
// then tells that it lies too far).  test_telescopes.py states the rule in
// Python (with Grid.to_grid) and holds these windows to it, box for box.
window layer_window(const region::box& b, const affine_grid& g) {
    const auto row0 = static_cast<std::int64_t>(g.row0), col0 = static_cast<std::int64_t>(g.col0);
    const auto ny = static_cast<std::int64_t>(g.rows), nx = static_cast<std::int64_t>(g.cols);
    if (b.empty()) return no_pixels(g);
    const grid_point corners[4] = {to_grid(g, b.umin, b.vmin), to_grid(g, b.umax, b.vmin),
                                   to_grid(g, b.umax, b.vmax), to_grid(g, b.umin, b.vmax)};
    double xmin = corners[0].x, xmax = corners[0].x, ymin = corners[0].y, ymax = corners[0].y;
    for (const grid_point& p : corners) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {row0, col0, ny, nx};
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    const std::int64_t c0 = std::max<std::int64_t>(0, whole_index(std::floor(xmin)) - col0 - 1);
    const std::int64_t c1 = std::min<std::int64_t>(nx, whole_index(std::ceil(xmax)) - col0 + 2);
    const std::int64_t r0 = std::max<std::int64_t>(0, whole_index(std::floor(ymin)) - row0 - 1);
    const std::int64_t r1 = std::min<std::int64_t>(ny, whole_index(std::ceil(ymax)) - row0 + 2);
    if (c0 >= c1 || r0 >= r1) return no_pixels(g);
    return {row0 + r0, col0 + c0, r1 - r0, c1 - c0};
}

// status[k]: 0, or 1 for a malformed program (its window then 0 x 0).
void region_windows_entry(address row0, address col0, address rows, address cols, double origin_u,
                          double origin_v, double dudx, double dudy, double dvdx, double dvdy, address programs,
                          address n, address windows, address status) {
    const affine_grid g{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    const auto* const table = pointer<const std::uint64_t>(programs);
    auto* const out = pointer<window>(windows);
    auto* const codes = pointer<std::int64_t>(status);
    if (n > 0) run_bands(n, 64, 1, [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k) {
            region::region r;
            const auto i = static_cast<std::int64_t>(k);
            codes[i] = decode_row(table, i, r) ? 0 : 1;
            out[i] = codes[i] == 0 ? layer_window(region::region_bounds(r), g) : no_pixels(g);
        }
    });
}

// One layer, exactly as region_grid computes the same window: decode, compile
// for the window's rows and columns, rasterise them (this thread, one pass).
// The caller's thread runs it inside run_in_default_fp_env (run_bands).
int one_layer(const std::uint64_t* programs, const window& w, std::int64_t k, const affine_grid& frame,
              double* out) {
    region::region r;
    if (!decode_row(programs, k, r)) return 1;
    const std::int64_t col1 = w.col0 + w.cols;
    auto compiled = std::make_unique<region::compiled_grid>(r);
    if (!region::compile_grid(r, frame, w.row0, w.rows, col1, *compiled)) return 2;
    if (w.rows == 0 || w.cols == 0) return 0;
    region::grid_scratch scratch(*compiled);
    region::region_grid_rows(*compiled, w.row0, w.row0 + w.rows, w.col0, col1, out, scratch);
    return 0;
}

// status[k]: 0 done, 1 malformed program, 2 not finite in the frame (layer k
// not written). Layers are independent: each is one band of the run.
void region_layers_entry(double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                         address programs, address windows, address out, address status, address n,
                         unsigned threads) {
    // The layers' windows are their own: the map alone enters.
    const affine_grid frame{origin_u, origin_v, dudx, dudy, dvdx, dvdy, 0, 0, 0, 0};
    const auto* const table = pointer<const std::uint64_t>(programs);
    const auto* const cut = pointer<const window>(windows);
    const auto* const layers = pointer<const std::uint64_t>(out);
    auto* const codes = pointer<std::int64_t>(status);
    run_bands(n, 1, threads == 0 ? 1 : threads, [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k) {
            const auto i = static_cast<std::int64_t>(k);
            codes[i] = one_layer(table, cut[i], i, frame, pointer<double>(layers[i]));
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
    affine_grid grid;         // the image's window (its rows and columns, global indices)
    const std::int32_t* ids;  // the id each layer writes
    std::int32_t* out;        // rows x cols
};

// One decoded layer of the map: its region, its window of the image
// (layer_window), and 0, or 1 for a malformed program.
struct id_layer {
    region::region r;
    window w{};
    std::int64_t status = 0;
};

void ids_in_band(const std::vector<id_layer>& layers, const id_image& image,
                 band b, std::atomic<unsigned char>* failed) {
    const auto image_row0 = static_cast<std::int64_t>(image.grid.row0);
    const auto image_col0 = static_cast<std::int64_t>(image.grid.col0);
    const auto image_cols = static_cast<std::int64_t>(image.grid.cols);
    const std::int64_t top = image_row0 + static_cast<std::int64_t>(b.first);
    const std::int64_t bottom = top + static_cast<std::int64_t>(b.count);
    std::int32_t* const out = image.out + b.first * image_cols;
    std::fill(out, out + b.count * image_cols, -1);
    std::vector<double> best(b.count * image_cols, 0.0);
    std::vector<double> layer;
    const auto n = static_cast<std::int64_t>(layers.size());
    for (std::int64_t k = 0; k < n; ++k) {
        const window& w = layers[k].w;
        const std::int64_t r0 = std::max(w.row0, top), r1 = std::min(w.row0 + w.rows, bottom);
        if (layers[k].status != 0 || r0 >= r1 || w.cols == 0) continue;
        const std::int64_t cols = w.cols, col1 = w.col0 + cols;
        const region::region& r = layers[k].r;
        auto compiled = std::make_unique<region::compiled_grid>(r);
        if (!region::compile_grid(r, image.grid, r0, r1 - r0, col1, *compiled)) {
            failed[k].store(1, std::memory_order_relaxed);
            continue;
        }
        layer.resize(static_cast<std::size_t>((r1 - r0) * cols));
        region::grid_scratch scratch(*compiled);
        region::region_grid_rows(*compiled, r0, r1, w.col0, col1, layer.data(), scratch);
        const std::int64_t left = w.col0 - image_col0;
        for (std::int64_t i = r0; i < r1; ++i) {
            const double* values = layer.data() + (i - r0) * cols;
            double* held = best.data() + (i - top) * image_cols + left;
            std::int32_t* id = out + (i - top) * image_cols + left;
            for (std::int64_t j = 0; j < cols; ++j) {
                if (values[j] > held[j]) {
                    held[j] = values[j];
                    id[j] = image.ids[k];
                }
            }
        }
    }
}

// status[k]: 0, 1 malformed program, 2 not finite in the frame.  Each
// layer's window is layer_window's, as region_windows gives it.
void region_layer_ids_entry(address row0, address col0, address rows, address cols, double origin_u,
                            double origin_v, double dudx, double dudy, double dvdx, double dvdy, address programs,
                            address ids, address out, address status, address n, address band_rows,
                            unsigned threads) {
    const id_image image{{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols},
                         pointer<const std::int32_t>(ids), pointer<std::int32_t>(out)};
    const auto* const table = pointer<const std::uint64_t>(programs);
    const auto count = static_cast<std::int64_t>(n);
    if (threads == 0) threads = 1;
    // Every program decoded and its window found once (in the default FP mode, as run_bands runs its bands).
    std::vector<id_layer> layers(n);
    if (n > 0) run_bands(n, 1, threads, [&](band b, unsigned) {
        for (unsigned long k = b.first; k < b.first + b.count; ++k) {
            id_layer& l = layers[k];
            l.status = decode_row(table, static_cast<std::int64_t>(k), l.r) ? 0 : 1;
            if (l.status == 0) l.w = layer_window(region::region_bounds(l.r), image.grid);
        }
    });
    auto* const codes = pointer<std::int64_t>(status);
    for (std::int64_t k = 0; k < count; ++k) codes[k] = layers[k].status;
    if (rows == 0 || cols == 0) return;
    std::unique_ptr<std::atomic<unsigned char>[]> failed(new std::atomic<unsigned char>[n == 0 ? 1 : n]());
    if (band_rows == 0) band_rows = band_rows_for(rows, cols, threads, 1ul << 17);
    run_bands(rows, band_rows, threads, [&](band b, unsigned) { ids_in_band(layers, image, b, failed.get()); });
    for (std::int64_t k = 0; k < count; ++k) {
        if (failed[k].load(std::memory_order_relaxed) != 0) codes[k] = 2;
    }
}

}  // namespace

// Positional calls: a keyword match would cost more than a small image's map.
void register_region_layers(py::module_& m) {
    m.def("region_windows", &region_windows_entry, py::arg("row0"), py::arg("col0"), py::arg("rows"),
          py::arg("cols"), py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"),
          py::arg("dvdx"), py::arg("dvdy"), py::arg("programs"), py::arg("n"), py::arg("windows"),
          py::arg("status"));
    m.def("region_layers", &region_layers_entry, py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"),
          py::arg("dudy"), py::arg("dvdx"), py::arg("dvdy"), py::arg("programs"), py::arg("windows"),
          py::arg("out"), py::arg("status"), py::arg("n"), py::arg("threads"));
    m.def("region_layer_ids", &region_layer_ids_entry, py::arg("row0"), py::arg("col0"), py::arg("rows"),
          py::arg("cols"), py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"),
          py::arg("dvdx"), py::arg("dvdy"), py::arg("programs"), py::arg("ids"), py::arg("out"),
          py::arg("status"), py::arg("n"), py::arg("band_rows"), py::arg("threads"));
}

}  // namespace gorvel::engine
