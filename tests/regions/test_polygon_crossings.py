"""Rings that cross themselves or each other: `polygon` reads them by the even-odd rule, as `Polygon` does."""

from fractions import Fraction

import numpy as np
import pytest

import gorvel
from gorvel import _checks, _engine
from gorvel.regions import exact_polygons
from gorvel.targets.grid import fields
from gorvel.regions.exact_polygons import rings_table

shapely = pytest.importorskip("shapely")
from test_polygon_coverage import TOL, convex, exact_coverage, square, star  # noqa: E402


def even_odd(rings):
    """The even-odd region of rings that may cross themselves: each ring by its noded linework."""
    region = shapely.Polygon()
    for ring in rings:
        region = shapely.symmetric_difference(region, shapely.make_valid(shapely.Polygon(ring), method="linework"))
    return region


def clipped(grid, rings):
    """Area of footprint ∩ even-odd region / footprint area, per pixel."""
    pixels = grid.pixels()
    (a, b), (c, d) = grid.jacobian
    corners = np.array([(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)])
    u = pixels.u.ravel()[:, None] + (a * corners[:, 0] + b * corners[:, 1])
    v = pixels.v.ravel()[:, None] + (c * corners[:, 0] + d * corners[:, 1])
    inside = shapely.area(shapely.intersection(shapely.polygons(np.stack([u, v], axis=-1)), even_odd(rings)))
    return (inside / abs(a * d - b * c)).reshape(grid.shape)


