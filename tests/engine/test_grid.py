"""Grids: the threaded grid path gives the bits of the explicit record, windows
give the slices of the whole, bad grids are refused, Ctrl-C and worker errors
end a call cleanly."""

import copy
import math
import os
import pickle
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import gorvel
from gorvel.targets.grid import fields
from helpers import GRID_PATHS, TESTS, assert_same_bits, assert_same_in_every_fp_mode, interrupt, needs_address_space_limit, record_batches, serial

# The engine's names of a grid's ten leading arguments, in the order of `fields(grid)`.
WINDOW = ("row0", "col0", "rows", "cols", "origin_u", "origin_v", "dudx", "dudy", "dvdx", "dvdy")


def rotation(angle):
    c, s = math.cos(angle), math.sin(angle)
    return np.array([[c, -s], [s, c]])


# (name, Jacobian in units of the pitch, pitch)
JACOBIANS = [
    ("identity", np.eye(2), 1.0),
    ("rotated", rotation(0.7), 0.013),
    ("sheared", np.array([[1.0, 0.35], [0.0, 1.0]]), 0.02),
    ("mirrored", np.array([[-1.0, 0.0], [0.1, 1.0]]) @ rotation(-2.1), 0.5),
    ("anamorphic", np.array([[1.3, -0.2], [0.4, 0.7]]), 3.0),
    ("tiny pitch", rotation(0.3), 1e-9),
    ("huge pitch", np.array([[0.0, 1.0], [-1.0, 0.2]]), 1e6),
]

SHAPES = [(23, 31), (1, 40), (40, 1), (0, 7), (7, 0), (1, 1)]

# (threads, band_rows, tile): bands and tiles that do not divide the rows or the
# pixel counts, tiles that span several rows, and the automatic choice.
TILINGS = [(1, 0, 0), (2, 3, 37), (7, 1, 5), (7, 4, 1000)]


def random_grid(rng, name, shape):
    unit = dict((n, (j, p)) for n, j, p in JACOBIANS)[name]
    jacobian = unit[0] * unit[1] * rng.uniform(0.8, 1.25)
    ny, nx = shape
    # The image roughly centred on the shape-plane origin, off by a fraction of a pixel.
    centre = jacobian @ np.array([(nx - 1) / 2, (ny - 1) / 2])
    origin = tuple(-centre + jacobian @ rng.uniform(-0.5, 0.5, 2))
    return gorvel.Grid(shape, jacobian, origin)


def shape_calls(grid, rng):
    """(name, arguments) of every shape function, with edges across the image."""
    ny, nx = grid.shape
    j = grid.jacobian
    reach = float(np.abs(j @ [nx, ny]).max()) + grid.footprint_scale()
    centre = tuple(j @ rng.uniform(-0.2, 0.2, 2))
    edge = gorvel.Line.from_angle(centre[0], centre[1], rng.uniform(-math.pi, math.pi))
    width = 1.5 * grid.footprint_scale()
    lines = [rng.uniform(-0.1, 0.1, grid.shape) * reach, rng.uniform(-0.1, 0.1, grid.shape) * reach,
             np.sin(rng.uniform(-3, 3, grid.shape)), np.cos(rng.uniform(-3, 3, grid.shape))]
    return [
        ("half_plane", (edge,)),
        ("half_plane", (gorvel.Line(*lines),)),
        ("circle", (centre, 0.3 * reach)),
        ("circle", (centre, 0.5 * grid.footprint_scale())),  # below the footprint scale
        ("strut", (0.8 * reach, edge, edge.offset(width))),
        ("polygon_mask", tuple(rng.uniform(-0.6, 0.6, (2, 9)) * reach)),
    ]


def on_record(name, grid, args):
    """The same call on the explicit record (for polygons: on the axes of the pixel centres)."""
    if name != "polygon_mask":
        return getattr(gorvel, name)(grid.pixels(), *args)
    gx, gy = grid.to_grid(*args)
    (row0, col0), (ny, nx) = grid.start, grid.shape
    return gorvel.polygon_mask(gx, gy, np.arange(col0, col0 + nx, dtype=float),
                               np.arange(row0, row0 + ny, dtype=float))


