"""centroids: each pixel's coverage (bit for bit `coverage`) and the centroid of its covered part.

Against shapely's clipped polygons for straight boundaries, exact rational
clipping for thin slivers, and an independent
Green's-theorem integration in mpmath (40 digits) for discs and ellipses;
a region inside one pixel; covered pixels at their centres; records against
grids; threads and windows bit for bit; bad arguments."""

import math
from fractions import Fraction

import mpmath
import numpy as np
import pytest
import shapely.geometry

import gorvel
from helpers import assert_same_bits

# The centroid's error, in pixels of the grid: its stated accuracy, plus the rounding of the
# region's own numbers (a boundary given by numbers of size s is placed to about s * eps).
TOLERANCE = 1e-14

GRIDS = [
    gorvel.Grid((14, 13), ((0.23, 0.0), (0.0, 0.23))),
    gorvel.Grid((12, 15), ((0.3, 0.05), (-0.02, 0.25)), (0.1, -0.2)),
    gorvel.Grid((9, 11), ((-0.31, 0.12), (0.09, 0.37)), (0.05, 0.02)),
]
POLYGONS = [
    [(-1.2, -1.0), (1.3, -0.7), (0.4, 1.4), (-0.9, 0.6)],
    [(-1.5, -1.5), (1.5, -1.5), (1.5, 1.5), (0.0, 0.1), (-1.5, 1.5)],
    [(-1.1, 0.0), (0.0, -1.3), (1.1, 0.0), (0.0, 1.3), (0.0, 0.6), (0.5, 0.0), (0.0, -0.6), (-0.5, 0.0),
     (0.0, 0.6), (0.0, 1.3)],
]
# (semi-axes, centre, angle); equal semi-axes give a Disc.
ELLIPSES = [
    ((1.31, 1.31), (0.13, 0.07), 0.0),
    ((1.23, 0.61), (0.11, 0.19), 0.41),
    ((0.37, 0.05), (-0.2, 0.3), 2.1),
    ((40.0, 40.0), (0.0, 41.13), 0.0),
]


def footprint(grid, row, col):
    """The pixel's corners, counter-clockwise when the Jacobian's determinant is positive."""
    (a, b), (c, d) = grid.jacobian
    ou, ov = grid.origin
    return [(ou + a * (col + x) + b * (row + y), ov + c * (col + x) + d * (row + y))
            for x, y in ((-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5))]


def pixel_size(grid):
    (a, b), (c, d) = grid.jacobian
    return math.sqrt(abs(a * d - b * c))


def region_of(semi, centre, angle):
    if semi[0] == semi[1]:
        return gorvel.Disc(semi[0], centre)
    return gorvel.Ellipse(semi, centre, angle)


def unit_disc_moments(polygon):
    """Area and first moments of the unit disc inside a convex counter-clockwise polygon, by Green's theorem."""
    mpmath.mp.dps = 40
    polygon = [(mpmath.mpf(x), mpmath.mpf(y)) for x, y in polygon]
    n = len(polygon)
    edges = [(polygon[k], polygon[(k + 1) % n]) for k in range(n)]

    def inside(x, y):
        return all((q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0]) >= 0 for p, q in edges)

    total = [mpmath.mpf(0)] * 3

    def add(x, y, dx, dy, lo, hi):
        # integral of (x dy - y dx) / 2, x^2 / 2 dy, -y^2 / 2 dx along the curve.
        for k, f in enumerate((lambda t: (x(t) * dy(t) - y(t) * dx(t)) / 2, lambda t: x(t) ** 2 / 2 * dy(t),
                               lambda t: -y(t) ** 2 / 2 * dx(t))):
            total[k] += mpmath.quad(f, [lo, hi])

    angles = []
    for p, q in edges:
        px, py = mpmath.mpf(p[0]), mpmath.mpf(p[1])
        ex, ey = mpmath.mpf(q[0]) - px, mpmath.mpf(q[1]) - py
        a, b, c = ex * ex + ey * ey, 2 * (px * ex + py * ey), px * px + py * py - 1
        disc = b * b - 4 * a * c
        if disc <= 0:
            continue
        t0, t1 = (-b - mpmath.sqrt(disc)) / (2 * a), (-b + mpmath.sqrt(disc)) / (2 * a)
        for t in (t0, t1):
            if 0 <= t <= 1:
                angles.append(mpmath.atan2(py + t * ey, px + t * ex) % (2 * mpmath.pi))
        lo, hi = max(t0, 0), min(t1, 1)
        if lo < hi:
            add(lambda t: px + t * ex, lambda t: py + t * ey, lambda t: ex, lambda t: ey, lo, hi)
    arcs = []
    if angles:
        angles.sort()
        arcs = [(angles[k], angles[k + 1] if k + 1 < len(angles) else angles[0] + 2 * mpmath.pi)
                for k in range(len(angles))]
    elif inside(mpmath.mpf(1), mpmath.mpf(0)):
        arcs = [(mpmath.mpf(0), 2 * mpmath.pi)]
    for lo, hi in arcs:
        mid = (lo + hi) / 2
        if hi > lo and inside(mpmath.cos(mid), mpmath.sin(mid)):
            add(mpmath.cos, mpmath.sin, lambda t: -mpmath.sin(t), mpmath.cos, lo, hi)
    return total


