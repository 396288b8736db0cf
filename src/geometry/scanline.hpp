// The even-odd scanline rules of poly_grid_contains, shared by the row-by-row
// loop (poly_grid_contains.cpp) and the sweep over sorted rows (poly_fill.cpp),
// so that both fills compute every crossing and every byte by one spelling.
#pragma once

#include <cstddef>
#include <cstring>

#include "buffer.hpp"

namespace gorvel {

// memset with a count of 0 may still not be given a null address.
inline void fill_bytes(unsigned char* first, unsigned char value, unsigned long count) {
    if (count != 0) std::memset(first, value, count);
}

// The ordinate span of an edge: the row y crosses it when lo < y <= hi (see
// crosses_row).  A NaN end leaves lo == hi, so such an edge never crosses.
struct edge_span {
    double lo, hi;
};

inline edge_span span_of(double y0, double y1) {
    return {y1 < y0 ? y1 : y0, y1 > y0 ? y1 : y0};
}

// The lower end is excluded and the upper end included, so a vertex on the row
// counts once where the ring passes through it, twice at a local maximum and
// not at a local minimum.  Horizontal edges and NaN ordinates never cross.
inline bool crosses_row(edge_span e, double y) { return y > e.lo && e.hi >= y; }

// Always from the edge's start vertex (x0, y0), in exactly this grouping.
inline double crossing_abscissa(double y, double x0, double y0, double x1, double y1) {
    return ((y - y0) * (x1 - x0)) / (y1 - y0) + x0;
}

// Lower bound by halving: X goes ahead of every entry it does not exceed, so
// equal crossings stay together.  Comparisons with a NaN fail, which puts a
// NaN crossing wherever the halving happens to end, and a later crossing
// wherever its halving ends among the entries around the NaN.
inline std::size_t insertion_index(const double* crossings, std::size_t size, double X) {
    std::size_t first = 0;
    std::size_t len = size;
    while (len > 0) {
        const std::size_t half = len / 2;
        const std::size_t mid = first + half;
        if (X > crossings[mid]) {
            first = mid + 1;
            len = len - half - 1;
        } else {
            len = half;
        }
    }
    return first;
}

// The column walk: byte k is the flag after every crossing below grid_x[k]
// has flipped it (the parity of the crossings strictly below grid_x[k] for
// ascending grid_x).  A NaN column consumes nothing; a NaN crossing is never
// consumed.  Once every crossing is consumed, the rest of the row is one
// block and grid_x is not read again.
inline void walk_columns(unsigned long grid_x, unsigned long nx, const double* crossings,
                         std::size_t size, unsigned char* row) {
    unsigned char inside = 0;
    std::size_t c = 0;
    for (unsigned long k = 0; k < nx; ++k) {
        if (c == size) {
            fill_bytes(row + k, inside, nx - k);
            return;
        }
        const double gx = load(grid_x, k);
        while (c < size && gx > crossings[c]) {
            inside ^= 1;
            ++c;
        }
        row[k] = inside;
    }
}

}  // namespace gorvel
