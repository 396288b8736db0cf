"""The per-pixel geometry record shared by every coverage function."""

from __future__ import annotations

import math
import weakref
import numpy as np

from .. import _checks, _engine
from .._types import ArrayLike

FIELDS = ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")

# Bytes per pixel that Pixels.affine allocates: the eight arrays and the temporaries of u and v.
_AFFINE_BYTES = 8 * (len(FIELDS) + 2)


class Pixels:
    """Per-pixel geometry: centres in the shape plane and the grid, and Jacobians.

    Pixel k is the unit square of grid offsets ``-0.5 <= dx, dy <= 0.5`` about
    its grid position ``(x, y)``, mapped into the shape plane about ``(u, v)``
    by its Jacobian ``[[dudx, dudy], [dvdx, dvdy]]``: the footprint is the
    parallelogram of the points ``(u + dudx*dx + dudy*dy, v + dvdx*dx + dvdy*dy)``.

    Parameters
    ----------
    u, v : array_like
        Pixel centres in the shape plane.
    x, y : array_like
        Pixel centres in grid coordinates. They do not move the footprint; they
        fix the rounding of the line point to the spacing of doubles at the
        pixel's absolute grid position, so results are reproducible per pixel.
    dudx, dudy, dvdx, dvdy : array_like
        The Jacobian. Scalars (one Jacobian for the whole image) and any other
        arrays broadcast to the common shape of all eight. Eight scalars make
        a record of one pixel, whose results have shape ``()``.

    Notes
    -----
    Inputs of an integer or other float dtype are converted to float64; other
    dtypes and masked arrays raise ``TypeError``. NaN and infinities are kept:
    each pixel's result is whatever the arithmetic gives for its values.

    The record keeps read-only float64 views of C-contiguous float64 inputs
    and copies of the others; a coverage function refuses an `out` that
    shares memory with either. Its arrays are meant not to change: the value
    checks of `circle` and `strut` use the footprint scales measured the first
    time they are needed. Records copy, deep-copy and pickle.
    """

    __slots__ = FIELDS + ("shape", "_sources", "_scales")
    u: np.ndarray
    v: np.ndarray
    x: np.ndarray
    y: np.ndarray
    dudx: np.ndarray
    dudy: np.ndarray
    dvdx: np.ndarray
    dvdy: np.ndarray
    shape: tuple[int, ...]

    def __init__(self, u: ArrayLike, v: ArrayLike, x: ArrayLike, y: ArrayLike, dudx: ArrayLike, dudy: ArrayLike,
                 dvdx: ArrayLike, dvdy: ArrayLike) -> None:
        given = (u, v, x, y, dudx, dudy, dvdx, dvdy)
        inputs = [_checks.convert(name, value) for name, value in zip(FIELDS, given)]
        try:
            shape = np.broadcast_shapes(*(i.array.shape for i in inputs))
        except ValueError:
            shapes = ", ".join(f"{i.name} {i.array.shape}" for i in inputs)
            raise ValueError(f"shapes do not broadcast together: {shapes}") from None
        # Only inputs that broadcast need new arrays; the others are views or already converted.
        growing = sum(1 for i in inputs if i.array.shape != shape)
        _checks.fits_in_memory("the arrays' common shape", shape, 8 * growing)
        # One Jacobian for every pixel (the affine case): its scale is known now, for free.
        scales = None
        if math.prod(shape) == 0:
            scales = ()
        elif all(i.array.size == 1 for i in inputs[4:]):
            scales = _engine.scale_range(*(_checks.address(i.array) for i in inputs[4:]), 1)
        sources = []
        for value, given_input in zip(given, inputs):
            array = given_input.fit(shape)
            view = array.view()
            view.flags.writeable = False
            _SLOT[given_input.name].__set__(self, view)
            # Remember the caller's array when the record holds a copy: an `out` over its
            # memory would overwrite the caller's input. Weakly, so the record keeps no copy alive.
            if isinstance(value, np.ndarray) and not np.may_share_memory(value, array):
                sources.append((f"the array given as pixels.{given_input.name}", weakref.ref(value)))
        _SLOT["shape"].__set__(self, tuple(shape))
        _SLOT["_sources"].__set__(self, tuple(sources))
        _SLOT["_scales"].__set__(self, scales)

    def __setattr__(self, name, value):
        raise AttributeError("Pixels is immutable; build a new record instead")

    def __delattr__(self, name):
        raise AttributeError("Pixels is immutable; build a new record instead")

    def __reduce__(self):
        record = checked(self)
        return type(self), tuple(record.fields.values())

    @classmethod
    def affine(cls, shape, jacobian, origin=(0.0, 0.0)) -> Pixels:
        """A regular image of `shape` = (ny, nx) pixels that maps affinely into the shape plane.

        Pixel ``[iy, ix]`` has grid centre ``x = ix``, ``y = iy`` and shape-plane
        centre ``u = (origin_u + dudx * x) + dudy * y``, ``v = (origin_v + dvdx * x)
        + dvdy * y``, evaluated in that order; every pixel shares the Jacobian.

        Parameters
        ----------
        shape : (int, int)
            Rows and columns, ``(ny, nx)``: integers (``operator.index``), not
            negative, and few enough pixels for the record to fit in memory.
        jacobian : 2x2 array_like
            ``[[dudx, dudy], [dvdx, dvdy]]``: shape-plane units per pixel.
        origin : (float, float)
            Shape-plane position of the centre of pixel ``[0, 0]``.
        """
        ny, nx = (_shape_item(k, n) for k, n in enumerate(_checks.pair("shape", shape, "of integers (ny, nx)")))
        if ny < 0 or nx < 0:
            raise ValueError(f"shape must not be negative, got {(ny, nx)}")
        _checks.fits_in_memory("shape", (ny, nx), _AFFINE_BYTES)
        j = _checks.plain_matrix(jacobian)
        if j is None:
            array = _checks.float_array("jacobian", jacobian)
            if array.shape != (2, 2):
                raise ValueError(f"jacobian must be 2x2, got shape {array.shape}")
            j = tuple(float(f) for f in array.reshape(-1))
        u0, v0 = (_checks.real(f"origin[{k}]", value)
                  for k, value in enumerate(_checks.pair("origin", origin)))
        u, v, x, y = affine_centres((0, 0, ny, nx, u0, v0, *j))
        return cls(u, v, x, y, *j) if cls is not Pixels else of_affine(u, v, x, y, j)

    @property
    def size(self) -> int:
        return math.prod(checked(self).shape)

    def footprint_scale(self) -> np.ndarray:
        """The largest singular value of each pixel's Jacobian (the coverage tests' scale)."""
        r = checked(self)
        scales = np.empty(r.shape)
        _engine.footprint_scales(*(r.address(f) for f in FIELDS[4:]), _checks.address(scales), r.size)
        return scales

    def arrays(self) -> dict[str, np.ndarray]:
        """The eight arrays by name, in the order u, v, x, y, dudx, dudy, dvdx, dvdy."""
        return checked(self).arrays()

    def __repr__(self) -> str:
        try:
            return f"{type(self).__name__}(shape={_SLOT['shape'].__get__(self, Pixels)})"
        except AttributeError:
            return f"<uninitialised {type(self).__name__}>"


