"""Circle and strut coverage: reference values, boundaries, in-place use, areas."""

import math
import os
import platform
import shutil
import subprocess

import numpy as np
import pytest

import reference
from helpers import (FORCED_TIER, build_program, JAC, LINE, PIXEL, ROOT, addr, assert_same_bits, f64,
                     identity_pixels, line_sample, pixel_sample, record_batches, sprinkle)


def circle_batch(p, circle):
    out = np.full(p["u"].size, np.nan)
    record_batches.enclosed_circle(addr(p["x"]), addr(p["y"]), addr(p["u"]), addr(p["v"]), *map(float, circle),
                            *(addr(p[k]) for k in JAC), addr(out), out.size)
    return out


def strut_batch(p, strut):
    out = np.full(p["u"].size, np.nan)
    record_batches.enclosed_strut(addr(p["x"]), addr(p["y"]), addr(p["u"]), addr(p["v"]), *map(float, strut),
                           *(addr(p[k]) for k in JAC), addr(out), out.size)
    return out


def circle_ref(p, circle):
    return [reference.enclosed_circle_1(float(p["x"][i]), float(p["y"][i]), float(p["u"][i]), float(p["v"][i]),
                                        *map(float, circle), *(float(p[k][i]) for k in JAC))
            for i in range(p["u"].size)]


def strut_ref(p, strut):
    return [reference.enclosed_strut_1(float(p["x"][i]), float(p["y"][i]), float(p["u"][i]), float(p["v"][i]),
                                       *map(float, strut), *(float(p[k][i]) for k in JAC))
            for i in range(p["u"].size)]


def scale_of(p):
    return np.array([reference.footprint_scale(*(float(p[k][i]) for k in JAC)) for i in range(p["u"].size)])


def around_circle(rng, n, circle):
    """Pixels whose centres lie within a few footprint scales of the circle's rim."""
    p = pixel_sample(rng, n)
    s = np.nan_to_num(scale_of(p))
    rho = abs(circle[2]) + rng.uniform(-2.5, 2.5, n) * s
    rho[rng.random(n) < 0.03] = 0.0
    phi = rng.uniform(-np.pi, np.pi, n)
    p["u"] = circle[0] + rho * np.cos(phi)
    p["v"] = circle[1] + rho * np.sin(phi)
    return p


def around_strut(rng, n, strut):
    """Pixels in and around the strut's band and disc, many near an edge."""
    length, u1, v1, s1, c1, u2, v2 = strut[:7]
    p = pixel_sample(rng, n)
    s = np.nan_to_num(scale_of(p))
    width = (u2 - u1) * s1 - (v2 - v1) * c1
    along = rng.uniform(-0.6, 0.6, n) * (abs(length) if math.isfinite(length) else 10.0)
    across = rng.uniform(-3, 3, n) * s + np.where(rng.random(n) < 0.5, 0.0, width)
    mid_u, mid_v = (u1 + u2) / 2, (v1 + v2) / 2
    p["u"] = mid_u + along * c1 + (across - width / 2) * s1
    p["v"] = mid_v + along * s1 - (across - width / 2) * c1
    return p


CIRCLES = [(0.3, -0.2, 5.0), (12.0, -7.5, 40.0), (0.0, 0.0, 0.0), (1.0, 2.0, -3.0),
           (0.0, 0.0, 0.4), (-3.0, 1.0, 1e-3), (0.0, 0.0, np.nan)]


def strut_at(length, u, v, angle, width, reverse=False):
    """Edge 1 through (u, v); edge 2 `width` to its right, same direction."""
    s, c = math.sin(angle), math.cos(angle)
    e1 = (u, v, s, c)
    e2 = (u + width * s, v - width * c, s, c)
    return (length,) + (e2 + e1 if reverse else e1 + e2)


STRUTS = [strut_at(20.0, 0.3, -0.1, 0.4, 0.5), strut_at(50.0, -2.0, 3.0, 2.0, 4.0),
          strut_at(20.0, 0.0, 0.0, -1.1, 0.7, reverse=True), strut_at(-15.0, 1.0, 1.0, 0.0, 1.0),
          strut_at(0.0, 0.0, 0.0, 0.5, 1.0), strut_at(np.nan, 0.0, 0.0, 0.9, 0.3),
          strut_at(10.0, 0.5, 0.5, 0.3, 0.0)]

