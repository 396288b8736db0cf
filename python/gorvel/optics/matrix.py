"""The matrix Fourier transform: a pupil field's far field at any sampling, field of view and centre.

    field, far = gorvel.mft(pupil, grid, size=512, sampling=8, wavelength=1e-6, unit="mas")

The far field is the sum ``E(f) = sum c exp(-2 pi i f . p)`` over the pupil's
pixels at their shape-plane centres p, at the frequencies f of a far-field
Grid ``J^-T diag(1 / Nx, 1 / Ny)`` (J the pupil grid's Jacobian, as for the
padded FFT of `psf`) whose periods Nx, Ny are any positive numbers, not the
padded array's integer shape, and whose centre is anywhere. In grid
coordinates ``q = J^T f`` (cycles per pixel) the sum is separable,
``E = Wy C Wx^T`` with ``Wx[j, x] = exp(-2 pi i qx[j] x)``: two matrix
products, computed by the engine (gorvel._engine.matrix_dft) on the pool's
threads with every sum in a fixed order, so that the bits do not depend on
the number of threads.
"""

from __future__ import annotations

from typing import Any

import numpy as np

from .. import _checks, _engine, _threads
from .._fp import in_default_fp_env
from ..targets.grid import Grid
from . import _arguments, grids


def frequencies(count: int, period: float, centre: float) -> np.ndarray:
    """``centre + (i - count // 2) / period`` for i in range(count): a far-field axis in cycles per pixel."""
    steps = np.arange(count, dtype=np.float64) - float(count // 2)
    return centre + steps / period


def transform(field: np.ndarray, qx: np.ndarray, qy: np.ndarray, offsets: tuple[float, float],
              threads: int) -> np.ndarray:
    """``sum c[y, x] exp(-2 pi i (qx[j] (x0 + x) + qy[i] (y0 + y)))`` for a float64 or complex128 field (C order)."""
    out = np.empty((len(qy), len(qx)), dtype=np.complex128)
    _engine.matrix_dft(field=_checks.address(field), field_complex=field.dtype == np.complex128,
                       rows=field.shape[0], cols=field.shape[1], qx=_checks.address(qx), n_qx=len(qx),
                       qy=_checks.address(qy), n_qy=len(qy), x0=offsets[0], y0=offsets[1],
                       out=_checks.address(out), threads=threads)
    return out


class Plan:
    """A far field's samples: their Grid, the periods (Ny, Nx) and the centre (qx, qy) in cycles per pixel."""

    __slots__ = ("far", "periods", "centre")

    def __init__(self, far: Grid, periods: tuple[float, float], centre: tuple[float, float]) -> None:
        self.far, self.periods, self.centre = far, periods, centre

    def frequencies(self) -> tuple[np.ndarray, np.ndarray]:
        (sy, sx), (ny, nx) = self.far.shape, self.periods
        return frequencies(sx, nx, self.centre[0]), frequencies(sy, ny, self.centre[1])


@in_default_fp_env
def plan(grid: Grid, size: tuple[int, int], scale: float, sampling: tuple[float, float] | None = None,
         pitch: tuple[float, float] | None = None, centre: tuple[float, float] = (0.0, 0.0)) -> Plan:
    """The samples of `size` pixels, `sampling` per ``1 / (n pitch)`` or `pitch` far-field units apart, about `centre`.

    With `pitch` the Grid does not depend on `scale`: the far fields of every
    wavelength of a spectrum fall on the same samples in angle.
    """
    ny, nx = grid.shape
    if pitch is not None:
        at_one = grids.pitch_periods(grid, pitch)
        far = grids.far_field_grid(grid, at_one, size, 1.0)
        periods = (at_one[0] * scale, at_one[1] * scale)
    else:
        periods = (sampling[1] * ny, sampling[0] * nx)
        far = grids.far_field_grid(grid, periods, size, scale)
    # The centre's frequency f = centre / scale, in grid coordinates q = J^T f.
    (a, b), (c, d) = grid.jacobian.tolist()
    fu, fv = centre[0] / scale, centre[1] / scale
    middle = (a * fu + c * fv, b * fu + d * fv)
    return Plan(grids.moved(far, centre) if centre != (0.0, 0.0) else far, periods, middle)


def field_of(pupil: np.ndarray) -> tuple[np.ndarray, float]:
    """The pupil as the engine reads it (float64 or complex128, C order) and its area, the sum of |c|."""
    kind = np.complex128 if pupil.dtype.kind == "c" else np.float64
    field = np.ascontiguousarray(pupil, dtype=kind)
    if not np.isfinite(field).all():
        raise ValueError("pupil holds NaN or infinite values")
    area = float((np.abs(field) if kind is np.complex128 else field).sum(dtype=np.float64))
    if not area > 0:
        raise ValueError(f"pupil must have a positive area (sum of its values), got {area!r}")
    return field, area


def sampling_of(grid: Grid, size: Any, sampling: object, pitch: object, centre: object) -> dict[str, Any]:
    """The checked sampling keywords of `plan`: exactly one of `sampling` and `pitch`, `size` required."""
    if (sampling is None) == (pitch is None):
        raise ValueError("give sampling (samples per 1 / (n pitch)) or pitch (far-field units), exactly one")
    if size is None:
        raise ValueError("size is required for the matrix transform: the far field's (rows, cols)")
    kept = _arguments.size_pair(size)
    (ny, nx), (sy, sx) = grid.shape, kept
    # The engine's complex work arrays: Wx, C Wx^T, Wy, and the result twice (split, then interleaved).
    _checks.fits_in_memory("size", (nx * sx + ny * sx + sy * ny + 2 * sy * sx,), 16)
    return {"size": kept,
            "sampling": None if sampling is None else _arguments.axis_pair("sampling", sampling),
            "pitch": None if pitch is None else _arguments.axis_pair("pitch", pitch),
            "centre": (0.0, 0.0) if centre is None else _checks.point("centre", centre, "of numbers")}


def intensity(field: np.ndarray, area: float, samples: Plan, threads: int) -> np.ndarray:
    """``|E|^2 / (Nx Ny area)``, as the padded FFT of `psf` normalises it, with the phase's zero at pixel [0, 0]."""
    qx, qy = samples.frequencies()
    e = transform(field, qx, qy, (0.0, 0.0), threads)
    ny, nx = samples.periods
    return (e.real * e.real + e.imag * e.imag) / (nx * ny * area)


@in_default_fp_env
def mft(field: np.ndarray, grid: Grid, *, size: int | tuple[int, int],
        sampling: float | tuple[float, float] | None = None,
        pitch: float | tuple[float, float] | None = None, centre: tuple[float, float] | None = None,
        wavelength: float | None = None, diameter: float | None = None, unit: str | None = None,
        threads: int | None = None) -> tuple[np.ndarray, Grid]:
    """The complex far field of a pupil field by matrix Fourier transform, and the Grid of its samples.

    Parameters
    ----------
    field : numpy.ndarray
        Real amplitude or complex field (`pupil_field`) of ``grid.shape``;
        computed in double precision whatever its dtype.
    grid : Grid
        The field's sampling, any Jacobian.
    size : int or (int, int)
        The far field's rows and columns.
    sampling : float or (float, float), optional
        Far-field samples per ``1 / (n pitch)`` along the columns and rows (per
        lambda/D when ``n pitch = D``; the `pad` of `psf`, any positive number).
    pitch : float or (float, float), optional
        The far-field pixel's sides in the far field's units (columns, rows);
        exactly one of `sampling` and `pitch`.
    centre : (float, float), optional
        Far-field coordinates of pixel ``[rows // 2, cols // 2]``; the zero
        frequency by default.
    wavelength, diameter, unit
        The far field's units, as for `psf`: cycles per shape-plane unit by
        default, radians with `wavelength` (or ``unit="arcsec"`` or ``"mas"``,
        any length unit shared by the wavelength and the grid), lambda/D with
        `diameter`.
    threads : int, optional
        Threads of the engine's products (default: every CPU this process may
        use); the result does not change by one bit.

    Returns
    -------
    field : numpy.ndarray
        complex128 ``E(f) / sqrt(Nx Ny)`` with ``E(f) = sum c exp(-2 pi i f . p)``
        over the pixel centres p (the phase's zero at the shape plane's origin)
        and Nx, Ny the far field's periods in samples: ``|field|^2 / sum(|c|)``
        is the intensity of `psf`, and a whole period sums to ``sum(|c|^2)``.
    far : Grid
        The samples' coordinates, in the units chosen.
    """
    _arguments.check_pupil(field, grid)
    chosen = sampling_of(grid, size, sampling, pitch, centre)
    workers = _threads.thread_count(threads)
    scale = _arguments.far_scale(wavelength, diameter, unit)
    values, _ = field_of(field)
    samples = plan(grid, scale=scale, **chosen)
    qx, qy = samples.frequencies()
    # The shape plane's origin in the array's grid coordinates, negated: the phase's zero.
    (ox,), (oy,) = grid.to_grid([0.0], [0.0])
    row0, col0 = grid.start
    e = transform(values, qx, qy, (col0 - float(ox), row0 - float(oy)), workers)
    ny, nx = samples.periods
    e *= 1.0 / np.sqrt(nx * ny)
    if wavelength is not None:
        _arguments.check_wavelength(_checks.positive("wavelength", wavelength), grid)
    return e, samples.far


@in_default_fp_env
def imft(far_field: np.ndarray, grid: Grid, *, sampling: float | tuple[float, float] | None = None,
         pitch: float | tuple[float, float] | None = None, centre: tuple[float, float] | None = None,
         wavelength: float | None = None, diameter: float | None = None, unit: str | None = None,
         threads: int | None = None) -> np.ndarray:
    """The field on the pupil's `grid` of a far field sampled as `mft` samples it, with `mft`'s keywords.

    ``c(p) = sum E(f) exp(+2 pi i f . p) / sqrt(Nx Ny)`` over the far field's
    samples f (``far_field.shape`` of them, as `mft` places them for the same
    `sampling` or `pitch`, `centre` and units) at the pupil's pixel centres p:
    the adjoint of `mft`, and its inverse when the far field holds whole
    periods (``far_field.shape`` equal to ``sampling * grid.shape``), so that
    a focal-plane mask applied between the two gives the next pupil plane's
    field (a coronagraph's Lyot plane). complex128, computed by the engine.
    """
    if not isinstance(grid, Grid):
        raise TypeError(f"grid must be a gorvel.Grid, got {type(grid).__name__}")
    values = _arguments.finite_image("far_field", far_field, complex_allowed=True)
    chosen = sampling_of(grid, values.shape, sampling, pitch, centre)
    workers = _threads.thread_count(threads)
    scale = _arguments.far_scale(wavelength, diameter, unit)
    samples = plan(grid, scale=scale, **chosen)
    (ox,), (oy,) = grid.to_grid([0.0], [0.0])
    row0, col0 = grid.start
    (ny, nx), (sy, sx) = samples.periods, values.shape
    # The engine's sum with the roles swapped: the pupil's positions as its
    # frequencies, negated, and the far field's indices, from its first
    # sample's frequency, as its positions: q (x + x0) = (x + x0) (centre + (j - s // 2) / N).
    qx = -(np.arange(grid.shape[1], dtype=np.float64) + (col0 - float(ox))) / nx
    qy = -(np.arange(grid.shape[0], dtype=np.float64) + (row0 - float(oy))) / ny
    first = (nx * samples.centre[0] - float(sx // 2), ny * samples.centre[1] - float(sy // 2))
    c = transform(values, qx, qy, first, workers)
    c *= 1.0 / np.sqrt(nx * ny)
    if wavelength is not None:
        _arguments.check_wavelength(_checks.positive("wavelength", wavelength), grid)
    return c
