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

from .. import _checks, _engine
from .._fp import in_default_fp_env
from .._types import Pair
from ..regions.layers import Segment, segment_ids, segment_layers, segment_matrix
from ..regions.values import Disc, Region, RegularPolygon, Rotated, union
from .arms import placed, spider
from .poses import FittedPoses, SegmentPoses, fitted_poses

__all__ = ["circles", "hex_sites", "hexagons", "pads", "segment_ids", "segment_layers", "segment_matrix", "spider"]

def hex_sites(rings: int) -> list[tuple[int, int, int]]:
    """Lattice sites ``(ring, i, j)`` of a hexagonal pupil of `rings` rings, in segment-id order.

    Site (i, j) lies at ``i * e1 + j * e2`` (e1 at 30°, e2 at 90°, both of the
    lattice pitch); id 0 is the centre, ring r holds 6r sites starting at 30°
    and running counter-clockwise (the ids of `gorvel.hex_segments`).
    """
    return _engine.hex_sites(lattice_rings("rings", rings))


def lattice_rings(name: str, value: object) -> int:
    """A number of rings of the hexagonal lattice, 0 to 1000."""
    n = _checks.count(name, value, 0)
    if n > 1000:
        # Three million segments or more: surely a slip, and slow to list.
        raise ValueError(f"{name} must be at most 1000, got {n}")
    return n


def lattice_ids(name: str, value: object, total: int, what: str = "a segment id") -> set[int]:
    """The set of a sequence of ids below `total` (segment ids of the lattice, or indices of a list)."""
    chosen = set()
    for k, sid in enumerate(_checks.ids(name, value)):
        if sid >= total:
            raise ValueError(f"{name}[{k}] = {sid} is not {what} (0 to {total - 1})")
        chosen.add(sid)
    return chosen


def _rings_to(outer: float, f: float, g: float) -> int:
    """The rings of the lattice that reach `outer` (checked: `hexagons`' arguments)."""
    within = _engine.hex_rings_within(outer, f, g)
    if not math.isfinite(within):  # segments so small beside outer that the ring count overflows
        raise ValueError(f"outer = {outer!r} reaches more than 1000 rings of segments {f!r} across (gap {g!r})")
    return lattice_rings("rings", int(within) + 1)


def _annulus(f: float, g: float, n: int, inner: float, outer: float, absent: set[int]):
    """`_engine.hex_annulus`, whose overflow of the squared limits is refused by name."""
    try:
        return _engine.hex_annulus(f, g, n, inner, outer, absent)
    except OverflowError:
        raise ValueError(f"inner = {inner!r} and outer = {outer!r} are too far out for segments {f!r} across "
                         f"(gap {g!r}): the lattice's squared distances overflow") from None


@in_default_fp_env
def hexagons(flat_to_flat: float, gap: float = 0.0, *, outer: float | None = None, inner: float = 0.0,
             rings: int | None = None, missing: Iterable[int] = (), centre: Pair = (0.0, 0.0),
             rotation: float = 0.0, poses: SegmentPoses | None = None) -> list[Region]:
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
        Rings of the lattice to consider, 0 to 1000 (default: enough to reach
        `outer`); with `outer` omitted, every segment of these rings is kept.
    missing : sequence of int
        Segment ids (of the full ring layout, `hex_sites`) to leave out.
    centre : (float, float)
        Where the lattice centre lies.
    rotation : float
        Turns the whole layout about `centre` (radians).
    poses : SegmentPoses, optional
        Per-segment errors, one value per kept segment (after `missing`):
        each hexagon is scaled and clocked about its own centre, then
        decentred; segments its ``missing`` flags are left out of the list.

    All lengths are in the units of the shape plane.

    Returns
    -------
    list of Region
        One hexagon per kept site (``RegularPolygon(6, flat_to_flat / sqrt(3))``),
        each moved to its site and turned with the layout by the engine.
    """
    _, items = hexagon_layout(flat_to_flat, gap, outer, inner, rings, missing, centre, rotation, poses)
    return [s for s in items if s is not None]


def hexagon_layout(flat_to_flat, gap, outer, inner, rings, missing, centre, rotation,
                   poses) -> tuple[list[int], list[Region | None]]:
    """`hexagons`' checks and layout: the kept sites' lattice ids and their hexagons, None where `poses`
    leaves one out (the catalogue keeps its own indices into the list)."""
    f = _checks.positive("flat_to_flat", flat_to_flat)
    g = _checks.non_negative("gap", gap)
    r_in = _checks.non_negative("inner", inner)
    if outer is None and rings is None:
        raise TypeError("hexagons needs outer (a radius for the centres) or rings")
    r_out = math.nan if outer is None else _checks.non_negative("outer", outer)
    n = _rings_to(r_out, f, g) if rings is None else lattice_rings("rings", rings)
    absent = lattice_ids("missing", missing, _engine.hex_segment_count(n))
    c = _checks.point("centre", centre)
    turn = _checks.angle("rotation", rotation)
    ids, shifts, corner = _annulus(f, g, n, r_in, r_out, absent)
    hexagon = RegularPolygon(6, corner)
    fitted = fitted_poses(poses, len(ids))
    if fitted is None:
        return ids, [placed(hexagon.shifted(du, dv), turn, c) for du, dv in shifts.tolist()]
    return ids, posed_hexagons(hexagon, shifts, turn, c, fitted)


def posed_hexagons(hexagon: Region, shifts: object, turn: float, centre: tuple[float, float],
                   poses: FittedPoses) -> list[Region | None]:
    """`hexagon` at each site (`shifts` from the lattice centre), posed: scaled and clocked about the origin
    before it is moved (about its own centre once moved), decentred once placed; None where it is missing."""
    result: list[Region | None] = []
    for k, (du, dv) in enumerate(shifts.tolist()):
        if poses.missing[k]:
            result.append(None)
            continue
        at_site = poses.shaped(k, hexagon, (0.0, 0.0)).shifted(du, dv)
        result.append(poses.decentred(k, placed(at_site, turn, centre)))
    return result


@in_default_fp_env
def circles(diameter: float, centres: Sequence[Pair]) -> list[Region]:
    """Circular segments of one diameter at the given centres: a list of `Disc`.

    Parameters
    ----------
    diameter : float
        Positive, in the units of the shape plane.
    centres : sequence of (float, float)
        The (u, v) centres.
    """
    d = _checks.positive("diameter", diameter)
    items = _checks.sequence("centres", centres)
    return [Disc(0.5 * d, _checks.point(f"centres[{k}]", c)) for k, c in enumerate(items)]


@in_default_fp_env
def pads(diameter: float, radius: float, angles: Iterable[float]) -> Region:
    """Round pads (discs) at given polar positions about the axis, as one region.

    Parameters
    ----------
    diameter : float
        Each pad's diameter, positive (units of the shape plane).
    radius : float
        Distance of the pads' centres from the axis, >= 0.
    angles : sequence of float
        The centres' polar angles (radians, counter-clockwise from +u).
    """
    d = _checks.positive("diameter", diameter)
    r = _checks.non_negative("radius", radius)
    turns = [_checks.angle(f"angles[{k}]", a) for k, a in enumerate(_checks.sequence("angles", angles))]
    pad = Disc(0.5 * d, (r, 0.0))
    # Each angle is checked above: turned without Region.rotated's second look at it.
    return union([Rotated(pad, a, (0.0, 0.0)) for a in turns])


