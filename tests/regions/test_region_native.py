"""The engine's region record path, area, bounds and outline, called directly with region programs.

Per-pixel values are checked against an exact footprint-ellipse overlap computed independently
(triangles and circular sectors about the disc's centre, in extended precision) and against the
grid path on the same pixels; areas against closed forms."""

import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from gorvel import _engine
from helpers import TESTS, interrupt, needs_address_space_limit, serial

# Region programs: (ops, values) lists, composed in postfix order.


def disc(cu, cv, r):
    return [1], [cu, cv, r]


def ellipse(cu, cv, a, b, angle):
    return [2], [cu, cv, a, b, angle]


def polygon(*rings):
    return [3, len(rings), *[len(r) for r in rings]], [c for ring in rings for p in ring for c in p]


def band(u0, v0, u1, v1, width):
    return [4], [u0, v0, u1, v1, width]


def regular(sides, radius, cu, cv, rotation):
    return [5, sides], [radius, cu, cv, rotation]


def _join(code, parts, count=True):
    ops, values = [], []
    for o, v in parts:
        ops += o
        values += v
    return ops + ([code, len(parts)] if count else [code]), values


def union(*parts):
    return _join(10, parts)


def intersection(*parts):
    return _join(11, parts)


def xor(*parts):
    return _join(12, parts)


def difference(a, b):
    return _join(13, (a, b), count=False)


def shifted(part, du, dv):
    return part[0] + [20], part[1] + [du, dv]


def arrays(program):
    return np.array(program[0], dtype=np.int64), np.array(program[1], dtype=np.float64)


def program_args(program):
    ops, values = arrays(program)
    return (ops, values), dict(ops=ops.ctypes.data, n_ops=ops.size, values=values.ctypes.data, n_values=values.size)


def record(program, u, v, jac, threads=1):
    """Coverage of pixels centred at (u, v) with Jacobians jac = (dudx, dudy, dvdx, dvdy), each scalar or array."""
    u = np.ascontiguousarray(u, dtype=np.float64).ravel()
    v = np.ascontiguousarray(v, dtype=np.float64).ravel()
    j = [np.ascontiguousarray(np.broadcast_to(np.asarray(x, dtype=np.float64), u.shape)) for x in jac]
    out = np.full(u.size, -1.0)
    keep, args = program_args(program)
    rc = _engine.region_pixels(u=u.ctypes.data, v=v.ctypes.data, dudx=j[0].ctypes.data, dudy=j[1].ctypes.data,
                               dvdx=j[2].ctypes.data, dvdy=j[3].ctypes.data, n=u.size, out=out.ctypes.data,
                               threads=threads, band_pixels=0, **args)
    assert rc == 0
    return out


def grid(program, origin, jac, rows, cols):
    out = np.full((rows, cols), -1.0)
    keep, args = program_args(program)
    rc = _engine.region_grid(row0=0, col0=0, rows=rows, cols=cols, origin_u=origin[0], origin_v=origin[1],
                             dudx=jac[0], dudy=jac[1], dvdx=jac[2], dvdy=jac[3], out=out.ctypes.data, threads=1,
                             band_rows=0, **args)
    assert rc == 0
    return out


def centres(origin, jac, rows, cols):
    """The pixel centres of a grid: origin + J (col, row)."""
    col, row = np.meshgrid(np.arange(cols, dtype=np.float64), np.arange(rows, dtype=np.float64))
    return origin[0] + jac[0] * col + jac[1] * row, origin[1] + jac[2] * col + jac[3] * row


def area(program, threads=1):
    keep, args = program_args(program)
    return _engine.region_area(threads=threads, **args)


def bounds(program):
    keep, args = program_args(program)
    return _engine.region_bounds(**args)


def boundary(program, tolerance):
    keep, args = program_args(program)
    return _engine.region_boundary(tolerance=tolerance, **args)


# The exact reference: footprint (parallelogram) ∩ ellipse, mapped onto the unit disc.

def _segment_in_unit_disc(ax, ay, bx, by):
    """Signed area of triangle (0, a, b) ∩ unit disc, for arrays of long doubles."""
    dx, dy = bx - ax, by - ay
    A = dx * dx + dy * dy
    B = ax * dx + ay * dy
    C = ax * ax + ay * ay - 1
    disc_ = B * B - A * C
    root = np.sqrt(np.maximum(disc_, 0))
    safe = np.where(A > 0, A, 1)
    t1 = np.clip((-B - root) / safe, 0, 1)
    t2 = np.clip((-B + root) / safe, 0, 1)
    meets = (disc_ > 0) & (A > 0) & (t1 < t2)
    t1 = np.where(meets, t1, 1)
    t2 = np.where(meets, t2, 1)
    px, py = ax + t1 * dx, ay + t1 * dy
    qx, qy = ax + t2 * dx, ay + t2 * dy

    def sector(ux, uy, wx, wy):
        return 0.5 * np.arctan2(ux * wy - uy * wx, ux * wx + uy * wy)

    return sector(ax, ay, px, py) + 0.5 * (px * qy - py * qx) + sector(qx, qy, bx, by)


