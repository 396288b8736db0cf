#include "engine/hex_layout.hpp"

#include <cmath>

#include "geometry/fp_env.hpp"

namespace gorvel::engine {
namespace {

struct offset {
    double u, v;
};

// A hexagon's circumradius.
double hex_corner(double flat_to_flat) { return flat_to_flat / std::sqrt(3.0); }

// The six neighbours of a site, at 30 + 60 k degrees, in units of the lattice
// vectors e1 (at 30 degrees) and e2 (at 90).
constexpr std::int64_t lattice_step[6][2] = {{1, 0}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1}};

// Visits every site of `rings` rings in id order, as visit(ring, side, k): the
// centre (0, 0, 0), then each ring from its corner at 30 degrees
// counter-clockwise, side s starting at ring times step s and walking k steps
// along step s + 2.
template <class Visit>
void walk_sites(std::int64_t rings, Visit&& visit) {
    visit(std::int64_t{0}, 0, std::int64_t{0});
    for (std::int64_t ring = 1; ring <= rings; ++ring) {
        for (int side = 0; side < 6; ++side) {
            for (std::int64_t k = 0; k < ring; ++k) visit(ring, side, k);
        }
    }
}

// Site (ring, side, k) in units of e1 and e2.
void site_at(std::int64_t ring, int side, std::int64_t k, std::int64_t& i, std::int64_t& j) {
    const auto* walk = lattice_step[(side + 2) % 6];
    i = ring * lattice_step[side][0] + k * walk[0];
    j = ring * lattice_step[side][1] + k * walk[1];
}

// Python's math.cos and math.sin call cos and sin one by one; kept apart, the
// compiler cannot join a cos and a sin of one angle into one sincos call.
[[gnu::noinline]] double cosine(double a) { return std::cos(a); }
[[gnu::noinline]] double sine(double a) { return std::sin(a); }

// Every value is the layout's Python statement (held by
// tests/apertures/test_pupils.py), one IEEE operation for each of its
// operations, in its order: an int times a float converts the int first,
// `a + b / 6 + k * b / 3` is (a + (b / 6)) + ((k * b) / 3), and cos, sin and
// sqrt are the C library's, as Python's math calls them (sqrt is correctly
// rounded, also when folded).  No sum is reassociated, no product by 0 dropped
// (0 * inf is NaN), and no x + 0.0 folded (-0.0 + 0.0 is +0.0).
[[gnu::noinline]] bool layout_work(const hex_pupil& p, const unsigned char* absent, std::int64_t* ids,
                                   double* centres, double* corners) {
    const double pi = M_PI;
    const double pitch = p.flat_to_flat + p.gap;
    offset step[6], corner_at[6];
    for (int k = 0; k < 6; ++k) {
        const double a = (p.rotation + pi / 6.0) + static_cast<double>(k) * pi / 3.0;
        step[k] = {pitch * cosine(a), pitch * sine(a)};
    }
    const double corner = hex_corner(p.flat_to_flat);
    for (int k = 0; k < 6; ++k) {
        const double a = p.rotation + static_cast<double>(k) * pi / 3.0;
        corner_at[k] = {corner * cosine(a), corner * sine(a)};
    }
    bool open = true;
    std::int64_t id = 0;
    std::size_t out = 0;
    const auto keep = [&](std::int64_t ring, double u, double v) {
        if (absent == nullptr || absent[id] == 0) {
            const double cu = p.centre_u + u, cv = p.centre_v + v;
            ids[2 * out] = id;
            ids[2 * out + 1] = ring;
            centres[2 * out] = cu;
            centres[2 * out + 1] = cv;
            double* c = corners + 12 * out;
            for (int j = 0; j < 6; ++j) {
                c[2 * j] = cu + corner_at[j].u;
                c[2 * j + 1] = cv + corner_at[j].v;
                open = open && std::isfinite(c[2 * j]) && std::isfinite(c[2 * j + 1]);
            }
            // As the package's polygon check compares them (-0.0 == 0.0): a hexagon
            // of one point repeats its first vertex last.
            open = open && !(c[10] == c[0] && c[11] == c[1]);
            ++out;
        }
        ++id;
    };
    walk_sites(p.rings, [&](std::int64_t ring, int side, std::int64_t k) {
        if (ring == 0) return keep(0, 0.0, 0.0);
        const double r = static_cast<double>(ring), d = static_cast<double>(k);
        const double u = r * step[side].u, v = r * step[side].v;
        const offset walk = step[(side + 2) % 6];
        keep(ring, u + d * walk.u, v + d * walk.v);
    });
    return open;
}

// As Python's math.ceil(outer / (pitch * math.sqrt(3.0) / 2.0)).
[[gnu::noinline]] double rings_work(double outer, double flat_to_flat, double gap) {
    return std::ceil(outer / ((flat_to_flat + gap) * std::sqrt(3.0) / 2.0));
}

// Python's float ** 2 calls the C library's pow at run time; an exponent read
// through volatile keeps the compiler from folding the call into x * x.
double square_by_pow(double x) {
    volatile double two = 2.0;
    return std::pow(x, two);
}

// hexagons' Python statement (held by tests/apertures/test_pupils.py), one
// IEEE operation for each of its operations, in its order: pitch = f + g,
// the limits (inner / pitch) ** 2 and (outer / pitch) ** 2, compared with the
// exact integer i^2 + ij + j^2 (below 2^53, so its double is exact), and the
// shift (i * (pitch * (sqrt(3) / 2)), (0.5 * i + j) * pitch).
[[gnu::noinline]] std::int64_t annulus_work(const hex_annulus& a, const unsigned char* absent, std::int64_t* ids,
                                            double* shifts, double* corner, bool* overflow) {
    *corner = hex_corner(a.flat_to_flat);
    const double pitch = a.flat_to_flat + a.gap;
    const double in = a.inner / pitch, out = a.outer / pitch;
    const double lo = square_by_pow(in);
    const double hi = a.bounded ? square_by_pow(out) : HUGE_VAL;
    // Where Python's ** raises OverflowError: a finite base whose square is not.
    *overflow = (std::isinf(lo) && std::isfinite(in)) || (a.bounded && std::isinf(hi) && std::isfinite(out));
    if (*overflow) return 0;
    const double ex = pitch * (std::sqrt(3.0) / 2.0);
    std::int64_t id = 0, kept = 0;
    walk_sites(a.rings, [&](std::int64_t ring, int side, std::int64_t k) {
        std::int64_t i = 0, j = 0;
        if (ring != 0) site_at(ring, side, k, i, j);
        const double norm = static_cast<double>(i * i + i * j + j * j);
        if ((absent == nullptr || absent[id] == 0) && !(norm < lo || norm > hi)) {
            ids[kept] = id;
            shifts[2 * kept] = static_cast<double>(i) * ex;
            shifts[2 * kept + 1] = (0.5 * static_cast<double>(i) + static_cast<double>(j)) * pitch;
            ++kept;
        }
        ++id;
    });
    return kept;
}

}  // namespace

std::int64_t hex_segment_count(std::int64_t rings) { return 1 + 3 * rings * (rings + 1); }

void hex_sites(std::int64_t rings, std::int64_t* sites) {
    std::size_t out = 0;
    walk_sites(rings, [&](std::int64_t ring, int side, std::int64_t k) {
        std::int64_t i = 0, j = 0;
        if (ring != 0) site_at(ring, side, k, i, j);
        sites[out++] = ring;
        sites[out++] = i;
        sites[out++] = j;
    });
}

double hex_rings_within(double outer, double flat_to_flat, double gap) {
    return run_in_default_fp_env(rings_work, outer, flat_to_flat, gap);
}

std::int64_t hex_annulus_layout(const hex_annulus& a, const unsigned char* absent, std::int64_t* ids,
                                double* shifts, double* corner, bool* overflow) {
    return run_in_default_fp_env(annulus_work, a, absent, ids, shifts, corner, overflow);
}

bool hex_layout(const hex_pupil& p, const unsigned char* absent, std::int64_t* ids, double* centres,
                double* corners) {
    return run_in_default_fp_env(layout_work, p, absent, ids, centres, corners);
}

}  // namespace gorvel::engine