def on_grid(name, grid, args, threads=None, band_rows=0, tile=0):
    if name == "polygon_mask":
        return GRID_PATHS["polygon_mask"](*args, grid, threads=threads, band_rows=band_rows)
    return GRID_PATHS[name](grid, *args, threads=threads, band_rows=band_rows, tile=tile)


def assert_same(got, want, *context):
    assert got.shape == want.shape and got.dtype == want.dtype, context
    if got.dtype == bool:
        assert np.array_equal(got, want), context
    else:
        assert_same_bits(got, want)


@pytest.mark.filterwarnings("ignore:radius .* is below the footprint scale:RuntimeWarning")
@pytest.mark.parametrize("jacobian", [name for name, _, _ in JACOBIANS])
def test_grid_path_has_the_bits_of_the_record(jacobian):
    rng = np.random.default_rng(sum(map(ord, jacobian)))
    for shape in SHAPES:
        grid = random_grid(rng, jacobian, shape)
        for name, args in shape_calls(grid, rng):
            want = on_record(name, grid, args)
            for threads, band_rows, tile in TILINGS:
                assert_same(on_grid(name, grid, args, threads, band_rows, tile), want,
                            shape, name, threads, band_rows, tile)
        # The public entry points take the same path.
        for name, args in shape_calls(grid, rng)[2:4]:
            assert_same(getattr(gorvel, name)(grid, *args), on_record(name, grid, args))


SPECIAL_CALLS = [
    ("circle", ((0.0, 0.0), 0.0)),
    ("circle", ((0.0, 0.0), 5e-324)),
    ("half_plane", ((0.0, 0.0, 0.0, 0.0),)),
    ("half_plane", ((np.nan, 0.0, 0.6, 0.8),)),
    ("half_plane", ((0.0, np.inf, 1.0, 0.0),)),
    ("half_plane", ((1e300, -1e300, 1e-300, 1.0),)),
    ("strut", (0.0, (0.0, 0.0, 0.0, 1.0), (0.0, -0.1, 0.0, 1.0))),
    ("polygon_mask", ([0.0, np.nan, 1.0, -1.0], [-1.0, 0.5, 1.0, 1.0])),
    ("polygon_mask", ([0.0, 1.0, np.inf], [-1.0, 1.0, 0.5])),
    ("polygon_mask", ([], [])),
]

# Values the package refuses (NaN, infinite or negative sizes, non-finite
# centres and edges) still reach the engine's native code through a raw call,
# where they must give the bits of the specified module on the record.
RAW_SPECIALS = [
    ("circle", (0.0, 0.0, np.nan)),
    ("circle", (0.0, 0.0, np.inf)),
    ("circle", (np.inf, 0.0, 1.0)),
    ("circle", (0.0, 0.0, -2.0)),
    ("strut", (np.nan, 0.0, 0.0, 0.0, 1.0, 0.0, -0.1, 0.0, 1.0)),
    ("strut", (3.0, 0.0, 0.0, np.inf, 1.0, 0.0, -0.1, 0.0, 1.0)),
    ("strut", (3.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.1, 0.0, 1.0)),   # edges swapped
]
CIRCLE_ARGS = ("centre_u", "centre_v", "radius")
JAC_NAMES = ("dudx", "dudy", "dvdx", "dvdy")
STRUT_ARGS = ("length", "edge1_u", "edge1_v", "edge1_sin", "edge1_cos",
              "edge2_u", "edge2_v", "edge2_sin", "edge2_cos")


@pytest.mark.filterwarnings("ignore:radius .* is below the footprint scale:RuntimeWarning")
@pytest.mark.parametrize("name, args", SPECIAL_CALLS, ids=[f"{n}{a}" for n, a in SPECIAL_CALLS])
def test_special_values_give_the_bits_of_the_record(name, args):
    grid = gorvel.Grid.from_pitch((19, 23), 0.1).rotated(0.25)
    assert_same(on_grid(name, grid, args, threads=3, band_rows=2, tile=9), on_record(name, grid, args))


