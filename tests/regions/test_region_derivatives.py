"""coverage_jvp and coverage_vjp: exact derivatives of coverage with respect to a region's parameters.

Against Richardson-extrapolated central differences of the exact coverage,
closed forms (a disc's circumference, a translation's zero sum), the adjoint
identity, degenerate configurations, threads, windows and bad arguments."""

import math

import numpy as np
import pytest

import gorvel
from helpers import assert_same_bits, interrupt, serial

PUPIL = (gorvel.Disc(1.4, (0.03, -0.02)) - gorvel.Disc(0.45, (0.01, 0.02))
         - gorvel.union(*(gorvel.Band((0.0, 0.0), (1.6 * math.cos(a), 1.6 * math.sin(a)), 0.07)
                          for a in (0.3, 1.9, 3.5, 5.1))))
SQUARE = gorvel.Polygon([[(-1.07, -0.93), (1.11, -0.81), (0.87, 1.13), (-0.71, 0.64)]])

# (region, the parameter moved)
PARAMETERS = [
    (gorvel.Disc(1.31, (0.13, 0.07)), "radius"),
    (gorvel.Disc(1.31, (0.13, 0.07)), "centre.u"),
    (gorvel.Ellipse((1.23, 0.61), (0.11, 0.19), 0.41), "semi_axes[0]"),
    (gorvel.Ellipse((1.23, 0.61), (0.11, 0.19), 0.41), "semi_axes[1]"),
    (gorvel.Ellipse((1.23, 0.61), (0.11, 0.19), 0.41), "angle"),
    (SQUARE, "rings[0][2].u"),
    (SQUARE, "rings[0][1].v"),
    (gorvel.Band((-1.03, -0.52), (1.09, 0.71), 0.33), "start.u"),
    (gorvel.Band((-1.03, -0.52), (1.09, 0.71), 0.33), "end.v"),
    (gorvel.Band((-1.03, -0.52), (1.09, 0.71), 0.33), "width"),
    (gorvel.RegularPolygon(6, 1.13, (0.07, -0.09), 0.23), "radius"),
    (gorvel.RegularPolygon(6, 1.13, (0.07, -0.09), 0.23), "rotation"),
    (gorvel.Ellipse((1.0, 0.5), angle=0.2).shifted(0.11, -0.07), "du"),
    (gorvel.Ellipse((1.0, 0.5), angle=0.2).rotated(0.3, (0.13, 0.05)), "angle"),
    (gorvel.Ellipse((1.0, 0.5), angle=0.2).rotated(0.3, (0.13, 0.05)), "about.u"),
    (SQUARE.scaled((1.1, 0.9), (0.117, 0.031)), "factors[0]"),
    (gorvel.Disc(0.9).transformed(((1.1, 0.2), (-0.1, 0.9)), (0.3, 0.1)), "matrix[0][1]"),
    (gorvel.Disc(0.9).transformed(((1.1, 0.2), (-0.1, 0.9)), (0.3, 0.1)), "about.v"),
    (gorvel.Disc(1.2) | SQUARE.shifted(0.4, 0.3), "regions[1].region.rings[0][0].u"),
    (gorvel.Polygon([[(-1.013, -0.734), (0.971, -0.734), (0.971, 0.817), (-1.013, 0.817)]]), "rings[0][1].u"),
    (PUPIL.rotated(0.2), "region.b.regions[2].width"),
    (PUPIL.rotated(0.2), "region.a.radius"),
]

_JACOBIANS = {
    "square": ((0.07, 0.0), (0.0, 0.07)),
    "sheared": ((0.07, 0.013), (-0.02, 0.06)),
    "mirrored": ((-0.07, 0.0), (0.0, 0.07)),
    "anamorphic": ((0.05, 0.0), (0.0, -0.09)),
}


def _record():
    rng = np.random.default_rng(7)
    n = 400
    jac = rng.uniform(-0.04, 0.04, (4, n)) + np.array([[0.09], [0.0], [0.0], [0.08]])
    return gorvel.Pixels(rng.uniform(-1.7, 1.7, n), rng.uniform(-1.7, 1.7, n), np.zeros(n), np.zeros(n), *jac)


