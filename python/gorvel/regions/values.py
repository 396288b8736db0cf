r"""Regions of the shape plane: discs, ellipses, polygons, bands and regular polygons, composed.

A region is an immutable value. Build leaves, combine them with ``|``
(union), ``&`` (intersection), ``-`` (difference) and ``^`` (symmetric
difference), and move them with `Region.shifted`, `Region.rotated`,
`Region.scaled` and `Region.transformed`::

    pupil = gorvel.Disc(1.0) - gorvel.Disc(0.3) - gorvel.union(arms)
    mask = gorvel.coverage(grid, pupil)

Nothing here computes geometry: a region is written as a postfix program
(opcodes in int64, their numbers in float64) that the engine decodes, maps and
rasterises natively, under its floating-point guard. Python checks every
number once, when the value is built, so that a region reaching the engine is
always well formed.

Regions are hashable (equal programs, bit for bit, are equal regions) and
pickle as their program, so they travel to dask workers and nest to any
depth: a chain of a thousand ``|`` makes one union of a thousand regions, and
a thousand ``.shifted`` calls a program of a thousand steps, never a
recursion. Their area, bounds and outline are computed by the engine once per
value and kept with it (not in pickles).
"""

from __future__ import annotations

import functools
import itertools
import math
from collections.abc import Callable, Iterable, Mapping, Sequence, Set

import numpy as np

from .. import _checks, _engine
from .._fp import in_default_fp_env
from .._types import ArrayLike, Matrix, Pair, Rings

# Opcodes of the region program, from the engine's decoder, their one home.
_OPCODES = _engine.region_opcodes()
DISC, ELLIPSE, POLYGON, BAND, REGULAR, EMPTY = (_OPCODES[k] for k in
                                                ("disc", "ellipse", "polygon", "band", "regular", "empty"))
UNION, INTERSECTION, XOR, DIFFERENCE = (_OPCODES[k] for k in ("union", "intersection", "xor", "difference"))
SHIFT, ROTATE, SCALE, MATRIX = (_OPCODES[k] for k in ("shift", "rotate", "scale", "matrix"))

# A regular polygon's vertices are made natively; this many is surely a slip.
MAX_SIDES = 1 << 24