def exact_ellipse_coverage(u, v, jac, cu, cv, m):
    """Exact fraction of each footprint inside the ellipse cu, cv + M (cos t, sin t)."""
    ld = np.longdouble
    u, v = np.asarray(u, ld).ravel(), np.asarray(v, ld).ravel()
    j = [ld(x) for x in jac]
    m = [ld(x) for x in m]
    det_m = m[0] * m[3] - m[1] * m[2]
    corners = [(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)]
    q = []
    for x, y in corners:
        pu = u + j[0] * ld(x) + j[1] * ld(y) - ld(cu)
        pv = v + j[2] * ld(x) + j[3] * ld(y) - ld(cv)
        q.append(((m[3] * pu - m[1] * pv) / det_m, (-m[2] * pu + m[0] * pv) / det_m))
    total = sum(_segment_in_unit_disc(*q[k], *q[(k + 1) % 4]) for k in range(4))
    return np.abs(total * det_m / (j[0] * j[3] - j[1] * j[2])).astype(np.float64)


def ellipse_matrix(a, b, angle):
    c, s = math.cos(angle), math.sin(angle)
    return (a * c, -b * s, a * s, b * c)


FRAMES = {
    "square": (1.0, 0.0, 0.0, 1.0),
    "sheared": (1.0, 0.37, -0.12, 0.83),
    "mirrored": (-1.0, 0.1, 0.2, 1.0),
    "anamorphic": (1.7, 0.0, 0.0, 0.45),
}

CURVES = [
    # (centre, semi-axes, angle) in pixels of the square frame
    ((0.0, 0.0), (9.0, 9.0), 0.0),          # through pixel corners' rows and columns
    ((0.5, 0.5), (4.0, 4.0), 0.0),          # centred on a corner, tangent to pixel sides
    ((0.13, -0.21), (0.3, 0.3), 0.0),       # smaller than one pixel
    ((0.31, 0.77), (17.3, 6.1), 0.4),
    ((-0.2, 0.1), (11.0, 3.5), 2.1),
    ((0.0, 0.0), (2.5, 0.7), -0.9),
]


@pytest.mark.parametrize("frame", sorted(FRAMES))
@pytest.mark.parametrize("curve", range(len(CURVES)))
def test_disc_and_ellipse_records_are_exact(frame, curve):
    (cu, cv), (a, b), angle = CURVES[curve]
    jac = FRAMES[frame]
    reach = max(a, b) + 3.0
    span = int(math.ceil(2 * reach / min(abs(jac[0]), abs(jac[3]))))
    scale = 1.0 / max(abs(jac[0]) + abs(jac[1]), abs(jac[2]) + abs(jac[3]))
    jac = tuple(x * scale for x in jac)
    origin = (-reach, -reach)
    u, v = centres(origin, jac, span, span)
    program = disc(cu, cv, a) if a == b else ellipse(cu, cv, a, b, angle)
    got = record(program, u, v, jac)
    m = (a, 0.0, 0.0, a) if a == b else ellipse_matrix(a, b, angle)
    want = exact_ellipse_coverage(u, v, jac, cu, cv, m)
    assert np.abs(got - want).max() <= 1e-12
    assert (got >= 0.0).all() and (got <= 1.0).all()