def _centred(shape, j):
    """A grid of `shape` whose middle lies near (0, 0), a little off any symmetry of the regions."""
    x, y = (shape[1] - 1) / 2, (shape[0] - 1) / 2
    return gorvel.Grid(shape, j, origin=(0.013 - (j[0][0] * x + j[0][1] * y), 0.021 - (j[1][0] * x + j[1][1] * y)))


TARGETS = {name: _centred((44, 48), j) for name, j in _JACOBIANS.items()}
TARGETS["record"] = _record()


def _named(region, name):
    names = list(region.parameters())
    if name not in names:
        matches = [n for n in names if n.endswith(name)]
        assert len(matches) >= 1, (name, names)
        name = matches[0]
    t = np.zeros(len(names))
    t[names.index(name)] = 1.0
    return t


def _richardson(target, region, t, h=1e-6):
    theta = region.program()[1]

    def at(step):
        return gorvel.coverage(target, region.with_parameters(theta + step * t))

    def central(step):
        return (at(step) - at(-step)) / (2 * step)

    return (4 * central(h) - central(2 * h)) / 3


@pytest.mark.parametrize("target", TARGETS, ids=str)
@pytest.mark.parametrize("region, name", PARAMETERS, ids=[f"{type(r).__name__}-{n}" for r, n in PARAMETERS])
def test_jvp_is_the_derivative_of_coverage(region, name, target):
    grid = TARGETS[target]
    t = _named(region, name)
    jvp = gorvel.coverage_jvp(grid, region, t)
    reference = _richardson(grid, region, t)
    scale = np.abs(reference).max()
    assert scale > 0.0
    assert np.abs(jvp - reference).max() <= 1e-7 * scale


@pytest.mark.parametrize("target", TARGETS, ids=str)
@pytest.mark.parametrize("region", [PUPIL, SQUARE.rotated(0.4) ^ gorvel.Ellipse((0.8, 0.5), angle=0.7)],
                         ids=["pupil", "xor"])
def test_vjp_is_the_transpose_of_jvp(region, target):
    grid = TARGETS[target]
    rng = np.random.default_rng(3)
    n = len(region.parameters())
    for _ in range(3):
        t = rng.standard_normal(n)
        shape = np.shape(gorvel.coverage(grid, region))
        g = rng.standard_normal(shape)
        jt = gorvel.coverage_jvp(grid, region, t)
        jg = gorvel.coverage_vjp(grid, region, g)
        assert abs(np.sum(g * jt) - jg @ t) <= 1e-12 * (np.abs(g * jt).sum() + np.abs(jg * t).sum())


@pytest.mark.parametrize("jacobian", _JACOBIANS.values(), ids=list(_JACOBIANS))
def test_closed_forms_on_a_grid_that_holds_the_region(jacobian):
    grid = _centred((70, 70), jacobian)
    det = abs(jacobian[0][0] * jacobian[1][1] - jacobian[0][1] * jacobian[1][0])
    r = 1.17
    disc = gorvel.Disc(r, (0.1, -0.05))
    ring = np.ones((70, 70))
    # The perimeter from the radius's derivative, summed by the reverse pass and by the forward one.
    circumference = gorvel.coverage_vjp(grid, disc, ring) @ _named(disc, "radius") * det
    assert circumference == pytest.approx(2 * math.pi * r, rel=1e-12)
    assert gorvel.coverage_jvp(grid, disc, _named(disc, "radius")).sum() * det == pytest.approx(2 * math.pi * r,
                                                                                                 rel=1e-12)
    # A translation moves area around but adds none.
    for region in (disc, PUPIL.shifted(0.1, 0.2), SQUARE.rotated(0.3)):
        moved = region.shifted(0.0, 0.0)
        for name in ("du", "dv"):
            jvp = gorvel.coverage_jvp(grid, moved, _named(moved, name))
            assert abs(jvp.sum()) <= 1e-12 * np.abs(jvp).sum()


