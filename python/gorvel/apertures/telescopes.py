r"""Real telescope apertures by name, as exact regions.

Each function returns a region (`gorvel.regions`) of the entrance pupil in
metres, centred on the optical axis, so that ``gorvel.coverage(grid, elt())``
is exact at every rim, gap and arm. ``names()`` lists them; `aperture` gets one
by name.

Orientation (every function): u to the right, v up, angles counter-clockwise
from +u; ``rotation`` (radians) turns the whole aperture about the axis. The
first spider arm, where there are arms, points along the angle each docstring
gives (a test checks it). Hexagonal segments with ``rotation = 0`` have a
vertex at +u (flats parallel to u), as in `gorvel.hex_segments`.

Conventions of other pupil tools, converted: a hexagonal segment size given as
the circum-diameter (corner to corner) is ``flat_to_flat * 2 / sqrt(3)``; an
arm given by a start and an end point is ``segments.spider(atan2(dv, du),
width, start=start, length=hypot(du, dv))`` or ``gorvel.Band(start, end,
width)``.

Sources: every figure is cited in its function's docstring; where the pages
found are silent, the value is marked *chosen* (a plausible engineering value,
not a measured one). The collecting areas quoted are the sources'; the area
of the region itself is ``region.area`` (exact), and the docstrings give it to
four figures as computed here.
"""

from __future__ import annotations

import difflib
import math
from collections.abc import Iterable
from typing import Callable

from .. import _checks, _engine
from .._fp import in_default_fp_env
from ..regions.values import Disc, Ellipse, Region, union
from .arms import placed, uncut_spider
from .segments import hexagons, lattice_ids, pads

SQRT3 = math.sqrt(3.0)
_ORIGIN = (0.0, 0.0)


def _turned(region: Region, rotation: object) -> Region:
    return placed(region, _checks.finite("rotation", rotation))


def _arms(angles, width: float, radius: float, *, start=None, from_radius=None) -> list[Region]:
    """Arms at `angles` (degrees) past the rim `radius`, from the axis, a start point or a ring.

    Every aperture of the catalogue lies within its `radius`, so the arms need
    no disc to end them (`arms.uncut_spider`).
    """
    if from_radius is not None:
        return [uncut_spider(math.radians(a), width, radius, from_radius=from_radius) for a in angles]
    return [uncut_spider(math.radians(a), width, radius, start=_ORIGIN if start is None else start) for a in angles]


def _annulus(radius: float, obscured: float) -> Region:
    """The disc of `radius` less the central disc of radius `obscured` (none when it is 0)."""
    return Disc(radius) - Disc(obscured) if obscured > 0.0 else Disc(radius)


def _less(pupil: Region, blocked: list[Region]) -> Region:
    return pupil - union(blocked) if blocked else pupil


# -- monolithic, on-axis ---------------------------------------------------------------------------

@in_default_fp_env
def vlt(*, spiders: bool = True, obscuration: float = 1.116, spider_width: float = 0.04,
        rotation: float = 0.0) -> Region:
    """One VLT unit telescope (ESO, Paranal).

    - Diameter 8.2 m: the primary mirror (ESO, "The VLT 8.2-m Unit Telescope",
      www.ls.eso.org/sci/facilities/paranal/telescopes/ut/).
    - Central obscuration `obscuration` = 1.116 m, the secondary mirror
      ("the 1.1-metre M2", ESO image paranal-4840; the further figures are
      *chosen*).
    - Four spider arms of `spider_width` = 0.04 m (*chosen*) that do not pass
      through the centre: the M2 unit hangs from two points of its rim, and
      from each a pair of arms runs out to the primary's rim in a V of 101°
      (*chosen*). Arm 0 starts at (+obscuration/2, 0) and points at +50.5°,
      arm 1 at -50.5° from the same point; arms 2 and 3 start at
      (-obscuration/2, 0) and point at 180° ∓ 50.5°. Each arm's centre line
      passes ``obscuration/2 * sin(50.5°)`` from the axis.
    - Area: 51.24 m² with spiders (51.83 m² without); ESO quotes the primary's
      "surface of more than 50 m²" (press release eso9813): 52.81 m² for the
      8.2 m disc. The entrance pupil of the unit telescopes is set by M2 and
      is slightly smaller than the primary (8.0 m at Nasmyth, 8.12 m at
      Cassegrain, ESO VLT-SPE-ESO-10000-2723 as quoted in
      vortex-exoplanet/VIP#111): the 8.2 m primary is kept here.
    """
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    w = _checks.positive("spider_width", spider_width)
    pupil = _annulus(4.1, r_obs)
    blocked = []
    if _checks.flag("spiders", spiders):
        for side, angles in ((1.0, (50.5, -50.5)), (-1.0, (180.0 - 50.5, 180.0 + 50.5))):
            blocked += _arms(angles, w, 4.1, start=(side * r_obs, 0.0))
    return _turned(_less(pupil, blocked), rotation)