@pytest.mark.parametrize("name, values", RAW_SPECIALS, ids=[f"{n}{v}" for n, v in RAW_SPECIALS])
def test_refused_values_give_the_bits_of_the_record_natively(name, values):
    from gorvel import _engine

    grid = gorvel.Grid.from_pitch((19, 23), 0.1).rotated(0.25)
    p = grid.pixels()
    got, want = np.full(grid.shape, np.nan), np.full(grid.shape, np.nan)
    keywords = dict(zip(CIRCLE_ARGS if name == "circle" else STRUT_ARGS, values))
    getattr(_engine, name)(**dict(zip(WINDOW, fields(grid))), **keywords, out=got.ctypes.data, threads=3,
                           band_rows=2, tile=9)
    front = [getattr(p, k).ctypes.data for k in ("x", "y", "u", "v")]
    back = [getattr(p, k).ctypes.data for k in ("dudx", "dudy", "dvdx", "dvdy")] + [want.ctypes.data, want.size]
    call = record_batches.enclosed_circle if name == "circle" else record_batches.enclosed_strut
    call(*front, *values, *back)
    assert_same_bits(got, want)


# Windows that only a raw call gives the engine: (col0, Jacobian, origin).
RAW_WINDOWS = [
    (2**53 - 45, (2.0**-10, 3e-5, -2e-5, 2.0**-10), None),  # the last columns whose x are consecutive
    (2**53 + 1, (2.0**-10, 3e-5, -2e-5, 2.0**-10), None),   # beyond: doubles skip integers
    (2**62 + 3, (2.0**-10, 3e-5, -2e-5, 2.0**-10), None),
    (5, (1.0, 2.0, 0.5, 1.0), None),                        # singular
    (5, (0.0, -0.0, 0.0, 0.0), None),
    (5, (5e-324, 0.0, 0.0, 5e-324), None),                  # subnormal
    (5, (1e-3, np.inf, 0.0, 1e-3), None),
    (5, (1e-3, 0.0, 0.0, 1e-3), (np.nan, 0.0)),
]


@pytest.mark.parametrize("col0, jac, origin", RAW_WINDOWS, ids=[f"{c}{j}{o}" for c, j, o in RAW_WINDOWS])
def test_raw_windows_give_the_bits_of_the_record_natively(col0, jac, origin):
    """The engine's batches form every pixel's record as Pixels.affine does, also where doubles no
    longer hold every column index and for Jacobians the package refuses."""
    from gorvel import _engine

    rows, cols, row0 = 3, 37, 11
    if origin is None:  # the image about the shape-plane origin
        origin = (-jac[0] * float(col0) - jac[1] * row0, -jac[2] * float(col0) - jac[3] * row0)
    with np.errstate(all="ignore"):
        # The record, as Pixels.affine forms it: indices rounded to doubles, then the grouped sums.
        x = np.tile((np.uint64(col0) + np.arange(cols, dtype=np.uint64)).astype(np.float64), rows)
        y = np.repeat(np.arange(row0, row0 + rows, dtype=np.float64), cols)
        u = (origin[0] + jac[0] * x) + jac[1] * y
        v = (origin[1] + jac[2] * x) + jac[3] * y
    record = {"x": x, "y": y, "u": u, "v": v, **{k: np.full(x.size, j) for k, j in zip(JAC_NAMES, jac)}}
    pix = [record[k].ctypes.data for k in ("u", "v", "x", "y") + JAC_NAMES]
    jacs = pix[4:]
    rng = np.random.default_rng(col0 % 1000)
    centre = (float(np.nanmedian(u)) if np.isfinite(u).any() else 0.0,
              float(np.nanmedian(v)) if np.isfinite(v).any() else 0.0)
    width = 3 * abs(jac[0]) if np.isfinite(jac[0]) else 1.0
    line = (centre[0], centre[1], math.sin(0.7), math.cos(0.7))
    lines = [np.ascontiguousarray(a) for a in (u + rng.uniform(-2, 2, u.size) * width, v,
                                                np.sin(rng.uniform(-3, 3, u.size)), np.cos(rng.uniform(-3, 3, u.size)))]
    edge1 = (centre[0], centre[1] + width / 2, 0.0, 1.0)
    edge2 = (centre[0], centre[1] - width / 2, 0.0, 1.0)
    calls = {  # name: (the record batch into out, the engine's keywords)
        "half_plane": (lambda o: record_batches.pixel_frac(*line, *pix, o, x.size),
                       dict(zip(("line_u", "line_v", "sin_theta", "cos_theta"), line))),
        "half_plane_per_pixel": (lambda o: record_batches.pixel_frac(*(a.ctypes.data for a in lines), *pix, o, x.size),
                                 dict(zip(("line_u", "line_v", "sin_theta", "cos_theta"),
                                          (a.ctypes.data for a in lines)))),
        "circle": (lambda o: record_batches.enclosed_circle(*pix[2:4], *pix[:2], *centre, 4 * width, *jacs, o, x.size),
                   dict(zip(CIRCLE_ARGS, (*centre, 4 * width)))),
        "strut": (lambda o: record_batches.enclosed_strut(*pix[2:4], *pix[:2], 40 * width, *edge1, *edge2, *jacs, o, x.size),
                  dict(zip(STRUT_ARGS, (40 * width, *edge1, *edge2)))),
    }
    window = dict(row0=row0, col0=col0, rows=rows, cols=cols, origin_u=origin[0], origin_v=origin[1],
                  **dict(zip(JAC_NAMES, jac)))
    for name, (on_record, keywords) in calls.items():
        want = np.full(x.size, np.nan)
        on_record(want.ctypes.data)
        if col0 == 2**53 - 45 and name == "circle":
            assert 0 < np.count_nonzero((want > 0) & (want < 1))  # rim pixels: x and y are read
        for threads, band_rows, tile in TILINGS:
            got = np.full(x.size, np.nan)
            getattr(_engine, name)(**window, **keywords, out=got.ctypes.data, threads=threads,
                                   band_rows=band_rows, tile=tile)
            assert_same_bits(got, want)


