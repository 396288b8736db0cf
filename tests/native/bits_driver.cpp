// Runs every batch function on the inputs read from stdin, once per
// floating-point mode named on the command line, and writes the results' raw
// bits to stdout, so that builds for different targets can be compared.
//
// Input, native-endian u64 counts and f64 values:
//   n, then 12 arrays of n: u v x y dudx dudy dvdx dvdy line_u line_v sin_theta cos_theta
//   n_lines, then n_lines lines of 4; n_circles, circles of 3; n_struts, struts of 9
//   n_polygons, then each: n_poly, poly_x, poly_y, nx, grid_x, ny, grid_y
// Output, per mode in the order given: pixel_frac with per-pixel lines, then
// pixel_frac for each line, enclosed_circle for each circle, enclosed_strut
// for each strut (n doubles each), then each polygon's nx * ny bytes.
//
// A mode is changes joined by '+' (see fp_mode.cpp), applied to the default
// before each call.  After every call the caller's state must read as before
// it; the guard must also load the default for its work and restore the
// caller's state when an exception leaves.  Any failure is reported on stderr
// and makes the exit status 3.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/fp_env.hpp"
#include "geometry/geometry.hpp"

extern "C" {
unsigned long long fp_state();
void fp_reset();
int fp_apply(const char* change);
}

namespace {

int failures = 0;

void fail(const std::string& mode, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", mode.c_str(), what.c_str());
    ++failures;
}

std::vector<double> read_doubles(std::size_t n) {
    std::vector<double> a(n);
    if (n && std::fread(a.data(), sizeof(double), n, stdin) != n) throw std::runtime_error("short input");
    return a;
}

unsigned long read_count() {
    unsigned long long n;
    if (std::fread(&n, sizeof n, 1, stdin) != 1) throw std::runtime_error("short input");
    return static_cast<unsigned long>(n);
}

unsigned long address(const std::vector<double>& a) { return reinterpret_cast<unsigned long>(a.data()); }

struct polygon {
    std::vector<double> x, y, grid_x, grid_y;
};

void set_mode(const std::string& mode) {
    fp_reset();
    std::size_t start = 0;
    while (start <= mode.size()) {
        std::size_t end = mode.find('+', start);
        if (end == std::string::npos) end = mode.size();
        const std::string change = mode.substr(start, end - start);
        if (change != "nearest" && fp_apply(change.c_str()) != 0) {
            fp_reset();
            std::fprintf(stderr, "%s: this target cannot set %s\n", mode.c_str(), change.c_str());
            std::exit(2);
        }
        start = end + 1;
    }
}

// Whether the guard's work sees the default control state (flags may be the caller's).
bool default_control(unsigned long long state) {
#if defined(__x86_64__)
    return (state & 0xFFC0u) == 0x1F80u;
#elif defined(__aarch64__)
    return ((state >> 32) & gorvel::default_fp_env::control_bits) == 0;
#else
    (void)state;
    return true;
#endif
}

[[gnu::noinline]] unsigned long long observe(bool throw_out) {
    const unsigned long long inside = fp_state();
    if (throw_out) throw std::runtime_error("leaving the guarded work");
    return inside;
}

void check_guard(const std::string& mode) {
    fp_reset();
    const unsigned long long default_state = fp_state();
    for (bool throw_out : {false, true}) {
        set_mode(mode);
        const unsigned long long before = fp_state();
        if (mode != "nearest" && before == default_state) fail(mode, "the mode did not take effect");
        unsigned long long inside = 0;
        try {
            inside = gorvel::run_in_default_fp_env(observe, throw_out);
        } catch (const std::runtime_error&) {
            inside = observe(false);  // not thrown: read the state after unwinding instead
            if (inside != before) fail(mode, "state not restored when an exception left the guard");
            continue;
        }
        const unsigned long long after = fp_state();
        fp_reset();
        if (!default_control(inside)) fail(mode, "the guarded work did not run in the default mode");
        if (after != before) fail(mode, "state not restored by the guard");
    }
    fp_reset();
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long n = read_count();
    std::vector<std::vector<double>> a;
    for (int k = 0; k < 12; ++k) a.push_back(read_doubles(n));
    const std::vector<double>&u = a[0], &v = a[1], &x = a[2], &y = a[3];
    const std::vector<double>&dudx = a[4], &dudy = a[5], &dvdx = a[6], &dvdy = a[7];
    const std::vector<double> lines = read_doubles(4 * read_count());
    const std::vector<double> circles = read_doubles(3 * read_count());
    const std::vector<double> struts = read_doubles(9 * read_count());
    std::vector<polygon> polygons(read_count());
    for (polygon& p : polygons) {
        const unsigned long n_poly = read_count();
        p.x = read_doubles(n_poly);
        p.y = read_doubles(n_poly);
        p.grid_x = read_doubles(read_count());
        p.grid_y = read_doubles(read_count());
    }

    std::vector<double> out(n);
    for (int m = 1; m < argc; ++m) {
        const std::string mode = argv[m];
        // Each call in the mode, its state checked, its result written.
        auto call = [&](const std::string& name, auto&& run) {
            set_mode(mode);
            const unsigned long long before = fp_state();
            run();
            const unsigned long long after = fp_state();
            fp_reset();
            if (after != before) fail(mode, name + ": the caller's state changed");
        };
        auto write_out = [&] { std::fwrite(out.data(), sizeof(double), n, stdout); };
        const unsigned long o = address(out);

        call("pixel_frac", [&] {
            gorvel::pixel_frac(address(a[8]), address(a[9]), address(a[10]), address(a[11]), address(u),
                               address(v), address(x), address(y), address(dudx), address(dudy),
                               address(dvdx), address(dvdy), o, n);
        });
        write_out();
        for (std::size_t k = 0; k < lines.size(); k += 4) {
            call("pixel_frac line", [&] {
                gorvel::pixel_frac(lines[k], lines[k + 1], lines[k + 2], lines[k + 3], address(u), address(v),
                                   address(x), address(y), address(dudx), address(dudy), address(dvdx),
                                   address(dvdy), o, n);
            });
            write_out();
        }
        for (std::size_t k = 0; k < circles.size(); k += 3) {
            call("enclosed_circle", [&] {
                gorvel::enclosed_circle(address(x), address(y), address(u), address(v), circles[k],
                                        circles[k + 1], circles[k + 2], address(dudx), address(dudy),
                                        address(dvdx), address(dvdy), o, n);
            });
            write_out();
        }
        for (std::size_t k = 0; k < struts.size(); k += 9) {
            const double* s = &struts[k];
            call("enclosed_strut", [&] {
                gorvel::enclosed_strut(address(x), address(y), address(u), address(v), s[0], s[1], s[2], s[3],
                                       s[4], s[5], s[6], s[7], s[8], address(dudx), address(dudy),
                                       address(dvdx), address(dvdy), o, n);
            });
            write_out();
        }
        for (const polygon& p : polygons) {
            std::vector<unsigned char> grid(p.grid_x.size() * p.grid_y.size(), 0xAB);
            call("poly_grid_contains", [&] {
                gorvel::poly_grid_contains(address(p.x), address(p.y), p.x.size(), address(p.grid_x),
                                           address(p.grid_y), reinterpret_cast<unsigned long>(grid.data()),
                                           p.grid_x.size(), p.grid_y.size());
            });
            std::fwrite(grid.data(), 1, grid.size(), stdout);
        }
        check_guard(mode);
    }
    return failures ? 3 : 0;
}
