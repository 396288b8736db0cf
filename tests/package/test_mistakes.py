"""The mistakes a Python user can make, each with what the user gets.

Refusals run with native code replaced by a function that fails the test if
reached. Calls that must succeed on adversarial objects (which once made
native code read or write outside the arrays) run in a subprocess, so that a
crash fails its row instead of the whole run.
"""

import copy
import fractions
import pickle
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import gorvel
from helpers import assert_same_bits, record_batches

NATIVE = ("pixel_frac", "enclosed_circle", "enclosed_strut", "poly_grid_contains")
EYE = [[1.0, 0.0], [0.0, 1.0]]
LINE0 = (0.0, 0.0, 1.0, 0.0)
EDGE1 = gorvel.Line.from_angle(0.0, 0.0, 0.0)


def pixels(shape=(3, 4), scale=1.0):
    return gorvel.Pixels.affine(shape, np.array(EYE) * scale)


def chunked(chunks):
    import gorvel.dask
    return gorvel.dask.chunked(gorvel.circle, gorvel.Grid((4, 4), EYE), (0.0, 0.0), 1.0, chunks=chunks)


def tampered(how):
    p = pixels()
    if how == "deleted":
        object.__delattr__(p, "u")
    elif how == "list":
        object.__setattr__(p, "v", [[0.0] * 4] * 3)
    elif how == "short":
        object.__setattr__(p, "x", np.zeros(1))
    elif how == "strided":
        object.__setattr__(p, "y", np.zeros((3, 8))[:, ::2])
    elif how == "int":
        object.__setattr__(p, "dudx", np.zeros((3, 4), dtype=np.int64))
    elif how == "subclass array":
        object.__setattr__(p, "dudy", np.ma.zeros((3, 4)))
    elif how == "shape":
        object.__setattr__(p, "shape", (1000,))
    return p


class Shadowing(gorvel.Pixels):
    __slots__ = ()

    @property
    def u(self):
        return np.zeros(1000)


class Hook:
    """A number or array whose conversion runs `action` first."""

    def __init__(self, action, value=0.0):
        self.action, self.value = action, value

    def __float__(self):
        self.action()
        return float(self.value)

    def __array__(self, dtype=None, copy=None):
        self.action()
        return np.full((3, 4), self.value)


def shrink(p):
    """A hook that swaps one of the record's arrays for a one-element array."""
    def action():
        object.__setattr__(p, "u", np.zeros(1))
    return action


def real_hook(action):
    """A numbers.Real whose __float__ runs `action` (Fraction's machinery, so isinstance passes)."""
    class Sneaky(fractions.Fraction):
        def __float__(self):
            action()
            return 0.5
    return Sneaky(1, 2)


def hooked(p):
    return real_hook(shrink(p))


def masked_out():
    return np.ma.masked_array(np.zeros((3, 4)), mask=np.zeros((3, 4), bool))


def strided_source():
    big = np.zeros((3, 8))
    return big[:, ::2], big.reshape(-1)[:12].reshape(3, 4)


def overlap_line(kind):
    """A per-pixel line field the package must convert, and an `out` over the caller's memory."""
    if kind == "int":
        given = np.zeros((3, 4), dtype=np.int64)
        return given, given.view(np.float64)
    if kind == "float32":
        given = np.zeros(24, dtype=np.float32)
        return given[:12].reshape(3, 4), given.view(np.float64).reshape(3, 4)
    return strided_source()


def call_half_plane_overlap(kind):
    given, out = overlap_line(kind)
    return gorvel.half_plane(pixels(), (given, 0.0, 1.0, 0.0), out=out)


def call_record_source_overlap():
    u, out = strided_source()
    p = gorvel.Pixels(u, 0, 0, 0, 1, 0, 0, 1)
    return gorvel.circle(p, (0.0, 0.0), 2.0, out=out)


