"""Coverage of pixel footprints by a half-plane, a circle and a strut."""

from __future__ import annotations

import math
from collections.abc import Iterable, Mapping, Set
from typing import Any, NamedTuple, Union

import numpy as np

import _gorvel

from . import _checks, _engine, _grid
from .grid import Grid
from .pixels import Pixels, Record, checked, scale_range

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
        # In the default floating-point mode, as every result of gorvel.
        return cls(u, v, *_engine.in_default_fp_env(lambda: (math.sin(angle), math.cos(angle))))

    def offset(self, distance: float) -> Line:
        """The parallel line `distance` to the right of this one (same direction)."""
        return Line(*_engine.in_default_fp_env(lambda: (self.u + distance * self.sin_theta,
                                                        self.v - distance * self.cos_theta)),
                    self.sin_theta, self.cos_theta)


LINE_FIELDS = ("u", "v", "sin_theta", "cos_theta")
LINE_NAMES = tuple(f"line.{f}" for f in LINE_FIELDS)
F64 = [np.dtype(np.float64)]
# The native argument orders: the kernel takes u, v before x, y; circles and struts x, y first.
PIXEL_ORDER = ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")
GRID_FIRST = ("x", "y", "u", "v")
JACOBIAN = ("dudx", "dudy", "dvdx", "dvdy")


def _line_fields(name: str, line: Any) -> tuple[Any, ...]:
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


def _scalar_line(name: str, line: Any) -> tuple[float, float, float, float]:
    # A Line or tuple of four floats (the common case) is its own fields: it runs no caller code.
    fields = line if (type(line) is Line or type(line) is tuple) and len(line) == 4 else _line_fields(name, line)
    u, v, s, c = fields
    if type(u) is float and type(v) is float and type(s) is float and type(c) is float \
            and math.isfinite(u) and math.isfinite(v) and math.isfinite(s) and math.isfinite(c):
        return fields
    u, v, sin_theta, cos_theta = (_checks.finite(f"{name}.{f}", value)
                                  for f, value in zip(LINE_FIELDS, fields))
    return u, v, sin_theta, cos_theta


def _require_pixels(pixels: object) -> None:
    """The early, cheap part of `checked`, so that argument errors come in argument order."""
    if not issubclass(type(pixels), Pixels):
        raise TypeError(f"pixels must be a gorvel.Pixels record, got {type(pixels).__name__}")


def _addresses(record: Record, *fields: str) -> tuple[int, ...]:
    return tuple(record.address(f) for f in fields)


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
        return _grid.half_plane(pixels, line, out=out, threads=threads)
    _require_pixels(pixels)
    fields = _line_fields("line", line)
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
        _gorvel.pixel_frac(*values, *_addresses(record, *PIXEL_ORDER), _checks.address(result), record.size)
    else:
        arrays = [i.fit(record.shape) for i in inputs]
        for i in inputs:
            memory.update(i.memory())
        result = _checks.output("out", target, record.shape, F64, memory)
        # Fourteen ints select the per-pixel overload; `arrays` keeps the line arrays alive for the call.
        _gorvel.pixel_frac(*(_checks.address(a) for a in arrays), *_addresses(record, *PIXEL_ORDER),
                           _checks.address(result), record.size)
    return result if out is None else out


def circle(pixels: Pixels | Grid, centre: tuple[float, float], radius: float, *,
           out: np.ndarray | None = None, threads: int | None = None) -> np.ndarray:
    """Fraction of each pixel's footprint inside a circle of the shape plane.

    With s the pixel's footprint scale (`Pixels.footprint_scale`) and d the
    distance from the circle's centre to the pixel centre, a pixel reads
    exactly 1.0 when ``(radius - s)**2 > d**2`` and exactly 0.0 when
    ``d**2 > (radius + s)**2``; a rim pixel gets the coverage of the half-plane
    behind the circle's tangent at the point nearest the pixel centre.

    Because the inside test squares the difference, a circle smaller than the
    footprint (``radius < s``) counts as covering every pixel whose centre lies
    within ``s - radius`` of it. A radius below the largest footprint scale
    of the record therefore gives a ``RuntimeWarning``.

    Parameters
    ----------
    pixels : Pixels or Grid
    centre : (float, float)
        The circle's centre (u, v), finite.
    radius : float
        Finite and not negative (``ValueError`` otherwise).
    out : ndarray of float64, optional
        Written in place and returned.
    threads : int, optional
        For a Grid (see `half_plane`); a record is computed on the calling thread.
    """
    if isinstance(pixels, Grid):
        return _grid.circle(pixels, centre, radius, out=out, threads=threads)
    _require_pixels(pixels)
    cu, cv, r = circle_values(centre, radius)
    target = _checks.out_view("out", out)

    record = checked(pixels)
    result = _checks.output("out", target, record.shape, F64, record.memory())
    scales = scale_range(record)
    _gorvel.enclosed_circle(*_addresses(record, *GRID_FIRST), cu, cv, r, *_addresses(record, *JACOBIAN),
                            _checks.address(result), record.size)
    warn_small_radius(r, scales)
    return result if out is None else out


