"""The shape functions on a `Grid`: checked arguments in, gorvel._engine's threads out.

Each function converts every argument to its final local form first (floats,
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
import os
import time

import numpy as np

from . import _checks, _engine
from . import coverage as _coverage
from . import polygon as _polygon
from .grid import Grid
from .grid import fields as _fields

# More threads than this buys nothing on any machine gorvel runs on, and a
# typo such as threads=10**6 should not try to start a million threads.
MAX_THREADS = 1024


def default_threads() -> int:
    """The CPUs this process may run on, as the system said at most a second ago."""
    global _cpus
    count, read_at = _cpus
    now = time.monotonic()
    if now - read_at < _CPUS_KEPT_SECONDS:
        return count
    try:
        count = len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        count = os.cpu_count() or 1
    _cpus = (count, now)
    return count


# Asking the system costs about a microsecond, as much as the rest of a small
# call's checks, and a process's CPUs rarely change: the count is kept for a
# second (a changed affinity is seen within it; the threads never change a
# result), and a forked child asks again.
_CPUS_KEPT_SECONDS = 1.0
_cpus: tuple[int, float] = (1, -math.inf)


def _forget_cpus() -> None:
    global _cpus
    _cpus = (1, -math.inf)


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_cpus)


def thread_count(threads: object) -> int:
    if threads is None:
        return min(default_threads(), MAX_THREADS)
    n = _checks.index("threads", threads)
    if not 1 <= n <= MAX_THREADS:
        raise ValueError(f"threads must be between 1 and {MAX_THREADS}, got {n}")
    return n


def threads_so_far(threads: object) -> int:
    """The threads of a call for work on the arguments checked before `threads`:
    thread_count's for None or a plain int it accepts, which run no caller code
    and cannot fail, else one (thread_count converts or refuses it in its turn)."""
    if threads is None or (type(threads) is int and 1 <= threads <= MAX_THREADS):
        return thread_count(threads)
    return 1


def _tiling(name: str, value: object) -> int:
    """A band or tile size chosen by the caller (0: the engine chooses)."""
    if value == 0 and type(value) is int:
        return 0
    n = _checks.index(name, value)
    if not 0 <= n <= 2**32:
        raise ValueError(f"{name} must be between 0 and 2**32, got {n}")
    return n


STORES = {"auto": 0, "cached": 1, "streaming": 2}


def _stores(value: object) -> int:
    """How the shapes' batches store (the engine's tiling::store_choice): "auto" by the output's
    size, "cached" through the caches, "streaming" by streaming stores where the tier has them."""
    if not isinstance(value, str) or value not in STORES:
        raise ValueError(f"stores must be one of {', '.join(map(repr, STORES))}, got {value!r}")
    return STORES[value]


def _shape_options(threads: object, band_rows: object, tile: object, stores: object) -> tuple[int, int, int, int]:
    """A shape call's threads, band_rows, tile and stores as the engine takes them, checked in that order."""
    # The defaults of a loop of small calls in one step: none of them runs caller code.
    if type(threads) is int and 1 <= threads <= MAX_THREADS and type(band_rows) is int and band_rows == 0 \
            and type(tile) is int and tile == 0 and type(stores) is str and stores == "auto":
        return threads, 0, 0, STORES["auto"]
    return thread_count(threads), _tiling("band_rows", band_rows), _tiling("tile", tile), _stores(stores)


WINDOW = ("row0", "col0", "rows", "cols", "origin_u", "origin_v", "dudx", "dudy", "dvdx", "dvdy")


def _window(grid: object) -> dict:
    """The grid's ten leading engine arguments by name, read from its own slots."""
    return dict(zip(WINDOW, _fields(grid)))


def _settled(grid: Grid, window: tuple) -> tuple[int, int]:
    """The output shape, once the conversions (user code) are over and the grid is as it was read."""
    if _fields(grid) != window:
        raise ValueError("grid was changed while the arguments were converted")
    return window[2], window[3]


def _float_out(target: np.ndarray | None, shape: tuple[int, int], inputs: dict | None = None) -> np.ndarray:
    if target is None:
        _checks.fits_in_memory("out of shape", shape, 8)
        return np.empty(shape)
    return _checks.output("out", target, shape, _coverage.F64, inputs or {})


def _scales(window: tuple) -> tuple[float, float] | None:
    """The footprint-scale range of a checked window's pixels."""
    return _scale_range(_engine.grid_scale(*window[6:]))


