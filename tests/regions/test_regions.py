"""Regions: their values and programs, and their exact coverage against independent references."""

import copy
import math
import pickle
import warnings

import numpy as np
import pytest
import shapely
from photutils.geometry import circular_overlap_grid

import gorvel
from gorvel import Band, Disc, Ellipse, Empty, Polygon, RegularPolygon, _engine
from gorvel.regions import values as R
from helpers import assert_same_bits, assert_same_in_every_fp_mode, interrupt, serial
from region_reference import disc, ellipse, exact_coverage

native = pytest.mark.skipif(not hasattr(_engine, "region_grid"), reason="the engine has no region entries")
native_records = pytest.mark.skipif(not hasattr(_engine, "region_pixels"), reason="no region record entry")
native_area = pytest.mark.skipif(not hasattr(_engine, "region_area"), reason="no region area entry")

SQUARE = np.eye(2)
SHEARED = np.array([[1.0, 0.12], [-0.05, 0.93]])
MIRRORED = np.array([[0.0, 1.0], [1.0, 0.0]])
ANAMORPHIC = np.array([[1.0, 0.0], [0.0, 0.37]])
ROTATED = np.array([[math.cos(0.3), -math.sin(0.3)], [math.sin(0.3), math.cos(0.3)]])
FRAMES = {"square": SQUARE, "sheared": SHEARED, "mirrored": MIRRORED, "anamorphic": ANAMORPHIC,
          "rotated": ROTATED}


def grid(size, field, jacobian=SQUARE, centre=(0.0, 0.0)):
    j = np.asarray(jacobian, dtype=np.float64) * (field / size)
    origin = np.asarray(centre) - j @ [(size - 1) / 2, (size - 1) / 2]
    return gorvel.Grid((size, size), j, tuple(origin))


# -- values and their program -------------------------------------------------------------------------

PROGRAMS = [
    (Disc(1.5, (0.25, -2.0)), [1], [0.25, -2.0, 1.5]),
    (Ellipse((2.0, 0.5), (1.0, 0.0), 0.3), [2], [1.0, 0.0, 2.0, 0.5, 0.3]),
    (Polygon([(0, 0), (1, 0), (0, 1), (0, 0)]), [3, 1, 3], [0, 0, 1, 0, 0, 1]),
    (Polygon([[(0, 0), (4, 0), (4, 4), (0, 4)], [(1, 1), (2, 1), (2, 2)]]), [3, 2, 4, 3],
     [0, 0, 4, 0, 4, 4, 0, 4, 1, 1, 2, 1, 2, 2]),
    # A ring still closed once opened, and one of a single point, keep their vertices through the program.
    (Polygon([(0, 0), (1, 0), (0, 1), (0, 0), (0, 0)]), [3, 1, 4], [0, 0, 1, 0, 0, 1, 0, 0]),
    (Polygon([(1, 1)] * 4), [3, 1, 3], [1, 1, 1, 1, 1, 1]),
    (Band((0, 0), (3, 1), 0.5), [4], [0, 0, 3, 1, 0.5]),
    (RegularPolygon(6, 2.0, (1.0, 1.0), 0.1), [5, 6], [2.0, 1.0, 1.0, 0.1]),
    (Empty(), [6], []),
    (Disc(1) | Disc(2) | Disc(3), [1, 1, 1, 10, 3], [0, 0, 1, 0, 0, 2, 0, 0, 3]),
    (Disc(1) & Disc(2), [1, 1, 11, 2], [0, 0, 1, 0, 0, 2]),
    (Disc(1) ^ Disc(2) ^ Disc(3), [1, 1, 1, 12, 3], [0, 0, 1, 0, 0, 2, 0, 0, 3]),
    (Disc(1) - Disc(2), [1, 1, 13], [0, 0, 1, 0, 0, 2]),
    # (a - b) - c is written a - (b | c)
    (Disc(1) - Disc(2) - Disc(3), [1, 1, 1, 10, 2, 13], [0, 0, 1, 0, 0, 2, 0, 0, 3]),
    (Disc(1).shifted(2, 3), [1, 20], [0, 0, 1, 2, 3]),
    (Disc(1).rotated(0.5, (1, 2)), [1, 21], [0, 0, 1, 0.5, 1, 2]),
    (Disc(1).scaled(2), [1, 22], [0, 0, 1, 2, 2, 0, 0]),
    (Disc(1).scaled((2, -1), (1, 1)), [1, 22], [0, 0, 1, 2, -1, 1, 1]),
    (Disc(1).transformed([[1, 2], [3, 4]], (5, 6)), [1, 23], [0, 0, 1, 1, 2, 3, 4, 5, 6]),
    ((Disc(1) | Band((0, 0), (1, 0), 1)).shifted(1, 0) & Disc(2), [1, 4, 10, 2, 20, 1, 11, 2],
     [0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 2]),
]


@pytest.mark.parametrize("region,ops,values", PROGRAMS, ids=[repr(p[0]) for p in PROGRAMS])
def test_program_is_the_postfix_layout(region, ops, values):
    got_ops, got_values = region.program()
    assert got_ops.dtype == np.int64 and got_values.dtype == np.float64
    assert got_ops.tolist() == ops and got_values.tolist() == [float(x) for x in values]
    again = R.from_program(got_ops, got_values)
    assert again == region and hash(again) == hash(region) and again.program()[0].tolist() == ops
    assert pickle.loads(pickle.dumps(region)) == region


def test_values_are_immutable_hashable_and_equal_by_bits():
    d = Disc(1.0, (0.5, 0.5))
    assert d == Disc(1, [0.5, 0.5]) and hash(d) == hash(Disc(1, (0.5, 0.5)))
    assert Disc(1.0, (0.0, 0.0)) != Disc(1.0, (-0.0, 0.0))  # different bits downstream
    assert Disc(1.0) != Ellipse((1.0, 1.0)) and (d | d) != d and d != "Disc"
    assert len({d, Disc(1.0, (0.5, 0.5)), Disc(2.0)}) == 2
    assert copy.copy(d) is d and copy.deepcopy(d) is d
    with pytest.raises(AttributeError):
        d.radius = 2.0
    with pytest.raises(AttributeError):
        d.__init__(3.0)
    with pytest.raises(TypeError, match="subclassed"):
        type("MyDisc", (Disc,), {})
    # A polygon keeps its own read-only copy of the vertices.
    ring = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]])
    p = Polygon(ring)
    ring[0, 0] = 7.0
    assert p.rings[0][0, 0] == 0.0 and not p.rings[0].flags.writeable
    assert p.program()[1][0] == 0.0


def test_long_chains_are_flat_and_deep_ones_need_no_recursion():
    discs = [Disc(0.1, (k, 0)) for k in range(1000)]
    chain = discs[0]
    for d in discs[1:]:
        chain = chain | d
    assert type(chain) is R.Union and len(chain.regions) == 1000 and chain == gorvel.union(discs)
    assert gorvel.union(*discs[:3]) == discs[0] | discs[1] | discs[2]
    both = (discs[0] & discs[1]) & (discs[2] & discs[3])
    assert type(both) is R.Intersection and len(both.regions) == 4
    assert gorvel.union() == Empty() and gorvel.union([discs[5]]) is discs[5]
    deep = Disc(1.0)
    for k in range(20000):
        deep = deep.shifted(1.0, 0.0) if k % 2 else deep.rotated(0.001) - Disc(0.01)
    ops, values = deep.program()
    assert ops.size == deep._size[0] and values.size == deep._size[1]
    assert pickle.loads(pickle.dumps(deep)) == deep and len(repr(deep)) > 0
    assert R.from_program(ops, values) == deep


