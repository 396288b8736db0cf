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
};

// The vector batches for this call, or null when the plain loop must run: on a
// CPU or build without a vector tier, or when out overlaps one of `inputs`
// other than exactly (the plain loop then gives the sequential results, where
// a later element may read an earlier result).  Chosen afresh on every call
// from the CPU's features; nothing is stored.
const batches* vector_batches(address out, unsigned long n, std::initializer_list<address> inputs);

// One per instruction set, each defined in its own translation unit.
const batches& sse2_batches();
const batches& avx2_batches();
const batches& avx512_batches();
const batches& neon_batches();

}  // namespace simd
}  // namespace gorvel
