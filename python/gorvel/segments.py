r"""Building blocks of real apertures, as regions, and each segment's coverage on its own window.

- `hexagons`: hexagonal segments on their lattice, kept by their centres'
  distance from the axis (between `inner` and `outer`, as the largest
  segmented telescopes are laid out) or by rings.
- `circles`: circular segments of one diameter at given centres.
- `spider`: an arm of given width from a point (off-centre, or on a circle
  about the axis), along an angle, for a length or out to a radius.
- `pads`: round pads (discs) at given polar positions.
- `segment_layers`: for a list of segment regions, each one's exact coverage on
  the rows and columns of a grid that it can reach, with that window, in one
  call; `gorvel.segment_ids` (``gorvel.segments.segment_ids`` is the same
  function) maps the segment covering most of each pixel from them, one band
  of rows at a time.

Conventions (those of `gorvel.pupils`): angles in radians, counter-clockwise
from +u; a hexagon with ``rotation = 0`` has a vertex at +u (flats parallel to
u) and its lattice neighbours at 30° + k·60°. Segment sizes are **flat to flat**;
tools that give a hexagon's size as its circum-diameter (corner to corner,
"segment size" in several pupil generators) convert with
``flat_to_flat = circum_diameter * sqrt(3) / 2``. The lattice pitch (centre to
centre of neighbours) is ``flat_to_flat + gap``.

Everything here builds region values; the engine maps, combines and
rasterises them, so every pixel is exact.
"""

from __future__ import annotations

import functools
import math
from collections.abc import Iterable
from typing import NamedTuple, Sequence

import numpy as np

from . import _checks, _engine
from ._grid import thread_count
from ._types import Pair
from .grid import Grid
from .grid import fields as _fields
from .pixels import Pixels
from .region_coverage import coverage
from .regions import Band, Disc, Polygon, Region, RegularPolygon, union

# Lattice steps of ring walks, in units of the two lattice vectors e1 (at 30°) and e2 (at 90°):
# the six neighbours at 30° + k·60°.
_STEPS = ((1, 0), (0, 1), (-1, 1), (-1, 0), (0, -1), (1, -1))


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


# A Segment is a tuple, which holds nothing more, and its region (with its program,
# bounds and area, made once per region) was built again on every call: at 16 x 16
# pixels that was most of a segment_ids call.  The polygons of the segments of the
# largest telescopes (798 for ELT) are kept, each with no more than this many numbers.
_KEPT_SIZE = 256
_KEPT_POLYGONS = 4096


@functools.lru_cache(maxsize=_KEPT_POLYGONS)
def _kept_polygon(shape: tuple[int, ...], data: bytes) -> Region:
    # The caller's numbers bit for bit, so the same program (and the same errors, never kept).
    return Polygon(np.frombuffer(data, dtype=np.float64).reshape(shape))


def _positive(name: str, value: object) -> float:
    x = _checks.finite(name, value)
    if not x > 0.0:
        raise ValueError(f"{name} must be positive, got {x!r}")
    return x


def _point(name: str, value: object) -> tuple[float, float]:
    a, b = _checks.pair(name, value)
    return _checks.finite(f"{name}[0]", a), _checks.finite(f"{name}[1]", b)


def hex_sites(rings: int) -> list[tuple[int, int, int]]:
    """Lattice sites ``(ring, i, j)`` of a hexagonal pupil of `rings` rings, in segment-id order.

    Site (i, j) lies at ``i * e1 + j * e2`` (e1 at 30°, e2 at 90°, both of the
    lattice pitch); id 0 is the centre, ring r holds 6r sites starting at 30°
    and running counter-clockwise (the ids of `gorvel.hex_segments`).
    """
    n = _checks.index("rings", rings)
    if n > 1000:
        raise ValueError(f"rings must be at most 1000, got {n}")
    sites = [(0, 0, 0)]
    for ring in range(1, n + 1):
        for side in range(6):
            i, j = ring * _STEPS[side][0], ring * _STEPS[side][1]
            wi, wj = _STEPS[(side + 2) % 6]
            sites.extend((ring, i + k * wi, j + k * wj) for k in range(ring))
    return sites


