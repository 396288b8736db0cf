r"""Pupils and apertures in one call: bands, regular polygons, obscured pupils
with spider arms and hexagonal segmented pupils.

Every helper builds a region (`gorvel.regions`) and takes its exact coverage
(`gorvel.coverage`): rims, obscurations, segments and arms are composed
natively into one boundary and rasterised in one pass, exact at every rim,
gap and junction. Each helper has a region form with the same arguments
(`obscured_pupil_region`, `segmented_pupil_region`; `Band` and
`RegularPolygon` for `band` and `regular_polygon`), so apertures compose
further: ``gorvel.segmented_pupil_region(0.4, 2, 0.004) - gorvel.Disc(0.3)``.

Orientation (the same for every helper)::

       v ^   segments, rotation = 0:                               spiders=4, rotation = θ = 0:
         |           ___
         |       ___/ 2 \___    flats parallel to u;                        |  arm 1 at θ + 90°
         |      / 3 \___/ 1 \   ring 1 starts at 30°                        |
         |      \___/ 0 \___/   and runs                           ---------*---------  arm 0 at θ
         |      / 4 \___/ 6 \   counter-clockwise                           |
         |      \___/ 5 \___/                                               |
         |          \___/
         +----------------------------------------------------------------------> u

- Angles are in radians, counter-clockwise from the +u axis of the shape plane.
- ``rotation`` turns the whole aperture about its ``centre``; ``centre`` shifts it.
- Arm k of ``spiders=n`` points at ``rotation + 2πk/n``; a sequence of angles
  is measured from ``rotation``. An arm's centre line passes ``spider_offset``
  to the right of the centre (right of its own direction); it starts half a
  width behind its foot point, so that arms meeting at the centre fill it.
- ``arms`` adds arms as a user of other optics tools gives them: each is
  ``(start, end, width)`` (a band from point to point, flat ends) or
  ``(point, angle, width)`` (from the point outwards, past the pupil), in the
  shape plane, not turned by ``rotation``.
- Segment ids: 0 is the central segment, ring 1 holds 1 to 6, ring 2 holds 7
  to 18, each ring starting at ``rotation + 30°`` and running counter-clockwise.
"""

from __future__ import annotations

import functools
from collections.abc import Iterable
from typing import Sequence, Union

import numpy as np

from .. import _checks, _engine
from .._fp import in_default_fp_env
from .._types import Pair
from ..regions.layers import Segment
from ..regions.raster import coverage
from ..regions.values import Band, Disc, Region, RegularPolygon, blank, polygon_of_block, union
from .arms import given_arms, spider_arms
from .poses import FittedPoses, SegmentPoses, fitted_poses
from .segments import lattice_ids, lattice_rings
from ..targets.grid import Grid
from ..targets.pixels import Pixels

Target = Union[Grid, Pixels]
# A number of evenly spaced arms, or their angles; one value for every arm, or one per arm.
Spiders = Union[int, Sequence[float]]
PerArm = Union[float, Sequence[float]]
# Arms given by their ends or by a point and an angle: (start, end, width) or (point, angle, width).
Arms = Sequence[tuple]


# -- primitives -----------------------------------------------------------------------------

@in_default_fp_env
def band(target: Target, start: Pair, end: Pair, width: float, *, out: np.ndarray | None = None,
         threads: int | None = None) -> np.ndarray:
    """Exact coverage of a rectangle: the band of `width` whose centre line runs from `start` to `end`.

    Unlike `strut`, a band may have any width beside the pixel footprint and its
    ends are exact straight cuts, so it suits spider arms, wide struts and arms
    that end on a rim. Values are within 1e-12 of the exact coverage. Its
    region is ``gorvel.Band(start, end, width)``.

    Parameters
    ----------
    target : Grid or Pixels
    start, end : (float, float)
        The ends of the band's centre line in the shape plane (distinct).
    width : float
        Positive.
    out : ndarray of float64, optional
    threads : int, optional
        Worker threads (default: every CPU this process may use).
    """
    return coverage(target, Band(start, end, width), out=out, threads=threads)


