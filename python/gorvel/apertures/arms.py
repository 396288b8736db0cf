"""Spider arms: the one builder of the bands that cross apertures.

Every arm of the package is a `Band` laid along +u from its start, turned
about the origin to its angle and moved to its foot point; the pupil helpers,
`gorvel.segments.spider` and the telescope catalogue all build theirs here.
"""

from __future__ import annotations

import math
import numbers
from collections.abc import Iterable, Mapping, Set

import numpy as np

from .. import _checks
from .._fp import in_default_fp_env
from .._types import Pair
from ..regions.values import Band, Disc, Region, Rotated, Shifted, blank

_ORIGIN = (0.0, 0.0)


def past(reach: float, point: tuple[float, float], width: float) -> float:
    """How long an arm from `point` must be to leave everything within `reach` of the origin."""
    return reach + abs(point[0]) + abs(point[1]) + width


def placed(region: Region, angle: float, at: tuple[float, float] = _ORIGIN) -> Region:
    """`region` turned by `angle` (radians) about the origin, then moved by `at`; a zero turn or move adds
    no node (an arm of `spider`, a hexagon of `segments.hexagons`, a catalogue aperture)."""
    if angle != 0.0:
        region = region.rotated(angle)
    if at != _ORIGIN:
        region = region.shifted(*at)
    return region


def arm(start: tuple[float, float], end_u: float, width: float, angle: float, at: tuple[float, float], *,
        always: bool = True) -> Region:
    """The band of `width` from `start` to ``(end_u, start[1])``, turned by `angle` about the origin and
    moved by `at`; with ``always=False`` placed by `placed`.

    `start`, `width` and `at` are checked values; the end and the angle are
    checked here, with the messages of `Band` and `Region.rotated`.
    """
    u = _checks.finite("end[0]", end_u)
    if u == start[0]:
        raise ValueError("end must differ from start")
    band = blank(Band)._write(start, (u, start[1]), width)
    if not always:
        return placed(band, angle, at)
    # The pupil helpers' arms, many a call: written from checked values, a node for each step.
    return blank(Shifted)._write(blank(Rotated)._write(band, _checks.finite("angle", angle), _ORIGIN), at[0], at[1])


def per_arm(name: str, value: object, arms: int, check) -> list[float]:
    """One checked value per arm, from one value or a sequence of one per arm."""
    if _checks.is_scalar(value):
        return [check(name, value)] * arms
    values = _checks.items(name, value, "one number or a sequence of numbers, one per arm")
    if len(values) != arms:
        raise ValueError(f"{name} must be one number or one per arm ({arms}), got {len(values)}")
    return [check(f"{name}[{k}]", x) for k, x in enumerate(values)]


def spider_angles(spiders: object, rotation: float) -> list[float]:
    """The arms' angles (radians): `spiders` evenly spaced from `rotation`, or each given angle plus `rotation`."""
    if type(spiders) is int or isinstance(spiders, numbers.Integral) and not isinstance(spiders, (bool, np.bool_)):
        n = _checks.count("spiders", spiders, 0)
        return [rotation + 2.0 * math.pi * k / n for k in range(n)]
    if isinstance(spiders, (bool, np.bool_, str, bytes, Mapping, Set)) or not isinstance(spiders, Iterable):
        raise TypeError("spiders must be a number of arms or a sequence of angles (radians), "
                        f"got {type(spiders).__name__}")
    return [rotation + _checks.finite(f"spiders[{k}]", a) for k, a in enumerate(list(spiders))]


def spider_arms(spiders, width, offset, centre, rotation, reach) -> list[Region]:
    """The pupil helpers' arms: arm k from half a width behind `centre` to `reach` past it, at its angle,
    its centre line `offset` to the right of `centre`.

    Each band is built along +u and turned natively, so the arms' positions
    carry no rounding of Python's.
    """
    angles = spider_angles(spiders, rotation)
    if not angles:
        return []
    widths = per_arm("spider_width", width, len(angles), _checks.positive)
    offsets = per_arm("spider_offset", offset, len(angles), _checks.finite)
    return [arm((-0.5 * w, 0.0 - o), past(reach, (0.0, o), w), w, a, centre)
            for a, w, o in zip(angles, widths, offsets)]