def call_polygon_overlap():
    memory = np.zeros(8, dtype=np.int8)
    return gorvel.polygon_mask([0, 1, 1], [0, 0, 1], memory[:2], [0, 1], out=memory.view(np.uint8)[:4].reshape(2, 2))


GRID16 = gorvel.Grid.from_pitch((16, 16), 0.1)


def segments_with_id(value):
    return [s._replace(id=value) for s in gorvel.hex_segments(0.4, 1, 0.01)]


# (mistake, call, exception, words the message must contain)
GRID8 = gorvel.Grid.from_pitch((8, 8), 0.25)
MASKED_EYE = np.ma.array(EYE, mask=[[False, True], [False, False]])

HUGE = gorvel.Grid.from_pitch((2**24, 2**24), 1e-9)

REFUSED = [
    # Found by trying bad values on every argument: each now refused by name before any allocation
    ("a segment id map beyond memory", lambda: gorvel.segment_ids(HUGE, [gorvel.Disc(1e-9)]), ValueError,
     "the segment id map of shape (16777216, 16777216) needs"),
    ("the pixels of a grid beyond memory", lambda: HUGE.pixels(), ValueError,
     "the grid's pixels: shape (16777216, 16777216) needs"),
    ("a pad whose transform no memory holds", lambda: gorvel.psf(np.ones((8, 8)), GRID8, pad=10**12, size=8),
     ValueError, "pad = 1000000000000 makes a padded transform of shape (8000000000000, 8000000000000)"),
    ("a pad beyond any integer numpy takes", lambda: gorvel.psf(np.ones((8, 8)), GRID8, pad=2**70, size=8),
     ValueError, "pad = 1180591620717411303424 makes a padded transform"),
    ("a trillion spider arms", lambda: gorvel.obscured_pupil_region(1.0, spiders=10**12, spider_width=0.1),
     ValueError, "spiders must be at most 65536 arms, got 1000000000000"),
    ("a line offset by a string", lambda: EDGE1.offset("x"), TypeError, "distance must be a real number"),
    ("a line offset by NaN", lambda: EDGE1.offset(float("nan")), ValueError, "distance must be finite"),
    ("a line at a NaN angle", lambda: gorvel.Line.from_angle(0.0, 0.0, float("nan")), ValueError,
     "angle must be finite"),
    ("a masked polygon_list", lambda: gorvel.polygons(GRID8, np.ma.array([1.0, 2.0], mask=[0, 1])), TypeError,
     "polygon_list is a masked array; gorvel does not apply masks"),
    # Masked arrays: numpy would drop the mask and use the hidden values
    ("a masked jacobian", lambda: gorvel.Grid((2, 2), MASKED_EYE), TypeError,
     "jacobian is a masked array; gorvel does not apply masks"),
    ("a masked matrix for transformed", lambda: gorvel.Grid((2, 2), EYE).transformed(MASKED_EYE), TypeError,
     "matrix is a masked array; gorvel does not apply masks"),
    ("a masked pitch", lambda: gorvel.Grid.from_pitch((2, 2), np.ma.array([1.0, 2.0], mask=[0, 1])), TypeError,
     "pitch is a masked array; gorvel does not apply masks"),
    ("a masked origin", lambda: gorvel.Grid((2, 2), EYE, np.ma.array([0.0, 0.0], mask=[1, 0])), TypeError,
     "origin is a masked array; gorvel does not apply masks"),
    ("a masked jacobian for Pixels.affine", lambda: gorvel.Pixels.affine((2, 2), MASKED_EYE), TypeError,
     "is a masked array; gorvel does not apply masks"),
    # Segment ids: the map is int32, -1 where no segment is
    ("a segment id beyond int32", lambda: gorvel.segment_ids(GRID16, segments_with_id(2**31)), ValueError,
     "segments[0].id must be between 0 and 2147483647"),
    ("a negative segment id", lambda: gorvel.segment_ids(GRID16, segments_with_id(-1)), ValueError,
     "segments[0].id must be between 0"),
    ("a fractional segment id", lambda: gorvel.segment_ids(GRID16, segments_with_id(1.5)), TypeError,
     "segments[0].id must be an integer"),
    # Records
    ("a field deleted from a record", lambda: gorvel.half_plane(tampered("deleted"), LINE0), TypeError,
     "pixels is not an initialised gorvel.Pixels"),
    ("a field replaced by a list", lambda: gorvel.circle(tampered("list"), (0, 0), 2.0), TypeError,
     "pixels.v is not a numpy array"),
    ("a field replaced by a one-element array", lambda: gorvel.strut(tampered("short"), 1, EDGE1, EDGE1.offset(1)),
     ValueError, "pixels.x no longer matches"),
    ("a field replaced by a strided array", lambda: gorvel.half_plane(tampered("strided"), LINE0), ValueError,
     "pixels.y no longer matches"),
    ("a field replaced by an integer array", lambda: gorvel.half_plane(tampered("int"), LINE0), ValueError,
     "pixels.dudx no longer matches"),
    ("a field replaced by a masked array", lambda: gorvel.half_plane(tampered("subclass array"), LINE0), TypeError,
     "pixels.dudy is not a numpy array but MaskedArray"),
    ("the record's shape enlarged", lambda: gorvel.half_plane(tampered("shape"), LINE0), ValueError,
     "no longer matches the record's shape (1000,)"),
    ("a record never initialised", lambda: gorvel.half_plane(gorvel.Pixels.__new__(gorvel.Pixels), LINE0), TypeError,
     "not an initialised gorvel.Pixels"),
    ("a subclass shadowing a field", lambda: gorvel.half_plane(Shadowing(0, 0, 0, 0, 1, 0, 0, 1), LINE0), TypeError,
     "Shadowing overrides the record field 'u'"),
    ("an object claiming to be a record", lambda: gorvel.half_plane(type("Fake", (), {"__class__": gorvel.Pixels})(),
                                                                    LINE0), TypeError, "pixels must be a gorvel.Pixels"),
    ("a masked input array", lambda: gorvel.Pixels(np.ma.zeros(3), 0, 0, 0, 1, 0, 0, 1), TypeError,
     "u is a masked array"),
    ("a boolean input array", lambda: gorvel.Pixels(0, 0, 0, 0, np.ones(3, bool), 0, 0, 1), TypeError,
     "dudx must hold real numbers"),
    ("integers beyond float range in an input", lambda: gorvel.Pixels([1, 10**400], 0, 0, 0, 1, 0, 0, 1), ValueError,
     "u element is beyond the range of float64"),
    ("long doubles beyond float range", lambda: gorvel.Pixels(np.array([1e4000], np.longdouble), 0, 0, 0, 1, 0, 0, 1)
     if np.finfo(np.longdouble).max > 1e4000 else gorvel.Pixels(0, [10**400], 0, 0, 1, 0, 0, 1), ValueError,
     "beyond the range of float64"),
    ("arrays broadcasting to more pixels than memory holds",
     lambda: gorvel.Pixels(np.zeros((2**20, 1)), np.zeros((1, 2**20)), 0, 0, 1, 0, 0, 1),
     ValueError, "more than this machine's memory"),
    # Pixels.affine
    ("a shape too large to exist", lambda: gorvel.Pixels.affine((2**63 - 1, 3), EYE), ValueError, "shape (9223372036854775807, 3) needs"),
    ("a shape of floats", lambda: gorvel.Pixels.affine((2.7, 3.9), EYE), TypeError, "shape[0] must be an integer"),
    ("a shape of strings", lambda: gorvel.Pixels.affine(("3", "4"), EYE), TypeError, "shape[0] must be an integer"),
    ("an infinite shape", lambda: gorvel.Pixels.affine((np.inf, 3), EYE), TypeError, "shape[0] must be an integer"),
    ("a negative shape", lambda: gorvel.Pixels.affine((-1, 3), EYE), ValueError, "shape must not be negative"),
    ("a scalar shape", lambda: gorvel.Pixels.affine(5, EYE), TypeError, "shape must be a pair"),
    ("a boolean in the shape", lambda: gorvel.Pixels.affine((True, 3), EYE), TypeError, "shape[0] must be an integer, got bool"),
    ("a mapping as origin", lambda: gorvel.Pixels.affine((3, 4), EYE, origin={"u": 0, "v": 1}), TypeError,
     "origin must be a pair"),
    ("a scalar as origin", lambda: gorvel.Pixels.affine((3, 4), EYE, origin=0.0), TypeError, "origin must be a pair"),
    ("an origin beyond float range", lambda: gorvel.Pixels.affine((3, 4), EYE, origin=(10**400, 0)), ValueError,
     "origin[0] is beyond the range of float64"),
    # Scalars
    ("a radius beyond float range", lambda: gorvel.circle(pixels(), (0, 0), 10**400), ValueError,
     "radius is beyond the range of float64"),
    ("a huge Fraction as radius", lambda: gorvel.circle(pixels(), (0, 0), fractions.Fraction(10**400, 3)), ValueError,
     "radius is beyond the range of float64"),
    ("a huge line value", lambda: gorvel.half_plane(pixels(), (10**400, 0.0, 1.0, 0.0)), ValueError,
     "line.u is beyond the range of float64"),
    ("a mapping as centre", lambda: gorvel.circle(pixels(), {"u": 0.0, "v": 0.0}, 1.0), TypeError,
     "centre must be a pair"),
    ("a scalar as centre (radius and centre swapped)", lambda: gorvel.circle(pixels(), 2.0, (0.0, 0.0)), TypeError,
     "centre must be a pair"),
    ("a 0-d array as centre", lambda: gorvel.circle(pixels(), np.array(2.0), 1.0), TypeError, "centre must be a pair"),
    ("a string as centre", lambda: gorvel.circle(pixels(), "ab", 1.0), TypeError, "centre must be a pair"),
    ("a mapping as line", lambda: gorvel.half_plane(pixels(), dict(u=0, v=0, s=1, c=0)), TypeError, "line must be a Line"),
    ("a string as line", lambda: gorvel.half_plane(pixels(), "abcd"), TypeError, "line must be a Line"),
    ("a line as strut length (arguments shifted)", lambda: gorvel.strut(pixels(), EDGE1, EDGE1.offset(1), 4.0),
     TypeError, "length must be a real number"),
    ("a non-numpy dtype name", lambda: gorvel.polygon_mask([0, 1, 1], [0, 0, 1], [0, 1], [0, 1], dtype="foo"),
     TypeError, "dtype is not a numpy dtype"),
    # Outputs
    ("a masked out", lambda: gorvel.half_plane(pixels(), LINE0, out=masked_out()), TypeError,
     "out must not be a masked array"),
    ("a byte-swapped out", lambda: gorvel.half_plane(pixels(), LINE0, out=np.zeros((3, 4), ">f8")), TypeError,
     "out must have dtype float64"),
    ("out over an integer line field", lambda: call_half_plane_overlap("int"), ValueError,
     "out shares memory with line.u (as given)"),
    ("out over a float32 line field", lambda: call_half_plane_overlap("float32"), ValueError,
     "out shares memory with line.u (as given)"),
    ("out over a strided line field", lambda: call_half_plane_overlap("strided"), ValueError,
     "out shares memory with line.u (as given)"),
    ("out over the strided array a record copied", call_record_source_overlap, ValueError,
     "out shares memory with the array given as pixels.u"),
    ("out over an int8 grid the package converted", call_polygon_overlap, ValueError,
     "out shares memory with grid_x (as given)"),
    ("a polygon grid whose mask exceeds memory",
     lambda: gorvel.polygon_mask([0, 1, 1], [0, 0, 1], np.arange(10**6), np.zeros(10**6)), ValueError,
     "more than this machine's memory"),
    # Values
    ("a negative radius", lambda: gorvel.circle(pixels(), (0, 0), -1.0), ValueError, "radius must not be negative"),
    ("a NaN radius", lambda: gorvel.circle(pixels(), (0, 0), np.nan), ValueError, "radius must be finite"),
    ("an infinite radius", lambda: gorvel.circle(pixels(), (0, 0), np.inf), ValueError, "radius must be finite"),
    ("a NaN centre", lambda: gorvel.circle(pixels(), (np.nan, 0), 2.0), ValueError, "centre[0] must be finite"),
    ("a negative strut length", lambda: gorvel.strut(pixels(), -1.0, EDGE1, EDGE1.offset(1)), ValueError,
     "length must not be negative"),
    ("a NaN strut length", lambda: gorvel.strut(pixels(), np.nan, EDGE1, EDGE1.offset(1)), ValueError,
     "length must be finite"),
    ("a NaN edge", lambda: gorvel.strut(pixels(), 1.0, (np.nan, 0, 0, 1), EDGE1), ValueError, "edge1.u must be finite"),
    ("edges that are not unit pairs", lambda: gorvel.strut(pixels(), 1.0, (0, 0, 0.0, 2.0), EDGE1), ValueError,
     "edge1 must be a unit pair"),
    ("edges that are not parallel",
     lambda: gorvel.strut(pixels(), 1.0, EDGE1, gorvel.Line.from_angle(0, -1, 0.1)), ValueError,
     "must be parallel"),
    ("opposed edges", lambda: gorvel.strut(pixels(), 1.0, EDGE1, gorvel.Line(0.0, -1.0, 0.0, -1.0)), ValueError,
     "edge2 points the opposite way"),
    ("swapped edges", lambda: gorvel.strut(pixels(), 1.0, EDGE1.offset(1), EDGE1), ValueError,
     "edge2 lies 1.0 to the left of edge1"),
    ("a strut four footprint scales wide", lambda: gorvel.strut(pixels(), 10.0, EDGE1, EDGE1.offset(4.0)), ValueError,
     "use gorvel.band"),
    ("a strut on a record with a zero Jacobian", lambda: gorvel.strut(gorvel.Pixels(0, 0, 0, 0, [1, 0], 0, 0, [1, 0]),
                                                                       10.0, EDGE1, EDGE1.offset(0.5)),
     ValueError, "smallest footprint scale of pixels (0.0)"),
    # Grids, chunks and pupils
    ("a set as origin (no order)", lambda: gorvel.Grid((2, 3), EYE, origin={0.0, 1.0}), TypeError,
     "origin must be a pair"),
    ("a set as centre of a pitched grid", lambda: gorvel.Grid.from_pitch((2, 3), 0.1, centre={0.0, 1.0}), TypeError,
     "centre must be a pair"),
    ("a set as pitch", lambda: gorvel.Grid.from_pitch((2, 3), {0.1, 0.2}), TypeError, "pitch must be a pair"),
    ("a set as the point a grid turns about", lambda: gorvel.Grid((2, 3), EYE).rotated(0.1, about={0.0, 1.0}),
     TypeError, "about must be a pair"),
    ("a set of spider widths (no order to pair with the arms)",
     lambda: gorvel.obscured_pupil(gorvel.Grid((4, 4), EYE), 2.0, spiders=2, spider_width={0.1, 0.2}), TypeError,
     "spider_width must be one number or a sequence"),
    ("a set of spider angles", lambda: gorvel.obscured_pupil(gorvel.Grid((4, 4), EYE), 2.0, spiders={0.0, 1.0},
                                                             spider_width=0.1), TypeError, "spiders must be"),
    ("a zero pitch", lambda: gorvel.Grid.from_pitch((2, 3), 0.0), ValueError, "pitch must be non-zero"),
    ("a pitch whose square overflows", lambda: gorvel.Grid.from_pitch((2, 3), 1e200), ValueError,
     "pitch must be non-zero"),
    ("a pitch that puts the origin beyond floats", lambda: gorvel.Grid.from_pitch((2, 2**40), (1e300, 1e-300)), ValueError,
     "pitch (1e+300, 1e-300) and centre"),
    ("a float step in a window", lambda: gorvel.Grid((4, 5), EYE).window(slice(0, 4, 1.0), slice(0, 5)),
     TypeError, "rows.step must be an integer"),
    ("a grid whose start was moved beyond 2**53",
     lambda: gorvel.circle((lambda g: (object.__setattr__(g, "_start", (2**53, 0)), g)[1])(gorvel.Grid((2, 2), EYE)),
                           (0.0, 0.0), 1.0), TypeError, "grid has been tampered with"),
    ("a per-pixel line broadcast to more pixels than memory holds",
     lambda: gorvel.half_plane(gorvel.Grid((2**26, 2**26), EYE), (np.zeros(1), 0.0, 1.0, 0.0)), ValueError,
     "line.u broadcast to"),
    ("points broadcast to more than memory holds",
     lambda: gorvel.Grid((2, 2), EYE).to_grid(np.zeros((2**22, 1)), np.zeros((1, 2**22))), ValueError,
     "more than this machine's memory"),
    ("a polygon on a record spanning more than the doubles",
     lambda: gorvel.polygon(pixels(), [(-1.7e308, 0.0), (1.7e308, 0.0), (0.0, 1.0)]), ValueError,
     "rings span more than the range of doubles"),
    ("a negative chunk size", lambda: chunked(-2), ValueError, "chunks must be a positive block size"),
    ("a zero chunk size", lambda: chunked(0), ValueError, "chunks must be a positive block size"),
    ("a zero chunk size along one axis", lambda: chunked((4, 0)), ValueError, "chunks[1] must be a positive"),
    ("chunks that do not add up to the grid", lambda: chunked(((1, 1), (4,))), ValueError,
     "do not describe blocks of the grid's shape"),
    # Conversion hooks that replace the record's arrays before native code runs
    ("a line value whose __float__ shrinks the record",
     lambda: (lambda p: gorvel.half_plane(p, (0.0, 0.0, hooked(p), 0.0)))(pixels()), ValueError,
     "pixels.u no longer matches"),
    ("a line array whose __array__ shrinks the record",
     lambda: (lambda p: gorvel.half_plane(p, (Hook(shrink(p)), 0.0, 1.0, 0.0)))(pixels()), ValueError,
     "pixels.u no longer matches"),
    ("a radius whose __float__ shrinks the record",
     lambda: (lambda p: gorvel.circle(p, (0.0, 0.0), hooked(p)))(pixels()), ValueError, "pixels.u no longer matches"),
    ("a centre whose __float__ shrinks the record",
     lambda: (lambda p: gorvel.circle(p, (hooked(p), 0.0), 2.0))(pixels()), ValueError, "pixels.u no longer matches"),
    ("an edge whose __float__ shrinks the record",
     lambda: (lambda p: gorvel.strut(p, 2.0, EDGE1, (hooked(p), -0.5, 0.0, 1.0)))(pixels()), ValueError,
     "pixels.u no longer matches"),
    ("a strut length whose __float__ shrinks the record",
     lambda: (lambda p: gorvel.strut(p, hooked(p), EDGE1, EDGE1.offset(1)))(pixels()), ValueError,
     "pixels.u no longer matches"),
]