@in_default_fp_env
def subaru(*, spiders: bool = True, secondary: float = 1.265, spider_width: float = 0.22,
           rotation: float = 0.0) -> Region:
    """The Subaru telescope (NAOJ, Maunakea).

    - Diameter 8.2 m usable (8.3 m primary), collecting area 53 m²; secondary
      mirror diameters 1330, 1400 and 1265 mm for its several foci (Subaru
      Telescope infobox, after Iye et al. 2004, PASJ 56, 381).
    - Central obscuration `secondary` = 1.265 m (the smallest of the three;
      pass another).
    - Four radial spider arms of `spider_width` = 0.22 m (*chosen*: the
      sources found are silent), arm 0 at 45°, then every 90°.
    - Area: 48.50 m² with spiders (51.57 m² without); the quoted 53 m² is that
      of the full 8.2 m disc (52.81 m²).
    """
    r_obs = _checks.non_negative("secondary", secondary) * 0.5
    w = _checks.positive("spider_width", spider_width)
    pupil = _annulus(4.1, r_obs)
    blocked = _arms((45.0, 135.0, 225.0, 315.0), w, 4.1) if _checks.flag("spiders", spiders) else []
    return _turned(_less(pupil, blocked), rotation)


@in_default_fp_env
def magellan(*, spiders: bool = True, obscuration: float = 1.8, spider_width: float = 0.04,
             rotation: float = 0.0) -> Region:
    """One of the 6.5 m Magellan telescopes (Baade or Clay, Las Campanas).

    - Diameter 6.5 m (Las Campanas Observatory, lco.cl, "Magellan Telescopes").
    - Central obscuration `obscuration` = 1.8 m: the f/11 Gregorian secondary
      is "just under 1.8 m" across (cosmos-indirekt.de, "Magellan (Teleskope)").
    - Four radial spider arms of `spider_width` = 0.04 m (*chosen*), arm 0 at
      45°, then every 90°.
    - Area: 30.26 m² with spiders (30.67 m² without); no collecting area is quoted.
    """
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    w = _checks.positive("spider_width", spider_width)
    pupil = _annulus(3.25, r_obs)
    blocked = _arms((45.0, 135.0, 225.0, 315.0), w, 3.25) if _checks.flag("spiders", spiders) else []
    return _turned(_less(pupil, blocked), rotation)


@in_default_fp_env
def hale(*, spiders: bool = True, obscuration: float = 1.83, spider_width: float = 0.05,
         rotation: float = 0.0) -> Region:
    """The 200-inch Hale telescope (Palomar).

    - Diameter 200 inches = 5.08 m (Palomar Observatory, "The 200-inch
      (5.1-meter) Hale Telescope", sites.astro.caltech.edu/palomar).
    - Central obscuration `obscuration` = 1.83 m, the 72-inch prime-focus cage
      (*chosen*: the pages found give no figure).
    - Four radial spider arms of `spider_width` = 0.05 m (*chosen*), arm 0 at
      0°, then every 90°.
    - Area: 17.31 m² with spiders (17.62 m² without); no collecting area is quoted.
    """
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    w = _checks.positive("spider_width", spider_width)
    pupil = _annulus(2.54, r_obs)
    blocked = _arms((0.0, 90.0, 180.0, 270.0), w, 2.54) if _checks.flag("spiders", spiders) else []
    return _turned(_less(pupil, blocked), rotation)