@in_default_fp_env
def regular_polygon(target: Target, sides: int, radius: float, *, centre: Pair = (0.0, 0.0), rotation: float = 0.0,
                    out: np.ndarray | None = None, threads: int | None = None) -> np.ndarray:
    """Exact coverage of a regular polygon: ``gorvel.RegularPolygon(sides, radius, centre, rotation)``.

    Parameters
    ----------
    target : Grid or Pixels
    sides : int
        Number of sides, at least 3.
    radius : float
        Circumradius (centre to vertex), >= 0, in the units of the shape plane.
    centre : (float, float)
    rotation : float
        Angle of the first vertex (radians, counter-clockwise from +u).
    out : ndarray of float64, optional
    threads : int, optional
        Worker threads (default: every CPU this process may use).
    """
    return coverage(target, RegularPolygon(sides, radius, centre, rotation), out=out, threads=threads)


# -- obscured circular pupils -----------------------------------------------------------------

@in_default_fp_env
def obscured_pupil_region(radius: float, *, obscuration: float = 0.0, spiders: Spiders = 0,
                          spider_width: PerArm = 0.0, spider_offset: PerArm = 0.0, arms: Arms = (),
                          centre: Pair = (0.0, 0.0), rotation: float = 0.0) -> Region:
    """The region of `obscured_pupil`: ``Disc(radius) - Disc(obscuration) - arms``, about `centre`."""
    big = _checks.positive("radius", radius)
    small = _checks.non_negative("obscuration", obscuration)
    if small >= big:
        raise ValueError(f"obscuration must be smaller than radius ({big!r}), got {small!r}")
    c = _checks.point("centre", centre)
    turn = _checks.angle("rotation", rotation)
    reach = 2.0 * big
    blocked = spider_arms(spiders, spider_width, spider_offset, c, turn, reach) + given_arms(arms, reach)
    if small > 0.0:
        blocked.insert(0, blank(Disc)._write(small, c))
    pupil = blank(Disc)._write(big, c)
    return pupil - union(blocked) if blocked else pupil


@in_default_fp_env
def obscured_pupil(target: Target, radius: float, *, obscuration: float = 0.0, spiders: Spiders = 0,
                   spider_width: PerArm = 0.0, spider_offset: PerArm = 0.0, arms: Arms = (),
                   centre: Pair = (0.0, 0.0), rotation: float = 0.0, out: np.ndarray | None = None,
                   threads: int | None = None) -> np.ndarray:
    """Transmission of a circular pupil with a central obscuration and spider arms, exact everywhere.

    ``Disc(radius) - Disc(obscuration) - arms``: overlapping arms count once,
    and every pixel, at the rim, at the obscuration's edge and where an arm
    meets either, gets the exact area of its footprint inside the pupil
    (within 1e-12, tested against an exact clip computed independently in
    extended precision). `obscured_pupil_region` gives the region itself.

    Parameters
    ----------
    target : Grid or Pixels
    radius : float
        Pupil radius, positive (units of the shape plane).
    obscuration : float
        Radius of the central obscuration, 0 <= obscuration < radius.
    spiders : int or sequence of float
        Number of evenly spaced arms (the first at `rotation`; at most
        65536), or the arms' angles in radians measured from `rotation`.
    spider_width, spider_offset : float or sequence of float
        Width of each arm (positive), and how far its centre line passes to the
        right of the centre (signed), in the units of the shape plane.
    arms : sequence of (start, end, width) or (point, angle, width)
        More arms, in the shape plane (see the module's notes).
    centre : (float, float)
    rotation : float
        Radians, counter-clockwise.
    out : ndarray of float64, optional
    threads : int, optional
        Worker threads (default: every CPU this process may use).
    """
    region = obscured_pupil_region.__wrapped__(radius, obscuration=obscuration, spiders=spiders,
                                               spider_width=spider_width, spider_offset=spider_offset, arms=arms,
                                               centre=centre, rotation=rotation)
    return coverage(target, region, out=out, threads=threads)


# -- hexagonal segmented pupils ---------------------------------------------------------------

