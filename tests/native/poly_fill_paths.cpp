// Runs both polygon fills on the same input.
//
// Reads from stdin: n_poly, nx, ny (uint64), then poly_x, poly_y, grid_x and
// grid_y as raw doubles.  Writes to stdout three grids of nx * ny bytes: the
// row-by-row scanline loop, the sweep over all rows, and the sweep run on
// three row ranges that split the rows unevenly.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "geometry/poly_fill.hpp"

namespace {

std::vector<double> read(std::size_t n) {
    std::vector<double> a(n);
    if (std::fread(a.data(), sizeof(double), n, stdin) != n) throw 1;
    return a;
}

unsigned long address(const void* p) { return reinterpret_cast<unsigned long>(p); }

}  // namespace

int main() {
    std::uint64_t n[3];
    if (std::fread(n, sizeof n[0], 3, stdin) != 3) return 1;
    const unsigned long n_poly = n[0], nx = n[1], ny = n[2];
    const std::vector<double> px = read(n_poly), py = read(n_poly), gx = read(nx), gy = read(ny);
    std::vector<unsigned char> plain(nx * ny + 1, 0xAB), swept(nx * ny + 1, 0xAB), split(nx * ny + 1, 0xAB);

    gorvel::poly_grid_args a{address(px.data()), address(py.data()), n_poly, address(gx.data()),
                             address(gy.data()), address(plain.data()), nx, ny};
    gorvel::poly_fill_scanline(a);
    const bool sorted = gorvel::ascending_without_nan(a.grid_x, nx);
    a.out = address(swept.data());
    if (!gorvel::poly_fill_rows(a, 0, ny, sorted)) return 2;
    a.out = address(split.data());
    const unsigned long cut1 = ny / 3, cut2 = ny - ny / 5;
    if (!gorvel::poly_fill_rows(a, 0, cut1, sorted) || !gorvel::poly_fill_rows(a, cut1, cut2, sorted) ||
        !gorvel::poly_fill_rows(a, cut2, ny, sorted)) {
        return 2;
    }
    // The byte past the grid shows a write beyond it.
    for (const auto* grid : {&plain, &swept, &split}) {
        if (grid->back() != 0xAB) return 3;
        std::fwrite(grid->data(), 1, nx * ny, stdout);
    }
    return 0;
}
