#!/usr/bin/env python3
"""Fuzz gorvel's two surfaces and report every case that breaks a rule.

    fuzz.py [--cases N] [--seed S] [--surface raw|package|all] [--timeout SECONDS] [--workers W]

raw: the batch functions of `_gorvel` and of the engine's copies (`gorvel._engine.records`) on
valid buffers with hostile scalars, counts and argument lists; package: the public API of
`gorvel` (shapes, regions and their operators, moves and pickling, coverage on grids, windows and
records, polygons, pupils, telescopes, segments, psf, io and the command line).

Each case is one Python expression drawn from a table of argument generators (one list per
function, valid values mixed with hostile ones); the same seed gives the same cases. Cases run in
worker processes, one at a time per worker with a deadline, so that a crash, a sanitizer report
or a hang is caught and the case printed as Python source (a program to run in tools/; --replay
runs one case in this process). A case fails when it
  - crashes the worker (a signal, a sanitizer report) or runs past --timeout seconds,
  - raises anything but TypeError, ValueError, KeyboardInterrupt or MemoryError ("foreign"),
  - refuses with a TypeError or ValueError whose message names none of the arguments at fault
    (pybind11's and numpy's own messages excepted),
  - returns a wrong value: coverage outside [0, 1], NaN where every input is finite, a window
    or a thread count that changes a bit, a pickle that does not round-trip, a region whose
    area is not the sum of its coverage on a grid that holds it, or `_gorvel` and the engine
    disagreeing on one bit.
Exit status 1 if any case failed.
"""

from __future__ import annotations

import argparse
import collections
import json
import math
import operator
import os
import re
import pickle
import random
import select
import subprocess
import sys
import tempfile
import time
import traceback
import warnings

import numpy as np

REFUSALS = (TypeError, ValueError)
TOLERATED = (KeyboardInterrupt, MemoryError)
# Messages that numpy and pybind11 compose themselves: their texts are theirs, not gorvel's.
FOREIGN_TEXTS = ("incompatible function arguments", "unsupported operand", "could not convert", "could not broadcast",
                 "Unable to allocate", "invalid literal")


# --- the names the cases are written in ------------------------------------------------------

class Index:
    """An integer through __index__ only."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class FloatLike:
    """A number through __float__ only."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"FloatLike({self.value!r})"


class Raises:
    """An object whose every conversion raises an exception of its own."""

    def _fail(self, *args):
        raise ArithmeticError("converted")

    __index__ = __float__ = __int__ = __len__ = __iter__ = __array__ = _fail

    def __repr__(self):
        return "Raises()"


class BadIndex:
    """__index__ that returns a float: the interpreter itself refuses it."""

    def __index__(self):
        return 1.5

    def __repr__(self):
        return "BadIndex()"


nan, inf = math.nan, math.inf


def buffers(seed, n, kind="pixels"):
    """Deterministic per-pixel arrays with NaN, infinities, -0.0 and subnormals sprinkled in."""
    rng = np.random.default_rng(seed)
    specials = np.array([0.0, -0.0, 1.0, 0.5, np.inf, -np.inf, np.nan, 5e-324, 1e-300, 1e300, 1e16])
    names = {"pixels": ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy"),
             "lines": ("line_u", "line_v", "sin_theta", "cos_theta"),
             "poly": ("poly_x", "poly_y"), "grid": ("grid_x", "grid_y")}[kind]
    out = {}
    for name in names:
        a = rng.uniform(-3, 3, n)
        if name.startswith("d"):
            a = rng.choice([0.5, 1.0, -1.0, 0.0, 0.25], n) * (rng.random(n) < 0.9)
        if name == "grid_x":
            a = np.sort(a)
        hit = rng.random(n) < 0.15
        a[hit] = rng.choice(specials, hit.sum())
        out[name] = np.ascontiguousarray(a)
    return out


def grid(ny, nx, pitch=0.25, angle=0.0, origin=None, start=(0, 0)):
    import gorvel
    with np.errstate(all="ignore"):
        c, s = float(np.cos(angle) * pitch), float(np.sin(angle) * pitch)
    if origin is None:
        origin = (-0.5 * nx * pitch, -0.5 * ny * pitch)
    return gorvel.Grid((ny, nx), [[c, -s], [s, c]], origin, start)


def record(seed, ny, nx, pitch=0.25):
    """A record of pixels, some with NaN or infinite centres or Jacobians."""
    import gorvel
    p = grid(ny, nx, pitch).pixels()
    rng = np.random.default_rng(seed)
    arrays = {k: np.array(v) for k, v in p.arrays().items()}
    for k, a in arrays.items():
        hit = rng.random(a.shape) < 0.1
        a[hit] = rng.choice([np.nan, np.inf, -np.inf, 0.0, 1e300], hit.sum())
    return gorvel.Pixels(**arrays)


def namespace():
    import gorvel
    import gorvel.io
    import gorvel.segments
    import gorvel.telescopes
    ns = {k: v for k, v in globals().items() if not k.startswith("_")}
    ns.update(gorvel=gorvel, np=np, os=os, time=time)
    try:
        import _gorvel
        ns["_gorvel"] = _gorvel
    except ImportError:
        pass
    from gorvel import _engine
    ns["engine"] = _engine.records
    return ns


# --- argument generators: each returns (source, hostile) ------------------------------------

# Half the cases draw valid values only, so that every function's working path is fuzzed as much as its checks.
STATE = {"valid": False}


def hostile(rng, p):
    return not STATE["valid"] and rng.random() < p


def pick(rng, good, bad=(), p_bad=0.25):
    if bad and hostile(rng, p_bad):
        return rng.choice(bad), True
    return rng.choice(good), False


HOSTILE_NUMBERS = ["nan", "inf", "-inf", "1e308", "-1e308", "5e-324", "None", "'1.0'", "[1.0]", "()", "1j",
                   "Raises()", "BadIndex()", "object()", "np.ma.masked", "np.array([1.0, 2.0])", "2**1100",
                   "np.float32('nan')", "np.ma.array([1.0], mask=[True])"]
# Accepted where a real is: they must give the value they stand for.
NUMBER_LIKES = ["np.float64({})", "np.float32({})", "FloatLike({})", "np.array({})"]


def real(*good):
    good = [repr(float(g)) for g in good]

    def gen(rng):
        if rng.random() < 0.15:
            return rng.choice(NUMBER_LIKES).format(rng.choice(good)), False
        return pick(rng, good, HOSTILE_NUMBERS + ["-0.0", "0.0", "-1.0", "1e-300", "1e300"])
    return gen


def integer(*good, huge=True):
    bad = ["-1", "1.5", "nan", "None", "'3'", "True", "BadIndex()", "Raises()", "np.float64(2.0)", "[2]"]
    if huge:
        bad += ["2**62", "2**64", "10**30"]

    def gen(rng):
        if rng.random() < 0.1:
            v = rng.choice(good)
            return rng.choice([f"Index({v})", f"np.int64({v})", f"np.uint8({v})"]), False
        return pick(rng, [str(g) for g in good], bad)
    return gen


