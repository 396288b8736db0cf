"""The engine's exact region rasteriser on grids (region_grid), against independent exact areas.

Regions are handed over as the postfix program the package serialises them
to; the references clip every footprint in plain float64 geometry: a polygon
against a disc by the triangle fan about the disc's centre (a triangle where
an edge piece lies inside, a circular sector where it lies outside), an
ellipse through its preimage, polygons by shapely."""

import math
import subprocess
import sys
import textwrap
import os

import numpy as np
import pytest

import gorvel
from gorvel import _engine
from helpers import TESTS, assert_same_bits, interrupt, needs_address_space_limit, serial

shapely = pytest.importorskip("shapely")
from shapely.geometry import Polygon as ShapelyPolygon  # noqa: E402

TOL = 1e-12
SHAPE = (26, 30)
JACOBIANS = {
    "square": [[0.05, 0.0], [0.0, 0.05]],
    "shear": [[0.05, 0.013], [-0.02, 0.04]],
    "mirror-anamorphic": [[0.05, 0.0], [0.0, -0.035]],
    "rotate-mirror": [[-0.03, 0.04], [0.04, 0.03]],
}


# The program: opcodes and their integer operands, float operands in order.
def disc(cu, cv, r):
    return [1], [cu, cv, r]


def ellipse(cu, cv, a, b, angle):
    return [2], [cu, cv, a, b, angle]


def polygon(*rings):
    return [3, len(rings)] + [len(r) for r in rings], [c for r in rings for p in r for c in p]


def band(u0, v0, u1, v1, width):
    return [4], [u0, v0, u1, v1, width]


def regular(sides, radius, cu, cv, rotation):
    return [5, sides], [radius, cu, cv, rotation]


def combined(code, *parts):
    ops, values = [], []
    for o, v in parts:
        ops += o
        values += v
    return ops + ([13] if code == 13 else [code, len(parts)]), values


def union(*p): return combined(10, *p)
def intersection(*p): return combined(11, *p)
def xor(*p): return combined(12, *p)
def difference(a, b): return combined(13, a, b)
def rotated(p, angle, about=(0.0, 0.0)): return p[0] + [21], p[1] + [angle, *about]
def transformed(p, m, about=(0.0, 0.0)): return p[0] + [23], p[1] + [m[0][0], m[0][1], m[1][0], m[1][1], *about]


# The opcodes these helpers write, as the engine's decoder names them; the
# package takes its own from there, so this is the one check of the numbers.
OPCODES = {"disc": 1, "ellipse": 2, "polygon": 3, "band": 4, "regular": 5, "empty": 6, "union": 10,
           "intersection": 11, "xor": 12, "difference": 13, "shift": 20, "rotate": 21, "scale": 22, "matrix": 23}


def test_engine_names_the_opcodes_the_programs_use():
    assert _engine.region_opcodes() == OPCODES
    ops, _ = (gorvel.Disc(1.0) - gorvel.Disc(0.5).shifted(0.1, 0.0)).program()
    assert ops.tolist() == [OPCODES["disc"], OPCODES["disc"], OPCODES["shift"], OPCODES["difference"]]


def centred_origin(jacobian, shape=SHAPE):
    o = -np.asarray(jacobian) @ np.array([shape[1] / 2, shape[0] / 2])
    return float(o[0]), float(o[1])


def region_grid(program, jacobian, origin, shape=SHAPE, start=(0, 0), threads=1, band_rows=0, status=0):
    ops = np.ascontiguousarray(program[0], dtype=np.int64)
    values = np.ascontiguousarray(program[1], dtype=np.float64)
    out = np.full(shape, np.nan)
    (a, b), (c, d) = jacobian
    got = _engine.region_grid(row0=start[0], col0=start[1], rows=shape[0], cols=shape[1],
                              origin_u=origin[0], origin_v=origin[1], dudx=a, dudy=b, dvdx=c, dvdy=d,
                              ops=ops.ctypes.data, n_ops=ops.size, values=values.ctypes.data,
                              n_values=values.size, out=out.ctypes.data, threads=threads, band_rows=band_rows)
    assert got == status
    return out