def _scale_range(scale: float) -> tuple[float, float] | None:
    """One Jacobian, one scale: the range (scale, scale), or None when it is not finite."""
    return (scale, scale) if math.isfinite(scale) else None


def half_plane(grid: Grid, line, *, out=None, threads=None, band_rows=0, tile=0,
               stores="auto") -> np.ndarray:
    window = _fields(grid)
    names = _coverage.LINE_NAMES
    fields = _coverage._line_fields("line", line)
    scalar = all(_checks.is_scalar(f) for f in fields)
    if scalar:
        values = _checks.reals(names, fields)
    else:
        inputs = [_checks.convert(k, f) for k, f in zip(names, fields)]
    n, band_rows, tile, store_choice = _shape_options(threads, band_rows, tile, stores)
    target = _checks.out_view("out", out)

    shape = _settled(grid, window)
    if scalar:
        lu, lv, ls, lc = values
        result = _float_out(target, shape)
        # Positional: a keyword match would cost more than a small image.
        _engine.half_plane(*window, lu, lv, ls, lc, _checks.address(result), n, band_rows, tile, store_choice)
    else:
        # The line arrays stay alive in `arrays` for the call.
        arrays = [i.fit(shape) for i in inputs]
        memory = {}
        for i in inputs:
            memory.update(i.memory())
        result = _float_out(target, shape, memory)
        au, av, asin, acos = (_checks.address(a) for a in arrays)
        _engine.half_plane_per_pixel(*window, au, av, asin, acos, _checks.address(result), n, band_rows, tile,
                           store_choice)
    return result if out is None else out


def circle(grid: Grid, centre, radius, *, out=None, threads=None, band_rows=0, tile=0,
           stores="auto") -> np.ndarray:
    window = _fields(grid)
    cu, cv, r = _coverage.circle_values(centre, radius)
    n, band_rows, tile, store_choice = _shape_options(threads, band_rows, tile, stores)
    target = _checks.out_view("out", out)

    result = _float_out(target, _settled(grid, window))
    _engine.circle(*window, cu, cv, r, _checks.address(result), n, band_rows, tile, store_choice)
    _coverage.warn_small_radius(r, _scales(window))
    return result if out is None else out


def strut(grid: Grid, length, edge1, edge2, *, out=None, threads=None, band_rows=0, tile=0,
          stores="auto") -> np.ndarray:
    window = _fields(grid)
    # A grid's footprint scale is known from the window (no caller code runs for it).
    diameter, e1, e2, edges = _coverage.strut_values(length, edge1, edge2, window)
    n, band_rows, tile, store_choice = _shape_options(threads, band_rows, tile, stores)
    target = _checks.out_view("out", out)

    result = _float_out(target, _settled(grid, window))
    if edges is not None:  # None: the edges fit the grid
        _coverage.check_strut_width(e1, e2, _scale_range(edges[9]), edges)
    _engine.strut(*window, diameter, *e1, *e2, _checks.address(result), n, band_rows, tile, store_choice)
    return result if out is None else out


def polygon_mask(poly_u, poly_v, grid: Grid, *, out=None, dtype=bool, threads=None, band_rows=0) -> np.ndarray:
    window = _fields(grid)
    inputs = [_polygon._vector("poly_u", poly_u), _polygon._vector("poly_v", poly_v)]
    n = thread_count(threads)
    band_rows = _tiling("band_rows", band_rows)
    wanted = _checks.dtype("dtype", dtype)
    target = _checks.out_view("out", out)

    pu, pv = (i.array for i in inputs)
    if pu.size != pv.size:
        raise ValueError(f"poly_u and poly_v must have the same length, got {pu.size} and {pv.size}")
    dtypes = [np.dtype(bool), np.dtype(np.uint8)]
    if wanted not in dtypes:
        raise TypeError(f"dtype must be bool or uint8, got {wanted}")
    if target is None:
        dtypes = [wanted]
    memory = {}
    for i in inputs:
        memory.update(i.memory())
    result = _checks.output("out", target, _settled(grid, window), dtypes, memory)
    # The engine maps the vertices onto the grid once per call (Grid.to_grid).
    _engine.polygon(*window, _checks.address(pu), _checks.address(pv), pu.size, _checks.address(result), n,
                    band_rows)
    return result if out is None else out