_SLOT = {name: Pixels.__dict__[name] for name in Pixels.__slots__}


def _shape_item(k: int, n: object) -> int:
    try:
        return _checks.index(f"shape[{k}]", n)
    except TypeError as error:
        raise TypeError(f"shape must be a pair of integers (ny, nx): {error}") from None


def of_affine(u: np.ndarray, v: np.ndarray, x: np.ndarray, y: np.ndarray, jacobian: tuple) -> Pixels:
    """The record ``Pixels(u, v, x, y, *jacobian)`` of new C-contiguous float64 arrays of one shape
    and four floats, without converting them again: the same arrays, flags and scales."""
    record = object.__new__(Pixels)
    shape = u.shape
    for name, array in zip(FIELDS, (u, v, x, y, *(np.full(shape, f) for f in jacobian))):
        view = array.view()
        view.flags.writeable = False
        _SLOT[name].__set__(record, view)
    _SLOT["shape"].__set__(record, tuple(shape))
    _SLOT["_sources"].__set__(record, ())
    one = [np.array(f) for f in jacobian]
    _SLOT["_scales"].__set__(record, () if u.size == 0 else _engine.scale_range(*map(_checks.address, one), 1))
    return record


def affine_centres(window: tuple) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """u, v, x, y of every pixel of a window (row0, col0, rows, cols, origin, Jacobian), as the engine's tiles have them."""
    centres = [np.empty(window[2:4]) for _ in range(4)]
    _engine.affine_centres(*window, *(_checks.address(a) for a in centres))
    return centres