TANGENT = union(disc(0.0, 0.0, 3.0), disc(6.0, 0.0, 3.0))
COMPOSITIONS = {
    "obscured pupil with arms": difference(
        disc(0.0, 0.0, 20.0),
        union(disc(0.0, 0.0, 6.0), *[band(0.0, 0.0, 25 * math.cos(t), 25 * math.sin(t), 0.8)
                                     for t in (0.3, 0.3 + math.pi / 2, 0.3 + math.pi, 0.3 + 3 * math.pi / 2)])),
    "tangent discs outside": TANGENT,
    "tangent discs inside": difference(disc(0.0, 0.0, 8.0), disc(3.0, 0.0, 5.0)),
    "concentric discs": xor(disc(1.0, 1.0, 8.0), disc(1.0, 1.0, 4.0), disc(1.0, 1.0, 2.0)),
    "identical discs": difference(disc(0.5, 0.0, 7.0), disc(0.5, 0.0, 7.0)),
    "squares sharing an edge": union(polygon([(-8, -8), (0, -8), (0, 8), (-8, 8)]),
                                     polygon([(0, -5), (8, -5), (8, 5), (0, 5)])),
    "vertices on an arc": intersection(disc(0.0, 0.0, 10.0),
                                       polygon([(10, 0), (0, 10), (-10, 0), (0, -10)])),
    "hexagon cut by a circle": intersection(regular(6, 12.0, 0.0, 0.0, 0.2), disc(0.0, 0.0, 11.0)),
    "bow-tie": polygon([(-9, -9), (9, 9), (9, -9), (-9, 9)]),
    "holes and islands": union(polygon([(-12, -12), (12, -12), (12, 12), (-12, 12)], [(-6, -6), (6, -6), (6, 6), (-6, 6)]),
                               disc(0.0, 0.0, 3.0)),
    "arms ending on a rim": union(difference(disc(0.0, 0.0, 15.0), disc(0.0, 0.0, 5.0)),
                                  band(5.0, 0.0, 15.0, 0.0, 1.0)),
    "shifted ellipse": shifted(ellipse(0.0, 0.0, 9.0, 4.0, 0.7), 0.25, -0.5),
}


@pytest.mark.parametrize("frame", ["square", "sheared", "mirrored"])
@pytest.mark.parametrize("name", sorted(COMPOSITIONS))
def test_records_agree_with_the_grid(name, frame):
    program = COMPOSITIONS[name]
    jac = tuple(x * 0.7 for x in FRAMES[frame])
    rows = cols = 56
    origin = (-19.3, -19.1) if frame != "mirrored" else (19.3, -19.1)
    u, v = centres(origin, jac, rows, cols)
    on_grid = grid(program, origin, jac, rows, cols).ravel()
    on_record = record(program, u, v, jac)
    assert np.abs(on_record - on_grid).max() <= 1e-12


def test_threads_give_the_same_bits():
    program = COMPOSITIONS["obscured pupil with arms"]
    jac = (0.19, 0.03, -0.02, 0.21)
    u, v = centres((-21.0, -22.0), jac, 230, 210)
    one = record(program, u, v, jac, threads=1)
    many = record(program, u, v, jac, threads=5)
    assert np.array_equal(one.view(np.uint64), many.view(np.uint64))


