r"""Per-segment errors of a segmented aperture's outline: `SegmentPoses`.

One value, taken by every segmented aperture (`gorvel.segments.hexagons`,
`gorvel.segmented_pupil`, the catalogue's segmented telescopes) as
``poses=``, holds for each segment in the aperture's own order:

- ``du, dv``: a decentre in the units of the shape plane, along u and v;
- ``clocking``: a turn about the segment's centre (radians, counter-clockwise);
- ``scale``: a factor about the segment's centre (> 0);
- ``missing``: True where the segment is left out;
- ``reflectivity``: the segment's amplitude reflectivity (>= 0), which the
  pupil fields of `gorvel.modes` apply; coverage is geometry and ignores it.

Each is one number for every segment or an array of one per segment.
A segment is moved as the region ``segment.scaled(scale, centre).rotated(
clocking, centre).shifted(du, dv)`` (in that order, the centre the segment's
own), by the engine, never by resampling an image; a step that does nothing
(scale 1, clocking 0, no decentre) adds no node, so an aperture with the
default poses keeps its bits.
"""

from __future__ import annotations

from typing import Union

import numpy as np

from .. import _checks
from .._fp import in_default_fp_env
from ..regions.values import Region, Rotated, Scaled

PerSegment = Union[float, "np.typing.ArrayLike"]

_ORIGIN = (0.0, 0.0)
_FIELDS = ("du", "dv", "clocking", "scale", "reflectivity")