@pytest.mark.parametrize("jacobian", list(_JACOBIANS.values()), ids=list(_JACOBIANS))
def test_closed_forms_of_an_ellipse_and_a_polygon_vertex(jacobian):
    grid = _centred((70, 70), jacobian)
    det = abs(jacobian[0][0] * jacobian[1][1] - jacobian[0][1] * jacobian[1][0])
    # d(pi a b)/da = pi b, and the other way round.
    a, b = 1.13, 0.57
    ellipse = gorvel.Ellipse((a, b), (0.07, -0.04), 0.37)
    gradient = gorvel.coverage_vjp(grid, ellipse, np.full((70, 70), det))
    assert gradient @ _named(ellipse, "semi_axes[0]") == pytest.approx(math.pi * b, rel=1e-12)
    assert gradient @ _named(ellipse, "semi_axes[1]") == pytest.approx(math.pi * a, rel=1e-12)
    # A vertex moves the area by half the perpendicular of its neighbours' difference.
    ring = [(-1.07, -0.93), (1.11, -0.81), (1.29, 0.44), (0.87, 1.13), (-0.71, 0.64)]
    polygon = gorvel.Polygon([ring])
    gradient = gorvel.coverage_vjp(grid, polygon, np.full((70, 70), det))
    for k, (u, v) in enumerate(ring):
        (u0, v0), (u1, v1) = ring[k - 1], ring[(k + 1) % len(ring)]
        assert gradient @ _named(polygon, f"rings[0][{k}].u") == pytest.approx((v1 - v0) / 2, rel=1e-12, abs=1e-14)
        assert gradient @ _named(polygon, f"rings[0][{k}].v") == pytest.approx((u0 - u1) / 2, rel=1e-12, abs=1e-14)


# An arm turned by exactly a right angle has edges that are vertical to rounding (cos(pi/2) = 6e-17), and the
# derivative pass misreads some of them: the pixels' gradient of its start, end, width and turn differs from
# the area's. Turning hst, hale or jwst by 0.01 rad makes every one of their parameters agree.
_VERTICAL_ARMS = pytest.mark.xfail(strict=True, reason="edges vertical to rounding: wrong derivatives of their arm")
CATALOGUE = [pytest.param(name, marks=_VERTICAL_ARMS) if name in ("elt", "hale", "hst", "jwst", "luvoir_a", "tmt")
             else name for name in gorvel.telescopes.names()]


@pytest.mark.parametrize("name", CATALOGUE)
def test_every_catalogue_aperture_moves_its_area_as_its_pixels_say(name):
    # d(area)/d theta along a random direction: the pixels' gradient against central differences of .area.
    region = gorvel.telescopes.aperture(name)
    umin, vmin, umax, vmax = region.bounds
    pitch = 1.02 * max(umax - umin, vmax - vmin) / 160
    grid = gorvel.Grid.from_pitch((160, 160), pitch, centre=((umin + umax) / 2, (vmin + vmax) / 2))
    theta = region.program()[1]
    t = np.random.default_rng(len(name)).normal(size=theta.size) * pitch * 1e-3
    from_pixels = gorvel.coverage_vjp(grid, region, np.full(grid.shape, pitch * pitch)) @ t
    h = 1e-3
    from_area = (region.with_parameters(theta + h * t).area - region.with_parameters(theta - h * t).area) / (2 * h)
    assert from_pixels == pytest.approx(from_area, rel=1e-6)


def test_dask_blocks_of_a_tangent_image_are_the_whole_images_bits():
    dask = pytest.importorskip("gorvel.dask")
    grid = _centred((44, 48), _JACOBIANS["sheared"])
    t = np.random.default_rng(3).normal(size=len(PUPIL.parameters()))
    blocks = dask.chunked(gorvel.coverage_jvp, grid, PUPIL, t, chunks=(13, 20)).compute(scheduler="synchronous")
    assert_same_bits(blocks, gorvel.coverage_jvp(grid, PUPIL, t))