def test_automatic_bands_split_long_rows():
    # 300 000 pixels in 3 rows: several threads, bands that start and end mid-row.
    grid = gorvel.Grid.from_pitch((3, 100_000), 1e-4).rotated(0.01)
    edge = gorvel.Line.from_angle(0.0, 0.0, 1.5)
    for name, args in [("circle", ((0.0, 0.0), 3.0)), ("strut", (8.0, edge, edge.offset(1e-4)))]:
        assert_same(on_grid(name, grid, args, threads=7), on_record(name, grid, args), name)


def test_pixels_is_the_affine_record():
    grid = gorvel.Grid((17, 29), [[0.3, -0.1], [0.05, 0.27]], (-2.5, 1.25))
    want = gorvel.Pixels.affine((17, 29), [[0.3, -0.1], [0.05, 0.27]], (-2.5, 1.25))
    got = grid.pixels()
    for field in ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy"):
        assert_same_bits(getattr(got, field), getattr(want, field))
    window = grid.window(slice(3, 11), slice(-9, None)).pixels()
    for field in ("u", "v", "x", "y"):
        assert_same_bits(getattr(window, field), getattr(want, field)[3:11, -9:])


@pytest.mark.filterwarnings("ignore:radius .* is below the footprint scale:RuntimeWarning")
def test_windows_equal_slices_of_the_whole():
    rng = np.random.default_rng(5)
    grid = random_grid(rng, "anamorphic", (61, 47)).rotated(0.4)
    calls = [c for c in shape_calls(grid, rng) if not isinstance(c[1][0], gorvel.Line)
             or np.ndim(c[1][0].u) == 0]
    whole = [on_grid(name, grid, args, threads=3) for name, args in calls]
    for rows, cols in [(slice(0, 61), slice(0, 47)), (slice(5, 6), slice(3, 40)), (slice(17, 60), slice(46, 47)),
                       (slice(-20, None), slice(None, 11)), (slice(30, 30), slice(0, 47))]:
        window = grid.window(rows, cols)
        # A window of a window keeps the global indices too.
        nested = grid.window(slice(rows.start, None), slice(cols.start, None)).window(
            slice(0, window.shape[0]), slice(0, window.shape[1]))
        assert nested == window
        for (name, args), image in zip(calls, whole):
            assert_same(on_grid(name, window, args, threads=2, band_rows=2, tile=7), image[rows, cols],
                        name, rows, cols)


