r"""Modes of pupils and segments: Zernike polynomials and hexikes orthonormal on the exact coverage, and the
complex pupil field of per-segment mode coefficients.

- `zernikes(grid, pupil, modes)`: Zernike polynomials (Noll's or ANSI's
  indices) on a disc or an annulus (any pupil), orthonormalised with respect
  to the pupil's exact coverage c on the grid, arms and gaps included:
  ``sum_p c_p Z_i(p) Z_j(p) = delta_ij sum_p c_p`` (to about 1e-14);
  `hexikes` the same on a hexagon (the hexikes).
- `basis(u, v, weights, modes)`: the same for any points and weights (pixel
  centres, or the covered part's centroids), as a `ModeBasis` that evaluates
  the modes at other points (`ModeBasis.values`, `ModeBasis.on`).
- `segment_modes(grid, segments, modes)`: piston, tip, tilt and further
  modes of each segment on its own window (the windows of
  `gorvel.segment_layers`), each set orthonormal on its segment's coverage.
- `segment_field(grid, segments, wavelength, coefficients, tip_tilt=)`: the
  complex field ``r_s c_p exp(2 pi i OPD(p) / wavelength)`` of the segments,
  built on their windows.

Conventions: a mode list is a number of modes (the first ones in the chosen
order) or a sequence of indices (Noll's from 1, ANSI's from 0). Every mode is
a polynomial of the shape-plane point taken in a frame of the pupil's own
(its covered points' box centre and largest distance from it); the
orthonormalisation (two rounds of weighted Gram matrix and Cholesky factor,
natively, in a fixed order) makes each mode j the part of Z_j orthogonal to
the modes before it, with a positive leading coefficient, so the frame does
not change a basis beyond rounding. Modes are orthonormal in the mean over
the weights: a mode coefficient is the RMS of its OPD over the pupil.
"""

from __future__ import annotations

from typing import NamedTuple, Sequence

import numpy as np

from .. import _checks, _engine
from .._threads import thread_count
from .._fp import in_default_fp_env
from ..regions.layers import _region_list, _slices, layer_block
from ..regions.raster import coverage
from ..regions.values import Region
from ..targets.grid import Grid
from ..targets.grid import fields as _fields
from ..targets.pixels import affine_centres

__all__ = ["ModeBasis", "basis", "hexikes", "segment_field", "segment_modes", "zernike_indices", "zernikes"]

# Radial orders above this lose digits in the polynomials themselves (and such a list is a slip).
MAX_ORDER = 100
_INDEXINGS = ("noll", "ansi")


def zernike_indices(modes: int | Sequence[int], indexing: str = "noll") -> list[tuple[int, int]]:
    """The (n, m) of each mode: `modes` the first that many, or a sequence of Noll (from 1) or ANSI (from 0)
    indices; m > 0 a cosine term, m < 0 a sine term."""
    if not isinstance(indexing, str) or indexing not in _INDEXINGS:
        raise ValueError(f"indexing must be 'noll' or 'ansi', got {indexing!r}")
    ansi = indexing == "ansi"
    first = 0 if ansi else 1
    last = (MAX_ORDER + 1) * (MAX_ORDER + 2) // 2 - 1 + first
    if _checks.is_scalar(modes):
        count = _checks.count("modes", modes, 1)
        if count > last - first + 1:
            raise ValueError(f"modes must be at most {last - first + 1} (radial orders up to {MAX_ORDER}), got {count}")
        wanted = list(range(first, first + count))
        name = "modes"
    else:
        wanted = [_checks.index(f"modes[{k}]", j) for k, j in enumerate(_checks.items("modes", modes,
                                                                                       "a count or indices"))]
        if not wanted:
            raise ValueError("modes must name at least one mode")
        name = None
    result = []
    for k, j in enumerate(wanted):
        where = name or f"modes[{k}]"
        if not first <= j <= last:
            raise ValueError(f"{where}: {indexing} index {j} does not exist here ({first} to {last}, radial "
                             f"orders up to {MAX_ORDER})")
        result.append(_engine.zernike_index(int(ansi), j))
    if len(set(result)) != len(result):
        raise ValueError("modes lists a mode twice: the basis would not be independent")
    return result


