"""Each segment's exact coverage on its own window of a grid, and the map of the segment covering most of each pixel."""

from __future__ import annotations

import functools
from collections.abc import Iterable
from typing import Any, NamedTuple, Sequence

import numpy as np

from .. import _checks, _engine
from .._fp import in_default_fp_env
from .._threads import thread_count
from ..targets.grid import Grid
from ..targets.grid import fields as _fields
from ..targets.pixels import Pixels
from .raster import coverage
from .values import Polygon, Region


class Segment(NamedTuple):
    """One hexagonal segment: its id, its ring, its centre and its six vertices (counter-clockwise)."""

    id: int
    ring: int
    centre: tuple[float, float]
    vertices: np.ndarray

    def region(self) -> Region:
        """The segment as a region (its hexagon), to compose further."""
        return _polygon_of(self.vertices)


def _polygon_of(vertices: object) -> Region:
    """``Polygon(vertices)``: for a few float64 vertices, the one made for the same shape and bytes, if kept."""
    if type(vertices) is np.ndarray and vertices.dtype == np.float64 and vertices.size <= _KEPT_SIZE:
        # Keyed by value, not by array: the caller's vertices may change in place.
        return _kept_polygon(vertices.shape, vertices.tobytes())
    return Polygon(vertices)


# A Segment is a tuple and holds no region: its polygon (program, bounds and area)
# is kept here by value, so that a call on the same segments builds none again.
# Enough for the largest telescopes (798 segments for ELT), each of at most this many numbers.
_KEPT_SIZE = 256
_KEPT_POLYGONS = 4096


@functools.lru_cache(maxsize=_KEPT_POLYGONS)
def _kept_polygon(shape: tuple[int, ...], data: bytes) -> Region:
    # The caller's numbers bit for bit, so the same program (and the same errors, never kept).
    return Polygon(np.frombuffer(data, dtype=np.float64).reshape(shape))


def _programs(regions: list[Region]) -> tuple[np.ndarray, list]:
    """The regions' programs as the engine's layer entries read them: a row (ops, n_ops, values, n_values) each,
    and the arrays they address, for the caller to hold until the engine is done."""
    entries = [Region._addresses(r) for r in regions]
    return np.array([a for a, _ in entries], dtype=np.uint64).reshape(-1, 4), [held for _, held in entries]


def _layer_windows(window: tuple, programs: np.ndarray) -> np.ndarray:
    """For each program, the rows and columns of the grid (its ten engine values `window`) whose footprints can
    meet the region: a row (row0, col0, rows, cols) each, in global indices, as the engine's layer entries read them.

    The engine maps each region's box into the grid (as `Grid.to_grid` does)
    and widens it to whole pixels with a pixel of margin for the footprints'
    half-widths under any shear; a region that misses the grid gets no pixel
    (0 x 0 at the grid's first pixel), one whose box does not map to finite
    grid coordinates the whole grid.
    """
    windows = np.empty((len(programs), 4), dtype=np.int64)
    status = np.zeros(len(programs), dtype=np.int64)
    _engine.region_windows(*window, _checks.address(programs), len(programs), _checks.address(windows),
                           _checks.address(status))
    _raise_for(status)
    return windows


def _slices(window: tuple, windows: np.ndarray) -> list[tuple[slice, slice]]:
    """The layer windows as slices of the grid's rows and columns (empty slices: no pixel)."""
    row0, col0 = window[0], window[1]
    return [(slice(r - row0, r - row0 + n), slice(c - col0, c - col0 + m)) if n and m else (slice(0, 0), slice(0, 0))
            for r, c, n, m in windows.tolist()]


def _raise_for(status: np.ndarray) -> None:
    for k, code in enumerate(status.tolist()):
        if code == 1:
            raise ValueError(f"segments[{k}]: malformed region program")
        if code == 2:
            raise ValueError(f"segments[{k}] lies too far from the grid's pixels to map into its pixel coordinates")


def _region_list(segments: object) -> list[Region]:
    items = _checks.sequence("segments", segments)
    for k, s in enumerate(items):
        if not issubclass(type(s), Region):
            raise TypeError(f"segments[{k}] must be a gorvel region, got {type(s).__name__}")
    return items