def test_out_is_filled_in_place():
    grid = gorvel.Grid.from_pitch((40, 50), 0.05)
    out = np.full((40, 50), np.nan)
    assert gorvel.circle(grid, (0.0, 0.0), 0.8, out=out, threads=3) is out
    assert_same_bits(out, gorvel.circle(grid.pixels(), (0.0, 0.0), 0.8))
    mask = np.zeros((40, 50), dtype=np.uint8)
    assert gorvel.polygon_mask([-1, 1, 0], [-1, -1, 1], grid, out=mask) is mask
    assert mask.sum() > 0
    with pytest.raises(ValueError, match="out must have shape"):
        gorvel.circle(grid, (0.0, 0.0), 0.8, out=np.empty((50, 40)))
    with pytest.raises(ValueError, match="out shares memory with line"):
        lines = np.zeros((4, 40, 50))
        gorvel.half_plane(grid, gorvel.Line(*lines), out=lines[0])


def test_builders():
    grid = gorvel.Grid.from_pitch((4, 6), (0.5, 0.25), centre=(1.0, -2.0))
    assert grid.centre() == (1.0, -2.0)
    assert grid.origin == (1.0 - 0.5 * 2.5, -2.0 - 0.25 * 1.5)
    assert np.array_equal(grid.jacobian, [[0.5, 0.0], [0.0, 0.25]])
    turned = grid.rotated(math.pi / 2)
    assert np.allclose(turned.jacobian, [[0.0, -0.25], [0.5, 0.0]], atol=1e-15)
    assert np.allclose(turned.centre(), (1.0, -2.0), atol=1e-15)
    sheared = grid.sheared(shear_u=0.5, about=(0.0, 0.0))
    assert np.array_equal(sheared.jacobian, [[0.5, 0.125], [0.0, 0.25]])
    # to_grid inverts the map exactly on a power-of-two pitch.
    record = grid.pixels()
    x, y = grid.to_grid(record.u, record.v)
    assert_same_bits(x, record.x)
    assert_same_bits(y, record.y)


def test_copies_and_pickles():
    grid = gorvel.Grid.from_pitch((30, 20), 0.01).rotated(0.2).window(slice(3, 25), slice(2, 19))
    for other in (copy.copy(grid), copy.deepcopy(grid), pickle.loads(pickle.dumps(grid))):
        assert other == grid and hash(other) == hash(grid)
        assert_same_bits(gorvel.circle(other, (0.0, 0.0), 0.1), gorvel.circle(grid, (0.0, 0.0), 0.1))
    assert gorvel.Grid((2, 2), np.eye(2), (0.0, 0.0)) != gorvel.Grid((2, 2), np.eye(2), (-0.0, 0.0))
    with pytest.raises(AttributeError):
        grid.origin = (0.0, 0.0)
    with pytest.raises(AttributeError):
        grid._shape = (10**6, 10**6)
    with pytest.raises(AttributeError):
        grid.__init__((1, 1), np.eye(2))
    with pytest.raises(TypeError, match="subclassed"):
        type("MyGrid", (gorvel.Grid,), {})


