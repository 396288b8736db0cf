"""Exact coverage of pixels by a region of the shape plane, in one native pass."""

from __future__ import annotations


import numpy as np

from .. import _checks, _engine
from .._threads import thread_count
from ..targets.grid import Grid
from ..targets.grid import fields as _fields
from ..targets.pixels import Pixels, checked
from .values import KINDS, Region, program_of

_F64 = [np.dtype(np.float64)]
# The engine's statuses for a whole image whose units look wrong beside the
# region's: its box misses the image, every pixel reads 1, its box is less
# than a pixel each way.
_OUTSIDE, _COVERS, _BELOW_A_PIXEL = 3, 4, 5
_SLIPS = {
    _OUTSIDE: "the region lies wholly outside the grid: every pixel reads 0",
    _COVERS: "the region covers the whole grid: every pixel reads 1",
    _BELOW_A_PIXEL: "the region is smaller than one pixel of the grid",
}


def coverage(target: Grid | Pixels, region: Region, *, out: np.ndarray | None = None,
             threads: int | None = None) -> np.ndarray:
    """The exact fraction of each pixel's footprint inside `region`.

    Parameters
    ----------
    target : Grid or Pixels
        A grid (or a window of one), whose footprints share its Jacobian, or a
        record, where each pixel has its own footprint.
    region : gorvel region
        Discs, ellipses, polygons, bands and regular polygons composed with
        ``| & - ^`` and moved by ``shifted``, ``rotated``, ``scaled``,
        ``transformed`` (see `gorvel.regions`).
    out : ndarray of float64 with the target's shape, optional
        Written in place and returned.
    threads : int, optional
        Worker threads (default: every CPU this process may use); the result
        does not depend on it, bit for bit.

    Returns
    -------
    ndarray of float64 with the target's shape
        The area of footprint ∩ region divided by the footprint's area, in [0, 1].

    Notes
    -----
    Every value is the exact area of its footprint within the region, curved
    edges included, within 1e-12 per pixel, on a grid and on a record; over a
    grid that holds the region the values add up to its area in pixels to
    1e-12 relative. Pixels no boundary reaches read exactly 0.0 or 1.0.

    Each value is computed from the pieces of the region's boundary inside
    its footprint and the pixel's global position only, so a window of a
    grid, any thread count and any dask block give the same bits as the whole
    image. A record's pixel whose centre or Jacobian is not finite, or
    whose Jacobian's determinant is zero or overflows (what a Grid refuses),
    reads NaN.

    A grid whose first pixel is the image's own (``start == (0, 0)``) gets a
    RuntimeWarning where the region's units look wrong beside it: the region
    misses it entirely, covers every pixel of it, or fits in less than one
    pixel each way on an image of 2 x 2 pixels or more (a region given in
    pixel units on a grid in metres, or the other way round). A window, where
    that is normal, does not, nor does a block of `gorvel.dask.chunked` (which
    warns once for the whole grid when the region misses it). A window that
    starts at the image's first pixel cannot be told from a whole image and
    may warn.
    An empty region (``Disc(1) & Disc(1).shifted(3, 0)``) reads zeros.
    """
    return _coverage(target, region, out, threads, True)


def _coverage(target, region, out, threads, warn_outside) -> np.ndarray:
    record = issubclass(type(target), Pixels)
    if not record and type(target) is not Grid:
        raise TypeError(f"target must be a gorvel.Grid or a gorvel.Pixels record, got {type(target).__name__}")
    # 1. Convert (the thread count's __index__ is the only caller code here; `held`
    # keeps the program's arrays alive whatever it does to the region).
    program, held = program_of(region)
    workers = thread_count(threads)
    view = _checks.out_view("out", out)
    window = None if record else _fields(target)

    # 2. Validate, 3. call: no caller code in between.
    if record:
        pixels = checked(target, "target")
        result = _checks.output("out", view, pixels.shape, _F64, pixels.memory())
        ops, n_ops, values, n_values = program
        status = _engine.region_pixels(
            u=pixels.address("u"), v=pixels.address("v"), dudx=pixels.address("dudx"),
            dudy=pixels.address("dudy"), dvdx=pixels.address("dvdx"), dvdy=pixels.address("dvdy"),
            n=pixels.size, ops=ops, n_ops=n_ops, values=values, n_values=n_values, out=_checks.address(result),
            threads=workers, band_pixels=0)
    else:
        result = _checks.output("out", view, (window[2], window[3]), _F64, {})
        # Positional: a keyword match would cost more than a small image. The
        # engine also tells whether the region misses a whole image (status 3).
        status = _engine.region_grid(*window, *program, _checks.address(result), workers, 0, warn_outside)
    del held
    slip = status in _SLIPS
    _raise_for(0 if slip else status)
    # 4. Warnings only now: a warning filter is caller code.
    if slip:
        _warn_units(status)
    return result if out is None else out


def _on_block(target, region, *, out=None, threads=None) -> np.ndarray:
    """`coverage` on one block of `gorvel.dask.chunked`: a block that the region misses is normal."""
    return _coverage(target, region, out, threads, False)


def _check_whole(target, region, *, out=None, threads=None) -> None:
    """The warning of `coverage` for the whole grid that `gorvel.dask.chunked` splits into blocks."""
    if type(target) is Grid and type(region) in KINDS:
        program, held = program_of(region)
        status = _engine.region_outside(*_fields(target), *program)
        del held
        if status == _OUTSIDE:
            _warn_units(status)
        else:
            _raise_for(status)


def _warn_units(status: int) -> None:
    _checks.warn_caller(f"{_SLIPS[status]} (are the region and the grid in the same units?)")


coverage._gorvel_block = _on_block
coverage._gorvel_whole = _check_whole


def _raise_for(status: int) -> None:
    if status == 1:
        raise ValueError("region: malformed region program")
    if status == 2:
        raise ValueError("region does not map to finite pixel coordinates of the target: a radius, vertex or "
                         "transform too large for its pixel units")
    if status != 0:
        raise RuntimeError(f"region coverage failed with status {status}")