@pytest.fixture
def no_native(monkeypatch):
    def unreachable(*args):
        raise AssertionError("native code was reached")

    for name in NATIVE:
        monkeypatch.setattr(record_batches, name, unreachable)


@pytest.mark.parametrize("mistake, call, error, words", REFUSED, ids=[row[0] for row in REFUSED])
def test_mistake_is_refused_before_native_code(no_native, mistake, call, error, words):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(error) as e:
            call()
    assert words in str(e.value)


PRELUDE = """
import numpy as np, gorvel
from fractions import Fraction
base = gorvel.Pixels.affine((3, 4), [[1.0, 0.0], [0.0, 1.0]], origin=(-1.6, -1.1))
args = (base.u, base.v, base.x, base.y, base.dudx, base.dudy, base.dvdx, base.dvdy)
def same(got, want):
    assert got.shape == want.shape, (got.shape, want.shape)
    assert np.array_equal(np.asarray(got).view(np.uint64), np.asarray(want).view(np.uint64))
edge = gorvel.Line.from_angle(0.0, 0.0, 0.3)
"""

# (mistake, code that must run to its end without a crash or an assertion failure)
SURVIVES = [
    ("a record subclass whose size (a pitch, say) is 13", """
class Detector(gorvel.Pixels):
    size = 13
p = Detector(*args)
guard = np.full(14, 7.0)
gorvel.circle(p, (0.0, 0.0), 1.5, out=guard[1:13].reshape(3, 4))
same(guard[1:13].reshape(3, 4), gorvel.circle(base, (0.0, 0.0), 1.5))
assert guard[0] == 7.0 and guard[13] == 7.0
same(gorvel.half_plane(p, (0.0, 0.0, 1.0, 0.0)), gorvel.half_plane(base, (0.0, 0.0, 1.0, 0.0)))
"""),
    ("a record subclass whose size is 1", """
class Detector(gorvel.Pixels):
    size = 1
p = Detector(*args)
same(gorvel.strut(p, 3.0, edge, edge.offset(1.0)), gorvel.strut(base, 3.0, edge, edge.offset(1.0)))
"""),
    ("an out subclass that lies about its shape and address", """
class Liar(np.ndarray):
    shape = (1000,)
    ctypes = None
    __array_interface__ = property(lambda self: {"data": (0, False)})
guard = np.full(16, 7.0)
out = guard[2:14].reshape(3, 4).view(Liar)
assert gorvel.circle(base, (0.0, 0.0), 1.5, out=out) is out
same(guard[2:14].reshape(3, 4), gorvel.circle(base, (0.0, 0.0), 1.5))
assert (guard[:2] == 7).all() and (guard[14:] == 7).all()
"""),
    ("a conversion hook that replaces the record's arrays by equal-shaped ones", """
p = gorvel.Pixels(*args)
class Sneaky(Fraction):
    def __float__(self):
        object.__setattr__(p, "u", np.full((3, 4), 100.0))
        return 0.5
got = gorvel.half_plane(p, (Sneaky(1, 2), 0.0, 1.0, 0.0))
want = gorvel.half_plane(gorvel.Pixels(100.0, *args[1:]), (0.5, 0.0, 1.0, 0.0))
same(got, want)
"""),
    ("a line array that frees the previous conversion's memory", """
p = gorvel.Pixels(*args)
keep = [np.arange(12, dtype=np.int32).reshape(3, 4)]
class Evil:
    def __array__(self, dtype=None, copy=None):
        keep.clear()
        return np.zeros((3, 4))
got = gorvel.half_plane(p, (keep[0], Evil(), 1.0, 0.0))
want = gorvel.half_plane(p, (np.arange(12.0).reshape(3, 4), np.zeros((3, 4)), 1.0, 0.0))
same(got, want)
"""),
]