BAD = [
    # (what, call, exception, words of the message)
    ("negative shape", lambda: gorvel.Grid((-1, 3), np.eye(2)), ValueError, "shape"),
    ("float shape", lambda: gorvel.Grid((2.5, 3), np.eye(2)), TypeError, "shape"),
    ("string shape", lambda: gorvel.Grid("ab", np.eye(2)), TypeError, "shape"),
    ("three-axis shape", lambda: gorvel.Grid((2, 3, 4), np.eye(2)), ValueError, "shape"),
    ("huge shape", lambda: gorvel.Grid((2**40, 2**40), np.eye(2)), ValueError, "shape"),
    ("3x3 jacobian", lambda: gorvel.Grid((2, 3), np.eye(3)), ValueError, "jacobian"),
    ("scalar jacobian", lambda: gorvel.Grid((2, 3), 1.0), ValueError, "jacobian"),
    ("NaN jacobian", lambda: gorvel.Grid((2, 3), [[1.0, np.nan], [0.0, 1.0]]), ValueError, "jacobian"),
    ("infinite jacobian", lambda: gorvel.Grid((2, 3), [[np.inf, 0], [0, 1]]), ValueError, "jacobian"),
    ("singular jacobian", lambda: gorvel.Grid((2, 3), [[1.0, 2.0], [0.5, 1.0]]), ValueError, "jacobian"),
    ("overflowing determinant", lambda: gorvel.Grid((2, 3), [[1e200, 0], [0, 1e200]]), ValueError, "jacobian"),
    ("complex jacobian", lambda: gorvel.Grid((2, 3), np.eye(2) * 1j), TypeError, "jacobian"),
    ("NaN origin", lambda: gorvel.Grid((2, 3), np.eye(2), (np.nan, 0.0)), ValueError, "origin"),
    ("origin beyond floats", lambda: gorvel.Grid((2, 3), np.eye(2), (10**400, 0)), ValueError, "origin"),
    ("mapping origin", lambda: gorvel.Grid((2, 3), np.eye(2), {0: 1, 1: 2}), TypeError, "origin"),
    ("negative start", lambda: gorvel.Grid((2, 3), np.eye(2), (0, 0), (-1, 0)), ValueError, "start"),
    ("start beyond exact indices", lambda: gorvel.Grid((2, 3), np.eye(2), (0, 0), (2**53, 0)), ValueError, "start"),
    ("window past the end", lambda: gorvel.Grid((4, 5), np.eye(2)).window(slice(0, 5), slice(0, 5)),
     ValueError, "rows"),
    ("reversed window", lambda: gorvel.Grid((4, 5), np.eye(2)).window(slice(0, 4), slice(3, 1)),
     ValueError, "cols"),
    ("strided window", lambda: gorvel.Grid((4, 5), np.eye(2)).window(slice(0, 4, 2), slice(0, 5)),
     ValueError, "rows"),
    ("integer window", lambda: gorvel.Grid((4, 5), np.eye(2)).window(1, slice(0, 5)), TypeError, "rows"),
    ("zero threads", lambda: gorvel.circle(gorvel.Grid((4, 5), np.eye(2)), (0, 0), 1, threads=0),
     ValueError, "threads"),
    ("negative threads", lambda: gorvel.strut(gorvel.Grid((4, 5), np.eye(2)), 1, (0, 0, 0, 1), (0, -1, 0, 1),
                                              threads=-2), ValueError, "threads"),
    ("float threads", lambda: gorvel.half_plane(gorvel.Grid((4, 5), np.eye(2)), (0, 0, 0, 1), threads=2.0),
     TypeError, "threads"),
    ("bool threads", lambda: gorvel.polygon_mask([0, 1, 0], [0, 0, 1], gorvel.Grid((4, 5), np.eye(2)),
                                                 threads=True), TypeError, "threads"),
    ("scalar centre", lambda: gorvel.circle(gorvel.Grid((4, 5), np.eye(2)), 0.5, 1), TypeError, "centre"),
    ("mapping centre", lambda: gorvel.circle(gorvel.Grid((4, 5), np.eye(2)), {0: 1, 1: 2}, 1), TypeError,
     "centre"),
    ("uninitialised grid", lambda: gorvel.circle(gorvel.Grid.__new__(gorvel.Grid), (0, 0), 1), TypeError, "grid"),
    ("grid with axes", lambda: gorvel.polygon_mask([0, 1, 0], [0, 0, 1], gorvel.Grid((4, 5), np.eye(2)),
                                                   [0.0, 1.0]), TypeError, "grid_y"),
]


EDGE = gorvel.Line.from_angle(0.5, -0.25, 0.3)
# (length, edge1, edge2) at the edges of what a strut accepts, in the order of its checks;
# edges of plain floats reach the engine as they are and must still get their own message.
EDGY_STRUTS = [
    (-1.0, EDGE, EDGE.offset(0.5)),
    (2.0, (math.nan, 0.0, 0.0, 1.0), EDGE),
    (2.0, EDGE, (0.0, math.inf, 0.0, 1.0)),
    (2.0, EDGE, (0.0, 0.0, -math.inf, 1.0)),
    (2.0, (1e308, 0.0, 0.0, 1.0), (-1e308, 0.0, 0.0, 1.0)),
    (2.0, (0, 0, 0.0, 2.0), EDGE),
    (2.0, (0.0, 0.0, 0.0, 2.0), EDGE),
    (2.0, EDGE, gorvel.Line.from_angle(0.0, -1.0, 0.1)),
    (2.0, EDGE, gorvel.Line(0.5, -0.25, -EDGE.sin_theta, -EDGE.cos_theta)),
    (2.0, EDGE.offset(0.5), EDGE),
    (2.0, EDGE, EDGE.offset(2.0)),
    (2.0, EDGE, EDGE.offset(-0.0)),
    (2.0, EDGE, (0.0, 0.0, np.float64(EDGE.sin_theta), EDGE.cos_theta)),
]