@in_default_fp_env
def hex_segments(flat_to_flat: float, rings: int, gap: float, *, missing: Iterable[int] = (),
                 centre: Pair = (0.0, 0.0), rotation: float = 0.0) -> list[Segment]:
    """The segments of a hexagonal segmented pupil, ring by ring (see the module's picture).

    Parameters
    ----------
    flat_to_flat : float
        Size of each segment across its flats, positive (units of the shape plane).
    rings : int
        Rings around the central segment, 0 to 1000 (0: the central segment alone).
    gap : float
        Width of the gap between neighbouring segments, 0 <= gap.
    missing : sequence of int
        Ids of segments to leave out (0 for the central one).
    centre : (float, float)
    rotation : float
        Radians, counter-clockwise.
    """
    _, kept, block, _ = _hex_layout(flat_to_flat, rings, gap, missing, centre, rotation)
    # Each segment holds its own rows of the one array of all the hexagons.
    return [Segment(sid, ring, c, block[k]) for k, (sid, ring, c) in enumerate(kept)]


def _hex_layout(flat_to_flat, rings, gap, missing, centre, rotation):
    """The checked arguments of `hex_segments` ``(f, rings, gap, centre, rotation)``, its segments' ids,
    rings and centres, their vertices as one (segments, 6, 2) array, and whether those are all finite with
    no hexagon closed on itself (see `polygon_of_block`)."""
    f = _checks.positive("flat_to_flat", flat_to_flat)
    n = lattice_rings("rings", rings)
    g = _checks.non_negative("gap", gap)
    cu, cv = _checks.point("centre", centre)
    turn = _checks.angle("rotation", rotation)
    absent = lattice_ids("missing", missing, _engine.hex_segment_count(n))
    kept, block, open_rings = _engine.hex_layout(f, g, n, turn, cu, cv, absent)
    return (f, n, g, (cu, cv), turn), kept, block, open_rings


@in_default_fp_env
def segmented_pupil_region(flat_to_flat: float, rings: int, gap: float, *, missing: Iterable[int] = (),
                           segments: Iterable[int] | None = None, spiders: Spiders = 0, spider_width: PerArm = 0.0,
                           spider_offset: PerArm = 0.0, arms: Arms = (), centre: Pair = (0.0, 0.0),
                           rotation: float = 0.0, poses: SegmentPoses | None = None) -> Region:
    """The region of `segmented_pupil`: the segments (one even-odd polygon of hexagons, or with `poses` the
    union of the moved ones) less the arms."""
    kept, block, open_rings, fitted, blocked = _segmented_parts(flat_to_flat, rings, gap, missing, segments, spiders,
                                                                spider_width, spider_offset, arms, centre, rotation,
                                                                poses)
    if fitted is None or fitted.moves_nothing():
        # Segments never overlap: by the even-odd rule, hexagons that share an edge fill it without a seam.
        pupil = polygon_of_block(block, open_rings) if len(block) else union()
    else:
        # Moved segments may overlap: each one its own polygon, and their union.
        pupil = union(_posed_segments(kept, block, fitted))
    return pupil - union(blocked) if blocked else pupil


@in_default_fp_env
def segmented_pupil_segments(flat_to_flat: float, rings: int, gap: float, *, missing: Iterable[int] = (),
                             segments: Iterable[int] | None = None, spiders: Spiders = 0,
                             spider_width: PerArm = 0.0, spider_offset: PerArm = 0.0, arms: Arms = (),
                             centre: Pair = (0.0, 0.0), rotation: float = 0.0,
                             poses: SegmentPoses | None = None) -> list[Region]:
    """Each segment of `segmented_pupil` (same arguments) as its own region, the arms taken out, in id order.

    Where the segments do not overlap, their coverage (`gorvel.segment_layers`)
    adds up to the pupil's to rounding; ``missing`` flags of `poses` leave
    segments out of the list.
    """
    kept, block, open_rings, fitted, blocked = _segmented_parts(flat_to_flat, rings, gap, missing, segments, spiders,
                                                                spider_width, spider_offset, arms, centre, rotation,
                                                                poses)
    if fitted is None:
        fitted = fitted_poses(SegmentPoses(), len(kept))
    cut = union(blocked) if blocked else None
    return [s - cut if cut is not None else s for s in _posed_segments(kept, block, fitted)]