class ModeBasis(NamedTuple):
    """Orthonormal modes of one set of points: mode j is ``sum_k Z_k(x, y) transform[k, j]``, the Zernike
    polynomials Z_k (`indices`, Noll's normalisation) taken at ``x = (u - centre[0]) / radius`` and
    ``y = (v - centre[1]) / radius``."""

    indices: tuple[tuple[int, int], ...]
    centre: tuple[float, float]
    radius: float
    transform: np.ndarray

    @in_default_fp_env
    def values(self, u: object, v: object, *, threads: int | None = None) -> np.ndarray:
        """The modes at the points (u, v) (arrays of one shape): an array of shape ``(modes,) + u.shape``."""
        uu, vv = _points(u, v)
        out = _evaluate(self.indices, [self], uu.reshape(-1), vv.reshape(-1),
                        np.array([0, uu.size], dtype=np.uint64), thread_count(threads))
        return out.reshape((len(self.indices),) + uu.shape)

    @in_default_fp_env
    def on(self, grid: Grid, *, threads: int | None = None) -> np.ndarray:
        """The modes at every pixel centre of `grid`: shape (modes, rows, cols); zero weight is not zero value
        (multiply by the pupil's coverage for the pupil function)."""
        u, v, _, _ = affine_centres(_fields(grid))
        return self.values(u, v, threads=threads)


def _points(u: object, v: object) -> tuple[np.ndarray, np.ndarray]:
    uu, vv = _checks.float_array("u", u), _checks.float_array("v", v)
    if uu.shape != vv.shape:
        raise ValueError(f"u and v must have one shape, got {uu.shape} and {vv.shape}")
    for name, a in (("u", uu), ("v", vv)):
        if not np.isfinite(a).all():
            raise ValueError(f"{name} must be finite")
    return uu, vv


def _mode_arrays(indices: Sequence[tuple[int, int]]) -> tuple[np.ndarray, np.ndarray]:
    ns = np.array([n for n, _ in indices], dtype=np.int64)
    ms = np.array([m for _, m in indices], dtype=np.int64)
    return ns, ms


def _bases(indices: list[tuple[int, int]], u: np.ndarray, v: np.ndarray, w: np.ndarray, starts: np.ndarray,
           workers: int, names: Sequence[str], allow_empty: bool = False) -> list[ModeBasis]:
    """One orthonormal basis per run of points (`starts`), natively; ValueError naming the set that cannot
    tell the modes apart, or that has no covered point (unless `allow_empty`: its basis is then the raw
    polynomials, which a zero weight never shows)."""
    ns, ms = _mode_arrays(indices)
    sets, m = len(starts) - 1, len(indices)
    frames = np.zeros((sets, 3))
    transforms = np.zeros((sets, m, m))
    status = np.zeros(sets, dtype=np.int64)
    _engine.mode_bases(m, _checks.address(ns), _checks.address(ms), sets, _checks.address(starts),
                       _checks.address(u), _checks.address(v), _checks.address(w), _checks.address(frames),
                       _checks.address(transforms), _checks.address(status), workers)
    for k, code in enumerate(status.tolist()):
        if code == 1 and not allow_empty:
            raise ValueError(f"{names[k]} covers no pixel: it has no modes")
        if code == 2:
            raise ValueError(f"{names[k]}: its pixels cannot tell {m} modes apart (too few pixels for the modes' "
                             f"order; use a finer grid or fewer modes)")
    transforms.setflags(write=False)
    return [ModeBasis(tuple(indices), (float(f[0]), float(f[1])), float(f[2]), transforms[k])
            for k, f in enumerate(frames)]


def _evaluate(indices, bases: Sequence[ModeBasis], u: np.ndarray, v: np.ndarray, starts: np.ndarray,
              workers: int) -> np.ndarray:
    """Each basis at its run of points: set s's values are (modes, its points) from modes * starts[s] on."""
    ns, ms = _mode_arrays(indices)
    frames, transforms = _frames_of(bases)
    out = np.empty(len(indices) * u.size)
    _engine.mode_values(len(indices), _checks.address(ns), _checks.address(ms), len(bases), _checks.address(starts),
                        _checks.address(u), _checks.address(v), _checks.address(frames), _checks.address(transforms),
                        _checks.address(out), workers)
    return out


