#include "engine/matrix_dft.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/matrix_tiles.hpp"
#include "engine/parallel.hpp"
#include "engine/scratch.hpp"
#include "geometry/region/stop_check.hpp"
#include "geometry/simd/tier.hpp"

namespace gorvel::engine {
namespace {

using std::size_t;

constexpr double two_pi = 6.283185307179586;

// A matrix of complex values held as two row-major arrays, the real parts and
// the imaginary parts, so that a row's values load as vectors of each.
struct split_matrix {
    double* re;
    double* im;
    size_t cols;
    size_t stride;  // doubles from one row to the next (padded_stride)
};

// A row length of whole cache lines that is no multiple of 512 bytes: the
// products read a column of the right operand down its rows, and rows 4 kB
// apart (512 columns) would all fall in one set of the first-level cache.
size_t padded_stride(size_t cols) {
    const size_t lines = (cols + 7) / 8 * 8;
    return lines % 64 == 0 ? lines + 8 : lines;
}

// A rows x cols split matrix in `memory`, which holds 2 * rows * padded_stride(cols) doubles.
split_matrix split_in(double* memory, size_t rows, size_t cols) {
    const size_t stride = padded_stride(cols);
    return split_matrix{memory, memory + rows * stride, cols, stride};
}

// The left operand of a product: `rows` rows of `depth` values, real (one
// double each) or complex (two, interleaved as numpy stores complex128).
struct left_operand {
    const double* data;
    size_t depth;
    bool complex;
};

// A phase in cycles reduced to [-1/2, 1/2] cycle: q x reaches thousands of
// cycles at the field's far edge, an OPD many waves, where the sine of the
// unreduced angle would lose digits to the argument's own size.
inline double reduced(double cycles) { return cycles - std::nearbyint(cycles); }

// exp(-2 pi i q x).
inline void unit_phase(double q, double x, double& re, double& im) {
    const double angle = -two_pi * reduced(q * x);
    re = std::cos(angle);
    im = std::sin(angle);
}

// The blocks of one product: block_rows output rows at a time over `panel`
// output columns, the inner index taken `depth_step` at a time so that the
// right operand's block (depth_step x panel, half a megabyte) stays in the
// core's cache while a band's rows pass over it, and the left operand's
// rows of it in the first level.
constexpr size_t row_block = tiles::block_rows;
constexpr size_t panel = 128;
constexpr size_t depth_step = 256;

using block_runner = void (*)(const tiles::product_block&);

// The widest vectors of the engine's batch tier (the same bits on every one).
block_runner runner() {
#if defined(GORVEL_X86_TIERS)
    switch (simd::active_tier()) {
        case simd::tier::avx512: return tiles::run_avx512;
        case simd::tier::avx2: return tiles::run_avx2;
        default: break;
    }
#endif
    return tiles::run_plain;
}

// Rows [first, first + count) of out = a b.  Each element is finished by one
// call of product_rows, its sum over k in increasing order block after block,
// so the bands a product is cut into change no bit.
void product_rows(const left_operand& a, const split_matrix& b, const split_matrix& out, size_t first,
                  size_t count, block_runner run) {
    const size_t a_stride = a.complex ? 2 * a.depth : a.depth;
    for (size_t j0 = 0; j0 < out.cols; j0 += panel) {
        const size_t width = std::min(panel, out.cols - j0);
        for (size_t k0 = 0; k0 < a.depth; k0 += depth_step) {
            const size_t k1 = std::min(a.depth, k0 + depth_step);
            for (size_t r0 = first; r0 < first + count; r0 += row_block) {
                const size_t height = std::min(row_block, first + count - r0);
                run(tiles::product_block{a.data + r0 * a_stride, a_stride, a.complex, b.re + j0, b.im + j0,
                                         b.stride, out.re + r0 * out.stride + j0, out.im + r0 * out.stride + j0,
                                         out.stride, height, width, k0, k1});
                // Ctrl-C within a band: about one unit per 64 multiply-adds.
                region::count_stop_work(height * width * (k1 - k0) / 64 + 1);
            }
        }
    }
}

// Rows per band: a few bands per thread, a multiple of row_block so that
// blocks never straddle two bands (they would not change a bit if they did,
// but would do more work).
size_t band_rows(size_t rows, unsigned threads) {
    const size_t per_thread = (rows + 4 * threads - 1) / (4 * threads);
    const size_t rounded = (per_thread + row_block - 1) / row_block * row_block;
    return std::max(row_block, std::min<size_t>(64, rounded));
}

void product(const left_operand& a, size_t rows, const split_matrix& b, const split_matrix& out,
             unsigned threads) {
    const unsigned workers = threads_for(threads, rows * a.depth / 64 * out.cols / 64 + 1, 1024);
    const block_runner run = runner();
    run_bands(rows, band_rows(rows, workers), workers,
              [&](band bd, unsigned) { product_rows(a, b, out, bd.first, bd.count, run); });
}

// The right operand of the first product, Wx^T: row x holds exp(-2 pi i q[j] (offset + x)) for every j.
void phase_rows(const double* q, size_t n_q, size_t positions, double offset, const split_matrix& out,
                unsigned threads) {
    const unsigned workers = threads_for(threads, positions * n_q, 16384);
    run_bands(positions, band_rows(positions, workers), workers, [&](band bd, unsigned) {
        for (size_t x = bd.first; x < bd.first + bd.count; ++x)
            for (size_t j = 0; j < n_q; ++j)
                unit_phase(q[j], offset + static_cast<double>(x), out.re[x * out.stride + j],
                           out.im[x * out.stride + j]);
    }, true);
}

// The left operand of the second product, Wy, interleaved: row i holds exp(-2 pi i q[i] (offset + y))
// for every y.
void phase_columns(const double* q, size_t n_q, size_t positions, double offset, double* out, unsigned threads) {
    const unsigned workers = threads_for(threads, positions * n_q, 16384);
    run_bands(n_q, band_rows(n_q, workers), workers, [&](band bd, unsigned) {
        for (size_t i = bd.first; i < bd.first + bd.count; ++i)
            for (size_t y = 0; y < positions; ++y)
                unit_phase(q[i], offset + static_cast<double>(y), out[2 * (i * positions + y)],
                           out[2 * (i * positions + y) + 1]);
    }, true);
}

}  // namespace

void matrix_dft(unsigned long field, bool field_complex, unsigned long rows, unsigned long cols,
                unsigned long qx, unsigned long n_qx, unsigned long qy, unsigned long n_qy,
                double x0, double y0, unsigned long out, unsigned threads) {
    const double* freq_x = reinterpret_cast<const double*>(qx);
    const double* freq_y = reinterpret_cast<const double*>(qy);
    auto wx = make_scratch_array<double>(2 * cols * padded_stride(n_qx));
    const split_matrix wx_t = split_in(wx.get(), cols, n_qx);
    phase_rows(freq_x, n_qx, cols, x0, wx_t, threads);
    // C Wx^T: rows x n_qx.
    auto half = make_scratch_array<double>(2 * rows * padded_stride(n_qx));
    const split_matrix rows_done = split_in(half.get(), rows, n_qx);
    product(left_operand{reinterpret_cast<const double*>(field), cols, field_complex}, rows, wx_t, rows_done,
            threads);
    wx.reset();
    auto wy = make_scratch_array<double>(2 * n_qy * rows);
    phase_columns(freq_y, n_qy, rows, y0, wy.get(), threads);
    // Wy (C Wx^T): n_qy x n_qx, then interleaved into the caller's complex128 array.
    auto whole = make_scratch_array<double>(2 * n_qy * padded_stride(n_qx));
    const split_matrix done = split_in(whole.get(), n_qy, n_qx);
    product(left_operand{wy.get(), rows, true}, n_qy, rows_done, done, threads);
    double* result = reinterpret_cast<double*>(out);
    for (size_t i = 0; i < n_qy; ++i)
        for (size_t j = 0; j < n_qx; ++j) {
            result[2 * (i * n_qx + j)] = done.re[i * done.stride + j];
            result[2 * (i * n_qx + j) + 1] = done.im[i * done.stride + j];
        }
}

void pupil_field(unsigned long amplitude, unsigned long opd, unsigned long n, double wavelength, unsigned long out,
                 unsigned threads) {
    const double* a = reinterpret_cast<const double*>(amplitude);
    const double* path = reinterpret_cast<const double*>(opd);
    double* field = reinterpret_cast<double*>(out);
    const unsigned workers = threads_for(threads, n, 4096);
    run_bands(n, 8192, workers, [&](band bd, unsigned) {
        for (size_t e = bd.first; e < bd.first + bd.count; ++e) {
            const double angle = two_pi * reduced(path[e] / wavelength);
            field[2 * e] = a[e] * std::cos(angle);
            field[2 * e + 1] = a[e] * std::sin(angle);
        }
    }, true);
}

}  // namespace gorvel::engine