def crosses(rings) -> bool:
    """The check's answer, the same whether it sweeps at once or in slabs of a few vertices each."""
    u, v, start = rings_table(rings)
    answer = exact_polygons._cross(u, v, start, 2)
    n = u.size
    for threads, slab in ((1, 0), (1, 1), (3, 2), (4, 3), (2, 7)) if n < 5000 else ((1, 0), (4, n // 50), (2, n // 7)):
        assert _engine.rings_cross(ring_u=_checks.address(u), ring_v=_checks.address(v),
                                   ring_start=_checks.address(start), n_rings=start.size - 1, threads=threads,
                                   slab_events=slab) == answer
    return answer


def rasterised(grid, rings):
    """The polygon rasteriser's own values, whatever the rings."""
    u, v, start = rings_table(rings)
    out = np.empty(grid.shape)
    assert _engine.polygon_coverage_grid(*fields(grid), *(_checks.address(a) for a in (u, v, start)), start.size - 1,
                                         _checks.address(out), 1, 0)
    return out


def pentagram(centre, radius):
    angles = np.arange(5) * (4.0 * np.pi / 5.0) + 0.3
    return np.c_[centre[0] + radius * np.cos(angles), centre[1] + radius * np.sin(angles)]


# Rings in pixel units of a 24 x 28 grid; each reads differently by winding and by even-odd.
CROSSING = {
    "bow-tie": [[(2.0, 2.0), (17.0, 17.0), (17.0, 2.0), (2.0, 17.0)]],
    "bow-tie with a vertex at its crossing": [[(2.5, 3.0), (9.5, 10.0), (16.5, 17.0), (16.5, 3.0), (9.5, 10.0),
                                               (2.5, 17.0)]],
    "overlapping squares": [square(1.0, 1.0, 12.0, 12.0), square(6.0, 6.0, 18.0, 18.0)[::-1]],
    "triangle across a ring with a hole": [square(2.2, 2.1, 20.3, 19.6), square(7.1, 6.3, 15.2, 14.8)[::-1],
                                           [(0.7, 10.1), (25.2, 4.4), (22.9, 21.3)]],
    "pentagram": [pentagram((12.3, 11.1), 9.7)],
    "self-crossing star": [star(np.random.default_rng(5), (12.0, 11.0), 3.0, 10.0, 23)[
        np.random.default_rng(6).permutation(23)]],
    "squares overlapping along two sides": [square(1.0, 1.0, 12.0, 15.0), square(6.0, 1.0, 18.0, 15.0)],
}


@pytest.mark.parametrize("name", CROSSING)
def test_crossing_rings_follow_the_even_odd_rule(name):
    rings = CROSSING[name]
    grid = gorvel.Grid((24, 28), [[0.9, 0.2], [-0.15, 1.1]], origin=(-1.3, 0.7))
    plane = [np.c_[(-1.3 + 0.9 * np.asarray(r)[:, 0]) + 0.2 * np.asarray(r)[:, 1],
                   (0.7 - 0.15 * np.asarray(r)[:, 0]) + 1.1 * np.asarray(r)[:, 1]] for r in rings]
    assert crosses(plane)
    exact = clipped(grid, plane)
    region = gorvel.Polygon(plane)
    for target in (grid, grid.window(slice(3, 20), slice(5, 27)), grid.pixels()):
        got = gorvel.polygon(target, plane, threads=3)
        np.testing.assert_array_equal(got.view(np.uint64), gorvel.coverage(target, region).view(np.uint64))
        layers = gorvel.polygons(target, [plane, [plane[0]]])
        np.testing.assert_array_equal(layers[0].view(np.uint64), got.view(np.uint64))
    assert np.abs(gorvel.polygon(grid, plane) - exact).max() <= TOL
    assert np.abs(gorvel.polygon(grid.pixels(), plane) - exact).max() <= TOL
    # The rasteriser alone sums windings: it reads these rings otherwise.
    assert np.abs(rasterised(grid, plane) - exact).max() > 0.1


def test_a_first_vertex_on_another_ring_is_read_by_the_even_odd_rule():
    # The rasteriser takes the hole's depth from its first vertex, which lies on the outer ring's edge.
    rings = [square(2.0, 2.0, 20.0, 18.0), [(20.0, 9.0), (14.0, 4.0), (13.0, 14.0)]]
    assert crosses(rings) and not crosses([rings[0], rings[1][1:] + rings[1][:1]])
    grid = gorvel.Grid((21, 22), [[1.0, 0.0], [0.0, 1.0]])
    exact = exact_coverage(grid, rings)
    for target in (grid, grid.pixels()):
        got = gorvel.polygon(target, rings)
        np.testing.assert_array_equal(got.view(np.uint64),
                                      gorvel.coverage(target, gorvel.Polygon(rings)).view(np.uint64))
        assert np.abs(got - exact).max() <= TOL
    assert np.abs(rasterised(grid, rings) - exact).max() > 0.1


def test_a_bow_tie_covers_its_two_triangles():
    grid = gorvel.Grid((20, 20), [[1.0, 0.0], [0.0, 1.0]])
    values = gorvel.polygon(grid, CROSSING["bow-tie"][0])
    assert values.sum() == pytest.approx(2 * 7.5 * 15 / 2, rel=1e-12)


def lobes():
    """One ring that touches itself at (10, 10) without crossing there: two triangles."""
    return [[(3.0, 3.0), (17.0, 3.0), (10.0, 10.0), (17.0, 17.0), (3.0, 17.0), (10.0, 10.0)]]


# Rings that meet without crossing: the rasteriser reads them by the even-odd rule as they are.
APART = {
    "holes and islands, both orientations": [square(1.0, 1.0, 20.0, 20.0), square(3.0, 3.0, 18.0, 18.0),
                                             square(5.0, 5.0, 15.0, 15.0)[::-1], square(7.0, 7.0, 9.0, 9.0)],
    "squares touching at a corner": [square(2.0, 2.0, 9.0, 9.0), [(16.0, 16.0), (9.0, 9.0), (16.0, 9.0)]],
    "a hole touching its outer ring at a vertex": [square(2.0, 2.0, 18.0, 18.0), [(10.0, 5.0), (14.0, 10.0),
                                                                                 (18.0, 10.0), (14.0, 14.0)]],
    "a vertex on another ring's edge, outside it": [square(2.0, 2.0, 9.0, 12.0), [(14.0, 3.0), (14.0, 11.0),
                                                                                  (9.0, 7.0)]],
    "a ring touching itself": lobes(),
    "a ring on one line (covers nothing)": [square(2.0, 2.0, 9.0, 9.0), [(11.0, 11.0), (13.0, 12.0), (15.0, 13.0)]],
}


@pytest.mark.parametrize("name", APART)
def test_rings_that_only_touch_keep_the_rasteriser(name):
    rings = APART[name]
    assert not crosses(rings)
    grid = gorvel.Grid((21, 22), [[1.0, 0.0], [0.0, 1.0]])
    sheared = gorvel.Grid((21, 22), [[0.9, 0.2], [-0.15, 1.1]], origin=(-1.3, 0.7))
    for target in (grid, sheared):
        np.testing.assert_array_equal(gorvel.polygon(target, rings).view(np.uint64),
                                      rasterised(target, rings).view(np.uint64))
    assert np.abs(gorvel.polygon(grid, rings) - exact_coverage(grid, rings)).max() <= TOL
    assert np.abs(gorvel.polygon(grid.pixels(), rings) - exact_coverage(grid, rings)).max() <= TOL


def test_many_vertex_rings_keep_the_rasteriser():
    rng = np.random.default_rng(3)
    t = np.linspace(0.0, 2.0 * np.pi, 40000, endpoint=False)
    jagged = np.c_[np.where(np.arange(t.size) % 2 == 0, 0.9, 0.87) * np.cos(t),
                   np.where(np.arange(t.size) % 2 == 0, 0.9, 0.87) * np.sin(t)]
    holes = [convex(rng, (0.3 * k - 0.45, 0.1 * (k % 2)), 0.1, 30)[::-1 if k % 2 else 1] for k in range(4)]
    assert not crosses([jagged] + holes)
    # Two inner vertices swapped: the edges between them cross.
    crossed = jagged.copy()
    crossed[[20001, 20003]] = crossed[[20003, 20001]]
    assert crosses([crossed] + holes)


def exact_side(a, b, c) -> int:
    """The sign of (b - a) x (c - a) in rationals."""
    (au, av), (bu, bv), (cu, cv) = [(Fraction(p[0]), Fraction(p[1])) for p in (a, b, c)]
    d = (bu - au) * (cv - av) - (bv - av) * (cu - au)
    return (d > 0) - (d < 0)


def rounded_side(a, b, c) -> int:
    d = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    return (d > 0) - (d < 0)


def near_line_points():
    """Points a unit in the last place from the edge from (-12, -12) to (24, 24), on each side, where the
    rounded orientation disagrees with the exact one, by their exact side."""
    a, b = (-12.0, -12.0), (24.0, 24.0)
    found = {}
    for i in range(64):
        for j in range(64):
            c = (0.5 + i * 2.0**-53, 0.5 + j * 2.0**-53)
            exact = exact_side(a, b, c)
            if rounded_side(a, b, c) != exact:
                found.setdefault(exact, c)
    return a, b, found


def test_the_crossing_test_is_exact_where_rounding_would_decide():
    a, b, found = near_line_points()
    assert set(found) == {-1, 1}
    for side, c in found.items():
        # A triangle whose other vertices lie right of the edge: it crosses the edge only when c lies
        # left of it, and is a hole of the first ring otherwise.
        assert crosses([[a, b, (30.0, 0.0)], [c, (3.0, -1.0), (5.0, 0.0)]]) == (side == 1)
    # Exactly on the edge: a touch, which crosses only when the ring goes on to the other side.
    on = (6.0, 6.0)
    assert exact_side(a, b, on) == 0
    assert not crosses([[a, b, (30.0, 0.0)], [(5.0, 0.0), on, (3.0, -1.0)]])
    assert crosses([[a, b, (30.0, 0.0)], [(5.0, 0.0), on, (3.0, 7.0), (3.0, -1.0)]])


@pytest.mark.parametrize("rings, crossing", [
    # Collinear edges that overlap along a stretch, in the same and in opposite directions.
    ([square(0.0, 0.0, 2.0, 2.0), square(1.0, 0.0, 3.0, 2.0)], True),
    ([square(0.0, 0.0, 2.0, 2.0), square(1.0, 0.0, 3.0, 2.0)[::-1]], True),
    # Collinear edges that meet end to end only.
    ([square(0.0, 0.0, 1.0, 1.0), [(3.0, -1.0), (2.0, 0.0), (3.0, 0.0)], [(1.5, -2.0), (1.0, 0.0), (2.0, 0.0)]],
     False),
    # A vertex exactly on another ring's edge: outside it, then inside it (crossing the edge there).
    ([square(0.0, 0.0, 2.0, 2.0), [(3.0, 0.0), (3.0, 2.0), (2.0, 1.0)]], False),
    ([square(0.0, 0.0, 2.0, 2.0), [(0.0, 1.0), (3.0, 0.0), (3.0, 2.0)][::-1] + [(1.0, 1.0)]], True),
    # A vertex on the edge, the ring crossing through it from outside to inside.
    ([square(0.0, 0.0, 2.0, 2.0), [(3.0, 0.5), (2.0, 1.0), (1.0, 1.5), (3.0, 2.5)]], True),
    # A ring doubling back along itself (a spike).
    ([[(0.0, 0.0), (4.0, 0.0), (4.0, 4.0), (2.0, 2.0), (3.0, 3.0), (0.0, 4.0)]], True),
    # Repeated vertices are one vertex.
    ([[(0.0, 0.0), (0.0, 0.0), (4.0, 0.0), (4.0, 4.0), (4.0, 4.0), (0.0, 4.0), (0.0, 0.0)]], False),
    # Huge and tiny coordinates keep exact decisions.
    ([[(-1e250, -1e250), (1e250, -1e250), (0.0, 1e250)], [(-1e249, 0.0), (0.0, -1e249), (1e249, 0.0)]], False),
    ([[(-1e250, -1e250), (1e250, -1e250), (0.0, 1e250)], [(-1e249, 0.0), (0.0, -2e250), (1e249, 0.0)]], True),
    ([[(0.0, 0.0), (3e-300, 0.0), (0.0, 3e-300)], [(1e-300, 1e-300), (2e-300, 2e-300), (2e-300, 3e-300)]], True),
])
def test_exact_edge_cases(rings, crossing):
    assert crosses(rings) == crossing


@pytest.mark.parametrize("turns", [1, 2, 3])
@pytest.mark.parametrize("n", [7, 1001])
def test_rings_that_turn_one_way_cross_when_they_wind_more_than_once(n, turns):
    angles = np.arange(n) * (2.0 * np.pi * turns / n)
    ring = np.c_[np.cos(angles), np.sin(angles)]
    for r in (ring, ring[::-1], ring * 1e-200, ring + 1e6):
        assert crosses([r]) == (turns > 1)


def test_many_rings_meeting_at_one_point():
    # A fan of triangles that all touch at the centre: apart; one more that overlaps two of them: crossing.
    k = 2000
    a = np.arange(2 * k) * (np.pi / k)
    fan = [np.array([(np.cos(a[2 * i]), np.sin(a[2 * i])), (np.cos(a[2 * i + 1]), np.sin(a[2 * i + 1])), (0.0, 0.0)])
           for i in range(k)]
    assert not crosses(fan)
    extra = np.array([(np.cos(a[1] + 1e-4), np.sin(a[1] + 1e-4)), (np.cos(a[2] + 1e-4), np.sin(a[2] + 1e-4)),
                      (0.0, 0.0)])
    assert crosses(fan + [extra])


def circle_ring(n, radius, centre=(0.0, 0.0), reverse=False):
    t = np.arange(n) * (2.0 * np.pi / n)
    ring = np.c_[centre[0] + radius * np.cos(t), centre[1] + radius * np.sin(t)]
    return ring[::-1] if reverse else ring


@pytest.mark.parametrize("rings, crossing", [
    # Convex rings: nested both ways round, apart, and (boxes meeting) apart or crossing.
    ([circle_ring(999, 0.9)] + [circle_ring(61, 0.12, (0.55 * np.cos(a), 0.55 * np.sin(a)), k % 2 == 1)
                                for k, a in enumerate(np.arange(8) * np.pi / 4)], False),
    ([circle_ring(999, 0.9), circle_ring(100, 0.5, reverse=True), circle_ring(50, 0.2)], False),
    ([circle_ring(99, 1.0), circle_ring(99, 1.0, (2.5, 0.0))], False),
    ([circle_ring(99, 1.0), circle_ring(99, 1.0, (1.6, 1.6))], False),
    ([circle_ring(99, 1.0), circle_ring(99, 1.0, (1.2, 1.2))], True),
    ([circle_ring(999, 0.9), circle_ring(61, 0.2, (0.75, 0.0))], True),
    # A hole whose vertex lies on the outer ring's vertex, the hole's first vertex elsewhere.
    ([square(0.0, 0.0, 4.0, 4.0), [(2.0, 1.0), (4.0, 2.0), (2.0, 3.0)]], False),
    # The same with the hole's first vertex there.
    ([square(0.0, 0.0, 4.0, 4.0), [(4.0, 2.0), (2.0, 3.0), (2.0, 1.0)]], True),
])
def test_convex_rings(rings, crossing):
    assert crosses(rings) == crossing
