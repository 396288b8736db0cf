"""Coverage of pixel footprints by a strut: the band between two parallel lines, limited to a disc."""

from __future__ import annotations

import math

import numpy as np

from .. import _checks, _engine
from ..targets.grid import Grid
from ..targets.grid import fields as _fields
from ..targets.pixels import Pixels, checked, scale_range
from ._on_grid import float_out, scale_range as grid_scale_range, settled, shape_options
from ._record import F64, GRID_FIRST, JACOBIAN, addresses, record_batches, require_pixels
from .lines import Line, scalar_line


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
    scales.

    Refused with ``ValueError``, before any pixel is computed: a negative or
    non-finite `length`; edges that are not unit pairs (``|sin**2 + cos**2 - 1|``
    above 1e-9), not parallel, or pointing opposite ways; `edge2` on the left
    of `edge1`; and a width (the distance from edge 1 to edge 2) of four times
    the smallest finite footprint scale of the record or more.

    For arms of any width, with exact ends (arms that end on a rim), use
    `gorvel.band`; `gorvel.obscured_pupil` builds a whole pupil with its arms;
    for polygonal stops, `gorvel.polygon`.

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
        return on_grid(pixels, length, edge1, edge2, out=out, threads=threads)
    require_pixels(pixels)
    diameter, e1, e2, _ = strut_values(length, edge1, edge2)
    target = _checks.out_view("out", out)

    record = checked(pixels)
    result = _checks.output("out", target, record.shape, F64, record.memory())
    check_strut_width(e1, e2, scale_range(record))
    record_batches.enclosed_strut(*addresses(record, *GRID_FIRST), diameter, *e1, *e2,
                                  *addresses(record, *JACOBIAN), _checks.address(result), record.size)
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
    e1 = scalar_line("edge1", edge1)
    e2 = scalar_line("edge2", edge2)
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


def on_grid(grid: Grid, length, edge1, edge2, *, out=None, threads=None, band_rows=0, tile=0,
            stores="auto") -> np.ndarray:
    """`strut` on a Grid, with the engine's tiling options (see `lines.on_grid`)."""
    window = _fields(grid)
    # A grid's footprint scale is known from the window (no caller code runs for it).
    diameter, e1, e2, edges = strut_values(length, edge1, edge2, window)
    n, band_rows, tile, store_choice = shape_options(threads, band_rows, tile, stores)
    target = _checks.out_view("out", out)

    result = float_out(target, settled(grid, window))
    if edges is not None:  # None: the edges fit the grid
        check_strut_width(e1, e2, grid_scale_range(edges[9]), edges)
    _engine.strut(*window, diameter, *e1, *e2, _checks.address(result), n, band_rows, tile, store_choice)
    return result if out is None else out