# A rectangle whose edges lie on pixel edges, on a grid in pixel units (edges at half-integers)
# and mirrored: each edge's flux still counts once, in the pixel its side's convention names.
@pytest.mark.parametrize("record", [False, True], ids=["grid", "record"])
@pytest.mark.parametrize("jacobian", [((1.0, 0.0), (0.0, 1.0)), ((-1.0, 0.0), (0.0, 1.0)), ((1.0, 0.0), (0.0, -1.0))],
                         ids=["pixels", "mirrored u", "mirrored v"])
@pytest.mark.parametrize("edge, vertices, length", [("right", (1, 2), 6.0), ("left", (0, 3), -6.0),
                                                    ("top", (2, 3), 9.0), ("bottom", (0, 1), -9.0)])
def test_edges_on_pixel_edges_move_the_area_by_their_length(jacobian, edge, vertices, length, record):
    grid = gorvel.Grid((20, 20), jacobian, origin=(9.5 * (1 - jacobian[0][0]), 9.5 * (1 - jacobian[1][1])))
    if record:
        grid = grid.pixels()
    rectangle = gorvel.Polygon([[(3.5, 4.5), (12.5, 4.5), (12.5, 10.5), (3.5, 10.5)]])
    t = np.zeros(8)
    axis = 0 if edge in ("left", "right") else 1
    for k in vertices:
        t[2 * k + axis] = 1.0
    assert gorvel.coverage(grid, rectangle).sum() == 54.0
    assert gorvel.coverage_jvp(grid, rectangle, t).sum() == length
    assert gorvel.coverage_vjp(grid, rectangle, np.ones((20, 20))) @ t == length


DEGENERATE = {
    "radius zero": (gorvel.Disc(0.0, (0.05, 0.05)), "radius"),
    "vertex on a pixel corner": (gorvel.Polygon([[(0.0, 0.0), (1.0, 0.3), (0.4, 1.0)]]), "rings[0][0].u"),
    "edge along a pixel edge": (gorvel.Polygon([[(0.0, 0.0), (1.0, 0.0), (0.4, 1.0)]]), "rings[0][2].v"),
    "disc tangent to a pixel edge": (gorvel.Disc(0.5, (0.05, 0.6)), "radius"),
    "coincident edges": (gorvel.Polygon([[(0.0, 0.0), (1.0, 0.0), (1.0, 1.0)]])
                         | gorvel.Polygon([[(0.0, 0.0), (1.0, 0.0), (0.0, -1.0)]]), "regions[0].rings[0][1].u"),
    "regular polygon of radius zero": (gorvel.RegularPolygon(5, 0.0, (0.3, 0.3)), "radius"),
    "flat ellipse": (gorvel.Ellipse((0.0, 0.7), (0.05, 0.05)), "semi_axes[0]"),
    "same polygon twice": (SQUARE | SQUARE, "regions[0].rings[0][2].u"),
}


@pytest.mark.parametrize("case", DEGENERATE, ids=str)
def test_degenerate_boundaries_give_finite_derivatives(case):
    region, name = DEGENERATE[case]
    grid = gorvel.Grid((30, 30), ((0.1, 0.0), (0.0, 0.1)), origin=(-1.45, -1.45))
    t = _named(region, name)
    jvp = gorvel.coverage_jvp(grid, region, t)
    vjp = gorvel.coverage_vjp(grid, region, np.ones((30, 30)))
    assert np.isfinite(jvp).all() and np.isfinite(vjp).all()
    # What the pieces give, both ways round.
    assert vjp @ t == pytest.approx(jvp.sum(), rel=1e-12, abs=1e-12)


def _one_sided(target, region, t, h):
    """The derivatives from the right and from the left, each of second order."""
    theta = region.program()[1]

    def at(step):
        return gorvel.coverage(target, region.with_parameters(theta + step * t))

    c0 = at(0.0)
    return (-3 * c0 + 4 * at(h) - at(2 * h)) / (2 * h), (3 * c0 - 4 * at(-h) + at(-2 * h)) / (2 * h)


CORNERED = gorvel.Polygon([[(0.0, 0.0), (1.03, 0.32), (0.41, 1.04)]])