def pair(*good):
    one = real(*good)

    def gen(rng):
        if hostile(rng, 0.2):
            return rng.choice(["(0.0,)", "(0.0, 0.0, 0.0)", "()", "'ab'", "None", "np.zeros(2)",
                               "[nan, 0.0]", "(0.0, inf)", "{1.0, 2.0}", "[[0.0, 0.0]]"]), True
        a, b = one(rng), one(rng)
        return f"({a[0]}, {b[0]})", a[1] or b[1]
    return gen


def choice(good, bad=(), p_bad=0.25):
    return lambda rng: pick(rng, good, bad, p_bad)


THREADS = choice(["None", "1", "2", "4"], ["0", "-1", "2.0", "'2'", "2**40", "True", "BadIndex()"])


def target(records=True):
    """A Grid (most cases), a record, or something that is neither."""
    def gen(rng):
        ny, nx = rng.randint(0, 9), rng.randint(0, 9)
        pitch = rng.choice([0.25, 0.5, 0.125, 1.0, 1e-3])
        angle = rng.choice([0.0, 0.0, 0.3, -1.2, math.pi / 2])
        r = rng.random()
        if STATE["valid"]:
            r = 0.12 + 0.88 * r
        if r < 0.06:
            return rng.choice(["None", "np.zeros((3, 3))", "'grid'", "[[0.0]]", "object()"]), True
        if r < 0.12:
            return rng.choice(["grid(2**40, 2**40)", "grid(2**31, 3)", "grid(3, 3, 1e-310)", "grid(3, 3, 1e300)",
                               "grid(3, 3, nan)", "grid(3, 3, 0.25, inf)", "grid(-1, 3)",
                               "grid(3, 3, 0.25, 0.0, (nan, 0.0))", "grid(3, 3, 0.25, 0.0, None, (-2**63, 0))"]), True
        if records and r < 0.3:
            return f"record({rng.randint(0, 999)}, {ny}, {nx}, {pitch})", False
        if records and r < 0.36:
            return f"grid({ny}, {nx}, {pitch}, {angle}).pixels()", False
        if records and r < 0.4:
            return f"gorvel.Pixels({', '.join(ARRAY(rng)[0] for _ in range(8))})", True
        return f"grid({ny}, {nx}, {pitch}, {angle})", False
    return gen


RADIUS = real(1.0, 0.5, 0.3, 2.0, 1e-3, 0.0)
POINT = pair(0.0, 0.1, -0.3, 0.5, 1.0)


def out_array(rng):
    return pick(rng, ["None"], ["np.zeros(3)", "np.zeros((2, 2), np.float32)", "[0.0]", "'out'",
                                "np.zeros((9, 9))[::2, ::2]"], p_bad=0.3)


def rings(rng):
    if hostile(rng, 0.15):
        return rng.choice(["[]", "[[]]", "None", "'ring'", "[[(0.0, 0.0)]]", "[[(0.0, 0.0), (1.0, 1.0)]]",
                           "[[(0.0, 0.0), (1.0, nan), (0.0, 1.0)]]", "[[(0.0, 0.0), (inf, 0.0), (0.0, 1.0)]]",
                           "[[(0, 0, 0), (1, 0, 0), (0, 1, 0)]]", "[[(0.0, 0.0), (1.0,), (0.0, 1.0)]]",
                           "[[(0.0, 0.0), (1e308, 0.0), (0.0, 1e308)]]", "np.zeros((2, 0, 2))",
                           "[[('a', 0.0), (1.0, 0.0), (0.0, 1.0)]]", "[np.ma.masked_invalid([[0.0, 0.0], [nan, 1.0], [1.0, 0.0]])]"]), True
    n = rng.randint(3, 9)
    out = []
    for _ in range(rng.choice([1, 1, 2])):
        pts = [(round(rng.uniform(-1.2, 1.2), 3), round(rng.uniform(-1.2, 1.2), 3)) for _ in range(n)]
        out.append(pts)
    return repr(out), False


FACTORS = ["0.5", "2.0", "(0.5, 2.0)", "0.0", "-1.0", "nan", "(1.0,)", "inf"]
MATRICES = ["[[1.0, 0.2], [0.0, 1.0]]", "[[0.0, 0.0], [0.0, 0.0]]", "[[1.0, 0.0]]", "[[nan, 0.0], [0.0, 1.0]]",
            "np.eye(2)", "[[1e200, 0.0], [0.0, 1e200]]"]
NEW_VALUES = ["{}", "[]", "[1.0]", "{'x': 1.0}", "[nan]", "None"]


def region(depth=0):
    """A region expression: a primitive, a telescope, a composition or a move of one."""
    def gen(rng):
        r = rng.random()
        if depth < 2 and r < 0.3:
            a, b = region(depth + 1)(rng), region(depth + 1)(rng)
            op = rng.choice([" | ", " & ", " - ", " ^ "])
            if rng.random() < 0.3:
                fn = rng.choice(["gorvel.union", "gorvel.intersection", "gorvel.symmetric_difference"])
                return f"{fn}([{a[0]}, {b[0]}])", a[1] or b[1]
            return f"({a[0]}{op}{b[0]})", a[1] or b[1]
        if depth < 2 and r < 0.45:
            a = region(depth + 1)(rng)
            move, hostile = rng.choice([
                lambda: (f".shifted({real(0.1, -0.2)(rng)[0]}, {real(0.0, 0.3)(rng)[0]})", None),
                lambda: (f".rotated({real(0.3, -1.0, 2.0)(rng)[0]}, about={POINT(rng)[0]})", None),
                lambda: (f".scaled({rng.choice(FACTORS)})", None),
                lambda: (f".transformed({rng.choice(MATRICES)})", None),
                lambda: (f".with_parameters({rng.choice(NEW_VALUES)})", None),
            ])()
            src = f"({a[0]}){move}"
            return src, True
        return leaf_region(rng)
    return gen


