// The body of every version of the products' inner loop (matrix_tiles.hpp),
// included once by each matrix_tiles_*.cpp, which sets the lanes of a vector
// and the rows of a tile: the tile's outputs stay in vector registers while k
// runs over the block's depth (16 registers hold 4 rows of one vector and the
// right operand's two, 32 hold 8).  Everything here has internal linkage, so
// that no copy compiled for one instruction set stands in for another's.
#pragma once

#include <cstring>
#include <utility>

#include "engine/matrix_tiles.hpp"

namespace gorvel::engine::tiles {
namespace {

using std::size_t;

template <int lanes>
struct vector_of {
    typedef double type __attribute__((vector_size(8 * lanes)));
};

// x in every lane, as one initialiser: the compilers make it one broadcast
// (a loop over the lanes goes through memory).
template <int lanes, size_t... lane>
inline typename vector_of<lanes>::type splat(double x, std::index_sequence<lane...>) {
    return typename vector_of<lanes>::type{((void)lane, x)...};
}

template <int lanes>
inline typename vector_of<lanes>::type splat(double x) {
    return splat<lanes>(x, std::make_index_sequence<lanes>{});
}

template <int lanes>
inline typename vector_of<lanes>::type load(const double* p) {
    typename vector_of<lanes>::type v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int lanes>
inline void store(double* p, typename vector_of<lanes>::type v) {
    std::memcpy(p, &v, sizeof v);
}

// Columns [j, j + lanes) of the block's `rows` rows.  The grouping of each
// update is the one every version shares: re + (ar br - ai bi) and
// im + (ar bi + ai br), or re + ar br and im + ar bi for a real left operand.
template <int rows, bool complex, int lanes>
inline void tile(const product_block& b, size_t j) {
    using vec = typename vector_of<lanes>::type;
    vec re[rows], im[rows];
    for (int r = 0; r < rows; ++r) {
        re[r] = b.k0 == 0 ? splat<lanes>(0.0) : load<lanes>(b.out_re + r * b.out_stride + j);
        im[r] = b.k0 == 0 ? splat<lanes>(0.0) : load<lanes>(b.out_im + r * b.out_stride + j);
    }
    for (size_t k = b.k0; k < b.k1; ++k) {
        const vec br = load<lanes>(b.b_re + k * b.b_stride + j);
        const vec bi = load<lanes>(b.b_im + k * b.b_stride + j);
        for (int r = 0; r < rows; ++r) {
            if (complex) {
                const vec ar = splat<lanes>(b.a[r * b.a_stride + 2 * k]);
                const vec ai = splat<lanes>(b.a[r * b.a_stride + 2 * k + 1]);
                re[r] = re[r] + (ar * br - ai * bi);
                im[r] = im[r] + (ar * bi + ai * br);
            } else {
                const vec ar = splat<lanes>(b.a[r * b.a_stride + k]);
                re[r] = re[r] + ar * br;
                im[r] = im[r] + ar * bi;
            }
        }
    }
    for (int r = 0; r < rows; ++r) {
        store<lanes>(b.out_re + r * b.out_stride + j, re[r]);
        store<lanes>(b.out_im + r * b.out_stride + j, im[r]);
    }
}

// The block's columns: whole vectors, then the rest one column at a time.
template <int rows, bool complex, int lanes>
inline void columns(const product_block& b) {
    size_t j = 0;
    for (; j + lanes <= b.width; j += lanes) tile<rows, complex, lanes>(b, j);
    for (; j < b.width; ++j) tile<rows, complex, 1>(b, j);
}

template <bool complex, int lanes>
inline void by_height(const product_block& b, size_t height) {
    switch (height) {
        case 1: columns<1, complex, lanes>(b); break;
        case 2: columns<2, complex, lanes>(b); break;
        case 3: columns<3, complex, lanes>(b); break;
        case 4: columns<4, complex, lanes>(b); break;
        case 5: columns<5, complex, lanes>(b); break;
        case 6: columns<6, complex, lanes>(b); break;
        case 7: columns<7, complex, lanes>(b); break;
        default: columns<8, complex, lanes>(b); break;
    }
}

// The block's rows in tiles of `rows` (as many as the registers hold beside
// the right operand's two vectors), the last tile shorter.
template <int lanes, int rows>
inline void run(const product_block& b) {
    static_assert(rows <= 8 && block_rows % rows == 0, "by_height has a case per row count");
    for (size_t r0 = 0; r0 < b.height; r0 += rows) {
        product_block part = b;
        part.a = b.a + r0 * b.a_stride;
        part.out_re = b.out_re + r0 * b.out_stride;
        part.out_im = b.out_im + r0 * b.out_stride;
        const size_t height = b.height - r0 < rows ? b.height - r0 : rows;
        if (b.complex)
            by_height<true, lanes>(part, height);
        else
            by_height<false, lanes>(part, height);
    }
}

}  // namespace
}  // namespace gorvel::engine::tiles