@pytest.mark.parametrize("length, edge1, edge2", EDGY_STRUTS)
def test_a_grid_strut_refuses_and_accepts_what_its_record_does(length, edge1, edge2):
    grid = gorvel.Grid((4, 5), 0.5 * np.eye(2))
    try:
        want = gorvel.strut(grid.pixels(), length, edge1, edge2)
    except (TypeError, ValueError) as refused:
        with pytest.raises(type(refused), match=f"^{re.escape(str(refused))}$"):
            gorvel.strut(grid, length, edge1, edge2)
    else:
        assert_same(gorvel.strut(grid, length, edge1, edge2), want)


@pytest.mark.parametrize("what, call, error, words", BAD, ids=[b[0] for b in BAD])
def test_bad_grids_are_refused(what, call, error, words):
    with pytest.raises(error, match=words):
        call()

# A joined thread may linger in /proc for a moment while the kernel reaps it.
EXTRA_TASKS = """
import os, threading, time
def busy_tasks():
    # The threads besides this one that are not asleep: the pool's workers
    # outlive a call, but none may still be at work on it.
    me = str(threading.get_native_id())
    deadline = time.monotonic() + 10.0  # on a loaded machine a worker may wait for a CPU to go to sleep
    while True:
        busy = 0
        for task in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{task}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:  # ended meanwhile
                continue
            busy += task != me and state == "R"
        if busy == 0 or time.monotonic() > deadline:
            return busy
        time.sleep(0.01)
"""


@serial
@pytest.mark.parametrize("call", [
    "gorvel.circle(grid, (0.0, 0.0), 1.0, out=out, threads=2)",
    "gorvel.circle(grid, (0.0, 0.0), 1.0, out=out, threads=16)",
    "gorvel.polygon_mask(np.cos(t), np.sin(t), grid, out=mask, threads=1)",
])
def test_keyboard_interrupt_stops_a_long_call(call):
    script = EXTRA_TASKS + textwrap.dedent("""
        import os, sys
        import numpy as np
        import gorvel

        grid = gorvel.Grid.from_pitch((4096, 4096), 2.2 / 4096)
        out = np.empty(grid.shape)
        mask = np.empty(grid.shape, dtype=bool)
        t = np.linspace(0, 2 * np.pi, 5000)
        print("started", flush=True)
        try:
            for _ in range(10_000):  # minutes of work
                CALL
        except KeyboardInterrupt:
            print("KeyboardInterrupt", busy_tasks(), flush=True)
            sys.exit(3)
    """).replace("CALL", call)
    # No thread is still at work on the call.
    assert interrupt(script).split() == ["KeyboardInterrupt", "0"]


@needs_address_space_limit
def test_memory_error_in_a_worker_reaches_the_caller():
    """A row whose crossing list cannot grow: MemoryError, and every thread done with the call."""
    script = EXTRA_TASKS + textwrap.dedent("""
        import os
        import numpy as np
        import gorvel
        from gorvel.shapes.polygon_masks import on_grid
        from memory_limit import comb, limit_address_space

        xs, ys = comb(2_000_000, low=0.5)
        grid = gorvel.Grid((3, 4), np.eye(2))
        # Rows 10 to 12 lie above the polygon: the call maps the vertices and
        # starts its threads, but no crossing list grows.  Its peak is what the
        # call needs besides the crossings.
        above = gorvel.Grid((3, 4), np.eye(2), (0.0, 0.0), (10, 0))
        on_grid(xs, ys, above, threads=2, band_rows=1)
        # Not the 32 MiB that 4 million crossings need: 1 MiB, since the second
        # call can find a few MiB of the first one's peak free (which thread
        # maps the vertices depends on the pool's timing).
        limit_address_space(2**20, "VmPeak:")
        try:
            on_grid(xs, ys, grid, threads=2, band_rows=1)
        except MemoryError:
            print("MemoryError", busy_tasks())
    """)
    # A fixed mmap threshold and one malloc arena: every large block is its own
    # mapping, so the peak of the first call measures the second one's needs.
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_ARENA_MAX="1")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=env,
                         cwd=TESTS)
    assert run.stdout.split() == ["MemoryError", "0"], run.stderr