def leaf_region(rng):
    """A primitive, a telescope or a pupil; far from unit size, or a thin ellipse."""
    kind = rng.randrange(11)
    if kind == 9:
        # Far from unit size: each check runs on a grid fitted to the region's bounds.
        base = region(2)(rng)
        return f"({base[0]}).scaled({10.0 ** rng.randint(-300, 300)!r})", base[1]
    if kind == 10:
        thin = 10.0 ** -rng.randint(1, 300)
        return (f"gorvel.Ellipse({rng.choice([(1.0, thin), (thin, 0.5)])!r}, {POINT(rng)[0]}, "
                f"{rng.choice([0.0, 0.4, 1.2, math.pi / 2])!r})"), False
    if kind == 0:
        rad, h = RADIUS(rng)
        c, h2 = POINT(rng)
        return f"gorvel.Disc({rad}, {c})", h or h2
    if kind == 1:
        s, h = pair(0.5, 0.3, 1.0)(rng)
        c, h2 = POINT(rng)
        a, h3 = real(0.0, 0.4, -2.0)(rng)
        return f"gorvel.Ellipse({s}, {c}, {a})", h or h2 or h3
    if kind == 2:
        a, h = POINT(rng)
        b, h2 = POINT(rng)
        w, h3 = real(0.1, 0.05, 0.5)(rng)
        return f"gorvel.Band({a}, {b}, {w})", h or h2 or h3
    if kind == 3:
        ring, h = rings(rng)
        return f"gorvel.Polygon({ring})", h
    if kind == 4:
        n, h = integer(3, 4, 6, 8)(rng)
        rad, h2 = RADIUS(rng)
        rot, h3 = real(0.0, 0.2)(rng)
        return f"gorvel.RegularPolygon({n}, {rad}, {POINT(rng)[0]}, {rot})", h or h2 or h3
    if kind == 5:
        return "gorvel.Empty()", False
    if kind == 6:
        name = rng.choice(["vlt", "hst", "hale", "magellan", "habex", "roman", "subaru", "gmt", "keck", "jwst"])
        return f"gorvel.telescopes.{name}().scaled({rng.choice([0.1, 0.2, 0.25])})", False
    if kind == 7:
        rad, h = RADIUS(rng)
        return f"gorvel.obscured_pupil_region({rad}, obscuration={real(0.0, 0.3)(rng)[0]}, spiders={rng.choice([0, 3, 4])})", True
    return f"gorvel.segments.spider({real(0.0, 1.0)(rng)[0]}, {real(0.05, 0.1)(rng)[0]}, length={real(1.0, 0.5)(rng)[0]})", True


def segments_list(rng):
    r = rng.random()
    if hostile(rng, 0.15):
        return rng.choice(["[]", "[None]", "[gorvel.Disc(0.3), 'x']", "'segments'", "[gorvel.Disc(nan)]"]), True
    if r < 0.5:
        return (f"gorvel.hex_segments({real(0.4, 0.3)(rng)[0]}, {integer(1, 2, 0)(rng)[0]}, "
                f"{real(0.0, 0.01)(rng)[0]}, missing={rng.choice(['()', '(0,)', '(1, 2)', '(-1,)', '(99,)', 'None'])})"), True
    n = rng.randint(1, 5)
    return "[" + ", ".join(f"gorvel.Disc(0.3, ({rng.uniform(-1, 1):.3f}, {rng.uniform(-1, 1):.3f}))"
                           for _ in range(n)) + "]", False


# --- the function tables ---------------------------------------------------------------------

Fn = collections.namedtuple("Fn", "call args kwargs check", defaults=((), {}, "none"))
TARGET = target()
VALID_GRID = lambda rng: (f"grid({rng.randint(0, 9)}, {rng.randint(0, 9)}, {rng.choice([0.25, 1.0])})", False)  # noqa: E731