def given_arms(arms, reach) -> list[Region]:
    """Arms as (start, end, width) or (point, angle, width), the second running `reach` past the aperture."""
    result = []
    for k, item in enumerate(_checks.items("arms", arms,
                                           "a sequence of arms (start, end, width) or (point, angle, width)")):
        name = f"arms[{k}]"
        parts = _checks.items(name, item, "a sequence of three items")
        if len(parts) != 3:
            raise ValueError(f"{name} must be (start, end, width) or (point, angle, width), got {len(parts)} items")
        start = _checks.point(f"{name}[0]", parts[0])
        width = _checks.positive(f"{name}[2]", parts[2])
        if _checks.is_scalar(parts[1]):
            angle = _checks.finite(f"{name}[1]", parts[1])
            result.append(arm(_ORIGIN, past(reach, start, width), width, angle, start))
        else:
            end = _checks.point(f"{name}[1]", parts[1])
            if end == start:
                raise ValueError(f"{name}[1] (the end) must differ from the start")
            result.append(Band(start, end, width))
    return result


@in_default_fp_env
def spider(angle: float, width: float, *, start: Pair = (0.0, 0.0), from_radius: float | None = None,
           length: float | None = None, to_radius: float | None = None) -> Region:
    """One spider arm: a band of `width` from a start point along `angle`, for a length or out to a radius.

    Tools that give an arm by its two end points (du, dv apart) convert with
    angle = atan2(dv, du) and length = hypot(du, dv); a `gorvel.Band` takes
    the two ends as they are.

    Parameters
    ----------
    angle : float
        Direction of the arm (radians, counter-clockwise from +u).
    width : float
        Positive, in the units of the shape plane.
    start : (float, float)
        The point the arm's centre line starts at (an off-centre attachment).
    from_radius : float, optional
        Start instead on the circle of this radius about the axis, at
        from_radius times (cos angle, sin angle): a radial arm from a ring.
    length : float, optional
        Length of the centre line (flat end).
    to_radius : float, optional
        Run out to the circle of this radius about the axis and end on it, as
        an arm that meets a rim does. Give exactly one of `length` and `to_radius`.
    """
    t = _checks.finite("angle", angle)
    w = _checks.positive("width", width)
    if (length is None) == (to_radius is None):
        raise TypeError("spider needs exactly one of length and to_radius")
    begin, at = _arm_start(start, from_radius)
    if length is not None:
        n = _checks.positive("length", length)
        return arm(begin, begin[0] + n, w, t, at, always=False)
    r = _checks.positive("to_radius", to_radius)
    return _arm_past(t, w, begin, at, r) & Disc(r)


def uncut_spider(angle: float, width: float, radius: float, *, start: Pair = (0.0, 0.0),
                 from_radius: float | None = None) -> Region:
    """`spider(..., to_radius=radius)` without the disc that ends it, for an aperture that lies within `radius`.

    Inside the disc the two are the same band; without the disc the engine
    has no circle per arm to trace (the values differ by rounding only, at
    most 1.1e-16, where that circle shared a cell with the aperture's edges).
    """
    t = _checks.finite("angle", angle)
    w = _checks.positive("width", width)
    begin, at = _arm_start(start, from_radius)
    return _arm_past(t, w, begin, at, _checks.positive("radius", radius))


def _arm_start(start: Pair, from_radius: float | None) -> tuple[tuple[float, float], tuple[float, float]]:
    """Where an arm's centre line begins, along +u before it is turned, and the point it is turned about."""
    if from_radius is not None:
        r0 = _checks.non_negative("from_radius", from_radius)
        if start != (0.0, 0.0):
            raise TypeError("give start or from_radius, not both")
        return (r0, 0.0), _ORIGIN
    return _ORIGIN, _checks.point("start", start)


def _arm_past(t: float, w: float, begin: tuple[float, float], at: tuple[float, float], r: float) -> Region:
    """An arm long enough to leave the disc of radius `r` from any start inside it, not cut."""
    return arm(begin, begin[0] + past(2.0 * r, at, w), w, t, at, always=False)