class Region:
    """A region of the shape plane (see the module's notes). Not built directly: use the leaves."""

    __slots__ = ("_kids", "_size", "_cache")
    _kids: tuple
    _size: tuple[int, int]  # entries of the program: (ops, values)

    def __init_subclass__(cls, **kwargs):
        # The program is read from these classes' own slots; a subclass from elsewhere
        # could run user code there, between the checks and the native call.
        if cls.__module__ != __name__:
            raise TypeError("gorvel regions cannot be subclassed; compose them instead")
        super().__init_subclass__(**kwargs)

    def __setattr__(self, name, value):
        raise AttributeError(f"{type(self).__name__} is immutable; build a new region instead")

    def __delattr__(self, name):
        raise AttributeError(f"{type(self).__name__} is immutable")

    # What each kind writes after its children: its int operands and float operands.
    def _code(self) -> tuple[tuple[int, ...], object]:
        raise NotImplementedError

    # Each kind stores its checked values, once, in its own _write (which returns the
    # region): its constructor calls it after the checks, `blank(kind)._write(...)` without.
    def _write(self, *values) -> Region:
        raise NotImplementedError

    # -- composition -----------------------------------------------------------------------

    def __or__(self, other):
        return union(self, other) if isinstance(other, Region) else NotImplemented

    def __and__(self, other):
        return intersection(self, other) if isinstance(other, Region) else NotImplemented

    def __xor__(self, other):
        return symmetric_difference(self, other) if isinstance(other, Region) else NotImplemented

    def __sub__(self, other):
        if not isinstance(other, Region):
            return NotImplemented
        # (a - b) - c is a - (b | c): a pupil less many arms stays one flat node.
        if type(self) is Difference:
            return blank(Difference)._write(self._kids[0], union(self._kids[1], other))
        return blank(Difference)._write(self, other)

    # -- moving --------------------------------------------------------------------------------

    def shifted(self, du: float, dv: float) -> Region:
        """The region moved by (du, dv)."""
        return Shifted(self, _checks.finite("du", du), _checks.finite("dv", dv))

    def rotated(self, angle: float, about: Pair = (0.0, 0.0)) -> Region:
        """The region turned by `angle` radians counter-clockwise about the point `about`."""
        return Rotated(self, _checks.angle("angle", angle), _checks.point("about", about))

    def scaled(self, factor: float | Pair, about: Pair = (0.0, 0.0)) -> Region:
        """The region scaled about `about` by `factor`: one number, or a pair (along u, along v).

        A negative factor mirrors; zero is refused (the region would have no area).
        """
        if _checks.is_scalar(factor):
            f = _checks.finite("factor", factor)
            fu = fv = f
            if f == 0.0:
                raise ValueError("factor must not be zero: a region scaled by 0 has no area")
        else:
            a, b = _checks.pair("factor", factor, "(along u, along v)")
            fu, fv = _checks.finite("factor[0]", a), _checks.finite("factor[1]", b)
            for k, f in enumerate((fu, fv)):
                if f == 0.0:
                    raise ValueError(f"factor[{k}] must not be zero: the transform would be singular")
        return Scaled(self, (fu, fv), _checks.point("about", about))

    def transformed(self, matrix: Matrix, about: Pair = (0.0, 0.0)) -> Region:
        """The region mapped by the invertible 2x2 `matrix` about `about`: p -> about + matrix (p - about).

        A transformed disc is an ellipse; a mirroring matrix is allowed.
        """
        m = _matrix("matrix", matrix)
        return Transformed(self, m, _checks.point("about", about))

    # -- what the engine tells -----------------------------------------------------------------

    @property
    @in_default_fp_env
    def area(self) -> float:
        """The exact area (to about 1e-15 relative), from the region's boundary; 0.0 when empty."""
        if "area" not in self._cache:
            ops, values = self._program()
            self._cache["area"] = float(_engine.region_area(**_program_args(ops, values)))
        return self._cache["area"]

    @property
    @in_default_fp_env
    def bounds(self) -> tuple[float, float, float, float]:
        """``(umin, vmin, umax, vmax)``: a box that holds the region (tight for a leaf)."""
        if "bounds" not in self._cache:
            ops, values = self._program()
            self._cache["bounds"] = tuple(float(b) for b in _engine.region_bounds(**_program_args(ops, values)))
        return self._cache["bounds"]

    @in_default_fp_env
    def boundary(self, tolerance: float | None = None) -> list[np.ndarray]:
        """The outline as (n, 2) arrays of (u, v) points, closed where the outline closes; for plotting.

        `tolerance` is the largest distance of an arc from its chords (default:
        a thousandth of the region's size). Each array can go to
        ``matplotlib.path.Path`` as it is.
        """
        t = None if tolerance is None else _checks.positive("tolerance", tolerance)
        umin, vmin, umax, vmax = self.bounds
        if not (umin <= umax and vmin <= vmax):
            return []  # empty: no outline
        reach = max(abs(umin), abs(umax), abs(vmin), abs(vmax))
        if t is None:
            t = 1e-3 * max(umax - umin, vmax - vmin)
            if not (t > 0.0 and math.isfinite(t)):
                t = 1e-3
        elif not t >= 1e-9 * max(reach, umax - umin, vmax - vmin):
            # The outline is traced a thousandth of the tolerance off the boundary: below a billionth of
            # the coordinates that offset is lost to rounding, and the outline breaks up or vanishes.
            raise ValueError(f"tolerance = {t!r} is below a billionth of the region's coordinates (up to "
                             f"{reach!r}): the outline cannot be traced that finely in doubles")
        key = ("boundary", float.hex(t))
        if key not in self._cache:
            ops, values = self._program()
            parts = _engine.region_boundary(**_program_args(ops, values), tolerance=t)
            outline = []
            for part in parts:
                a = np.array(part, dtype=np.float64).reshape(-1, 2)
                a.flags.writeable = False
                outline.append(a)
            self._cache[key] = outline
        return list(self._cache[key])

    # -- the program -----------------------------------------------------------------------------

    def _program(self) -> tuple[np.ndarray, np.ndarray]:
        """The postfix program (ops int64, values float64), read-only, made once per value."""
        program = self._cache.get("program")
        if program is None:
            program = _serialise(self)
            self._cache["program"] = program
        return program

    def _addresses(self) -> tuple[tuple[int, int, int, int], tuple[np.ndarray, np.ndarray]]:
        """The program as the engine takes it, (ops, n_ops, values, n_values), and the arrays it addresses.

        The caller holds the arrays until the engine is done with them: caller
        code that runs before the native call (a thread count's ``__index__``)
        may clear or replace the region's cache, and with it the cache's
        references to the arrays.
        """
        entry = self._cache.get("addresses")
        if entry is None:
            ops, values = Region._program(self)
            entry = self._cache["addresses"] = ((_checks.address(ops), ops.size, _checks.address(values),
                                                 values.size), (ops, values))
        return entry

    def program(self) -> tuple[np.ndarray, np.ndarray]:
        """Copies of the region's program ``(ops, values)``, as the engine receives it."""
        ops, values = self._program()
        return ops.copy(), values.copy()

    def parameters(self) -> dict[str, float]:
        """Every number the region is built from, by name, in the order of its program.

        A name is the path to the number through the composition, as the
        constructors call it: ``"radius"`` of a disc, ``"b.regions[2].width"``
        for the third arm subtracted from a pupil, ``"region.angle"`` of a
        rotation, ``"rings[0][3].u"`` for a polygon's vertex. Lengths are in
        the shape plane's units, angles in radians. Integers (sides, counts)
        are the region's shape, not parameters.
        """
        values = self._program()[1].tolist()
        return dict(zip(_parameter_names(self), values))

    def with_parameters(self, values: Mapping[str, float] | Sequence[float]) -> Region:
        """The same composition with other numbers: a mapping of some `parameters` names to new values, or a
        sequence of all of them in their order. Every number is checked again, as the constructors check it."""
        numbers = self._program()[1].tolist()
        if isinstance(values, Mapping):
            index = {name: k for k, name in enumerate(_parameter_names(self))}
            for name, value in values.items():
                if name not in index:
                    raise ValueError(f"values names no parameter {name!r} of this region (see .parameters())")
                numbers[index[name]] = _checks.finite(f"values[{name!r}]", value)
        else:
            given = values.reshape(-1).tolist() if isinstance(values, np.ndarray) \
                else _checks.items("values", values, "a mapping of parameter names or a sequence of numbers")
            if len(given) != len(numbers):
                raise ValueError(f"values must hold {len(numbers)} numbers (one per parameter), got {len(given)}")
            numbers = [_checks.finite(f"values[{k}]", v) for k, v in enumerate(given)]
        return _decode(self._program()[0].tolist(), numbers)

    def _key(self) -> tuple[bytes, bytes]:
        key = self._cache.get("key")
        if key is None:
            ops, values = self._program()
            # Bytes tell -0.0 from 0.0, which can give different bits downstream.
            key = self._cache["key"] = (ops.tobytes(), values.tobytes())
        return key

    def __eq__(self, other):
        if not isinstance(other, Region):
            return NotImplemented
        return self is other or self._key() == other._key()

    def __hash__(self):
        if "hash" not in self._cache:
            self._cache["hash"] = hash(self._key())
        return self._cache["hash"]

    def __reduce__(self):
        ops, values = self._program()
        return _from_program, (ops.tobytes(), values.tobytes())

    def __dask_tokenize__(self):
        return ("gorvel.Region",) + self._key()

    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return self

    def __repr__(self) -> str:
        return _describe(self)


# -- leaves ------------------------------------------------------------------------------------------

