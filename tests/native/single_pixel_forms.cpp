// Runs each single-pixel form and its batch function on the same elements.
//
// Reads from stdin: n, then for each of the 8 pixel arrays (u v x y dudx dudy
// dvdx dvdy) and the 4 line arrays (line_u line_v sin_theta cos_theta) n raw
// doubles, then 3 circle and 9 strut doubles.  Writes to stdout six arrays of
// n raw doubles: pixel_frac_1, pixel_frac (per-pixel lines), enclosed_circle_1,
// enclosed_circle, enclosed_strut_1, enclosed_strut.
#include <cstdio>
#include <vector>

#include "geometry/geometry.hpp"

namespace {

std::vector<double> read(std::size_t n) {
    std::vector<double> a(n);
    if (std::fread(a.data(), sizeof(double), n, stdin) != n) throw 1;
    return a;
}

unsigned long address(std::vector<double>& a) { return reinterpret_cast<unsigned long>(a.data()); }

}  // namespace

int main() {
    unsigned long n;
    if (std::fread(&n, sizeof n, 1, stdin) != 1) return 1;
    std::vector<double> u = read(n), v = read(n), x = read(n), y = read(n);
    std::vector<double> dudx = read(n), dudy = read(n), dvdx = read(n), dvdy = read(n);
    std::vector<double> lu = read(n), lv = read(n), ls = read(n), lc = read(n);
    std::vector<double> c = read(3), st = read(9);
    std::vector<double> out(6 * n);
    for (unsigned long i = 0; i < n; ++i) {
        out[i] = gorvel::pixel_frac_1(lu[i], lv[i], ls[i], lc[i], u[i], v[i], x[i], y[i],
                                      dudx[i], dudy[i], dvdx[i], dvdy[i]);
        out[2 * n + i] = gorvel::enclosed_circle_1(x[i], y[i], u[i], v[i], c[0], c[1], c[2],
                                                   dudx[i], dudy[i], dvdx[i], dvdy[i]);
        out[4 * n + i] = gorvel::enclosed_strut_1(x[i], y[i], u[i], v[i], st[0], st[1], st[2], st[3], st[4],
                                                  st[5], st[6], st[7], st[8], dudx[i], dudy[i], dvdx[i], dvdy[i]);
    }
    const unsigned long o = reinterpret_cast<unsigned long>(out.data());
    gorvel::pixel_frac(address(lu), address(lv), address(ls), address(lc), address(u), address(v),
                       address(x), address(y), address(dudx), address(dudy), address(dvdx), address(dvdy),
                       o + 8 * n, n);
    gorvel::enclosed_circle(address(x), address(y), address(u), address(v), c[0], c[1], c[2],
                            address(dudx), address(dudy), address(dvdx), address(dvdy), o + 24 * n, n);
    gorvel::enclosed_strut(address(x), address(y), address(u), address(v), st[0], st[1], st[2], st[3], st[4],
                           st[5], st[6], st[7], st[8], address(dudx), address(dudy), address(dvdx),
                           address(dvdy), o + 40 * n, n);
    std::fwrite(out.data(), sizeof(double), out.size(), stdout);
    return 0;
}