def hexagons(flat_to_flat: float, gap: float = 0.0, *, outer: float | None = None, inner: float = 0.0,
             rings: int | None = None, missing: Iterable[int] = (), centre: Pair = (0.0, 0.0),
             rotation: float = 0.0) -> list[Region]:
    """Hexagonal segments on their lattice, as a list of regions in segment-id order.

    Parameters
    ----------
    flat_to_flat : float
        Each segment's size across its flats (positive); see the module's
        notes to convert a circum-diameter.
    gap : float
        Gap between neighbouring segments' edges (>= 0): the pitch is
        ``flat_to_flat + gap``.
    outer, inner : float
        Keep the segments whose centres lie at a distance d from the lattice
        centre with ``inner <= d <= outer`` (an annulus of centres, as ELT and
        TMT are laid out). The comparison is made on the integer lattice norm
        ``i² + ij + j²`` against ``(radius / pitch)²``, so a centre exactly on
        a limit is kept on both sides.
    rings : int, optional
        Rings of the lattice to consider (default: enough to reach `outer`);
        with `outer` omitted, every segment of these rings is kept.
    missing : sequence of int
        Segment ids (of the full ring layout, `hex_sites`) to leave out.
    centre : (float, float)
        Where the lattice centre lies.
    rotation : float
        Turns the whole layout about `centre` (radians).

    Returns
    -------
    list of Region
        One hexagon per kept site (``RegularPolygon(6, flat_to_flat / sqrt(3))``),
        each moved to its site and turned with the layout by the engine.
    """
    f = _positive("flat_to_flat", flat_to_flat)
    g = _checks.non_negative("gap", gap)
    r_in = _checks.non_negative("inner", inner)
    pitch = f + g
    if outer is None and rings is None:
        raise TypeError("hexagons needs outer (a radius for the centres) or rings")
    r_out = None if outer is None else _checks.non_negative("outer", outer)
    if rings is None:
        # The lattice ring of a site is at most its distance / (pitch * sqrt(3) / 2).
        n = int(math.ceil(r_out / (pitch * math.sqrt(3.0) / 2.0))) + 1
    else:
        n = _checks.index("rings", rings)
    sites = hex_sites(n)
    absent = set()
    for k, sid in enumerate(_checks_items("missing", missing)):
        sid = _checks.index(f"missing[{k}]", sid)
        if not 0 <= sid < len(sites):
            raise ValueError(f"missing[{k}] = {sid} is not a segment id (0 to {len(sites) - 1})")
        absent.add(sid)
    c = _point("centre", centre)
    turn = _checks.finite("rotation", rotation)
    lo = (r_in / pitch) ** 2
    hi = None if r_out is None else (r_out / pitch) ** 2
    # Site positions are exact lattice multiples: x = i * (pitch sqrt(3)/2), y = (i/2 + j) * pitch.
    ex = pitch * (math.sqrt(3.0) / 2.0)
    hexagon = RegularPolygon(6, f / math.sqrt(3.0))
    kept = []
    for sid, (ring, i, j) in enumerate(sites):
        if sid in absent:
            continue
        norm = i * i + i * j + j * j
        if norm < lo or (hi is not None and norm > hi):
            continue
        kept.append(hexagon.shifted(i * ex, (0.5 * i + j) * pitch))
    return [_placed(s, c, turn) for s in kept]


def _placed(region: Region, centre: tuple[float, float], turn: float) -> Region:
    if turn != 0.0:
        region = region.rotated(turn)
    if centre != (0.0, 0.0):
        region = region.shifted(*centre)
    return region