@in_default_fp_env
def hst(*, spiders: bool = True, mirror_pads: bool = True, obscuration: float = 0.792,
        spider_width: float = 0.0264, rotation: float = 0.0) -> Region:
    """The Hubble Space Telescope's optical telescope assembly.

    - Diameter 2.4 m (NASA, "Hubble Space Telescope Optical Telescope
      Assembly", science.nasa.gov), secondary mirror 0.3 m.
    - Central obscuration `obscuration` = 0.792 m: the secondary's baffle, 0.33
      of the diameter (*chosen*: the pages found give the mirror's 0.3 m, not
      its shadow).
    - Four radial spider arms of `spider_width` = 0.0264 m (*chosen*), arm 0
      at 0° (+u), then every 90°.
    - Three primary-mirror pads (`mirror_pads`), discs of 0.156 m diameter
      whose centres lie 1.0705 m from the axis at 90°, 210° and 330° (*chosen*).
    - Area: 3.893 m² with spiders and pads (4.031 m² without either, 4.524 m²
      the unobscured 2.4 m disc); no collecting area is quoted.
    """
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    w = _checks.positive("spider_width", spider_width)
    pupil = _annulus(1.2, r_obs)
    blocked = _arms((0.0, 90.0, 180.0, 270.0), w, 1.2) if _checks.flag("spiders", spiders) else []
    if _checks.flag("mirror_pads", mirror_pads):
        blocked.append(pads(0.156, 1.0705, [math.radians(a) for a in (90.0, 210.0, 330.0)]))
    return _turned(_less(pupil, blocked), rotation)


@in_default_fp_env
def roman(*, spiders: bool = True, obscuration: float = 0.768, spider_width: float = 0.1,
          rotation: float = 0.0) -> Region:
    """The Nancy Grace Roman Space Telescope.

    - Primary mirror 2.4 m (NASA/GSFC, "Primary mirror for NASA's Roman Space
      Telescope completed", 2020), stopped down to an entrance pupil of
      2.36 m by an aperture stop (Roman parameter reference,
      roman.ipac.caltech.edu/sims/Param_db.html, confirmed by STScI in
      spacetelescope/roman-technical-information, 2024): the pupil here is
      the 2.36 m disc.
    - Central obscuration `obscuration` = 0.768 m (*chosen*: the pages found
      are silent).
    - Six secondary-support struts of `spider_width` = 0.1 m (*chosen*),
      radial from the axis, arm 0 at 90° (+v), then every 60°.
    - Area: 3.433 m² (3.911 m² without struts, 4.374 m² the unobscured 2.36 m
      disc); no collecting area is quoted.
    """
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    w = _checks.positive("spider_width", spider_width)
    pupil = _annulus(1.18, r_obs)
    blocked = _arms([90.0 + 60.0 * k for k in range(6)], w, 1.18) if _checks.flag("spiders", spiders) else []
    return _turned(_less(pupil, blocked), rotation)


@in_default_fp_env
def habex(*, rotation: float = 0.0) -> Region:
    """HabEx, the 4 m off-axis concept (NASA/JPL HabEx Final Report, 2019; Kuan et al., Proc. SPIE 10698, 106980Q).

    - Diameter 4 m, an unobscured monolith (off-axis: no secondary and no
      arms in the beam).
    - Area: 12.57 m² (π · 2², to the last bit).
    - `rotation` is accepted for a uniform interface; a disc does not change.
    """
    return _turned(Disc(2.0), rotation)


# -- segmented ----------------------------------------------------------------------------------------

