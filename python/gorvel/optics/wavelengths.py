"""Complex pupil fields from an optical path difference, and point-spread functions over a spectrum.

    field = gorvel.pupil_field(pupil, opd, 1.6e-6)                   # opd and wavelength in metres
    image, far = gorvel.polychromatic_psf(pupil, grid, [1.5e-6, 1.6e-6, 1.7e-6], pitch=5.0, size=256,
                                          unit="mas", opd=opd)
"""

from __future__ import annotations

import math
from collections.abc import Sequence

import numpy as np

from .. import _checks, _engine, _threads
from .._fp import in_default_fp_env
from ..targets.grid import Grid
from . import _arguments, matrix


@in_default_fp_env
def pupil_field(amplitude: np.ndarray, opd: np.ndarray, wavelength: float, *,
                threads: int | None = None) -> np.ndarray:
    """The complex field ``amplitude * exp(2 pi i opd / wavelength)`` (complex128) of a pupil with a path difference.

    `opd` (the optical path difference per pixel) and `wavelength` are in one
    length unit, metres for a grid in metres; `amplitude` is a real image (a
    coverage) of the same shape. Each phase is reduced to a fraction of a
    cycle before its sine and cosine, so an OPD of many waves loses no digits.
    Computed by the engine on `threads` threads (every CPU by default), the
    same bits on any number.
    """
    amplitude = _arguments.finite_image("amplitude", amplitude)
    opd = _arguments.finite_image("opd", opd)
    if opd.shape != amplitude.shape:
        raise ValueError(f"opd has shape {opd.shape}, amplitude has shape {amplitude.shape}")
    wavelength = _checks.positive("wavelength", wavelength)
    workers = _threads.thread_count(threads)
    field = np.empty(amplitude.shape, dtype=np.complex128)
    _engine.pupil_field(amplitude=_checks.address(amplitude), opd=_checks.address(opd), n=amplitude.size,
                        wavelength=wavelength, out=_checks.address(field), threads=workers)
    return field


def _wavelengths(wavelengths: object) -> list[float]:
    if isinstance(wavelengths, (str, bytes)) or not isinstance(wavelengths, (Sequence, np.ndarray)):
        raise TypeError(f"wavelengths must be a sequence of numbers, got {type(wavelengths).__name__}")
    if len(wavelengths) == 0:
        raise ValueError("wavelengths must hold at least one wavelength")
    return [_checks.positive(f"wavelengths[{i}]", w) for i, w in enumerate(wavelengths)]


def _weights(weights: object, count: int) -> list[float]:
    """The spectrum's weights over their sum (equal weights by default)."""
    if weights is None:
        return [1.0 / count] * count
    if isinstance(weights, (str, bytes)) or not isinstance(weights, (Sequence, np.ndarray)):
        raise TypeError(f"weights must be a sequence of numbers, got {type(weights).__name__}")
    if len(weights) != count:
        raise ValueError(f"weights has {len(weights)} values for {count} wavelengths")
    values = [_checks.non_negative(f"weights[{i}]", w) for i, w in enumerate(weights)]
    total = math.fsum(values)
    if not total > 0:
        raise ValueError("weights must not all be zero")
    return [w / total for w in values]


@in_default_fp_env
def polychromatic_psf(amplitude: np.ndarray, grid: Grid, wavelengths: Sequence[float],
                      weights: Sequence[float] | None = None, *, pitch: float | tuple[float, float],
                      size: int | tuple[int, int], unit: str = "rad", centre: tuple[float, float] | None = None,
                      opd: np.ndarray | None = None, threads: int | None = None) -> tuple[np.ndarray, Grid]:
    """The point-spread function over a spectrum, on one far-field Grid in angle, and that Grid.

    ``sum_k w_k psf_k / sum_k w_k`` for the `psf` at each wavelength (in
    order), each by the matrix transform onto the same samples: pixels
    `pitch` apart in `unit` ("rad", "arcsec" or "mas"), `size` of them about
    `centre`. `amplitude` is the pupil's real amplitude on `grid`; `opd`, an
    optional path difference per pixel, makes each wavelength's field
    `pupil_field` (the wavelengths, the OPD and the grid in one length unit).
    Every wavelength's PSF is normalised by the pupil's area, so the sum is
    too. The result does not change by one bit with `threads`.
    """
    _arguments.check_pupil(amplitude, grid)
    if amplitude.dtype.kind == "c":
        raise TypeError("amplitude must be real: a path difference is given by opd, one field per wavelength")
    waves = _wavelengths(wavelengths)
    shares = _weights(weights, len(waves))
    if opd is not None and _arguments.finite_image("opd", opd).shape != grid.shape:
        raise ValueError(f"opd has shape {opd.shape}, grid has shape {grid.shape}")
    chosen = matrix.sampling_of(grid, size, None, pitch, centre)
    per_radian = _arguments.check_unit(unit, waves[0])
    workers = _threads.thread_count(threads)
    image = None
    for wavelength, share in zip(waves, shares):
        pupil = amplitude if opd is None else pupil_field(amplitude, opd, wavelength, threads=workers)
        field, area = matrix.field_of(pupil)
        samples = matrix.plan(grid, scale=wavelength * per_radian, **chosen)
        part = share * matrix.intensity(field, area, samples, workers)
        image = part if image is None else image + part
    _arguments.check_wavelength(max(waves), grid)
    return image, samples.far
