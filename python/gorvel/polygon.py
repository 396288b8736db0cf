"""Polygon masks on rectilinear grids."""

from __future__ import annotations

import numpy as np

import _gorvel

from . import _checks
from . import _grid
from .grid import Grid


def _vector(name: str, value: object) -> np.ndarray:
    array = _checks.float_array(name, value)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {array.shape}")
    return np.ascontiguousarray(array)


def polygon_mask(poly_x, poly_y, grid_x, grid_y=None, *, out: np.ndarray | None = None,
                 dtype=bool, threads: int | None = None) -> np.ndarray:
    """Which points of a rectilinear grid lie inside a polygon, by the even-odd rule.

    ``polygon_mask(poly_u, poly_v, grid)`` with a `gorvel.Grid` in place of the
    two axes marks the grid's pixel centres: the vertices are given in the
    shape plane, mapped once into the grid's coordinates (`Grid.to_grid`), and
    the mask equals the one on the axes ``grid_x`` = column indices,
    ``grid_y`` = row indices, computed on `threads` threads (default: every
    CPU this process may use).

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
        Written in place and returned.
    dtype : bool or numpy.uint8
        The dtype of a new result when `out` is not given.
    threads : int, optional
        For a Grid only; axes are always marked on the calling thread.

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
        return _grid.polygon_mask(poly_x, poly_y, grid_x, out=out, dtype=dtype, threads=threads)
    if grid_y is None:
        raise TypeError("grid_y is missing: give both axes, or a Grid in place of them")
    px, py = _vector("poly_x", poly_x), _vector("poly_y", poly_y)
    if px.size != py.size:
        raise ValueError(f"poly_x and poly_y must have the same length, got {px.size} and {py.size}")
    gx, gy = _vector("grid_x", grid_x), _vector("grid_y", grid_y)
    if not np.all(gx[1:] >= gx[:-1]):
        raise ValueError("grid_x must be ascending, with no NaN")
    dtypes = [np.dtype(bool), np.dtype(np.uint8)]
    if np.dtype(dtype) not in dtypes:
        raise TypeError(f"dtype must be bool or uint8, got {np.dtype(dtype)}")
    if out is None:
        dtypes = [np.dtype(dtype)]
    result = _checks.output("out", out, (gy.size, gx.size), dtypes,
                             {"poly_x": px, "poly_y": py, "grid_x": gx, "grid_y": gy})
    _gorvel.poly_grid_contains(px.ctypes.data, py.ctypes.data, px.size, gx.ctypes.data, gy.ctypes.data,
                               result.ctypes.data, gx.size, gy.size)
    return result
