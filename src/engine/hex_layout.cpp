#include "engine/hex_layout.hpp"

#include <cmath>

#include "geometry/fp_env.hpp"

namespace gorvel::engine {
namespace {

struct offset {
    double u, v;
};

// Python's math.cos and math.sin call cos and sin one by one; kept apart, the
// compiler cannot join a cos and a sin of one angle into one sincos call.
[[gnu::noinline]] double cosine(double a) { return std::cos(a); }
[[gnu::noinline]] double sine(double a) { return std::sin(a); }

// Every value is the package's former Python statement of the layout, one
// IEEE operation for each of its operations, in its order: an int times a
// float converts the int first, `a + b / 6 + k * b / 3` is
// (a + (b / 6)) + ((k * b) / 3), and cos, sin and sqrt are the C library's, as
// Python's math calls them (sqrt is correctly rounded, also when folded).  No
// sum is reassociated, no product by 0 dropped (0 * inf is NaN), and no
// x + 0.0 folded (-0.0 + 0.0 is +0.0).
[[gnu::noinline]] bool layout_work(const hex_pupil& p, const unsigned char* absent, std::int64_t* ids,
                                   double* centres, double* corners) {
    const double pi = M_PI;
    const double pitch = p.flat_to_flat + p.gap;
    offset step[6], corner_at[6];
    for (int k = 0; k < 6; ++k) {
        const double a = (p.rotation + pi / 6.0) + static_cast<double>(k) * pi / 3.0;
        step[k] = {pitch * cosine(a), pitch * sine(a)};
    }
    const double corner = p.flat_to_flat / std::sqrt(3.0);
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
    keep(0, 0.0, 0.0);
    for (std::int64_t ring = 1; ring <= p.rings; ++ring) {
        const double r = static_cast<double>(ring);
        for (int side = 0; side < 6; ++side) {
            const double u = r * step[side].u, v = r * step[side].v;
            const offset walk = step[(side + 2) % 6];
            for (std::int64_t k = 0; k < ring; ++k) {
                const double d = static_cast<double>(k);
                keep(ring, u + d * walk.u, v + d * walk.v);
            }
        }
    }
    return open;
}

}  // namespace

std::int64_t hex_segment_count(std::int64_t rings) { return 1 + 3 * rings * (rings + 1); }

bool hex_layout(const hex_pupil& p, const unsigned char* absent, std::int64_t* ids, double* centres,
                double* corners) {
    return run_in_default_fp_env(layout_work, p, absent, ids, centres, corners);
}

}  // namespace gorvel::engine
