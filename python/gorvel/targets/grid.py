"""A lazy description of a regular image that maps affinely into the shape plane."""

from __future__ import annotations

import math
import numbers
import operator
import sys
from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np

from .. import _checks, _engine
from .._types import ArrayLike, Matrix, Pair
from . import pixels as _pixels
from .pixels import Pixels

# Grid indices become the doubles x and y; beyond 2**53 consecutive integers
# no longer have distinct doubles.
MAX_INDEX = 2**53


def _index_pair(name: str, value: Any) -> tuple[int, int]:
    if type(value) is tuple and len(value) == 2 and type(value[0]) is int and type(value[1]) is int \
            and value[0] >= 0 and value[1] >= 0:
        return value
    pair = []
    for k, item in enumerate(_checks.pair(name, value, "of integers")):
        if type(item) is not int:
            if isinstance(item, (bool, np.bool_)):
                raise TypeError(f"{name}[{k}] must be an integer, got bool")
            try:
                item = operator.index(item)
            except TypeError:
                raise TypeError(f"{name}[{k}] must be an integer, got {type(item).__name__}") from None
        if item < 0:
            raise ValueError(f"{name}[{k}] must not be negative, got {item}")
        pair.append(item)
    return pair[0], pair[1]


def _matrix(name: str, value: Any) -> tuple[float, float, float, float]:
    """A finite 2x2 matrix as (m00, m01, m10, m11)."""
    plain = _checks.plain_matrix(value)
    if plain is not None:
        if all(map(math.isfinite, plain)):
            return plain
        for k, f in enumerate(plain):
            if not math.isfinite(f):
                raise ValueError(f"{name}[{k // 2}][{k % 2}] must be finite, got {f!r}")
        return plain
    if isinstance(value, (str, bytes, Mapping)):
        raise TypeError(f"{name} must be a 2x2 array of numbers, got {type(value).__name__}")
    try:
        m = np.asarray(value)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name} is not a 2x2 array of numbers: {error}") from None
    if m.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers, got dtype {m.dtype}")
    if m.shape != (2, 2):
        raise ValueError(f"{name} must be 2x2, got shape {m.shape}")
    return tuple(_checks.finite(f"{name}[{i}][{j}]", m[i, j].item()) for i in (0, 1) for j in (0, 1))


def _pitch(value: Any) -> tuple[float, float]:
    if type(value) is float or (isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))):
        p = _checks.finite("pitch", value)
        return p, p
    return _checks.point("pitch", value, "of numbers")


def _extent(shape: tuple[int, int], start: tuple[int, int]) -> None:
    """The rules every grid's shape and start obey, also when the engine reads them again."""
    (ny, nx), (row0, col0) = shape, start
    if row0 + ny > MAX_INDEX or col0 + nx > MAX_INDEX:
        raise ValueError(f"shape {(ny, nx)} with start {(row0, col0)} reaches indices beyond 2**53")
    if ny * nx > _MAX_PIXELS:
        raise ValueError(f"shape {(ny, nx)} has more pixels than fit in memory")


def _invertible(j: tuple[float, float, float, float]) -> None:
    det = _engine.determinant(*j)
    if det == 0 or not math.isfinite(det):
        raise ValueError(f"jacobian must be invertible with a finite determinant, got {det!r}")