# A tangency on a row line is one only up to rounding: the arc's lowest sliver, some sqrt(eps) of a pixel
# wide, may fall on either side, and its part of the derivative with it.
@pytest.mark.parametrize("region, name, tolerance", [
    (CORNERED, "rings[0][0].u", 1e-7), (CORNERED, "rings[0][0].v", 1e-7),
    (gorvel.Disc(0.5, (0.05, 0.6)), "centre.v", 1e-6)], ids=["vertex on a corner, u", "vertex on a corner, v",
                                                            "tangent to a row line"])
def test_where_the_boundary_is_not_smooth_each_pixel_takes_a_one_sided_value(region, name, tolerance):
    grid = gorvel.Grid((30, 30), ((0.1, 0.0), (0.0, 0.1)), origin=(-1.45, -1.45))
    t = _named(region, name)
    jvp = gorvel.coverage_jvp(grid, region, t)
    right, left = _one_sided(grid, region, t, 1e-6)
    tolerance *= np.abs(right).max()
    assert (np.minimum(np.abs(jvp - right), np.abs(jvp - left)) <= tolerance).all()


def test_a_radius_zero_moves_nothing():
    grid = gorvel.Grid((30, 30), ((0.1, 0.0), (0.0, 0.1)), origin=(-1.45, -1.45))
    for region, name in (DEGENERATE["radius zero"], DEGENERATE["regular polygon of radius zero"]):
        assert not gorvel.coverage_jvp(grid, region, _named(region, name)).any()


def test_threads_and_windows_give_the_same_bits():
    grid = gorvel.Grid((64, 72), ((0.05, 0.01), (-0.01, 0.045)), origin=(-1.7, -1.6))
    rng = np.random.default_rng(5)
    t = rng.standard_normal(len(PUPIL.parameters()))
    g = rng.standard_normal((64, 72))
    one = gorvel.coverage_jvp(grid, PUPIL, t, threads=1)
    assert_same_bits(gorvel.coverage_jvp(grid, PUPIL, t, threads=7), one)
    assert_same_bits(gorvel.coverage_jvp(grid.window(slice(9, 40), slice(5, 61)), PUPIL, t), one[9:40, 5:61])
    assert_same_bits(gorvel.coverage_vjp(grid, PUPIL, g, threads=7), gorvel.coverage_vjp(grid, PUPIL, g, threads=1))
    record = TARGETS["record"]
    gr = rng.standard_normal(record.shape)
    assert_same_bits(gorvel.coverage_jvp(record, PUPIL, t, threads=5), gorvel.coverage_jvp(record, PUPIL, t, threads=1))
    assert_same_bits(gorvel.coverage_vjp(record, PUPIL, gr, threads=5),
                     gorvel.coverage_vjp(record, PUPIL, gr, threads=1))


def test_out_and_a_pixel_without_boundary():
    grid = TARGETS["square"]
    out = np.full((44, 48), np.nan)
    t = _named(SQUARE, "rings[0][0].u")
    assert gorvel.coverage_jvp(grid, SQUARE, t, out=out) is out
    far = gorvel.coverage(grid, SQUARE)
    assert (out[(far == 0.0) | (far == 1.0)] == 0.0).all()


GRID_NUMBERS = ["origin u", "origin v", "dudx", "dudy", "dvdx", "dvdy"]


def _grid_of(numbers, shape=(44, 46)):
    return gorvel.Grid(shape, ((numbers[2], numbers[3]), (numbers[4], numbers[5])), origin=(numbers[0], numbers[1]))


@pytest.mark.parametrize("k", range(6), ids=GRID_NUMBERS)
def test_grid_tangent_is_the_derivative_with_respect_to_the_grid(k):
    region = PUPIL.rotated(0.1)
    numbers = np.array([-1.63, -1.41, 0.071, 0.012, -0.013, 0.064])
    t = np.zeros(6)
    t[k] = 1.0
    jvp = gorvel.coverage_jvp(_grid_of(numbers), region, np.zeros(len(region.parameters())), grid_tangent=t)
    h = 1e-7 * max(abs(numbers[k]), 0.05)

    def central(step):
        return (gorvel.coverage(_grid_of(numbers + step * t), region)
                - gorvel.coverage(_grid_of(numbers - step * t), region)) / (2 * step)

    reference = (4 * central(h) - central(2 * h)) / 3
    assert np.abs(jvp - reference).max() <= 1e-7 * np.abs(reference).max()