@in_default_fp_env
def keck(*, spiders: bool = True, gap: float = 0.003, missing: Iterable[int] = (),
         spider_width: float = 0.0254, rotation: float = 0.0) -> Region:
    """One of the two Keck telescopes (W. M. Keck Observatory, Maunakea).

    - 36 hexagonal segments (Keck Observatory; britannica.com, "Keck
      telescopes: primary mirror"), three rings about an empty centre.
    - Segment 1.8 m corner to corner, i.e. 1.5588 m flat to flat (*chosen*:
      the pages found give only "10 m" and 36 segments); `gap` = 3 mm
      (*chosen*). Envelope 10.95 m corner to corner.
    - Six spider arms of `spider_width` = 0.0254 m (*chosen*) along the gaps
      from the centre: arm 0 at 0°, then every 60° (three straight vanes
      through the axis).
    - `missing`: segment ids (`segments.hex_sites`: ring 1 holds 1-6, ring 2
      7-18, ring 3 19-36, counter-clockwise from 30°) to leave out.
    - Area: 74.95 m² with spiders (75.47 m² without); the 76 m² commonly
      quoted is the 36 segments of 1.8 m without gaps or arms (75.76 m²).
      Bounds 9.897 m (u) by 10.91 m (v).
    """
    g = _checks.non_negative("gap", gap)
    w = _checks.positive("spider_width", spider_width)
    pupil = _rings_of(1.8 * SQRT3 / 2.0 - g, g, 3, [0], missing)
    blocked = _arms([60.0 * k for k in range(6)], w, 6.0) if _checks.flag("spiders", spiders) else []
    return _turned(_less(pupil, blocked), rotation)


@in_default_fp_env
def jwst(*, spiders: bool = True, gap: float = 0.007, missing: Iterable[int] = (), spider_width: float = 0.1,
         rotation: float = 0.0) -> Region:
    """The James Webb Space Telescope.

    - 18 hexagonal segments of 1.32 m flat to flat, a 6.6 m primary, collecting
      area about 25 m² (ESA, "Telescope Mirror Blanks Completed", 2007;
      jameswebbtracker.com, "Webb Mirror Beauty"); two rings about an empty
      centre. `gap` = 7 mm (*chosen*), taken out of the 1.32 m.
    - Three secondary-support struts of `spider_width` = 0.1 m (*chosen*): arm
      0 at 90° (+v, the vertical strut), arms 1 and 2 at 210° and 330°, all
      from the axis.
    - `missing`: segment ids (ring 1 holds 1-6, ring 2 7-18).
    - Area: 26.09 m² with struts (26.87 m² without, 27.16 m² for the 18
      hexagons of 1.32 m without gaps). The quoted figures, "approximately
      25 m²" (ESA; NASA) and 273 ft² = 25.4 m² (Discover, 2022), are 2.6 to
      4.2 % below the area with struts; the sources do not say
      what they leave out (a clear aperture inside each segment's edge, wider
      struts), so the geometry is kept to the published segment size and the
      difference stated. Bounds 6.089 m (u) by 6.593 m (v).
    """
    g = _checks.non_negative("gap", gap)
    w = _checks.positive("spider_width", spider_width)
    pupil = _rings_of(1.32 - g, g, 2, [0], missing)
    blocked = _arms((90.0, 210.0, 330.0), w, 4.0) if _checks.flag("spiders", spiders) else []
    return _turned(_less(pupil, blocked), rotation)


@in_default_fp_env
def luvoir_a(*, spiders: bool = True, gap: float = 0.006, missing: Iterable[int] = (),
             spider_width: float = 0.125, rotation: float = 0.0) -> Region:
    """LUVOIR-A, the 15 m on-axis concept (LUVOIR Final Report, NASA/GSFC 2019).

    - 15 m on-axis primary (the study's pages: "a 15-m diameter primary
      telescope aperture", on-axis three-mirror anastigmat).
    - 120 hexagonal segments of 1.15 m flat to flat: six rings less the
      central segment and ring 6's six corners (figures of the final report
      as commonly quoted; the pages found confirm only the 15 m). `gap` = 6 mm
      (*chosen*), taken out of the 1.15 m.
    - Three secondary-support struts of `spider_width` = 0.125 m (*chosen*):
      arm 0 at 90°, then 210° and 330°.
    - `missing`: further segment ids of the six-ring layout.
    - Area: 133.9 m² with struts (136.0 m² without). Bounds 13.27 m (u) by
      13.79 m (v): less than the quoted 15 m, which these segment figures do
      not reach; take them as indicative.
    """
    g = _checks.non_negative("gap", gap)
    w = _checks.positive("spider_width", spider_width)
    pupil = _rings_of(1.15 - g, g, 6, [0] + [_ring_corner(6, side) for side in range(6)], missing)
    blocked = _arms((90.0, 210.0, 330.0), w, 9.0) if _checks.flag("spiders", spiders) else []
    return _turned(_less(pupil, blocked), rotation)


