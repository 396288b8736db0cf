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

import math
from collections.abc import Iterable
from typing import Sequence

import numpy as np

from .. import _checks, _engine
from .._types import Pair
from ..regions.layers import Segment, segment_ids, segment_layers
from ..regions.values import Band, Disc, Polygon, Region, RegularPolygon, union

__all__ = ["circles", "hex_sites", "hexagons", "pads", "segment_ids", "segment_layers", "spider"]

# Lattice steps of ring walks, in units of the two lattice vectors e1 (at 30°) and e2 (at 90°):
# the six neighbours at 30° + k·60°.
_STEPS = ((1, 0), (0, 1), (-1, 1), (-1, 0), (0, -1), (1, -1))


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
    for k, sid in enumerate(_checks.sequence("missing", missing)):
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


def circles(diameter: float, centres: Sequence[Pair]) -> list[Region]:
    """Circular segments of `diameter` (positive) at the given (u, v) `centres`: a list of `Disc`."""
    d = _positive("diameter", diameter)
    return [Disc(0.5 * d, _point(f"centres[{k}]", c)) for k, c in enumerate(_checks.sequence("centres", centres))]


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
    turns = [_checks.finite(f"angles[{k}]", a) for k, a in enumerate(_checks.sequence("angles", angles))]
    pad = Disc(0.5 * d, (r, 0.0))
    return union([pad.rotated(a) for a in turns])


