"""prysm: the exact coverage of a gorvel region on prysm's ``x, y`` coordinate arrays::

    from prysm.coordinates import make_xy_grid
    from gorvel import telescopes
    from gorvel.interop import prysm as gp

    x, y = make_xy_grid(256, diameter=8.4)
    amplitude = gp.coverage(telescopes.vlt(), x, y)     # where prysm would take circle(4.1, r)

Conventions, read from prysm: ``make_xy_grid(shape, dx=...)`` gives the
centres ``fftrange(n) * dx`` (``k * dx`` for ``k = -(n // 2) ...``), x along
the columns and y along the rows (numpy's ``(row, col)`` order), both
ascending, in the unit of ``dx`` (or of the diameter); ``grid=False`` gives
the 1-D vectors. x is gorvel's u and y its v; every pixel is ``dx`` wide.
"""

from __future__ import annotations

try:
    import prysm as _prysm  # noqa: F401  (the extra is the point: prysm's arrays are plain numpy)
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError('gorvel.interop.prysm needs the prysm extra: pip install "gorvel[prysm]"') from error

import numpy as np

from ..regions.raster import coverage as _coverage
from ..regions.values import Region
from ..targets.grid import Grid
from ..targets.pixels import Pixels
from . import _sampling

__all__ = ["coverage", "target"]


def _step(x: np.ndarray) -> float:
    """The sample spacing of prysm's x: the difference of its first two columns."""
    row = x if x.ndim == 1 else x[0]
    if row.size < 2:
        raise ValueError("dx must be given for x of fewer than 2 columns")
    return float(row[1] - row[0])


def target(x: object, y: object, dx: float | None = None) -> Grid | Pixels:
    """The gorvel target of prysm's sample points: a `Grid` when it reproduces them bit for bit.

    A regular grid (every centre exactly ``first + dx * index`` as gorvel's
    grid evaluates it) gives the `Grid`; any other set of points gives the
    explicit `Pixels` record of those very points with the Jacobian
    ``diag(dx, dx)``, so the coverage is always at prysm's own centres.

    Parameters
    ----------
    x, y : array_like
        prysm's coordinates: 2-D arrays of one shape (``make_xy_grid(...)``,
        or any other set of points, rotated or distorted), or 1-D vectors x
        (one per column) and y (one per row) (``grid=False``).
    dx : float, optional
        The sample spacing, the width of every pixel along x and y (as given to
        ``make_xy_grid``); by default the difference of x's first two columns.
    """
    xs = _sampling.float_input("x", x)
    ys = _sampling.float_input("y", y)
    vectors = xs.ndim == 1 and ys.ndim == 1
    if not vectors and not (xs.ndim == 2 and xs.shape == ys.shape):
        raise ValueError(f"x and y must be 2-D arrays of one shape or 1-D vectors, got shapes {xs.shape} "
                         f"and {ys.shape}")
    step = _sampling.pitch("dx", _step(xs) if dx is None else dx)
    if vectors:
        return _sampling.target(xs, ys, step, step, names=("x", "y"))
    return _sampling.target_2d(xs, ys, step, step, names=("x", "y"))


def coverage(region: Region, x: object, y: object, dx: float | None = None) -> np.ndarray:
    """``gorvel.coverage`` of `region` at prysm's sample points `x`, `y` (see `target`), as a 2-D array.

    The array has the shape of ``x`` (rows along y, columns along x), or
    ``(y.size, x.size)`` for 1-D vectors: it multiplies prysm's phase arrays
    as an amplitude, in place of a hard-edged ``circle(radius, r)``.
    """
    shape = _sampling.region(region)
    return _coverage(target(x, y, dx), shape)
