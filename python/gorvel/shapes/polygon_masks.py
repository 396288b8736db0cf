"""Polygon masks on rectilinear grids."""

from __future__ import annotations

import numpy as np

from .. import _checks, _engine
from .._threads import thread_count
from .._types import ArrayLike, DTypeLike
from ..targets.grid import Grid
from ..targets.grid import fields as _fields
from ._on_grid import settled
from ._record import record_batches


def _vector(name: str, value: object) -> _checks.Input:
    given = _checks.convert(name, value)
    if given.array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {given.array.shape}")
    return given


def polygon_mask(poly_x: ArrayLike, poly_y: ArrayLike, grid_x: ArrayLike | Grid, grid_y: ArrayLike | None = None, *, out: np.ndarray | None = None,
                 dtype: DTypeLike = bool, threads: int | None = None) -> np.ndarray:
    """Which points of a rectilinear grid lie inside a polygon, by the even-odd rule.

    ``polygon_mask(poly_u, poly_v, grid)`` with a `gorvel.Grid` in place of the
    two axes marks the grid's pixel centres: the vertices, in the shape plane,
    are mapped into the grid's coordinates (`Grid.to_grid`), and the mask is
    the one on the axes ``grid_x`` = column indices, ``grid_y`` = row indices.

    Parameters
    ----------
    poly_x, poly_y : 1-D array_like
        The ring's vertices, open or closed (last vertex equal to the first);
        either orientation; a self-intersecting ring is marked by the even-odd rule.
    grid_x : 1-D array_like
        Column abscissae, ascending (not necessarily evenly spaced).
    grid_y : 1-D array_like
        Row ordinates, in any order.
    out : ndarray of bool or uint8, shape (len(grid_y), len(grid_x)), optional
        Written in place and returned: C-contiguous, writable, not masked, and
        sharing no memory with any input.
    dtype : bool or numpy.uint8
        The dtype of a new result when `out` is not given.
    threads : int, optional
        For a Grid only (default: every CPU this process may use); axes are
        always marked on the calling thread.

    Returns
    -------
    ndarray, shape (len(grid_y), len(grid_x))
        ``mask[i, k]`` is true when ``(grid_x[k], grid_y[i])`` is inside. A point
        exactly on a left or bottom boundary is outside, one exactly on a right
        or top boundary inside.
    """
    if isinstance(grid_x, Grid):
        if grid_y is not None:
            raise TypeError("grid_y must be omitted when grid_x is a Grid")
        return on_grid(poly_x, poly_y, grid_x, out=out, dtype=dtype, threads=threads)
    if grid_y is None:
        raise TypeError("grid_y is missing: give both axes, or a Grid in place of them")
    inputs = [_vector(name, value) for name, value in
              (("poly_x", poly_x), ("poly_y", poly_y), ("grid_x", grid_x), ("grid_y", grid_y))]
    px, py, gx, gy = (i.array for i in inputs)
    if px.size != py.size:
        raise ValueError(f"poly_x and poly_y must have the same length, got {px.size} and {py.size}")
    if not _engine.ascending(_checks.address(gx), gx.size):
        raise ValueError("grid_x must be ascending, with no NaN")
    dtypes = [np.dtype(bool), np.dtype(np.uint8)]
    wanted = _checks.dtype("dtype", dtype)
    if wanted not in dtypes:
        raise TypeError(f"dtype must be bool or uint8, got {wanted}")
    target = _checks.out_view("out", out)
    if target is None:
        dtypes = [wanted]
        _checks.fits_in_memory("the mask of len(grid_y) x len(grid_x) points", (gy.size, gx.size), 1)
    memory = {name: array for i in inputs for name, array in i.memory().items()}
    result = _checks.output("out", target, (gy.size, gx.size), dtypes, memory)
    record_batches.poly_grid_contains(_checks.address(px), _checks.address(py), px.size, _checks.address(gx),
                                      _checks.address(gy), _checks.address(result), gx.size, gy.size)
    return result if out is None else out


def on_grid(poly_u, poly_v, grid: Grid, *, out=None, dtype=bool, threads=None, band_rows=0) -> np.ndarray:
    """`polygon_mask` on a Grid, with the engine's band_rows option for tests and benches."""
    window = _fields(grid)
    # Named as polygon_mask's arguments, which the caller passed.
    inputs = [_vector("poly_x", poly_u), _vector("poly_y", poly_v)]
    n = thread_count(threads)
    band_rows = _checks.tiling("band_rows", band_rows)
    wanted = _checks.dtype("dtype", dtype)
    target = _checks.out_view("out", out)

    pu, pv = (i.array for i in inputs)
    if pu.size != pv.size:
        raise ValueError(f"poly_x and poly_y must have the same length, got {pu.size} and {pv.size}")
    dtypes = [np.dtype(bool), np.dtype(np.uint8)]
    if wanted not in dtypes:
        raise TypeError(f"dtype must be bool or uint8, got {wanted}")
    if target is None:
        dtypes = [wanted]
    memory = {name: array for i in inputs for name, array in i.memory().items()}
    result = _checks.output("out", target, settled(grid, window), dtypes, memory)
    # The engine maps the vertices onto the grid once per call (Grid.to_grid).
    _engine.polygon(*window, _checks.address(pu), _checks.address(pv), pu.size, _checks.address(result), n,
                    band_rows)
    return result if out is None else out