@in_default_fp_env
def luvoir_b(*, gap: float = 0.006, missing: Iterable[int] = (), rotation: float = 0.0) -> Region:
    """LUVOIR-B, the 8 m off-axis concept (LUVOIR Final Report, NASA/GSFC 2019).

    - 8 m off-axis, unobscured primary (the study's pages: "an 8-m telescope
      aperture", "off-axis TMA"): no secondary and no arms in the beam.
    - 55 hexagonal segments of 0.955 m flat to flat: four rings less ring 4's
      six corners, the central segment kept (figures of the final report as
      commonly quoted; not confirmed by the pages found). `gap` = 6 mm
      (*chosen*), taken out of the 0.955 m.
    - Area: 42.90 m². Bounds 7.712 m (u) by 7.634 m (v).
    """
    g = _checks.non_negative("gap", gap)
    return _turned(_rings_of(0.955 - g, g, 4, [_ring_corner(4, side) for side in range(6)], missing), rotation)


def _rings_of(flat_to_flat: float, gap: float, rings: int, left_out: list[int], missing: object) -> Region:
    """The union of the hexagons of `rings` rings less the sites `left_out` and the caller's `missing`
    (segment ids of the lattice, `segments.hex_sites`)."""
    ids = lattice_ids("missing", missing, _engine.hex_segment_count(rings))
    return union(hexagons(flat_to_flat, gap, rings=rings, missing=left_out + sorted(ids)))


def _ring_corner(ring: int, side: int) -> int:
    """Id of the corner site of `ring` that starts side `side` (30° + 60° side)."""
    return 1 + 3 * (ring - 1) * ring + side * ring


@in_default_fp_env
def tmt(*, spiders: bool = True, gap: float = 0.0025, missing: Iterable[int] = (), secondary: float = 3.1,
        spider_width: float = 0.25, rotation: float = 0.0) -> Region:
    """The Thirty Meter Telescope.

    - 492 hexagonal segments of 1.44 m corner to corner (1.2471 m flat to flat)
      with 2.5 mm gaps (TMT International Observatory, "Artist Concept of TMT
      Primary Mirror", tmt.org/image/136): the lattice sites whose centres lie
      between 2.0 m and 14.5 m from the axis (*chosen* radii: they keep exactly
      492, the centre and ring 1 left out), an envelope of about 30 m.
    - Central obscuration `secondary` = 3.1 m, the secondary mirror (*chosen*).
    - Six radial spider arms of `spider_width` = 0.25 m (*chosen*), arm 0 at
      30°, then every 60°, from the secondary's rim.
    - `missing`: indices 0 to 491 into the 492 kept segments, in ring order
      (positions in that list, not the lattice's segment ids that `keck` takes).
    - Area: 641.2 m² with spiders and secondary (659.9 m² without arms,
      662.6 m² for the 492 regular hexagons of 1.44 m without gaps). The
      collecting area commonly quoted, 655 m², is 0.7 % under the segments
      alone: TMT's segments are "nominally" 1.44 m across the corners and,
      on the curved primary with uniform gaps, "cannot all be identical",
      varying by up to several millimetres under a radial scaling (Baffes
      et al., "Primary mirror segmentation studies for the Thirty Meter
      Telescope", Proc. SPIE 7018, 70180S, 2008); they come in 82 slightly
      different shapes (TMT International Observatory, "MSIT facility fully
      populated", tmt.org). Regular hexagons do not follow that; regular
      segments of 1.4346 m across corners, less the gaps, would give 655 m². TMT also gives
      its area as "almost 10 times" Keck's and 144 times Hubble's (tmt.org,
      "Observatory"). Bounds 29.52 m (u) by 29.93 m (v).
    """
    g = _checks.non_negative("gap", gap)
    w = _checks.positive("spider_width", spider_width)
    r_obs = _checks.non_negative("secondary", secondary) * 0.5
    segs = hexagons(1.44 * SQRT3 / 2.0 - g, g, inner=2.0, outer=14.5)
    pupil = union(_without(segs, missing))
    blocked = [Disc(r_obs)] if r_obs > 0.0 else []
    if _checks.flag("spiders", spiders):
        blocked += _arms([30.0 + 60.0 * k for k in range(6)], w, 16.0, from_radius=r_obs)
    return _turned(_less(pupil, blocked), rotation)