def test_moving_the_grid_is_moving_the_region_the_other_way_and_the_reverse_pass_transposes_both():
    grid = _grid_of([-1.63, -1.41, 0.071, 0.012, -0.013, 0.064])
    region = SQUARE.rotated(0.3) | gorvel.Ellipse((0.7, 0.4), (0.2, 0.1), 0.5)
    moved = region.shifted(0.0, 0.0)
    n = len(moved.parameters())
    by_shift = gorvel.coverage_jvp(grid, moved, np.r_[np.zeros(n - 2), -1.0, 0.5])
    by_grid = gorvel.coverage_jvp(grid, moved, np.zeros(n), grid_tangent=[1.0, -0.5, 0.0, 0.0, 0.0, 0.0])
    assert np.abs(by_shift - by_grid).max() <= 1e-12 * np.abs(by_shift).max()
    rng = np.random.default_rng(11)
    g, t, t6 = rng.standard_normal(grid.shape), rng.standard_normal(n), rng.standard_normal(6)
    jt = gorvel.coverage_jvp(grid, moved, t, grid_tangent=t6)
    gradient, grid_gradient = gorvel.coverage_vjp(grid, moved, g, grid=True)
    assert abs(np.sum(g * jt) - (gradient @ t + grid_gradient @ t6)) <= 1e-12 * np.abs(g * jt).sum()
    assert_same_bits(gradient, gorvel.coverage_vjp(grid, moved, g))
    again = gorvel.coverage_vjp(grid, moved, g, grid=True, threads=6)
    assert_same_bits(again[0], gradient)
    assert_same_bits(again[1], grid_gradient)


GRID = TARGETS["square"]
N = len(SQUARE.parameters())


@pytest.mark.parametrize("call, error, message", [
    (lambda: gorvel.coverage_jvp(GRID, SQUARE, np.zeros(N - 1)), ValueError, "tangent must be a vector of 8"),
    (lambda: gorvel.coverage_jvp(GRID, SQUARE, np.zeros((2, N))), ValueError, "tangent must be a vector"),
    (lambda: gorvel.coverage_jvp(GRID, SQUARE, np.r_[np.zeros(N - 1), np.nan]), ValueError, "tangent must be finite"),
    (lambda: gorvel.coverage_jvp(GRID, SQUARE, ["a"] * N), TypeError, "tangent"),
    (lambda: gorvel.coverage_jvp(GRID, SQUARE, np.zeros(N, complex)), TypeError, "tangent must hold real numbers"),
    (lambda: gorvel.coverage_jvp(GRID, SQUARE, np.zeros(N), out=np.zeros((44, 48), np.float32)), TypeError, "out"),
    (lambda: gorvel.coverage_jvp("grid", SQUARE, np.zeros(N)), TypeError, "target must be a gorvel.Grid"),
    (lambda: gorvel.coverage_jvp(GRID, "disc", np.zeros(N)), TypeError, "region must be a gorvel region"),
    (lambda: gorvel.coverage_vjp(GRID, SQUARE, np.zeros((44, 47))), ValueError, "upstream must have the target's"),
    (lambda: gorvel.coverage_vjp(GRID, SQUARE, np.zeros((44, 48), np.float32)), TypeError, "upstream must have dtype"),
    (lambda: gorvel.coverage_vjp(GRID, SQUARE, [[0.0] * 48] * 44), TypeError, "upstream must be a numpy.ndarray"),
    (lambda: gorvel.coverage_vjp(GRID, SQUARE, np.full((44, 48), np.inf)), ValueError, "upstream must be finite"),
    (lambda: gorvel.coverage_vjp(GRID, SQUARE, np.ma.zeros((44, 48))), TypeError, "masked"),
    (lambda: gorvel.coverage_vjp(TARGETS["record"], SQUARE, np.zeros(3)), ValueError, "upstream must have"),
    (lambda: gorvel.coverage_jvp(GRID, SQUARE, np.zeros(N), grid_tangent=np.zeros(5)), ValueError,
     "grid_tangent must be a vector of 6"),
    (lambda: gorvel.coverage_jvp(GRID, SQUARE, np.zeros(N), grid_tangent=[0, 0, np.inf, 0, 0, 0]), ValueError,
     "grid_tangent must be finite"),
    (lambda: gorvel.coverage_jvp(TARGETS["record"], SQUARE, np.zeros(N), grid_tangent=np.zeros(6)), TypeError,
     "grid_tangent applies to a gorvel.Grid"),
    (lambda: gorvel.coverage_vjp(TARGETS["record"], SQUARE, np.zeros(400), grid=True), TypeError,
     "grid=True applies to a gorvel.Grid"),
    (lambda: gorvel.coverage_vjp(GRID, SQUARE, np.zeros((44, 48)), grid=1), TypeError, "grid must be True or False"),
], ids=lambda x: x if isinstance(x, str) else "")
def test_bad_arguments_name_themselves(call, error, message):
    with pytest.raises(error, match=message):
        call()


