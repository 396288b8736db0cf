// The inner loop of the matrix transform's products (matrix_dft.cpp): one
// block of at most block_rows output rows and `width` columns, its sums over
// k in [k0, k1) added in increasing k to what the block holds (from zero at
// k0 == 0).  One version per vector width, each in its own translation unit
// compiled for its instruction set (matrix_tiles_*.cpp): every output element
// gets the same products and sums in the same order on each, lane by lane,
// so the bits do not depend on the version chosen.
#pragma once

#include <cstddef>

namespace gorvel::engine::tiles {

constexpr std::size_t block_rows = 8;

struct product_block {
    const double* a;      // left operand, row r0 at a; real, or complex interleaved
    std::size_t a_stride;  // doubles from one row of a to the next
    bool complex;
    const double* b_re;  // right operand, row k0 at b_re + k0 * b_stride, column j0 first
    const double* b_im;
    std::size_t b_stride;
    double* out_re;  // output row r0, column j0
    double* out_im;
    std::size_t out_stride;
    std::size_t height;  // 1 to block_rows
    std::size_t width;
    std::size_t k0, k1;
};

// Two lanes: SSE2 on x86-64, NEON on AArch64, plain code elsewhere.
void run_plain(const product_block& block);
// Four lanes of AVX2 and eight of AVX-512F, built on x86-64 only.
void run_avx2(const product_block& block);
void run_avx512(const product_block& block);

}  // namespace gorvel::engine::tiles
