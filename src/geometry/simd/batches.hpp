// The vector forms of the coverage batches, one set per instruction set, and
// the choice among them.
//
// Every vector batch stores, bit for bit, what the plain loop of the same
// function stores: both are instantiations of the same lane-group arithmetic
// (kernels.hpp), the plain loop on one lane.
//
// This header is included by the translation units compiled for wider
// instruction sets, so it declares types and functions only: an inline function
// defined here would be emitted in each of them, and the linker could keep the
// AVX-512 copy for callers running on any CPU.
#pragma once

#include <initializer_list>

#include "geometry/affine_image.hpp"
#include "geometry/strut.hpp"

namespace gorvel {
namespace simd {

using address = unsigned long;

struct batches {
    void (*pixel_frac_one_line)(double line_u, double line_v, double sin_theta, double cos_theta,
                                address u, address v, address x, address y,
                                address dudx, address dudy, address dvdx, address dvdy,
                                address out, unsigned long n);
    void (*pixel_frac_per_pixel)(address line_u, address line_v, address sin_theta, address cos_theta,
                                 address u, address v, address x, address y,
                                 address dudx, address dudy, address dvdx, address dvdy,
                                 address out, unsigned long n);
    void (*enclosed_circle)(address x, address y, address u, address v,
                            double centre_u, double centre_v, double radius,
                            address dudx, address dudy, address dvdx, address dvdy,
                            address out, unsigned long n);
    void (*enclosed_strut)(const strut& st, address x, address y, address u, address v,
                           address dudx, address dudy, address dvdx, address dvdy,
                           address out, unsigned long n);
    // The same on the pixels of an affine image, generated (affine_image.hpp).
    void (*pixel_frac_one_line_on_image)(const affine_grid& image, unsigned long first, unsigned long n,
                                         double line_u, double line_v, double sin_theta, double cos_theta,
                                         address out, stores how);
    void (*pixel_frac_per_pixel_on_image)(const affine_grid& image, unsigned long first, unsigned long n,
                                          address line_u, address line_v, address sin_theta, address cos_theta,
                                          address out, stores how);
    void (*enclosed_circle_on_image)(const affine_grid& image, unsigned long first, unsigned long n,
                                     double centre_u, double centre_v, double radius, address out,
                                     stores how);
    void (*enclosed_strut_on_image)(const strut& st, const affine_grid& image, unsigned long first,
                                    unsigned long n, address out, stores how);
    void (*constant_on_image)(const affine_grid& image, unsigned long first, unsigned long n, double value,
                              address out, stores how);
};

// The vector batches for this call, or null when the plain loop must run: on a
// CPU or build without a vector tier, or when out overlaps one of `inputs`
// other than exactly (the plain loop then gives the sequential results, where
// a later element may read an earlier result).  The tier is active_tier()
// (tier.hpp): a pure function of the CPU unless the build or the engine forces one.
const batches* vector_batches(address out, unsigned long n, std::initializer_list<address> inputs);

// The same for a batch on the pixels of `image`: also null when its column
// indices reach beyond 2^53, where only the plain loop forms every x exactly.
const batches* vector_batches_on_image(const affine_grid& image, address out, unsigned long n,
                                       std::initializer_list<address> inputs);

// One per instruction set, each defined in its own translation unit.
const batches& sse2_batches();
const batches& avx2_batches();
const batches& avx512_batches();
const batches& neon_batches();

}  // namespace simd
}  // namespace gorvel