class Disc(Region):
    """The closed disc of `radius` (>= 0) about `centre`."""

    __slots__ = ("_radius", "_centre")

    def __init__(self, radius: float, centre: Pair = (0.0, 0.0)) -> None:
        _once(self)
        r = _checks.non_negative("radius", radius)
        c = _checks.point("centre", centre)
        self._write(r, c)

    def _write(self, radius: float, centre: tuple[float, float]) -> Region:
        _put(self, "_radius", radius)
        _put(self, "_centre", centre)
        return _finish(self, (), 1, 3)

    radius = property(lambda self: self._radius)
    centre = property(lambda self: self._centre)

    def _code(self):
        return (DISC,), (self._centre[0], self._centre[1], self._radius)

    def _text(self):
        return f"Disc({self._radius!r}{_at(self._centre)})"


def _ellipse_fields(semi_axes, centre, angle, turn: Callable[[str, object], float]) -> tuple:
    """An ellipse's checked fields; `turn` checks the angle (`_checks.angle` for a caller's, warning
    of degrees; `_checks.finite` for one read back from a program, already warned when it was made)."""
    a, b = _checks.pair("semi_axes", semi_axes, "(a, b)")
    axes = _checks.non_negative("semi_axes[0]", a), _checks.non_negative("semi_axes[1]", b)
    return axes, _checks.point("centre", centre), turn("angle", angle)


def _regular_fields(sides, radius, centre, rotation, turn: Callable[[str, object], float]) -> tuple:
    """A regular polygon's checked fields; `turn` as in `_ellipse_fields`."""
    n = _checks.index("sides", sides)
    if not 3 <= n <= MAX_SIDES:
        raise ValueError(f"sides must be between 3 and {MAX_SIDES}, got {n}")
    r = _checks.non_negative("radius", radius)
    return n, r, _checks.point("centre", centre), turn("rotation", rotation)


class Ellipse(Region):
    """The ellipse of `semi_axes` (a, b), both >= 0, about `centre`; axis a at `angle` radians from +u."""

    __slots__ = ("_semi_axes", "_centre", "_angle")

    def __init__(self, semi_axes: Pair, centre: Pair = (0.0, 0.0), angle: float = 0.0) -> None:
        _once(self)
        self._write(*_ellipse_fields(semi_axes, centre, angle, _checks.angle))

    def _write(self, semi_axes: tuple[float, float], centre: tuple[float, float], angle: float) -> Region:
        _put(self, "_semi_axes", semi_axes)
        _put(self, "_centre", centre)
        _put(self, "_angle", angle)
        return _finish(self, (), 1, 5)

    semi_axes = property(lambda self: self._semi_axes)
    centre = property(lambda self: self._centre)
    angle = property(lambda self: self._angle)

    def _code(self):
        return (ELLIPSE,), (self._centre[0], self._centre[1], self._semi_axes[0], self._semi_axes[1], self._angle)

    def _text(self):
        angle = "" if float.hex(self._angle) == float.hex(0.0) else f", angle={self._angle!r}"
        return f"Ellipse({self._semi_axes!r}{_at(self._centre)}{angle})"


class Polygon(Region):
    """A polygon of one ring ((n, 2) array_like of (u, v) vertices) or several, by the even-odd rule.

    Each ring is open or closed (its first vertex repeated at the end), in
    either orientation, with at least 3 vertices; rings may cross themselves
    and each other: a point is inside when it lies inside an odd number of
    them (a bow-tie is its two triangles, a ring inside another a hole).
    """

    __slots__ = ("_vertices", "_counts")

    def __init__(self, rings: Rings) -> None:
        _once(self)
        vertices, counts = _rings("rings", rings)
        self._write(vertices, counts)

    def _write(self, vertices: np.ndarray, counts: tuple[int, ...]) -> Region:
        # `vertices`: a read-only C-contiguous (n, 2) float64 array, all finite, of rings of `counts` vertices.
        _put(self, "_vertices", vertices)
        _put(self, "_counts", counts)
        return _finish(self, (), 2 + len(counts), vertices.size)

    @property
    def rings(self) -> list[np.ndarray]:
        """The rings, open (read-only arrays)."""
        ends = list(itertools.accumulate(self._counts))
        return [self._vertices[e - n:e] for e, n in zip(ends, self._counts)]

    @staticmethod
    def _code_of(counts: tuple[int, ...]) -> tuple[int, ...]:
        return (POLYGON, len(counts)) + counts

    def _code(self):
        return Polygon._code_of(self._counts), self._vertices.reshape(-1)

    def _text(self):
        if len(self._counts) == 1 and self._counts[0] <= 8:
            return f"Polygon({self._vertices.tolist()!r})"
        return f"Polygon(<{len(self._counts)} ring{'s' * (len(self._counts) != 1)}, {self._vertices.shape[0]} vertices>)"


class Band(Region):
    """The rectangle of `width` (> 0) whose centre line runs from `start` to `end` (distinct), flat ends."""

    __slots__ = ("_start", "_end", "_width")

    def __init__(self, start: Pair, end: Pair, width: float) -> None:
        _once(self)
        p0, p1 = _checks.point("start", start), _checks.point("end", end)
        w = _checks.positive("width", width)
        if p0 == p1:
            raise ValueError("end must differ from start")
        self._write(p0, p1, w)

    def _write(self, start: tuple[float, float], end: tuple[float, float], width: float) -> Region:
        _put(self, "_start", start)
        _put(self, "_end", end)
        _put(self, "_width", width)
        return _finish(self, (), 1, 5)

    start = property(lambda self: self._start)
    end = property(lambda self: self._end)
    width = property(lambda self: self._width)

    def _code(self):
        return (BAND,), self._start + self._end + (self._width,)

    def _text(self):
        return f"Band({self._start!r}, {self._end!r}, {self._width!r})"