PACKAGE = [
    Fn("gorvel.circle", [("pixels", TARGET), ("centre", POINT), ("radius", RADIUS)],
       {"threads": THREADS, "out": out_array}, "image"),
    Fn("gorvel.half_plane", [("pixels", TARGET), ("line", lambda rng: (
        f"gorvel.Line.from_angle({real(0.0, 0.2)(rng)[0]}, {real(0.0, -0.1)(rng)[0]}, {real(0.3, 1.0)(rng)[0]})", True)
        if rng.random() < 0.7 else pick(rng, ["(0.0, 0.0, 1.0, 0.0)"], ["(0.0, 0.0, 0.0, 0.0)", "(0.0,)", "None",
                                                                      "(0.0, 0.0, nan, 1.0)", "'line'"], 0.6))],
       {"threads": THREADS, "out": out_array}, "image"),
    Fn("gorvel.strut", [("pixels", TARGET), ("length", real(2.0, 1.0, 0.0)),
                        ("edge1", choice(["gorvel.Line.from_angle(0.0, 0.0, 0.3)"], ["None", "(0.0,)", "(nan, 0.0, 1.0, 0.0)"])),
                        ("edge2", choice(["gorvel.Line.from_angle(0.0, 0.0, 0.3).offset(0.2)"], ["None", "'edge'"]))],
       {"threads": THREADS, "out": out_array}, "image"),
    Fn("gorvel.coverage", [("target", TARGET), ("region", region())], {"threads": THREADS, "out": out_array}, "image"),
    Fn("gorvel.polygon", [("target", TARGET), ("rings", rings)],
       {"threads": THREADS, "out": out_array, "band_rows": choice(["0", "1", "3"], ["-1", "2**33", "1.5", "'2'"])}, "image"),
    Fn("gorvel.polygons", [("target", TARGET), ("polygon_list", lambda rng: (
        "[" + ", ".join(rings(rng)[0] for _ in range(rng.randint(0, 3))) + "]", True))],
       {"threads": THREADS, "out": out_array}, "image"),
    Fn("gorvel.polygon_mask", [("poly_x", choice(["[0.0, 1.0, 0.0]", "np.array([0.0, 2.0, 1.0])"],
                                                ["[]", "[nan, 1.0, 0.0]", "'x'", "[[0.0]]", "None"])),
                               ("poly_y", choice(["[0.0, 0.0, 1.0]", "np.array([0.0, -1.0, 2.0])"],
                                                 ["[0.0]", "[inf, 0.0, 1.0]", "None"])),
                               ("grid_x", lambda rng: pick(rng, ["np.linspace(-1, 2, 7)", "grid(4, 5)", "[0.5]"],
                                                           ["[]", "[nan, 0.5]", "None", "'g'", "grid(2**40, 2**40)"]))],
       {"out": out_array, "threads": THREADS, "dtype": choice(["bool", "np.uint8", "float"], ["'zz'", "int", "None"])},
       "mask"),
    Fn("gorvel.regular_polygon", [("target", TARGET), ("sides", integer(3, 5, 8)), ("radius", RADIUS)],
       {"centre": POINT, "rotation": real(0.0, 0.3), "threads": THREADS}, "image"),
    Fn("gorvel.band", [("target", TARGET), ("start", POINT), ("end", POINT), ("width", real(0.1, 0.3))],
       {"threads": THREADS}, "image"),
    Fn("gorvel.obscured_pupil", [("target", TARGET), ("radius", RADIUS)],
       {"obscuration": real(0.0, 0.3, 0.5), "spiders": integer(0, 3, 4), "spider_width": real(0.0, 0.05),
        "spider_offset": real(0.0, 0.1), "rotation": real(0.0, 0.5), "centre": POINT, "threads": THREADS}, "image"),
    Fn("gorvel.segmented_pupil", [("target", TARGET), ("flat_to_flat", real(0.4, 0.3)), ("rings", integer(1, 2, 0)),
                                  ("gap", real(0.0, 0.01))],
       {"missing": choice(["()", "(0,)", "[1, 2]"], ["(-1,)", "(99,)", "'a'", "(1.5,)", "None"]),
        "spiders": integer(0, 3), "spider_width": real(0.0, 0.02), "threads": THREADS}, "image"),
    Fn("gorvel.obscured_pupil_region", [("radius", RADIUS)],
       {"obscuration": real(0.0, 0.3), "spiders": choice(["0", "3", "[0.0, 1.0]"], ["-1", "1.5", "'x'", "[nan]"]),
        "spider_width": real(0.0, 0.05), "arms": choice(["()"], ["None", "[None]", "(1,)"])}, "region"),
    Fn("gorvel.segmented_pupil_region", [("flat_to_flat", real(0.4, 0.3)), ("rings", integer(1, 2)), ("gap", real(0.0, 0.01))],
       {"segments": choice(["None", "[0, 1, 2]"], ["[-1]", "[100]", "'s'", "[0.5]"])}, "region"),
    Fn("(lambda r: r)", [("region", region())], {}, "region"),
    Fn("gorvel.hex_segments", [("flat_to_flat", real(0.4, 0.3)), ("rings", integer(1, 2, 0)), ("gap", real(0.0, 0.01))],
       {"missing": choice(["()", "(3,)"], ["(-1,)", "(1000,)", "'x'"]), "rotation": real(0.0, 0.2), "centre": POINT}, "none"),
    Fn("gorvel.segment_ids", [("target", TARGET), ("segments", segments_list)], {"threads": THREADS}, "ids"),
    Fn("gorvel.segment_layers", [("grid", target(records=False)), ("segments", segments_list)], {"threads": THREADS}, "layers"),
    Fn("gorvel.segments.hexagons", [("flat_to_flat", real(0.4, 0.3)), ("gap", real(0.0, 0.01))],
       {"outer": choice(["None", "1.5"], ["-1.0", "nan", "'a'"]), "inner": real(0.0, 0.3),
        "rings": choice(["None", "1", "2"], ["-1", "2**40", "1.5"])}, "none"),
    Fn("gorvel.segments.circles", [("diameter", real(0.3, 0.1)), ("centres", choice(["[(0.0, 0.0), (1.0, 0.0)]", "[]"],
                                                                                  ["[(0.0,)]", "None", "[(nan, 0.0)]", "'c'"]))], {}, "none"),
    Fn("gorvel.segments.pads", [("diameter", real(0.1, 0.2)), ("radius", real(1.0, 0.5)),
                                ("angles", choice(["[0.0, 2.0]", "()"], ["None", "[nan]", "'a'", "[[0.0]]"]))], {}, "region"),
    Fn("gorvel.segments.spider", [("angle", real(0.0, 1.0)), ("width", real(0.05, 0.1))],
       {"length": choice(["None", "1.0"], ["-1.0", "nan", "'l'"]), "from_radius": choice(["None", "0.2"], ["-0.2", "inf"]),
        "to_radius": choice(["None", "1.0"], ["nan", "-1.0"])}, "region"),
    Fn("gorvel.telescopes.aperture", [("name", choice(["'vlt'", "'hst'", "'elt'", "'keck'"], ["'nope'", "None", "3", "''"]))],
       {"rotation": real(0.0, 0.3)}, "region"),
    Fn("gorvel.telescopes.vlt", [], {"spiders": choice(["True", "False"], ["'yes'", "2", "None"]),
                                     "obscuration": real(1.116, 0.5), "spider_width": real(0.04, 0.1), "rotation": real(0.0, 0.5)}, "region"),
    Fn("gorvel.telescopes.keck", [], {"gap": real(0.003, 0.0), "missing": choice(["()", "(1,)"], ["(-1,)", "(999,)", "'m'"]),
                                      "obscuration": real(2.6, 1.0), "spider_width": real(0.026)}, "region"),
    Fn("gorvel.telescopes.subaru", [], {"style": choice(["'telescope'"], ["'nope'", "None", "3"]),
                                        "secondary": choice(["None", "3.0"], ["-1.0", "nan", "100.0"])}, "region"),
    Fn("gorvel.Grid", [("shape", choice(["(3, 4)", "[2, 2]", "(0, 5)"], ["(3,)", "(-1, 2)", "(2**40, 2**40)", "(1.5, 2)", "None", "'ab'"])),
                       ("jacobian", choice(["[[0.5, 0.0], [0.0, 0.5]]", "np.eye(2)"], ["[[0.0, 0.0], [0.0, 0.0]]", "[[nan, 0.0], [0.0, 1.0]]",
                                                                                   "[[1.0]]", "None", "[[1e300, 0.0], [0.0, 1e300]]", "np.ma.masked_all((2, 2))"]))],
       {"origin": POINT, "start": choice(["(0, 0)", "(2, 3)"], ["(-1, 0)", "(0.5, 0)", "(2**70, 0)", "None"])}, "grid"),
    Fn("gorvel.Grid.from_pitch", [("shape", choice(["(3, 4)", "(1, 1)"], ["(0,)", "None"])), ("pitch", real(0.5, 1.0))],
       {"centre": POINT}, "grid"),
    Fn("gorvel.Pixels.affine", [("shape", choice(["(3, 4)", "(2,)", "()"], ["(-1,)", "(2**40,)", "None"])),
                                ("jacobian", choice(["[[0.5, 0.0], [0.0, 0.5]]"], ["None", "[[1.0]]", "[[nan, 0], [0, 1]]"]))],
       {"origin": POINT}, "none"),
    Fn("(lambda g, a, b: (g.rotated(a), g.sheared(b), g.window(slice(1, 3), slice(0, 2)), gorvel.axes(g), gorvel.extent(g)))",
       [("grid", VALID_GRID), ("angle", real(0.3, 0.0)), ("shear_u", real(0.1, 0.0))], {}, "none"),
    Fn("(lambda g, r, c: g.window(r, c))", [("grid", VALID_GRID),
                                            ("rows", choice(["slice(0, 2)", "slice(None)"], ["slice(0, 9, 2)", "slice(-5, 2)", "3", "None", "slice(2, 1)"])),
                                            ("cols", choice(["slice(1, 3)"], ["slice(0.5, 2)", "'c'"]))], {}, "none"),
    Fn("gorvel.psf", [("pupil", choice(["np.ones((4, 4))", "np.eye(6)"], ["np.ones((0, 4))", "np.full((4, 4), nan)", "[1.0]", "None", "np.ones((4, 4), complex)"])),
                      ("grid", choice(["grid(4, 4, 0.5)", "grid(6, 6, 0.25)"], ["None", "grid(3, 3, 0.5, 0.3)"]))],
       {"wavelength": choice(["None", "1e-6"], ["-1.0", "nan", "0.0", "'w'"]), "diameter": choice(["None", "2.0"], ["0.0", "inf"]),
        "pad": integer(2, 4), "size": choice(["None", "8", "(4, 6)"], ["0", "-1", "(4,)", "2**40", "1.5"])}, "psf"),
    Fn("gorvel.io.grid_from_header", [("header", choice(["{'NAXIS': 2, 'NAXIS1': 3, 'NAXIS2': 2}"],
                                                        ["None", "{}", "{'NAXIS': 2, 'NAXIS1': -3, 'NAXIS2': 2}", "{'NAXIS': 'x'}",
                                                         "{'NAXIS': 2, 'NAXIS1': 3, 'NAXIS2': 2, 'CDELT1': nan}", "[]"], 0.8))], {}, "none"),
    Fn("write_read_fits", [("image", choice(["np.zeros((2, 3))", "np.ones((2, 3), np.float32)"],
                                            ["np.zeros((2, 3), complex)", "np.zeros((2, 3, 4))", "'img'", "np.zeros((3, 2))", "[[nan]]"])),
                           ("grid", choice(["grid(2, 3)"], ["None", "grid(2, 3, 0.25, 0.3)"]))],
       {"OBJECT": choice(["'star'"], ["'\\n'", "object()", "nan", "'x' * 100"])}, "none"),
    Fn("write_png", [("image", choice(["np.zeros((2, 3))", "np.eye(3)"], ["np.zeros((0, 3))", "'img'", "np.full((2, 2), nan)", "np.zeros(3)"]))],
       {"kind": choice(["'pupil'", "'psf'"], ["'nope'", "None"]), "bits": choice(["8", "16"], ["7", "'8'", "None"]),
        "decades": real(6.0, 3.0), "origin": choice(["'lower'", "'upper'"], ["'left'", "3"])}, "none"),
    Fn("cli", [("argv", lambda rng: (repr(rng.choice([
        ["list"], ["pupil", "vlt", "--size", "8", "--out", "OUT.npy"], ["pupil", "hst", "--size", "6", "--out", "OUT.fits"],
        ["pupil", "keck", "--size", "4", "--out", "OUT.png", "--rotation-deg", "30"],
        ["pupil", "vlt", "--size", "0", "--out", "OUT.npy"], ["pupil", "vlt", "--size", "nan", "--out", "OUT.npy"],
        ["pupil", "nope", "--size", "8", "--out", "OUT.npy"], ["pupil", "vlt", "--size", "8", "--out", "OUT.txt"],
        ["pupil", "vlt", "--size", "8", "--out", "OUT.npy", "--pitch", "-1"],
        ["pupil", "vlt", "--size", "8", "--out", "OUT.npy", "--rotation", "inf"],
        ["pupil", "vlt", "--size", "8", "--out", "OUT.npy", "--threads", "0"],
        ["pupil", "vlt", "--size", "99999999999", "--out", "OUT.npy"],
        ["pupil", "vlt", "--size", "8", "--out", "OUT.npy", "--diameter", "1e-300"],
        ["pupil", "vlt", "--size", "8", "--out", "OUT.npy", "--shear", "1e300"],
        ["pupil", "vlt", "--size", "8", "--out", "OUT.npy", "--chunks", "3"],
    ])), True))], {}, "cli"),
]

