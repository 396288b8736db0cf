"""A directed line of the shape plane, as `half_plane` and `strut` take it."""

from __future__ import annotations

import math
from collections.abc import Iterable, Mapping, Set
from typing import Any, NamedTuple, Union

import numpy as np

from .. import _checks, _engine
from ..targets.grid import Grid
from ..targets.grid import fields as _fields
from ..targets.pixels import Pixels, checked
from ._on_grid import float_out, settled, shape_options
from ._record import F64, PIXEL_ORDER, addresses, record_batches, require_pixels

ArrayLike = Union[float, np.ndarray]


class Line(NamedTuple):
    """A directed line of the shape plane: a point and the pair (sine, cosine).

    The direction vector is ``(cos_theta, sin_theta)``; the sine comes first,
    as everywhere in gorvel. Coverage is always that of the line's right-hand
    side: the points ``(pu, pv)`` with
    ``(pu - u) * sin_theta - (pv - v) * cos_theta > 0``. For
    ``cos_theta = 1, sin_theta = 0`` that is the side of smaller v.

    The pair need not have unit length for `half_plane`, where only its
    direction counts; `strut` measures distances with it and wants a unit pair.
    Each field may be a scalar or, for `half_plane`, an array of one line per pixel.
    """

    u: ArrayLike
    v: ArrayLike
    sin_theta: ArrayLike
    cos_theta: ArrayLike

    @classmethod
    def from_angle(cls, u: float, v: float, angle: float) -> Line:
        """The line through (u, v) whose direction makes `angle` radians with the u axis."""
        t = _checks.angle("angle", angle)
        # In the default floating-point mode, as every result of gorvel.
        return cls(u, v, *_engine.in_default_fp_env(lambda: (math.sin(t), math.cos(t))))

    def offset(self, distance: float) -> Line:
        """The parallel line `distance` to the right of this one (same direction)."""
        d = _checks.finite("distance", distance)
        return Line(*_engine.in_default_fp_env(lambda: (self.u + d * self.sin_theta,
                                                        self.v - d * self.cos_theta)),
                    self.sin_theta, self.cos_theta)


LINE_FIELDS = ("u", "v", "sin_theta", "cos_theta")
LINE_NAMES = tuple(f"line.{f}" for f in LINE_FIELDS)


def line_fields(name: str, line: Any) -> tuple[Any, ...]:
    if (type(line) is Line or type(line) is tuple or type(line) is list) and len(line) == 4:
        return tuple(line)
    what = f"{name} must be a Line or a sequence (u, v, sin_theta, cos_theta)"
    if isinstance(line, (Mapping, Set, str, bytes, bytearray)) or not isinstance(line, Iterable):
        raise TypeError(f"{what}, got {type(line).__name__}")
    try:
        fields = tuple(line)
    except TypeError as error:
        raise TypeError(f"{what}: {error}") from None
    if len(fields) != 4:
        raise ValueError(f"{name} must have 4 fields (u, v, sin_theta, cos_theta), got {len(fields)}")
    return fields


def scalar_line(name: str, line: Any) -> tuple[float, float, float, float]:
    # A Line or tuple of four floats (the common case) is its own fields: it runs no caller code.
    fields = line if (type(line) is Line or type(line) is tuple) and len(line) == 4 else line_fields(name, line)
    u, v, s, c = fields
    if type(u) is float and type(v) is float and type(s) is float and type(c) is float \
            and math.isfinite(u) and math.isfinite(v) and math.isfinite(s) and math.isfinite(c):
        return fields
    u, v, sin_theta, cos_theta = (_checks.finite(f"{name}.{f}", value)
                                  for f, value in zip(LINE_FIELDS, fields))
    return u, v, sin_theta, cos_theta


def half_plane(pixels: Pixels | Grid, line: Line, *, out: np.ndarray | None = None,
               threads: int | None = None) -> np.ndarray:
    """Fraction of each pixel's footprint on the right-hand side of a directed line.

    Parameters
    ----------
    pixels : Pixels or Grid
        The pixels' geometry: an explicit record, or a grid computed in tiles
        on `threads` threads (default: every CPU this process may use).
    line : Line or (u, v, sin_theta, cos_theta)
        One line for all pixels (four scalars), or one line per pixel (any
        field an array; all four broadcast to the pixels' shape). Values are
        not restricted: NaN and infinities give what the kernel gives.
    out : ndarray of float64, optional
        Written in place and returned: C-contiguous, writable, not masked, of
        the pixels' shape, and sharing no memory with any input (neither the
        caller's arrays nor the converted copies).
    threads : int, optional
        For a Grid: the number of threads (1 runs on the calling thread). A
        record is always computed on the calling thread.

    Returns
    -------
    ndarray of float64
        Values in [0, 1], bit for bit those of the native kernel.
    """
    if isinstance(pixels, Grid):
        return on_grid(pixels, line, out=out, threads=threads)
    require_pixels(pixels)
    fields = line_fields("line", line)
    names = LINE_NAMES
    scalar = all(_checks.is_scalar(f) for f in fields)
    if scalar:
        values = _checks.reals(names, fields)
    else:
        inputs = [_checks.convert(n, f) for n, f in zip(names, fields)]
    target = _checks.out_view("out", out)

    record = checked(pixels)
    memory = record.memory()
    if scalar:
        result = _checks.output("out", target, record.shape, F64, memory)
        # Four floats select the one-line overload.
        record_batches.pixel_frac(*values, *addresses(record, *PIXEL_ORDER), _checks.address(result), record.size)
    else:
        arrays = [i.fit(record.shape) for i in inputs]
        for i in inputs:
            memory.update(i.memory())
        result = _checks.output("out", target, record.shape, F64, memory)
        # Fourteen ints select the per-pixel overload; `arrays` keeps the line arrays alive for the call.
        record_batches.pixel_frac(*(_checks.address(a) for a in arrays), *addresses(record, *PIXEL_ORDER),
                                  _checks.address(result), record.size)
    return result if out is None else out


def on_grid(grid: Grid, line, *, out=None, threads=None, band_rows=0, tile=0,
            stores="auto") -> np.ndarray:
    """`half_plane` on a Grid, with the engine's tiling options (band_rows, tile, stores) for tests and benches."""
    window = _fields(grid)
    names = LINE_NAMES
    fields = line_fields("line", line)
    scalar = all(_checks.is_scalar(f) for f in fields)
    if scalar:
        values = _checks.reals(names, fields)
    else:
        inputs = [_checks.convert(k, f) for k, f in zip(names, fields)]
    n, band_rows, tile, store_choice = shape_options(threads, band_rows, tile, stores)
    target = _checks.out_view("out", out)

    shape = settled(grid, window)
    if scalar:
        lu, lv, ls, lc = values
        result = float_out(target, shape)
        # Positional: a keyword match would cost more than a small image.
        _engine.half_plane(*window, lu, lv, ls, lc, _checks.address(result), n, band_rows, tile, store_choice)
    else:
        # The line arrays stay alive in `arrays` for the call.
        arrays = [i.fit(shape) for i in inputs]
        memory = {}
        for i in inputs:
            memory.update(i.memory())
        result = float_out(target, shape, memory)
        au, av, asin, acos = (_checks.address(a) for a in arrays)
        _engine.half_plane_per_pixel(*window, au, av, asin, acos, _checks.address(result), n, band_rows, tile,
                                     store_choice)
    return result if out is None else out


