#include "engine/matrix_dft.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/parallel.hpp"
#include "engine/scratch.hpp"
#include "geometry/region/stop_check.hpp"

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
};

// The left operand of a product: `rows` rows of `depth` values, real (one
// double each) or complex (two, interleaved as numpy stores complex128).
struct left_operand {
    const double* data;
    size_t depth;
    bool complex;
};

// exp(-2 pi i q x).  The phase is reduced to [-1/2, 1/2] cycle first: q x
// reaches thousands of cycles at the field's far edge, where the sine of the
// unreduced angle would lose digits to the argument's own size.
inline void unit_phase(double q, double x, double& re, double& im) {
    const double cycles = q * x;
    const double reduced = cycles - std::nearbyint(cycles);
    const double angle = -two_pi * reduced;
    re = std::cos(angle);
    im = std::sin(angle);
}

// The blocks of one product: `row_block` output rows at a time over `panel`
// output columns, the inner index taken `depth_step` at a time so that the
// right operand's block (depth_step x panel) stays in the core's cache while
// a band's rows pass over it.
constexpr size_t row_block = 4;
constexpr size_t panel = 128;
constexpr size_t depth_step = 256;

// out[r0 + r][j0 + p] += sum over k in [k0, k1) of a[r0 + r][k] b[k][j0 + p],
// k in increasing order; at k0 == 0 the sums start from zero.  The grouping
// of each update is fixed (-ffp-contract=off keeps it unfused): a real left
// operand skips the products with its zero imaginary parts.
template <bool complex>
void product_block(const left_operand& a, const split_matrix& b, const split_matrix& out, size_t r0,
                   size_t height, size_t j0, size_t width, size_t k0, size_t k1) {
    double acc_re[row_block][panel];
    double acc_im[row_block][panel];
    for (size_t r = 0; r < height; ++r) {
        const double* out_re = out.re + (r0 + r) * out.cols + j0;
        const double* out_im = out.im + (r0 + r) * out.cols + j0;
        for (size_t p = 0; p < width; ++p) {
            acc_re[r][p] = k0 == 0 ? 0.0 : out_re[p];
            acc_im[r][p] = k0 == 0 ? 0.0 : out_im[p];
        }
    }
    const size_t stride = complex ? 2 * a.depth : a.depth;
    for (size_t k = k0; k < k1; ++k) {
        const double* __restrict b_re = b.re + k * b.cols + j0;
        const double* __restrict b_im = b.im + k * b.cols + j0;
        for (size_t r = 0; r < height; ++r) {
            double* __restrict re = acc_re[r];
            double* __restrict im = acc_im[r];
            if (complex) {
                const double ar = a.data[(r0 + r) * stride + 2 * k];
                const double ai = a.data[(r0 + r) * stride + 2 * k + 1];
                for (size_t p = 0; p < width; ++p) {
                    re[p] = re[p] + (ar * b_re[p] - ai * b_im[p]);
                    im[p] = im[p] + (ar * b_im[p] + ai * b_re[p]);
                }
            } else {
                const double ar = a.data[(r0 + r) * stride + k];
                for (size_t p = 0; p < width; ++p) {
                    re[p] = re[p] + ar * b_re[p];
                    im[p] = im[p] + ar * b_im[p];
                }
            }
        }
    }
    for (size_t r = 0; r < height; ++r) {
        std::copy(acc_re[r], acc_re[r] + width, out.re + (r0 + r) * out.cols + j0);
        std::copy(acc_im[r], acc_im[r] + width, out.im + (r0 + r) * out.cols + j0);
    }
}

// Rows [first, first + count) of out = a b.  Each element is finished by one
// call of product_rows, its sum over k in increasing order block after block,
// so the bands a product is cut into change no bit.
template <bool complex>
void product_rows(const left_operand& a, const split_matrix& b, const split_matrix& out, size_t first,
                  size_t count) {
    for (size_t j0 = 0; j0 < out.cols; j0 += panel) {
        const size_t width = std::min(panel, out.cols - j0);
        for (size_t k0 = 0; k0 < a.depth; k0 += depth_step) {
            const size_t k1 = std::min(a.depth, k0 + depth_step);
            for (size_t r0 = first; r0 < first + count; r0 += row_block) {
                const size_t height = std::min(row_block, first + count - r0);
                product_block<complex>(a, b, out, r0, height, j0, width, k0, k1);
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
    run_bands(rows, band_rows(rows, workers), workers, [&](band bd, unsigned) {
        if (a.complex)
            product_rows<true>(a, b, out, bd.first, bd.count);
        else
            product_rows<false>(a, b, out, bd.first, bd.count);
    });
}

// The right operand of the first product, Wx^T: row x holds exp(-2 pi i q[j] (offset + x)) for every j.
void phase_rows(const double* q, size_t n_q, size_t positions, double offset, const split_matrix& out,
                unsigned threads) {
    const unsigned workers = threads_for(threads, positions * n_q, 16384);
    run_bands(positions, band_rows(positions, workers), workers, [&](band bd, unsigned) {
        for (size_t x = bd.first; x < bd.first + bd.count; ++x)
            for (size_t j = 0; j < n_q; ++j)
                unit_phase(q[j], offset + static_cast<double>(x), out.re[x * n_q + j], out.im[x * n_q + j]);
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
    auto wx = make_scratch_array<double>(2 * cols * n_qx);
    const split_matrix wx_t{wx.get(), wx.get() + cols * n_qx, n_qx};
    phase_rows(freq_x, n_qx, cols, x0, wx_t, threads);
    // C Wx^T: rows x n_qx.
    auto half = make_scratch_array<double>(2 * rows * n_qx);
    const split_matrix rows_done{half.get(), half.get() + rows * n_qx, n_qx};
    product(left_operand{reinterpret_cast<const double*>(field), cols, field_complex}, rows, wx_t, rows_done,
            threads);
    wx.reset();
    auto wy = make_scratch_array<double>(2 * n_qy * rows);
    phase_columns(freq_y, n_qy, rows, y0, wy.get(), threads);
    // Wy (C Wx^T): n_qy x n_qx, then interleaved into the caller's complex128 array.
    auto whole = make_scratch_array<double>(2 * n_qy * n_qx);
    const split_matrix done{whole.get(), whole.get() + n_qy * n_qx, n_qx};
    product(left_operand{wy.get(), rows, true}, n_qy, rows_done, done, threads);
    double* result = reinterpret_cast<double*>(out);
    for (size_t e = 0; e < n_qy * n_qx; ++e) {
        result[2 * e] = done.re[e];
        result[2 * e + 1] = done.im[e];
    }
}

}  // namespace gorvel::engine