ARRAY = choice(["np.zeros((3, 4))", "np.ones((3, 4))", "0.5", "np.linspace(0, 1, 12).reshape(3, 4)",
                 "np.ones((3, 4), np.float32)", "np.arange(12).reshape(3, 4)", "np.ones((6, 8))[::2, ::2]", "np.ones(4)"],
                ["np.ma.ones((3, 4))", "[[0.0] * 4] * 2 + [[0.0] * 3]", "'u'", "None", "np.ones((2, 4))",
                 "np.full((3, 4), nan)", "np.ones((3, 4), complex)", "np.ones((3, 4), object)", "[]",
                 "np.ones((3, 4), bool)", "np.array('a')", "np.ones((0, 4))"], 0.2)
MATRIX = choice(["[[1.0, 0.2], [0.0, 1.0]]", "np.eye(2)", "[[0.0, 1.0], [1.0, 0.0]]"],
                ["[[0.0, 0.0], [0.0, 0.0]]", "[[nan, 0.0], [0.0, 1.0]]", "[[1.0]]", "None", "[[1e300, 0], [0, 1e300]]",
                 "np.ma.masked_all((2, 2))", "[[1.0, 0.0], [0.0]]", "'m'"])
PACKAGE += [
    Fn("gorvel.circle", [("pixels", lambda rng: (f"gorvel.Pixels({', '.join(ARRAY(rng)[0] for _ in range(8))})", True)),
                         ("centre", POINT), ("radius", RADIUS)], {"threads": THREADS}, "image"),
    Fn("(lambda g, m, a, u: (g.transformed(m, a), g.rotated(0.3, a), g.sheared(0.1, 0.2, a), g.to_grid(u, u)))",
       [("grid", VALID_GRID), ("matrix", MATRIX), ("about", lambda rng: pick(rng, ["None"], [POINT(rng)[0]], 0.5)),
        ("u", ARRAY)], {}, "none"),
    Fn("round_trip", [("value", lambda rng: pick(rng, [VALID_GRID(rng)[0], f"record({rng.randint(0, 99)}, 3, 4)",
                                                       "grid(3, 4).pixels()", region()(rng)[0]]))],
       {}, "none"),
    Fn("(lambda r, t: (r.boundary(t), r.parameters(), r.program(), r.bounds, r.area))",
       [("region", region()), ("tolerance", choice(["None", "0.01", "1e-3"], ["0.0", "-1.0", "nan", "'t'", "1e-300"]))],
       {}, "none"),
    Fn("(lambda a, b: (a | b, a & b, a - b, a ^ b))", [("region", region()), ("other", lambda rng: pick(
        rng, [region()(rng)[0]], ["3", "None", "np.ones(2)", "grid(2, 2)", "'r'"], 0.3))], {}, "none"),
]

RAW_CALLS = ["pixel_frac", "pixel_frac_lines", "enclosed_circle", "enclosed_strut", "poly_grid_contains"]
HOSTILE_SCALARS = ["nan", "inf", "-0.0", "1e308", "5e-324", "True", "3", "-3", "2**64", "Index(2)", "FloatLike(0.5)",
                   "np.float32(0.5)", "np.int64(1)", "'1.0'", "None", "Raises()", "BadIndex()", "1j", "2**1100"]
HOSTILE_COUNTS = ["-1", "2**64", "1.0", "np.uint64({n})", "Index({n})", "'{n}'", "None", "True", "Raises()", "np.float64({n})"]


def raw_case(rng):
    """One raw batch call on buffers holding n + 2 elements (the last two guard the end)."""
    name = rng.choice(RAW_CALLS)
    STATE["valid"] = rng.random() < 0.5
    n, seed = rng.randint(0, 6), rng.randint(0, 10**6)
    count, bad = str(n), False
    if hostile(rng, 0.15):
        count, bad = rng.choice(HOSTILE_COUNTS).format(n=n), True
    scalars = {"pixel_frac": 4, "enclosed_circle": 3, "enclosed_strut": 9}.get(name, 0)
    values = []
    for _ in range(scalars):
        if hostile(rng, 0.08):
            values.append(rng.choice(HOSTILE_SCALARS))
        else:
            values.append(repr(round(rng.uniform(-2, 2), 3)))
    extra = "" if STATE["valid"] else rng.choice(["", "", "", "", ", 0", ", k=1", ", extra=None"])
    drop = not extra and hostile(rng, 0.05)
    # Addresses through __index__ (converted in the second pass) or as numpy integers.
    wrap = rng.choice([None] * 8 + ["Index", "np.uint64", "np.int64"])
    return {"src": f"raw_call({name!r}, {seed}, {n}, {count}, [{', '.join(values)}], drop={drop}, extra={extra!r}"
                   f", wrap={wrap!r})",
            "check": "raw", "hostile": ["raw"] if bad or extra or drop else [], "names": []}