class RegularPolygon(Region):
    """The regular polygon of `sides` (>= 3) and circumradius `radius` (>= 0) about `centre`.

    Its first vertex lies at angle `rotation` (radians, counter-clockwise from +u).
    """

    __slots__ = ("_sides", "_radius", "_centre", "_rotation")

    def __init__(self, sides: int, radius: float, centre: Pair = (0.0, 0.0), rotation: float = 0.0) -> None:
        _once(self)
        self._write(*_regular_fields(sides, radius, centre, rotation, _checks.angle))

    def _write(self, sides: int, radius: float, centre: tuple[float, float], rotation: float) -> Region:
        _put(self, "_sides", sides)
        _put(self, "_radius", radius)
        _put(self, "_centre", centre)
        _put(self, "_rotation", rotation)
        return _finish(self, (), 2, 4)

    sides = property(lambda self: self._sides)
    radius = property(lambda self: self._radius)
    centre = property(lambda self: self._centre)
    rotation = property(lambda self: self._rotation)

    def _code(self):
        return (REGULAR, self._sides), (self._radius, self._centre[0], self._centre[1], self._rotation)

    def _text(self):
        rotation = f", rotation={self._rotation!r}" if self._rotation != 0.0 else ""
        return f"RegularPolygon({self._sides}, {self._radius!r}{_at(self._centre)}{rotation})"


class Empty(Region):
    """The empty region: what a union of nothing is. Its coverage is zero everywhere."""

    __slots__ = ()

    def __init__(self) -> None:
        _once(self)
        self._write()

    def _write(self) -> Region:
        return _finish(self, (), 1, 0)

    def _code(self):
        return (EMPTY,), ()

    def _text(self):
        return "Empty()"


# -- compositions ----------------------------------------------------------------------------------

class _Combination(Region):
    # A combination built one region at a time (``pupil = pupil - arm`` in a
    # loop) is a chain of nodes that share one list of children, each node
    # knowing how many are its own: a link costs the same however long the
    # chain, and its children's tuple is made when first read.
    __slots__ = ("_chain",)
    _op: int
    _symbol: str

    @property
    def _kids(self) -> tuple:
        try:
            return _get_kids(self, type(self))
        except AttributeError:
            items, n = self._chain
            kids = tuple(items[:n])
            _put_kids(self, kids)
            return kids

    def __init__(self, *regions):
        _once(self)
        if len(regions) < 1:
            raise ValueError(f"{type(self).__name__} needs at least one region")
        for k, r in enumerate(regions):
            if not isinstance(r, Region):
                raise TypeError(f"regions[{k}] must be a gorvel region, got {type(r).__name__}")
        self._write(tuple(regions))

    def _write(self, regions: tuple) -> Region:
        return _finish(self, regions, 2, 0)

    @property
    def regions(self) -> tuple[Region, ...]:
        return self._kids

    def _code(self):
        return (self._op, len(self._kids)), ()


class Union(_Combination):
    """Points in any of the regions."""
    __slots__ = ()
    _op, _symbol = UNION, "|"


class Intersection(_Combination):
    """Points in every one of the regions."""
    __slots__ = ()
    _op, _symbol = INTERSECTION, "&"


class SymmetricDifference(_Combination):
    """Points in an odd number of the regions."""
    __slots__ = ()
    _op, _symbol = XOR, "^"


class Difference(Region):
    """Points of `a` not in `b`."""

    __slots__ = ()
    _symbol = "-"

    def __init__(self, a, b):
        _once(self)
        for name, r in (("a", a), ("b", b)):
            if not isinstance(r, Region):
                raise TypeError(f"{name} must be a gorvel region, got {type(r).__name__}")
        self._write(a, b)

    def _write(self, a: Region, b: Region) -> Region:
        return _finish(self, (a, b), 1, 0)

    regions = property(lambda self: self._kids)

    def _code(self):
        return (DIFFERENCE,), ()


def _flat(cls, regions) -> list:
    items = []
    for k, r in enumerate(regions):
        if not isinstance(r, Region):
            raise TypeError(f"regions[{k}] must be a gorvel region, got {type(r).__name__}")
        items.extend(r._kids if type(r) is cls else (r,))
    return items


def _regions_of(regions: tuple) -> tuple:
    # union(a, b, c) and union([a, b, c]) alike.
    if len(regions) == 1 and not isinstance(regions[0], Region):
        given = regions[0]
        if type(given) is list or type(given) is tuple:
            return tuple(given)
        if isinstance(given, (str, bytes, Mapping, Set)) or not isinstance(given, Iterable):
            raise TypeError(f"regions must be gorvel regions or one sequence of them, got {type(given).__name__}")
        return tuple(given)
    return regions


def _extends(cls: type, regions: tuple) -> bool:
    """Whether `regions` is a combination of kind `cls` and one more region that is not."""
    return len(regions) == 2 and type(regions[0]) is cls and isinstance(regions[1], Region) \
        and type(regions[1]) is not cls


def _extended(cls: type, chain: _Combination, region: Region) -> Region:
    """``cls(*chain.regions, region)``, in a time that does not grow with the chain."""
    try:
        items, n = chain._chain
    except AttributeError:
        items = n = None
    if items is None or len(items) != n:  # not the chain's last link: its children are copied once
        items = list(chain._kids)
        n = len(items)
    items.append(region)
    node = blank(cls)
    _put(node, "_chain", (items, n + 1))
    ops, values = chain._size
    _put_size(node, (ops + region._size[0], values + region._size[1]))
    _put_cache(node, {})
    return node


def union(*regions: Region | Iterable[Region]) -> Region:
    """The union of regions (given one by one or as one sequence); of none, the empty region.

    Unions inside are merged into one, so building a union of n regions costs n, not a tree of depth n.
    """
    if _extends(Union, regions):
        return _extended(Union, *regions)
    items = _flat(Union, _regions_of(regions))
    if not items:
        return Empty()
    return items[0] if len(items) == 1 else blank(Union)._write(tuple(items))


