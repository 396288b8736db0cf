"""A lazy description of a regular image that maps affinely into the shape plane."""

from __future__ import annotations

import math
import numbers
import operator
import sys
from collections.abc import Mapping
from typing import Any

import numpy as np

from . import _checks, _engine
from .pixels import Pixels

# Grid indices become the doubles x and y; beyond 2**53 consecutive integers
# no longer have distinct doubles.
MAX_INDEX = 2**53


def _index_pair(name: str, value: Any) -> tuple[int, int]:
    if isinstance(value, (str, bytes, Mapping)) or not hasattr(value, "__len__"):
        raise TypeError(f"{name} must be a pair of integers, got {type(value).__name__}")
    if len(value) != 2:
        raise ValueError(f"{name} must be a pair of integers, got {len(value)} values")
    pair = []
    for k, item in enumerate(value):
        if isinstance(item, (bool, np.bool_)):
            raise TypeError(f"{name}[{k}] must be an integer, got bool")
        try:
            pair.append(operator.index(item))
        except TypeError:
            raise TypeError(f"{name}[{k}] must be an integer, got {type(item).__name__}") from None
        if pair[-1] < 0:
            raise ValueError(f"{name}[{k}] must not be negative, got {pair[-1]}")
    return pair[0], pair[1]


def _finite(name: str, value: Any) -> float:
    try:
        x = _checks.real(name, value)
    except OverflowError:
        raise ValueError(f"{name} is beyond the range of floats") from None
    if not math.isfinite(x):
        raise ValueError(f"{name} must be finite, got {x!r}")
    return x


def _real_pair(name: str, value: Any) -> tuple[float, float]:
    if isinstance(value, (str, bytes, Mapping)) or not hasattr(value, "__len__"):
        raise TypeError(f"{name} must be a pair of numbers, got {type(value).__name__}")
    if len(value) != 2:
        raise ValueError(f"{name} must be a pair of numbers, got {len(value)} values")
    a, b = value
    return _finite(f"{name}[0]", a), _finite(f"{name}[1]", b)


def _matrix(name: str, value: Any) -> tuple[float, float, float, float]:
    """A finite 2x2 matrix as (m00, m01, m10, m11)."""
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
    return tuple(_finite(f"{name}[{i}][{j}]", m[i, j].item()) for i in (0, 1) for j in (0, 1))