def footprints(jacobian, origin, shape=SHAPE):
    """Each pixel's footprint as 4 corners, row by row."""
    j = np.asarray(jacobian, dtype=float)
    x, y = np.meshgrid(np.arange(shape[1]), np.arange(shape[0]))
    corners = np.array([(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)])
    gx = x.ravel()[:, None] + corners[None, :, 0]
    gy = y.ravel()[:, None] + corners[None, :, 1]
    return np.stack([origin[0] + j[0, 0] * gx + j[0, 1] * gy, origin[1] + j[1, 0] * gx + j[1, 1] * gy], axis=-1)


def fan_piece(ax, ay, bx, by, m=math):
    """Signed area of the triangle (0, a, b) inside the unit disc (in the arithmetic of `m`)."""
    dx, dy = bx - ax, by - ay
    qa, qb, qc = dx * dx + dy * dy, 2 * (ax * dx + ay * dy), ax * ax + ay * ay - 1
    ts = [0 * qa]
    disc_ = qb * qb - 4 * qa * qc
    if qa > 0 and disc_ > 0:
        s = m.sqrt(disc_)
        q = -0.5 * (qb + (s if qb >= 0 else -s))
        ts += sorted(t for t in (q / qa, qc / q if q != 0 else 2.0) if 0 < t < 1)
    ts.append(0 * qa + 1)
    total = 0 * qa
    for t0, t1 in zip(ts[:-1], ts[1:]):
        px, py, qx, qy = ax + t0 * dx, ay + t0 * dy, ax + t1 * dx, ay + t1 * dy
        mx, my = ax + 0.5 * (t0 + t1) * dx, ay + 0.5 * (t0 + t1) * dy
        cross = px * qy - py * qx
        total += cross / 2 if mx * mx + my * my <= 1 else m.atan2(cross, px * qx + py * qy) / 2
    return total


def ring_in_ellipse(ring, centre, m):
    """Area of a simple ring inside the ellipse centre + M (cos t, sin t)."""
    det = m[0][0] * m[1][1] - m[0][1] * m[1][0]
    n = np.array([[m[1][1], -m[0][1]], [-m[1][0], m[0][0]]]) / det
    q = (np.asarray(ring, dtype=float) - centre) @ n.T
    return abs(abs(det) * sum(fan_piece(*q[i], *q[(i + 1) % len(q)]) for i in range(len(q))))


def ellipse_matrix(a, b, angle):
    c, s = math.cos(angle), math.sin(angle)
    return [[a * c, -b * s], [a * s, b * c]]


def reference_ellipse(jacobian, origin, centre, m, minus=None):
    """Coverage by the ellipse, less its part inside the shapely geometry `minus`."""
    area = abs(np.linalg.det(np.asarray(jacobian)))
    out = []
    for f in footprints(jacobian, origin):
        a = ring_in_ellipse(f, centre, m)
        if minus is not None:
            cut = ShapelyPolygon(f).intersection(minus)
            for part in getattr(cut, "geoms", [cut]):
                if part.geom_type != "Polygon" or part.is_empty:
                    continue
                a -= ring_in_ellipse(np.array(part.exterior.coords)[:-1], centre, m)
                for hole in part.interiors:
                    a += ring_in_ellipse(np.array(hole.coords)[:-1], centre, m)
        out.append(a / area)
    return np.array(out).reshape(SHAPE)


def reference_shapely(jacobian, origin, geometry):
    area = abs(np.linalg.det(np.asarray(jacobian)))
    return np.array([ShapelyPolygon(f).intersection(geometry).area / area
                     for f in footprints(jacobian, origin)]).reshape(SHAPE)


ELLIPSES = [  # centre, semi-axes, angle
    ((0.01, -0.02), (0.5, 0.5), 0.0),
    ((0.0, 0.0), (0.5, 0.5), 0.0),        # centre on a pixel corner for the square grid
    ((0.2, 0.1), (0.6, 0.2), 0.4),
    ((-0.1, 0.05), (0.3, 0.55), 2.3),
    ((0.05, 0.0), (0.7, 0.05), -1.0),     # thin
    ((0.3, 0.3), (0.02, 0.03), 0.7),      # smaller than a pixel
]