def _frames_of(bases: Sequence[ModeBasis]) -> tuple[np.ndarray, np.ndarray]:
    frames = np.array([(b.centre[0], b.centre[1], b.radius) for b in bases], dtype=np.float64).reshape(-1, 3)
    transforms = np.ascontiguousarray(np.array([b.transform for b in bases], dtype=np.float64))
    return frames, transforms


@in_default_fp_env
def basis(u: object, v: object, weights: object, modes: int | Sequence[int], *, indexing: str = "noll",
          threads: int | None = None) -> ModeBasis:
    """Zernike modes orthonormal with respect to `weights` at the points (u, v): ``sum_p w_p Q_i Q_j =
    delta_ij sum_p w_p``.

    Parameters
    ----------
    u, v, weights : arrays of one shape
        The points (pixel centres, or each pixel's covered part's centroid)
        and their weights (a pupil's coverage, >= 0).
    modes : int or sequence of int
        How many modes (the first ones), or their indices.
    indexing : {"noll", "ansi"}
    threads : int, optional
        Worker threads; the basis does not depend on them.
    """
    indices = zernike_indices(modes, indexing)
    uu, vv = _points(u, v)
    w = _weights("weights", weights, uu.shape)
    keep = np.flatnonzero(w.reshape(-1))
    pu, pv, pw = (np.ascontiguousarray(a.reshape(-1)[keep]) for a in (uu, vv, w))
    return _bases(indices, pu, pv, pw, np.array([0, keep.size], dtype=np.uint64), thread_count(threads),
                  ["weights"])[0]


def _weights(name: str, value: object, shape: tuple[int, ...]) -> np.ndarray:
    w = _checks.float_array(name, value)
    if w.shape != shape:
        raise ValueError(f"{name} must have the points' shape {shape}, got {w.shape}")
    if not np.isfinite(w).all() or (w < 0.0).any():
        raise ValueError(f"{name} must be finite and >= 0 (a coverage)")
    return w


def _pupil_weights(grid: Grid, pupil: object, threads: object) -> np.ndarray:
    if type(grid) is not Grid:
        raise TypeError(f"grid must be a gorvel.Grid, got {type(grid).__name__}")
    if issubclass(type(pupil), Region):
        return coverage(grid, pupil, threads=threads)
    if isinstance(pupil, np.ndarray):
        return _weights("pupil", pupil, grid.shape)
    raise TypeError(f"pupil must be a gorvel region or its coverage on grid (an ndarray), got "
                    f"{type(pupil).__name__}")


@in_default_fp_env
def zernikes(grid: Grid, pupil: Region | np.ndarray, modes: int | Sequence[int], *, indexing: str = "noll",
             threads: int | None = None) -> np.ndarray:
    """Zernike modes at the pixel centres of `grid`, orthonormal on the pupil's exact coverage there.

    Parameters
    ----------
    grid : Grid
    pupil : Region or ndarray
        The pupil (a disc, an annulus, a telescope with its arms), or its
        coverage on `grid`; the modes are orthonormal with respect to it.
    modes : int or sequence of int
        How many modes (the first ones), or Noll's (from 1) or ANSI's (from 0) indices.
    indexing : {"noll", "ansi"}
    threads : int, optional
        Worker threads; the values do not depend on them.

    Returns
    -------
    ndarray of shape (modes, rows, cols)
        Mode j at every pixel centre (nonzero outside the pupil too: multiply
        by the coverage for the pupil function). Memory: one image per mode;
        `basis` and `ModeBasis.values` evaluate a few modes or other points.
    """
    weights = _pupil_weights(grid, pupil, threads)
    u, v, _, _ = affine_centres(_fields(grid))
    found = basis(u, v, weights, modes, indexing=indexing, threads=threads)
    _checks.fits_in_memory("modes of shape", (len(found.indices),) + grid.shape, 8)
    return found.values(u, v, threads=threads)


@in_default_fp_env
def hexikes(grid: Grid, hexagon: Region | np.ndarray, modes: int | Sequence[int], *, indexing: str = "noll",
            threads: int | None = None) -> np.ndarray:
    """Hexikes: Zernike modes orthonormalised on a hexagon's exact coverage (`zernikes` with a hexagonal pupil,
    ``gorvel.RegularPolygon(6, radius)`` or a segment of `gorvel.segments.hexagons`)."""
    return zernikes(grid, hexagon, modes, indexing=indexing, threads=threads)