class Grid:
    """A regular image of ``shape = (ny, nx)`` pixels, affine in the shape plane.

    Nothing per pixel is stored: only the shape, the Jacobian and the origin.
    Pixel ``[row, col]`` has the grid centre ``x = col0 + col``, ``y = row0 + row``
    (its global indices: ``start = (row0, col0)`` is ``(0, 0)`` except for a
    window) and the shape-plane centre ``u = (origin_u + dudx * x) + dudy * y``,
    ``v = (origin_v + dvdx * x) + dvdy * y``, exactly as `Pixels.affine`
    evaluates them; every pixel has the Jacobian ``[[dudx, dudy], [dvdx, dvdy]]``.

    `half_plane`, `circle`, `strut` and `polygon_mask` accept a grid where they
    accept `Pixels` and give the same bits as on ``grid.pixels()``, computed in
    tiles on every core without building the record.

    Parameters
    ----------
    shape : (int, int)
        Rows and columns, ``(ny, nx)``.
    jacobian : 2x2 array_like
        Shape-plane units per pixel, finite and invertible.
    origin : (float, float)
        Shape-plane centre of the pixel with global indices (0, 0).
    start : (int, int)
        Global ``(row, column)`` index of this grid's pixel ``[0, 0]``; windows
        (`window`) set it, so that their pixels keep the values they have in
        the whole image.

    A grid is immutable and hashable; copies and pickles are equal to it.
    """

    __slots__ = ("_shape", "_jacobian", "_origin", "_start")
    _shape: tuple[int, int]
    _jacobian: tuple[float, float, float, float]
    _origin: tuple[float, float]
    _start: tuple[int, int]

    def __init__(self, shape: Sequence[int], jacobian: Matrix, origin: Pair = (0.0, 0.0),
                 start: Sequence[int] = (0, 0)) -> None:
        if hasattr(self, "_shape"):
            raise AttributeError("Grid is immutable; build a new one instead")
        shape = _index_pair("shape", shape)
        j = _matrix("jacobian", jacobian)
        origin = _checks.point("origin", origin, "of numbers")
        start = _index_pair("start", start)
        _extent(shape, start)
        _invertible(j)
        _set(self, shape, j, origin, start)

    @classmethod
    def _checked(cls, shape, jacobian, origin, start) -> Grid:
        """A grid of values that are already what the constructor would make of them."""
        grid = object.__new__(cls)
        _set(grid, shape, jacobian, origin, start)
        return grid

    def __init_subclass__(cls, **kwargs):
        # The grid path reads the fields straight from the slots; a subclass
        # could shadow them with properties that run user code.
        raise TypeError("gorvel.Grid cannot be subclassed")

    def __setattr__(self, name, value):
        raise AttributeError("Grid is immutable; use window(), rotated() or a new Grid")

    def __delattr__(self, name):
        raise AttributeError("Grid is immutable")

    # -- what it holds --------------------------------------------------------

    @property
    def shape(self) -> tuple[int, int]:
        return self._shape

    @property
    def jacobian(self) -> np.ndarray:
        """``[[dudx, dudy], [dvdx, dvdy]]`` (a new array each time)."""
        return np.array(self._jacobian, dtype=np.float64).reshape(2, 2)

    @property
    def origin(self) -> tuple[float, float]:
        return self._origin

    @property
    def start(self) -> tuple[int, int]:
        return self._start

    @property
    def size(self) -> int:
        return self._shape[0] * self._shape[1]

    def footprint_scale(self) -> float:
        """The largest singular value of the Jacobian (as `Pixels.footprint_scale`)."""
        return _engine.grid_scale(*fields(self)[6:])

    def _key(self) -> tuple:
        # float.hex tells -0.0 from 0.0, which give different bits downstream.
        return (self._shape, self._start, tuple(float.hex(f) for f in self._jacobian + self._origin))

    def __eq__(self, other):
        if not isinstance(other, Grid):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self):
        return hash(self._key())

    def __dask_tokenize__(self):
        # Equal grids name equal dask blocks.
        return ("gorvel.Grid", self._key())

    def __reduce__(self):
        return (Grid, (self._shape, self.jacobian.tolist(), self._origin, self._start))

    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return self

    def __repr__(self) -> str:
        (a, b), (c, d) = self.jacobian.tolist()
        start = "" if self._start == (0, 0) else f", start={self._start}"
        return f"Grid(shape={self._shape}, jacobian=[[{a!r}, {b!r}], [{c!r}, {d!r}]], origin={self._origin}{start})"

    # -- the explicit record and sub-images -----------------------------------

    def pixels(self) -> Pixels:
        """The explicit per-pixel record of this grid: 8 arrays of ``shape``.

        For a grid with ``start = (0, 0)`` it is ``Pixels.affine(shape, jacobian,
        origin)``, bit for bit; for a window, the matching slice of the whole's.
        """
        window = fields(self)
        u, v, x, y = _pixels.affine_centres(window)
        return _pixels.of_affine(u, v, x, y, window[6:])

    def window(self, rows: slice, cols: slice) -> Grid:
        """The sub-image ``[rows, cols]`` (slices of step 1, within the shape).

        Its pixels keep their global indices, so each has exactly the values it
        has in this grid: ``f(grid.window(r, c))`` equals ``f(grid)[r, c]``.
        """
        row0, col0, ny, nx, u0, v0, dudx, dudy, dvdx, dvdy = fields(self)
        r0, r1 = self._span("rows", rows, ny)
        c0, c1 = self._span("cols", cols, nx)
        # Inside a valid grid: every rule of the constructor holds already.
        return Grid._checked((r1 - r0, c1 - c0), (dudx, dudy, dvdx, dvdy), (u0, v0), (row0 + r0, col0 + c0))

    @staticmethod
    def _span(name: str, s: Any, n: int) -> tuple[int, int]:
        if not isinstance(s, slice):
            raise TypeError(f"{name} must be a slice, got {type(s).__name__}")
        start, stop = s.start, s.stop
        if s.step is None and type(start) is int and type(stop) is int and 0 <= start <= stop <= n:
            return start, stop
        if s.step is not None and _checks.index(f"{name}.step", s.step) != 1:
            raise ValueError(f"{name} must have step 1, got {s.step!r}")
        bounds = []
        for part, value, default in (("start", s.start, 0), ("stop", s.stop, n)):
            if value is None:
                bounds.append(default)
                continue
            if type(value) is int:
                k = value
            elif isinstance(value, (bool, np.bool_)):
                raise TypeError(f"{name}.{part} must be an integer, got bool")
            else:
                try:
                    k = operator.index(value)
                except TypeError:
                    raise TypeError(f"{name}.{part} must be an integer, got {type(value).__name__}") from None
            if not -n <= k <= n:
                raise ValueError(f"{name}.{part} = {k} is out of range for {n} pixels")
            bounds.append(k + n if k < 0 else k)
        if bounds[0] > bounds[1]:
            raise ValueError(f"{name} is empty or reversed: {bounds[0]}:{bounds[1]}")
        return bounds[0], bounds[1]

    # -- building grids --------------------------------------------------------

    @classmethod
    def from_pitch(cls, shape, pitch, centre=(0.0, 0.0)) -> Grid:
        """An axis-aligned image of `shape` pixels of `pitch` shape-plane units, centred on `centre`.

        `pitch` is one number or a pair ``(pitch_u, pitch_v)``; the image centre
        (between the middle pixels for an even size) lies at `centre`. Rotate
        or shear the result with `rotated`, `sheared` or `transformed`.
        """
        shape = _index_pair("shape", shape)
        pu, pv = _pitch(pitch)
        cu, cv = _checks.point("centre", centre, "of numbers")
        _extent(shape, (0, 0))
        det = _engine.determinant(pu, 0.0, 0.0, pv)
        if det == 0 or not math.isfinite(det):
            raise ValueError(f"pitch must be non-zero, with a product pitch_u * pitch_v that is finite and "
                             f"non-zero, got {(pu, pv)}")
        origin = _engine.pitch_origin(shape[0], shape[1], pu, pv, cu, cv)
        if not all(math.isfinite(f) for f in origin):
            raise ValueError(f"pitch {(pu, pv)} and centre {(cu, cv)} put the origin of a {shape} image "
                             "beyond the range of floats")
        return Grid._checked(shape, (pu, 0.0, 0.0, pv), origin, (0, 0))

    def centre(self) -> tuple[float, float]:
        """Shape-plane position of this grid's image centre."""
        return _engine.centre(*fields(self))

    def transformed(self, matrix: Matrix, about: Pair | None = None) -> Grid:
        """The image mapped by the 2x2 `matrix` about the shape-plane point `about`.

        A point p of the image moves to ``about + matrix @ (p - about)``;
        `about` defaults to the image centre (`centre`).
        """
        m = _matrix("matrix", matrix)
        about = None if about is None else _checks.point("about", about, "of numbers")
        window = fields(self)
        cu, cv = _engine.centre(*window) if about is None else about
        *j, u0, v0 = _engine.transformed(*m, *window[6:], window[4], window[5], cu, cv)
        return Grid(window[2:4], [j[:2], j[2:]], (u0, v0), window[:2])

    def rotated(self, angle: float, about: Pair | None = None) -> Grid:
        """The image rotated by `angle` radians (counter-clockwise in the (u, v) plane)."""
        c, s = _engine.rotation(_checks.finite("angle", angle))
        return self.transformed([[c, -s], [s, c]], about)

    def sheared(self, shear_u: float = 0.0, shear_v: float = 0.0, about: Pair | None = None) -> Grid:
        """The image sheared by ``[[1, shear_u], [shear_v, 1]]`` in the shape plane."""
        su, sv = _checks.finite("shear_u", shear_u), _checks.finite("shear_v", shear_v)
        return self.transformed([[1.0, su], [sv, 1.0]], about)

    def to_grid(self, u: ArrayLike, v: ArrayLike) -> tuple[np.ndarray, np.ndarray]:
        """Shape-plane points in this image's global grid coordinates (column x, row y).

        The inverse affine map, evaluated natively in the default floating-point
        environment as ``x = (dvdy*du - dudy*dv) / det``, ``y = (dudx*dv - dvdx*du) / det``
        with ``du = u - origin_u``, ``dv = v - origin_v`` and
        ``det = dudx*dvdy - dudy*dvdx``: `polygon_mask` maps a polygon's
        vertices onto a grid with it.
        """
        given = [_checks.convert("u", u), _checks.convert("v", v)]
        try:
            shape = np.broadcast_shapes(*(i.array.shape for i in given))
        except ValueError:
            raise ValueError(f"u {given[0].array.shape} and v {given[1].array.shape} do not broadcast "
                             "together") from None
        u, v = (i.fit(shape) for i in given)
        x, y = np.empty(shape), np.empty(shape)
        _, _, _, _, u0, v0, a, b, c, d = fields(self)
        _engine.to_grid(origin_u=u0, origin_v=v0, dudx=a, dudy=b, dvdx=c, dvdy=d,
                        u=u.ctypes.data, v=v.ctypes.data, x=x.ctypes.data, y=y.ctypes.data, n=x.size)
        return x, y