@pytest.mark.parametrize("name", JACOBIANS)
@pytest.mark.parametrize("centre, axes, angle", ELLIPSES)
def test_ellipses_are_exact(name, centre, axes, angle):
    j = JACOBIANS[name]
    origin = centred_origin(j)
    program = disc(*centre, axes[0]) if axes[0] == axes[1] else ellipse(*centre, *axes, angle)
    got = region_grid(program, j, origin)
    expected = reference_ellipse(j, origin, centre, ellipse_matrix(*axes, angle))
    assert np.abs(got - expected).max() <= TOL


def test_a_transformed_disc_is_the_ellipse():
    j = JACOBIANS["shear"]
    origin = centred_origin(j)
    m = [[0.7, 0.2], [-0.1, 0.4]]
    got = region_grid(transformed(disc(0.0, 0.0, 1.0), m, about=(0.0, 0.0)), j, origin)
    expected = reference_ellipse(j, origin, (0.0, 0.0), m)
    assert np.abs(got - expected).max() <= TOL


ARMS = [band(-1.0, 0.03, 1.0, 0.03, 0.08), band(0.0, 0.0, 0.52, 0.52, 0.05),  # overlapping, one ending on the rim
        band(-0.2, -1.0, -0.2, 1.0, 0.06)]


@pytest.mark.parametrize("name", JACOBIANS)
def test_a_disc_less_overlapping_arms_is_exact(name):
    j = JACOBIANS[name]
    origin = centred_origin(j)
    got = region_grid(difference(disc(0.02, 0.01, 0.7354), union(*ARMS)), j, origin)

    def band_ring(u0, v0, u1, v1, w):
        d = np.array([u1 - u0, v1 - v0]); n = np.array([-d[1], d[0]]) / np.hypot(*d) * w / 2
        return ShapelyPolygon([(u0, v0) - n, (u1, v1) - n, (u1, v1) + n, (u0, v0) + n])

    arms = shapely.union_all([band_ring(*a[1]) for a in ARMS])
    expected = reference_ellipse(j, origin, (0.02, 0.01), ellipse_matrix(0.7354, 0.7354, 0.0), minus=arms)
    assert np.abs(got - expected).max() <= TOL


BOW_TIE = [(-0.6, -0.5), (0.6, 0.45), (0.6, -0.5), (-0.6, 0.45)]
RING_SETS = {
    # A bow-tie is two triangles; a square across it flips its parity.
    "bow-tie and square": [BOW_TIE, [(-0.2, -0.2), (0.3, -0.2), (0.3, 0.3), (-0.2, 0.3)]],
    # A ring through one vertex twice, with vertices on pixel centres of the
    # square grid and an edge through a pixel corner.
    "self-touching": [[(0.4, -0.3), (0.5, -0.5), (-0.2, 0.4), (0.2, 0.5), (0.4, -0.3), (-0.1, 0.6), (0.2, 0.4)]],
    # Rings sharing edges and vertices exactly.
    "sharing edges": [[(0.0, 0.0), (0.4, 0.0), (0.4, 0.4), (0.0, 0.4)], [(0.4, 0.0), (0.6, 0.0), (0.6, 0.4), (0.4, 0.4)],
                      [(0.0, 0.0), (0.2, -0.4), (0.4, 0.0)]],
}


@pytest.mark.parametrize("name", JACOBIANS)
@pytest.mark.parametrize("rings", RING_SETS)
def test_rings_are_exact_by_the_even_odd_rule(name, rings):
    j = JACOBIANS[name]
    origin = centred_origin(j)
    got = region_grid(polygon(*RING_SETS[rings]), j, origin)
    geometry = None
    for ring in RING_SETS[rings]:
        part = shapely.make_valid(ShapelyPolygon(ring))
        geometry = part if geometry is None else geometry.symmetric_difference(part)
    assert np.abs(got - reference_shapely(j, origin, geometry)).max() <= TOL


