"""A peer's pixel centres as a gorvel target: a `Grid` where its bits allow, the explicit record otherwise.

A peer's centres are "regular" only when a gorvel grid reproduces every one of
them bit for bit: ``u[col] == (u[0] + pitch_u * col)`` as the grid evaluates
it, and the same for v. The adapter then computes on that grid, gorvel's fast
path, whose pixels are the peer's pixels exactly. Any other set of centres
(``k * dx`` about the middle, ``dx * (k - (n - 1) / 2)``, a rotated or
distorted set) becomes the explicit `Pixels` record of those very centres.
Either way the result is ``gorvel.coverage(target, region)`` bit for bit, at
the peer's own centres. (A grid and the record of the same pixels agree
within 1e-12, not bit for bit: each path maps the region into its own frame.)
"""

from __future__ import annotations

import numpy as np

from .. import _checks
from ..regions.values import Region
from ..targets.grid import Grid
from ..targets.pixels import Pixels
from ..targets.sampling import axes

__all__ = ["float_input", "pitch", "region", "same_bits", "separable", "target", "target_2d"]


def region(value: object) -> Region:
    if not isinstance(value, Region):
        raise TypeError(f"region must be a gorvel region (gorvel.Disc, gorvel.telescopes.elt(), ...), "
                        f"got {type(value).__name__}")
    return value


def pitch(name: str, value: object) -> float:
    """A sample spacing: finite and non-zero (negative for an axis that runs backwards)."""
    p = _checks.finite(name, value)
    if p == 0.0:
        raise ValueError(f"{name} must not be zero")
    return p


def float_input(name: str, value: object) -> np.ndarray:
    """Coordinates as a C-contiguous float64 array, every one finite."""
    array = _checks.float_array(name, value)
    if not np.all(np.isfinite(array)):
        raise ValueError(f"{name} must hold finite coordinates")
    return np.ascontiguousarray(array)


def _axis(name: str, value: object) -> np.ndarray:
    array = float_input(name, value)
    if array.ndim != 1:
        raise ValueError(f"{name} must be 1-D, got shape {array.shape}")
    return array


def same_bits(a: np.ndarray, b: np.ndarray) -> bool:
    # -0.0 and 0.0 differ here on purpose: the grid must give the peer's very doubles.
    return a.shape == b.shape and bool(np.array_equal(a.view(np.uint64), b.view(np.uint64)))


def target(u: object, v: object, pitch_u: float, pitch_v: float, *, names=("u", "v")) -> Grid | Pixels:
    """The target whose pixel ``[row, col]`` has the centre ``(u[col], v[row])`` and the Jacobian
    ``diag(pitch_u, pitch_v)``: a `Grid` when it reproduces u and v bit for bit, else the record."""
    u = _axis(names[0], u)
    v = _axis(names[1], v)
    if u.size and v.size:
        grid = Grid((v.size, u.size), [[pitch_u, 0.0], [0.0, pitch_v]], (float(u[0]), float(v[0])))
        gu, gv = axes(grid)
        if same_bits(gu, u) and same_bits(gv, v):
            return grid
    rows, cols = np.arange(v.size, dtype=np.float64), np.arange(u.size, dtype=np.float64)
    return Pixels(u[None, :], v[:, None], cols[None, :], rows[:, None], pitch_u, 0.0, 0.0, pitch_v)


def separable(u: np.ndarray, v: np.ndarray) -> bool:
    """Whether 2-D centres ``u[row, col]``, ``v[row, col]`` are u of the column only and v of the row only."""
    return (u.ndim == 2 and u.shape == v.shape and 0 not in u.shape
            and same_bits(u, np.broadcast_to(u[:1, :], u.shape).copy())
            and same_bits(v, np.broadcast_to(v[:, :1], v.shape).copy()))


def target_2d(u: object, v: object, pitch_u: float, pitch_v: float, *, names=("u", "v")) -> Grid | Pixels:
    """`target` for 2-D centre arrays of one shape; centres that are not separable give their record."""
    uu, vv = float_input(names[0], u), float_input(names[1], v)
    if uu.ndim != 2 or uu.shape != vv.shape:
        raise ValueError(f"{names[0]} and {names[1]} must be 2-D arrays of one shape, got {uu.shape} "
                         f"and {vv.shape}")
    if separable(uu, vv):
        return target(uu[0, :], vv[:, 0], pitch_u, pitch_v, names=names)
    rows, cols = np.indices(uu.shape, dtype=np.float64)
    return Pixels(uu, vv, cols, rows, pitch_u, 0.0, 0.0, pitch_v)