# -- per segment -----------------------------------------------------------------------------------

class SegmentModes(NamedTuple):
    """One segment's modes on its window: the grid's slices, the values (modes, rows, cols), the basis."""

    window: tuple[slice, slice]
    values: np.ndarray
    basis: ModeBasis


class _WindowPoints(NamedTuple):
    """The segments' layers as runs of points: each window's pixel centres and coverage, window after window."""

    slices: list[tuple[slice, slice]]
    shapes: list[tuple[int, int]]
    windows: np.ndarray  # (segments, 4) int64, global (row0, col0, rows, cols)
    starts: np.ndarray  # segments + 1 offsets (uint64)
    u: np.ndarray
    v: np.ndarray
    w: np.ndarray  # the layers' block itself


def _window_points(grid: Grid, segments: object, workers: int) -> _WindowPoints:
    if type(grid) is not Grid:
        raise TypeError(f"grid must be a gorvel.Grid, got {type(grid).__name__}")
    window, windows, block, ends = layer_block(grid, _region_list(segments), workers)
    starts = np.zeros(len(windows) + 1, dtype=np.uint64)
    starts[1:] = ends
    u, v = np.empty(block.size), np.empty(block.size)
    _engine.window_centres(*window[4:], _checks.address(windows), _checks.address(starts), len(windows),
                           _checks.address(u), _checks.address(v), workers)
    shapes = list(zip(windows[:, 2].tolist(), windows[:, 3].tolist()))
    return _WindowPoints(_slices(window, windows), shapes, windows, starts, u, v, block)


@in_default_fp_env
def segment_modes(grid: Grid, segments: Sequence[Region], modes: int | Sequence[int] = 3, *,
                  threads: int | None = None) -> list[SegmentModes]:
    """Piston, tip, tilt and further modes (Noll's order) of each segment on its own window of `grid`.

    Each segment's modes are orthonormal on its exact coverage there (its layer
    of `gorvel.segment_layers`, arms and gaps included): hexikes on a whole
    hexagonal segment, their orthonormalised form on one an arm crosses.
    `modes`: a count (3: piston, tip, tilt) or Noll indices starting 1, 2, 3.
    Memory: the windows, once per mode (no full image).
    """
    indices = _segment_indices(modes)
    workers = thread_count(threads)
    p = _window_points(grid, segments, workers)
    names = [f"segments[{k}]" for k in range(len(p.shapes))]
    bases = _bases(indices, p.u, p.v, p.w, p.starts, workers, names) if p.shapes else []
    out = _evaluate(indices, bases, p.u, p.v, p.starts, workers) if p.shapes else np.zeros(0)
    m = len(indices)
    result = []
    for k, (window, shape, b) in enumerate(zip(p.slices, p.shapes, bases)):
        first = m * int(p.starts[k])
        values = out[first:first + m * shape[0] * shape[1]].reshape((m,) + shape)
        result.append(SegmentModes(window if values.size else (slice(0, 0), slice(0, 0)), values, b))
    return result


def _segment_indices(modes: object) -> list[tuple[int, int]]:
    indices = zernike_indices(modes, "noll")
    if len(indices) < 3 or indices[:3] != [(0, 0), (1, 1), (1, -1)]:
        raise ValueError("segment modes start with piston, tip and tilt: modes must be a count of at least 3 or "
                         "Noll indices starting 1, 2, 3")
    return indices