def test_results_do_not_depend_on_the_callers_floating_point_mode():
    """Every worker thread runs in the default mode, and the caller's mode is kept."""
    assert_same_in_every_fp_mode("""
        grid = gorvel.Grid.from_pitch((64, 48), 0.1).rotated(0.3)
        edge = gorvel.Line.from_angle(0.05, -0.1, 0.9)
        edge2 = edge.offset(0.15)
        third = -1.0 / 3.0
        calls = [
            lambda t: gorvel.circle(grid, (0.1, 0.0), 2.0, threads=t),
            lambda t: gorvel.strut(grid, 5.0, edge, edge2, threads=t),
            lambda t: gorvel.half_plane(grid, edge, threads=t),
            lambda t: gorvel.half_plane(grid, (0.3, 0.2, 0.0, 0.0), threads=t),  # 0/0 inside
            lambda t: gorvel.polygon_mask([0.0, 2.0, -1.0], [-2.0, 1.0, 1.5], grid, threads=t).astype(float),
            lambda t: np.concatenate(grid.to_grid([0.1, 0.7], [0.3, third])),
        ]
    """)


def test_a_grid_changed_by_a_conversion_is_refused():
    grid = gorvel.Grid((2, 2), np.eye(2))

    class Sneaky(float):
        def __float__(self):
            object.__setattr__(grid, "_shape", (4096, 4096))  # would make out too small
            return 1.0

    with pytest.raises(ValueError, match="grid was changed"):
        gorvel.circle(grid, (0.0, 0.0), Sneaky(1.0))


@pytest.mark.filterwarnings("ignore:.*radians expected:RuntimeWarning")  # angles beyond a turn on purpose
def test_grid_arithmetic_is_the_documented_expression():
    """from_pitch, centre, transformed and rotated give the bits of their documented expressions."""
    rng = np.random.default_rng(23)
    for _ in range(200):
        ny, nx = (int(n) for n in rng.integers(0, 5000, 2))
        pu, pv = (float(p) for p in rng.normal(size=2) * 10.0 ** rng.integers(-8, 3, 2))
        cu, cv = (float(c) for c in rng.normal(size=2) * 10.0 ** rng.integers(-3, 6, 2))
        grid = gorvel.Grid.from_pitch((ny, nx), (pu, pv), centre=(cu, cv))
        assert_same_bits(np.array(grid.origin), [cu - pu * ((nx - 1) / 2), cv - pv * ((ny - 1) / 2)])
        row0, col0 = (int(k) for k in rng.integers(0, 2**40, 2))
        a, b, c, d = (float(f) for f in rng.normal(size=4))
        u0, v0 = (float(f) for f in rng.normal(size=2) * 100)
        grid = gorvel.Grid((ny, nx), [[a, b], [c, d]], (u0, v0), (row0, col0))
        x, y = col0 + (nx - 1) / 2, row0 + (ny - 1) / 2
        centre = ((u0 + a * x) + b * y, (v0 + c * x) + d * y)
        assert_same_bits(np.array(grid.centre()), centre)
        m00, m01, m10, m11 = (float(f) for f in rng.normal(size=4))
        au, av = (float(f) for f in rng.normal(size=2))
        du, dv = u0 - au, v0 - av
        try:
            moved = grid.transformed([[m00, m01], [m10, m11]], about=(au, av))
        except ValueError:
            continue
        assert_same_bits(moved.jacobian.ravel(), [m00 * a + m01 * c, m00 * b + m01 * d, m10 * a + m11 * c,
                                                  m10 * b + m11 * d])
        assert_same_bits(np.array(moved.origin), [au + (m00 * du + m01 * dv), av + (m10 * du + m11 * dv)])
        t = float(rng.uniform(-7, 7))
        assert grid.rotated(t) == grid.transformed([[math.cos(t), -math.sin(t)], [math.sin(t), math.cos(t)]])