PAIRS = {
    "overlapping": (disc(0.0, 0.0, 0.6), disc(0.35, 0.1, 0.45)),
    "tangent outside": (disc(0.0, 0.0, 0.5), disc(0.8, 0.0, 0.3)),
    "tangent inside": (disc(0.0, 0.0, 0.6), disc(0.3, 0.0, 0.3)),
    "concentric": (disc(0.01, 0.02, 0.6), disc(0.01, 0.02, 0.3)),
    "hexagon vertices on the circle": (disc(0.0, 0.0, 0.55), regular(6, 0.55, 0.0, 0.0, 0.0)),
    "squares sharing an edge": (polygon([(0, 0), (0.4, 0), (0.4, 0.4), (0, 0.4)]),
                                polygon([(0.4, 0), (0.8, 0), (0.8, 0.4), (0.4, 0.4)])),
    "ellipse and disc": (ellipse(0.0, 0.0, 0.7, 0.3, 0.4), disc(0.2, 0.1, 0.35)),
}


@pytest.mark.parametrize("name", JACOBIANS)
@pytest.mark.parametrize("pair", PAIRS)
def test_set_operations_add_up(name, pair):
    """|A u B| + |A n B| = |A| + |B|, |A - B| + |A n B| = |A|, |A ^ B| + |A n B| = |A u B|, per pixel."""
    j = JACOBIANS[name]
    origin = centred_origin(j)
    a, b = PAIRS[pair]
    ca, cb = region_grid(a, j, origin), region_grid(b, j, origin)
    cu, ci = region_grid(union(a, b), j, origin), region_grid(intersection(a, b), j, origin)
    cd, cx = region_grid(difference(a, b), j, origin), region_grid(xor(a, b), j, origin)
    for c in (cu, ci, cd, cx):
        assert c.min() >= 0.0 and c.max() <= 1.0
    assert np.abs((cu + ci) - (ca + cb)).max() <= 1e-14
    assert np.abs((cd + ci) - ca).max() <= 1e-14
    assert np.abs((cx + ci) - cu).max() <= 1e-14


def test_identical_shapes_combine_to_the_same_bits():
    j = JACOBIANS["shear"]
    origin = centred_origin(j)
    for a in (disc(0.01, 0.02, 0.6), ellipse(0.0, 0.1, 0.7, 0.3, 0.4), regular(7, 0.5, 0.0, 0.0, 0.2)):
        alone = region_grid(a, j, origin)
        assert_same_bits(region_grid(union(a, a), j, origin), alone)
        assert_same_bits(region_grid(intersection(a, a), j, origin), alone)
        assert not region_grid(difference(a, a), j, origin).any()
        assert not region_grid(xor(a, a), j, origin).any()


def test_chains_of_unions_are_one_union():
    """a | b | c | ... built pair by pair, left- or right-deep, gives the bits of one union of all;
    a - b - c - ... those of a - (b | c | ...)."""
    j = JACOBIANS["shear"]
    origin = centred_origin(j)
    rng = np.random.default_rng(3)
    leaves = [disc(*rng.uniform(-0.6, 0.6, 2), rng.uniform(0.02, 0.2)) for _ in range(120)]
    left, right = leaves[0], leaves[-1]
    for a, b in zip(leaves[1:], leaves[-2::-1]):
        left, right = union(left, a), union(b, right)
    flat = region_grid(union(*leaves), j, origin)
    assert_same_bits(region_grid(left, j, origin), flat)
    assert_same_bits(region_grid(right, j, origin), flat)
    assert_same_bits(region_grid(xor(xor(leaves[0], leaves[1]), leaves[2]), j, origin),
                     region_grid(xor(*leaves[:3]), j, origin))
    cut = disc(0.0, 0.0, 0.7)
    for a in leaves[:60]:
        cut = difference(cut, a)
    assert_same_bits(region_grid(cut, j, origin), region_grid(difference(disc(0.0, 0.0, 0.7), union(*leaves[:60])), j, origin))
    nested = difference(difference(disc(0.0, 0.0, 0.7), union(leaves[0], leaves[1])), difference(leaves[2], leaves[3]))
    expected = region_grid(difference(disc(0.0, 0.0, 0.7), union(leaves[0], leaves[1], difference(leaves[2], leaves[3]))), j, origin)
    assert_same_bits(region_grid(nested, j, origin), expected)


