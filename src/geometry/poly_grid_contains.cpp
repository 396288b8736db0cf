// Polygon containment on a rectilinear grid by an even-odd scanline rule.
//
// Each row collects, in ascending order, the abscissae where its horizontal
// line crosses the polygon's edges, then walks its columns, flipping between
// outside and inside as crossings are passed.  A row's bytes are written only
// after all its crossings are known, so an allocation failure while the
// crossing list grows leaves the current row and all later rows untouched.
//
// The entry point runs the sweep of poly_fill.cpp, which gives the same bytes
// much faster, and this row-by-row loop whenever the sweep cannot run
// unobservably: its working memory cannot be had, or out overlaps an input
// (then the order of every read and write counts).
#include <vector>

#include "fp_env.hpp"
#include "geometry.hpp"
#include "poly_fill.hpp"
#include "scanline.hpp"

namespace gorvel {
namespace {

// Edges in ring order, each crossing inserted as it is found.
void collect_crossings(unsigned long poly_x, unsigned long poly_y, unsigned long n_poly, double y,
                       std::vector<double>& crossings) {
    crossings.clear();
    for (unsigned long j = 1; j <= n_poly; ++j) {
        const unsigned long k = j % n_poly;
        const double x0 = load(poly_x, j - 1), y0 = load(poly_y, j - 1);
        const double x1 = load(poly_x, k), y1 = load(poly_y, k);
        if (crosses_row(span_of(y0, y1), y)) {
            const double X = crossing_abscissa(y, x0, y0, x1, y1);
            const std::size_t at = insertion_index(crossings.data(), crossings.size(), X);
            crossings.insert(crossings.begin() + static_cast<std::ptrdiff_t>(at), X);
        }
    }
}

bool ranges_overlap(unsigned long a, unsigned long a_bytes, unsigned long b, unsigned long b_bytes) {
    return a_bytes != 0 && b_bytes != 0 && a < b + b_bytes && b < a + a_bytes;
}

bool out_overlaps_an_input(const poly_grid_args& a) {
    const unsigned long out_bytes = a.nx * a.ny;
    const unsigned long d = sizeof(double);
    return ranges_overlap(a.out, out_bytes, a.poly_x, a.n_poly * d) ||
           ranges_overlap(a.out, out_bytes, a.poly_y, a.n_poly * d) ||
           ranges_overlap(a.out, out_bytes, a.grid_x, a.nx * d) ||
           ranges_overlap(a.out, out_bytes, a.grid_y, a.ny * d);
}

#ifdef GORVEL_POLY_PLAIN
// A build for measuring and testing the row-by-row loop alone.
constexpr bool use_sweep = false;
#else
constexpr bool use_sweep = true;
#endif

// An empty polygon or grid reads no more than the row-by-row loop does (a
// caller may pass null for every buffer such a call does not read), and gains
// nothing from the sweep.
bool worth_a_sweep(const poly_grid_args& a) {
    return use_sweep && a.n_poly != 0 && a.nx != 0 && a.ny != 0;
}

[[gnu::noinline]] void contains_rows(const poly_grid_args& a) {
    if (worth_a_sweep(a) && !out_overlaps_an_input(a) &&
        poly_fill_rows(a, 0, a.ny, ascending_without_nan(a.grid_x, a.nx))) {
        return;
    }
    poly_fill_scanline(a);
}

}  // namespace

void poly_fill_scanline(const poly_grid_args& a) {
    unsigned char* const grid = reinterpret_cast<unsigned char*>(a.out);
    if (a.n_poly == 0) {
        fill_bytes(grid, 0, a.nx * a.ny);
        return;
    }
    // Ordered comparisons pass over NaN ordinates; a NaN at vertex 0 leaves both NaN.
    double ymin = load(a.poly_y, 0);
    double ymax = ymin;
    for (unsigned long j = 1; j < a.n_poly; ++j) {
        const double h = load(a.poly_y, j);
        if (h > ymax) ymax = h;
        if (h < ymin) ymin = h;
    }

    std::vector<double> crossings;
    crossings.reserve(16);
    for (unsigned long i = 0; i < a.ny; ++i) {
        const double y = load(a.grid_y, i);
        unsigned char* const row = grid + i * a.nx;
        // No edge can cross a row outside [ymin, ymax]; a NaN row falls
        // through and is crossed by no edge.
        if (ymin > y || y > ymax) {
            fill_bytes(row, 0, a.nx);
            continue;
        }
        collect_crossings(a.poly_x, a.poly_y, a.n_poly, y, crossings);
        walk_columns(a.grid_x, a.nx, crossings.data(), crossings.size(), row);
    }
}

void poly_grid_contains(unsigned long poly_x, unsigned long poly_y, unsigned long n_poly,
                        unsigned long grid_x, unsigned long grid_y, unsigned long out,
                        unsigned long nx, unsigned long ny) {
    const poly_grid_args a{poly_x, poly_y, n_poly, grid_x, grid_y, out, nx, ny};
    run_in_default_fp_env(contains_rows, a);
}

}  // namespace gorvel