def _checks_items(name: str, value: object) -> list:
    if isinstance(value, (str, bytes, dict, set, frozenset)):
        raise TypeError(f"{name} must be a sequence, got {type(value).__name__}")
    try:
        return list(value)
    except TypeError:
        raise TypeError(f"{name} must be a sequence, got {type(value).__name__}") from None


def circles(diameter: float, centres: Sequence[Pair]) -> list[Region]:
    """Circular segments of `diameter` (positive) at the given (u, v) `centres`: a list of `Disc`."""
    d = _positive("diameter", diameter)
    return [Disc(0.5 * d, _point(f"centres[{k}]", c)) for k, c in enumerate(_checks_items("centres", centres))]


def spider(angle: float, width: float, *, start: Pair = (0.0, 0.0), from_radius: float | None = None,
           length: float | None = None, to_radius: float | None = None) -> Region:
    """One spider arm: a band of `width` from a start point along `angle`, for a length or out to a radius.

    Parameters
    ----------
    angle : float
        Direction of the arm (radians, counter-clockwise from +u).
    width : float
        Positive.
    start : (float, float)
        The point the arm's centre line starts at (an off-centre attachment).
    from_radius : float, optional
        Start instead on the circle of this radius about the axis: the arm
        begins at from_radius times (cos angle, sin angle), so a radial arm
        starts at a ring (the edge of a central obscuration).
    length : float, optional
        Length of the centre line (flat end).
    to_radius : float, optional
        Run out to the circle of this radius about the axis and end on it (the
        arm is cut by the disc, so it ends along the circle, as an arm that
        meets a rim does). Give exactly one of `length` and `to_radius`.

    Tools that give an arm by its two end points (du, dv apart) convert
    with angle = atan2(dv, du) and length = hypot(du, dv); a `gorvel.Band`
    takes the two ends as they are.
    """
    t = _checks.finite("angle", angle)
    w = _positive("width", width)
    if (length is None) == (to_radius is None):
        raise TypeError("spider needs exactly one of length and to_radius")
    begin, at = _arm_start(start, from_radius)
    if length is not None:
        n = _positive("length", length)
        arm = Band(begin, (begin[0] + n, 0.0), w)
        return _placed(arm, at, t)
    r = _positive("to_radius", to_radius)
    return _arm_past(t, w, begin, at, r) & Disc(r)


def _arm_start(start: Pair, from_radius: float | None) -> tuple[tuple[float, float], tuple[float, float]]:
    """Where an arm's centre line begins, along +u before it is turned, and the point it is turned about."""
    if from_radius is not None:
        r0 = _checks.non_negative("from_radius", from_radius)
        if start != (0.0, 0.0):
            raise TypeError("give start or from_radius, not both")
        return (r0, 0.0), (0.0, 0.0)
    return (0.0, 0.0), _point("start", start)


def _arm_past(t: float, w: float, begin: tuple[float, float], at: tuple[float, float], r: float) -> Region:
    """An arm long enough to leave the disc of radius `r` from any start inside it, not cut."""
    reach = 2.0 * r + abs(at[0]) + abs(at[1]) + w
    return _placed(Band(begin, (begin[0] + reach, 0.0), w), at, t)


def _uncut_spider(angle: float, width: float, radius: float, *, start: Pair = (0.0, 0.0),
                  from_radius: float | None = None) -> Region:
    """`spider(..., to_radius=radius)` without the disc that ends it: for an aperture that lies within `radius`.

    Inside the disc of `radius` the two are the same band, so subtracted from
    an aperture that lies within it they leave the same pupil.  The disc would
    only add its circle, which the engine traces wherever it crosses the image
    (once per arm: coincident circles, mostly where no aperture is), so the
    catalogue's spiders are built this way.  The values differ only where
    that circle shared a cell with the aperture's own edges, by rounding
    (at most 1.1e-16, in a few rim pixels of an image).
    """
    t = _checks.finite("angle", angle)
    w = _positive("width", width)
    begin, at = _arm_start(start, from_radius)
    return _arm_past(t, w, begin, at, _positive("radius", radius))