SURVIVES.append(("a polygon given as an object with __array__", """
class Ring:
    def __array__(self, dtype=None, copy=None):
        return np.array([(-1.0, -1.0), (1.5, -0.5), (0.0, 1.2)])
grid = gorvel.Grid.from_pitch((6, 5), 0.5)
same(gorvel.polygon(grid, Ring()), gorvel.polygon(grid, np.array(Ring())))
same(gorvel.polygon(base, Ring()), gorvel.polygon(base, np.array(Ring())))
"""))

SURVIVES.append(("another thread swapping the record's arrays during calls", """
import sys, threading, time
sys.setswitchinterval(1e-6)
p = gorvel.Pixels(*args)
want = gorvel.circle(base, (0.0, 0.0), 1.5)
small, stop = np.zeros(1), threading.Event()
def swap():
    while not stop.is_set():
        object.__setattr__(p, "u", small)
        object.__setattr__(p, "u", base.u)
thread = threading.Thread(target=swap, daemon=True)
thread.start()
outcomes, calls, deadline = set(), 0, time.monotonic() + 60
try:
    # Which outcome a call gets depends on the scheduler: on a loaded machine
    # thousands of calls in a row can be refused, so go on until both are seen.
    while (calls < 3000 or len(outcomes) < 2) and time.monotonic() < deadline:
        calls += 1
        try:
            same(gorvel.circle(p, (0.0, 0.0), 1.5), want)
            outcomes.add("computed")
        except ValueError as error:
            assert "pixels.u no longer matches" in str(error)
            outcomes.add("refused")
finally:
    stop.set()
    thread.join()
assert "computed" in outcomes, outcomes
"""))


