"""Buffers, bit comparisons and seeded samples shared by the tests."""

import importlib.util
import os

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The batch tier that the build of _gorvel under test forces, or None when it
# chooses by the CPU's features at each call.
if importlib.util.find_spec("_gorvel_tier") is not None:
    from _gorvel_tier import TIER as FORCED_TIER
else:
    FORCED_TIER = None

# Target flags of the vector tiers' translation units under src/geometry, as
# CMakeLists.txt gives them.
X86_TIER_SOURCES = {"simd/sse2.cpp": ["-msse2"], "simd/avx2.cpp": ["-mavx2"], "simd/avx512.cpp": ["-mavx512f"]}

PIXEL = ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")
LINE = ("line_u", "line_v", "sin_theta", "cos_theta")
JAC = ("dudx", "dudy", "dvdx", "dvdy")

# The pixel at the origin of both planes, with the identity Jacobian (s = 1).
IDENTITY = dict(u=0.0, v=0.0, x=0.0, y=0.0, dudx=1.0, dudy=0.0, dvdx=0.0, dvdy=1.0)

SPECIALS = np.array([
    0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, 0.1,
    np.inf, -np.inf, np.nan,
    5e-324, -5e-324, 2.2250738585072014e-308,  # subnormal and smallest normal
    1e-160, 1e160,                              # squares underflow / overflow
    1e-300, 1e300, 1.7976931348623157e308,
    4096.5, 1e16,
])


def addr(a):
    """Buffer address of a C-contiguous array the caller keeps alive."""
    assert a.flags.c_contiguous
    return a.ctypes.data


def f64(values):
    return np.ascontiguousarray(values, dtype=np.float64)


def identity_pixels(rows):
    """Pixel arrays, one element per row: the identity pixel with that row's overrides."""
    return {k: f64([row.get(k, IDENTITY[k]) for row in rows]) for k in PIXEL}


def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


def assert_same_bits(actual, expected, inputs=None):
    """Equal bit patterns element by element; reports the first mismatches."""
    a, e = bits(actual), bits(expected)
    assert a.shape == e.shape
    bad = np.flatnonzero(a != e)
    if bad.size:
        lines = []
        for i in bad[:5]:
            where = ""
            if inputs is not None:
                where = " inputs " + ", ".join(f"{k}={float(v[i])!r}" for k, v in inputs.items())
            lines.append(f"[{i}] got {float(np.asarray(actual).flat[i])!r} "
                         f"want {float(np.asarray(expected).flat[i])!r}{where}")
        raise AssertionError(f"{bad.size} of {a.size} elements differ:\n" + "\n".join(lines))


def sprinkle(rng, arrays, rate):
    """Replace a fraction `rate` of every array's elements by special values."""
    for a in arrays.values():
        hit = rng.random(a.size) < rate
        a[hit] = rng.choice(SPECIALS, hit.sum())


def pixel_sample(rng, n):
    """Pixels with ordinary, mirrored, rotated, tiny, huge and singular Jacobians."""
    scale = 2.0 ** rng.integers(-6, 7, n) * rng.uniform(0.5, 1.5, n)
    angle = rng.uniform(-np.pi, np.pi, n)
    shear = rng.uniform(-0.5, 0.5, n) * (rng.random(n) < 0.5)
    mirror = np.where(rng.random(n) < 0.3, -1.0, 1.0)
    c, s = np.cos(angle), np.sin(angle)
    p = {
        "u": rng.uniform(-50, 50, n),
        "v": rng.uniform(-50, 50, n),
        "x": np.where(rng.random(n) < 0.5, rng.integers(-5000, 5000, n).astype(float),
                      rng.uniform(-1e6, 1e6, n)),
        "y": np.where(rng.random(n) < 0.5, rng.integers(-5000, 5000, n).astype(float),
                      rng.uniform(-1e6, 1e6, n)),
        "dudx": scale * c,
        "dudy": scale * (-s + shear),
        "dvdx": scale * s * mirror,
        "dvdy": scale * c * mirror,
    }
    # Singular Jacobians: rank one, and zero.
    rank1 = rng.random(n) < 0.05
    p["dvdx"][rank1] = p["dudx"][rank1] * 2.0
    p["dvdy"][rank1] = p["dudy"][rank1] * 2.0
    zero = rng.random(n) < 0.02
    for k in ("dudx", "dudy", "dvdx", "dvdy"):
        p[k][zero] = 0.0
    return p


def footprint_point(p, dx, dy):
    """The shape-plane point at grid offset (dx, dy) from each pixel centre."""
    return (p["u"] + p["dudx"] * dx + p["dudy"] * dy,
            p["v"] + p["dvdx"] * dx + p["dvdy"] * dy)


def line_sample(rng, p):
    """Lines near each pixel of p: random ones, and ones through corners and along sides."""
    n = p["u"].size
    angle = rng.uniform(-np.pi, np.pi, n)
    # Axis-aligned and diagonal directions are exactly representable for sides and corners.
    axis = rng.random(n) < 0.3
    angle[axis] = rng.integers(-4, 4, axis.sum()) * (np.pi / 4)
    length = np.where(rng.random(n) < 0.3, 2.0 ** rng.integers(-3, 4, n), 1.0)
    line = {
        "sin_theta": np.sin(angle) * length,
        "cos_theta": np.cos(angle) * length,
    }
    offsets = np.array([-0.5, 0.0, 0.5])
    dx = np.where(rng.random(n) < 0.4, rng.choice(offsets, n), rng.uniform(-1.0, 1.0, n))
    dy = np.where(rng.random(n) < 0.4, rng.choice(offsets, n), rng.uniform(-1.0, 1.0, n))
    line["line_u"], line["line_v"] = footprint_point(p, dx, dy)
    zero = rng.random(n) < 0.02
    line["sin_theta"][zero] = 0.0
    line["cos_theta"][zero] = 0.0
    return {k: line[k] for k in LINE}