@in_default_fp_env
def segment_layers(grid: Grid, segments: Sequence[Region],
                   threads: int | None = None) -> list[tuple[tuple[slice, slice], np.ndarray]]:
    """Each segment's exact coverage on its own window of `grid`, without full images.

    Parameters
    ----------
    grid : Grid
        The image (or a window of one).
    segments : sequence of Region
        The segments (from `hexagons`, `circles`, or any regions).
    threads : int, optional
        Worker threads shared by all the segments (default: every CPU this
        process may use); the values do not depend on it.

    Returns
    -------
    list of ((rows, cols), ndarray)
        For each segment, in order, the slices of `grid` its window covers and
        the coverage there: ``layer == gorvel.coverage(grid, segment)[rows, cols]``
        bit for bit, and the whole image is zero outside the window. A
        segment that misses the grid gets empty slices and a (0, 0) array.
        Memory: the windows only (about the segments' total area in pixels),
        in one block that the layers are views of: it is freed with the last
        of them.
    """
    if type(grid) is not Grid:
        raise TypeError(f"grid must be a gorvel.Grid, got {type(grid).__name__}")
    window, windows, block, ends = layer_block(grid, _region_list(segments), thread_count(threads))
    shapes = zip(windows[:, 2].tolist(), windows[:, 3].tolist())
    arrays = [block[e - r * c:e].reshape(r, c) for (r, c), e in zip(shapes, ends)]
    return [(w if a.size else (slice(0, 0), slice(0, 0)), a if a.size else np.zeros((0, 0)))
            for w, a in zip(_slices(window, windows), arrays)]


def layer_block(grid: Grid, items: list[Region], workers: int) -> tuple[tuple, np.ndarray, np.ndarray, list[int]]:
    """The layers of `segment_layers` as the engine writes them: the grid's ten values, the windows (a row
    (row0, col0, rows, cols) each, global indices), the one block of all the layers' values, row-major one
    after another, and where each layer ends in it."""
    window = _fields(grid)
    programs, held = _programs(items)
    windows = _layer_windows(window, programs)
    shapes = list(zip(windows[:, 2].tolist(), windows[:, 3].tolist()))
    _checks.fits_in_memory("segment layers", (sum(r * c for r, c in shapes),), 8)
    # One block for all the layers, each a view of it: hundreds of arrays of
    # their own came from malloc's heap, which gave their pages back to the
    # system between calls as it pleased (every page then faulted in again:
    # 3x the time of the layers at ELT's scale); one large block is mapped
    # once, with huge pages where the system has them.
    ends = np.cumsum([r * c for r, c in shapes], dtype=np.int64).tolist()
    block = np.empty(ends[-1] if ends else 0)
    # A layer of no pixels is not written: any valid address will do for it.
    spare = np.empty(1)
    base = _checks.address(block) if block.size else _checks.address(spare)
    out = np.array([base + 8 * (e - r * c) if r * c else _checks.address(spare) for (r, c), e in zip(shapes, ends)],
                   dtype=np.uint64)
    status = np.zeros(len(items), dtype=np.int64)
    if items:
        # One native call: the layers are shared out among the threads with the lock released once.
        _engine.region_layers(*window[4:], _checks.address(programs), _checks.address(windows),
                              _checks.address(out), _checks.address(status), len(items), workers)
    del held
    _raise_for(status)
    return window, windows, block, ends


# Rows of a band of segment_ids (0: the engine chooses, about 128 K pixels).
_BAND_ROWS = 0


def _segment_kinds(segments: object) -> tuple[list[Region], list[int]]:
    """The segments' regions and the ids the map gives them: a Segment's own id, a region's index."""
    items = _checks.sequence("segments", segments)
    kinds = set()
    for k, s in enumerate(items):
        if isinstance(s, Segment):
            kinds.add(Segment)
        elif issubclass(type(s), Region):
            kinds.add(Region)
        else:
            raise TypeError(f"segments[{k}] must be a gorvel.Segment (from hex_segments) or a gorvel region, "
                            f"got {type(s).__name__}")
    if len(kinds) > 1:
        raise TypeError("segments mixes Segment values (mapped by their ids) and regions (mapped by their "
                        "indices): give one kind")
    if Segment in kinds:
        return [s.region() for s in items], [_map_id(k, s.id) for k, s in enumerate(items)]
    return items, list(range(len(items)))


# The map is int32, and -1 in it is no segment.
_LARGEST_ID = 2**31 - 1


def _map_id(k: int, value: object) -> int:
    sid = _checks.index(f"segments[{k}].id", value)
    if not 0 <= sid <= _LARGEST_ID:
        raise ValueError(f"segments[{k}].id must be between 0 and {_LARGEST_ID} (the map is int32, -1 where no "
                         f"segment covers a pixel), got {sid}")
    return sid


