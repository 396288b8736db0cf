"""The far field's sampling: the Grid of its samples in cycles per unit, radians, arcseconds or lambda/D."""

from __future__ import annotations

import math

from .._fp import in_default_fp_env
from ..targets.grid import Grid


def inverse_transpose(grid: Grid) -> tuple[tuple[float, float], tuple[float, float]]:
    """The columns of ``J^-T`` for the grid's Jacobian J, by the grid's own inverse map."""
    # (1, 0) and (0, 1) map to the rows of J^-1, the columns of J^-T.
    inverse = Grid(grid.shape, grid.jacobian, (0.0, 0.0))
    first, second = inverse.to_grid([1.0, 0.0], [0.0, 1.0])
    return (float(first[0]), float(first[1])), (float(second[0]), float(second[1]))


@in_default_fp_env
def far_field_grid(grid: Grid, padded: tuple[float, float], size: tuple[int, int], scale: float = 1.0) -> Grid:
    """The Grid of the far-field samples of `psf`: ``size`` pixels of the ``padded`` transform of `grid`.

    Pixel ``[size[0] // 2, size[1] // 2]`` is the zero frequency; the Jacobian
    is ``scale * J^-T diag(1 / padded[1], 1 / padded[0])``, in cycles per
    shape-plane unit times `scale` (the wavelength for radians, the diameter
    for lambda/D). The matrix transform's `padded` is any positive pair: the
    period of its frequencies in samples (`sampling` times the pupil's shape).
    """
    ny, nx = padded
    first, second = inverse_transpose(grid)
    a, c = (t * scale / nx for t in first)
    b, d = (t * scale / ny for t in second)
    sy, sx = size
    # Integer frequency indices kx = col - sx // 2, ky = row - sy // 2, exactly.
    indices = Grid.from_pitch((sy, sx), 1.0, centre=(-0.5 * (1 - sx % 2), -0.5 * (1 - sy % 2)))
    return indices.transformed([[a, b], [c, d]], about=(0.0, 0.0))


def pitch_periods(grid: Grid, pitch: tuple[float, float]) -> tuple[float, float]:
    """The `padded` of `far_field_grid` at scale 1 whose far-field pixels have sides `pitch` (columns, rows) long.

    The far field's columns are those of ``J^-T`` over the periods: a pitch
    p along an axis is the period ``|J^-T e| / p``. At any other scale s, the
    same pixels are the periods times s.
    """
    first, second = inverse_transpose(grid)
    return math.hypot(*second) / pitch[1], math.hypot(*first) / pitch[0]


def moved(far: Grid, centre: tuple[float, float]) -> Grid:
    """`far` with its pixel ``[rows // 2, cols // 2]`` at `centre` instead of the zero frequency."""
    u, v = far.origin
    return Grid(far.shape, far.jacobian, (u + centre[0], v + centre[1]))