def ellipse_moments(semi, centre, angle, corners):
    """Area and first moments of the ellipse inside the footprint: the unit disc's inside its preimage, mapped."""
    ca, sa = math.cos(angle), math.sin(angle)
    m = mpmath.matrix([[ca * semi[0], -sa * semi[1]], [sa * semi[0], ca * semi[1]]])
    inv = m ** -1
    pre = [inv * mpmath.matrix([[p[0] - centre[0]], [p[1] - centre[1]]]) for p in corners]
    pre = [(p[0], p[1]) for p in pre]
    if sum(p[0] * q[1] - q[0] * p[1] for p, q in zip(pre, pre[1:] + pre[:1])) < 0:
        pre.reverse()
    area, mx, my = unit_disc_moments(pre)
    c = m * mpmath.matrix([[mx], [my]])
    det = m[0, 0] * m[1, 1] - m[0, 1] * m[1, 0]
    return area * det, det * (c[0] + area * centre[0]), det * (c[1] + area * centre[1])


def ellipse_centroid(semi, centre, angle, corners):
    area, mx, my = ellipse_moments(semi, centre, angle, corners)
    return None if area == 0 else (float(mx / area), float(my / area))


def assert_centroids(grid, region, reference, scale=1.0):
    coverage, cu, cv = gorvel.centroids(grid, region)
    assert_same_bits(coverage, gorvel.coverage(grid, region))
    assert np.array_equal(np.isnan(cu), coverage == 0.0) and np.array_equal(np.isnan(cv), coverage == 0.0)
    worst = 0.0
    for row in range(grid.shape[0]):
        for col in range(grid.shape[1]):
            if coverage[row, col] == 0.0:
                continue
            expected = reference(footprint(grid, row, col))
            if expected is None:  # a sliver the reference rounds away
                assert coverage[row, col] < 1e-15
                continue
            worst = max(worst, math.hypot(cu[row, col] - expected[0], cv[row, col] - expected[1]))
    size = pixel_size(grid)
    assert worst <= (TOLERANCE + 2.0**-52 * scale / size) * size, worst / size


@pytest.mark.parametrize("grid", GRIDS)
@pytest.mark.parametrize("points", POLYGONS)
def test_polygons_against_clipped_polygons(grid, points):
    shape = shapely.geometry.Polygon(points).buffer(0)

    def reference(corners):
        part = shapely.geometry.Polygon(corners).intersection(shape)
        return None if part.area == 0.0 else (part.centroid.x, part.centroid.y)

    assert_centroids(grid, gorvel.Polygon([points]), reference)


def clipped_centroid(polygon, convex):
    """The exact centroid of `polygon` clipped to the counter-clockwise `convex` (rationals throughout)."""
    for p, q in zip(convex, convex[1:] + convex[:1]):
        def side(z):
            return (q[0] - p[0]) * (z[1] - p[1]) - (q[1] - p[1]) * (z[0] - p[0])
        kept = []
        for a, b in zip(polygon, polygon[1:] + polygon[:1]):
            if side(a) >= 0:
                kept.append(a)
            if (side(a) >= 0) != (side(b) >= 0):
                t = side(a) / (side(a) - side(b))
                kept.append((a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])))
        polygon = kept
    twice_area = sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(polygon, polygon[1:] + polygon[:1]))
    if twice_area == 0:
        return None
    mx = sum((a[0] + b[0]) * (a[0] * b[1] - b[0] * a[1]) for a, b in zip(polygon, polygon[1:] + polygon[:1]))
    my = sum((a[1] + b[1]) * (a[0] * b[1] - b[0] * a[1]) for a, b in zip(polygon, polygon[1:] + polygon[:1]))
    return mx / (3 * twice_area), my / (3 * twice_area)