def circle_values(centre: object, radius: object) -> tuple[float, float, float]:
    """A circle's centre and radius converted and checked: finite, radius not negative."""
    cu, cv = _checks.pair("centre", centre)
    return _checks.finite("centre[0]", cu), _checks.finite("centre[1]", cv), _checks.non_negative("radius", radius)


def warn_small_radius(radius: float, scales: tuple[float, float] | None) -> None:
    """After the call: a radius below the footprint scale counts nearby pixels as covered."""
    if scales is not None and radius < scales[1]:
        _checks.warn(f"radius {radius!r} is below the footprint scale {scales[1]!r} of some pixels: such a "
                     "circle counts as covering every pixel whose centre lies within scale - radius of "
                     "its centre; use a radius well above the footprint scale (or finer pixels)")




def strut(pixels: Pixels | Grid, length: float, edge1: Line, edge2: Line, *,
          out: np.ndarray | None = None, threads: int | None = None) -> np.ndarray:
    """Coverage of each pixel's footprint by a strut: the band between two edge lines.

    The strut is limited to the disc of diameter `length` centred midway
    between the two edges' points; a pixel whose centre lies outside it reads
    0.0 (the ends get no partial coverage). Inside it, a pixel whose centre is
    closer than twice its footprint scale to either edge reads
    ``half_plane(edge1) - half_plane(edge2)``.

    A pixel farther than twice its footprint scale from both edges reads 0.0,
    even between the lines, so a strut must be narrower than four footprint
    scales. For wide or long arms, with exact ends, use `gorvel.band`; for
    polygonal stops `gorvel.polygon`.

    Refused with ``ValueError``, before any pixel is computed: a negative or
    non-finite `length`; edges that are not unit pairs (``|sin**2 + cos**2 - 1|``
    above 1e-9), not parallel, or pointing opposite ways; `edge2` on the left
    of `edge1`; and a width (the distance from edge 1 to edge 2) of four times
    the smallest finite footprint scale of the record or more.

    For arms of any width, with exact ends (arms that end on a rim), use
    `gorvel.band`; `gorvel.obscured_pupil` builds a whole pupil with its arms.

    Parameters
    ----------
    pixels : Pixels or Grid
    length : float
        Diameter of the strut disc.
    edge1, edge2 : Line or (u, v, sin_theta, cos_theta)
        Scalar fields only: unit pairs of the same direction, `edge2` on the
        right of `edge1`, e.g. ``edge2 = edge1.offset(width)``.
    out : ndarray of float64, optional
        Written in place and returned.
    threads : int, optional
        For a Grid (see `half_plane`); a record is computed on the calling thread.
    """
    if isinstance(pixels, Grid):
        return _grid.strut(pixels, length, edge1, edge2, out=out, threads=threads)
    _require_pixels(pixels)
    diameter, e1, e2, _ = strut_values(length, edge1, edge2)
    target = _checks.out_view("out", out)

    record = checked(pixels)
    result = _checks.output("out", target, record.shape, F64, record.memory())
    check_strut_width(e1, e2, scale_range(record))
    _gorvel.enclosed_strut(*_addresses(record, *GRID_FIRST), diameter, *e1, *e2,
                           *_addresses(record, *JACOBIAN), _checks.address(result), record.size)
    return result if out is None else out