_SLOTS = tuple(Grid.__dict__[name] for name in Grid.__slots__)


_SET_SHAPE, _SET_JACOBIAN, _SET_ORIGIN, _SET_START = (slot.__set__ for slot in _SLOTS)


def _set(grid: Grid, shape, jacobian, origin, start) -> None:
    _SET_SHAPE(grid, shape)
    _SET_JACOBIAN(grid, jacobian)
    _SET_ORIGIN(grid, origin)
    _SET_START(grid, start)


def fields(grid: Grid) -> tuple:
    """The grid's ten values as the engine takes them, read from its own slots and checked again.

    (row0, col0, rows, cols, origin_u, origin_v, dudx, dudy, dvdx, dvdy): a slot
    overwritten with object.__setattr__ gives TypeError, never an address.
    """
    if type(grid) is not Grid:
        raise TypeError(f"grid must be a gorvel.Grid, got {type(grid).__name__}")
    try:
        shape, jacobian, origin, start = grid._shape, grid._jacobian, grid._origin, grid._start
    except AttributeError:
        raise TypeError("grid is not an initialised gorvel.Grid") from None
    seen = _CHECKED.get(id(grid))
    # The entry holds the very tuples it checked, so none of them can have been
    # freed and its id reused: the same objects are the same checked values.
    if seen is not None and seen[0] is shape and seen[1] is jacobian and seen[2] is origin and seen[3] is start:
        return seen[4]
    # Exact tuples only: unpacking a subclass would run its code.
    if not (type(shape) is tuple and type(jacobian) is tuple and type(origin) is tuple and type(start) is tuple
            and len(shape) == 2 and len(jacobian) == 4 and len(origin) == 2 and len(start) == 2):
        raise TypeError("grid has been tampered with")
    (rows, cols), (dudx, dudy, dvdx, dvdy), (u0, v0), (row0, col0) = shape, jacobian, origin, start
    if type(rows) is int and type(cols) is int and type(row0) is int and type(col0) is int \
            and type(dudx) is float and type(dudy) is float and type(dvdx) is float and type(dvdy) is float \
            and type(u0) is float and type(v0) is float and rows >= 0 and cols >= 0 and row0 >= 0 and col0 >= 0 \
            and row0 + rows <= MAX_INDEX and col0 + cols <= MAX_INDEX and rows * cols <= _MAX_PIXELS:
        window = row0, col0, rows, cols, u0, v0, dudx, dudy, dvdx, dvdy
        if len(_CHECKED) >= _CHECKED_GRIDS:
            _CHECKED.clear()
        _CHECKED[id(grid)] = (shape, jacobian, origin, start, window)
        return window
    raise TypeError("grid has been tampered with")


_MAX_PIXELS = sys.maxsize // 8
# The windows of the grids checked last, by id: a fitting loop calls with a few grids again and again.
_CHECKED: dict[int, tuple] = {}
_CHECKED_GRIDS = 64