def _per_segment(name: str, value: object) -> np.ndarray:
    """A number or a 1-D array of finite numbers, as float64 (a 0-d array for a number)."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a number or an array of numbers, one per segment, got bool")
    array = _checks.float_array(name, value)
    if array.ndim > 1:
        raise ValueError(f"{name} must be a number or a 1-D array (one value per segment), got shape {array.shape}")
    bad = np.flatnonzero(~np.isfinite(array.reshape(-1)))
    if bad.size:
        k = int(bad[0])
        where = f"{name}[{k}]" if array.ndim else name
        raise ValueError(f"{where} must be finite, got {array.reshape(-1)[k]!r}")
    array.setflags(write=False)
    return array


def _missing_flags(value: object) -> np.ndarray:
    if isinstance(value, (bool, np.bool_)):
        return np.array(bool(value))
    _checks.not_masked("missing", value)
    array = np.asarray(value)
    if array.dtype != np.bool_:
        raise TypeError(f"missing must be True/False or an array of booleans, one per segment, got dtype "
                        f"{array.dtype} (segment ids go to the aperture's own `missing`)")
    if array.ndim > 1:
        raise ValueError(f"missing must be one flag or a 1-D array of them, got shape {array.shape}")
    array = array.copy()
    array.setflags(write=False)
    return array


class SegmentPoses:
    """Per-segment decentre, clocking, scale, missing flags and reflectivity (see the module's notes).

    Parameters
    ----------
    du, dv : float or array of float
        Decentres in the units of the shape plane.
    clocking : float or array of float
        Turns about each segment's centre, radians (a value beyond a full turn
        warns: it looks like degrees).
    scale : float or array of float
        Factors about each segment's centre, each > 0.
    missing : bool or array of bool
        True leaves the segment out.
    reflectivity : float or array of float
        Amplitude reflectivity, each >= 0.

    Arrays must all have the aperture's segment count; the aperture checks it
    (`fitted`).
    """

    __slots__ = _FIELDS + ("missing",)

    @in_default_fp_env
    def __init__(self, *, du: PerSegment = 0.0, dv: PerSegment = 0.0, clocking: PerSegment = 0.0,
                 scale: PerSegment = 1.0, missing: object = False, reflectivity: PerSegment = 1.0) -> None:
        values = {name: _per_segment(name, v) for name, v in
                  zip(_FIELDS, (du, dv, clocking, scale, reflectivity))}
        flags = _missing_flags(missing)
        for name, rule, array in (("scale", "positive (a segment of scale <= 0 is degenerate)", values["scale"]),
                                  ("reflectivity", "at least 0", values["reflectivity"])):
            flat = array.reshape(-1)
            bad = np.flatnonzero(flat <= 0.0 if name == "scale" else flat < 0.0)
            if bad.size:
                k = int(bad[0])
                where = f"{name}[{k}]" if array.ndim else name
                raise ValueError(f"{where} must be {rule}, got {flat[k]!r}")
        turns = values["clocking"].reshape(-1)
        large = np.flatnonzero(np.abs(turns) > _checks.FULL_TURN)
        if large.size:
            k = int(large[0])
            where = f"clocking[{k}]" if values["clocking"].ndim else "clocking"
            _checks.degrees_warning(where, float(turns[k]), "pass np.radians of the clocking")
        for name in _FIELDS:
            object.__setattr__(self, name, values[name])
        object.__setattr__(self, "missing", flags)

    def __setattr__(self, name, value):
        raise AttributeError("SegmentPoses is immutable: make a new one")

    def __repr__(self) -> str:
        parts = []
        for name in _FIELDS + ("missing",):
            a = getattr(self, name)
            parts.append(f"{name}={a.tolist()!r}" if a.ndim == 0 else f"{name}=<{a.size} values>")
        return f"SegmentPoses({', '.join(parts)})"

    def count(self) -> int | None:
        """The segment count the arrays hold (None when every field is one value)."""
        sizes = {getattr(self, name).size for name in _FIELDS + ("missing",) if getattr(self, name).ndim}
        if len(sizes) > 1:
            raise ValueError(f"poses' arrays have different lengths {sorted(sizes)}: give one value per segment")
        return sizes.pop() if sizes else None

    def fitted(self, segments: int) -> "FittedPoses":
        """Each field as an array of `segments` values; ValueError naming the field of another length."""
        arrays = {}
        for name in _FIELDS + ("missing",):
            a = getattr(self, name)
            if a.ndim and a.size != segments:
                raise ValueError(f"poses.{name} must hold one value per segment ({segments}), got {a.size}")
            arrays[name] = np.broadcast_to(a, (segments,))
        return FittedPoses(**arrays)


class FittedPoses:
    """`SegmentPoses` brought to an aperture's segment count: one array of each field."""

    __slots__ = _FIELDS + ("missing",)

    def __init__(self, **arrays: np.ndarray) -> None:
        for name, a in arrays.items():
            object.__setattr__(self, name, a)

    def moves_nothing(self) -> bool:
        """No segment moved, scaled, clocked or left out (the reflectivity is not geometry)."""
        return not (self.du.any() or self.dv.any() or self.clocking.any() or (self.scale != 1.0).any()
                    or self.missing.any())

    def posed(self, k: int, region: Region, centre: tuple[float, float]) -> Region:
        """Segment `k` moved: scaled and turned about `centre`, then decentred (no node for a step that is none)."""
        return self.decentred(k, self.shaped(k, region, centre))

    def shaped(self, k: int, region: Region, centre: tuple[float, float]) -> Region:
        """Segment `k` scaled, then turned, about `centre`."""
        s, turn = float(self.scale[k]), float(self.clocking[k])
        if s != 1.0:
            region = Scaled(region, (s, s), centre)
        if turn != 0.0:
            region = Rotated(region, turn, centre)
        return region

    def decentred(self, k: int, region: Region) -> Region:
        """Segment `k` moved by its decentre."""
        du, dv = float(self.du[k]), float(self.dv[k])
        return region.shifted(du, dv) if du != 0.0 or dv != 0.0 else region


def fitted_poses(poses: object, segments: int) -> FittedPoses | None:
    """The caller's `poses` (None or a `SegmentPoses`) for an aperture of `segments` segments."""
    if poses is None:
        return None
    if not isinstance(poses, SegmentPoses):
        raise TypeError(f"poses must be a gorvel.SegmentPoses, got {type(poses).__name__}")
    return poses.fitted(segments)


def fitted_reflectivity(poses: object, segments: int) -> np.ndarray:
    """The per-segment reflectivity of `poses` (ones without poses)."""
    fitted = fitted_poses(poses, segments)
    return np.ones(segments) if fitted is None else np.array(fitted.reflectivity, dtype=np.float64)