class Record:
    """A record's arrays as validated for one call: the only things native code gets to see.

    It reads like the record (``record.u``, ``record.shape``, ``record.size``,
    ``record.arrays()``), but every value is the validated local, not an
    attribute lookup on the caller's object.
    """

    __slots__ = ("pixels", "shape", "fields", "sources")

    def __init__(self, pixels: Pixels, shape: tuple[int, ...], fields: dict[str, np.ndarray],
                 sources: dict[str, np.ndarray]):
        self.pixels, self.shape, self.fields, self.sources = pixels, shape, fields, sources

    def __getattr__(self, name: str) -> np.ndarray:
        try:
            return self.fields[name]
        except KeyError:
            raise AttributeError(name) from None

    @property
    def size(self) -> int:
        return self.fields["u"].size

    def arrays(self) -> dict[str, np.ndarray]:
        """The eight arrays by argument name ("pixels.u", ...), in the order of FIELDS."""
        return {f"pixels.{name}": array for name, array in self.fields.items()}

    def address(self, field: str) -> int:
        return _checks.address(self.fields[field])

    def memory(self) -> dict[str, np.ndarray]:
        """Every array an `out` must not overlap: the record's and the caller's it was copied from."""
        return {**self.arrays(), **self.sources}


def checked(pixels: object, name: str = "pixels") -> Record:
    """The record's arrays, read from its own slots and checked to be what native code will read.

    Call it after every other argument has been converted: a conversion hook
    may have replaced the record's fields. Nothing here runs a caller's code,
    so the arrays it returns stay valid until native code has read them.
    """
    cls = type(pixels)
    if not issubclass(cls, Pixels):
        raise TypeError(f"{name} must be a gorvel.Pixels record, got {cls.__name__}")
    if cls is not Pixels:
        for field in FIELDS + ("shape",):
            owner = next(k for k in cls.__mro__ if field in k.__dict__)
            if owner is not Pixels:
                raise TypeError(f"{name}: {cls.__name__} overrides the record field {field!r}; "
                                "a subclass of Pixels may add attributes but not replace its fields")
    try:
        shape = _SLOT["shape"].__get__(pixels, Pixels)
        fields = {field: _SLOT[field].__get__(pixels, Pixels) for field in FIELDS}
        sources = _SLOT["_sources"].__get__(pixels, Pixels)
    except AttributeError:
        raise TypeError(f"{name} is not an initialised gorvel.Pixels record (a field is missing); "
                        "build it with Pixels(...) or Pixels.affine(...)") from None
    if type(shape) is not tuple or not all(type(n) is int and n >= 0 for n in shape):
        raise TypeError(f"{name}.shape is not a tuple of sizes; build a new record")
    for field, array in fields.items():
        label = f"{name}.{field}"
        if type(array) is not np.ndarray:
            raise TypeError(f"{label} is not a numpy array but {type(array).__name__}; build a new record")
        if array.dtype != np.float64 or array.shape != shape or not array.flags.c_contiguous:
            raise ValueError(f"{label} no longer matches the record's shape {shape} "
                             "(C-contiguous float64); build a new record")
    alive = {}
    if type(sources) is tuple:
        for entry in sources:
            if (type(entry) is tuple and len(entry) == 2 and type(entry[0]) is str
                    and type(entry[1]) is weakref.ref):
                source = entry[1]()
                if isinstance(source, np.ndarray):
                    alive[entry[0]] = np.ndarray.view(source, np.ndarray)
    return Record(pixels, shape, fields, alive)


def getattr_slot(pixels: Pixels, name: str) -> object:
    try:
        return _SLOT[name].__get__(pixels, Pixels)
    except AttributeError:
        return None


def scale_range(record: Record) -> tuple[float, float] | None:
    """The smallest and largest finite footprint scale of the record's pixels (None if none is finite).

    Measured once per record and kept: a record's arrays are meant not to change.
    """
    cached = getattr_slot(record.pixels, "_scales")
    if type(cached) is tuple and (cached == () or (len(cached) == 2 and all(type(s) is float for s in cached))):
        return cached or None
    result = _engine.scale_range(*(record.address(f) for f in FIELDS[4:]), record.size)
    _SLOT["_scales"].__set__(record.pixels, result)
    return result or None
