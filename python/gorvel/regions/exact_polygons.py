"""Exact anti-aliased coverage of pixels by polygons given in the shape plane."""

from __future__ import annotations

from collections.abc import Mapping, Sequence

import numpy as np

from .. import _checks, _engine
from .._threads import thread_count, threads_so_far
from .._types import Rings
from ..targets.grid import Grid, fields
from ..targets.pixels import Pixels, Record, checked
from .raster import _raise_for
from .values import Polygon, blank, program_of


_F64 = [np.dtype(np.float64)]
# The region engine's status for rings that do not map to finite pixel coordinates.
_NOT_FINITE = 2


def _ring(name: str, value: object, threads: int) -> np.ndarray:
    """The ring's u and v as the two rows of a new array (each row C-contiguous)."""
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array; pass its data (or its filled values) instead")
    array = _checks.float_array(name, value)
    if array.ndim != 2 or array.shape[1] != 2:
        raise ValueError(f"{name} must be an (n, 2) array of (u, v) vertices, got shape {array.shape}")
    # The engine splits the pairs into the rows and checks each value as it
    # copies it: the rows hold exactly what was checked.
    columns = np.empty((2, len(array)))
    if not _engine.vertex_columns(_checks.address(array), len(array), _checks.address(columns), threads):
        raise ValueError(f"{name} holds a vertex that is not finite")
    # Finite doubles compare exactly, in any floating-point mode.
    if columns.shape[1] > 1 and columns[0, 0] == columns[0, -1] and columns[1, 0] == columns[1, -1]:
        columns = columns[:, :-1]
    if columns.shape[1] < 3:
        raise ValueError(f"{name} needs at least 3 distinct vertices, got {columns.shape[1]}")
    return columns