@pytest.mark.parametrize("combine, flat", [
    (lambda a, b: a - b, lambda first, rest: first - gorvel.union(rest)),
    (lambda a, b: a | b, lambda first, rest: gorvel.union([first] + rest)),
    (lambda a, b: a & b, lambda first, rest: gorvel.intersection([first] + rest)),
    (lambda a, b: a ^ b, lambda first, rest: gorvel.symmetric_difference([first] + rest)),
], ids=["-", "|", "&", "^"])
def test_a_chain_built_one_region_at_a_time_is_the_flat_combination(combine, flat):
    first, rest = Disc(1.0), [Band((0.0, 0.0), (1.0, k * 1e-4), 0.001) for k in range(3000)]
    chain, links = first, []
    for k, r in enumerate(rest):
        chain = combine(chain, r)
        if k in (10, 11):
            links.append(chain)
    same = flat(first, rest)
    assert chain == same and hash(chain) == hash(same) and chain._size == same._size
    assert [a.tobytes() for a in chain.program()] == [a.tobytes() for a in same.program()]
    # A link extended again after the chain went on keeps its own children; so does the new branch.
    branch = combine(links[0], Disc(0.5))
    assert branch == flat(first, rest[:11] + [Disc(0.5)]) and links[1] == flat(first, rest[:12])
    assert chain == same


PARAMETER_REGIONS = [
    Disc(0.7, (0.1, -0.2)),
    Ellipse((0.5, 0.2), (0.1, 0.0), 0.3).scaled((1.5, 0.5), (0.1, 0.1)),
    Polygon([[(0, 0), (1, 0), (0, 1)], [(0.1, 0.1), (0.2, 0.1), (0.1, 0.2)]]).transformed([[1, 0.2], [0, 1]]),
    (Disc(1.0) - gorvel.union([Band((0, 0), (1, 0), 0.02).rotated(0.3, (0.1, 0.0)), RegularPolygon(6, 0.3)]))
    .shifted(0.1, 0.0),
    gorvel.symmetric_difference(Disc(1.0), Disc(1.0, (0.5, 0.0))) & Disc(2.0),
]