def pads(diameter: float, radius: float, angles: Iterable[float]) -> Region:
    """Round pads of `diameter` whose centres lie at `radius` from the axis at the given polar `angles`."""
    d = _positive("diameter", diameter)
    r = _checks.non_negative("radius", radius)
    turns = [_checks.finite(f"angles[{k}]", a) for k, a in enumerate(_checks_items("angles", angles))]
    pad = Disc(0.5 * d, (r, 0.0))
    return union([pad.rotated(a) for a in turns])


# -- segment layers ------------------------------------------------------------------------------

def _programs(regions: list[Region]) -> np.ndarray:
    """The regions' programs as the engine's layer entries read them: a row (ops, n_ops, values, n_values) each.

    The addresses are those of the arrays each region keeps with it, alive as
    long as the regions are.
    """
    return np.array([Region._addresses(r) for r in regions], dtype=np.uint64).reshape(-1, 4)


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


def _windows_of(grid: Grid, regions: list[Region]) -> list[tuple[slice, slice]]:
    """For each region, the rows and columns of `grid` whose footprints can meet it (empty slices: none)."""
    window = _fields(grid)
    return _slices(window, _layer_windows(window, _programs(regions)))


def _raise_for(status: np.ndarray) -> None:
    for k, code in enumerate(status.tolist()):
        if code == 1:
            raise ValueError(f"segments[{k}]: malformed region program")
        if code == 2:
            raise ValueError(f"segments[{k}] lies too far from the grid's pixels to map into its pixel coordinates")


def _region_list(segments: object) -> list[Region]:
    items = _checks_items("segments", segments)
    for k, s in enumerate(items):
        if not issubclass(type(s), Region):
            raise TypeError(f"segments[{k}] must be a gorvel region, got {type(s).__name__}")
    return items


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
    items = _region_list(segments)
    workers = thread_count(threads)
    window = _fields(grid)
    programs = _programs(items)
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
    arrays = [block[e - r * c:e].reshape(r, c) for (r, c), e in zip(shapes, ends)]
    # A layer of no pixels is not written: any valid address will do for it.
    spare = np.empty(1)
    out = np.array([_checks.address(a if a.size else spare) for a in arrays], dtype=np.uint64)
    status = np.zeros(len(items), dtype=np.int64)
    if items:
        # One native call: the layers are shared out among the threads with the lock released once.
        _engine.region_layers(*window[4:], _checks.address(programs), _checks.address(windows),
                              _checks.address(out), _checks.address(status), len(items), workers)
    _raise_for(status)
    return [(w if a.size else (slice(0, 0), slice(0, 0)), a if a.size else np.zeros((0, 0)))
            for w, a in zip(_slices(window, windows), arrays)]


# Rows of a band of segment_ids (0: the engine chooses, about 128 K pixels).
_BAND_ROWS = 0


def _segment_kinds(segments: object) -> tuple[list[Region], list[int]]:
    """The segments' regions and the ids the map gives them: a Segment's own id, a region's index."""
    items = _checks_items("segments", segments)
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
        return [s.region() for s in items], [s.id for s in items]
    return items, list(range(len(items)))


def _ids_on_grid(grid: Grid, regions: list[Region], names: list[int], workers: int) -> np.ndarray:
    window = _fields(grid)
    programs = _programs(regions)
    ids = np.empty((window[2], window[3]), dtype=np.int32)
    ids_of = np.array(names, dtype=np.int32)
    status = np.zeros(len(regions), dtype=np.int64)
    # One native call: each segment's window found from its box (as _layer_windows finds it), then each band
    # of rows rasterises the segments reaching it and keeps the largest.
    _engine.region_layer_ids(*window, _checks.address(programs), _checks.address(ids_of), _checks.address(ids),
                             _checks.address(status), len(regions), _BAND_ROWS, workers)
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