# kind: (sample around the shape, batch call, reference)
KINDS = {"circle": (around_circle, circle_batch, circle_ref),
         "strut": (around_strut, strut_batch, strut_ref)}
SHAPES = [("circle", c) for c in CIRCLES] + [("strut", s) for s in STRUTS]


@pytest.mark.parametrize("seed, kind, shape", [(i, *ks) for i, ks in enumerate(SHAPES)])
@pytest.mark.parametrize("rate", [0.0, 0.05])
def test_matches_reference(seed, kind, shape, rate):
    around, batch, ref = KINDS[kind]
    rng = np.random.default_rng([seed, int(rate * 100)])
    p = around(rng, 8_000, shape)
    sprinkle(rng, p, rate)
    out = batch(p, shape)
    assert_same_bits(out, ref(p, shape), p)
    # A sample around a proper shape reaches its edges.
    proper = shape[2] > 1 if kind == "circle" else abs(shape[0]) > 1 and shape[1:5] != shape[5:9]
    if rate == 0.0 and proper:
        assert 0.1 < np.mean((out != 0) & (np.abs(out) != 1)) < 0.9


# (pixel overrides, circle, result); s = 1 for the identity Jacobian
CIRCLE_CASES = [
    ({}, (0.0, 0.0, 2.0), 1.0),                        # centre inside
    ({"u": 5.0}, (0.0, 0.0, 2.0), 0.0),
    ({"u": 2.0}, (0.0, 0.0, 3.0), None),               # d2 == (radius - s)^2: not inside, to the kernel
    ({"u": 4.0}, (0.0, 0.0, 3.0), None),               # d2 == (s + radius)^2: not outside, to the kernel
    ({}, (0.0, 0.0, 1.0), 1.0),                        # coincident centres, radius == s
    ({"u": 1e-170, "v": -1e-170}, (0.0, 0.0, 1.0), 1.0),  # d2 underflows to 0
    ({"u": 0.5}, (0.0, 0.0, 0.0), 1.0),                # radius 0: d2 < s^2 counts as covered
    ({"u": 1.0}, (0.0, 0.0, 0.0), None),               # d2 == s^2: line through the centre
    ({"u": 1.5}, (0.0, 0.0, 0.0), 0.0),
    ({"u": 1.0, "dudx": 0.0, "dvdy": 0.0}, (0.0, 0.0, 2.0), 1.0),  # zero Jacobian: a hard disc
    ({"u": 2.0, "dudx": 0.0, "dvdy": 0.0}, (0.0, 0.0, 2.0), None),
    ({"u": 3.0, "dudx": 0.0, "dvdy": 0.0}, (0.0, 0.0, 2.0), 0.0),
    ({"dudx": 0.0, "dvdy": 0.0}, (0.0, 0.0, 0.0), 0.0),  # a point pixel on a point circle
    ({"u": np.nan}, (0.0, 0.0, 2.0), 0.0),
    ({"dudy": np.nan}, (0.0, 0.0, 2.0), None),
    ({"u": 1.5}, (0.0, 0.0, np.nan), None),
]


H = (0.0, 1.0)  # direction +u: the right-hand side is the side of smaller v