@in_default_fp_env
def elt(*, spiders: bool = True, gap: float = 0.004, missing: Iterable[int] = (), obscuration: float = 11.1,
        spider_width: float = 0.5, rotation: float = 0.0) -> Region:
    """ESO's Extremely Large Telescope.

    - 798 hexagonal segments, a 39.3 m primary, collecting area 978 m² (ESO,
      "The ELT in numbers", eso.org/public/teles-instr/elt/elt_num/; ESO
      Supernova, "How do you build a 39-metre mirror?": the 798 segments
      "together have a collecting area of 978 m²"); segments 1.45 m wide (ESO
      announcement ann12013, "the 1.45-metre segments"; UK ELT pages,
      eelt.org.uk), taken as corner to corner: a lattice pitch of 1.2557 m,
      with 4 mm gaps taken out of it (ESO image telescope-prefocal-banner4).
    - Layout: the lattice sites whose centres lie between 4.0 m and 18.98 m
      from the axis (*chosen* radii: they keep exactly 798, and the outer
      corners then span 39.25 m, ESO's 39.3 m).
    - Central obstruction `obscuration` = 11.1 m, a disc (ESO, "E-ELT
      telescope design", eso.org/sci/facilities/eelt/telescope/design/: "a
      39-m diameter and a 11.1-m central obstruction"). With the layout above
      it shadows the innermost ring of segments whole: the pages found give
      no segment map, so the layout is kept to the published count and
      diameter and the obstruction applied to it.
    - Six radial spider arms of `spider_width` = 0.5 m (the secondary unit
      "is supported by six 50-cm wide spiders": abstract of a paper on the
      ELT's differential pistons, sigarra.up.pt, publication 721278), arm 0
      at 30° (*chosen*), then every 60°, from the axis.
    - `missing`: indices 0 to 797 into the 798 kept segments, in ring order
      (positions in that list, not the lattice's segment ids that `keck` takes).
    - Area: 995.3 m² (1038 m² without the obstruction, 1083 m² without it or
      the arms); bounds 38.42 m (u) by 38.92 m (v). ESO's 978 m² cannot be
      reached from ESO's own figures: 798 regular hexagons 1.45 m across
      corners are 1090 m² without gaps, and only 1.374 m across corners (a
      1.2256 m² segment) would give 978 m²; the 1.7 % left is not explained
      by the sources found.
    """
    g = _checks.non_negative("gap", gap)
    w = _checks.positive("spider_width", spider_width)
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    segs = hexagons(1.45 * SQRT3 / 2.0 - g, g, inner=4.0, outer=18.98)
    pupil = union(_without(segs, missing))
    blocked = [Disc(r_obs)] if r_obs > 0.0 else []
    if _checks.flag("spiders", spiders):
        blocked += _arms([30.0 + 60.0 * k for k in range(6)], w, 21.0)
    return _turned(_less(pupil, blocked), rotation)


def _without(segments: list[Region], missing: object) -> list[Region]:
    """`segments` less those at the caller's `missing` indices into the list (not lattice ids)."""
    drop = lattice_ids("missing", missing, len(segments), "a segment index")
    return [s for i, s in enumerate(segments) if i not in drop]