@in_default_fp_env
def segment_field(grid: Grid, segments: Sequence[Region], wavelength: float, coefficients: object = None, *,
                  tip_tilt: object = None, reflectivity: object = None, modes: int | Sequence[int] | None = None,
                  threads: int | None = None) -> np.ndarray:
    """The complex pupil field of the segments: ``r_s c_p exp(2 pi i OPD_s(p) / wavelength)`` on each segment's
    window, summed into one complex image of `grid`.

    Parameters
    ----------
    grid : Grid
    segments : sequence of Region
        The segments (`gorvel.telescopes.segments`, `gorvel.segments.hexagons`, ...).
    wavelength : float
        In metres, positive (the OPD is in metres).
    coefficients : array (segments, modes), optional
        Each segment's OPD in metres as coefficients of its orthonormal modes
        (`segment_modes`: piston, tip, tilt, then Noll's order): piston is the
        OPD itself, every other coefficient the RMS OPD its mode adds over
        the segment.
    tip_tilt : array (segments, 2), optional
        Wavefront slopes in radians (dOPD/du, dOPD/dv) about each segment's
        coverage-weighted centre (no piston added), on top of `coefficients`.
    reflectivity : float or array (segments,), optional
        Amplitude reflectivity r_s (default 1; ``poses.reflectivity`` of a
        `gorvel.SegmentPoses` fits here).
    modes : int or sequence of int, optional
        The modes `coefficients` hold (default: its column count, at least 3).
    threads : int, optional
        Worker threads; the field does not depend on them.

    Returns
    -------
    ndarray of complex128, grid.shape
        Zero outside the segments; where segments overlap their fields add.
    """
    lam = _checks.positive("wavelength", wavelength)
    workers = thread_count(threads)
    items = _checks.sequence("segments", segments)
    a = _per_segment_array("coefficients", coefficients, len(items), None)
    slopes = _per_segment_array("tip_tilt", tip_tilt, len(items), 2)
    r = _reflectivity(reflectivity, len(items))
    indices = _segment_indices(modes if modes is not None else (3 if a is None else max(a.shape[1], 3)))
    if a is not None and a.shape[1] != len(indices):
        raise ValueError(f"coefficients must have one column per mode ({len(indices)}), got {a.shape[1]}")
    p = _window_points(grid, items, workers)
    field = np.zeros(grid.shape, dtype=np.complex128)
    if not p.shapes:
        return field
    bases = _bases(indices, p.u, p.v, p.w, p.starts, workers, [f"segments[{k}]" for k in range(len(p.shapes))], True)
    values = _field_values(indices, bases, p.u, p.v, p.w, p.starts, a, slopes, r, lam, workers)
    row0, col0, rows, cols = _fields(grid)[:4]
    _engine.add_windows(row0, col0, rows, cols, _checks.address(p.windows), _checks.address(p.starts), len(p.shapes),
                        _checks.address(values.view(np.float64)), _checks.address(field.view(np.float64)), workers)
    return field


def _field_values(indices, bases, u, v, w, starts, a, slopes, r, lam, workers) -> np.ndarray:
    ns, ms = _mode_arrays(indices)
    frames, transforms = _frames_of(bases)
    out = np.empty(u.size, dtype=np.complex128)
    _engine.mode_field(len(indices), _checks.address(ns), _checks.address(ms), len(bases), _checks.address(starts),
                       _checks.address(u), _checks.address(v), _checks.address(w), _checks.address(frames),
                       _checks.address(transforms), 0 if a is None else _checks.address(a),
                       0 if slopes is None else _checks.address(slopes), _checks.address(r), lam,
                       _checks.address(out.view(np.float64)), workers)
    return out


def _per_segment_array(name: str, value: object, segments: int, columns: int | None) -> np.ndarray | None:
    """None, or a finite (segments, columns) float64 array (columns: any count when None)."""
    if value is None:
        return None
    array = _checks.float_array(name, value)
    if array.ndim != 2 or array.shape[0] != segments or (columns is not None and array.shape[1] != columns):
        want = f"({segments}, {columns if columns is not None else 'modes'})"
        raise ValueError(f"{name} must have shape {want}: one row per segment, got shape {array.shape}")
    bad = np.argwhere(~np.isfinite(array))
    if bad.size:
        i, j = bad[0].tolist()
        raise ValueError(f"{name}[{i}, {j}] must be finite, got {array[i, j]!r}")
    return np.ascontiguousarray(array)


def _reflectivity(value: object, segments: int) -> np.ndarray:
    if value is None:
        return np.ones(segments)
    r = _checks.float_array("reflectivity", value)
    if r.ndim == 0:
        r = np.full(segments, float(r))
    if r.shape != (segments,):
        raise ValueError(f"reflectivity must hold one value per segment ({segments}), got shape {r.shape}")
    if not np.isfinite(r).all() or (r < 0.0).any():
        raise ValueError("reflectivity must be finite and >= 0")
    return np.ascontiguousarray(r)