def _ids_on_grid(grid: Grid, regions: list[Region], names: list[int], workers: int) -> np.ndarray:
    window = _fields(grid)
    programs, held = _programs(regions)
    _checks.fits_in_memory("the segment id map of shape", grid.shape, 4)
    ids = np.empty((window[2], window[3]), dtype=np.int32)
    ids_of = np.array(names, dtype=np.int32)
    status = np.zeros(len(regions), dtype=np.int64)
    # One native call: each segment's window found from its box (as _layer_windows finds it), then each band
    # of rows rasterises the segments reaching it and keeps the largest.
    _engine.region_layer_ids(*window, _checks.address(programs), _checks.address(ids_of), _checks.address(ids),
                             _checks.address(status), len(regions), _BAND_ROWS, workers)
    del held
    _raise_for(status)
    return ids


def _ids_on_record(pixels: Pixels, regions: list[Region], names: list[int], workers: int) -> np.ndarray:
    # A record's pixels lie anywhere: each segment is taken over all of them (the record
    # itself holds six float arrays of its size; the best-so-far values are one more).
    # The rule of the grid's engine: only a larger value replaces the best so far.
    ids = np.full(pixels.shape, -1, dtype=np.int32)
    best = np.zeros(pixels.shape)
    for region, sid in zip(regions, names):
        values = coverage(pixels, region, threads=workers)
        better = values > best
        np.copyto(best, values, where=better)
        np.copyto(ids, sid, where=better)
    return ids


def segment_ids(target: Grid | Pixels, segments: Iterable[Segment] | Iterable[Region], *,
                threads: int | None = None) -> np.ndarray:
    """An int32 map of the segment covering the largest part of each pixel (-1 where none covers any).

    Parameters
    ----------
    target : Grid or Pixels
        A grid (or a window of one) or a record.
    segments : iterable of Segment, or iterable of Region
        Segments from `gorvel.hex_segments` (the map holds each one's `id`) or
        regions (from `hexagons`, `circles`, ...; the map holds each one's
        index in the list); not both kinds in one list.
    threads : int, optional
        Worker threads (default: every CPU this process may use); the map
        does not depend on it.

    A pixel gets the segment whose exact coverage (`gorvel.coverage`) is the
    largest, if that is above zero; ties go to the segment listed first.
    On a grid, in one native call, each band of rows rasterises the segments
    that reach it on their windows (`segment_layers`) cut to the band and
    keeps the largest: beside the map, memory holds a band's values per
    thread (at most about 1 MB), never a full float image. A record takes each
    segment over all of its pixels and holds one float array of its size.
    """
    # All of it in the default floating-point mode, as the native code runs: a Segment's region
    # is built from its vertices here, and on a record a caller's denormals-are-zero mode would
    # read a subnormal coverage as none in the comparisons.
    return _engine.in_default_fp_env(_segment_ids, target, segments, threads)


def _segment_ids(target: Grid | Pixels, segments: object, threads: object) -> np.ndarray:
    record = issubclass(type(target), Pixels)
    if not record and type(target) is not Grid:
        raise TypeError(f"target must be a gorvel.Grid or a gorvel.Pixels record, got {type(target).__name__}")
    regions, names = _segment_kinds(segments)
    workers = thread_count(threads)
    return (_ids_on_record if record else _ids_on_grid)(target, regions, names, workers)


# scipy.sparse.csc_array: scipy is an optional dependency, imported by the call that needs it.
SparseMatrix = Any


@in_default_fp_env
def segment_matrix(grid: Grid, segments: Sequence[Region], *, threads: int | None = None) -> SparseMatrix:
    """The segments' coverage as a sparse matrix: pixels x segments (`scipy.sparse.csc_array`), column k the
    layer of segment k (`segment_layers`) at the pixels of its window, a pixel numbered ``row * cols + col``
    of `grid`'s window; pixels where a layer is 0 hold no entry.

    ``matrix @ np.ones(len(segments))`` is the aperture's coverage (where the
    segments do not overlap), ``matrix @ reflectivity`` its amplitude.
    Needs scipy (an optional dependency: ``pip install scipy``).
    """
    try:
        from scipy import sparse
    except ImportError:
        raise ImportError("gorvel.segment_matrix needs scipy: pip install scipy") from None
    layers = segment_layers(grid, segments, threads=threads)
    cols = grid.shape[1]
    indices, data, pointers = [], [], [0]
    for (rows, columns), values in layers:
        r, c = np.nonzero(values)
        # The pixels of a window in row order: ascending numbers within the column, as CSC keeps them.
        indices.append((r + rows.start) * cols + (c + columns.start))
        data.append(values[r, c])
        pointers.append(pointers[-1] + r.size)
    join = (lambda parts, dtype: np.concatenate(parts).astype(dtype) if parts else np.zeros(0, dtype))
    shape = (grid.shape[0] * cols, len(layers))
    return sparse.csc_array((join(data, np.float64), join(indices, np.int64), np.array(pointers, dtype=np.int64)),
                            shape=shape)
