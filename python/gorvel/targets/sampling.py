"""Coordinates of a grid's pixels for plots and phase maps, without building its record.

    u, v = gorvel.axes(grid)                  # axis-aligned: u of each column, v of each row
    plt.imshow(pupil, origin="lower", extent=gorvel.extent(grid))
    phase = zernike(u[None, :], v[:, None])   # broadcasts to the image

Every value is the one `Grid.pixels` gives for that pixel, bit for bit.
"""

from __future__ import annotations

from typing import Any, NamedTuple

import numpy as np

from .._fp import in_default_fp_env
from .grid import Grid


def _check(grid: Any) -> Grid:
    if not isinstance(grid, Grid):
        raise TypeError(f"grid must be a gorvel.Grid, got {type(grid).__name__}")
    return grid


def _axis_aligned(grid: Grid) -> bool:
    (_, dudy), (dvdx, _) = grid.jacobian.tolist()
    return dudy == 0 and dvdx == 0


class Coordinate:
    """One shape-plane coordinate (u or v) of every pixel of a grid, computed only where indexed.

    ``coordinate[rows, cols]`` (integers or slices of step 1) gives those
    pixels' values, equal to ``grid.pixels().u[rows, cols]`` (or ``.v``) bit for
    bit, from the window's record alone; ``numpy.asarray(coordinate)`` gives
    all of them.
    """

    __slots__ = ("grid", "name")

    def __init__(self, grid: Grid, name: str):
        if name not in ("u", "v"):
            raise ValueError(f"name must be 'u' or 'v', got {name!r}")
        self.grid, self.name = _check(grid), name

    @property
    def shape(self) -> tuple[int, int]:
        return self.grid.shape

    @property
    def dtype(self) -> np.dtype:
        return np.dtype(np.float64)

    ndim = 2

    def __len__(self) -> int:
        return self.grid.shape[0]

    def __getitem__(self, key: Any) -> np.ndarray:
        if not isinstance(key, tuple):
            key = (key, slice(None))
        if len(key) != 2:
            raise IndexError(f"a coordinate has 2 axes, got {len(key)} indices")
        spans, squeeze = [], []
        for axis, k in enumerate(key):
            if isinstance(k, slice):
                spans.append(k)
                continue
            if isinstance(k, (bool, np.bool_)) or not isinstance(k, (int, np.integer)):
                raise IndexError(f"index {axis} must be an integer or a slice, got {type(k).__name__}")
            n = self.grid.shape[axis]
            if not -n <= k < n:
                raise IndexError(f"index {int(k)} is out of range for {n} pixels along axis {axis}")
            k = int(k) % n
            spans.append(slice(k, k + 1))
            squeeze.append(axis)
        window = self.grid.window(*spans)
        values = getattr(window.pixels(), self.name)
        return values.squeeze(axis=tuple(squeeze)) if squeeze else values

    def __array__(self, dtype: Any = None, copy: Any = None) -> np.ndarray:
        values = self[:, :]
        return values if dtype is None else values.astype(dtype)

    def __repr__(self) -> str:
        return f"Coordinate({self.name!r}, {self.grid!r})"


class Axes(NamedTuple):
    """The shape-plane coordinates of a grid: `axes` tells which form they take."""

    u: Any
    v: Any


@in_default_fp_env
def axes(grid: Grid) -> Axes:
    """The u and v of a grid's pixels, as small 1-D arrays where the grid allows it.

    For an axis-aligned grid (``dudy == dvdx == 0``: u depends on the column
    only, v on the row only) ``u`` has one value per column and ``v`` one per
    row, ``u[col] == grid.pixels().u[row, col]`` for every row, bit for bit
    (``u[None, :]`` and ``v[:, None]`` broadcast to the image). For a rotated
    or sheared grid both depend on both indices: ``u`` and ``v`` are then
    `Coordinate` objects of the grid's shape, computed only where indexed
    (``u[r0:r1, :]`` for a band of rows), so that a phase map can be made block
    by block without the whole record.
    """
    grid = _check(grid)
    if not _axis_aligned(grid):
        return Axes(Coordinate(grid, "u"), Coordinate(grid, "v"))
    ny, nx = grid.shape
    first_row = grid.window(slice(0, min(ny, 1)), slice(None)).pixels()
    first_col = grid.window(slice(None), slice(0, min(nx, 1))).pixels()
    u = first_row.u.reshape(-1) if ny else np.empty(nx)
    v = first_col.v.reshape(-1) if nx else np.empty(ny)
    return Axes(u, v)


@in_default_fp_env
def extent(grid: Grid) -> tuple[float, float, float, float]:
    """``(left, right, bottom, top)`` of an axis-aligned grid, for ``imshow(image, origin="lower", extent=...)``.

    The outer edges of the first and last columns (u) and rows (v): the
    centres from `axes` minus and plus half a pitch (in Python float
    arithmetic: exact for the halving, one rounding for the sum). A flipped
    axis (negative ``dudx`` or ``dvdy``) gives ``left > right`` or
    ``bottom > top``, which imshow draws the right way round.

    Raises
    ------
    ValueError
        For a rotated or sheared grid (``dudy`` or ``dvdx`` not 0), whose
        rows do not run along u: imshow's extent cannot place its pixels;
        draw it with ``pcolormesh`` on the pixels' corners instead. Also for
        an empty grid.
    """
    grid = _check(grid)
    (dudx, dudy), (dvdx, dvdy) = grid.jacobian.tolist()
    if not _axis_aligned(grid):
        raise ValueError(f"extent needs an axis-aligned grid (dudy == dvdx == 0), got dudy={dudy!r}, "
                         f"dvdx={dvdx!r}: imshow's extent cannot place a rotated or sheared image's pixels "
                         "(draw it with pcolormesh on the pixels' corners)")
    if 0 in grid.shape:
        raise ValueError(f"extent of an empty grid of shape {grid.shape}")
    u, v = axes(grid)
    return (float(u[0]) - 0.5 * dudx, float(u[-1]) + 0.5 * dudx,
            float(v[0]) - 0.5 * dvdy, float(v[-1]) + 0.5 * dvdy)