def intersection(*regions: Region | Iterable[Region]) -> Region:
    """The intersection of one or more regions."""
    if _extends(Intersection, regions):
        return _extended(Intersection, *regions)
    items = _flat(Intersection, _regions_of(regions))
    if not items:
        raise ValueError("regions must hold at least one region (the intersection of none is the whole plane)")
    return items[0] if len(items) == 1 else Intersection(*items)


def symmetric_difference(*regions: Region | Iterable[Region]) -> Region:
    """Points in an odd number of the regions; of none, the empty region."""
    if _extends(SymmetricDifference, regions):
        return _extended(SymmetricDifference, *regions)
    items = _flat(SymmetricDifference, _regions_of(regions))
    if not items:
        return Empty()
    return items[0] if len(items) == 1 else SymmetricDifference(*items)


# -- transforms ------------------------------------------------------------------------------------

class Shifted(Region):
    __slots__ = ("_by",)

    def __init__(self, region, du, dv):
        _once(self)
        self._write(region, du, dv)

    def _write(self, region: Region, du: float, dv: float) -> Region:
        _put(self, "_by", (du, dv))
        return _finish(self, (region,), 1, 2)

    def _code(self):
        return (SHIFT,), self._by

    def _text(self):
        return f".shifted({self._by[0]!r}, {self._by[1]!r})"


class Rotated(Region):
    __slots__ = ("_angle", "_about")

    def __init__(self, region, angle, about):
        _once(self)
        self._write(region, angle, about)

    def _write(self, region: Region, angle: float, about: tuple[float, float]) -> Region:
        _put(self, "_angle", angle)
        _put(self, "_about", about)
        return _finish(self, (region,), 1, 3)

    def _code(self):
        return (ROTATE,), (self._angle,) + self._about

    def _text(self):
        return f".rotated({self._angle!r}{_about(self._about)})"


class Scaled(Region):
    __slots__ = ("_factor", "_about")

    def __init__(self, region, factor, about):
        _once(self)
        self._write(region, factor, about)

    def _write(self, region: Region, factor: tuple[float, float], about: tuple[float, float]) -> Region:
        _put(self, "_factor", factor)
        _put(self, "_about", about)
        return _finish(self, (region,), 1, 4)

    def _code(self):
        return (SCALE,), self._factor + self._about

    def _text(self):
        fu, fv = self._factor
        factor = repr(fu) if float.hex(fu) == float.hex(fv) else repr(self._factor)
        return f".scaled({factor}{_about(self._about)})"


class Transformed(Region):
    __slots__ = ("_matrix", "_about")

    def __init__(self, region, matrix, about):
        _once(self)
        self._write(region, matrix, about)

    def _write(self, region: Region, matrix: tuple[float, float, float, float],
               about: tuple[float, float]) -> Region:
        _put(self, "_matrix", matrix)
        _put(self, "_about", about)
        return _finish(self, (region,), 1, 6)

    def _code(self):
        return (MATRIX,), self._matrix + self._about

    def _text(self):
        a, b, c, d = self._matrix
        return f".transformed([[{a!r}, {b!r}], [{c!r}, {d!r}]]{_about(self._about)})"


_TRANSFORMS = (Shifted, Rotated, Scaled, Transformed)
_COMBINATIONS = (Union, Intersection, SymmetricDifference)
# Every kind of node a program may be written from; nothing else is trusted to write one.
KINDS = frozenset((Disc, Ellipse, Polygon, Band, RegularPolygon, Empty, Difference) + _TRANSFORMS + _COMBINATIONS)


# -- checks ------------------------------------------------------------------------------------------

def _once(region: Region) -> None:
    if hasattr(region, "_size"):
        raise AttributeError(f"{type(region).__name__} is immutable; build a new region instead")


_put = object.__setattr__
# The base slots' own writers: a node's last three writes, on every node built.
_put_kids, _put_size, _put_cache = (Region.__dict__[name].__set__ for name in ("_kids", "_size", "_cache"))
_get_kids = Region.__dict__["_kids"].__get__


def _finish(region: Region, kids: tuple, ops: int, values: int) -> Region:
    """The node's children and the size of its program: its own entries (ops, values) and its children's."""
    for k in kids:
        size = k._size
        ops += size[0]
        values += size[1]
    _put_kids(region, kids)
    _put_size(region, (ops, values))
    _put_cache(region, {})
    return region


# A new, empty node of a region kind, to be written once by its `_write`:
# ``blank(Band)._write(start, end, width)`` is ``Band(start, end, width)`` from
# values in the form the constructor makes of its arguments, checked already.
# For the package's builders, which check their own arguments and make many
# nodes in one call: none of the public checks runs again, so each value must be
# what the constructor would have stored (Python floats and tuples of them,
# finite, as the kind wants them; gorvel regions as children).
blank = object.__new__


def _matrix(name: str, value: object) -> tuple[float, float, float, float]:
    """A finite invertible 2x2 matrix as (m00, m01, m10, m11)."""
    rows = _checks.pair(name, value, "of rows [[m00, m01], [m10, m11]]")
    items = []
    for i, row in enumerate(rows):
        a, b = _checks.pair(f"{name}[{i}]", row, f"(m{i}0, m{i}1)")
        items += [_checks.finite(f"{name}[{i}][0]", a), _checks.finite(f"{name}[{i}][1]", b)]
    m00, m01, m10, m11 = items
    det = _engine.determinant(m00, m01, m10, m11)
    if det == 0.0 or not math.isfinite(det):
        raise ValueError(f"{name} must be invertible with a finite determinant, got {det!r}")
    return m00, m01, m10, m11


