"""What the shapes share on a `Grid`: the tiling options, the output and the grid read once.

Each Grid path converts every argument to its final local form first (floats,
float64 arrays, the thread count), then checks the output, then takes
addresses: no user code runs between the checks and the native call. The grid
holds only Python ints and floats, read once from its slots; they are read
again after the conversions, which run user code (`__float__`, `__array__`),
and must not have changed.

If a call raises (KeyboardInterrupt from Ctrl-C, MemoryError), a caller's `out`
holds some finished tiles and elsewhere its earlier contents: treat it as
unspecified. No worker thread outlives the call in any case.
"""

from __future__ import annotations

import math

import numpy as np

from .. import _checks, _engine
from .._threads import MAX_THREADS, thread_count
from ..targets.grid import Grid
from ..targets.grid import fields as _fields
from ._record import F64


STORES = {"auto": 0, "cached": 1, "streaming": 2}


def stores_choice(value: object) -> int:
    """How the shapes' batches store (the engine's tiling::store_choice): "auto" by the output's
    size, "cached" through the caches, "streaming" by streaming stores where the tier has them."""
    if not isinstance(value, str) or value not in STORES:
        raise ValueError(f"stores must be one of {', '.join(map(repr, STORES))}, got {value!r}")
    return STORES[value]


def shape_options(threads: object, band_rows: object, tile: object, stores: object) -> tuple[int, int, int, int]:
    """A shape call's threads, band_rows, tile and stores as the engine takes them, checked in that order."""
    # The defaults of a loop of small calls in one step: none of them runs caller code.
    if type(threads) is int and 1 <= threads <= MAX_THREADS and type(band_rows) is int and band_rows == 0 \
            and type(tile) is int and tile == 0 and type(stores) is str and stores == "auto":
        return threads, 0, 0, STORES["auto"]
    return thread_count(threads), _checks.tiling("band_rows", band_rows), _checks.tiling("tile", tile), stores_choice(stores)


def settled(grid: Grid, window: tuple) -> tuple[int, int]:
    """The output shape, once the conversions (user code) are over and the grid is as it was read."""
    if _fields(grid) != window:
        raise ValueError("grid was changed while the arguments were converted")
    return window[2], window[3]


def float_out(target: np.ndarray | None, shape: tuple[int, int], inputs: dict | None = None) -> np.ndarray:
    if target is None:
        _checks.fits_in_memory("out of shape", shape, 8)
        return np.empty(shape)
    return _checks.output("out", target, shape, F64, inputs or {})


def scales(window: tuple) -> tuple[float, float] | None:
    """The footprint-scale range of a checked window's pixels."""
    return scale_range(_engine.grid_scale(*window[6:]))


def scale_range(scale: float) -> tuple[float, float] | None:
    """One Jacobian, one scale: the range (scale, scale), or None when it is not finite."""
    return (scale, scale) if math.isfinite(scale) else None