# (pixel overrides, strut, result); s = 1, so w = 2
STRUT_CASES = [
    ({"u": 4.9}, (10.0, 0.0, 0.5, *H, 0.0, -0.5, *H), 1.0),      # a band one pixel wide
    ({"u": 5.0}, (10.0, 0.0, 0.5, *H, 0.0, -0.5, *H), 0.0),      # centre on the disc boundary
    ({"u": -4.0, "v": 3.0}, (10.0, 0.0, 0.5, *H, 0.0, -0.5, *H), 0.0),
    ({"v": 2.5}, (10.0, 0.0, 0.5, *H, 0.0, -0.5, *H), 0.0),      # edge distance exactly 2s: not near
    ({"v": 2.4}, (10.0, 0.0, 0.5, *H, 0.0, -0.5, *H), None),
    ({}, (40.0, 0.0, 5.0, *H, 0.0, -5.0, *H), 0.0),              # between the lines, far from both
    ({"v": 0.25}, (10.0, 0.0, -0.5, *H, 0.0, 0.5, *H), -0.75),   # edges swapped: negative
    ({"v": 0.25}, (10.0, 0.0, 0.5, *H, 0.0, 0.5, *H), 0.0),      # identical edges
    ({"dudx": 0.0, "dvdy": 0.0}, (10.0, 0.0, 0.5, *H, 0.0, -0.5, *H), 0.0),  # zero Jacobian
    ({}, (0.0, 0.0, 0.5, *H, 0.0, -0.5, *H), 0.0),               # length 0
    ({"u": 3.0}, (-10.0, 0.0, 0.5, *H, 0.0, -0.5, *H), 1.0),     # negative length: its absolute value
    ({"u": 1e6}, (np.nan, 0.0, 0.5, *H, 0.0, -0.5, *H), 1.0),    # NaN length: no disc
    ({"u": np.nan}, (10.0, 0.0, 0.5, *H, 0.0, -0.5, *H), None),
    ({"dvdy": np.nan}, (10.0, 0.0, 0.5, *H, 0.0, -0.5, *H), 0.0),
]


@pytest.mark.parametrize("kind, pixel, shape, expected",
                         [("circle", *case) for case in CIRCLE_CASES] + [("strut", *case) for case in STRUT_CASES])
def test_cases(kind, pixel, shape, expected):
    _, batch, ref = KINDS[kind]
    p = identity_pixels([pixel])
    got = batch(p, shape)
    assert_same_bits(got, ref(p, shape))
    if expected is not None:
        assert_same_bits(got, [expected])


def test_empty_batches_read_nothing():
    top = 2**64 - 1
    assert record_batches.enclosed_circle(*[top] * 4, 0.0, 0.0, 1.0, *[top] * 5, 0) is None
    assert record_batches.enclosed_strut(*[top] * 4, *[1.0] * 9, *[top] * 5, 0) is None


@pytest.mark.parametrize("kind, shape", [("circle", (0.2, 0.1, 6.0)), ("strut", strut_at(30.0, 0.0, 0.0, 0.7, 1.0))])
@pytest.mark.parametrize("out_of", ["x", "u", "v", "dudx", "dvdy"])
def test_in_place(kind, shape, out_of):
    """out at the address of an input: each element's inputs are read before its result is written."""
    around, _, ref = KINDS[kind]
    p = around(np.random.default_rng(11), 2_000, shape)
    want = ref(p, shape)
    a = {k: addr(v) for k, v in p.items()}
    front, back = [a[k] for k in ("x", "y", "u", "v")], [a[k] for k in JAC] + [a[out_of], p["u"].size]
    call = record_batches.enclosed_circle if kind == "circle" else record_batches.enclosed_strut
    call(*front, *shape, *back)
    assert_same_bits(p[out_of], want)


def test_int_arguments_for_double_parameters():
    p = identity_pixels([{}])
    out = f64([np.nan])
    args = [addr(p[k]) for k in ("x", "y", "u", "v")], [addr(p[k]) for k in JAC] + [addr(out), 1]
    assert record_batches.enclosed_circle(*args[0], 0, 0, 2, *args[1]) is None
    assert out[0] == 1.0
    with pytest.raises(TypeError, match=r"^enclosed_circle\(\): incompatible function arguments"):
        record_batches.enclosed_circle(float(args[0][0]), *args[0][1:], 0, 0, 2, *args[1])
    with pytest.raises(TypeError, match=r"^enclosed_strut\(\): incompatible function arguments"):
        record_batches.enclosed_strut(*args[0], *[1.0] * 9, *args[1][:-1], 1.0)