def _ring(name: str, value: object) -> np.ndarray:
    """One ring's (n, 2) vertices, opened and checked by the rule of `_opened_block`."""
    array = _checks.float_array(name, value)
    if array.ndim != 2 or array.shape[1] != 2:
        raise ValueError(f"{name} must be an (n, 2) array of (u, v) vertices, got shape {array.shape}")
    opened = _opened_block(array[np.newaxis])
    if opened is None:
        if not np.isfinite(array).all():
            raise ValueError(f"{name} holds a vertex that is not finite")
        distinct = len(array) - (len(array) > 1 and bool((array[0] == array[-1]).all()))
        raise ValueError(f"{name} needs at least 3 distinct vertices, got {distinct}")
    return opened[0][0]


def _ring_block(name: str, rings: np.ndarray):
    """A (k, n, 2) array of rings checked at once (as `_ring` checks each), or None to check them one by one."""
    opened = _opened_block(_checks.float_array(name, rings))
    if opened is None:
        return None
    array, k, n = opened
    _checks.fits_in_memory(name, (k * n, 2), 64)
    vertices = np.array(array.reshape(k * n, 2), dtype=np.float64, order="C")
    vertices.flags.writeable = False
    return vertices, (n,) * k


def _opened_block(array: np.ndarray):
    """The rule of a Polygon's rings: a float64 (k, n, 2) array of rings, each opened (a last vertex equal
    to its first dropped), with k and n; None unless every vertex is finite and each opened ring has at
    least 3 vertices, or when only some rings are closed (then they are checked one by one, by `_ring`,
    whose errors name the ring at fault)."""
    k, n, two = array.shape
    if two != 2 or k == 0 or n == 0:
        return None
    closed = (array[:, 0] == array[:, -1]).all(axis=1)
    if n > 1 and closed.any():
        if not closed.all():
            return None
        array = array[:, :-1]
        n -= 1
    if n < 3 or not np.isfinite(array).all():
        return None
    return array, k, n


def polygon_of_block(block: np.ndarray, open_rings: bool = False) -> Region:
    """``Polygon(block)`` for a new float64 (k, n, 2) array that nothing else holds: its vertices are the
    block itself, made read-only, rather than a copy.  ``open_rings``: the caller knows that k > 0, n >= 3,
    every vertex is finite and no ring repeats its first vertex last (the engine's hex_layout tells), so
    that the block is its own opened rings."""
    opened = (block, *block.shape[:2]) if open_rings else _opened_block(block)
    if opened is None:
        return Polygon(block)  # with its errors
    array, k, n = opened
    vertices = np.ascontiguousarray(array.reshape(k * n, 2))
    vertices.setflags(write=False)
    return blank(Polygon)._write(vertices, (n,) * k)


