// Coverage by a circle: the footprint-scale tests settle most pixels with an
// exact 1.0 or 0.0; a rim pixel gets the kernel's coverage by the half-plane
// behind the circle's tangent at the circle point nearest the pixel centre.
#include <cmath>

#include "buffer.hpp"
#include "footprint.hpp"
#include "fp_env.hpp"
#include "geometry.hpp"
#include "simd/batches.hpp"

namespace gorvel {
namespace {

// The steps for one pixel, shared by enclosed_circle_1 and the batch loop.
// read_grid_centre() yields (x, y) and is called for rim pixels only, so the batch
// reads x[i] and y[i] only where the kernel needs them.
template <class GridCentre>
double circle_frac(double u, double v, double centre_u, double centre_v, double radius,
                   double dudx, double dudy, double dvdx, double dvdy, GridCentre read_grid_centre) {
    const double du = u - centre_u;
    const double dv = v - centre_v;
    const double d2 = du * du + dv * dv;
    const double s = footprint_scale(dudx, dudy, dvdx, dvdy);

    // Both tests are strict and false for NaN, so a NaN in d2, s or radius
    // makes the pixel a rim pixel.  For radius < s the inside test squares a
    // negative difference: a circle small beside the footprint and near its
    // centre counts as covering the whole pixel.
    if ((radius - s) * (radius - s) > d2) return 1.0;
    if (d2 > (s + radius) * (s + radius)) return 0.0;

    // Centres that coincide (d2 == 0, also when du and dv are so small that
    // d2 underflows) leave the tangent without a direction: every quotient by
    // d below would be NaN or infinite.  Both tests failed, so radius == s
    // here, and a circle of radius s about the pixel centre holds the whole
    // footprint, whose corners lie within s * sqrt(0.5) of that centre.
    if (d2 == 0 && radius == s && s > 0) return 1.0;

    const double d = std::sqrt(d2);
    // A product, then a quotient by d, then a sum: not du * (radius / d).
    const double line_u = (du * radius) / d + centre_u;
    const double line_v = (dv * radius) / d + centre_v;
    // The tangent, turned so that the circle's centre is on its right-hand side.
    const double sin_theta = (-du) / d;
    const double cos_theta = dv / d;
    const auto [x, y] = read_grid_centre();
    return pixel_frac_1(line_u, line_v, sin_theta, cos_theta, u, v, x, y, dudx, dudy, dvdx, dvdy);
}

[[gnu::noinline]] void circle_batch(unsigned long x, unsigned long y, unsigned long u, unsigned long v,
                                    double centre_u, double centre_v, double radius,
                                    unsigned long dudx, unsigned long dudy, unsigned long dvdx,
                                    unsigned long dvdy, unsigned long out, unsigned long n) {
    // The vector form of circle_frac is enclosed_circle in simd/kernels.hpp.
    if (const simd::batches* vector = simd::vector_batches(out, n, {x, y, u, v, dudx, dudy, dvdx, dvdy}))
        return vector->enclosed_circle(x, y, u, v, centre_u, centre_v, radius, dudx, dudy, dvdx, dvdy, out, n);
    for (unsigned long i = 0; i < n; ++i) {
        const double r = circle_frac(load(u, i), load(v, i), centre_u, centre_v, radius,
                                     load(dudx, i), load(dudy, i), load(dvdx, i), load(dvdy, i),
                                     [&] { return grid_centre{load(x, i), load(y, i)}; });
        store(out, i, r);
    }
}

}  // namespace

double enclosed_circle_1(double x, double y, double u, double v,
                         double centre_u, double centre_v, double radius,
                         double dudx, double dudy, double dvdx, double dvdy) {
    return circle_frac(u, v, centre_u, centre_v, radius, dudx, dudy, dvdx, dvdy,
                       [&] { return grid_centre{x, y}; });
}

void enclosed_circle(unsigned long x, unsigned long y, unsigned long u, unsigned long v,
                     double centre_u, double centre_v, double radius,
                     unsigned long dudx, unsigned long dudy, unsigned long dvdx, unsigned long dvdy,
                     unsigned long out, unsigned long n) {
    run_in_default_fp_env(circle_batch, x, y, u, v, centre_u, centre_v, radius, dudx, dudy, dvdx, dvdy, out, n);
}

}  // namespace gorvel