def rings_table(rings: object, name: str = "rings", threads: int = 1) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The rings as flat C-contiguous arrays u, v and the index of each ring's first vertex.

    `rings` is one ring, an (n, 2) array-like of (u, v) vertices, or a sequence
    of such rings; a ring may repeat its first vertex at the end.  The third
    array has one entry per ring plus the total vertex count.  u and v are new
    memory, copied on up to `threads` threads.
    """
    if isinstance(rings, (str, bytes, Mapping)) or rings is None:
        raise TypeError(f"{name} must be an (n, 2) array of vertices or a sequence of them, "
                        f"got {type(rings).__name__}")
    if isinstance(rings, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array; pass its data (or its filled values) instead")
    if not isinstance(rings, (np.ndarray, Sequence)) and hasattr(type(rings), "__array__"):
        # array_like: an object that gives its array (read once, here).
        rings = _checks.float_array(name, rings)
    if isinstance(rings, np.ndarray):
        single = rings.ndim == 2
    elif isinstance(rings, Sequence):
        # One ring is a sequence of pairs of numbers; several rings nest one level deeper.
        first = rings[0] if len(rings) else None
        if type(first) is tuple or type(first) is list:
            single = len(first) == 0 or _checks.is_scalar(first[0])
        else:
            single = first is not None and len(np.shape(first)) == 1
    else:
        raise TypeError(f"{name} must be an (n, 2) array of vertices or a sequence of them, "
                        f"got {type(rings).__name__}")
    if single:
        parts = [_ring(name, rings, threads)]
    else:
        parts = [_ring(f"{name}[{k}]", ring, threads) for k, ring in enumerate(rings)]
    counts = [0]
    for p in parts:
        counts.append(counts[-1] + p.shape[1])
    start = np.array(counts, dtype=np.int64)
    if len(parts) == 1:
        u, v = parts[0]
    else:
        u = np.ascontiguousarray(np.concatenate([p[0] for p in parts]) if parts else np.zeros(0))
        v = np.ascontiguousarray(np.concatenate([p[1] for p in parts]) if parts else np.zeros(0))
    return u, v, start


def polygon(target: Grid | Pixels, rings: Rings, *, out: np.ndarray | None = None, threads: int | None = None,
            band_rows: int = 0) -> np.ndarray:
    """Exact fraction of each pixel's footprint inside a polygon of the shape plane.

    Parameters
    ----------
    target : Grid or Pixels
        The pixels: a grid (or a window of one), whose footprints all share its
        Jacobian, or a record, where each pixel has its own footprint.
    rings : (n, 2) array_like, or a sequence of them
        The polygon's rings as (u, v) vertices in shape-plane units, open or
        closed (the first vertex repeated at the end), in either orientation.
        Several rings combine by the even-odd rule: a point is inside when it
        is inside an odd number of rings, so a ring inside another is a hole,
        a ring inside that hole an island, and so on.
    out : ndarray of float64 with the target's shape, optional
        Written in place and returned.
    threads : int, optional
        Worker threads (default: every CPU this process may use); 1 runs on the
        calling thread.  The result does not depend on it, bit for bit.
    band_rows : int, optional
        Rows per unit of work handed to a thread (pixels, for a record); 0
        chooses.  The result does not depend on it either.

    Returns
    -------
    ndarray of float64 with the target's shape
        The area of footprint ∩ polygon divided by the footprint's area.

    Notes
    -----
    Simple rings that neither cross nor touch: every value is within 1e-12 of
    the exact coverage (grids up to 16384 pixels across; a grid's values add
    up to the polygon's area in pixels within 1e-12 relative), pixels no edge
    reaches read exactly 0.0 or 1.0, and a window's values are the whole
    grid's bit for bit. Rings that cross themselves or each other are found
    exactly in O(n log n) and read as ``coverage(target, Polygon(rings))``
    reads them, bit for bit. A record's pixel whose centre or Jacobian is not
    finite, or whose Jacobian's determinant is zero or overflows (what a Grid
    refuses), reads NaN. Accuracy, the crossing rule and the cost
    are set out in the user guide (the pixel kernels' page).
    """
    ring_u, ring_v, start = rings_table(rings, threads=threads_so_far(threads))
    workers = thread_count(threads)
    band = _checks.tiling("band_rows", band_rows)
    view = _checks.out_view("out", out)

    if _is_record(target):
        result = _on_pixels(checked(target), ring_u, ring_v, start, view, workers, band)
    else:
        grid = _grid_parts(target)
        if grid is None:
            raise TypeError(f"target must be a gorvel.Grid or a gorvel.Pixels record, got {type(target).__name__}")
        result = _on_grid(grid, ring_u, ring_v, start, view, workers, band)
    return result if out is None else out


def polygons(target: Grid | Pixels, polygon_list: Sequence[Rings], *, out: np.ndarray | None = None, threads: int | None = None) -> np.ndarray:
    """Coverage of the same pixels by several polygons at once, one layer each.

    `polygon_list` is a sequence of polygons, each given as `polygon` takes its
    `rings`; the result has shape ``(len(polygon_list),) + target.shape`` and
    layer k is bit for bit ``polygon(target, polygon_list[k])``.  Summing the
    layers of polygons that do not overlap gives their union's coverage, and
    ``argmax`` over the layers, where their sum is positive, an id map.
    """
    _checks.not_masked("polygon_list", polygon_list)
    if isinstance(polygon_list, (str, bytes, Mapping)) or not isinstance(polygon_list, (Sequence, np.ndarray)):
        raise TypeError(f"polygon_list must be a sequence of polygons, got {type(polygon_list).__name__}")
    early = threads_so_far(threads)
    tables = [rings_table(p, f"polygon_list[{k}]", early) for k, p in enumerate(polygon_list)]
    workers = thread_count(threads)
    view = _checks.out_view("out", out)

    record = checked(target) if _is_record(target) else None
    shape = record.shape if record is not None else _target_shape(target)
    inputs = record.memory() if record is not None else {}
    result = _checks.output("out", view, (len(tables),) + shape, [np.dtype(np.float64)], inputs)
    for k, (u, v, start) in enumerate(tables):
        if record is not None:
            _on_pixels(record, u, v, start, result[k], workers, 0)
        else:
            _on_grid(_grid_parts(target), u, v, start, result[k], workers, 0)
    return result if out is None else out


def _is_record(target: object) -> bool:
    # issubclass(type(...)) rather than isinstance: a __class__ property is caller code.
    return issubclass(type(target), Pixels)


def _target_shape(target) -> tuple[int, ...]:
    grid = _grid_parts(target)
    if grid is None:
        raise TypeError(f"target must be a gorvel.Grid or a gorvel.Pixels record, got {type(target).__name__}")
    return (grid[2], grid[3])


def _on_pixels(pixels: Record, ring_u, ring_v, start, out, workers, band) -> np.ndarray:
    # Edge vectors that overflow in the shape plane itself would make every pixel NaN.
    if not (_engine.finite_extent(_checks.address(ring_u), ring_u.size)
            and _engine.finite_extent(_checks.address(ring_v), ring_v.size)):
        raise ValueError("rings span more than the range of doubles: the extent of their vertices in u or v "
                         "overflows; give the polygon in smaller units")
    # The ring arrays are always fresh copies, so only the record can overlap `out`.
    result = _checks.output("out", out, pixels.shape, _F64, pixels.memory())
    if _cross(ring_u, ring_v, start, workers):
        (ops, n_ops, values, n_values), held = program_of(_polygon_of(ring_u, ring_v, start))
        status = _engine.region_pixels(
            u=pixels.address("u"), v=pixels.address("v"), dudx=pixels.address("dudx"),
            dudy=pixels.address("dudy"), dvdx=pixels.address("dvdx"), dvdy=pixels.address("dvdy"), n=pixels.size,
            ops=ops, n_ops=n_ops, values=values, n_values=n_values, out=_checks.address(result), threads=workers,
            band_pixels=band)
        del held
        _raise_for(status)
        return result
    # Positional: a keyword match would cost more than a small image.
    _engine.polygon_coverage_pixels(
        *(pixels.address(f) for f in ("u", "v", "dudx", "dudy", "dvdx", "dvdy")), pixels.size,
        _checks.address(ring_u), _checks.address(ring_v), _checks.address(start), start.size - 1,
        _checks.address(result), workers, band)
    return result


def _on_grid(grid, ring_u, ring_v, start, out, workers, band) -> np.ndarray:
    # A grid's Jacobian is invertible: Grid refuses any other.
    result = _checks.output("out", out, (grid[2], grid[3]), _F64, {})
    if _cross(ring_u, ring_v, start, workers):
        program, held = program_of(_polygon_of(ring_u, ring_v, start))
        status = _engine.region_grid(*grid, *program, _checks.address(result), workers, band, False)
        del held
        if status == _NOT_FINITE:
            raise ValueError("rings lie too far from the target's pixels to map into its pixel coordinates")
        _raise_for(status)
        return result
    mapped = _engine.polygon_coverage_grid(
        *grid, _checks.address(ring_u), _checks.address(ring_v), _checks.address(start), start.size - 1,
        _checks.address(result), workers, band)
    if not mapped:
        raise ValueError("rings lie too far from the target's pixels to map into its pixel coordinates")
    return result


def _cross(ring_u, ring_v, start, workers) -> bool:
    """Whether the rings cross themselves or each other where this rasteriser's reading is not even-odd."""
    return _engine.rings_cross(ring_u=_checks.address(ring_u), ring_v=_checks.address(ring_v),
                               ring_start=_checks.address(start), n_rings=start.size - 1, threads=workers)


def _polygon_of(ring_u, ring_v, start) -> Polygon:
    """The `Polygon` of the checked rings, as `Polygon(rings)` builds it from the same vertices."""
    vertices = np.column_stack((ring_u, ring_v))
    vertices.flags.writeable = False
    return blank(Polygon)._write(vertices, tuple(int(n) for n in np.diff(start)))


def _grid_parts(target):
    """The engine's window arguments of a grid, or None for anything else."""
    return fields(target) if type(target) is Grid else None