def _rings(name: str, rings: object) -> tuple[np.ndarray, tuple[int, ...]]:
    """All rings' vertices in one read-only (n, 2) float64 array, and each ring's vertex count."""
    if rings is None or isinstance(rings, (str, bytes, bytearray, Mapping, Set)):
        raise TypeError(f"{name} must be an (n, 2) array of vertices or a sequence of them, "
                        f"got {type(rings).__name__}")
    if isinstance(rings, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array; pass its data (or its filled values) instead")
    if not isinstance(rings, (np.ndarray, Sequence)):
        if not hasattr(rings, "__array__"):
            raise TypeError(f"{name} must be an (n, 2) array of vertices or a sequence of them, "
                            f"got {type(rings).__name__}")
        rings = _checks.convert(name, rings).array
    if isinstance(rings, np.ndarray) and rings.ndim == 3:
        block = _ring_block(name, rings)
        if block is not None:
            return block
    if isinstance(rings, np.ndarray):
        if rings.ndim == 3 and len(rings) == 0:
            raise ValueError(f"{name} must hold at least one ring")
        parts = [_ring(name, rings)] if rings.ndim != 3 else [_ring(f"{name}[{k}]", r) for k, r in enumerate(rings)]
    else:
        if len(rings) == 0:
            raise ValueError(f"{name} must hold at least one ring")
        # One ring is a sequence of pairs of numbers; several rings nest one level deeper.
        first = rings[0]
        single = _checks.is_scalar(first[0]) if isinstance(first, (Sequence, np.ndarray)) and len(first) else False
        if single or np.ndim(first) == 1:
            parts = [_ring(name, rings)]
        else:
            parts = [_ring(f"{name}[{k}]", ring) for k, ring in enumerate(rings)]
    counts = tuple(len(p) for p in parts)
    _checks.fits_in_memory(name, (sum(counts), 2), 64)
    vertices = np.concatenate(parts) if len(parts) > 1 else np.array(parts[0], dtype=np.float64)
    vertices = np.ascontiguousarray(vertices, dtype=np.float64)
    vertices.flags.writeable = False
    return vertices, counts


# -- the program: written and read without recursion -------------------------------------------

def _own_names(node: Region) -> list[str]:
    """The names of the numbers `node` writes after its children (`_code`), in that order."""
    kind = type(node)
    if kind is Polygon:
        return [f"rings[{r}][{k}].{axis}" for r, n in enumerate(node._counts) for k in range(n) for axis in "uv"]
    return list(_OWN_NAMES.get(kind, ()))


_OWN_NAMES = {
    Disc: ("centre.u", "centre.v", "radius"),
    Ellipse: ("centre.u", "centre.v", "semi_axes[0]", "semi_axes[1]", "angle"),
    Band: ("start.u", "start.v", "end.u", "end.v", "width"),
    RegularPolygon: ("radius", "centre.u", "centre.v", "rotation"),
    Shifted: ("du", "dv"),
    Rotated: ("angle", "about.u", "about.v"),
    Scaled: ("factors[0]", "factors[1]", "about.u", "about.v"),
    Transformed: ("matrix[0][0]", "matrix[0][1]", "matrix[1][0]", "matrix[1][1]", "about.u", "about.v"),
}


def _child_names(node: Region) -> list[str]:
    """How a node calls each of its children in a parameter's name."""
    if type(node) is Difference:
        return ["a.", "b."]
    if type(node) in _TRANSFORMS:
        return ["region."]
    return [f"regions[{k}]." for k in range(len(node._kids))]


def _parameter_names(region: Region) -> list[str]:
    """The names of the program's values, in the order `_serialise` writes them: each node's own after its
    children's, the children first to last."""
    order = []
    stack = [(region, "")]
    while stack:
        node, path = stack.pop()
        order.append((node, path))
        stack += [(kid, path + label) for kid, label in zip(node._kids, _child_names(node))]
    return [path + name for node, path in reversed(order) for name in _own_names(node)]


def _serialise(region: Region) -> tuple[np.ndarray, np.ndarray]:
    n_ops, n_values = region._size
    # A region that names one sub-region many times is written out in full each time.
    _checks.fits_in_memory("region program", (n_ops + n_values,), 8)
    if not region._kids:
        return _leaf_program(region)
    # Each node before its children, the children taken last to first: the
    # postfix order backwards. A node's kind is checked before anything of it is read.
    order = []
    stack = [region]
    while stack:
        node = stack.pop()
        if type(node) not in KINDS:
            raise TypeError(f"region holds a {type(node).__name__}, which is not a gorvel region")
        order.append(node)
        stack += node._kids
    ops, values, floats = [], [], []
    for node in reversed(order):
        code, numbers = node._code()
        ops += code
        if type(numbers) is tuple:
            floats += numbers
        else:
            if floats:
                values.append(np.fromiter(floats, dtype=np.float64, count=len(floats)))
                floats = []
            values.append(numbers)
    if floats or not values:
        values.append(np.fromiter(floats, dtype=np.float64, count=len(floats)))
    op_array = np.array(ops, dtype=np.int64)
    value_array = np.ascontiguousarray(np.concatenate(values) if len(values) > 1 else values[0], dtype=np.float64)
    op_array.setflags(write=False)
    value_array.setflags(write=False)
    return op_array, value_array


def _leaf_program(leaf: Region) -> tuple[np.ndarray, np.ndarray]:
    """A leaf's program: its own code alone, as `_serialise` writes it for any node."""
    if type(leaf) not in KINDS:
        raise TypeError(f"region holds a {type(leaf).__name__}, which is not a gorvel region")
    code, numbers = leaf._code()
    value_array = np.ascontiguousarray(numbers, dtype=np.float64)  # a polygon's vertices: a view
    value_array.setflags(write=False)
    # Short codes (every leaf but a polygon of many rings) are shared by the leaves of the same kind.
    return (_shared_ops if len(code) <= 8 else _ops)(code), value_array


def _ops(code: tuple[int, ...]) -> np.ndarray:
    ops = np.array(code, dtype=np.int64)
    ops.flags.writeable = False
    return ops


_shared_ops = functools.lru_cache(maxsize=256)(_ops)


def program_of(region: Region) -> tuple[tuple[int, int, int, int], tuple[np.ndarray, np.ndarray]]:
    """The region's program as the engine takes it and the arrays to hold for the call (`Region._addresses`),
    read through the base class only (no method of the caller's object runs)."""
    if type(region) not in KINDS:
        raise TypeError(f"region must be a gorvel region (Disc, Ellipse, Polygon, Band, RegularPolygon or a "
                        f"composition of them), got {type(region).__name__}")
    return Region._addresses(region)


def _program_args(ops: np.ndarray, values: np.ndarray) -> dict:
    return dict(ops=_checks.address(ops), n_ops=ops.size, values=_checks.address(values), n_values=values.size)


def from_program(ops: ArrayLike, values: ArrayLike) -> Region:
    """The region of a program ``(ops, values)`` as `Region.program` gives it (every number checked again)."""
    given = np.asarray(ops)
    if given.dtype.kind == "f" and not (np.isfinite(given).all() and (given == np.trunc(given)).all()):
        raise TypeError("ops must hold integers, got a value with a fraction or not finite")
    if given.dtype.kind not in "iuf":
        raise TypeError(f"ops must hold integers, got {given.dtype} values")
    op_list = [int(k) for k in given.astype(np.int64).reshape(-1)]
    numbers = _checks.float_array("values", values).reshape(-1)
    return _decode(op_list, numbers.tolist())


def _from_program(ops: bytes, values: bytes) -> Region:
    return _decode(np.frombuffer(ops, dtype=np.int64).tolist(), np.frombuffer(values, dtype=np.float64).tolist())


class _ProgramReader:
    """A postfix program read from its start: the opcodes' own arguments, the values, the stack of regions."""

    def __init__(self, ops: list[int], numbers: list[float]):
        self.ops, self.numbers = ops, numbers
        self.i = self.j = 0
        self.stack: list[Region] = []

    def take(self, n: int) -> list[float]:
        if self.j + n > len(self.numbers):
            raise ValueError("malformed region program: values end early")
        self.j += n
        return self.numbers[self.j - n:self.j]

    def count(self, missing: str) -> int:
        """The integer that follows an opcode (a ring count, sides, children)."""
        if self.i >= len(self.ops):
            raise ValueError(f"malformed region program: {missing}")
        self.i += 1
        return self.ops[self.i - 1]

    def pop(self, n: int) -> list[Region]:
        if n < 1 or n > len(self.stack):
            raise ValueError("malformed region program: the stack holds too few regions")
        items = self.stack[len(self.stack) - n:]
        del self.stack[len(self.stack) - n:]
        return items


def _read_disc(p: _ProgramReader) -> Region:
    cu, cv, r = p.take(3)
    return Disc(r, (cu, cv))


def _read_ellipse(p: _ProgramReader) -> Region:
    cu, cv, a, b, t = p.take(5)
    # Read back, not given: a turn beyond 2π here was warned of (or made on purpose) when it was built.
    return blank(Ellipse)._write(*_ellipse_fields((a, b), (cu, cv), t, _checks.finite))


def _read_band(p: _ProgramReader) -> Region:
    u0, v0, u1, v1, w = p.take(5)
    return Band((u0, v0), (u1, v1), w)


def _read_polygon(p: _ProgramReader) -> Region:
    if p.i >= len(p.ops) or not 0 < p.ops[p.i] <= len(p.ops) - p.i - 1:
        raise ValueError("malformed region program: polygon ring counts")
    k = p.count("polygon ring counts")
    counts = p.ops[p.i:p.i + k]
    p.i += k
    if any(n < 3 for n in counts):
        raise ValueError("malformed region program: a ring of fewer than 3 vertices")
    flat = np.array(p.take(2 * sum(counts)), dtype=np.float64).reshape(-1, 2)
    ends = list(itertools.accumulate(counts))
    for k, (e, n) in enumerate(zip(ends, counts)):
        if not np.isfinite(flat[e - n:e]).all():
            raise ValueError(f"rings[{k}] holds a vertex that is not finite")
    # A program holds the rings as the constructor left them, opened: opening them again would drop a
    # vertex of a ring that still ends on its first (one closed twice, or one point repeated), so that a
    # pickle would not give the polygon back, or not load at all.
    flat.flags.writeable = False
    return blank(Polygon)._write(flat, tuple(counts))


def _read_regular(p: _ProgramReader) -> Region:
    sides = p.count("regular polygon without sides")
    r, cu, cv, t = p.take(4)
    return blank(RegularPolygon)._write(*_regular_fields(sides, r, (cu, cv), t, _checks.finite))


def _read_rotated(top: Region, angle: float, about_u: float, about_v: float) -> Region:
    """`Region.rotated` without its warning of degrees (as `_read_ellipse`)."""
    return Rotated(top, _checks.finite("angle", angle), _checks.point("about", (about_u, about_v)))


def _read_combination(kind: type) -> Callable[[_ProgramReader], Region]:
    return lambda p: kind(*p.pop(p.count("combination without a count")))


def _read_top(move: Callable[[Region, list[float]], Region], n: int) -> Callable[[_ProgramReader], Region]:
    """A transform of the region on top of the stack by its `n` values."""
    def read(p: _ProgramReader) -> Region:
        (top,) = p.pop(1)
        return move(top, p.take(n))
    return read


# What each opcode reads and the region it makes.
_READERS: dict[int, Callable[[_ProgramReader], Region]] = {
    DISC: _read_disc,
    ELLIPSE: _read_ellipse,
    POLYGON: _read_polygon,
    BAND: _read_band,
    REGULAR: _read_regular,
    EMPTY: lambda p: Empty(),
    UNION: _read_combination(Union),
    INTERSECTION: _read_combination(Intersection),
    XOR: _read_combination(SymmetricDifference),
    DIFFERENCE: lambda p: Difference(*p.pop(2)),
    SHIFT: _read_top(lambda top, x: top.shifted(*x), 2),
    ROTATE: _read_top(lambda top, x: _read_rotated(top, *x), 3),
    SCALE: _read_top(lambda top, x: top.scaled((x[0], x[1]), (x[2], x[3])), 4),
    MATRIX: _read_top(lambda top, x: top.transformed([[x[0], x[1]], [x[2], x[3]]], (x[4], x[5])), 6),
}


def _decode(ops: list[int], numbers: list[float]) -> Region:
    p = _ProgramReader(ops, numbers)
    while p.i < len(ops):
        code = ops[p.i]
        p.i += 1
        read = _READERS.get(code)
        if read is None:
            raise ValueError(f"malformed region program: unknown opcode {code}")
        p.stack.append(read(p))
    if len(p.stack) != 1 or p.j != len(numbers):
        raise ValueError("malformed region program: it must leave exactly one region and use every value")
    return p.stack[0]


# -- repr ------------------------------------------------------------------------------------------------

_SHOWN = 6  # children of a combination written out in a repr; the rest are counted


def _describe(region: Region) -> str:
    texts: dict[int, str] = {}
    stack = [(region, False)]
    while stack:
        node, ready = stack.pop()
        if id(node) in texts:
            continue
        kids = node._kids[:_SHOWN] if isinstance(node, _COMBINATIONS) else node._kids
        if kids and not ready:
            stack.append((node, True))
            stack.extend((k, False) for k in kids if id(k) not in texts)
            continue
        if isinstance(node, _TRANSFORMS):
            inner = texts[id(node._kids[0])]
            if not isinstance(node._kids[0], (_Combination, Difference)):
                texts[id(node)] = inner + node._text()
            else:
                texts[id(node)] = f"({inner}){node._text()}"
        elif isinstance(node, (_Combination, Difference)):
            parts = [texts[id(k)] if not isinstance(k, (_Combination, Difference)) else f"({texts[id(k)]})"
                     for k in kids]
            if len(node._kids) > len(kids):
                parts.append(f"... {len(node._kids) - len(kids)} more")
            texts[id(node)] = f" {node._symbol} ".join(parts)
        else:
            texts[id(node)] = node._text()
        # Every node's text is kept until its parent is written: held short, a
        # program of any depth reads in linear memory.
        text = texts[id(node)]
        if len(text) > _LONGEST:
            texts[id(node)] = text[:_LONGEST // 2 - 2] + " ... " + text[-(_LONGEST // 2 - 3):]
    return texts[id(region)]


# The longest repr of a region, in characters.
_LONGEST = 240


def _at(centre: tuple[float, float]) -> str:
    return "" if centre == (0.0, 0.0) and all(math.copysign(1, c) > 0 for c in centre) else f", centre={centre!r}"


def _about(about: tuple[float, float]) -> str:
    return "" if about == (0.0, 0.0) and all(math.copysign(1, c) > 0 for c in about) else f", about={about!r}"


def axis_diameter(region: Region) -> float:
    """The side of the smallest square about the axis (0, 0) that holds `region`: twice its farthest bound.

    The diameter a pupil tool expects of an aperture centred on the axis: a
    disc's diameter, a hexagonal pupil's corner to corner, the box about the
    axis that a sampled pupil must span. Infinite for the empty region.
    """
    return 2.0 * max(abs(b) for b in region.bounds)
