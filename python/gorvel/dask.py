"""Chunked images: any gorvel call on a Grid as a dask array of grid windows.

    import gorvel, gorvel.dask
    grid = gorvel.Grid.from_pitch((65536, 65536), 2.2 / 65536)
    pupil = gorvel.dask.chunked(gorvel.circle, grid, (0.0, 0.0), 1.0, chunks=4096)
    area = float(pupil.sum().compute()) * abs(np.linalg.det(grid.jacobian))

Each block is the same call on ``grid.window(rows, cols)``, computed by the
same native code, so every block equals the matching slice of the in-memory
result bit for bit, on any scheduler (threads, processes, a ``dask.distributed``
cluster: grids pickle). Needs the ``dask`` extra: ``pip install "gorvel[dask]"``.
"""

from __future__ import annotations

import numbers
from typing import Any, Callable

import numpy as np

try:
    import dask.array as da
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError('gorvel.dask needs the dask extra: pip install "gorvel[dask]"') from error

from .targets.grid import Grid


class _BlockCall:
    """func(*args, **kwargs) with the grid at `where` replaced by a window; picklable."""

    def __init__(self, func: Callable, args: tuple, kwargs: dict, where: int | str):
        self.func, self.args, self.kwargs, self.where = func, args, kwargs, where

    def grid(self) -> Grid:
        return self.kwargs[self.where] if isinstance(self.where, str) else self.args[self.where]

    def on(self, window: Grid) -> np.ndarray:
        args, kwargs = list(self.args), dict(self.kwargs)
        if isinstance(self.where, str):
            kwargs[self.where] = window
        else:
            args[self.where] = window
        return self.func(*args, **kwargs)

    def __call__(self, block_info=None) -> np.ndarray:
        (r0, r1), (c0, c1) = block_info[None]["array-location"]
        return self.on(self.grid().window(slice(r0, r1), slice(c0, c1)))


def _the_grid(args: tuple, kwargs: dict) -> int | str:
    places = [k for k, a in enumerate(args) if isinstance(a, Grid)]
    places += [k for k, a in kwargs.items() if isinstance(a, Grid)]
    if len(places) != 1:
        raise TypeError(f"chunked needs exactly one gorvel.Grid among the arguments, got {len(places)}")
    return places[0]


def _block_size(where: str, value: Any) -> None:
    """A block size given as an integer: positive, or -1 for the whole axis (dask's rule)."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{where} must be a block size (an integer), got bool")
    if isinstance(value, numbers.Integral) and not (value >= 1 or value == -1):
        raise ValueError(f"{where} must be a positive block size (or -1 for a whole axis), got {value}")


def _blocks(chunks: Any, shape: tuple[int, int], dtype: np.dtype) -> tuple[tuple[int, ...], ...]:
    """dask's block sizes along both axes of the grid, checked to cover it exactly."""
    _block_size("chunks", chunks)
    if isinstance(chunks, (tuple, list)):
        for k, axis in enumerate(chunks):
            _block_size(f"chunks[{k}]", axis)
            if isinstance(axis, (tuple, list)):
                for i, size in enumerate(axis):
                    _block_size(f"chunks[{k}][{i}]", size)
    try:
        blocks = da.core.normalize_chunks(chunks, shape, dtype=dtype)
    except (TypeError, ValueError, ZeroDivisionError, NotImplementedError) as error:
        kind = TypeError if isinstance(error, TypeError) else ValueError
        raise kind(f"chunks {chunks!r} do not describe blocks of the grid's shape {shape}: {error}") from None
    if len(blocks) != 2 or any(sum(axis) != n or any(b < 1 for b in axis) and n > 0
                               for axis, n in zip(blocks, shape)):
        raise ValueError(f"chunks {chunks!r} do not cover the grid's shape {shape} with blocks: got {blocks}")
    return blocks


def chunked(func: Callable, *args: Any, chunks: Any = 4096, threads: int = 1, **kwargs: Any) -> da.Array:
    """``func(*args, **kwargs)`` as a lazy dask array, one block per grid window.

    Parameters
    ----------
    func : callable
        A gorvel function that takes a Grid: `half_plane`, `circle`, `strut`,
        `polygon_mask` (the grid in place of its axes), or any function of one
        grid that returns an array of the grid's shape.
    *args, **kwargs
        Its arguments, with exactly one `gorvel.Grid` among them. Per-pixel
        arrays (lines of `half_plane`) are not split and cannot be used; `out`
        is refused.
    chunks : int, (rows, cols) or dask chunks
        Block shape, as `dask.array` understands it.
    threads : int
        Threads of each block's native call (default 1: dask already runs
        blocks side by side).

    Returns
    -------
    dask.array.Array
        Of the grid's shape and of the dtype that `func` gives; block
        ``[rows, cols]`` is ``func(..., grid.window(rows, cols), ...)``.
    """
    if "out" in kwargs:
        raise TypeError("out cannot be used with chunked: each block makes its own array")
    where = _the_grid(args, kwargs)
    kwargs["threads"] = threads
    # A function may give its own form for blocks (gorvel.coverage: no warning for a block the
    # region misses) and its own check of the whole image (the warning, given once here).
    whole = getattr(func, "_gorvel_whole", None)
    if whole is not None:
        whole(*args, **kwargs)
    call = _BlockCall(getattr(func, "_gorvel_block", func), args, kwargs, where)
    grid = call.grid()
    # The call on an empty window checks every argument now, not on a worker
    # later, and tells the result's dtype.
    meta = call.on(grid.window(slice(0, 0), slice(0, 0)))
    if not isinstance(meta, np.ndarray) or meta.shape != (0, 0):
        raise TypeError(f"{getattr(func, '__name__', func)!r} does not return an array of the grid's shape")
    blocks = _blocks(chunks, grid.shape, meta.dtype)
    return da.map_blocks(call, chunks=blocks, dtype=meta.dtype, meta=meta,
                         name=f"gorvel-{getattr(func, '__name__', 'call')}-{da.core.tokenize(func, args, kwargs)}")
