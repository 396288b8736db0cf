"""Half-plane coverage: the kernel's values through both pixel_frac overloads."""

import math

import numpy as np
import pytest

import _gorvel
import reference
from helpers import (IDENTITY, LINE, PIXEL, addr, assert_same_bits, f64, identity_pixels, line_sample,
                     pixel_sample, sprinkle)
R = math.sqrt(0.5)


def kernel(line_u, line_v, sin_theta, cos_theta, **pixel):
    """pixel_frac_1 of one pixel, through overload 1 with n = 1."""
    p = identity_pixels([pixel])
    out = f64([np.nan])
    _gorvel.pixel_frac(float(line_u), float(line_v), float(sin_theta), float(cos_theta),
                       *(addr(p[k]) for k in PIXEL), addr(out), 1)
    return out[0]


# (line point, (sin, cos), pixel values other than the identity defaults, result)
CASES = [
    ((0, 0.25), (0, 1), {}, 0.75),
    ((0, 0.25), (0, -1), {}, 0.25),
    ((0.25, 0), (1, 0), {}, 0.25),
    ((0.25, 0), (-1, 0), {}, 0.75),
    ((0, 0), (0.5, math.sqrt(3) / 2), {}, 0.5),
    ((0, 0), (R, R), {}, 0.5),
    ((0.5, 0), (R, R), {}, 0.125),             # one corner triangle
    ((-0.5, 0), (R, R), {}, 0.875),            # the whole less a corner triangle
    ((0.5, -0.5), (R, R), {}, 0.0),            # through a corner
    ((-0.5, 0.5), (R, R), {}, 1.0),
    ((0, -0.5), (0, 1), {}, 0.0),              # along the sides
    ((0, -0.5), (0, -1), {}, 1.0),
    ((0, 0.5), (0, 1), {}, 1.0),
    ((0, 0.5), (0, -1), {}, 0.0),
    ((-0.5, 0), (1, 0), {}, 1.0),
    ((-0.5, 0), (-1, 0), {}, 0.0),
    ((0.5, 0), (1, 0), {}, 0.0),
    ((0.5, 0), (-1, 0), {}, 1.0),
    ((0, 0.5000000000000001), (0, 1), {}, 1.0),
    ((0, 0.49999999999999994), (0, 1), {}, 1.0),
    ((0, 3), (0, 1), {}, 1.0),                 # beyond the pixel
    ((0, -3), (0, 1), {}, 0.0),
    ((0, 0.25), (0, 2), {}, 0.75),             # only the direction counts
    ((0.3, 0.1), (0, 0), {}, 0.0),             # no direction
    ((0, 0.25), (0, 1e-300), {}, 0.0),         # squares underflow
    ((0.1, 0), (1, 0), {}, 0.4),               # the snap
    ((0.1, 0), (1, 0), {"x": 4096.5}, 0.3999999999996362),
    ((0.1, 0), (1, 0), {"x": 1e16}, 0.5),
    ((0, 0.25), (0, 1), {"dudx": 2.0, "dvdy": 2.0}, 0.625),
    ((0, 0.25), (0, 1), {"dvdy": -1.0}, 0.75),                                 # mirror
    ((0, 0.25), (0, 1), {"dudx": 0.0, "dvdy": 0.0, "dudy": 1.0, "dvdx": 1.0}, 0.75),  # axes exchanged
    ((0, 0.25), (0, 1), {"dudx": 0.0, "dvdy": 0.0, "dudy": -1.0, "dvdx": 1.0}, 0.75),  # quarter turn
    ((math.nan, 0.25), (0, 1), {}, 0.0),
    ((0.1, 0), (1, 0), {"x": math.nan}, 1.0),
    ((0, 0.25), (0, 1), {"dvdy": 0.0}, 0.0),   # singular
    ((0.25, 0), (1, 0), {"dvdy": 0.0}, 1.0),
    ((0, 0.25), (0, 1), {"dudx": 0.0, "dvdy": 0.0}, 0.0),  # zero Jacobian
    # General positions whose last digits depend on the order of operations.
    ((10.5, -3.4), (0.6, 0.8), dict(u=10.25, v=-3.5, x=37, y=12, dudx=1.1, dudy=0.2, dvdx=-0.3, dvdy=0.9),
     0.4222222222222207),
    ((10.5, -3.4), (0.6, 0.8), dict(u=10.25, v=-3.5, x=37, y=12, dudx=1.1, dudy=0.2, dvdx=0.3, dvdy=-0.9),
     0.4166666666666661),
    ((-2, 1), (-0.28, 0.96), dict(u=-2.2, v=0.9, x=-5, y=7, dudx=0.7, dudy=-0.45, dvdx=0.5, dvdy=0.8),
     0.7038551401869158),
    ((15.78, -8.05), (-0.6, 0.8), dict(u=14.9, v=-8.43, x=489, y=488, dudx=1.4, dudy=0.1, dvdx=0.5, dvdy=-0.9),
     0.9914931573802599),
    ((9.6, 12.7), (-0.8, -0.6), dict(u=9.67, v=11.81, x=164, y=-447, dudx=1.3, dudy=0.7, dvdx=1.3, dvdy=-1.4),
     0.0791208791208784),
]