def test_polygons_match_the_exact_polygon_coverage():
    rng = np.random.default_rng(14)
    for name, j in JACOBIANS.items():
        origin = centred_origin(j)
        t = np.sort(rng.uniform(0, 2 * np.pi, 40))
        ring = np.c_[np.cos(t), np.sin(t)] * rng.uniform(0.2, 0.7, (40, 1))
        grid = gorvel.Grid(SHAPE, j, origin=origin)
        assert np.abs(region_grid(polygon(ring), j, origin) - gorvel.polygon(grid, ring)).max() <= TOL


def test_large_frames_keep_arcs_exact():
    """Near frame coordinate 16384 the crossings are solved in pairs: a disc of radius 6000 pixels."""
    mpmath = pytest.importorskip("mpmath")
    mp = mpmath.mp.clone() if hasattr(mpmath.mp, "clone") else mpmath.mp
    mp.dps = 40
    j = [[1.0, 0.0], [0.0, 1.0]]
    centre, r = (8192.3, 8191.7), 6000.25
    shape = (12, 12)
    for t in (0.7, 2.0, 4.4):
        x0, y0 = int(centre[0] + r * math.cos(t)) - 6, int(centre[1] + r * math.sin(t)) - 6
        got = region_grid(disc(*centre, r), j, (0.0, 0.0), shape=shape, start=(y0, x0))
        cu, cv, rr = mp.mpf(centre[0]), mp.mpf(centre[1]), mp.mpf(r)
        worst = 0.0
        for iy in range(shape[0]):
            for ix in range(shape[1]):
                x, y = x0 + ix, y0 + iy
                ring = [((x + a - cu) / rr, (y + b - cv) / rr) for a, b in ((-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5))]
                area = abs(sum(fan_piece(*ring[k], *ring[(k + 1) % 4], mp) for k in range(4))) * rr * rr
                worst = max(worst, abs(float(area) - got[iy, ix]))
        assert worst <= TOL