def strut_values(length: object, edge1: object, edge2: object, window: tuple | None = None):
    """A strut's length and edges converted and checked: finite, and making a strut as documented.

    With a grid's window (`gorvel.grid.fields`), whose footprint scale is known
    before any pixel, also the edges' decision against that scale, for
    `check_strut_width`, and the scale itself as the edges' tenth item; or
    None when the edges make a strut that fits the grid (nothing to refuse).
    """
    diameter = _checks.non_negative("length", length)
    if window is not None and (type(edge1) is Line or type(edge1) is tuple) and len(edge1) == 4 \
            and (type(edge2) is Line or type(edge2) is tuple) and len(edge2) == 4:
        # Eight plain floats (the common case) go to the engine as they are, and
        # its None says that every check below would pass: finite fields included.
        u1, v1, s1, c1 = edge1
        u2, v2, s2, c2 = edge2
        if type(u1) is float and type(v1) is float and type(s1) is float and type(c1) is float \
                and type(u2) is float and type(v2) is float and type(s2) is float and type(c2) is float:
            dudx, dudy, dvdx, dvdy = window[6:]
            if _engine.grid_strut_edges(u1, v1, s1, c1, u2, v2, s2, c2, dudx, dudy, dvdx, dvdy,
                                        _checks.UNIT_TOLERANCE) is None:
                return diameter, edge1, edge2, None
    e1 = _scalar_line("edge1", edge1)
    e2 = _scalar_line("edge2", edge2)
    if window is None:
        edges = _edges(e1, e2, math.nan)
    else:
        # One native call for the grid's scale and the edges, its arguments
        # named rather than unpacked with *: a strut call is small.
        u1, v1, s1, c1 = e1
        u2, v2, s2, c2 = e2
        dudx, dudy, dvdx, dvdy = window[6:]
        edges = _engine.grid_strut_edges(u1, v1, s1, c1, u2, v2, s2, c2, dudx, dudy, dvdx, dvdy,
                                         _checks.UNIT_TOLERANCE)
        if edges is None:
            return diameter, e1, e2, None
    _check_edges(edges)
    return diameter, e1, e2, edges


def _edges(e1: tuple[float, ...], e2: tuple[float, ...], scale: float) -> tuple:
    # The products and comparisons are made natively in the default floating-point
    # mode, where an overflow to inf - inf gives NaN rather than the caller's trap.
    return _engine.strut_edges(*e1, *e2, scale, _checks.UNIT_TOLERANCE)


def _check_edges(edges: tuple) -> None:
    if edges[3] and edges[4] and edges[5] and edges[6] and not edges[7]:
        return
    norm1, norm2, width, unit1, unit2, parallel, same_sense, left = edges[:8]
    for name, norm, unit in (("edge1", norm1, unit1), ("edge2", norm2, unit2)):
        if not unit:
            raise ValueError(f"{name} must be a unit pair: sin_theta**2 + cos_theta**2 = {norm!r}; "
                             "build it with Line.from_angle(u, v, angle)")
    if not parallel:
        raise ValueError("edge1 and edge2 must be parallel; build edge2 as edge1.offset(width) "
                         "(for other shapes use gorvel.polygon)")
    if not same_sense:
        raise ValueError("edge2 points the opposite way from edge1; give both the same direction, "
                         "e.g. edge2 = edge1.offset(width)")
    if left:
        raise ValueError(f"edge2 lies {-width!r} to the left of edge1; give edge2 on the right "
                         "(edge2 = edge1.offset(width), width > 0): swapped edges flip the sign of every value")


def check_strut_width(e1: tuple[float, ...], e2: tuple[float, ...], scales: tuple[float, float] | None,
                      edges: tuple | None = None) -> None:
    """A strut reads 0.0 farther than twice the footprint scale from both edges: keep it narrower than 4s.

    `edges` is what `strut_values` found with these scales, if it had them.
    """
    if scales is None:
        return
    if edges is None:
        edges = _edges(e1, e2, scales[0])
    width, too_wide = edges[2], edges[8]
    if too_wide:
        raise ValueError(f"the strut between edge1 and edge2 is {width!r} wide, not less than four times "
                         f"the smallest footprint scale of pixels ({scales[0]!r}): pixels farther than twice "
                         "their scale from both edges would read 0.0; use gorvel.band for wide or long arms")
