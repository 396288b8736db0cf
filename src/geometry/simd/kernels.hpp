// The coverage arithmetic, written once: the half-plane kernel, the footprint
// scale and the circle and strut steps, each over a group of lanes.  `V` is a
// thin wrapper naming one instruction per operation: one_lane.hpp (double and
// bool: the plain loops and the single-pixel forms), sse2.cpp, avx2.cpp,
// avx512.cpp and neon.cpp.
//
// Every lane carries out exactly the IEEE operations of its element in the
// grouping written; the build forbids contraction into fused multiply-adds.
// Do not regroup, simplify or replace a division by a multiplication with a
// reciprocal: the results are reproduced bit for bit, and every tier is
// compared with the reference bit for bit.  Every branch is a lane mask and a
// select; every comparison is ordered, false for NaN, so the lanes that fail a
// test are also its NaN lanes.  The lanes of a branch not taken compute values
// that are discarded: their exceptions raise flags only, which the
// floating-point guard of every entry point discards.
//
// Everything here has internal linkage (the anonymous namespace): each
// instruction set's translation unit gets its own copy, compiled with its own
// target flags, and none can stand in for another's at link time.
#pragma once

#include <algorithm>
#include <cstring>

#include "geometry/affine_image.hpp"
#include "geometry/simd/batches.hpp"