def affine_grid(n_side, jacobian, origin=(0.0, 0.0)):
    """Pixels of an n_side^2 image, centred on the shape-plane origin."""
    a, b, c, d = jacobian
    iy, ix = np.mgrid[0:n_side, 0:n_side].astype(np.float64)
    ox, oy = ix - (n_side - 1) / 2, iy - (n_side - 1) / 2
    p = {"x": ix.ravel(), "y": iy.ravel(),
         "u": (origin[0] + a * ox + b * oy).ravel(), "v": (origin[1] + c * ox + d * oy).ravel()}
    for k, value in zip(JAC, jacobian):
        p[k] = np.full(n_side * n_side, value)
    return {k: np.ascontiguousarray(p[k]) for k in PIXEL}


JACOBIANS = [(1.0, 0.0, 0.0, 1.0), (0.9, 0.25, -0.2, 1.1), (0.8, 0.0, 0.0, -0.8)]


@pytest.mark.parametrize("jacobian", JACOBIANS)
def test_circle_area(jacobian):
    """Total coverage times the footprint area approaches the circle's area.

    The tangent half-plane misjudges a rim pixel by about s^3 / (12 radius) of
    area, so over the 2 pi radius / s rim pixels the total is off by well
    under one pixel footprint."""
    p = affine_grid(200, jacobian)
    det = abs(jacobian[0] * jacobian[3] - jacobian[1] * jacobian[2])
    radius = 60.0
    area = circle_batch(p, (0.3, -0.2, radius)).sum() * det
    assert abs(area - math.pi * radius**2) < det


@pytest.mark.parametrize("jacobian", JACOBIANS)
def test_strut_area(jacobian):
    """A narrow strut covers its width times its length, ends rounded to pixel centres."""
    p = affine_grid(200, jacobian)
    det = abs(jacobian[0] * jacobian[3] - jacobian[1] * jacobian[2])
    length, width = 80.0, 0.6
    area = strut_batch(p, strut_at(length, 0.2, 0.1, 0.35, width)).sum() * det
    s = reference.footprint_scale(*jacobian)
    assert abs(area - width * length) < 2 * width * s


# The sources of the coverage functions, beside the tier units.
SINGLE_PIXEL_SOURCES = ("pixel_frac.cpp", "enclosed_circle.cpp", "enclosed_strut.cpp")


@pytest.fixture(scope="module")
def single_pixel_forms(tmp_path_factory):
    """The single-pixel forms and batch functions, compiled from source with the project's flags.

    The batches dispatch as in the module under test: to the tier its build
    forces, if any, else by the CPU's features."""
    compiler = shutil.which(os.environ.get("CXX", "g++"))
    if compiler is None:
        pytest.skip("no C++ compiler to build the single-pixel forms")
    exe = tmp_path_factory.mktemp("native") / "single_pixel_forms"
    return build_program(compiler, exe, [os.path.join(ROOT, "tests", "native", "single_pixel_forms.cpp")],
                         platform.machine(), ["-O2"], names=SINGLE_PIXEL_SOURCES, tier=FORCED_TIER)


def test_single_pixel_forms_equal_batches(single_pixel_forms):
    rng = np.random.default_rng(12)
    circle, strut = (0.5, -0.5, 3.0), strut_at(12.0, 0.4, 0.2, 0.8, 1.5)
    for p in (around_circle(rng, 3_000, circle), around_strut(rng, 3_000, strut)):
        p.update(line_sample(rng, p))
        sprinkle(rng, p, 0.05)
        n = p["u"].size
        data = np.array([n], dtype=np.uint64).tobytes() + b"".join(
            f64(p[k]).tobytes() for k in PIXEL + LINE) + f64(circle).tobytes() + f64(strut).tobytes()
        run = subprocess.run([str(single_pixel_forms)], input=data, capture_output=True, check=True)
        kernel, per_line, circle_1, circle_n, strut_1, strut_n = np.frombuffer(run.stdout).reshape(6, n)
        assert_same_bits(kernel, per_line)
        assert_same_bits(circle_1, circle_n)
        assert_same_bits(strut_1, strut_n)
        assert_same_bits(circle_n, circle_ref(p, circle))
        assert_same_bits(strut_n, strut_ref(p, strut))