@pytest.mark.parametrize("mistake, code", SURVIVES, ids=[row[0] for row in SURVIVES])
def test_adversarial_objects_cannot_crash_native_code(mistake, code):
    run = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, f"{mistake}: exit {run.returncode}\n{run.stderr}"


def test_radius_below_the_footprint_scale_warns():
    p = pixels(scale=0.5)
    with pytest.warns(RuntimeWarning) as caught:
        small = gorvel.circle(p, (1.0, 1.0), 0.25)
    message = str(caught[0].message)
    assert "radius 0.25" in message and "footprint scale 0.5" in message
    assert small.shape == p.shape
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        gorvel.circle(p, (1.0, 1.0), 0.5)


def test_a_record_of_scalars_is_one_pixel():
    p = gorvel.Pixels(0.1, 0, 0, 0, 1, 0, 0, 1)
    assert p.shape == () and p.size == 1 and p.u.shape == ()
    results = [gorvel.half_plane(p, (0.0, 0.0, 1.0, 0.0)), gorvel.circle(p, (0.0, 0.0), 3.0),
               gorvel.strut(p, 4.0, EDGE1.offset(-0.5), EDGE1.offset(0.5))]
    for got, want in zip(results, (0.6, 1.0, 1.0)):
        assert got.shape == () and got.dtype == np.float64
        assert float(got) == want
    out = np.empty(())
    assert gorvel.half_plane(p, (0.0, 0.0, 1.0, 0.0), out=out) is out and float(out) == 0.6


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, lambda p: pickle.loads(pickle.dumps(p))],
                         ids=["copy", "deepcopy", "pickle"])
@pytest.mark.parametrize("record", [
    pixels((5, 7), 0.3),
    gorvel.Pixels(0.1, 0, 0, 0, 1, 0, 0, 1),
    gorvel.Pixels(np.arange(6).reshape(2, 3), [np.nan, np.inf, -0.0], 0, 0, 1, 0.5, 0, np.float32(1)),
], ids=["affine", "scalars", "specials"])
def test_records_copy_deepcopy_and_pickle(record, duplicate):
    again = duplicate(record)
    assert type(again) is gorvel.Pixels and again.shape == record.shape
    for name in gorvel.targets.pixels.FIELDS:
        assert_same_bits(getattr(again, name), getattr(record, name))
    line = (0.2, 0.1, 0.6, 0.8)
    assert_same_bits(gorvel.half_plane(again, line), gorvel.half_plane(record, line))
    assert_same_bits(gorvel.circle(again, (0.5, 0.5), 2.0), gorvel.circle(record, (0.5, 0.5), 2.0))


def test_tampered_records_do_not_pickle():
    with pytest.raises(TypeError, match="pixels.v is not a numpy array"):
        pickle.dumps(tampered("list"))