def test_blocks_of_a_record_give_the_same_bits():
    # The halves have footprints of different sizes, so each call buckets the curves differently.
    program = union(COMPOSITIONS["obscured pupil with arms"], ellipse(3.0, -2.0, 30.0, 9.0, 0.4))
    rng = np.random.default_rng(5)
    n = 6000
    u, v = rng.uniform(-32, 32, n), rng.uniform(-32, 32, n)
    scale = np.where(np.arange(n) < n // 2, 0.3, 4.0)
    jac = (scale * 1.0, scale * 0.2, scale * -0.1, scale * 0.9)
    whole = record(program, u, v, jac)
    first = record(program, u[: n // 2], v[: n // 2], [x[: n // 2] for x in jac])
    second = record(program, u[n // 2:], v[n // 2:], [x[n // 2:] for x in jac])
    assert np.array_equal(whole.view(np.uint64), np.r_[first, second].view(np.uint64))


def test_records_are_nan_where_the_footprint_is_not_defined():
    u = np.array([0.0, 0.0, np.nan, 0.0, np.inf, 0.0, 0.0, 30.0])
    v = np.array([0.0, 0.0, 0.0, np.nan, 0.0, 0.0, 0.0, 30.0])
    dudx = np.array([1.0, 2.0, 1.0, 1.0, 1.0, np.nan, 1.0, 1.0])
    dudy = np.array([0.0, 1.0, 0.0, 0.0, 0.0, 0.0, np.inf, 0.0])
    dvdx = np.array([0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    dvdy = np.array([1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0])
    got = record(disc(0.0, 0.0, 5.0), u, v, (dudx, dudy, dvdx, dvdy))
    # singular (det 0), NaN / infinite centre, NaN / infinite Jacobian
    assert np.isnan(got[1:7]).all()
    assert got[0] == 1.0 and got[7] == 0.0


def lens(r1, r2, d):
    a = r1 * r1 * math.acos((d * d + r1 * r1 - r2 * r2) / (2 * d * r1))
    b = r2 * r2 * math.acos((d * d + r2 * r2 - r1 * r1) / (2 * d * r2))
    c = 0.5 * math.sqrt((-d + r1 + r2) * (d + r1 - r2) * (d - r1 + r2) * (d + r1 + r2))
    return a + b - c


def shoelace(ring):
    return 0.5 * abs(sum(p[0] * q[1] - q[0] * p[1] for p, q in zip(ring, ring[1:] + ring[:1])))


CONCAVE = [(0.0, 0.0), (4.0, 0.0), (4.0, 3.0), (2.0, 1.0), (0.0, 3.0)]
AREAS = [
    ("disc", disc(0.3, -0.2, 1.7), math.pi * 1.7 ** 2),
    ("tiny disc", disc(1e3, 1e3, 1e-3), math.pi * 1e-6),
    ("ellipse", ellipse(1.0, 2.0, 3.0, 0.5, 0.9), math.pi * 1.5),
    ("concave polygon", polygon(CONCAVE), shoelace(CONCAVE)),
    ("regular hexagon", regular(6, 2.0, 0.0, 0.0, 0.1), 1.5 * math.sqrt(3.0) * 4.0),
    ("annulus", difference(disc(0.0, 0.0, 2.0), disc(0.0, 0.0, 1.0)), math.pi * 3.0),
    ("lens", intersection(disc(0.0, 0.0, 1.0), disc(1.2, 0.0, 0.8)), lens(1.0, 0.8, 1.2)),
    ("union of overlapping discs", union(disc(0.0, 0.0, 1.0), disc(1.2, 0.0, 0.8)),
     math.pi * (1.0 + 0.64) - lens(1.0, 0.8, 1.2)),
    ("symmetric difference", xor(disc(0.0, 0.0, 1.0), disc(1.2, 0.0, 0.8)),
     math.pi * (1.0 + 0.64) - 2 * lens(1.0, 0.8, 1.2)),
    ("square minus inscribed disc", difference(polygon([(-1, -1), (1, -1), (1, 1), (-1, 1)]), disc(0, 0, 1)),
     4.0 - math.pi),
    ("bow-tie", polygon([(0, 0), (2, 2), (2, 0), (0, 2)]), 2.0),
    ("band", band(0.0, 0.0, 3.0, 4.0, 0.5), 2.5),
    ("disjoint discs", union(disc(-5.0, 0.0, 1.0), disc(5.0, 3.0, 2.0)), 5 * math.pi),
]


@pytest.mark.parametrize("name, program, expected", AREAS, ids=[a[0] for a in AREAS])
def test_area_equals_the_closed_form(name, program, expected):
    got = area(program)
    assert abs(got - expected) <= 1e-12 * expected
    assert area(program, threads=4) == got


@pytest.mark.parametrize("program", [difference(disc(0, 0, 1), disc(0, 0, 1)), ([6], []),
                                     intersection(disc(0, 0, 1), disc(5, 0, 1))])
def test_empty_regions_have_no_area_and_cover_nothing(program):
    assert area(program) == 0.0
    u, v = centres((-3.0, -3.0), (0.5, 0.0, 0.0, 0.5), 13, 13)
    assert (record(program, u, v, (0.5, 0.0, 0.0, 0.5)) == 0.0).all()


@pytest.mark.parametrize("program, expected", [
    (disc(1.0, 2.0, 3.0), (-2.0, -1.0, 4.0, 5.0)),
    (polygon(CONCAVE), (0.0, 0.0, 4.0, 3.0)),
    (union(disc(0, 0, 1), polygon([(3, 3), (4, 3), (4, 5)])), (-1.0, -1.0, 4.0, 5.0)),
    (intersection(disc(0, 0, 2), polygon([(1, -5), (5, -5), (5, 5), (1, 5)])), (1.0, -2.0, 2.0, 2.0)),
    (difference(disc(0, 0, 2), disc(0, 0, 5)), (-2.0, -2.0, 2.0, 2.0)),
    (intersection(disc(0, 0, 1), disc(5, 0, 1)), (math.inf, math.inf, -math.inf, -math.inf)),
])
def test_bounds_hold_the_region_and_are_tight_for_leaves(program, expected):
    got = bounds(program)
    assert got[0] <= expected[0] and got[1] <= expected[1] and got[2] >= expected[2] and got[3] >= expected[3]
    assert np.allclose(got, expected, rtol=0, atol=1e-15)


def test_boundary_follows_the_outline():
    lines = boundary(union(disc(0.0, 0.0, 1.0), disc(1.2, 0.0, 0.8)), 1e-4)
    assert lines and all(line.ndim == 2 and line.shape[1] == 2 for line in lines)
    points = np.concatenate(lines)
    r1 = np.hypot(points[:, 0], points[:, 1])
    r2 = np.hypot(points[:, 0] - 1.2, points[:, 1])
    # every point lies on one circle and not inside the other
    assert (np.minimum(np.abs(r1 - 1.0), np.abs(r2 - 0.8)) <= 1e-4 + 1e-12).all()
    # (the outline ends within one sample step, here under 0.03, of where the circles cross)
    assert (r1 >= 1.0 - 0.03).all() and (r2 >= 0.8 - 0.03).all()
    assert ((r1 > 1.0 - 1e-9) & (r2 > 0.8 - 1e-9)).mean() > 0.95
    # the region lies to the left of each polyline: the enclosed area is positive
    enclosed = sum(0.5 * np.sum(l[:-1, 0] * l[1:, 1] - l[1:, 0] * l[:-1, 1]) for l in lines)
    assert enclosed > 0


def test_malformed_programs_are_reported():
    bad = ([10, 2], [])  # a union of nothing
    keep, args = program_args(bad)
    out = np.zeros(1)
    x = np.zeros(1)
    assert _engine.region_pixels(u=x.ctypes.data, v=x.ctypes.data, dudx=x.ctypes.data, dudy=x.ctypes.data,
                                 dvdx=x.ctypes.data, dvdy=x.ctypes.data, n=1, out=out.ctypes.data, threads=1,
                                 band_pixels=0, **args) == 1
    with pytest.raises(ValueError, match="malformed region program"):
        area(bad)
    with pytest.raises(ValueError, match="malformed region program"):
        bounds(bad)


@serial
def test_keyboard_interrupt_stops_a_long_record_call():
    stdout = interrupt("""
        import sys
        import numpy as np
        from gorvel import _engine

        # Footprints 200 wide over a comb of 100 000 edges: each clips about 5000 of them.
        teeth = 50_000
        x = np.linspace(0.0, 4000.0, 2 * teeth + 1)
        top = np.where(np.arange(x.size) % 2 == 0, 4000.0, 10.0)
        ring = np.r_[[(0.0, -1.0)], np.c_[x, top], [(4000.0, -1.0)]]
        ops = np.array([3, 1, len(ring)], dtype=np.int64)
        values = np.ascontiguousarray(ring.ravel())
        n = 1 << 20
        rng = np.random.default_rng(1)
        u, v = rng.uniform(0, 4000, n), rng.uniform(0, 4000, n)
        size, zero, out = np.full(n, 200.0), np.zeros(n), np.empty(n)
        print("started", flush=True)
        try:
            _engine.region_pixels(u=u.ctypes.data, v=v.ctypes.data, dudx=size.ctypes.data, dudy=zero.ctypes.data,
                                  dvdx=zero.ctypes.data, dvdy=size.ctypes.data, n=n, ops=ops.ctypes.data, n_ops=3,
                                  values=values.ctypes.data, n_values=values.size, out=out.ctypes.data,
                                  threads=2, band_pixels=0)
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

        def call(ring):
            ops = np.array([3, 1, len(ring)], dtype=np.int64)
            values = np.ascontiguousarray(ring.ravel())
            u = np.array([1.0, 2.0, 3.0])
            one, zero, out = np.ones(3), np.zeros(3), np.empty(3)
            return _engine.region_pixels(u=u.ctypes.data, v=u.ctypes.data, dudx=one.ctypes.data,
                                         dudy=zero.ctypes.data, dvdx=zero.ctypes.data, dvdy=one.ctypes.data, n=3,
                                         ops=ops.ctypes.data, n_ops=3, values=values.ctypes.data,
                                         n_values=values.size, out=out.ctypes.data, threads=2, band_pixels=1), out
        t = np.linspace(0, 2 * np.pi, 2_000_000, endpoint=False)
        big = np.c_[2 + np.cos(t), 2 + np.sin(t)]
        small = np.array([(0.0, 0.0), (4.0, 0.0), (4.0, 4.0)])
        limit_address_space(16 * 2**20)
        try:
            call(big)
        except MemoryError:
            print("MemoryError")
        status, out = call(small)
        print(status, *out)  # pixels centred on the diagonal of the triangle: half inside
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         cwd=TESTS)
    assert run.stdout.split() == ["MemoryError", "0", "0.5", "0.5", "0.5"], run.stderr