def footprint_in_discs(corners, discs, mp):
    """The exact area of a convex footprint (corners counter-clockwise) inside every disc
    (cx, cy, r), by Green's theorem over the parts of its edges and of the circles that bound
    the intersection (in the arithmetic of mpmath's `mp`)."""
    eps = mp.mpf(10) ** (-mp.dps + 8)

    def inside(x, y, skip=None):
        if any((x - cx) ** 2 + (y - cy) ** 2 > r * r for k, (cx, cy, r) in enumerate(discs) if k != skip):
            return False
        return all((bx - ax) * (y - ay) - (by - ay) * (x - ax) >= -eps
                   for (ax, ay), (bx, by) in zip(corners, corners[1:] + corners[:1]))

    def edge_hits(a, b, cx, cy, r):
        dx, dy = b[0] - a[0], b[1] - a[1]
        qa, qb, qc = dx * dx + dy * dy, 2 * ((a[0] - cx) * dx + (a[1] - cy) * dy), (a[0] - cx) ** 2 + (a[1] - cy) ** 2 - r * r
        d = qb * qb - 4 * qa * qc
        return [t for t in ((-qb - mp.sqrt(d)) / (2 * qa), (-qb + mp.sqrt(d)) / (2 * qa)) if 0 < t < 1] if d > 0 else []

    total = mp.mpf(0)
    for a, b in zip(corners, corners[1:] + corners[:1]):
        ts = sorted([mp.mpf(0), mp.mpf(1)] + [t for c in discs for t in edge_hits(a, b, *c)])
        for t0, t1 in zip(ts[:-1], ts[1:]):
            tm = (t0 + t1) / 2
            if inside(a[0] + tm * (b[0] - a[0]), a[1] + tm * (b[1] - a[1])):
                p0 = (a[0] + t0 * (b[0] - a[0]), a[1] + t0 * (b[1] - a[1]))
                p1 = (a[0] + t1 * (b[0] - a[0]), a[1] + t1 * (b[1] - a[1]))
                total += (p0[0] + p1[0]) / 2 * (p1[1] - p0[1])
    for k, (cx, cy, r) in enumerate(discs):
        angles = [mp.mpf(0), 2 * mp.pi]
        for a, b in zip(corners, corners[1:] + corners[:1]):
            for t in edge_hits(a, b, cx, cy, r):
                angles.append(mp.atan2(a[1] + t * (b[1] - a[1]) - cy, a[0] + t * (b[0] - a[0]) - cx) % (2 * mp.pi))
        for j, (ox, oy, orr) in enumerate(discs):
            d = mp.sqrt((ox - cx) ** 2 + (oy - cy) ** 2)
            if j != k and abs(r - orr) < d < r + orr:
                base, half = mp.atan2(oy - cy, ox - cx), mp.acos((r * r + d * d - orr * orr) / (2 * r * d))
                angles += [(base + half) % (2 * mp.pi), (base - half) % (2 * mp.pi)]
        angles.sort()
        for t0, t1 in zip(angles[:-1], angles[1:]):
            tm = (t0 + t1) / 2
            if t1 > t0 and inside(cx + r * mp.cos(tm), cy + r * mp.sin(tm), skip=k):
                total += cx * r * (mp.sin(t1) - mp.sin(t0)) + r * r / 2 * ((t1 - t0) + (mp.sin(2 * t1) - mp.sin(2 * t0)) / 2)
    return total


@pytest.mark.parametrize("name", ["square", "shear"])
@pytest.mark.parametrize("d1, d2", [
    ((-0.08, -0.02, 0.45), (0.1, 0.03, 0.4)),    # crossing
    ((0.0, 0.0, 0.35), (0.55, 0.0, 0.2)),        # tangent outside
    ((0.0, 0.0, 0.5), (0.2, 0.0, 0.3)),          # tangent inside
])
def test_two_discs_intersect_exactly(name, d1, d2):
    mpmath = pytest.importorskip("mpmath")
    mp = mpmath.mp.clone() if hasattr(mpmath.mp, "clone") else mpmath.mp
    mp.dps = 30
    j = JACOBIANS[name]
    origin = centred_origin(j)
    got = region_grid(intersection(disc(*d1), disc(*d2)), j, origin)
    area = abs(mp.mpf(j[0][0]) * j[1][1] - mp.mpf(j[0][1]) * j[1][0])
    x, y = np.meshgrid(np.arange(SHAPE[1]), np.arange(SHAPE[0]))
    discs = [tuple(mp.mpf(v) for v in d) for d in (d1, d2)]
    # Every pixel whose footprint may reach a circle: centre within half a diagonal of it.
    cu = origin[0] + j[0][0] * x + j[0][1] * y
    cv = origin[1] + j[1][0] * x + j[1][1] * y
    reach = 0.5 * max(np.hypot(j[0][0] + j[0][1], j[1][0] + j[1][1]), np.hypot(j[0][0] - j[0][1], j[1][0] - j[1][1]))
    near = np.zeros(SHAPE, dtype=bool)
    for cx, cy, r in (d1, d2):
        near |= np.abs(np.hypot(cu - cx, cv - cy) - r) <= reach
    assert np.all((got == 0.0) | (got == 1.0) | near)
    for iy, ix in zip(y[near], x[near]):
        corners = [(mp.mpf(origin[0]) + j[0][0] * (ix + a) + j[0][1] * (iy + b),
                    mp.mpf(origin[1]) + j[1][0] * (ix + a) + j[1][1] * (iy + b))
                   for a, b in ((-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5))]
        if (corners[1][0] - corners[0][0]) * (corners[2][1] - corners[0][1]) < (corners[1][1] - corners[0][1]) * (corners[2][0] - corners[0][0]):
            corners = corners[::-1]
        assert abs(float(footprint_in_discs(corners, discs, mp) / area) - got[iy, ix]) <= TOL