def _pitch(value: Any) -> tuple[float, float]:
    if isinstance(value, numbers.Real):
        p = _finite("pitch", value)
        return p, p
    return _real_pair("pitch", value)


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

    def __init__(self, shape, jacobian, origin=(0.0, 0.0), start=(0, 0)):
        if hasattr(self, "_shape"):
            raise AttributeError("Grid is immutable; build a new one instead")
        ny, nx = _index_pair("shape", shape)
        j = _matrix("jacobian", jacobian)
        u0, v0 = _real_pair("origin", origin)
        row0, col0 = _index_pair("start", start)
        if row0 + ny > MAX_INDEX or col0 + nx > MAX_INDEX:
            raise ValueError(f"shape {(ny, nx)} with start {(row0, col0)} reaches indices beyond 2**53")
        if ny * nx * 8 > sys.maxsize:
            raise ValueError(f"shape {(ny, nx)} has more pixels than fit in memory")
        dudx, dudy, dvdx, dvdy = j
        det = dudx * dvdy - dudy * dvdx
        if det == 0 or not math.isfinite(det):
            raise ValueError(f"jacobian must be invertible with a finite determinant, got {det!r}")
        for name, value in (("_shape", (ny, nx)), ("_jacobian", j), ("_origin", (u0, v0)),
                            ("_start", (row0, col0))):
            object.__setattr__(self, name, value)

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
        a, b, c, d = self._jacobian
        return (math.sqrt((a + d) * (a + d) + (b - c) * (b - c))
                + math.sqrt((a - d) * (a - d) + (b + c) * (b + c))) * 0.5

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
        ny, nx = self._shape
        row0, col0 = self._start
        u0, v0 = self._origin
        dudx, dudy, dvdx, dvdy = (np.float64(f) for f in self._jacobian)
        y, x = np.meshgrid(np.arange(row0, row0 + ny, dtype=np.float64),
                           np.arange(col0, col0 + nx, dtype=np.float64), indexing="ij")
        u = (u0 + dudx * x) + dudy * y
        v = (v0 + dvdx * x) + dvdy * y
        return Pixels(u, v, x, y, dudx, dudy, dvdx, dvdy)

    def window(self, rows: slice, cols: slice) -> Grid:
        """The sub-image ``[rows, cols]`` (slices of step 1, within the shape).

        Its pixels keep their global indices, so each has exactly the values it
        has in this grid: ``f(grid.window(r, c))`` equals ``f(grid)[r, c]``.
        """
        (r0, r1), (c0, c1) = (self._span(name, s, n) for name, s, n in
                              (("rows", rows, self._shape[0]), ("cols", cols, self._shape[1])))
        return Grid((r1 - r0, c1 - c0), self._jacobian_rows(), self._origin,
                    (self._start[0] + r0, self._start[1] + c0))

    @staticmethod
    def _span(name: str, s: Any, n: int) -> tuple[int, int]:
        if not isinstance(s, slice):
            raise TypeError(f"{name} must be a slice, got {type(s).__name__}")
        if s.step is not None and operator.index(s.step) != 1:
            raise ValueError(f"{name} must have step 1, got {s.step!r}")
        bounds = []
        for part, value, default in (("start", s.start, 0), ("stop", s.stop, n)):
            if value is None:
                bounds.append(default)
                continue
            if isinstance(value, (bool, np.bool_)):
                raise TypeError(f"{name}.{part} must be an integer, got bool")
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

    def _jacobian_rows(self):
        a, b, c, d = self._jacobian
        return [[a, b], [c, d]]

    # -- building grids --------------------------------------------------------

    @classmethod
    def from_pitch(cls, shape, pitch, centre=(0.0, 0.0)) -> Grid:
        """An axis-aligned image of `shape` pixels of `pitch` shape-plane units, centred on `centre`.

        `pitch` is one number or a pair ``(pitch_u, pitch_v)``; the image centre
        (between the middle pixels for an even size) lies at `centre`. Rotate
        or shear the result with `rotated`, `sheared` or `transformed`.
        """
        ny, nx = _index_pair("shape", shape)
        pu, pv = _pitch(pitch)
        cu, cv = _real_pair("centre", centre)
        origin = (cu - pu * ((nx - 1) / 2), cv - pv * ((ny - 1) / 2))
        return cls((ny, nx), [[pu, 0.0], [0.0, pv]], origin)

    def centre(self) -> tuple[float, float]:
        """Shape-plane position of this grid's image centre."""
        ny, nx = self._shape
        x = self._start[1] + (nx - 1) / 2
        y = self._start[0] + (ny - 1) / 2
        a, b, c, d = self._jacobian
        return (self._origin[0] + a * x) + b * y, (self._origin[1] + c * x) + d * y

    def transformed(self, matrix, about=None) -> Grid:
        """The image mapped by the 2x2 `matrix` about the shape-plane point `about`.

        A point p of the image moves to ``about + matrix @ (p - about)``;
        `about` defaults to the image centre (`centre`).
        """
        m00, m01, m10, m11 = _matrix("matrix", matrix)
        cu, cv = self.centre() if about is None else _real_pair("about", about)
        a, b, c, d = self._jacobian
        jacobian = [[m00 * a + m01 * c, m00 * b + m01 * d], [m10 * a + m11 * c, m10 * b + m11 * d]]
        du, dv = self._origin[0] - cu, self._origin[1] - cv
        origin = (cu + (m00 * du + m01 * dv), cv + (m10 * du + m11 * dv))
        return Grid(self._shape, jacobian, origin, self._start)

    def rotated(self, angle: float, about=None) -> Grid:
        """The image rotated by `angle` radians (counter-clockwise in the (u, v) plane)."""
        t = _finite("angle", angle)
        c, s = math.cos(t), math.sin(t)
        return self.transformed([[c, -s], [s, c]], about)

    def sheared(self, shear_u: float = 0.0, shear_v: float = 0.0, about=None) -> Grid:
        """The image sheared by ``[[1, shear_u], [shear_v, 1]]`` in the shape plane."""
        su, sv = _finite("shear_u", shear_u), _finite("shear_v", shear_v)
        return self.transformed([[1.0, su], [sv, 1.0]], about)

    def to_grid(self, u, v) -> tuple[np.ndarray, np.ndarray]:
        """Shape-plane points in this image's global grid coordinates (column x, row y).

        The inverse affine map, evaluated natively in the default floating-point
        environment as ``x = (dvdy*du - dudy*dv) / det``, ``y = (dudx*dv - dvdx*du) / det``
        with ``du = u - origin_u``, ``dv = v - origin_v`` and
        ``det = dudx*dvdy - dudy*dvdx``: `polygon_mask` maps a polygon's
        vertices onto a grid with it.
        """
        u = _checks.float_array("u", u)
        v = _checks.float_array("v", v)
        shape = _checks.broadcast(("u", "v"), (u, v))
        u, v = _checks.to_shape("u", u, shape), _checks.to_shape("v", v, shape)
        x, y = np.empty(shape), np.empty(shape)
        (u0, v0), (a, b, c, d) = self._origin, self._jacobian
        _engine.to_grid(origin_u=u0, origin_v=v0, dudx=a, dudy=b, dvdx=c, dvdy=d,
                        u=u.ctypes.data, v=v.ctypes.data, x=x.ctypes.data, y=y.ctypes.data, n=x.size)
        return x, y
