"""The far field's arguments, checked once for every path: the pupil's field, the far field's unit and size."""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from .. import _checks
from ..targets.grid import Grid

# Angles per radian: a far field in radians times these is in arcseconds or milliarcseconds.
UNITS = {"rad": 1.0, "arcsec": math.degrees(1.0) * 3600.0, "mas": math.degrees(1.0) * 3600e3}


def check_pupil(pupil: object, grid: object) -> None:
    if not isinstance(grid, Grid):
        raise TypeError(f"grid must be a gorvel.Grid, got {type(grid).__name__}")
    if not isinstance(pupil, np.ndarray):
        raise TypeError(f"pupil must be a numpy array, got {type(pupil).__name__}")
    if pupil.dtype.kind not in "biufc":
        raise TypeError(f"pupil must be a real amplitude or a complex field, got dtype {pupil.dtype}")
    if pupil.shape != grid.shape:
        raise ValueError(f"pupil has shape {pupil.shape}, grid has shape {grid.shape}")


def check_unit(unit: object, wavelength: object) -> float:
    """Angles per radian of `unit` ("rad", "arcsec" or "mas"; None is radians), which needs a wavelength."""
    if unit is None:
        return 1.0
    if not isinstance(unit, str):
        raise TypeError(f"unit must be one of {sorted(UNITS)}, got {type(unit).__name__}")
    if unit not in UNITS:
        raise ValueError(f"unit must be one of {sorted(UNITS)}, got {unit!r}")
    if wavelength is None:
        raise ValueError(f"unit = {unit!r} is an angle: it needs the wavelength")
    return UNITS[unit]


def far_scale(wavelength: object, diameter: object, unit: object = None) -> float:
    """The far field's unit: 1 (cycles per unit), the wavelength (radians, times `unit`) or the diameter (lambda/D)."""
    if wavelength is not None and diameter is not None:
        raise ValueError("give wavelength (radians) or diameter (lambda/D), not both")
    per_radian = check_unit(unit, wavelength)
    if wavelength is not None:
        w = _checks.positive("wavelength", wavelength)
        # Radians keep the wavelength's own bits.
        return w if per_radian == 1.0 else w * per_radian
    if diameter is not None:
        return _checks.positive("diameter", diameter)
    return 1.0


def field_edge(grid: Grid) -> float:
    """The largest spatial frequency the pupil's samples hold (cycles per shape-plane unit, a corner of Nyquist's box).

    A pixel frequency k (cycles per pixel, each |k_i| <= 1/2) is the spatial
    frequency inv(J).T @ k for the grid's Jacobian J.
    """
    back = np.linalg.inv(grid.jacobian).T
    return max(float(np.hypot(*(back @ np.array([0.5, 0.5 * s])))) for s in (1.0, -1.0))


def check_wavelength(wavelength: float, grid: Grid) -> None:
    """Warn when the far field reaches beyond a radian: the wavelength is not in the grid's units.

    The far field in radians is a field of small angles; its samples reach
    ``wavelength`` times `field_edge` (wavelength / (2 pitch) on each axis of a
    square grid). Beyond a radian, the wavelength is longer than two pixels of
    the pupil: a wavelength in nm or um for a grid in metres. (The first dark
    ring, 1.22 wavelength / D, spans the same number of far-field samples
    whatever the wavelength: only the far field's scale tells a slip.)
    """
    edge = wavelength * field_edge(grid)
    if edge > 1.0:
        _checks.warn_caller(
            f"wavelength = {wavelength!r} puts the far field's edge (wavelength / 2 pixels) at {edge:.3g} rad: "
            "the wavelength and the grid's units disagree (a wavelength in nm or um for a grid in metres?)")


def size_pair(size: Any) -> tuple[int, int]:
    """`size` as (rows, cols): one integer or a pair, each at least 1."""
    if isinstance(size, (tuple, list)):
        if len(size) != 2:
            raise ValueError(f"size must be one integer or a pair (rows, cols), got {len(size)} values")
        return (_checks.count("size[0]", size[0], 1), _checks.count("size[1]", size[1], 1))
    return (_checks.count("size", size, 1),) * 2


def crop(size: Any, padded: tuple[int, int]) -> tuple[int, int]:
    if size is None:
        return padded
    kept = size_pair(size)
    for axis, (s, n) in enumerate(zip(kept, padded)):
        if s > n:
            raise ValueError(f"size {kept} exceeds the padded transform {padded} along axis {axis}: "
                             "raise pad or lower size")
    return kept


def axis_pair(name: str, value: object) -> tuple[float, float]:
    """A positive number or a pair of them, (along the columns, along the rows) as `Grid.from_pitch` takes a pitch."""
    if isinstance(value, (tuple, list, np.ndarray)):
        if len(value) != 2:
            raise ValueError(f"{name} must be one number or a pair (columns, rows), got {len(value)} values")
        return (_checks.positive(f"{name}[0]", value[0]), _checks.positive(f"{name}[1]", value[1]))
    return (_checks.positive(name, value),) * 2


def finite_image(name: str, value: object, complex_allowed: bool = False) -> np.ndarray:
    """A 2-D image of finite numbers as float64 (or complex128 where `complex_allowed` and it is complex), C order."""
    if not isinstance(value, np.ndarray):
        raise TypeError(f"{name} must be a numpy array, got {type(value).__name__}")
    if value.dtype.kind not in ("biufc" if complex_allowed else "biuf"):
        kinds = "real or complex numbers" if complex_allowed else "real numbers"
        raise TypeError(f"{name} must hold {kinds}, got dtype {value.dtype}")
    if value.ndim != 2:
        raise ValueError(f"{name} must be a 2-D image, got {value.ndim} dimensions")
    image = np.ascontiguousarray(value, dtype=np.complex128 if value.dtype.kind == "c" else np.float64)
    if not np.isfinite(image).all():
        raise ValueError(f"{name} holds NaN or infinite values")
    return image
