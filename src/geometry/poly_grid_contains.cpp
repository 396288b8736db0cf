// Polygon containment on a rectilinear grid by an even-odd scanline rule.
//
// Each row collects, in ascending order, the abscissae where its horizontal
// line crosses the polygon's edges, then walks its columns, flipping between
// outside and inside as crossings are passed.  A row's bytes are written only
// after all its crossings are known, so an allocation failure while the
// crossing list grows leaves the current row and all later rows untouched.
#include <cstring>
#include <vector>

#include "buffer.hpp"
#include "fp_env.hpp"
#include "geometry.hpp"

namespace gorvel {
namespace {

// memset with a count of 0 may still not be given a null address.
void fill_bytes(unsigned char* first, unsigned char value, unsigned long count) {
    if (count != 0) std::memset(first, value, count);
}

// Lower bound by halving: X goes ahead of every entry it does not exceed,
// so equal crossings stay together.  Comparisons with a NaN fail, which puts
// a NaN crossing wherever the halving happens to end.
void insert_crossing(std::vector<double>& crossings, double X) {
    std::size_t first = 0;
    std::size_t len = crossings.size();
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
    crossings.insert(crossings.begin() + static_cast<std::ptrdiff_t>(first), X);
}

// The row y crosses the edge (x0, y0) -> (x1, y1) when lo < y <= hi: the lower
// end is excluded and the upper end included, so a vertex on the row counts
// once where the ring passes through it, twice at a local maximum and not at
// a local minimum.  Horizontal edges and NaN ordinates never cross.
void collect_crossings(unsigned long poly_x, unsigned long poly_y, unsigned long n_poly, double y,
                       std::vector<double>& crossings) {
    crossings.clear();
    for (unsigned long j = 1; j <= n_poly; ++j) {
        const unsigned long k = j % n_poly;
        const double x0 = load(poly_x, j - 1), y0 = load(poly_y, j - 1);
        const double x1 = load(poly_x, k), y1 = load(poly_y, k);
        const double lo = y1 < y0 ? y1 : y0;
        const double hi = y1 > y0 ? y1 : y0;
        if (y > lo && hi >= y) {
            // Always from the edge's start vertex, in exactly this order.
            insert_crossing(crossings, ((y - y0) * (x1 - x0)) / (y1 - y0) + x0);
        }
    }
}

// Byte k is the parity of the crossings strictly below grid_x[k] (for ascending
// grid_x).  Once every crossing is consumed, the rest of the row is one block.
void fill_row(unsigned long grid_x, unsigned long nx, const std::vector<double>& crossings,
              unsigned char* row) {
    unsigned char inside = 0;
    std::size_t c = 0;
    for (unsigned long k = 0; k < nx; ++k) {
        if (c == crossings.size()) {
            fill_bytes(row + k, inside, nx - k);
            return;
        }
        const double gx = load(grid_x, k);
        while (c < crossings.size() && gx > crossings[c]) {
            inside ^= 1;
            ++c;
        }
        row[k] = inside;
    }
}


[[gnu::noinline]] void contains_rows(unsigned long poly_x, unsigned long poly_y, unsigned long n_poly,
                                     unsigned long grid_x, unsigned long grid_y, unsigned long out,
                                     unsigned long nx, unsigned long ny) {
    unsigned char* const grid = reinterpret_cast<unsigned char*>(out);
    if (n_poly == 0) {
        fill_bytes(grid, 0, nx * ny);
        return;
    }
    // Ordered comparisons pass over NaN ordinates; a NaN at vertex 0 leaves both NaN.
    double ymin = load(poly_y, 0);
    double ymax = ymin;
    for (unsigned long j = 1; j < n_poly; ++j) {
        const double h = load(poly_y, j);
        if (h > ymax) ymax = h;
        if (h < ymin) ymin = h;
    }

    std::vector<double> crossings;
    crossings.reserve(16);
    for (unsigned long i = 0; i < ny; ++i) {
        const double y = load(grid_y, i);
        unsigned char* const row = grid + i * nx;
        // No edge can cross a row outside [ymin, ymax]; a NaN row falls
        // through and is crossed by no edge.
        if (ymin > y || y > ymax) {
            fill_bytes(row, 0, nx);
            continue;
        }
        collect_crossings(poly_x, poly_y, n_poly, y, crossings);
        fill_row(grid_x, nx, crossings, row);
    }
}

}  // namespace

void poly_grid_contains(unsigned long poly_x, unsigned long poly_y, unsigned long n_poly,
                        unsigned long grid_x, unsigned long grid_y, unsigned long out,
                        unsigned long nx, unsigned long ny) {
    run_in_default_fp_env(contains_rows, poly_x, poly_y, n_poly, grid_x, grid_y, out, nx, ny);
}

}  // namespace gorvel