def _segmented_parts(flat_to_flat, rings, gap, missing, segments, spiders, spider_width, spider_offset, arms,
                     centre, rotation, poses):
    """The checked layout of `segmented_pupil_region`: the kept segments (id, ring, centre) and their vertex
    block (both cut to `segments`), whether the block is its own open rings, the fitted poses (None without)
    over those segments, and the arms."""
    (f, n, g, c, turn), kept, block, open_rings = _hex_layout(flat_to_flat, rings, gap, missing, centre, rotation)
    fitted = fitted_poses(poses, len(kept))
    if segments is not None:
        ids = {sid for sid, _, _ in kept}
        wanted = set()
        for k, sid in enumerate(_checks.ids("segments", segments)):
            if sid not in ids:
                raise ValueError(f"segments[{k}] = {sid} is not a segment of this pupil")
            wanted.add(sid)
        chosen = [k for k, (sid, _, _) in enumerate(kept) if sid in wanted]
        block, kept = block[chosen], [kept[k] for k in chosen]
        if fitted is not None:
            fitted = FittedPoses(**{name: getattr(fitted, name)[chosen] for name in FittedPoses.__slots__})
    # Past the outermost segment's corners, whatever the rotation.
    reach = 2.0 * (n + 1) * (f + g)
    blocked = spider_arms(spiders, spider_width, spider_offset, c, turn, reach) + given_arms(arms, reach)
    return kept, block, open_rings, fitted, blocked


def _posed_segments(kept: list, block: np.ndarray, poses: FittedPoses) -> list[Region]:
    """Each kept segment's hexagon, posed about its centre (the layout's), the missing ones left out."""
    return [poses.posed(k, polygon_of_block(block[k:k + 1].copy()), centre)
            for k, (_, _, centre) in enumerate(kept) if not poses.missing[k]]


@in_default_fp_env
def segmented_pupil(target: Target, flat_to_flat: float, rings: int, gap: float, *, missing: Iterable[int] = (),
                    segments: Iterable[int] | None = None, spiders: Spiders = 0, spider_width: PerArm = 0.0,
                    spider_offset: PerArm = 0.0, arms: Arms = (), centre: Pair = (0.0, 0.0), rotation: float = 0.0,
                    poses: SegmentPoses | None = None, out: np.ndarray | None = None,
                    threads: int | None = None) -> np.ndarray:
    """Exact coverage of a hexagonal segmented pupil, optionally crossed by spider arms.

    The segments are those of `hex_segments` with the same arguments; give
    `segments` (ids) to keep only some of them, e.g. ``segments=[7]`` for one
    segment's mask. Arms start at `centre` as for `obscured_pupil` and run
    past the outermost segment; `arms` adds arms given by their ends or by a
    point and an angle. `segmented_pupil_region` gives the region, to compose
    further (``- gorvel.Disc(r)`` for a central obscuration).

    Every value is within 1e-12 of the exact fraction of the footprint
    inside the segments less the arms, and the values add up to the
    segments' area to 1e-12 relative.

    Parameters
    ----------
    target : Grid or Pixels
    flat_to_flat, rings, gap, missing, centre, rotation
        As for `hex_segments` (lengths in the units of the shape plane,
        `rotation` in radians).
    segments : sequence of int, optional
        Ids of the segments to keep (default: all but `missing`).
    spiders, spider_width, spider_offset, arms
        As for `obscured_pupil`; the arms run past the outermost segment.
    poses : SegmentPoses, optional
        Per-segment errors over the segments of `hex_segments` (after
        `missing`, in id order): each hexagon scaled and clocked about its
        centre, then decentred, before the arms are taken out;
        `segmented_pupil_segments` gives the moved segments one by one.
    out : ndarray of float64, optional
    threads : int, optional
        Worker threads (default: every CPU this process may use).
    """
    region = segmented_pupil_region.__wrapped__(flat_to_flat, rings, gap, missing=missing, segments=segments,
                                                spiders=spiders, spider_width=spider_width,
                                                spider_offset=spider_offset, arms=arms, centre=centre,
                                                rotation=rotation, poses=poses)
    return coverage(target, region, out=out, threads=threads)