@pytest.mark.parametrize("threads, band_rows", [(1, 1), (3, 2), (8, 5), (4, 0)])
def test_windows_threads_and_bands_give_the_same_bits(threads, band_rows):
    j = JACOBIANS["shear"]
    origin = centred_origin(j)
    program = union(difference(disc(0.02, 0.01, 0.6), union(*ARMS)), ellipse(0.5, 0.2, 0.3, 0.1, 0.5),
                    polygon([(0.3, 0.3), (0.7, 0.3), (0.35, 0.6), (0.65, 0.65)]))
    whole = region_grid(program, j, origin)
    assert_same_bits(region_grid(program, j, origin, threads=threads, band_rows=band_rows), whole)
    for r0, c0, h, w in ((5, 7, 11, 13), (25, 0, 1, 30), (0, 29, 26, 1)):
        window = region_grid(program, j, origin, shape=(h, w), start=(r0, c0), threads=threads, band_rows=band_rows)
        assert_same_bits(window, whole[r0:r0 + h, c0:c0 + w])


def test_a_row_of_very_many_fragments_leaves_later_calls_the_same():
    """A thread gives back the lists that one exceptional row grew; the calls after it read the same bits."""
    j = JACOBIANS["shear"]
    origin = centred_origin(j)
    program = union(difference(disc(0.02, 0.01, 0.6), union(*ARMS)), ellipse(0.5, 0.2, 0.3, 0.1, 0.5))
    before = region_grid(program, j, origin, threads=2)
    # A comb of 40 000 teeth across one row of 1 000 cells: 80 000 edges cut into that row's cells.
    teeth = 40000
    xs = np.repeat(np.arange(teeth + 1) * (1000.0 / teeth), 2)[1:-1]
    ys = np.tile([0.2, 0.8], teeth)
    comb = polygon([(0.0, 0.9)] + list(zip(xs.tolist(), ys.tolist())) + [(1000.0, 0.9)])
    pixel = [[1.0, 0.0], [0.0, 1.0]]
    row = region_grid(comb, pixel, (0.5, 0.5), shape=(1, 1000), threads=2)
    assert abs(row.sum() - 1000.0 * 0.4) <= 1e-9
    assert_same_bits(region_grid(program, j, origin, threads=2), before)


@pytest.mark.parametrize("program, value", [
    (disc(1e6, 0.0, 5.0), 0.0), (disc(-1e6, 0.0, 5.0), 0.0), (disc(0.0, 0.0, 1e9), 1.0),
    (polygon([(-1e8, -10.0), (-1e7, -10.0), (-1e7, 10.0), (-1e8, 10.0)]), 0.0),
    (([6], []), 0.0), (intersection(disc(0.0, 0.0, 0.2), disc(0.6, 0.6, 0.2)), 0.0), (disc(0.0, 0.0, 0.0), 0.0),
])
def test_regions_off_the_image_or_around_it(program, value):
    j = JACOBIANS["square"]
    got = region_grid(program, j, centred_origin(j))
    assert np.all(got == value)


@pytest.mark.parametrize("program, status", [
    (([1], [0.0, 0.0]), 1), (([10, 2], []), 1), (([1, 1], [0.0, 0.0, 1.0, 0.0, 0.0, 1.0]), 1), (([99], []), 1),
    (([3, 1, 2], [0.0, 0.0, 1.0, 1.0]), 1), (([1], [0.0, 0.0, 1.0, 5.0]), 1), (([13], []), 1),
    (disc(0.0, 0.0, 1e300), 2),
])
def test_bad_programs_write_nothing(program, status):
    j = JACOBIANS["square"]
    assert np.isnan(region_grid(program, j, (0.0, 0.0), status=status)).all()


