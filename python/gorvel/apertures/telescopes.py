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

Segment errors: the segmented apertures (`keck`, `jwst`, `luvoir_a`,
`luvoir_b`, `tmt`, `elt` and `gmt`) take ``poses=gorvel.SegmentPoses(...)``,
one value per segment of the full layout (the segments before `missing`,
in the order of `segments`), each segment scaled and clocked about its own
centre and decentred before the arms are taken out. ``segments(name,
**options)`` gives each segment as its own region (the segment less the
aperture's obscuration and arms), whose layers (`gorvel.segment_layers`)
add up to the aperture's coverage.

Sources: every figure is cited in its function's docstring; where the pages
found are silent, the value is marked *chosen* (a plausible engineering value,
not a measured one). The collecting areas quoted are the sources'; the area
of the region itself is ``region.area`` (exact), and the docstrings give it to
four figures as computed here.
"""

from __future__ import annotations

import difflib
import inspect
import math
from collections.abc import Iterable
from typing import Callable

from .. import _checks, _engine
from .._fp import in_default_fp_env
from ..regions.values import Band, Disc, Ellipse, Polygon, Region, RegularPolygon, union
from .arms import placed, uncut_spider
from .poses import SegmentPoses, fitted_poses
from .segments import hex_sites, hexagon_layout, lattice_ids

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


# A segmented aperture's parts: its segments (posed, in order, missing ones left out), what blocks them (an
# obscuration, arms) and the caller's rotation of the whole.
_Parts = tuple[list[Region], list[Region], object]


def _whole(segs: list[Region], blocked: list[Region], rotation: object) -> Region:
    """The aperture of its parts: the union of the segments less the blockers, turned."""
    return _turned(_less(union(segs), blocked), rotation)


# -- monolithic, on-axis ---------------------------------------------------------------------------

@in_default_fp_env
def vlt(*, spiders: bool = True, obscuration: float = 1.116, spider_width: float = 0.04,
        rotation: float = 0.0) -> Region:
    """One VLT unit telescope (ESO, Paranal).

    - Diameter 8.2 m: the primary mirror (ESO, "The VLT 8.2-m Unit Telescope",
      www.ls.eso.org/sci/facilities/paranal/telescopes/ut/).
    - Central obscuration `obscuration` = 1.116 m, the secondary mirror unit,
      and the spiders as the ERIS pupil documentation draws them
      (VLT-SPE-AES-11310-0006, as tabulated in hcipy's VLT aperture): four arms
      of `spider_width` = 0.040 m in two V's of 101°, each arm's centre line
      0.4045 m from the axis. The M2 unit hangs from two points on the
      diagonal, at 45° and 225°, 0.4045 m / sin(50.5°) = 0.5243 m from the
      axis; from the one at 45° the arms point at 45° ∓ 50.5° (-5.5° and
      95.5°, reaching the rim near +u and +v), from the one at 225° at
      225° ∓ 50.5°.
    - Area: 51.24 m² with spiders (51.83 m² without); ESO quotes the primary's
      "surface of more than 50 m²" (press release eso9813): 52.81 m² for the
      8.2 m disc. The entrance pupil of the unit telescopes is set by M2 and
      is slightly smaller than the primary (8.0 m at Nasmyth, 8.12 m at
      Cassegrain, ESO VLT-SPE-ESO-10000-2723 as quoted in
      vortex-exoplanet/VIP#111; hcipy's UT1-3 take the 8.0 m): the 8.2 m
      primary is kept here.
    """
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    w = _checks.positive("spider_width", spider_width)
    pupil = _annulus(4.1, r_obs)
    blocked = []
    if _checks.flag("spiders", spiders):
        for corner in (45.0, 225.0):
            start = (_VLT_HANG * math.cos(math.radians(corner)), _VLT_HANG * math.sin(math.radians(corner)))
            blocked += _arms((corner - _VLT_HALF_V, corner + _VLT_HALF_V), w, 4.1, start=start)
    return _turned(_less(pupil, blocked), rotation)


# The VLT's spiders (ERIS pupil documentation): half the V's 101°, and the distance from the axis of the
# points the arms leave, where each arm's centre line passes 0.4045 m from the axis.
_VLT_HALF_V = 50.5
_VLT_HANG = 0.4045 / math.sin(math.radians(_VLT_HALF_V))


_SUBARU_STYLES = {
    # style: (pupil diameter, default central obscuration), metres.
    "telescope": (8.2, 1.265),
    "nasmyth_ir": (7.95, 0.307 * 7.95),
}


@in_default_fp_env
def subaru(*, style: str = "telescope", spiders: bool = True, secondary: float | None = None,
           spider_width: float = 0.184, rotation: float = 0.0) -> Region:
    """The Subaru telescope (NAOJ, Maunakea).

    - Diameter 8.2 m usable (8.3 m primary), collecting area 53 m²; secondary
      mirror diameters 1330, 1400 and 1265 mm for its several foci (Subaru
      Telescope infobox, after Iye et al. 2004, PASJ 56, 381).
    - Central obscuration `secondary`: by default 1.265 m (the smallest of
      the three; pass another).
    - Four spider arms of `spider_width` = 0.184 m that do not pass through
      the centre, from the Nasmyth-IR pupil (J. Lozi, private communication,
      as hcipy's ``make_subaru_aperture`` gives it): arms 0 and 1 start at
      (+0.659 m, 0) and point at ±51.75°, arms 2 and 3 start at (-0.659 m, 0)
      and point at 180° ∓ 51.75°.
    - ``style="nasmyth_ir"``: that pupil as the IR instruments see it
      (hcipy's), 7.95 m across with a central obscuration of 0.307 of it
      (2.441 m); the arms are the same. Area 42.87 m².
    - Area: 48.88 m² with spiders (51.55 m² without); the quoted 53 m² is that
      of the full 8.2 m disc (52.81 m²).
    """
    if not isinstance(style, str):
        raise TypeError(f"style must be a str, got {type(style).__name__}")
    if style not in _SUBARU_STYLES:
        raise ValueError(f"style must be one of {', '.join(sorted(_SUBARU_STYLES))}, got {style!r}")
    diameter, obscured = _SUBARU_STYLES[style]
    r_obs = (obscured if secondary is None else _checks.non_negative("secondary", secondary)) * 0.5
    w = _checks.positive("spider_width", spider_width)
    pupil = _annulus(0.5 * diameter, r_obs)
    blocked = []
    if _checks.flag("spiders", spiders):
        for side, angles in ((1.0, (51.75, -51.75)), (-1.0, (180.0 - 51.75, 180.0 + 51.75))):
            blocked += _arms(angles, w, 0.5 * diameter, start=(side * 0.659, 0.0))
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
def hale(*, spiders: bool = True, obscuration: float = 1.86, spider_width: float = 0.048,
         rotation: float = 0.0) -> Region:
    """The 200-inch Hale telescope (Palomar).

    - Diameter 200 inches = 5.08 m (Palomar Observatory, "The 200-inch
      (5.1-meter) Hale Telescope", sites.astro.caltech.edu/palomar).
    - Central obscuration `obscuration` = 1.86 m, four radial spider arms of
      `spider_width` = 0.048 m, arm 0 at 0°, then every 90°, and where they
      meet the obscuration the attachments: two bars 0.12 m wide through the
      axis, along u and v, reaching 0.0932 m past its rim. All from the
      measured pupil of Galicher et al., "Minimization of non-common path
      aberrations at the Palomar telescope using a self-coherent camera",
      A&A 631, A143 (2019), Figure 2, as hcipy's ``make_hale_aperture``
      gives it; the attachments go with `spiders`.
    - Area: 17.21 m² with spiders (17.55 m² without); no collecting area is quoted.
    """
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    w = _checks.positive("spider_width", spider_width)
    pupil = _annulus(2.54, r_obs)
    blocked = []
    if _checks.flag("spiders", spiders):
        reach = r_obs + 0.0932
        blocked = _arms((0.0, 90.0, 180.0, 270.0), w, 2.54) + [
            Band((-reach, 0.0), (reach, 0.0), 0.12), Band((0.0, -reach), (0.0, reach), 0.12)]
    return _turned(_less(pupil, blocked), rotation)


# Centres of HST's primary-mirror pads in diameters (TinyTim's V2 and V3 halved, V2 turned to -u).
_HST_PADS = ((0.0, 0.44605), (-0.37775, -0.23075), (0.3803, -0.2282))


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
    - Three primary-mirror pads (`mirror_pads`), discs of 0.065 of the
      diameter (0.156 m) centred at (0, 0.44605), (-0.37775, -0.23075) and
      (0.3803, -0.2282) diameters from the axis: TinyTim's pupil (Krist,
      Hook and Stoehr, "20 years of Hubble Space Telescope optical modelling
      using Tiny Tim", Proc. SPIE 8127, 2011, as hcipy's
      ``make_hst_aperture`` gives it, V2 to -u and V3 to +v).
    - Area: 3.893 m² with spiders and pads (4.031 m² without either, 4.524 m²
      the unobscured 2.4 m disc); no collecting area is quoted.
    """
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    w = _checks.positive("spider_width", spider_width)
    pupil = _annulus(1.2, r_obs)
    blocked = _arms((0.0, 90.0, 180.0, 270.0), w, 1.2) if _checks.flag("spiders", spiders) else []
    if _checks.flag("mirror_pads", mirror_pads):
        blocked.append(union([Disc(0.078, (2.4 * u, 2.4 * v)) for u, v in _HST_PADS]))
    return _turned(_less(pupil, blocked), rotation)


# Roman's struts as fitted to GSFC's pupil CGI-20200513 (units: 1/8054.5 of the pupil diameter, the fit's
# own pixels): each strut's inner and outer end points (u1, v1, u2, v2) and its width.
_ROMAN_STRUTS = (
    (843.9, 550.85, 1579.9, 3866.85, 257.0), (728.0, 580.35, 3988.0, -511.65, 259.0),
    (47.5, -970.65, 2429.7, -3214.65, 258.0), (-192.0, -1097.15, -2484.0, -3256.15, 258.0),
    (-676.0, 605.55, -3988.0, -504.45, 259.0), (-816.65, 458.85, -1572.65, 3866.85, 257.0),
)
_ROMAN_UNIT = 8054.5


@in_default_fp_env
def roman(*, spiders: bool = True, obscuration: float | None = None, spider_width: float | None = None,
          rotation: float = 0.0) -> Region:
    """The Nancy Grace Roman Space Telescope.

    - Primary mirror 2.4 m (NASA/GSFC, "Primary mirror for NASA's Roman Space
      Telescope completed", 2020), stopped down to an entrance pupil of
      2.36 m by an aperture stop (Roman parameter reference,
      roman.ipac.caltech.edu/sims/Param_db.html, confirmed by STScI in
      spacetelescope/roman-technical-information, 2024): the pupil here is
      the 2.36 m disc.
    - Struts and secondary from the fit of ellipses and rectangles to GSFC's
      pupil "CGI-20200513" (S. Rohrbach, GSFC; fit by A. J. Riggs and
      D. Moody, JPL, as FALCO's ``falco_gen_pupil_Roman_CGI_20200513``
      gives it), in units of the pupil diameter: six struts about 0.032
      wide that are not radial; each leaves the secondary's rim well off
      the radius through its foot and runs out at 77.5°, 102.5°, -18.5°,
      198.5°, -43.3° and 223.3° (three pairs mirrored about the v axis),
      to the end points of the fit (`_ROMAN_STRUTS`).
    - Central obscuration `obscuration`: by default the fit's secondary,
      0.3029 of the diameter (0.7149 m); the fit's ellipse (radii 0.1502 and
      0.1515) and the three tabs where the struts meet it are taken as the
      disc of the larger radius, without the tabs.
    - `spider_width` (one width in metres for all six) overrides the fit's
      widths, 0.0753 to 0.0759 m.
    - Area: 3.577 m² (3.973 m² without struts, 4.374 m² the unobscured
      2.36 m disc); no collecting area is quoted.
    """
    scale = 2.36 / _ROMAN_UNIT
    r_obs = 1220.0 * scale if obscuration is None else _checks.non_negative("obscuration", obscuration) * 0.5
    pupil = _annulus(1.18, r_obs)
    blocked = []
    if _checks.flag("spiders", spiders):
        w = None if spider_width is None else _checks.positive("spider_width", spider_width) / scale
        blocked = [_roman_strut(u1, v1, u2, v2, width if w is None else w, scale)
                   for u1, v1, u2, v2, width in _ROMAN_STRUTS]
    return _turned(_less(pupil, blocked), rotation)


def _roman_strut(u1: float, v1: float, u2: float, v2: float, width: float, scale: float) -> Region:
    """One strut of the fit: a rectangle 0.55 diameters long about the mid-point of its two ends, along
    them. Its inner end lies under the secondary, so it is kept from the first end out to the rectangle's
    outer end, which lies past the rim."""
    du, dv = u2 - u1, v2 - v1
    length = math.hypot(du, dv)
    reach = 0.5 * length + 0.275 * _ROMAN_UNIT
    end = (u1 + du * reach / length, v1 + dv * reach / length)
    return Band((u1 * scale, v1 * scale), (end[0] * scale, end[1] * scale), width * scale)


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
def keck(*, spiders: bool = True, gap: float = 0.003, missing: Iterable[int] = (), obscuration: float = 2.6,
         spider_width: float = 0.026, rotation: float = 0.0, poses: SegmentPoses | None = None) -> Region:
    """One of the two Keck telescopes (W. M. Keck Observatory, Maunakea).

    - 36 hexagonal segments (Keck Observatory; britannica.com, "Keck
      telescopes: primary mirror"), three rings about an empty centre.
    - Segment 1.8 m corner to corner, i.e. 1.5588 m flat to flat, `gap` =
      3 mm, envelope 10.95 m corner to corner, central obscuration
      `obscuration` = 2.6 m (the secondary's shadow) and six spider arms of
      `spider_width` = 0.026 m along the gaps from the centre, arm 0 at 0°,
      then every 60° (three straight vanes through the axis): the Keck
      pupil of van Kooten et al., JATIS 8, 029006 (2022) and ApJ 932, 109
      (2022), "verified by Keck personnel", as hcipy's
      ``make_keck_aperture`` gives it.
    - `missing`: segment ids (`segments.hex_sites`: ring 1 holds 1-6, ring 2
      7-18, ring 3 19-36, counter-clockwise from 30°) to leave out.
    - Area: 71.81 m² with spiders and obscuration (72.28 m² without
      spiders); the 76 m² commonly quoted is the 36 segments of 1.8 m
      without gaps, arms or obscuration (75.76 m²).
      Bounds 9.897 m (u) by 10.91 m (v).
    - `poses`: a `gorvel.SegmentPoses` over the layout's segments (before
      `missing`), applied to each segment's outline.
    """
    return _whole(*_keck_parts(spiders, gap, missing, obscuration, spider_width, rotation, poses))


def _keck_parts(spiders, gap, missing, obscuration, spider_width, rotation, poses) -> _Parts:
    g = _checks.non_negative("gap", gap)
    w = _checks.positive("spider_width", spider_width)
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    segs = _ring_segments(1.8 * SQRT3 / 2.0 - g, g, 3, [0], missing, poses)
    blocked = [Disc(r_obs)] if r_obs > 0.0 else []
    if _checks.flag("spiders", spiders):
        blocked += _arms([60.0 * k for k in range(6)], w, 6.0)
    return segs, blocked, rotation


@in_default_fp_env
def jwst(*, spiders: bool = True, gap: float = 0.0077, missing: Iterable[int] = (),
         spider_width: float | None = None, rotation: float = 0.0, poses: SegmentPoses | None = None) -> Region:
    """The James Webb Space Telescope (alias ``webb``).

    - 18 hexagonal segments, two rings about an empty centre, a 6.6 m primary,
      collecting area about 25 m² (ESA, "Telescope Mirror Blanks Completed",
      2007). The segment vertices of the pre-launch pupil (WebbPSF v1.0.0,
      after Ball Aerospace drawing 2220169 Rev B and the OTE cryogenic optics
      interface control document C327693, as tabulated in hcipy's
      ``make_jwst_aperture``) put ring 1's centres 1.322 m from the axis and
      give each segment a circumradius of 0.7588 m: a lattice pitch of
      1.322 m and segments 1.3143 m flat to flat, so `gap` = 7.7 mm is taken
      out of the pitch. The drawings' outer ring sits up to 12 mm nearer the
      axis than a regular lattice (the segments are projected off the curved
      primary); the lattice here is regular.
    - Three secondary-support struts, from the same drawings: the vertical
      strut 0.1189 m wide along +v (arm 0, at 90°), and the two lower struts
      0.1224 m wide at 240° and 300°, all three from the axis. The lower
      struts run 30° either side of -v, so each is parallel to a side of the
      hexagonal segments: the far field shows the six spikes of the
      hexagons and two more from the vertical strut (a test measures them).
      `spider_width` (one width for all three) overrides the drawings'.
    - `missing`: segment ids (ring 1 holds 1-6, ring 2 7-18).
    - Area: 26.07 m² with struts (26.93 m² without); hcipy's table of the
      drawings' vertices gives 25.78 m² (26.64 m² without struts): its outer
      ring lies nearer the axis and its vertical strut carries bumps. The
      quoted "approximately 25 m²" (ESA; NASA) is 4 % below; the sources do
      not say what it leaves out. Bounds 6.097 m (u) by 6.602 m (v).
    - `poses`: a `gorvel.SegmentPoses` over the layout's segments (before
      `missing`), applied to each segment's outline.
    """
    return _whole(*_jwst_parts(spiders, gap, missing, spider_width, rotation, poses))


def _jwst_parts(spiders, gap, missing, spider_width, rotation, poses) -> _Parts:
    g = _checks.non_negative("gap", gap)
    upper, lower = (0.1189, 0.1224) if spider_width is None else (_checks.positive("spider_width", spider_width),) * 2
    segs = _ring_segments(1.322 - g, g, 2, [0], missing, poses)
    blocked = _arms((90.0,), upper, 4.0) + _arms((240.0, 300.0), lower, 4.0) if _checks.flag("spiders", spiders) else []
    return segs, blocked, rotation


@in_default_fp_env
def luvoir_a(*, spiders: bool = True, gap: float = 0.006, missing: Iterable[int] = (),
             spider_width: float = 0.15, rotation: float = 0.0, poses: SegmentPoses | None = None) -> Region:
    """LUVOIR-A, the 15 m on-axis concept (LUVOIR Final Report, NASA/GSFC 2019).

    - 15 m on-axis primary, 15.0 m circumscribed and 13.5 m inscribed
      (LUVOIR aperture dimensions of M. Bolcar, LUVOIR lead engineer,
      presentation of 2018-08-15, as of 10 April 2019, as tabulated in
      hcipy's ``make_luvoir_a_aperture``; the study's pages: "a 15-m
      diameter primary telescope aperture").
    - 120 hexagonal segments of 1.2225 m flat to flat with `gap` = 6 mm
      between them (the same dimensions): a lattice pitch of 1.2285 m, six
      rings less the central segment and ring 6's six corners (their centres,
      7.371 m out, lie beyond the 7.35 m that the 15 m circle allows).
    - Three secondary-support struts of `spider_width` = 0.15 m (the same
      dimensions), an upside-down Y: arm 0 from the axis along +v (90°), and
      two lower struts from (±0.30657 m, 0), each leaning 12.7° out from -v
      (at 282.7° from the + side, 257.3° from the - side).
    - `missing`: further segment ids of the six-ring layout.
    - Area: 152.5 m² with struts (155.3 m² without). Bounds 14.18 m (u) by
      14.74 m (v): the segments' corners, inside the 15 m circle.
    - `poses`: a `gorvel.SegmentPoses` over the layout's segments (before
      `missing`), applied to each segment's outline.
    """
    return _whole(*_luvoir_a_parts(spiders, gap, missing, spider_width, rotation, poses))


def _luvoir_a_parts(spiders, gap, missing, spider_width, rotation, poses) -> _Parts:
    g = _checks.non_negative("gap", gap)
    w = _checks.positive("spider_width", spider_width)
    segs = _ring_segments(1.2285 - g, g, 6, [0] + [_ring_corner(6, side) for side in range(6)], missing, poses)
    blocked = []
    if _checks.flag("spiders", spiders):
        blocked = (_arms((90.0,), w, 9.0) + _arms((270.0 + 12.7,), w, 9.0, start=(0.30657, 0.0))
                   + _arms((270.0 - 12.7,), w, 9.0, start=(-0.30657, 0.0)))
    return segs, blocked, rotation


@in_default_fp_env
def luvoir_b(*, gap: float = 0.006, missing: Iterable[int] = (), rotation: float = 0.0,
             poses: SegmentPoses | None = None) -> Region:
    """LUVOIR-B, the 8 m off-axis concept (LUVOIR Final Report, NASA/GSFC 2019).

    - 8 m off-axis, unobscured primary (the study's pages: "an 8-m telescope
      aperture", "off-axis TMA"): no secondary and no arms in the beam.
    - 55 hexagonal segments of 0.955 m flat to flat with `gap` = 6 mm between
      them (a lattice pitch of 0.961 m), 8.0 m circumscribed and 6.7 m
      inscribed: four rings less ring 4's six corners, the central segment
      kept (the final report's figures, as hcipy's ``make_luvoir_b_aperture``
      tabulates them).
    - Area: 43.44 m². Bounds 7.761 m (u) by 7.682 m (v).
    - `poses`: a `gorvel.SegmentPoses` over the layout's segments (before
      `missing`), applied to each segment's outline.
    """
    return _whole(*_luvoir_b_parts(gap, missing, rotation, poses))


def _luvoir_b_parts(gap, missing, rotation, poses) -> _Parts:
    g = _checks.non_negative("gap", gap)
    return _ring_segments(0.955, g, 4, [_ring_corner(4, side) for side in range(6)], missing, poses), [], rotation


def _rings_of(flat_to_flat: float, gap: float, rings: int, left_out: list[int], missing: object) -> Region:
    """The union of `_ring_segments` without poses."""
    return union(_ring_segments(flat_to_flat, gap, rings, left_out, missing, None))


def _ring_segments(flat_to_flat: float, gap: float, rings: int, left_out: list[int], missing: object,
                   poses: object) -> list[Region]:
    """The hexagons of `rings` rings less the sites `left_out` and the caller's `missing` (segment ids of the
    lattice, `segments.hex_sites`), `poses` over those of the layout (all but `left_out`)."""
    absent = lattice_ids("missing", missing, _engine.hex_segment_count(rings))
    ids, items = hexagon_layout(flat_to_flat, gap, None, 0.0, rings, left_out, (0.0, 0.0), 0.0, poses)
    return [s for sid, s in zip(ids, items) if s is not None and sid not in absent]


def _ring_corner(ring: int, side: int) -> int:
    """Id of the corner site of `ring` that starts side `side` (30° + 60° side)."""
    return 1 + 3 * (ring - 1) * ring + side * ring


@in_default_fp_env
def tmt(*, spiders: bool = True, gap: float = 0.0025, missing: Iterable[int] = (), secondary: float = 3.636,
        spider_width: float = 0.22, rotation: float = 0.0, poses: SegmentPoses | None = None) -> Region:
    """The Thirty Meter Telescope.

    - 492 hexagonal segments of 1.44 m corner to corner (1.2471 m flat to flat)
      with 2.5 mm gaps (TMT International Observatory, "Artist Concept of TMT
      Primary Mirror", tmt.org/image/136): the lattice sites whose centres lie
      between 2.0 m and 14.5 m from the axis (*chosen* radii: they keep exactly
      492, the centre and ring 1 left out), an envelope of about 30 m.
    - Central obscuration `secondary` = 3.636 m and six radial spider arms
      of `spider_width` = 0.22 m, arm 0 at 30°, then every 60°, from the
      secondary's rim: derived from Figure 5 of Jensen-Clem et al., "The
      Planetary Systems Imager adaptive optics system", Proc. SPIE 11823
      (2021), as hcipy's ``make_tmt_aperture`` gives them.
    - `missing`: indices 0 to 491 into the 492 kept segments, in ring order
      (positions in that list, not the lattice's segment ids that `keck` takes).
    - Area: 642.3 m² with spiders and secondary (658.7 m² without arms,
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
    - `poses`: a `gorvel.SegmentPoses` over the layout's segments (before
      `missing`), applied to each segment's outline.
    """
    return _whole(*_tmt_parts(spiders, gap, missing, secondary, spider_width, rotation, poses))


def _tmt_parts(spiders, gap, missing, secondary, spider_width, rotation, poses) -> _Parts:
    g = _checks.non_negative("gap", gap)
    w = _checks.positive("spider_width", spider_width)
    r_obs = _checks.non_negative("secondary", secondary) * 0.5
    _, segs = hexagon_layout(1.44 * SQRT3 / 2.0 - g, g, 14.5, 2.0, None, (), (0.0, 0.0), 0.0, poses)
    blocked = [Disc(r_obs)] if r_obs > 0.0 else []
    if _checks.flag("spiders", spiders):
        blocked += _arms([30.0 + 60.0 * k for k in range(6)], w, 16.0, from_radius=r_obs)
    return _without(segs, missing), blocked, rotation


@in_default_fp_env
def elt(*, spiders: bool = True, gap: float = 0.004, missing: Iterable[int] = (), obscuration: float = 0.0,
        spider_width: float = 0.5, rotation: float = 0.0, poses: SegmentPoses | None = None) -> Region:
    """ESO's Extremely Large Telescope (aliases ``e-elt``, ``eelt``).

    - 798 hexagonal segments, collecting area 978 m² (ESO, "The ELT in
      numbers", eso.org/public/teles-instr/elt/elt_num/; ESO Supernova, "How
      do you build a 39-metre mirror?": the 798 segments "together have a
      collecting area of 978 m²"); segments 1.45 m wide (ESO announcement
      ann12013, "the 1.45-metre segments"; UK ELT pages, eelt.org.uk), taken
      as corner to corner: a lattice pitch of 1.2557 m, with 4 mm gaps taken
      out of it (ESO image telescope-prefocal-banner4).
    - Layout: the segment map of the E-ELT Construction Proposal, Figure 3.66
      (ESO, eso.org/sci/facilities/eelt/docs/, as hcipy's
      ``make_elt_aperture`` lays it out): lattice rings 5 to 17, less the
      sites beyond the hexagon turned 30° to the lattice that cuts its six
      tips (``max(|i + 2j|, |2i + j|, |i - j|) <= 30`` on the lattice
      coordinates of `segments.hex_sites`): exactly 798.
    - Central obstruction: the hole of missing segments (rings 0 to 4; the
      proposal's figure leaves out the sites within a hexagon 9.4136 m flat
      to flat), 9.51 m across its flats and 11.3 m across its corners.
      ESO's "a 39-m diameter and a 11.1-m central obstruction" ("E-ELT
      telescope design", eso.org/sci/facilities/eelt/telescope/design/)
      lies between the two and is read as this hole, not as a disc in front
      of the segments: with 798 segments and the map's ring 5 innermost,
      no segment lies wholly in the shadow of anything (the secondary's
      shadow lies within the hole).
      `obscuration` (a diameter, default 0) adds a central disc, as an
      instrument's stop would.
    - Six radial spider arms of `spider_width` = 0.5 m (the secondary unit
      "is supported by six 50-cm wide spiders": abstract of a paper on the
      ELT's differential pistons, sigarra.up.pt, publication 721278; hcipy
      draws 0.4 m), arm 0 at 30°, then every 60°, from the axis.
    - `missing`: indices 0 to 797 into the 798 kept segments, in ring order
      (positions in that list, not the lattice's segment ids that `keck` takes).
    - Area: 1042 m² (1083 m² without the arms); bounds 38.42 m (u) by
      38.92 m (v), 40.05 m across the outer corners: ESO's 39.3 m lies
      between. ESO's 978 m² cannot be reached from ESO's own figures: 798
      regular hexagons 1.45 m across corners are 1090 m² without gaps, and
      only 1.374 m across corners would give 978 m²; the sources found do
      not explain the difference.
    - `poses`: a `gorvel.SegmentPoses` over the layout's segments (before
      `missing`), applied to each segment's outline.
    """
    return _whole(*_elt_parts(spiders, gap, missing, obscuration, spider_width, rotation, poses))


def _elt_parts(spiders, gap, missing, obscuration, spider_width, rotation, poses) -> _Parts:
    g = _checks.non_negative("gap", gap)
    w = _checks.positive("spider_width", spider_width)
    r_obs = _checks.non_negative("obscuration", obscuration) * 0.5
    sites = hex_sites(17)
    off_map = [k for k, (ring, i, j) in enumerate(sites)
               if ring <= 4 or max(abs(i + 2 * j), abs(2 * i + j), abs(i - j)) > 30]
    _, segs = hexagon_layout(1.45 * SQRT3 / 2.0 - g, g, None, 0.0, 17, off_map, (0.0, 0.0), 0.0, poses)
    blocked = [Disc(r_obs)] if r_obs > 0.0 else []
    if _checks.flag("spiders", spiders):
        blocked += _arms([30.0 + 60.0 * k for k in range(6)], w, 21.0)
    return _without(segs, missing), blocked, rotation


def _without(segments: list[Region | None], missing: object) -> list[Region]:
    """`segments` less those at the caller's `missing` indices into the list (not lattice ids) and those
    the poses left out (None)."""
    drop = lattice_ids("missing", missing, len(segments), "a segment index")
    return [s for i, s in enumerate(segments) if i not in drop and s is not None]


@in_default_fp_env
def gmt(*, spiders: bool = True, secondary: float = 3.2, segment: float = 8.365, projected: bool = True,
        rotation: float = 0.0, poses: SegmentPoses | None = None) -> Region:
    """The Giant Magellan Telescope (seven circular segments).

    - Seven 8.4 m circular segments, 25.448 m overall, secondary 3.2 m,
      collecting area 368 m² (GMTO, "Primary Mirrors", giantmagellan.org:
      "a 25.4 meters wide light-collecting surface", "368 square meters";
      Giant Magellan Telescope infobox); "a collecting area equal to a filled
      aperture 21.9 meter telescope" (Johns, Proc. SPIE 6267, 626729, 2006).
    - Each segment's optical diameter `segment` = 8.365 m, the clear aperture
      of GMT-REQ-03215 Rev. F (GMT Observatory Architecture Documentation,
      as hcipy's ``make_gmt_aperture`` cites it; hcipy trims a further 72 mm
      from the central segment and 15 mm from the outer ones after GMTO's
      internal files).
    - The six outer segments sit at 60°k, two of them on the u axis (the
      orientation of GMT-REQ-03215 as hcipy draws it), on the parent
      paraboloid of vertex radius R1 = 36.0 m (GMT optical design: f/0.7
      primary, R1 = 36.0 m), each tilted by the paraboloid's slope
      atan(r / R1) at its centre r: seen along the axis (`projected`, the
      default) each is an ellipse whose radial semi-axis is foreshortened by
      the cosine of that tilt (13.5°; GMT-REQ-03215: 13.522°); with
      ``projected=False`` they are discs, as seen along each one's own axis.
      Their centres lie where the outer rims span the published 25.448 m
      (*chosen*: 8.657 m from the axis projected, 8.542 m not).
    - The central segment is shadowed by the secondary, `secondary` = 3.2 m
      (hcipy: a 3.495 m central hole in the central segment).
    - `spiders`: the secondary's truss where it crosses the central segment
      (GMTO's files, as hcipy gives them; it shadows nothing else): a
      triangular hub 4.93 m across its corners, which point at 30°, 150° and
      270°; from 2.386 m out towards each corner two legs at ±80.17° from
      that corner's direction, 0.119 m wide there and widening by 1.16° each
      side; and from 2.409 m out towards corner k (270° - 120°k), moved
      0.05 m along -120°k, one leg 0.115 m wide along 11.2° - 120°k.
    - Area: 361.6 m² (``projected=True``; 367.5 m² without the truss, GMTO's
      368 m² of mirror); 370.7 m² with ``projected=False`` (376.7 m² without
      the truss, the filled 21.9 m aperture of Johns, 2006). Bounds 25.45 m
      (u) by 23.19 m (v).
    - `poses`: a `gorvel.SegmentPoses` over the seven segments (the central
      one first, then the outer ones at 60°k), each posed about its centre;
      the secondary's shadow and the truss stay where they are.
    """
    return _whole(*_gmt_parts(spiders, secondary, segment, projected, rotation, poses))


def _gmt_parts(spiders, secondary, segment, projected, rotation, poses) -> _Parts:
    """GMT's seven segments, the secondary and the truss taken out of the central one (only it lies in their
    shadow); nothing blocks the whole."""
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
    fitted = fitted_poses(poses, 7)
    disc = Disc(a) if fitted is None else fitted.posed(0, Disc(a), _ORIGIN)
    centre = disc - Disc(r_obs) if r_obs > 0.0 else disc
    if _checks.flag("spiders", spiders):
        centre = centre - _gmt_truss()
    pupil = [centre]
    for k in range(6):
        t = math.radians(60.0 * k)
        at = (reach * math.cos(t), reach * math.sin(t))
        outer = Ellipse((a * shrink, a), at, t)
        pupil.append(outer if fitted is None else fitted.posed(k + 1, outer, at))
    if fitted is not None:
        pupil = [s for k, s in enumerate(pupil) if not fitted.missing[k]]
    return pupil, [], rotation


def _gmt_truss() -> Region:
    """GMT's secondary truss over the central segment: the hub and nine legs, each reaching 6 m (past the
    central segment's rim, and cut by it)."""
    parts = [RegularPolygon(3, 2.465, rotation=math.radians(30.0))]
    for k in range(3):
        corner = math.radians(270.0 - 120.0 * k)
        foot = (2.386 * math.cos(corner), 2.386 * math.sin(corner))
        for side in (1.0, -1.0):
            parts.append(_leg(foot, corner + side * math.radians(80.17), 0.119, math.radians(1.16)))
        side_step = math.radians(-120.0 * k)
        foot = (2.409 * math.cos(corner) + 0.05 * math.cos(side_step),
                2.409 * math.sin(corner) + 0.05 * math.sin(side_step))
        parts.append(_leg(foot, math.radians(11.2 - 120.0 * k), 0.115, 0.0))
    return union(parts)


def _leg(foot: tuple[float, float], angle: float, width: float, spread: float) -> Region:
    """A truss leg from `foot` along `angle`, `width` wide there and widening by `spread` (radians) each side."""
    half = 0.5 * width
    far = half + 6.0 * math.sin(spread)
    return placed(Polygon([(0.0, -half), (6.0, -far), (6.0, far), (0.0, half)]), angle, foot)


_SEGMENTED: dict[Callable[..., Region], Callable[..., _Parts]] = {
    keck: _keck_parts, jwst: _jwst_parts, luvoir_a: _luvoir_a_parts, luvoir_b: _luvoir_b_parts, tmt: _tmt_parts,
    elt: _elt_parts, gmt: _gmt_parts,
}


@in_default_fp_env
def segments(name: str, **options: object) -> list[Region]:
    """Each segment of the segmented aperture `name` (as `aperture` reads names, with the same `options`,
    ``poses`` among them) as its own region: the segment less the aperture's obscuration and arms, turned
    with the aperture, in layout order (the missing ones left out).

    The segments do not overlap (unless poses move them into each other), so
    their coverage adds up to the aperture's: ``sum of gorvel.segment_layers(grid,
    segments(name))`` equals ``gorvel.coverage(grid, aperture(name))`` to
    rounding (tested to 1e-14 per pixel).
    """
    public = _CATALOGUE[_catalogue_key(name)]
    if public not in _SEGMENTED:
        segmented = ", ".join(sorted(f.__name__ for f in _SEGMENTED))
        raise ValueError(f"{name!r} is not a segmented aperture (those are: {segmented})")
    # The public function's own defaults, so that its parameters are listed once.
    bound = inspect.signature(public).bind(**options)
    bound.apply_defaults()
    segs, blocked, rotation = _SEGMENTED[public](**bound.arguments)
    cut = union(blocked) if blocked else None
    return [_turned(s - cut if cut is not None else s, rotation) for s in segs]


# -- the catalogue -------------------------------------------------------------------------------------

_CATALOGUE: dict[str, Callable[..., Region]] = {
    "elt": elt, "gmt": gmt, "habex": habex, "hale": hale, "hst": hst, "jwst": jwst, "keck": keck,
    "luvoir_a": luvoir_a, "luvoir_b": luvoir_b, "magellan": magellan, "roman": roman, "subaru": subaru,
    "tmt": tmt, "vlt": vlt,
}


# Names users type for the catalogue's apertures (after the same folding as `aperture`'s: lower case, "-" and
# " " read as "_"); `names` lists the canonical names only.
ALIASES: dict[str, str] = {
    "hubble": "hst", "webb": "jwst", "james_webb": "jwst", "e_elt": "elt", "eelt": "elt",
    "giant_magellan": "gmt", "thirty_meter": "tmt", "wfirst": "roman", "palomar": "hale",
    "luvoira": "luvoir_a", "luvoirb": "luvoir_b",
}


def names() -> list[str]:
    """The catalogue's aperture names, sorted: ``aperture(name)`` builds each (`ALIASES` gives other names
    that `aperture` accepts)."""
    return sorted(_CATALOGUE)


@in_default_fp_env
def aperture(name: str, **options: object) -> Region:
    """The aperture called `name` (case-insensitive, ``-`` and spaces read as ``_``; a name of `ALIASES`,
    such as ``hubble``, ``webb`` or ``e-elt``, stands for its aperture), with its function's `options`."""
    return _CATALOGUE[_catalogue_key(name)](**options)


def _catalogue_key(name: object) -> str:
    if not isinstance(name, str):
        raise TypeError(f"name must be a str, got {type(name).__name__}")
    key = name.strip().lower().replace("-", "_").replace(" ", "_")
    key = ALIASES.get(key, key)
    if key not in _CATALOGUE:
        close = difflib.get_close_matches(key, names() + sorted(ALIASES), n=3, cutoff=0.5)
        hint = f"; did you mean {', '.join(close)}?" if close else ""
        raise ValueError(f"name: unknown aperture {name!r}{hint} (known: {', '.join(names())})")
    return key
