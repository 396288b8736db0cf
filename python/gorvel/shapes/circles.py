"""Coverage of pixel footprints by a circle."""

from __future__ import annotations

import numpy as np

from .. import _checks, _engine
from ..targets.grid import Grid
from ..targets.grid import fields as _fields
from ..targets.pixels import Pixels, checked, scale_range
from ._on_grid import float_out, scales as grid_scales, settled, shape_options
from ._record import F64, GRID_FIRST, JACOBIAN, addresses, record_batches, require_pixels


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
        return on_grid(pixels, centre, radius, out=out, threads=threads)
    require_pixels(pixels)
    cu, cv, r = circle_values(centre, radius)
    target = _checks.out_view("out", out)

    record = checked(pixels)
    result = _checks.output("out", target, record.shape, F64, record.memory())
    scales = scale_range(record)
    record_batches.enclosed_circle(*addresses(record, *GRID_FIRST), cu, cv, r, *addresses(record, *JACOBIAN),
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


def on_grid(grid: Grid, centre, radius, *, out=None, threads=None, band_rows=0, tile=0,
            stores="auto") -> np.ndarray:
    """`circle` on a Grid, with the engine's tiling options (see `lines.on_grid`)."""
    window = _fields(grid)
    cu, cv, r = circle_values(centre, radius)
    n, band_rows, tile, store_choice = shape_options(threads, band_rows, tile, stores)
    target = _checks.out_view("out", out)

    result = float_out(target, settled(grid, window))
    _engine.circle(*window, cu, cv, r, _checks.address(result), n, band_rows, tile, store_choice)
    warn_small_radius(r, grid_scales(window))
    return result if out is None else out


