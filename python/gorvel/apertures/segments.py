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
from ..regions.values import Disc, Region, RegularPolygon, union
from .arms import spider

__all__ = ["Segment", "circles", "hex_sites", "hexagons", "pads", "segment_ids", "segment_layers", "spider"]

# Lattice steps of ring walks, in units of the two lattice vectors e1 (at 30°) and e2 (at 90°):
# the six neighbours at 30° + k·60°.
_STEPS = ((1, 0), (0, 1), (-1, 1), (-1, 0), (0, -1), (1, -1))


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
    f = _checks.positive("flat_to_flat", flat_to_flat)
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
    c = _checks.point("centre", centre)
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
    d = _checks.positive("diameter", diameter)
    return [Disc(0.5 * d, _checks.point(f"centres[{k}]", c)) for k, c in enumerate(_checks.sequence("centres", centres))]


def pads(diameter: float, radius: float, angles: Iterable[float]) -> Region:
    """Round pads of `diameter` whose centres lie at `radius` from the axis at the given polar `angles`."""
    d = _checks.positive("diameter", diameter)
    r = _checks.non_negative("radius", radius)
    turns = [_checks.finite(f"angles[{k}]", a) for k, a in enumerate(_checks.sequence("angles", angles))]
    pad = Disc(0.5 * d, (r, 0.0))
    return union([pad.rotated(a) for a in turns])