@pytest.mark.parametrize("points", [
    [(-0.5, -0.5), (2.5, -0.5), (2.5, 1.5), (0.5, 3.5), (-0.5, 3.5)],
    [(0.5, 0.5), (3.5, 0.5), (3.5, 2.5), (2.5, 2.5), (2.5, 1.5), (0.5, 1.5)],
    [(1.5, -0.5), (4.5, 2.5), (1.5, 2.5)],
])
def test_edges_along_pixel_edges(points):
    """Edges lying on the pixel lines, vertices on their crossings: the pieces along a cell's sides bound nothing."""
    grid = gorvel.Grid((6, 6), ((1.0, 0.0), (0.0, 1.0)))
    shape = shapely.geometry.Polygon(points)

    def reference(corners):
        part = shapely.geometry.Polygon(corners).intersection(shape)
        return None if part.area == 0.0 else (part.centroid.x, part.centroid.y)

    assert_centroids(grid, gorvel.Polygon([points]), reference)
    assert_centroids(grid, gorvel.Polygon([points[::-1]]), reference)


@pytest.mark.parametrize("width", [1e-2, 1e-5, 1e-8, 1e-11])
def test_a_sliver_errs_by_rounding_over_its_coverage(width):
    """The moments err by about eps of a pixel's, so a sliver's centroid by about that over its coverage."""
    grid = GRIDS[1]
    size = pixel_size(grid)
    a, b = (0.03, 0.41), (0.97, 1.37)
    n = (-(b[1] - a[1]) * width * size / math.hypot(b[0] - a[0], b[1] - a[1]),
         (b[0] - a[0]) * width * size / math.hypot(b[0] - a[0], b[1] - a[1]))
    points = [a, b, (b[0] + n[0], b[1] + n[1]), (a[0] + n[0], a[1] + n[1])]
    coverage, cu, cv = gorvel.centroids(grid, gorvel.Polygon([points]))
    exact = [(Fraction(x), Fraction(y)) for x, y in points]
    checked = 0
    for row, col in zip(*np.nonzero(coverage)):
        corners = [(Fraction(x), Fraction(y)) for x, y in footprint(grid, row, col)]
        expected = clipped_centroid(exact, corners)
        error = math.hypot(cu[row, col] - float(expected[0]), cv[row, col] - float(expected[1])) / size
        assert error <= TOLERANCE + 1e-15 / coverage[row, col], (row, col, error, coverage[row, col])
        checked += 1
    assert checked >= 5


@pytest.mark.parametrize("grid", GRIDS)
@pytest.mark.parametrize("ellipse", ELLIPSES)
def test_discs_and_ellipses_against_green_integration(grid, ellipse):
    semi, centre, _ = ellipse
    assert_centroids(grid, region_of(*ellipse), lambda corners: ellipse_centroid(*ellipse, corners),
                     max(semi) + max(abs(centre[0]), abs(centre[1])))


@pytest.mark.parametrize("grid", GRIDS)
def test_an_annulus_against_green_integration(grid):
    outer, inner = ((1.2, 1.2), (0.1, 0.05), 0.0), ((0.5, 0.3), (0.3, -0.1), 0.6)

    def reference(corners):
        a, b = ellipse_moments(*outer, corners), ellipse_moments(*inner, corners)
        area = a[0] - b[0]
        return None if area == 0 else (float((a[1] - b[1]) / area), float((a[2] - b[2]) / area))

    assert_centroids(grid, region_of(*outer) - region_of(*inner), reference, 1.3)


@pytest.mark.parametrize("region, centroid", [
    (gorvel.Disc(0.031, (0.49, 0.52)), (0.49, 0.52)),
    (gorvel.Ellipse((0.04, 0.01), (0.47, 0.51), 0.7), (0.47, 0.51)),
    (gorvel.Polygon([[(0.45, 0.49), (0.52, 0.47), (0.47, 0.55)]]), (1.44 / 3, 1.51 / 3)),
])
def test_a_region_inside_one_pixel_has_its_own_centroid(region, centroid):
    grid = gorvel.Grid((5, 5), ((0.23, 0.0), (0.0, 0.23)))
    coverage, cu, cv = gorvel.centroids(grid, region)
    row, col = np.unravel_index(np.argmax(coverage), coverage.shape)
    assert np.count_nonzero(coverage) == 1
    assert math.hypot(cu[row, col] - centroid[0], cv[row, col] - centroid[1]) <= TOLERANCE * pixel_size(grid)