@in_default_fp_env
def gmt(*, secondary: float = 3.2, segment: float = 8.365, projected: bool = True, rotation: float = 0.0) -> Region:
    """The Giant Magellan Telescope (seven circular segments).

    - Seven 8.4 m circular segments, 25.448 m overall, secondary 3.2 m,
      collecting area 368 m² (GMTO, "Primary Mirrors", giantmagellan.org:
      "a 25.4 meters wide light-collecting surface", "368 square meters";
      Giant Magellan Telescope infobox); "a collecting area equal to a filled
      aperture 21.9 meter telescope" (Johns, Proc. SPIE 6267, 626729, 2006).
    - Each segment's optical diameter `segment` = 8.365 m (*chosen*: the
      polished clear aperture inside the 8.4 m blank's edge; with 8.4 m neither
      published area is reached).
    - The six outer segments sit at 30° + 60°k on the parent paraboloid of
      vertex radius R1 = 36.0 m (GMT optical design: f/0.7 primary,
      R1 = 36.0 m), each tilted by the paraboloid's slope atan(r / R1) at its
      centre r: seen along the axis (`projected`, the default) each is an
      ellipse whose radial semi-axis is foreshortened by the cosine of that
      tilt (13.5°); with ``projected=False`` they are discs, as seen along
      each one's own axis. Their centres lie where the outer rims span the
      published 25.448 m (*chosen*: 8.657 m from the axis projected, 8.542 m
      not).
    - The central segment is shadowed by the secondary, `secondary` = 3.2 m.
    - No arms: the secondary's support is not modelled (*chosen*).
    - Area: 367.5 m² (``projected=True``), GMTO's 368 m²; 376.7 m² with
      ``projected=False``, the filled 21.9 m aperture of Johns (2006). Bounds
      23.19 m (u) by 25.45 m (v).
    """
    r_obs = _checks.non_negative("secondary", secondary) * 0.5
    a = _checks.positive("segment", segment) * 0.5
    # The tilt of an outer segment is the parent paraboloid's slope r / R1 at its centre r, and r is where the
    # foreshortened rim reaches the 12.724 m half-envelope: r = 12.724 - a cos(atan(r / R1)), a contraction
    # (factor below 0.03) that a fixed number of steps settles to the last bit.
    foreshorten = _checks.flag("projected", projected)
    reach, shrink = 12.724 - a, 1.0
    for _ in range(20 if foreshorten else 0):
        shrink = math.cos(math.atan(reach / 36.0))
        reach = 12.724 - a * shrink
    pupil = [Disc(a)]
    for k in range(6):
        t = math.radians(30.0 + 60.0 * k)
        pupil.append(Ellipse((a * shrink, a), (reach * math.cos(t), reach * math.sin(t)), t))
    pupil = union(pupil)
    return _turned(pupil - Disc(r_obs) if r_obs > 0.0 else pupil, rotation)


# -- the catalogue -------------------------------------------------------------------------------------

_CATALOGUE: dict[str, Callable[..., Region]] = {
    "elt": elt, "gmt": gmt, "habex": habex, "hale": hale, "hst": hst, "jwst": jwst, "keck": keck,
    "luvoir_a": luvoir_a, "luvoir_b": luvoir_b, "magellan": magellan, "roman": roman, "subaru": subaru,
    "tmt": tmt, "vlt": vlt,
}


def names() -> list[str]:
    """The catalogue's aperture names, sorted: ``aperture(name)`` builds each."""
    return sorted(_CATALOGUE)


@in_default_fp_env
def aperture(name: str, **options: object) -> Region:
    """The aperture called `name` (case-insensitive, ``-`` read as ``_``), with its function's `options`."""
    if not isinstance(name, str):
        raise TypeError(f"name must be a str, got {type(name).__name__}")
    key = name.strip().lower().replace("-", "_")
    if key not in _CATALOGUE:
        close = difflib.get_close_matches(key, names(), n=3, cutoff=0.5)
        hint = f"; did you mean {', '.join(close)}?" if close else ""
        raise ValueError(f"unknown aperture {name!r}{hint} (known: {', '.join(names())})")
    return _CATALOGUE[key](**options)