LONG_GRID = gorvel.Grid.from_pitch((300, 1000), 3.0 / 1000)


# The weights are checked in spans on several threads: a lone bad value at
# either end of the image or of a span is found, and finite weights whose sum
# overflows are not refused.
@pytest.mark.parametrize("where, value", [
    (0, np.nan), (65535, np.inf), (65536, -np.inf), (131071, np.nan), (299999, np.inf), (299999, -np.nan),
])
def test_every_upstream_weight_is_checked(where, value):
    upstream = np.zeros(LONG_GRID.shape)
    upstream.flat[where] = value
    for threads in (1, 4):
        with pytest.raises(ValueError, match="upstream must be finite"):
            gorvel.coverage_vjp(LONG_GRID, SQUARE, upstream, threads=threads)


def test_a_bad_weight_is_told_before_a_region_too_large_for_the_grid():
    grid = gorvel.Grid.from_pitch((300, 1000), 1e-150)
    huge = gorvel.Polygon([[(-1e300, -1e300), (1e300, -1e300), (0.0, 1e300)]])
    upstream = np.zeros(grid.shape)
    with pytest.raises(ValueError, match="does not map to finite pixel coordinates"):
        gorvel.coverage_vjp(grid, huge, upstream)
    upstream[5, 5] = np.nan
    with pytest.raises(ValueError, match="upstream must be finite"):
        gorvel.coverage_vjp(grid, huge, upstream)


def test_huge_finite_upstream_weights_are_taken():
    upstream = np.full(LONG_GRID.shape, np.finfo(np.float64).max)
    assert np.isfinite(gorvel.coverage_vjp(LONG_GRID, SQUARE, upstream * 1e-300, threads=4)).all()
    gorvel.coverage_vjp(LONG_GRID, SQUARE, upstream, threads=4)


@serial
def test_keyboard_interrupt_stops_a_long_derivative_call():
    stdout = interrupt("""
        import sys
        import numpy as np
        import gorvel

        teeth = 20_000
        x = np.linspace(0.0, 4000.0, 2 * teeth + 1)
        top = np.where(np.arange(x.size) % 2 == 0, 4000.0, 10.0)
        comb = gorvel.Polygon([np.r_[[(0.0, -1.0)], np.c_[x, top], [(4000.0, -1.0)]]])
        grid = gorvel.Grid((4096, 4096), ((1.0, 0.0), (0.0, 1.0)))
        t = np.ones(len(comb.program()[1]))
        print("started", flush=True)
        try:
            gorvel.coverage_jvp(grid, comb, t, threads=2)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", flush=True)
            sys.exit(3)
    """)
    assert stdout.split() == ["KeyboardInterrupt"]