def test_covered_pixels_have_their_centres_and_others_nan():
    grid = gorvel.Grid((9, 10), ((0.3, 0.05), (-0.02, 0.25)), (0.1, -0.2), start=(3, 4))
    coverage, cu, cv = gorvel.centroids(grid, gorvel.Disc(1.0, (1.2, 0.9)) - gorvel.Disc(0.3, (1.2, 0.9)))
    full, empty = coverage == 1.0, coverage == 0.0
    assert full.any() and empty.any()
    centres = grid.pixels()
    assert_same_bits(cu[full], centres.u[full])
    assert_same_bits(cv[full], centres.v[full])
    assert np.isnan(cu[empty]).all() and np.isnan(cv[empty]).all()
    assert not np.isnan(cu[~empty]).any() and not np.isnan(cv[~empty]).any()


def test_threads_and_windows_give_the_same_bits():
    grid = gorvel.Grid((60, 70), ((0.05, 0.004), (-0.003, 0.045)), (0.02, -0.03))
    pupil = (gorvel.Disc(1.4, (0.03, -0.02)) - gorvel.Disc(0.45)
             - gorvel.Band((0.0, 0.0), (1.6, 0.9), 0.07) | gorvel.Polygon([[(-1.5, -1.4), (-0.6, -1.5), (-1.0, -0.8)]]))
    one = gorvel.centroids(grid, pupil, threads=1)
    for threads in (2, 5):
        for a, b in zip(gorvel.centroids(grid, pupil, threads=threads), one):
            assert_same_bits(a, b)
    for a, b in zip(gorvel.centroids(grid.window(slice(9, 40), slice(5, 61)), pupil, threads=3), one):
        assert_same_bits(a, b[9:40, 5:61])


@pytest.mark.parametrize("target, region, kwargs, error, match", [
    (np.zeros((3, 3)), gorvel.Disc(1.0), {}, TypeError, "target"),
    ("grid", gorvel.Disc(1.0), {}, TypeError, "target"),
    (gorvel.Grid((3, 3), ((1.0, 0.0), (0.0, 1.0))), "disc", {}, TypeError, "region"),
    (gorvel.Grid((3, 3), ((1.0, 0.0), (0.0, 1.0))), gorvel.Disc(1.0), {"threads": 0}, ValueError, "threads"),
    (gorvel.Grid((3, 3), ((1.0, 0.0), (0.0, 1.0))), gorvel.Disc(1.0), {"threads": 1.5}, TypeError, "threads"),
])
def test_bad_arguments(target, region, kwargs, error, match):
    with pytest.raises(error, match=match):
        gorvel.centroids(target, region, **kwargs)


@pytest.mark.parametrize("grid", GRIDS[1:])
def test_records_agree_with_their_grid(grid):
    """A record's pixels are the grid's, each in its own frame: the coverage is the record's, the centroids agree."""
    region = gorvel.Disc(1.1, (0.3, 0.2)) - gorvel.Polygon([[(-0.2, -0.3), (0.9, 0.1), (0.1, 0.6)]])
    record = grid.pixels()
    coverage, cu, cv = gorvel.centroids(record, region)
    assert_same_bits(coverage, gorvel.coverage(record, region))
    _, gu, gv = gorvel.centroids(grid, region)
    assert np.array_equal(np.isnan(cu), coverage == 0.0)
    covered = coverage > 1e-12
    size = pixel_size(grid)
    assert np.max(np.hypot(cu - gu, cv - gv)[covered]) <= 4 * TOLERANCE * size
    full = coverage == 1.0
    assert_same_bits(cu[full], record.u[full])
    for threads in (2, 3):
        for a, b in zip(gorvel.centroids(record, region, threads=threads), (coverage, cu, cv)):
            assert_same_bits(a, b)


def test_a_record_pixel_without_a_footprint_reads_nan():
    record = gorvel.Pixels([0.0, 0.1, np.nan], [0.0, 0.0, 0.0], 0.0, 0.0, [0.2, 0.0, 0.2], 0.0, 0.0, 0.2)
    coverage, cu, cv = gorvel.centroids(record, gorvel.Disc(0.15))
    assert coverage[0] == 1.0 and cu[0] == 0.0 and cv[0] == 0.0
    assert np.isnan(coverage[1:]).all() and np.isnan(cu[1:]).all() and np.isnan(cv[1:]).all()