@pytest.mark.parametrize("point, direction, pixel, expected", CASES)
def test_kernel_values(point, direction, pixel, expected):
    pixel = {k: float(v) for k, v in pixel.items()}
    got = kernel(*point, *direction, **pixel)
    want = reference.pixel_frac_1(*map(float, point), *map(float, direction),
                                  *(pixel.get(k, IDENTITY[k]) for k in PIXEL))
    assert_same_bits(got, expected)
    assert_same_bits(want, expected)


def differential_sample(seed, n, rate):
    rng = np.random.default_rng(seed)
    p = pixel_sample(rng, n)
    line = line_sample(rng, p)
    arrays = {**line, **p}
    sprinkle(rng, arrays, rate)
    return arrays


@pytest.mark.parametrize("seed, rate", [(1, 0.0), (2, 0.03), (3, 0.15)])
def test_per_pixel_lines_match_reference(seed, rate):
    a = differential_sample(seed, 30_000, rate)
    out = np.empty(30_000)
    _gorvel.pixel_frac(*(addr(a[k]) for k in LINE + PIXEL), addr(out), out.size)
    want = [reference.pixel_frac_1(*(float(a[k][i]) for k in LINE + PIXEL)) for i in range(out.size)]
    assert_same_bits(out, want, a)
    # The kernel's range, whatever the input.
    assert np.all((out >= 0.0) & (out <= 1.0))


@pytest.mark.parametrize("line", [
    (0.3, -0.2, 0.6, 0.8),
    (1e16, 3.0, -1.0, 0.0),
    (0.0, 0.0, 0.0, 0.0),
    (np.nan, 0.0, 1.0, 0.0),
])
def test_one_line_equals_per_pixel_lines(line):
    """Overload 1 and overload 2 with four constant line arrays agree bit for bit."""
    a = differential_sample(4, 5_000, 0.05)
    p = [addr(a[k]) for k in PIXEL]
    one, per = np.empty(5_000), np.empty(5_000)
    _gorvel.pixel_frac(*map(float, line), *p, addr(one), one.size)
    columns = [np.full(5_000, value) for value in line]
    _gorvel.pixel_frac(*map(addr, columns), *p, addr(per), per.size)
    assert_same_bits(one, per)
    want = [reference.pixel_frac_1(*line, *(float(a[k][i]) for k in PIXEL)) for i in range(one.size)]
    assert_same_bits(one, want)


def test_empty_batch_touches_nothing():
    for args in ((0.0, 0.0, 0.0, 1.0) + (0,) * 10, (0,) * 14):
        assert _gorvel.pixel_frac(*args) is None


def test_elements_past_n_untouched_and_unaligned_buffers():
    """Writes stop at n; addresses need no alignment."""
    a = differential_sample(5, 64, 0.0)
    raw = {}
    for k in LINE + PIXEL:
        raw[k] = np.zeros(8 * 64 + 3, dtype=np.uint8)
        raw[k][3:] = a[k].view(np.uint8)
    out_raw = np.full(8 * 65 + 1, 0xAB, dtype=np.uint8)
    _gorvel.pixel_frac(*(addr(raw[k]) + 3 for k in LINE + PIXEL), addr(out_raw) + 1, 63)
    got = out_raw[1:1 + 8 * 63].copy().view(np.float64)
    want = [reference.pixel_frac_1(*(float(a[k][i]) for k in LINE + PIXEL)) for i in range(63)]
    assert_same_bits(got, want)
    assert out_raw[0] == 0xAB and np.all(out_raw[1 + 8 * 63:] == 0xAB)


def sequential_pixel_frac(a, out_of, shift):
    """The reference of a batch whose out overlays input `out_of` shifted by `shift` elements."""
    a = {k: v.copy() for k, v in a.items()}
    n = a["u"].size - max(shift, 0)
    base = max(-shift, 0)
    results = []
    for i in range(n - base):
        r = reference.pixel_frac_1(*(float(a[k][base + i]) for k in LINE + PIXEL))
        a[out_of][base + i + shift] = r
        results.append(r)
    return results


@pytest.mark.parametrize("out_of", ["line_u", "cos_theta", "u", "x", "dvdy"])
@pytest.mark.parametrize("shift", [0, 1, 3, -1, -2])
def test_out_overlapping_an_input(out_of, shift):
    """out at the address of an input, or of that input shifted by whole elements.

    Element i's inputs are all read before out[i] is written, in index order, so
    a shift towards higher addresses feeds earlier results into later pixels."""
    n = 200
    a = differential_sample(6, n, 0.02)
    expected = sequential_pixel_frac(a, out_of, shift)
    base = max(-shift, 0)
    count = n - abs(shift)
    arrays = {k: v.copy() for k, v in a.items()}
    out = addr(arrays[out_of]) + 8 * (base + shift)
    _gorvel.pixel_frac(*(addr(arrays[k]) + 8 * base for k in LINE + PIXEL), out, count)
    assert_same_bits(arrays[out_of][base + shift:base + shift + count], expected)