@pytest.mark.parametrize("region", PARAMETER_REGIONS, ids=range(len(PARAMETER_REGIONS)))
def test_parameters_name_every_number_of_the_program_and_rebuild_the_region(region):
    names = region.parameters()
    values = region.program()[1]
    assert list(names.values()) == values.tolist() and len(set(names)) == values.size
    assert region.with_parameters(list(names.values())) == region
    assert region.with_parameters(values) == region
    # One parameter moved: that number of the program alone changes, and the composition stays.
    name = list(names)[len(names) // 2]
    moved = region.with_parameters({name: names[name] + 0.015625})
    changed = np.flatnonzero(moved.program()[1] != values)
    assert changed.tolist() == [list(names).index(name)]
    assert np.array_equal(moved.program()[0], region.program()[0])


def test_parameter_names_read_as_the_composition():
    pupil = Disc(1.0) - gorvel.union([Band((0, 0), (1, 0), 0.02), Disc(0.3)])
    assert list(pupil.parameters()) == [
        "a.centre.u", "a.centre.v", "a.radius",
        "b.regions[0].start.u", "b.regions[0].start.v", "b.regions[0].end.u", "b.regions[0].end.v",
        "b.regions[0].width", "b.regions[1].centre.u", "b.regions[1].centre.v", "b.regions[1].radius"]
    assert list(Disc(1.0).rotated(0.2).parameters()) == ["region.centre.u", "region.centre.v", "region.radius",
                                                         "angle", "about.u", "about.v"]


@pytest.mark.parametrize("values, error, words", [
    ({"radius ": 1.0}, ValueError, "names no parameter 'radius '"),
    ({"radius": float("nan")}, ValueError, "values['radius']"),
    ({"radius": -1.0}, ValueError, "radius"),
    ([1.0, 2.0], ValueError, "values must hold 3 numbers"),
    ("abc", TypeError, "values must be a mapping"),
    ([0.0, 0.0, "1"], TypeError, "values[2]"),
])
def test_bad_parameters_are_refused_by_name(values, error, words):
    with pytest.raises(error) as e:
        Disc(1.0).with_parameters(values)
    assert words in str(e.value)


def test_repr_reads_as_the_composition():
    r = (Disc(1.0) - Disc(0.3)) | Band((0, 0), (1, 0), 0.1).rotated(0.5)
    assert repr(r) == ("(Disc(1.0) - Disc(0.3)) | Band((0.0, 0.0), (1.0, 0.0), 0.1).rotated(0.5)")
    assert repr(Disc(2.0, (1.0, 0.0)).scaled((1.0, 2.0))) == "Disc(2.0, centre=(1.0, 0.0)).scaled((1.0, 2.0))"
    many = gorvel.union([Disc(1.0, (k, 0)) for k in range(100)])
    assert repr(many).endswith("... 94 more") and len(repr(many)) < 400
    assert repr(Polygon(np.arange(100.0).reshape(50, 2) ** 2)) == \
        "Polygon(<1 ring, 50 vertices>)"


def test_polygon_takes_rings_as_arrays_sequences_and_array_likes():
    class Vertices:
        def __array__(self, dtype=None, copy=None):
            return np.array([[0.0, 0.0], [2.0, 0.0], [0.0, 2.0]])

    square = [(0, 0), (1, 0), (1, 1), (0, 1)]
    assert Polygon(Vertices()) == Polygon([(0, 0), (2, 0), (0, 2)])
    assert Polygon(np.array(square)) == Polygon(square) == Polygon([square]) == Polygon(square + [square[0]])
    assert Polygon(np.array([square, square])).rings[1].shape == (4, 2)
    assert len(Polygon([np.array(square), [(5, 5), (6, 5), (6, 6)]]).rings) == 2
    # Rings of one size as one (k, n, 2) array: checked at once, the same region.
    closed = np.array([square + [square[0]], [(2, 2), (3, 2), (3, 3), (2, 3), (2, 2)]], dtype=float)
    assert Polygon(closed) == Polygon([square, [(2, 2), (3, 2), (3, 3), (2, 3)]])
    closed[1, 2, 0] = np.nan
    with pytest.raises(ValueError, match=r"^rings\[1\] holds a vertex that is not finite"):
        Polygon(closed)


BAD = [
    (lambda: Disc(-1.0), ValueError, "radius"),
    (lambda: Disc(float("nan")), ValueError, "radius"),
    (lambda: Disc(float("inf")), ValueError, "radius"),
    (lambda: Disc("1"), TypeError, "radius"),
    (lambda: Disc(1.0, (0.0, float("inf"))), ValueError, r"centre\[1\]"),
    (lambda: Disc(1.0, {0.0, 1.0}), TypeError, "centre"),
    (lambda: Disc(1.0, (0.0,)), ValueError, "centre"),
    (lambda: Ellipse((1.0, -2.0)), ValueError, r"semi_axes\[1\]"),
    (lambda: Ellipse(1.0), TypeError, "semi_axes"),
    (lambda: Ellipse((1.0, 1.0), angle=float("nan")), ValueError, "angle"),
    (lambda: Polygon([(0, 0), (1, 0), (1, float("nan"))]), ValueError, "rings"),
    (lambda: Polygon([[(0, 0), (1, 0), (1, 1)], [(0, 0), (1, float("inf")), (2, 2)]]), ValueError, r"rings\[1\]"),
    (lambda: Polygon([(0, 0), (1, 0)]), ValueError, "rings"),
    (lambda: Polygon([]), ValueError, "rings"),
    # Empty blocks of rings: no ring at all, and rings of no vertex.
    (lambda: Polygon(np.zeros((0, 0, 2))), ValueError, "rings must hold at least one ring"),
    (lambda: Polygon(np.zeros((2, 0, 2))), ValueError, r"rings\[0\] needs at least 3"),
    (lambda: Polygon("square"), TypeError, "rings"),
    (lambda: Polygon({"a": 1}), TypeError, "rings"),
    (lambda: Polygon(None), TypeError, "rings"),
    (lambda: Polygon(np.zeros((4, 3))), ValueError, "rings"),
    (lambda: Polygon(np.ma.masked_array(np.zeros((4, 2)))), TypeError, "rings"),
    (lambda: gorvel.coverage(grid(8, 2.0), Disc(1e300)), ValueError, "region does not map"),
    (lambda: Polygon([(0, 0), (1, 0), (1, 1j)]), TypeError, "rings"),
    (lambda: Band((0, 0), (0, 0), 1.0), ValueError, "end"),
    (lambda: Band((0, 0), (1, 0), 0.0), ValueError, "width"),
    (lambda: Band((0, 0), (1, 0), -1.0), ValueError, "width"),
    (lambda: Band((0, 0), 1.0, 1.0), TypeError, "end"),
    (lambda: RegularPolygon(2, 1.0), ValueError, "sides"),
    (lambda: RegularPolygon(3.0, 1.0), TypeError, "sides"),
    (lambda: RegularPolygon(10**12, 1.0), ValueError, "sides"),
    (lambda: RegularPolygon(5, -1.0), ValueError, "radius"),
    (lambda: RegularPolygon(5, 1.0, rotation=float("inf")), ValueError, "rotation"),
    (lambda: Disc(1).shifted(float("nan"), 0), ValueError, "du"),
    (lambda: Disc(1).shifted(0, "1"), TypeError, "dv"),
    (lambda: Disc(1).rotated(float("inf")), ValueError, "angle"),
    (lambda: Disc(1).transformed([[1.0, 0.0], [2.0]]), ValueError, r"matrix\[1\] must be a pair \(m10, m11\), got 1"),
    (lambda: Disc(1).transformed([[1.0, 2.0], [2.0, 4.0]]), ValueError, "matrix must be invertible"),
    (lambda: Disc(1).rotated(1.0, about=(0, float("nan"))), ValueError, r"about\[1\]"),
    (lambda: Disc(1).scaled(0.0), ValueError, "factor"),
    (lambda: Disc(1).scaled((1.0, 0.0)), ValueError, r"factor\[1\]"),
    (lambda: Disc(1).scaled(float("nan")), ValueError, "factor"),
    (lambda: Disc(1).scaled((1.0, 2.0, 3.0)), ValueError, "factor"),
    (lambda: Disc(1).transformed([[1, 2], [2, 4]]), ValueError, "matrix"),
    (lambda: Disc(1).transformed([[1e200, 0], [0, 1e200]]), ValueError, "matrix"),
    (lambda: Disc(1).transformed([[1, 0], [0, float("nan")]]), ValueError, r"matrix\[1\]\[1\]"),
    (lambda: Disc(1).transformed([1, 0, 0, 1]), ValueError, "matrix"),
    (lambda: Disc(1).transformed([1, 0]), TypeError, r"matrix\[0\]"),
    (lambda: Disc(1).transformed(np.eye(3)), ValueError, "matrix"),
    (lambda: gorvel.intersection(), ValueError, "regions"),
    (lambda: gorvel.union([Disc(1), 3]), TypeError, r"regions\[1\]"),
    (lambda: gorvel.union("ab"), TypeError, "regions"),
    (lambda: Disc(1) | 3, TypeError, "unsupported operand"),
    (lambda: R.from_program([1, 13], [0, 0, 1]), ValueError, "malformed"),
    (lambda: R.from_program([99], []), ValueError, "malformed"),
    (lambda: R.from_program([1.5], [0, 0, 1]), TypeError, "ops must hold integers"),
    (lambda: R.from_program(["1"], [0, 0, 1]), TypeError, "ops must hold integers"),
    (lambda: R.from_program([1], [0, 0, -1]), ValueError, "radius"),
    (lambda: gorvel.coverage(np.zeros((4, 4)), Disc(1)), TypeError, "target"),
    (lambda: gorvel.coverage(grid(8, 2.0), shapely.Point(0, 0).buffer(1)), TypeError, "region"),
    (lambda: gorvel.coverage(grid(8, 2.0), Disc(1), threads=0), ValueError, "threads"),
    (lambda: gorvel.coverage(grid(8, 2.0), Disc(1), out=np.zeros((8, 8), np.float32)), TypeError, "out"),
    (lambda: gorvel.coverage(grid(8, 2.0), Disc(1), out=np.zeros((8, 7))), ValueError, "out"),
    (lambda: gorvel.coverage(grid(8, 2.0), Disc(1), out=np.zeros((8, 16))[:, ::2]), ValueError, "out"),
]


@pytest.mark.xfail(strict=True, reason="a turned ellipse thinner than about 1e-16 of its length reads garbage "
                                      "(found by tools/fuzz.py; the area drifts from an axis ratio of about 1e-8)")
@pytest.mark.parametrize("semi_axes", [(1e-20, 1.0), (1.0, 1e-20), (1e-300, 1.0)])
def test_a_thin_turned_ellipse_covers_its_area(semi_axes):
    thin = Ellipse(semi_axes, (0.0, 0.5), 0.4)
    field = gorvel.Grid((40, 40), np.eye(2) * 0.055, (-1.1, -0.6))
    assert thin.area <= 1e-19 and gorvel.coverage(field, thin).max() <= 1e-15


@pytest.mark.parametrize("region", [Disc(1.0).scaled(1e199), Disc(1.0) | Polygon([(0, 0), (1, 0), (0, 1)]).scaled(1e199)])
def test_an_empty_record_reads_nothing_whatever_the_region(region):
    # Its index, sized by no footprint, took the huge sides' overflowing product and asked for more cells
    # than a vector holds.
    empty = gorvel.Grid((0, 9), np.eye(2)).pixels()
    assert gorvel.coverage(empty, region).shape == (0, 9)


@pytest.mark.parametrize("call,error,name", BAD)
def test_bad_regions_are_refused_by_name(call, error, name):
    with pytest.raises(error, match=f"^{name}"):
        call()


@native
def test_coverage_refuses_an_out_over_the_records_memory():
    p = grid(8, 2.0).pixels()
    u = p.u.copy()
    record = gorvel.Pixels(u, p.v, p.x, p.y, p.dudx, p.dudy, p.dvdx, p.dvdy)
    with pytest.raises(ValueError, match="^out shares memory"):
        gorvel.coverage(record, Disc(1), out=u)


# -- exact coverage ---------------------------------------------------------------------------------

def worst(got, want):
    assert got.shape == want.shape and np.all((got >= 0) & (got <= 1))
    return float(np.abs(got - want).max())


# Square pixels of 1/16: every pixel edge and these centres are exact doubles, as photutils sees them.
PITCH = 1.0 / 16
PHOTUTILS_DISCS = [
    ("through pixel corners (3-4-5)", (0.0, 0.0), 5 * PITCH),
    ("tangent to pixel sides", (0.5 * PITCH, 0.5 * PITCH), 4.5 * PITCH),
    ("smaller than a pixel, inside one", (0.25 * PITCH, 0.1 * PITCH), 0.2 * PITCH),
    ("smaller than a pixel, across a corner", (0.5 * PITCH, 0.5 * PITCH), 0.3 * PITCH),
    ("larger than the image", (0.1, -0.05), 3.0),
    ("generic", (0.0123, -0.0456), 1.1234),
    ("through the image corner", (-20 * PITCH, -20 * PITCH), 0.5),
]


def photutils_disc(size, centre, r):
    """photutils' exact overlap on the size x size grid of pitch PITCH centred on the origin."""
    half = size / 2 * PITCH
    return circular_overlap_grid(-half - centre[0], half - centre[0], -half - centre[1], half - centre[1],
                                 size, size, r, 1, 1)


def test_the_sheared_pixel_reference_agrees_with_photutils_and_the_analytic_area():
    size = 24
    g = gorvel.Grid((size, size), [[PITCH, 0.0], [0.0, PITCH]], (-(size - 1) / 2 * PITCH, -(size - 1) / 2 * PITCH))
    for _, centre, r in PHOTUTILS_DISCS[:4]:
        assert np.abs(exact_coverage(g, [(1, None, disc(centre, r))]) - photutils_disc(size, centre, r)).max() <= 2e-14
    for frame in ("sheared", "mirrored"):
        h = grid(24, 2.4, FRAMES[frame])
        got = exact_coverage(h, [(1, None, ellipse((0.1, 0.0), (0.7, 0.4), 0.5))]).sum()
        assert abs(got * abs(np.linalg.det(h.jacobian)) - math.pi * 0.28) <= 1e-14


@pytest.mark.filterwarnings("ignore:the region .* same units:RuntimeWarning")
@native
@pytest.mark.parametrize("name,centre,r", PHOTUTILS_DISCS, ids=[c[0] for c in PHOTUTILS_DISCS])
def test_discs_on_square_pixels_match_photutils_exact_overlap(name, centre, r):
    size = 40
    g = gorvel.Grid((size, size), [[PITCH, 0.0], [0.0, PITCH]], (-(size - 1) / 2 * PITCH, -(size - 1) / 2 * PITCH))
    got = gorvel.coverage(g, Disc(r, centre))
    assert worst(got, photutils_disc(size, centre, r)) <= 1e-12
    if name.startswith("generic"):
        assert abs(got.sum() * PITCH * PITCH - math.pi * r * r) <= 1e-12 * math.pi * r * r


DISCS = [
    ("generic", (0.031, -0.017), 0.77),
    ("smaller than a pixel", (0.2, 0.1), 0.004),
    ("larger than the image", (0.0, 0.0), 5.0),
    ("crossing the image edge", (1.1, 0.3), 0.5),
]


@pytest.mark.filterwarnings("ignore:the region .* same units:RuntimeWarning")
@native
@pytest.mark.parametrize("frame", FRAMES, ids=list(FRAMES))
@pytest.mark.parametrize("name,centre,r", DISCS, ids=[c[0] for c in DISCS])
def test_discs_on_any_footprint_are_the_exact_clip(frame, name, centre, r):
    g = grid(48, 2.4, FRAMES[frame], (0.01, 0.02))
    got = gorvel.coverage(g, Disc(r, centre))
    assert worst(got, exact_coverage(g, [(1, None, disc(centre, r))])) <= 1e-12


@native
@pytest.mark.parametrize("frame", ["square", "sheared", "mirrored", "anamorphic"])
def test_ellipses_at_many_angles_are_the_exact_clip(frame):
    g = grid(40, 2.4, FRAMES[frame])
    for angle in (0.0, 0.3, math.pi / 4, 1.2, math.pi / 2, 2.9, -0.7):
        region = Ellipse((0.9, 0.35), (0.05, -0.03), angle)
        got = gorvel.coverage(g, region)
        assert worst(got, exact_coverage(g, [(1, None, ellipse((0.05, -0.03), (0.9, 0.35), angle))])) <= 1e-12
        if frame != "anamorphic":  # there the image is narrower than the ellipse
            pixel = abs(np.linalg.det(g.jacobian))
            assert abs(got.sum() * pixel - math.pi * 0.9 * 0.35) <= 1e-12 * math.pi * 0.9 * 0.35


@native
def test_transformed_discs_are_ellipses():
    g = grid(40, 2.4, SHEARED)
    by_matrix = Disc(0.5, (0.1, 0.0)).transformed([[1.6, 0.3], [0.0, 0.8]], about=(0.1, 0.0))
    # M = R(t) diag(a, b) for the singular values of [[1.6, 0.3], [0, 0.8]]
    u, s, vt = np.linalg.svd(np.array([[1.6, 0.3], [0.0, 0.8]]))
    angle = math.atan2(u[1, 0], u[0, 0])
    want = exact_coverage(g, [(1, None, ellipse((0.1, 0.0), 0.5 * s, angle))])
    assert worst(gorvel.coverage(g, by_matrix), want) <= 1e-12
    scaled = Disc(0.5).scaled((1.5, -0.6)).shifted(0.05, 0.05)
    want = exact_coverage(g, [(1, None, ellipse((0.05, 0.05), (0.75, 0.3), 0.0))])
    assert worst(gorvel.coverage(g, scaled), want) <= 1e-12


def two_disc_cases():
    c = (0.013, -0.021)
    inside = Disc(0.4, (c[0] + 0.5, c[1]))  # tangent to the rim from inside
    return [
        ("concentric annulus", Disc(0.9, c) - Disc(0.3, c), [(1, None, disc(c, 0.9)), (-1, None, disc(c, 0.3))]),
        ("identical union", Disc(0.9, c) | Disc(0.9, c), [(1, None, disc(c, 0.9))]),
        ("identical difference", Disc(0.9, c) - Disc(0.9, c), []),
        ("identical xor", Disc(0.9, c) ^ Disc(0.9, c), []),
        ("identical intersection", Disc(0.9, c) & Disc(0.9, c), [(1, None, disc(c, 0.9))]),
        ("tangent inside, difference", Disc(0.9, c) - inside,
         [(1, None, disc(c, 0.9)), (-1, None, disc((c[0] + 0.5, c[1]), 0.4))]),
        ("tangent outside, union", Disc(0.5, (-0.5, 0.0)) | Disc(0.5, (0.5, 0.0)),
         [(1, None, disc((-0.5, 0.0), 0.5)), (1, None, disc((0.5, 0.0), 0.5))]),
        ("tangent outside, intersection", Disc(0.5, (-0.5, 0.0)) & Disc(0.5, (0.5, 0.0)), []),
    ]


@native
@pytest.mark.parametrize("frame", ["square", "sheared", "mirrored"])
@pytest.mark.parametrize("name,region,terms", two_disc_cases(), ids=[c[0] for c in two_disc_cases()])
def test_degenerate_pairs_of_discs(frame, name, region, terms):
    g = grid(40, 2.4, FRAMES[frame])
    want = exact_coverage(g, terms) if terms else np.zeros(g.shape)
    assert worst(gorvel.coverage(g, region), want) <= 1e-12


def _square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def polygon_cases():
    bow = [(-0.8, -0.6), (0.8, 0.6), (0.8, -0.6), (-0.8, 0.6)]
    left, right = _square(-0.7, -0.5, 0.0, 0.5), _square(0.0, -0.5, 0.7, 0.5)
    return [
        ("sharing an edge exactly", Polygon(left) | Polygon(right), shapely.box(-0.7, -0.5, 0.7, 0.5)),
        ("sharing an edge, difference", Polygon(_square(-0.7, -0.5, 0.7, 0.5)) - Polygon(right),
         shapely.box(-0.7, -0.5, 0.0, 0.5)),
        ("overlapping arms", Band((-0.9, 0.0), (0.9, 0.0), 0.1) | Band((0.0, -0.9), (0.0, 0.9), 0.1)
         | Band((-0.6, -0.6), (0.6, 0.6), 0.07),
         shapely.union_all([shapely.box(-0.9, -0.05, 0.9, 0.05), shapely.box(-0.05, -0.9, 0.05, 0.9),
                            shapely.LineString([(-0.6, -0.6), (0.6, 0.6)]).buffer(0.035, cap_style="flat")])),
        ("bow-tie is two triangles", Polygon(bow), shapely.Polygon([(-0.8, -0.6), (0, 0), (-0.8, 0.6)]).union(
            shapely.Polygon([(0.8, 0.6), (0, 0), (0.8, -0.6)]))),
        ("holes and islands", Polygon([_square(-0.9, -0.9, 0.9, 0.9), _square(-0.6, -0.6, 0.6, 0.6),
                                       _square(-0.3, -0.3, 0.3, 0.3)]),
         shapely.box(-0.9, -0.9, 0.9, 0.9).difference(shapely.box(-0.6, -0.6, 0.6, 0.6)).union(
             shapely.box(-0.3, -0.3, 0.3, 0.3))),
        ("xor of crossing squares", Polygon(_square(-0.5, -0.5, 0.3, 0.3)) ^ Polygon(_square(-0.3, -0.3, 0.5, 0.5)),
         shapely.box(-0.5, -0.5, 0.3, 0.3).symmetric_difference(shapely.box(-0.3, -0.3, 0.5, 0.5))),
        ("empty intersection", Polygon(left) & Polygon(_square(0.1, 0.1, 0.2, 0.2)), shapely.Polygon()),
        ("hexagon minus arms", RegularPolygon(6, 0.8, (0.01, 0.0), 0.2) - Band((-1, 0.01), (1, 0.01), 0.05),
         shapely.Polygon([(0.01 + 0.8 * math.cos(0.2 + k * math.pi / 3), 0.8 * math.sin(0.2 + k * math.pi / 3))
                          for k in range(6)]).difference(shapely.box(-1, -0.015, 1, 0.035))),
    ]


@native
@pytest.mark.parametrize("frame", ["square", "sheared", "mirrored"])
@pytest.mark.parametrize("name,region,shape", polygon_cases(), ids=[c[0] for c in polygon_cases()])
def test_polygon_compositions_are_shapelys_exact_clip(frame, name, region, shape):
    g = grid(40, 2.2, FRAMES[frame])
    want = exact_coverage(g, [(1, shape, None)])
    assert worst(gorvel.coverage(g, region), want) <= 1e-12


def arc_and_polygon_cases():
    c, r = (0.0, 0.0), 0.8
    arm = shapely.box(-1.0, -0.04, 0.0, 0.04)
    return [
        # disc - arm = disc - (disc ∩ arm)
        ("arm ending exactly on the rim", Disc(r, c) - Band((-r, 0.0), (0.0, 0.0), 0.08),
         [(1, None, disc(c, r)), (-1, shapely.box(-r, -0.04, 0.0, 0.04), disc(c, r))]),
        ("arm crossing the rim", Disc(r, c) - Band((-1.0, 0.0), (0.0, 0.0), 0.08),
         [(1, None, disc(c, r)), (-1, arm, disc(c, r))]),
        ("square with vertices exactly on the arc", Disc(1.0) & Polygon(_square(-0.6, -0.8, 0.6, 0.8)),
         [(1, shapely.box(-0.6, -0.8, 0.6, 0.8), disc((0, 0), 1.0))]),
        ("disc union polygon", Disc(0.5, (0.2, 0.0)) | Polygon(_square(-0.8, -0.3, 0.1, 0.3)),
         [(1, None, disc((0.2, 0.0), 0.5)), (1, shapely.box(-0.8, -0.3, 0.1, 0.3), None),
          (-1, shapely.box(-0.8, -0.3, 0.1, 0.3), disc((0.2, 0.0), 0.5))]),
        ("ellipse minus a band", Ellipse((0.9, 0.5), angle=0.4) - Band((-1, 0.1), (1, 0.1), 0.1),
         [(1, None, ellipse((0, 0), (0.9, 0.5), 0.4)),
          (-1, shapely.box(-1, 0.05, 1, 0.15), ellipse((0, 0), (0.9, 0.5), 0.4))]),
    ]


@native
@pytest.mark.parametrize("frame", ["square", "sheared", "mirrored", "anamorphic"])
@pytest.mark.parametrize("name,region,terms", arc_and_polygon_cases(), ids=[c[0] for c in arc_and_polygon_cases()])
def test_arcs_meeting_polygons(frame, name, region, terms):
    g = grid(48, 2.2, FRAMES[frame])
    assert worst(gorvel.coverage(g, region), exact_coverage(g, terms)) <= 1e-12


UNIT_SLIPS = [
    # A region in pixel units on a grid in metres, or a radius given for a diameter, and the other way round.
    (Disc(1.0, (300.0, 0.0)), "wholly outside the grid: every pixel reads 0"),
    (Disc(300.0), "covers the whole grid: every pixel reads 1"),
    (Disc(0.01, (0.3, 0.2)), "smaller than one pixel of the grid"),
]


@native
@pytest.mark.parametrize("region, message", UNIT_SLIPS, ids=[m.split(":")[0] for _, m in UNIT_SLIPS])
def test_a_region_whose_units_look_wrong_beside_the_grid_warns_at_the_callers_line(region, message):
    g = grid(16, 2.0)
    with pytest.warns(RuntimeWarning, match=message + r" \(are the region and the grid in the same units\?\)") as w:
        got = gorvel.coverage(g, region)
    assert w[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # A window, where any of these is normal, does not warn: the same bits.
        window = gorvel.coverage(g.window(slice(1, 16), slice(0, 16)), region)
    assert np.array_equal(window.view(np.uint64), got[1:].view(np.uint64))


@native
def test_what_is_meant_does_not_warn():
    g = grid(16, 2.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # An empty region, a region of no area, a region of a few pixels, a single pixel covered.
        assert not gorvel.coverage(g, Disc(1.0) - Disc(1.0)).any()
        assert not gorvel.coverage(g, Disc(0.0)).any()
        assert gorvel.coverage(g, Disc(0.2)).sum() > 0.0
        assert gorvel.coverage(gorvel.Grid((1, 1), [[0.1, 0.0], [0.0, 0.1]]), Disc(1.0))[0, 0] == 1.0
        assert gorvel.coverage(gorvel.Grid((1, 8), [[0.1, 0.0], [0.0, 0.1]]), Disc(0.01)).sum() > 0.0


def beside(edge, side):
    """A square box of the shape plane whose `side` ("left", ...) is at `edge` and that lies beyond it."""
    lo, hi = (edge - 2.0, edge) if side in ("left", "below") else (edge, edge + 2.0)
    return (lo, 0.5, hi, 1.5) if side in ("left", "right") else (0.5, lo, 1.5, hi)


@native
@pytest.mark.parametrize("side,edge", [("left", -0.5), ("right", 3.5), ("below", -0.5), ("above", 2.5)])
def test_the_whole_image_warning_needs_the_box_strictly_beyond_a_pixel_edge(side, edge):
    # Unit pixels centred on the integers: the image spans [-0.5, 3.5] x [-0.5, 2.5].
    g = gorvel.Grid((3, 4), np.eye(2), (0.0, 0.0))
    away = -math.inf if side in ("left", "below") else math.inf
    for at, warns in ((edge, False), (math.nextafter(edge, away), True)):
        umin, vmin, umax, vmax = beside(at, side)
        square = Polygon([(umin, vmin), (umax, vmin), (umax, vmax), (umin, vmax)])
        assert square.bounds == (umin, vmin, umax, vmax)
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            got = gorvel.coverage(g, square)
            gorvel.coverage(g.window(slice(1, 3), slice(1, 4)), square)  # a window: never
        assert [w.category for w in seen] == [RuntimeWarning] * warns
        assert not got.any()


def test_a_warning_hook_sees_the_finished_output_and_foreign_nodes_are_refused():
    g = grid(16, 2.0)
    out = np.full(g.shape, 7.0)
    seen = []
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = lambda *args, **kwargs: seen.append(out.copy())
        gorvel.coverage(g, Disc(1.0, (300.0, 0.0)), out=out)
    assert len(seen) == 1 and not seen[0].any()

    class Impostor(Disc):
        __module__ = R.__name__  # slips past the subclass guard, not past the program's

    with pytest.raises(TypeError, match="^region"):
        gorvel.coverage(g, Impostor(1.0))
    with pytest.raises(TypeError, match="^region holds"):
        gorvel.coverage(g, Disc(1.0) | Impostor(1.0))


def lattice(n, pitch, r, offset):
    """An n x n lattice of discs (pitch apart, radius r < pitch / 2) as one union of n^2 leaves."""
    return gorvel.union([Disc(r, (offset[0] + i * pitch, offset[1] + k * pitch)) for i in range(n) for k in range(n)])


@native
def test_a_region_of_ten_thousand_pieces_is_exact_on_every_pixel():
    # Pads 2 pixels apart at the same place in every 2 x 2 block: the reference of
    # one block, tiled, is the whole image's.
    p = 1.0 / 64
    g = gorvel.Grid((200, 200), [[p, 0.0], [0.0, p]], (0.0, 0.0))
    region = lattice(100, 2 * p, 0.8 * p, (0.3 * p, 0.7 * p))
    got = gorvel.coverage(g, region)
    block = gorvel.Grid((4, 4), [[p, 0.0], [0.0, p]], (-p, -p))
    one = exact_coverage(block, [(1, None, disc((0.3 * p, 0.7 * p), 0.8 * p))])
    want = np.zeros((202, 202))
    for i in range(100):
        for k in range(100):
            want[2 * k:2 * k + 4, 2 * i:2 * i + 4] += one
    assert worst(got, want[1:201, 1:201]) <= 1e-12
    area = 10000 * math.pi * (0.8 * p) ** 2
    assert abs(got.sum() * p * p - area) <= 1e-12 * area


# -- one value per pixel, whatever the split ---------------------------------------------------------

def sample_region():
    arms = gorvel.union([Band((0, 0), (1.2 * math.cos(a), 1.2 * math.sin(a)), 0.03) for a in (0.2, 1.9, 3.5, 5.0)])
    return (Disc(1.0, (0.01, 0.02)) - Disc(0.3, (0.01, 0.02)) - arms) | Ellipse((0.1, 0.05), (0.8, 0.8), 0.3)


@native
def test_windows_threads_and_dask_blocks_give_the_whole_images_bits():
    g = grid(150, 2.3, SHEARED)
    region = sample_region()
    whole = gorvel.coverage(g, region, threads=1)
    for threads in (2, 3, 7):
        assert_same_bits(gorvel.coverage(g, region, threads=threads), whole)
    for rows, cols in ((slice(10, 50), slice(3, 140)), (slice(1, 2), slice(0, 150)), (slice(77, 150), slice(149, 150))):
        assert_same_bits(gorvel.coverage(g.window(rows, cols), region, threads=3), whole[rows, cols])
    out = np.full(g.shape, 7.0)
    assert gorvel.coverage(g, region, out=out) is out
    assert_same_bits(out, whole)
    chunked = pytest.importorskip("gorvel.dask").chunked
    blocks = chunked(gorvel.coverage, g, region, chunks=(40, 64)).compute(scheduler="threads")
    assert_same_bits(blocks, whole)
    # A block that the region misses is normal; a whole image it misses is warned about once.
    small = Disc(0.01, (0.5, 0.5))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        chunked(gorvel.coverage, g, small, chunks=32).compute(scheduler="threads")
    with pytest.warns(RuntimeWarning, match="wholly outside"):
        chunked(gorvel.coverage, g, small.shifted(100.0, 0.0), chunks=32)


@native
def test_every_floating_point_mode_gives_the_same_bits():
    assert_same_in_every_fp_mode("""
        image = gorvel.Grid((60, 60), [[0.04, 0.005], [-0.002, 0.037]], (-1.2, -1.1))
        region = (gorvel.Disc(1.0) - gorvel.Disc(0.3)) | gorvel.Ellipse((0.2, 0.1), (0.9, 0.0), 0.4)
        region = region - gorvel.Band((0, 0), (1, 1), 0.05)
        record = image.pixels()
        calls = [lambda t: gorvel.coverage(image, region, threads=t),
                 lambda t: gorvel.coverage(record, region, threads=t)]
    """)


# Concentric circles 0.0045 apart, combined in chains 200 deep: a pixel that
# no circle crosses reads exactly the chain's value at its radius.
DEEP_RADII = 0.1 + 0.0045 * np.arange(200)
DEEP_CHAINS = {
    "nested differences": (lambda region, disc, k: disc - region, lambda below, inside, k: inside and not below),
    "alternating & and |": (lambda region, disc, k: region & disc if k % 2 else region | disc,
                            lambda below, inside, k: (below and inside) if k % 2 else (below or inside)),
    "symmetric differences": (lambda region, disc, k: region ^ disc, lambda below, inside, k: below != inside),
}


@native
@pytest.mark.parametrize("chain", sorted(DEEP_CHAINS))
def test_a_deep_chain_reads_its_value_wherever_no_curve_passes(chain):
    combine, rule = DEEP_CHAINS[chain]
    region = Disc(DEEP_RADII[0])
    for k in range(1, len(DEEP_RADII)):
        region = combine(region, Disc(DEEP_RADII[k]), k)
    g = gorvel.Grid.from_pitch((400, 400), 0.0055)
    p = g.pixels()
    rho = np.hypot(p.u, p.v)
    reach = 0.0055 * math.sqrt(0.5) * 1.001
    gaps = np.abs(rho[..., None] - DEEP_RADII).min(axis=-1)
    clear = gaps > reach
    expected = np.zeros(rho.shape, dtype=bool)
    for index in np.ndindex(rho.shape):
        if clear[index]:
            value = bool(rho[index] < DEEP_RADII[0])
            for k in range(1, len(DEEP_RADII)):
                value = rule(value, bool(rho[index] < DEEP_RADII[k]), k)
            expected[index] = value
    assert clear.sum() > 10000
    for out in (gorvel.coverage(g, region), gorvel.coverage(p, region)):
        assert_same_bits(out[clear], expected[clear].astype(np.float64))


@serial
@native
def test_ctrl_c_stops_a_long_region_call():
    out = interrupt("""
        import numpy as np, gorvel
        g = gorvel.Grid.from_pitch((16384, 16384), 2.2 / 16384)
        region = gorvel.union([gorvel.Disc(0.004, (0.01 * i - 1, 0.01 * k - 1)) for i in range(200) for k in range(200)])
        region = gorvel.Disc(1.0) - region
        out = np.empty(g.shape)
        print("started", flush=True)
        try:
            for _ in range(100):
                gorvel.coverage(g, region, out=out, threads=2)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", 0)
            raise SystemExit(3)
    """)
    assert out.split() == ["KeyboardInterrupt", "0"]


@serial
@native
@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_is_answered_inside_a_cell_of_thousands_of_arcs(threads):
    # Every disc crosses the cells at the origin: each of them is minutes of
    # work, so the interrupt must be answered from inside a cell (by the
    # calling thread, or while it waits for a worker's band).
    out = interrupt(f"""
        import math, time, gorvel
        g = gorvel.Grid.from_pitch((4, 4), 0.01)
        region = gorvel.union([gorvel.Disc(1e-3 + 1e-5 * k, (1e-4 * math.cos(k), 1e-4 * math.sin(k)))
                               for k in range(10000)])
        print("started", flush=True)
        start = time.perf_counter()
        try:
            gorvel.coverage(g, region, threads={threads})
        except KeyboardInterrupt:
            print("KeyboardInterrupt", time.perf_counter() - start)
            raise SystemExit(3)
    """)
    word, seconds = out.split()
    # Sent after half a second; the bound only allows for a loaded machine.
    assert word == "KeyboardInterrupt" and float(seconds) < 10.0


# -- records ---------------------------------------------------------------------------------------

@native_records
@pytest.mark.parametrize("frame", ["square", "sheared", "mirrored", "anamorphic"])
def test_records_are_the_exact_clip_about_each_centre(frame):
    rng = np.random.default_rng(3)
    base = grid(40, 2.4, FRAMES[frame]).pixels()
    scale = rng.uniform(0.6, 1.5, base.shape)
    p = gorvel.Pixels(base.u + rng.uniform(-0.01, 0.01, base.shape), base.v, base.x, base.y,
                      base.dudx * scale, base.dudy, base.dvdx * scale[::-1], base.dvdy * scale)
    for region, terms in ((Disc(0.8, (0.02, 0.0)), [(1, None, disc((0.02, 0.0), 0.8))]),
                          (Ellipse((0.9, 0.4), angle=1.1), [(1, None, ellipse((0, 0), (0.9, 0.4), 1.1))]),
                          arc_and_polygon_cases()[1][1:]):
        assert worst(gorvel.coverage(p, region), exact_coverage(p, terms)) <= 1e-12


@native_records
def test_record_path_and_grid_path_agree_and_singular_pixels_read_nan():
    g = grid(64, 2.3, SHEARED)
    region = sample_region()
    on_grid = gorvel.coverage(g, region)
    on_record = gorvel.coverage(g.pixels(), region)
    assert np.abs(on_grid - on_record).max() <= 1e-12
    p = gorvel.Pixels([0.0, 0.0, np.nan], [0.0, 0.0, 0.0], 0.0, 0.0, [0.01, 0.0, 0.01], 0.0, 0.0, [0.01, 0.0, 0.01])
    got = gorvel.coverage(p, Disc(1.0))
    assert got[0] == 1.0 and np.isnan(got[1]) and np.isnan(got[2])

@pytest.mark.filterwarnings("ignore:the region .* same units:RuntimeWarning")
@native_records
def test_record_pixels_at_the_ends_of_the_doubles_read_the_grid_value_or_nan_where_it_refuses():
    # What a Grid refuses by name (a determinant that overflows, a region beyond its pixel units),
    # a record's pixel reads as NaN; elsewhere the two paths agree, also where a curve round the
    # footprint's centre is too small for the frame's rounding (a radius of 1 in a footprint of 1e20).
    with pytest.raises(ValueError, match="jacobian"):
        gorvel.Grid((1, 1), [[1e300, 0.0], [0.0, 1e300]])
    assert np.isnan(gorvel.coverage(gorvel.Pixels(0.0, 0.0, 0.0, 0.0, 1e300, 0.0, 0.0, 1e300), Disc(1.0)))
    triangle = Polygon([(0.0, 0.0), (1e300, 0.0), (0.0, 1e300)])
    for size in (1.0, 1e10, 1e17, 1e20, 1e150):
        grid = gorvel.Grid((1, 1), [[size, 0.0], [0.0, size]], (0.0, 0.0))
        record = grid.pixels()
        for region in (Disc(1.0), Ellipse((1.0, 2.0)), Disc(size / 4) - Disc(1.0), triangle):
            try:
                expected = gorvel.coverage(grid, region)[0, 0]
            except ValueError:
                expected = np.nan
            got = gorvel.coverage(record, region)[0]
            assert (np.isnan(expected) and np.isnan(got)) or abs(got - expected) <= 1e-12, (size, region)


@native_records
def test_ten_thousand_pieces_on_a_record():
    p = 1.0 / 64
    g = gorvel.Grid((200, 200), [[p, 0.0], [0.0, p]], (0.0, 0.0))
    region = lattice(100, 2 * p, 0.8 * p, (0.3 * p, 0.7 * p))
    on_grid = gorvel.coverage(g, region)
    assert np.abs(gorvel.coverage(g.pixels(), region) - on_grid).max() <= 1e-12


# -- area, bounds, outline ---------------------------------------------------------------------------

@native_area
def test_area_bounds_and_outline():
    assert Disc(2.0).area == pytest.approx(4 * math.pi, rel=1e-14)
    assert Ellipse((2.0, 0.5), angle=0.3).area == pytest.approx(math.pi, rel=1e-14)
    assert (Disc(1.0) - Disc(0.5)).area == pytest.approx(0.75 * math.pi, rel=1e-14)
    assert (Disc(1.0) & Disc(1.0).shifted(3.0, 0.0)).area == 0.0
    assert Polygon([(-0.8, -0.6), (0.8, 0.6), (0.8, -0.6), (-0.8, 0.6)]).area == pytest.approx(0.96, rel=1e-14)
    assert Disc(1.0).scaled((2.0, -3.0)).area == pytest.approx(6 * math.pi, rel=1e-14)
    umin, vmin, umax, vmax = Disc(1.0, (2.0, 3.0)).bounds
    assert umin <= 1.0 and vmin <= 2.0 and umax >= 3.0 and vmax >= 4.0
    assert umin > 1.0 - 1e-9 and vmax < 4.0 + 1e-9
    outline = (Disc(1.0) - Disc(0.5)).boundary(tolerance=1e-4)
    assert len(outline) == 2 and all(part.shape[1] == 2 for part in outline)
    radii = sorted(float(np.hypot(*part.T).mean()) for part in outline)
    assert radii == pytest.approx([0.5, 1.0], abs=1e-3)
    with pytest.raises(ValueError, match="^tolerance"):
        Disc(1.0).boundary(tolerance=-1.0)
    # Finer than the doubles of the coordinates: the outline broke up or vanished, and a huge region's
    # sampling outgrew any vector.
    for region, tolerance in ((Disc(1.0), 1e-13), (Disc(1e10), 1e-6), (Disc(1e100), 0.01)):
        with pytest.raises(ValueError, match="^tolerance = .* is below a billionth"):
            region.boundary(tolerance=tolerance)
    assert Empty().boundary(tolerance=1e-300) == [] and len(Disc(1.0).boundary(tolerance=1e-8)) == 1
    # Sides whose product overflows (beyond about 1e154): the index laid no buckets and its vector outgrew
    # any size, for the outline, the area and coverage alike.
    for region in (Disc(1e154), Polygon([(0, 0), (1e300, 0), (0, 1e300)]), Disc(1.0) & Disc(1.0).scaled(1e200)):
        assert len(region.boundary()) == 1
    assert (Disc(1.0) & Disc(1.0).scaled(1e200)).area == pytest.approx(math.pi, rel=1e-14)


# (region, shapely's same region, the number of closed loops of its outline)
def _shapely_disc(r, c=(0.0, 0.0)):
    return shapely.Point(c).buffer(r, quad_segs=4096)


OUTLINES = [
    ("crescent", lambda: Disc(1.0) - Disc(0.5, (1.0, 0.0)), lambda: _shapely_disc(1.0) - _shapely_disc(0.5, (1.0, 0.0)), 1),
    ("two discs", lambda: Disc(1.0) | Disc(0.8, (1.2, 0.0)), lambda: _shapely_disc(1.0) | _shapely_disc(0.8, (1.2, 0.0)), 1),
    ("annulus", lambda: Disc(1.0) - Disc(0.5), lambda: _shapely_disc(1.0) - _shapely_disc(0.5), 2),
    ("two crescents", lambda: Disc(1.0) ^ Disc(1.0, (1.0, 0.0)),
     lambda: _shapely_disc(1.0) ^ _shapely_disc(1.0, (1.0, 0.0)), 2),
    ("square less a corner", lambda: Polygon([(0, 0), (1, 0), (1, 1), (0, 1)]) - Disc(0.3, (1.0, 1.0)),
     lambda: shapely.box(0, 0, 1, 1) - _shapely_disc(0.3, (1.0, 1.0)), 1),
]


@native_area
@pytest.mark.parametrize("region, same, loops", [c[1:] for c in OUTLINES], ids=[c[0] for c in OUTLINES])
def test_the_outline_is_closed_and_on_the_boundary(region, same, loops):
    region, same, tolerance = region(), same(), 2e-3
    parts = region.boundary(tolerance=tolerance)
    assert len(parts) == loops and all((p[0] == p[-1]).all() and len(p) > 3 for p in parts)
    edge = same.boundary
    assert max(edge.distance(shapely.Point(*q)) for p in parts for q in p) <= 1e-6
    # Each chord stays within the tolerance of the outline, and the loops enclose the region's area.
    assert max(edge.distance(shapely.Point(*(0.5 * (p[k] + p[k + 1])))) for p in parts for k in range(len(p) - 1)) \
        <= tolerance
    enclosed = sum(0.5 * np.sum(p[:-1, 0] * p[1:, 1] - p[1:, 0] * p[:-1, 1]) for p in parts)
    assert enclosed == pytest.approx(same.area, rel=1e-2)


# Regions far from unit size or very thin: (region, the exact area; 0.0 and inf where it under- or overflows).
EXTREME_AREAS = [
    (Disc(0.0), 0.0),
    (Disc(1e-300), 0.0),
    (Disc(1e-160), math.pi * 1e-320),
    (Disc(1e-30), math.pi * 1e-60),
    (Disc(1e30), math.pi * 1e60),
    (Disc(1e150), math.pi * 1e300),
    (Disc(1e160), math.inf),
    (Ellipse((1e300, 1.0)), math.pi * 1e300),
    (Band((0.0, 0.0), (1e300, 0.0), 1.0), 1e300),
    (Band((0.0, 0.0), (1e308, 0.0), 1e-300), 1e8),
    (Band((0.0, 0.0), (1e19, 0.0), 1e-19), 1.0),
    (Disc(1e-200) | Disc(1e-200).shifted(3e-200, 0.0), 2 * math.pi * 1e-400),
]


@native_area
@pytest.mark.parametrize("region, exact", EXTREME_AREAS, ids=[repr(r)[:40] for r, _ in EXTREME_AREAS])
def test_areas_of_tiny_huge_and_thin_regions_are_defined(region, exact):
    area = region.area
    if exact == 0.0 or math.isinf(exact):
        assert area == exact
    else:  # within 1e-12, or a few units of the smallest subnormal
        assert abs(area - exact) <= max(1e-12 * exact, 4e-323)


@pytest.mark.parametrize("rings", [
    [s.vertices for s in gorvel.hex_segments(0.2, 2, 0.005, rotation=0.4)],
    [np.array([(0, 0), (1, 0), (0, 1), (0, 0)], dtype=float)] * 3,  # closed rings
])
def test_a_block_of_rings_is_its_rings_one_by_one(rings):
    # A (k, n, 2) array is checked and opened at once; a list of the same rings one by one.
    block, one_by_one = Polygon(np.stack(rings))._program(), Polygon(list(rings))._program()
    assert [a.tobytes() for a in block] == [a.tobytes() for a in one_by_one]
