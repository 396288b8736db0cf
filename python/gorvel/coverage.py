"""Coverage of pixel footprints by a half-plane, a circle and a strut."""

from __future__ import annotations

import math
from typing import Any, NamedTuple, Union

import numpy as np

import _gorvel

from . import _checks, _grid
from .grid import Grid
from .pixels import Pixels, checked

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
        return cls(u, v, math.sin(angle), math.cos(angle))

    def offset(self, distance: float) -> Line:
        """The parallel line `distance` to the right of this one (same direction)."""
        return Line(self.u + distance * self.sin_theta, self.v - distance * self.cos_theta,
                    self.sin_theta, self.cos_theta)


LINE_FIELDS = ("u", "v", "sin_theta", "cos_theta")


def _as_line(name: str, line: Any) -> tuple[Any, ...]:
    try:
        fields = tuple(line)
    except TypeError:
        raise TypeError(f"{name} must be a Line or a sequence (u, v, sin_theta, cos_theta)") from None
    if len(fields) != 4:
        raise ValueError(f"{name} must have 4 fields (u, v, sin_theta, cos_theta), got {len(fields)}")
    return fields


def _scalar_line(name: str, line: Any) -> tuple[float, float, float, float]:
    u, v, sin_theta, cos_theta = (_checks.real(f"{name}.{f}", value)
                                  for f, value in zip(LINE_FIELDS, _as_line(name, line)))
    return u, v, sin_theta, cos_theta


def _coverage_out(out: object, pixels: Pixels, lines: dict | None = None) -> np.ndarray:
    return _checks.output("out", out, pixels.shape, [np.dtype(np.float64)], {**pixels.arrays(), **(lines or {})})


def _pixel_addresses(pixels: Pixels) -> tuple[int, int, int, int, int, int, int, int]:
    """u, v, x, y, dudx, dudy, dvdx, dvdy."""
    p = pixels
    return (p.u.ctypes.data, p.v.ctypes.data, p.x.ctypes.data, p.y.ctypes.data,
            p.dudx.ctypes.data, p.dudy.ctypes.data, p.dvdx.ctypes.data, p.dvdy.ctypes.data)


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
        field an array; all four broadcast to the pixels' shape).
    out : ndarray of float64, optional
        Written in place and returned: C-contiguous, writable, of the pixels'
        shape, and sharing no memory with the inputs.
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
    pixels = checked(pixels)
    fields = _as_line("line", line)
    names = [f"line.{f}" for f in LINE_FIELDS]
    u, v, x, y, dudx, dudy, dvdx, dvdy = _pixel_addresses(pixels)
    if all(_checks.is_scalar(f) for f in fields):
        lu, lv, ls, lc = _scalar_line("line", fields)
        result = _coverage_out(out, pixels)
        # Four floats select the one-line overload.
        _gorvel.pixel_frac(lu, lv, ls, lc, u, v, x, y, dudx, dudy, dvdx, dvdy, result.ctypes.data, pixels.size)
        return result
    lines = {n: _checks.to_shape(n, _checks.float_array(n, f), pixels.shape) for n, f in zip(names, fields)}
    result = _coverage_out(out, pixels, lines)
    # Fourteen ints select the per-pixel overload; `lines` keeps the arrays alive for the call.
    au, av, asin, acos = (a.ctypes.data for a in lines.values())
    _gorvel.pixel_frac(au, av, asin, acos, u, v, x, y, dudx, dudy, dvdx, dvdy, result.ctypes.data, pixels.size)
    return result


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
    within ``s - radius`` of it. Keep radii well above the footprint scale.

    Parameters
    ----------
    pixels : Pixels or Grid
    centre : (float, float)
        The circle's centre (u, v).
    radius : float
    out : ndarray of float64, optional
        Written in place and returned.
    threads : int, optional
        For a Grid (see `half_plane`); a record is computed on the calling thread.
    """
    if isinstance(pixels, Grid):
        return _grid.circle(pixels, centre, radius, out=out, threads=threads)
    pixels = checked(pixels)
    if len(centre) != 2:
        raise ValueError(f"centre must be a pair (u, v), got {centre!r}")
    cu, cv = (_checks.real(f"centre[{k}]", c) for k, c in enumerate(centre))
    r = _checks.real("radius", radius)
    result = _coverage_out(out, pixels)
    u, v, x, y, dudx, dudy, dvdx, dvdy = _pixel_addresses(pixels)
    _gorvel.enclosed_circle(x, y, u, v, cu, cv, r, dudx, dudy, dvdx, dvdy, result.ctypes.data, pixels.size)
    return result


def strut(pixels: Pixels | Grid, length: float, edge1: Line, edge2: Line, *,
          out: np.ndarray | None = None, threads: int | None = None) -> np.ndarray:
    """Coverage of each pixel's footprint by a strut: the band between two edge lines.

    The strut is limited to the disc of diameter `length` centred midway
    between the two edges' points; a pixel whose centre lies outside it reads
    0.0 (the ends get no partial coverage). Inside it, a pixel whose centre is
    closer than twice its footprint scale to either edge reads
    ``half_plane(edge1) - half_plane(edge2)``.

    A pixel farther than twice its footprint scale from both edges reads 0.0,
    even between the lines: struts are meant to be narrow beside the footprint
    (less than four footprint scales wide). Give both edges the same direction,
    as unit pairs, with `edge2` on the right of `edge1` (``edge1.offset(width)``);
    swapping them flips the sign of every value.

    For arms of any width, with exact ends (arms that end on a rim), use
    `gorvel.band`; `gorvel.obscured_pupil` builds a whole pupil with its arms.

    Parameters
    ----------
    pixels : Pixels or Grid
    length : float
        Diameter of the strut disc.
    edge1, edge2 : Line or (u, v, sin_theta, cos_theta)
        Scalar fields only.
    out : ndarray of float64, optional
        Written in place and returned.
    threads : int, optional
        For a Grid (see `half_plane`); a record is computed on the calling thread.
    """
    if isinstance(pixels, Grid):
        return _grid.strut(pixels, length, edge1, edge2, out=out, threads=threads)
    pixels = checked(pixels)
    diameter = _checks.real("length", length)
    e1u, e1v, e1s, e1c = _scalar_line("edge1", edge1)
    e2u, e2v, e2s, e2c = _scalar_line("edge2", edge2)
    result = _coverage_out(out, pixels)
    u, v, x, y, dudx, dudy, dvdx, dvdy = _pixel_addresses(pixels)
    _gorvel.enclosed_strut(x, y, u, v, diameter, e1u, e1v, e1s, e1c, e2u, e2v, e2s, e2c,
                           dudx, dudy, dvdx, dvdy, result.ctypes.data, pixels.size)
    return result