def test_a_singular_jacobian_writes_nothing():
    assert np.isnan(region_grid(disc(0.0, 0.0, 1.0), [[1.0, 2.0], [0.5, 1.0]], (0.0, 0.0), status=2)).all()


@serial
def test_keyboard_interrupt_stops_a_long_region_call():
    stdout = interrupt("""
        import sys
        import numpy as np
        from gorvel import _engine

        # Every row crosses 100 000 edges: one call is many seconds of work.
        teeth = 50_000
        x = np.linspace(0.0, 4000.0, 2 * teeth + 1)
        top = np.where(np.arange(x.size) % 2 == 0, 4000.0, 10.0)
        ring = np.r_[[(0.0, -1.0)], np.c_[x, top], [(4000.0, -1.0)]]
        ops = np.array([3, 1, len(ring)], dtype=np.int64)
        values = np.ascontiguousarray(ring.ravel())
        out = np.empty((4096, 4096))
        print("started", flush=True)
        try:
            _engine.region_grid(row0=0, col0=0, rows=4096, cols=4096, origin_u=0.0, origin_v=0.0, dudx=1.0,
                                dudy=0.0, dvdx=0.0, dvdy=1.0, ops=ops.ctypes.data, n_ops=3,
                                values=values.ctypes.data, n_values=values.size, out=out.ctypes.data,
                                threads=2, band_rows=0)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", flush=True)
            sys.exit(3)
    """)
    assert stdout.split() == ["KeyboardInterrupt"]


@needs_address_space_limit
def test_memory_error_leaves_the_process_usable():
    script = textwrap.dedent("""
        import numpy as np
        from gorvel import _engine
        from memory_limit import limit_address_space

        def call(ring, rows):
            ops = np.array([3, 1, len(ring)], dtype=np.int64)
            values = np.ascontiguousarray(ring.ravel())
            out = np.empty((rows, 4))
            return _engine.region_grid(row0=0, col0=0, rows=rows, cols=4, origin_u=0.0, origin_v=0.0, dudx=1.0,
                                       dudy=0.0, dvdx=0.0, dvdy=1.0, ops=ops.ctypes.data, n_ops=3,
                                       values=values.ctypes.data, n_values=values.size, out=out.ctypes.data,
                                       threads=2, band_rows=1), out
        t = np.linspace(0, 2 * np.pi, 2_000_000, endpoint=False)
        big = np.c_[2 + np.cos(t), 2 + np.sin(t)]
        small = np.array([(0.0, 0.0), (4.0, 0.0), (4.0, 4.0)])
        limit_address_space(16 * 2**20)   # not the 200 MiB that two million pieces need
        try:
            call(big, 4)
        except MemoryError:
            print("MemoryError")
        status, out = call(small, 4)
        print(status, out.sum())  # the triangle inside the footprints [-0.5, 3.5]^2: 8 - 1.875
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         cwd=TESTS)
    assert run.stdout.split() == ["MemoryError", "0", "6.125"], run.stderr


class _ClearsTheCache:
    """A thread count whose conversion drops the region's cached program and puts another in its place."""

    def __init__(self, region):
        self.region = region

    def __index__(self):
        self.region._cache.clear()
        gorvel.Disc(3.0)._program()  # the freed blocks are reused at once
        self.region._cache["program"] = gorvel.Disc(0.1)._program()
        return 2


@pytest.mark.parametrize("on", ["grid", "record"])
def test_caller_code_that_clears_the_program_changes_nothing(on):
    grid = gorvel.Grid.from_pitch((33, 29), 0.08).sheared(0.2, 0.0)
    target = grid if on == "grid" else grid.pixels()
    want = gorvel.coverage(target, gorvel.Disc(1.0) - gorvel.Disc(0.4, (0.2, 0.1)), threads=2)
    for _ in range(20):
        region = gorvel.Disc(1.0) - gorvel.Disc(0.4, (0.2, 0.1))
        region._program()  # the cache is filled before the call
        assert_same_bits(gorvel.coverage(target, region, threads=_ClearsTheCache(region)), want)