namespace gorvel {
namespace simd {
namespace {

template <class V>
using reg = typename V::reg;

template <class V>
using mask = typename V::mask;

// The inverse Jacobian, each entry a quotient by det of its own: -dudy / det,
// dvdy / det, -dvdx / det, dudx / det.  The same for every pixel of an affine image.
template <class V>
struct inverse_jacobian {
    reg<V> dudy_q, dvdy_q, dvdx_q, dudx_q;
};

template <class V>
[[gnu::always_inline]] inline inverse_jacobian<V> inverse_jacobian_lanes(reg<V> dudx, reg<V> dudy, reg<V> dvdx,
                                                                         reg<V> dvdy) {
    const reg<V> det = V::sub(V::mul(dvdy, dudx), V::mul(dudy, dvdx));
    return {V::div(V::neg(dudy), det), V::div(dvdy, det), V::div(V::neg(dvdx), det), V::div(dudx, det)};
}

// What the half-plane kernel derives from the line's direction and the
// pixel's Jacobian alone: the same for every pixel of an affine image under
// one line, so that a batch on such an image forms it once, with the very
// operations each lane would carry out.
template <class V>
struct line_frame {
    inverse_jacobian<V> q;
    mask<V> mirror_x, mirror_y, exchange, complement;
    reg<V> major, minor;
};

template <class V>
[[gnu::always_inline]] inline line_frame<V> line_frame_lanes(reg<V> sin_theta, reg<V> cos_theta, reg<V> dudx,
                                                             reg<V> dudy, reg<V> dvdx, reg<V> dvdy,
                                                             const inverse_jacobian<V>& q) {
    line_frame<V> f;
    f.q = q;
    // The direction carried into grid coordinates by the adjugate of the
    // Jacobian, never divided by det: for det < 0 it points against the line,
    // but the mirrored plane keeps the right-hand side on the right.
    const reg<V> gy = V::sub(V::mul(sin_theta, dudx), V::mul(cos_theta, dvdx));
    const reg<V> gx = V::sub(V::mul(cos_theta, dvdy), V::mul(sin_theta, dudy));
    // Formed as written, not by hypot: the unscaled squares are part of the result.
    const reg<V> glen = V::sqrt(V::add(V::mul(gy, gy), V::mul(gx, gx)));
    reg<V> tx = V::div(gx, glen);
    reg<V> ty = V::div(gy, glen);

    // Octant normalisation: mirror the direction into the first quadrant, then
    // exchange the axes where ty > tx.  Each mirroring and the exchange reverse
    // orientation, so the complement is taken for an odd number of mirrorings
    // xor no exchange.
    const reg<V> zero = V::broadcast(0.0);
    f.mirror_x = V::gt(zero, tx);
    tx = V::select(f.mirror_x, V::neg(tx), tx);
    f.mirror_y = V::gt(zero, ty);
    ty = V::select(f.mirror_y, V::neg(ty), ty);
    // False also for NaN (a zero direction or a singular Jacobian): those lanes keep the axes.
    f.exchange = V::gt(ty, tx);
    f.major = V::select(f.exchange, ty, tx);
    f.minor = V::select(f.exchange, tx, ty);
    f.complement = V::mask_xor(V::mask_xor(f.mirror_x, f.mirror_y), f.exchange);
    return f;
}

// The fraction of each lane's pixel footprint on the right-hand side of the
// directed line through (line_u, line_v) whose frame is f, for the pixel
// centred at (u, v), grid coordinates (x, y).
template <class V>
[[gnu::always_inline]] inline reg<V> pixel_frac_in_frame(const line_frame<V>& f, reg<V> line_u, reg<V> line_v,
                                                         reg<V> u, reg<V> v, reg<V> x, reg<V> y) {
    const reg<V> half = V::broadcast(0.5);
    const reg<V> one = V::broadcast(1.0);
    const reg<V> zero = V::broadcast(0.0);

    // The line point relative to the pixel centre, in the shape plane.
    const reg<V> ru = V::sub(line_u, u);
    const reg<V> rv = V::sub(line_v, v);

    // The line point in grid units: the inverse Jacobian applied to (ru, rv).
    reg<V> lx = V::add(V::mul(f.q.dudy_q, rv), V::mul(f.q.dvdy_q, ru));
    // The snap rounds lx to the spacing of doubles at the line point's absolute
    // grid coordinate; it must not be folded away.
    lx = V::sub(V::add(lx, x), x);
    reg<V> ly = V::add(V::mul(f.q.dvdx_q, ru), V::mul(f.q.dudx_q, rv));
    ly = V::sub(V::add(ly, y), y);

    lx = V::select(f.mirror_x, V::neg(lx), lx);
    ly = V::select(f.mirror_y, V::neg(ly), ly);
    const reg<V> along = V::select(f.exchange, ly, lx);
    const reg<V> across = V::select(f.exchange, lx, ly);
    const reg<V> major = f.major;
    const reg<V> minor = f.minor;

    // Where the line meets the sides along = -0.5 and along = +0.5, counted
    // from the low across side of the pixel (which spans 0 to 1).

    // The chain of tests lo >= 1, hi >= 1, lo > 0, hi > 0: the first that
    // holds decides, and a lane for which none holds (every NaN lo) gets 0.
    // minor = 0 gives lo == hi, so the divisions by minor are only taken by
    // lanes whose line is not parallel to a pixel side.  A branch's value is
    // computed only when one of the group's lanes takes it.
    const reg<V> lo = V::add(V::add(V::div(V::mul(V::sub(V::broadcast(-0.5), along), minor), major), across), half);
    const mask<V> lo_high = V::ge(lo, one);
    reg<V> side = one;
    if (!V::all(lo_high)) {
        const reg<V> hi = V::add(V::add(V::div(V::mul(V::sub(half, along), minor), major), across), half);
        const mask<V> hi_high = V::ge(hi, one);
        const mask<V> lo_pos = V::gt(lo, zero);
        // A lane's branch: the first test of the chain that holds.
        const mask<V> to_hi_high = V::mask_andnot(lo_high, hi_high);
        const mask<V> to_lo_pos = V::mask_andnot(V::mask_or(lo_high, hi_high), lo_pos);
        const mask<V> to_hi_pos =
            V::mask_andnot(V::mask_or(V::mask_or(lo_high, hi_high), lo_pos), V::gt(hi, zero));
        side = V::select(lo_high, one, zero);
        if (V::any(to_hi_pos))
            side = V::select(to_hi_pos, V::mul(hi, V::mul(V::div(V::mul(major, half), minor), hi)), side);
        if (V::any(to_lo_pos)) side = V::select(to_lo_pos, V::mul(V::add(hi, lo), half), side);
        if (V::any(to_hi_high)) {
            const reg<V> one_lo = V::sub(one, lo);
            side = V::select(to_hi_high,
                             V::sub(one, V::mul(V::mul(V::div(V::mul(half, major), minor), one_lo), one_lo)), side);
        }
    }
    return V::select(f.complement, V::sub(one, side), side);
}

// The fraction of each lane's pixel footprint on the right-hand side of the
// directed line through (line_u, line_v) with direction (cos_theta, sin_theta):
// pixel_frac_1.  Inlined into each batch so that its constants and the
// broadcast line of pixel_frac_one_line stay in registers across the loop
// (about 10 % on pixel_frac).
template <class V>
[[gnu::always_inline]] inline reg<V> pixel_frac_lanes(
    reg<V> line_u, reg<V> line_v, reg<V> sin_theta, reg<V> cos_theta, reg<V> u, reg<V> v, reg<V> x, reg<V> y,
    reg<V> dudx, reg<V> dudy, reg<V> dvdx, reg<V> dvdy) {
    const inverse_jacobian<V> q = inverse_jacobian_lanes<V>(dudx, dudy, dvdx, dvdy);
    return pixel_frac_in_frame<V>(line_frame_lanes<V>(sin_theta, cos_theta, dudx, dudy, dvdx, dvdy, q),
                                  line_u, line_v, u, v, x, y);
}


// footprint_scale, lane by lane.
template <class V>
reg<V> footprint_scale_lanes(reg<V> dudx, reg<V> dudy, reg<V> dvdx, reg<V> dvdy) {
    const reg<V> a = V::add(dudx, dvdy);
    const reg<V> b = V::sub(dudy, dvdx);
    const reg<V> c = V::sub(dudx, dvdy);
    const reg<V> d = V::add(dudy, dvdx);
    return V::mul(V::add(V::sqrt(V::add(V::mul(a, a), V::mul(b, b))), V::sqrt(V::add(V::mul(c, c), V::mul(d, d)))),
                  V::broadcast(0.5));
}

// Runs `group` over the elements in groups of V::lanes and stores each
// group's result.  group(in) computes one group's values, reading input k of
// the group through in(k), which it may call or not; every input a group reads
// is read before its result is stored, so out may equal an input.  The last,
// partial group works on copies padded with zeros: no element at n or beyond
// is read or written.  On one lane this is the plain loop: element i's inputs
// are read, then out[i] is stored, in index order, so an out that overlaps an
// input in any way gives the sequential results.
template <class V, unsigned K, class Group>
void for_each_group(const address (&inputs)[K], address out, unsigned long n, Group group) {
    constexpr unsigned lanes = V::lanes;
    unsigned long i = 0;
    for (; n - i >= lanes; i += lanes) {
        const reg<V> r = group([&](unsigned k) {
            return V::load(reinterpret_cast<const void*>(inputs[k] + i * sizeof(double)));
        });
        V::store(reinterpret_cast<void*>(out + i * sizeof(double)), r);
    }
    if (i == n) return;
    const unsigned long rest = n - i;
    double copies[K][lanes] = {};
    for (unsigned k = 0; k < K; ++k)
        std::memcpy(copies[k], reinterpret_cast<const void*>(inputs[k] + i * sizeof(double)), rest * sizeof(double));
    const reg<V> r = group([&](unsigned k) { return V::load(copies[k]); });
    double result[lanes];
    V::store(result, r);
    std::memcpy(reinterpret_cast<void*>(out + i * sizeof(double)), result, rest * sizeof(double));
}

template <class V>
void pixel_frac_one_line(double line_u, double line_v, double sin_theta, double cos_theta,
                         address u, address v, address x, address y,
                         address dudx, address dudy, address dvdx, address dvdy, address out, unsigned long n) {
    const reg<V> lu = V::broadcast(line_u), lv = V::broadcast(line_v);
    const reg<V> ls = V::broadcast(sin_theta), lc = V::broadcast(cos_theta);
    const address inputs[] = {u, v, x, y, dudx, dudy, dvdx, dvdy};
    for_each_group<V>(inputs, out, n, [&](auto in) {
        return pixel_frac_lanes<V>(lu, lv, ls, lc, in(0), in(1), in(2), in(3), in(4), in(5), in(6), in(7));
    });
}

template <class V>
void pixel_frac_per_pixel(address line_u, address line_v, address sin_theta, address cos_theta,
                          address u, address v, address x, address y,
                          address dudx, address dudy, address dvdx, address dvdy, address out, unsigned long n) {
    const address inputs[] = {line_u, line_v, sin_theta, cos_theta, u, v, x, y, dudx, dudy, dvdx, dvdy};
    for_each_group<V>(inputs, out, n, [&](auto in) {
        return pixel_frac_lanes<V>(in(0), in(1), in(2), in(3), in(4), in(5), in(6), in(7),
                                   in(8), in(9), in(10), in(11));
    });
}

// in(k) as `in` gives it for k = 0 ... 7 (u, v, dudx, dudy, dvdx, dvdy, x, y),
// and for k = 8 the footprint scale of in(2) ... in(5): the shapes' view of a
// record.  A batch on an affine image, whose every pixel has one scale, gives
// in(8) itself.
template <class V, class In>
auto with_footprint_scale(In in) {
    return [in](unsigned k) { return k == 8 ? footprint_scale_lanes<V>(in(2), in(3), in(4), in(5)) : in(k); };
}

// Coverage by the circle of radius r about (cu, cv).  in(k) reads the group's
// u, v, dudx, dudy, dvdx, dvdy, x, y (k = 0 ... 7) and its footprint scale
// (k = 8); x and y only for groups with a rim lane, so the one-lane form reads
// them for rim pixels only.
template <class V, class In>
[[gnu::always_inline]] inline reg<V> circle_lanes(In in, reg<V> cu, reg<V> cv, reg<V> r) {
    const reg<V> zero = V::broadcast(0.0), one = V::broadcast(1.0);
    const reg<V> pu = in(0), pv = in(1);
    const reg<V> jx = in(2), jy = in(3), kx = in(4), ky = in(5);
    const reg<V> du = V::sub(pu, cu);
    const reg<V> dv = V::sub(pv, cv);
    const reg<V> d2 = V::add(V::mul(du, du), V::mul(dv, dv));
    const reg<V> s = in(8);

    // Both tests are strict and false for NaN, so a NaN in d2, s or radius
    // makes the pixel a rim pixel.  For radius < s the inside test squares a
    // negative difference: a circle small beside the footprint and near its
    // centre counts as covering the whole pixel.
    // Groups that one test settles end there, as most of an image's do.
    const reg<V> r_minus_s = V::sub(r, s);
    const mask<V> inside = V::gt(V::mul(r_minus_s, r_minus_s), d2);
    if (V::all(inside)) return one;
    const reg<V> s_plus_r = V::add(s, r);
    const mask<V> outside = V::gt(d2, V::mul(s_plus_r, s_plus_r));
    if (V::all(V::mask_or(inside, outside))) return V::select(inside, one, zero);
    // Centres that coincide (d2 == 0, also when du and dv are so small that
    // d2 underflows) leave the tangent without a direction: every quotient by
    // d below would be NaN or infinite.  Both tests failed, so radius == s
    // there, and a circle of radius s about the pixel centre holds the whole
    // footprint, whose corners lie within s * sqrt(0.5) of that centre.
    const mask<V> coincide = V::mask_and(V::mask_and(V::eq(d2, zero), V::eq(r, s)), V::gt(s, zero));
    const mask<V> covered = V::mask_or(inside, coincide);
    const mask<V> settled = V::mask_or(covered, outside);
    const reg<V> fixed = V::select(covered, one, zero);
    if (V::all(settled)) return fixed;

    const reg<V> d = V::sqrt(d2);
    // A product, then a quotient by d, then a sum: not du * (radius / d).
    const reg<V> line_u = V::add(V::div(V::mul(du, r), d), cu);
    const reg<V> line_v = V::add(V::div(V::mul(dv, r), d), cv);
    // The tangent, turned so that the circle's centre is on its right-hand side.
    const reg<V> sin_theta = V::div(V::neg(du), d);
    const reg<V> cos_theta = V::div(dv, d);
    const reg<V> rim = pixel_frac_lanes<V>(line_u, line_v, sin_theta, cos_theta, pu, pv, in(6), in(7),
                                           jx, jy, kx, ky);
    return V::select(settled, fixed, rim);
}

template <class V>
void enclosed_circle(address x, address y, address u, address v, double centre_u, double centre_v, double radius,
                     address dudx, address dudy, address dvdx, address dvdy, address out, unsigned long n) {
    const reg<V> cu = V::broadcast(centre_u), cv = V::broadcast(centre_v), r = V::broadcast(radius);
    const address inputs[] = {u, v, dudx, dudy, dvdx, dvdy, x, y};
    for_each_group<V>(inputs, out, n,
                      [&](auto in) { return circle_lanes<V>(with_footprint_scale<V>(in), cu, cv, r); });
}

// Strict and false for NaN: a NaN distance or footprint scale is not near.
// The pair is not normalised; for a unit pair this is the distance to the line.
template <class V>
mask<V> near_edge_lanes(reg<V> w, reg<V> u, reg<V> v, const edge& e) {
    const reg<V> distance = V::sub(V::mul(V::sub(v, V::broadcast(e.v)), V::broadcast(e.cos_theta)),
                                   V::mul(V::sub(u, V::broadcast(e.u)), V::broadcast(e.sin_theta)));
    return V::gt(w, V::abs(distance));
}

// Coverage by the strut st.  in(k) reads the group's u, v, dudx, dudy, dvdx,
// dvdy, x, y (k = 0 ... 7) and its footprint scale (k = 8, formed from the
// Jacobian): the Jacobian only for groups with a lane inside
// the disc and x, y only for groups with a lane near an edge, so the one-lane
// form reads no more than each step needs.
template <class V, class In>
[[gnu::always_inline]] inline reg<V> strut_lanes(In in, const strut& st) {
    const reg<V> zero = V::broadcast(0.0);
    const reg<V> pu = in(0), pv = in(1);
    const reg<V> du = V::sub(pu, V::broadcast(st.disc_u));
    const reg<V> dv = V::sub(pv, V::broadcast(st.disc_v));
    // The disc test looks at the pixel centre alone: the strut's ends get no
    // partial coverage.  A NaN distance or length goes on to the edge tests.
    const mask<V> beyond_disc = V::ge(V::add(V::mul(du, du), V::mul(dv, dv)), V::broadcast(st.half_length_sq));
    if (V::all(beyond_disc)) return zero;

    const reg<V> jx = in(2), jy = in(3), kx = in(4), ky = in(5);
    const reg<V> s = in(8);
    const reg<V> w = V::add(s, s);
    // Far from both edges reads 0.0, also between the lines: only pixels that
    // an edge line may cut are given coverage.
    const mask<V> near = V::mask_or(near_edge_lanes<V>(w, pu, pv, st.edge1), near_edge_lanes<V>(w, pu, pv, st.edge2));
    const mask<V> cut = V::mask_andnot(beyond_disc, near);
    if (!V::any(cut)) return zero;

    const reg<V> px = in(6), py = in(7);
    const edge& e1 = st.edge1;
    const edge& e2 = st.edge2;
    const reg<V> k1 = pixel_frac_lanes<V>(V::broadcast(e1.u), V::broadcast(e1.v), V::broadcast(e1.sin_theta),
                                          V::broadcast(e1.cos_theta), pu, pv, px, py, jx, jy, kx, ky);
    const reg<V> k2 = pixel_frac_lanes<V>(V::broadcast(e2.u), V::broadcast(e2.v), V::broadcast(e2.sin_theta),
                                          V::broadcast(e2.cos_theta), pu, pv, px, py, jx, jy, kx, ky);
    return V::select(cut, V::sub(k1, k2), zero);
}

template <class V>
void enclosed_strut(const strut& st, address x, address y, address u, address v,
                    address dudx, address dudy, address dvdx, address dvdy, address out, unsigned long n) {
    const address inputs[] = {u, v, dudx, dudy, dvdx, dvdy, x, y};
    for_each_group<V>(inputs, out, n, [&](auto in) { return strut_lanes<V>(with_footprint_scale<V>(in), st); });
}

// Runs `group` over the pixels first .. first + n - 1 of an affine image, row
// by row in groups of V::lanes, and stores each group's result at out (the
// run's element 0 being pixel `first`).  group(in, i, valid) computes the group
// whose first pixel is element i of the run, of which `valid` lanes are pixels
// of the run (the others, past the end of a row, of the run or of a group cut
// short, compute values that are discarded); in(k) generates the group's u, v,
// dudx, dudy, dvdx, dvdy, x, y (k = 0 ... 7) when the group asks for them, as
// the explicit record holds them (affine_grid.hpp), and in(8) the footprint
// scale, formed once as each lane would form it: x = col0 + c + lane is formed
// as the double of col0 + c plus the lane number, which is exact, and so the
// record's static_cast<double>(col0 + c + lane), when col0 + cols <= 2^53 (the
// vector tiers are only taken then; on one lane it is the static_cast for
// every index).
//
// Streaming, a row's first group is cut short where needed so that the full
// groups after it start on a register-sized boundary of out, as streaming
// stores require.  Which pixels share a group changes nothing stored: each
// lane carries out its own pixel's operations.
template <class V, bool Streaming, class Group>
void image_groups(const affine_grid& g, unsigned long first, unsigned long n, address out, Group group) {
    constexpr unsigned lanes = V::lanes;
    const reg<V> origin_u = V::broadcast(g.origin_u), origin_v = V::broadcast(g.origin_v);
    const reg<V> dudx = V::broadcast(g.dudx), dudy = V::broadcast(g.dudy);
    const reg<V> dvdx = V::broadcast(g.dvdx), dvdy = V::broadcast(g.dvdy);
    const reg<V> scale = footprint_scale_lanes<V>(dudx, dudy, dvdx, dvdy);
    double lane_numbers[lanes];
    for (unsigned l = 0; l < lanes; ++l) lane_numbers[l] = l;
    const reg<V> lane = V::load(lane_numbers);
    unsigned long row = first / g.cols, col = first % g.cols;
    for (unsigned long i = 0; i < n; col = 0, ++row) {
        const unsigned long row_end = i + std::min(g.cols - col, n - i);
        const reg<V> y = V::broadcast(static_cast<double>(g.row0 + row));
        // The row terms, each the product that the record forms for each pixel.
        const reg<V> u_row = V::mul(dudy, y), v_row = V::mul(dvdy, y);
        while (i < row_end) {
            unsigned long valid = std::min<unsigned long>(lanes, row_end - i);
            if constexpr (Streaming) {
                // Elements from out + i to the next boundary (out is aligned to a double).
                const unsigned long to_boundary = (lanes - (out / sizeof(double) + i) % lanes) % lanes;
                if (to_boundary != 0) valid = std::min(valid, to_boundary);
            }
            const reg<V> x = V::add(V::broadcast(static_cast<double>(g.col0 + col)), lane);
            const auto in = [&](unsigned k) -> reg<V> {
                switch (k) {
                    // The record's grouping: origin plus the column term, then the row term.
                    case 0: return V::add(V::add(origin_u, V::mul(dudx, x)), u_row);
                    case 1: return V::add(V::add(origin_v, V::mul(dvdx, x)), v_row);
                    case 2: return dudx;
                    case 3: return dudy;
                    case 4: return dvdx;
                    case 5: return dvdy;
                    case 6: return x;
                    case 7: return y;
                    default: return scale;
                }
            };
            void* const to = reinterpret_cast<void*>(out + i * sizeof(double));
            if (valid == lanes) {
                if constexpr (Streaming) {
                    V::stream(to, group(in, i, valid));
                } else {
                    V::store(to, group(in, i, valid));
                }
            } else {
                double result[lanes];
                V::store(result, group(in, i, valid));
                std::memcpy(to, result, valid * sizeof(double));
            }
            i += valid;
            col += valid;
        }
    }
}

// image_groups with the stores asked for, where the tier has them (V::streams).
template <class V, class Group>
void for_each_image_group(const affine_grid& g, unsigned long first, unsigned long n, address out, stores how,
                          Group group) {
    if constexpr (V::streams) {
        if (how == stores::streaming && out % sizeof(double) == 0) {
            image_groups<V, true>(g, first, n, out, group);
            // Streaming stores are ordered by nothing else; the thread that
            // learns of this run's end must see them.
            V::store_fence();
            return;
        }
    }
    image_groups<V, false>(g, first, n, out, group);
}

// Input k of the group at element i of arrays that are laid out like the run;
// a partial group reads its `valid` elements only, the other lanes read 0.
template <class V>
reg<V> run_input(address array, unsigned long i, unsigned long valid) {
    if (valid == V::lanes) return V::load(reinterpret_cast<const void*>(array + i * sizeof(double)));
    double copy[V::lanes] = {};
    std::memcpy(copy, reinterpret_cast<const void*>(array + i * sizeof(double)), valid * sizeof(double));
    return V::load(copy);
}

// The batches above on an affine image's pixels, which they generate.
template <class V>
void pixel_frac_one_line_on_image(const affine_grid& g, unsigned long first, unsigned long n,
                                  double line_u, double line_v, double sin_theta, double cos_theta, address out,
                                  stores how) {
    const reg<V> lu = V::broadcast(line_u), lv = V::broadcast(line_v);
    // One line and one Jacobian: one frame for every pixel.
    const reg<V> dudx = V::broadcast(g.dudx), dudy = V::broadcast(g.dudy);
    const reg<V> dvdx = V::broadcast(g.dvdx), dvdy = V::broadcast(g.dvdy);
    const line_frame<V> frame =
        line_frame_lanes<V>(V::broadcast(sin_theta), V::broadcast(cos_theta), dudx, dudy, dvdx, dvdy,
                            inverse_jacobian_lanes<V>(dudx, dudy, dvdx, dvdy));
    for_each_image_group<V>(g, first, n, out, how, [&](auto in, unsigned long, unsigned long) {
        return pixel_frac_in_frame<V>(frame, lu, lv, in(0), in(1), in(6), in(7));
    });
}

template <class V>
void pixel_frac_per_pixel_on_image(const affine_grid& g, unsigned long first, unsigned long n,
                                   address line_u, address line_v, address sin_theta, address cos_theta,
                                   address out, stores how) {
    // One Jacobian: one inverse for every pixel.
    const inverse_jacobian<V> q = inverse_jacobian_lanes<V>(V::broadcast(g.dudx), V::broadcast(g.dudy),
                                                            V::broadcast(g.dvdx), V::broadcast(g.dvdy));
    for_each_image_group<V>(g, first, n, out, how, [&](auto in, unsigned long i, unsigned long valid) {
        const line_frame<V> frame = line_frame_lanes<V>(run_input<V>(sin_theta, i, valid),
                                                        run_input<V>(cos_theta, i, valid),
                                                        in(2), in(3), in(4), in(5), q);
        return pixel_frac_in_frame<V>(frame, run_input<V>(line_u, i, valid), run_input<V>(line_v, i, valid),
                                      in(0), in(1), in(6), in(7));
    });
}

template <class V>
void enclosed_circle_on_image(const affine_grid& g, unsigned long first, unsigned long n,
                              double centre_u, double centre_v, double radius, address out, stores how) {
    const reg<V> cu = V::broadcast(centre_u), cv = V::broadcast(centre_v), r = V::broadcast(radius);
    for_each_image_group<V>(g, first, n, out, how,
                            [&](auto in, unsigned long, unsigned long) { return circle_lanes<V>(in, cu, cv, r); });
}

template <class V>
void enclosed_strut_on_image(const strut& st, const affine_grid& g, unsigned long first, unsigned long n,
                             address out, stores how) {
    for_each_image_group<V>(g, first, n, out, how, [&](auto in, unsigned long, unsigned long)
                                                  __attribute__((always_inline)) { return strut_lanes<V>(in, st); });
}

template <class V>
void constant_on_image(const affine_grid& g, unsigned long first, unsigned long n, double value, address out,
                       stores how) {
    const reg<V> v = V::broadcast(value);
    for_each_image_group<V>(g, first, n, out, how, [&](auto, unsigned long, unsigned long) { return v; });
}

template <class V>
constexpr batches batches_of = {&pixel_frac_one_line<V>, &pixel_frac_per_pixel<V>, &enclosed_circle<V>,
                                &enclosed_strut<V>, &pixel_frac_one_line_on_image<V>,
                                &pixel_frac_per_pixel_on_image<V>, &enclosed_circle_on_image<V>,
                                &enclosed_strut_on_image<V>, &constant_on_image<V>};

}  // namespace
}  // namespace simd
}  // namespace gorvel