def raw_call(name, seed, n, count, values, drop=False, extra="", wrap=None):
    """Run `name` on `_gorvel` and on the engine with the same buffers; both outputs and both outcomes."""
    size = n + 2
    pix = buffers(seed, size, "pixels")
    lines = buffers(seed + 1, size, "lines")
    results = []
    mods = [m for m in (NS.get("_gorvel"), NS["engine"]) if m is not None]
    for mod in mods:
        fn = getattr(mod, "pixel_frac" if name == "pixel_frac_lines" else name)
        dtype = np.uint8 if name == "poly_grid_contains" else np.float64
        if name == "poly_grid_contains":
            poly, g = buffers(seed, size, "poly"), buffers(seed + 2, size, "grid")
            out = np.full(size * size, 0xAB, np.uint8)
            addrs = [poly["poly_x"].ctypes.data, poly["poly_y"].ctypes.data, count, g["grid_x"].ctypes.data,
                     g["grid_y"].ctypes.data, out.ctypes.data, count, count]
        else:
            out = np.full(size, -7.0, dtype)
            tail = [out.ctypes.data, count]
            grid_first = [pix[k].ctypes.data for k in ("x", "y", "u", "v")]
            jac = [pix[k].ctypes.data for k in ("dudx", "dudy", "dvdx", "dvdy")]
            kernel = [pix[k].ctypes.data for k in ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")]
            if name == "pixel_frac":
                addrs = values + kernel + tail
            elif name == "pixel_frac_lines":
                addrs = [lines[k].ctypes.data for k in ("line_u", "line_v", "sin_theta", "cos_theta")] + kernel + tail
            else:
                addrs = grid_first + values + jac + tail
        if wrap:
            kind = eval(wrap, {"np": np, "Index": Index})
            # Only the buffers' addresses, never a line value or a count.
            owned = {a.ctypes.data for arrays in (pix, lines) for a in arrays.values()} | {out.ctypes.data}
            if name == "poly_grid_contains":
                owned |= {a.ctypes.data for a in (*poly.values(), *g.values())}
            addrs = [kind(a) if type(a) is int and a in owned else a for a in addrs]
        if drop:
            addrs = addrs[:-1]
        call = f"fn(*addrs{extra})"
        try:
            eval(call, {"fn": fn, "addrs": addrs})
            results.append(("ok", out.copy(), operator.index(count), name))
        except Exception as e:
            # The two modules' messages differ only by the addresses of their outputs.
            results.append((type(e).__name__, re.sub(r"\d{10,}", "ADDRESS", str(e)), None, name))
    return results


def draw(rng, fn):
    """One call of `fn` as source, with the names of its hostile arguments."""
    STATE["valid"] = rng.random() < 0.5
    parts, hostile, names = [], [], [a for a, _ in fn.args] + list(fn.kwargs)
    for a, gen in fn.args:
        src, bad = gen(rng)
        parts.append(src)
        if bad:
            hostile.append(a)
    for k, gen in fn.kwargs.items():
        if rng.random() < 0.4:
            src, bad = gen(rng)
            if src != "None" or bad:
                parts.append(f"{k}={src}")
                if bad:
                    hostile.append(k)
    return {"src": f"{fn.call}({', '.join(parts)})", "check": fn.check, "hostile": hostile, "names": names,
            "variants": (fn.check in ("image", "ids") and "out=" not in " ".join(parts) and re.fullmatch(r"grid\([^()]*\)", parts[0])
                         and fn.args[0][0] not in hostile)}


def make_case(seed, i, surface, source=None):
    if source is not None:
        return {"src": source, "check": "none", "hostile": [], "names": []}
    rng = random.Random(f"{seed}:{i}")
    if surface == "all":
        surface = "raw" if rng.random() < 0.3 else "package"
    if surface == "raw":
        return raw_case(rng)
    case = draw(rng, rng.choice(PACKAGE))
    if case.pop("variants"):
        g = case["src"].split("(", 1)[1]
        g = g[:g.index(")") + 1]
        ny, nx = [int(t) for t in g[5:].split(",")[:2]]
        r0, c0 = rng.randint(0, max(ny - 1, 0)), rng.randint(0, max(nx - 1, 0))
        case["window"] = [r0, rng.randint(r0, ny), c0, rng.randint(c0, nx)]
        case["threads"] = rng.choice([2, 3, 5, 8])
    return case


# --- checks in the worker ------------------------------------------------------------------

NS: dict = {}


def nonfinite(src):
    """Whether NaN may be read: non-finite or overflowing inputs, or records whose Jacobian may be singular."""
    return any(t in src for t in ("nan", "inf", "record(", "gorvel.Pixels(", "1e308", "1e300", "2**1100", "5e-324", "1e-310"))


def in_unit(a, nan_ok):
    a = np.asarray(a, dtype=np.float64)
    bad = ~((a >= 0.0) & (a <= 1.0))
    if nan_ok:
        bad &= ~np.isnan(a)
    return int(bad.sum())


def same_bits(a, b):
    a, b = np.asarray(a, np.float64), np.asarray(b, np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def with_kw(src, key, value):
    body = src[:-1]
    import re
    body = re.sub(rf", {key}=[^,()]*(\([^()]*\))?", "", body)
    return f"{body}, {key}={value})"


def holding_grid(bounds, n=40):
    u0, v0, u1, v1 = bounds
    w = max(u1 - u0, v1 - v0)
    if not all(math.isfinite(b) for b in bounds) or not 1e-6 < w < 1e6:
        return None
    p = w / (n - 4)
    return grid(n, n, p, 0.0, (u0 - 2 * p, v0 - 2 * p))


def check_image(case, value, ns):
    """Coverage in [0, 1] (NaN only from non-finite inputs); a window and a thread count give the same bits."""
    src, wrong, nan_ok = case["src"], [], nonfinite(case["src"])
    if case["check"] == "ids" and not (isinstance(value, np.ndarray) and value.dtype.kind in "iu"):
        return ["segment ids are not an integer array"]
    if case["check"] == "image":
        if not isinstance(value, np.ndarray) or value.dtype != np.float64:
            return [f"returned {type(value).__name__} {getattr(value, 'dtype', '')}"]
        if in_unit(value, nan_ok):
            wrong.append(f"{in_unit(value, nan_ok)} values outside [0, 1]{'' if nan_ok else ' or NaN'}")
    if "window" in case:
        base = eval(with_kw(src, "threads", "1"), ns)
        more = eval(with_kw(src, "threads", str(case["threads"])), ns)
        if not same_bits(base, more):
            wrong.append(f"threads=1 and threads={case['threads']} differ")
        r0, r1, c0, c1 = case["window"]
        head, rest = src.split("(", 1)
        g = rest[:rest.index(")") + 1]
        win = eval(f"{head}({g}.window(slice({r0}, {r1}), slice({c0}, {c1})){rest[len(g):]}", ns)
        if not same_bits(win, base[..., r0:r1, c0:c1]):
            wrong.append(f"the window [{r0}:{r1}, {c0}:{c1}] differs from the whole image")
    return wrong


def check_region(case, value, ns):
    """A pickle gives the region back; on a grid that holds it, coverage is in [0, 1] and sums to its area."""
    import gorvel
    if not isinstance(value, gorvel.Region):
        return [f"returned {type(value).__name__}, not a Region"]
    wrong = []
    back = pickle.loads(pickle.dumps(value))
    if back != value or hash(back) != hash(value):
        wrong.append("the pickle does not round-trip")
    area = value.area
    g = holding_grid(value.bounds) if math.isfinite(area) else None
    if g is not None:
        cov = gorvel.coverage(g, value)
        if in_unit(cov, False):
            wrong.append(f"{in_unit(cov, False)} coverage values outside [0, 1] on a grid that holds it")
        if not same_bits(gorvel.coverage(g, back), cov):
            wrong.append("the unpickled region covers other bits")
        pixel = abs(np.linalg.det(np.asarray(g.jacobian)))
        total = float(np.sum(cov)) * pixel
        if abs(total - area) > 1e-12 * abs(area) + 1e-14 * pixel * cov.size:
            wrong.append(f"area {area!r} but coverage sums to {total!r}")
    return wrong


def check_raw(case, value, ns):
    """_gorvel and the engine agree bit for bit and in their refusals; nothing past n is written."""
    wrong = []
    as_f64 = [out.view(np.float64) if out.dtype == np.float64 else out.astype(np.float64)
              for status, out, _, _ in value if status == "ok"]
    if len(value) == 2 and (value[0][0] != value[1][0] or (len(as_f64) == 2 and not same_bits(*as_f64))):
        wrong.append(f"_gorvel and the engine disagree: {value[0][0]} vs {value[1][0]}")
    if len(value) == 2 and value[0][0] != "ok" and value[0][1] != value[1][1]:
        wrong.append("_gorvel and the engine refuse with different messages")
    for status, out, n, name in value:
        if status == "ok" and out.dtype == np.float64:
            if not np.all(out[n:] == -7.0):
                wrong.append("wrote past n")
            # A strut is edge 1's coverage less edge 2's: with the edges in either order, [-1, 1].
            low = -1.0 if name == "enclosed_strut" else 0.0
            if in_unit((out[:n] - low) / (1.0 - low), True):
                wrong.append("values outside [0, 1]")
        elif status == "ok" and np.any((out != 0) & (out != 1) & (out != 0xAB)):
            wrong.append("bytes other than 0 and 1")
        elif status not in ("ok", "TypeError", "ValueError", "MemoryError"):
            wrong.append(f"foreign exception {status}: {out[:200]}")
    return wrong


def check_psf(case, value, ns):
    image, _ = value
    return [] if nonfinite(case["src"]) or np.all(np.isfinite(image)) else ["psf not finite"]


CHECKS = {"image": check_image, "ids": check_image, "region": check_region, "raw": check_raw, "psf": check_psf,
          "mask": lambda case, value, ns: [] if isinstance(value, np.ndarray) else ["the mask is not an array"]}


def check_value(case, value, ns):
    """A list of what is wrong with a case's value (empty when nothing is)."""
    check = CHECKS.get(case["check"])
    return check(case, value, ns) if check else []


def round_trip(value):
    """copy, deepcopy and pickle give back an equal value."""
    import copy
    for back in (copy.copy(value), copy.deepcopy(value), pickle.loads(pickle.dumps(value))):
        if hasattr(value, "arrays"):
            same = all(same_bits(a, b) for a, b in zip(value.arrays().values(), back.arrays().values()))
        else:
            same = back == value
        if not same:
            raise AssertionError(f"{type(value).__name__} does not round-trip through copy or pickle")
    return value


def write_read_fits(image, grid, **cards):
    import gorvel.io
    path = os.path.join(NS["tmp"], "case.fits")
    gorvel.io.write_fits(path, image, grid, overwrite=True, **cards)
    back, g = gorvel.io.read_fits(path)
    if not (np.array_equal(np.asarray(back), np.asarray(image), equal_nan=True) and g == grid):
        raise AssertionError("a FITS file does not read back what was written")
    return back


def write_png(image, **kw):
    import gorvel.io
    return gorvel.io.write_png(os.path.join(NS["tmp"], "case.png"), image, **kw)


def cli(argv):
    """`python -m gorvel` in this process; SystemExit(2) with argparse's message is its refusal."""
    import contextlib
    import io
    from gorvel.__main__ import main
    argv = [a.replace("OUT", os.path.join(NS["tmp"], "cli")) for a in argv] + ["--overwrite"] * ("--out" in argv)
    err, out = io.StringIO(), io.StringIO()
    try:
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
            return main(argv)
    except SystemExit as e:
        if e.code != 2 or "error:" not in err.getvalue():
            raise AssertionError(f"the command line ended with {e.code!r}: {err.getvalue()[-300:]}")
        raise ValueError("cli: " + err.getvalue().strip().splitlines()[-1]) from None


def names_argument(case, e):
    msg = str(e)
    if case["check"] == "cli":
        return "error:" in msg and len(msg) > 12
    if any(t in msg for t in FOREIGN_TEXTS):
        return True
    frames = traceback.extract_tb(e.__traceback__)
    if frames and ("/numpy/" in frames[-1].filename or "/pickle" in frames[-1].filename):
        return True
    wanted = set(case["hostile"]) | set(case["names"]) | NS["argument_names"]
    aliases = {"pixels": ("pixels", "target", "grid", "record"), "target": ("target", "grid", "pixels", "record"),
               "grid": ("grid", "target"), "region": ("region", "radius", "centre", "semi_axes", "rings", "width",
                                                       "sides", "start", "end", "angle", "factor", "matrix", "values",
                                                       "about", "du", "dv", "obscuration", "spider", "length",
                                                       "vertices", "rotation", "shape", "regions", "diameter")}
    import re
    words = set(re.findall(r"[A-Za-z_]\w*", msg))
    return any(a in words for w in wanted for a in aliases.get(w, (w,)))


def run_case(case):
    """The outcome of one case: ('ok' | 'refused' | a failure kind, detail)."""
    ns = NS
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            value = eval(case["src"], ns)
            wrong = check_value(case, value, ns)
        except REFUSALS as e:
            if isinstance(e, AssertionError):
                raise
            if names_argument(case, e):
                return "refused", f"{type(e).__name__}: {str(e)[:160]}"
            return "unnamed", f"{type(e).__name__}: {str(e)[:300]}"
        except TOLERATED as e:
            return "refused", type(e).__name__
        except AssertionError as e:
            return "wrong", str(e)[:300]
        except Exception as e:
            tb = traceback.extract_tb(e.__traceback__)[-1]
            if tb.name == "_fail":  # the case's own object raised: its exception reached the caller unchanged
                return "refused", f"{type(e).__name__} of the case's object"
            return "foreign", f"{type(e).__name__}: {str(e)[:200]} at {os.path.basename(tb.filename)}:{tb.lineno}"
    if wrong:
        return "wrong", "; ".join(wrong)[:400]
    if case["check"] == "raw" and value[0][0] != "ok":
        return "refused", value[0][0]
    return "ok", ""


def setup():
    """The names the cases are written in, and the words that name an argument."""
    NS.update(namespace())
    NS["raw_call"] = raw_call
    NS["write_read_fits"], NS["write_png"], NS["cli"] = write_read_fits, write_png, cli
    NS["round_trip"] = round_trip
    NS["tmp"] = tempfile.mkdtemp(prefix="gorvel-fuzz-")
    NS["argument_names"] = argument_names()


def argument_names():
    """Every parameter name of gorvel's public functions, classes and methods."""
    import inspect
    import gorvel
    names, seen = set(), set()
    stack = [gorvel, gorvel.segments, gorvel.telescopes, gorvel.io, gorvel.sampling]
    while stack:
        obj = stack.pop()
        if id(obj) in seen:
            continue
        seen.add(id(obj))
        for key in dir(obj):
            if key.startswith("_") and key != "__init__":
                continue
            item = getattr(obj, key, None)
            if inspect.isclass(item) and item.__module__.startswith("gorvel"):
                stack.append(item)
            if callable(item):
                try:
                    names.update(inspect.signature(item).parameters)
                except (TypeError, ValueError):
                    pass
            elif isinstance(item, property):
                names.add(key)
    return {n for n in names if n not in ("self", "args", "kwargs", "cls", "options", "cards")}


def worker():
    """Read cases as JSON lines on stdin, answer each with one JSON line on stdout."""
    if "asan" not in os.environ.get("LD_PRELOAD", ""):
        import resource
        limit = int(os.environ.get("GORVEL_FUZZ_MEMORY", 3 << 30))
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    out = os.fdopen(os.dup(1), "w", buffering=1)
    os.dup2(2, 1)  # prints of the cases go to the worker's log, not into the answers
    setup()
    for line in sys.stdin:
        case = json.loads(line)
        try:
            kind, detail = run_case(case)
        except BaseException as e:  # noqa: BLE001 - a case must never end the worker but by a crash
            kind, detail = "foreign", f"{type(e).__name__} in the checks: {e}"[:300]
        out.write(json.dumps([kind, detail]) + "\n")


# --- the pool ------------------------------------------------------------------------------

class Worker:
    def __init__(self, index):
        self.log = tempfile.NamedTemporaryFile(prefix=f"gorvel-fuzz-w{index}-", suffix=".log", delete=False)
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, text=True, bufsize=1)
        self.case = None
        self.started = 0.0

    def send(self, i, case):
        self.case, self.index, self.started = case, i, time.monotonic()
        self.proc.stdin.write(json.dumps(case) + "\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.kill()
        self.proc.wait()

    def log_tail(self):
        """The head of a sanitizer report if the worker's log holds one, else its last lines."""
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            lines = f.read().splitlines()
        for k, line in enumerate(lines):
            if sanitizer_report(line):
                return "\n".join(lines[k:k + 8])
        return "\n".join(lines[-12:])


def reproducer(case):
    """The case as a program to run from tools/ with the interpreter and build of this run."""
    return f"from fuzz import *; setup(); print(repr(eval({case['src']!r}, NS)))"


def sanitizer_report(text):
    return any(t in text for t in ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"))


def run_pool(args):
    cases = iter(range(args.cases))
    counts = collections.Counter()
    failures = []
    pool = [Worker(k) for k in range(args.workers)]
    idle, busy = list(pool), {}
    done, t0 = 0, time.monotonic()
    while done < args.cases:
        while idle:
            i = next(cases, None)
            if i is None:
                break
            w = idle.pop()
            w.send(i, make_case(args.seed, i, args.surface, args.source))
            busy[w.proc.stdout.fileno()] = w
        if not busy:
            break
        ready, _, _ = select.select(list(busy), [], [], 0.5)
        now = time.monotonic()
        for fd in ready:
            w = busy.pop(fd)
            line = w.proc.stdout.readline()
            if line:
                kind, detail = json.loads(line)
                if sanitizer_report(w.log_tail()):
                    kind, detail = "sanitizer", w.log_tail()
            else:
                w.proc.wait()
                tail = w.log_tail()
                kind = "sanitizer" if sanitizer_report(tail) else "crash"
                detail = f"worker ended with status {w.proc.returncode}\n{tail}"
            done += 1
            counts[kind] += 1
            if kind not in ("ok", "refused"):
                failures.append((w.index, kind, detail, w.case))
            if kind in ("crash", "sanitizer"):
                pool[pool.index(w)] = w = Worker(w.index)
            idle.append(w)
        for fd, w in list(busy.items()):
            if now - w.started > args.timeout:
                busy.pop(fd)
                w.stop()
                done += 1
                counts["hang"] += 1
                failures.append((w.index, "hang", f"over {args.timeout} s", w.case))
                fresh = Worker(w.index)
                pool[pool.index(w)] = fresh
                idle.append(fresh)
        if args.progress and done and done % 2000 == 0 and not ready == []:
            print(f"  {done} cases, {time.monotonic() - t0:.0f} s", file=sys.stderr)
    for w in pool:
        w.stop()
        os.unlink(w.log.name)
    return counts, failures, time.monotonic() - t0


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--cases", type=int, default=1000)
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--surface", choices=("raw", "package", "all"), default="all")
    p.add_argument("--timeout", type=float, default=20.0, help="seconds a case may run")
    p.add_argument("--workers", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)))
    p.add_argument("--show", type=int, default=3, help="cases printed per kind of failure and message")
    p.add_argument("--progress", action="store_true")
    p.add_argument("--source", help="run this one expression as the only case (with --cases 1)")
    p.add_argument("--replay", type=int, metavar="CASE", help="run one case here and print it and its outcome")
    p.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args(argv)
    if args.worker:
        return worker()
    if args.replay is not None:
        setup()
        case = make_case(args.seed, args.replay, args.surface)
        print(case["src"])
        print(*run_case(case))
        return 0
    if args.source is not None:
        args.cases = 1
    counts, failures, seconds = run_pool(args)
    build = "sanitizer" if "asan" in os.environ.get("LD_PRELOAD", "") else "default"
    print(f"surface {args.surface}, build {build}, seed {args.seed}: {args.cases} cases in {seconds:.0f} s: "
          + ", ".join(f"{k} {counts[k]}" for k in ("ok", "refused", "crash", "sanitizer", "hang", "foreign",
                                                   "unnamed", "wrong")))
    shown = collections.Counter()
    for index, kind, detail, case in sorted(failures, key=lambda f: (f[1], f[2])):
        key = (kind, detail.split("\n")[0][:60])
        shown[key] += 1
        if shown[key] <= args.show:
            print(f"\n[{kind}] case {index}: {detail}\n  {reproducer(case)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
