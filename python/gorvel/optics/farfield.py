"""The far field of a pupil: its point-spread function on a Grid of spatial frequencies.

    grid = gorvel.Grid.from_pitch((4096, 4096), 2.2 / 4096)
    pupil = gorvel.obscured_pupil(grid, 1.0, obscuration=0.3)
    image, far = gorvel.psf(pupil, grid, size=1024, diameter=2.0)   # far: a Grid in lambda/D

The sampling
------------
A pupil sampled on a grid with Jacobian J has its pixel ``(x, y)`` at
``p = origin + J (x, y)``. The discrete Fourier transform of the image padded
to ``Ny x Nx`` samples, ``E[ky, kx] = sum c exp(-2 pi i (kx x / Nx + ky y / Ny))``,
is the far field at the spatial frequency f with ``J^T f = (kx / Nx, ky / Ny)``:
frequency sample ``(kx, ky)`` lies at ``f = J^-T diag(1/Nx, 1/Ny) (kx, ky)``,
so the far field is itself a grid, whose Jacobian's columns are the columns of
``J^-T`` divided by ``Nx`` and ``Ny``. On an axis-aligned grid that is the
familiar ``1 / (N pitch)``; a sheared or anamorphic pupil grid gives a sheared
far-field grid, and the PSF is right only on it. The origin and a window's
start change the phase of E, not the intensity.

The far-field Grid is built by the Grid's own methods: ``J^-T`` by `Grid.to_grid`
(native, in the default floating-point environment), its division by N and the
pixel centres by `Grid.from_pitch` and `Grid.transformed`, Python float
arithmetic: a caller's floating-point mode can change them only in the last
bit, which matters to no plot or integral.

The matrix transform (`mft`, and `psf` given ``sampling``, ``pitch`` or
``centre``) samples the same far field on a grid of the same orientation
whose periods Nx, Ny are any positive numbers, about any centre, with no
padded array (gorvel.optics.matrix); `polychromatic_psf` sums it over a
spectrum onto one grid in angle.
"""

from __future__ import annotations

from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from .. import _checks, _threads
from .._fp import in_default_fp_env
from ..targets.grid import Grid
from . import _arguments, matrix
from .grids import far_field_grid
# gorvel.farfield's public names besides psf.
from .matrix import imft, mft  # noqa: F401
from .wavelengths import polychromatic_psf, pupil_field  # noqa: F401

# Bytes of the FFT work arrays of all batches in flight together.
_BATCH_BYTES = 64 << 20


def _check_padded(pad: int, padded: tuple[int, int]) -> None:
    """Refuse a `pad` whose transform's rows or columns (complex, one batch of them at a time) no memory holds."""
    try:
        _checks.fits_in_memory("a row of it", (max(padded),), 16)
    except ValueError as error:
        raise ValueError(f"pad = {pad} makes a padded transform of shape {padded}: {error}") from None


# Longer than 60 lines for its docstring: the keywords of both transforms are documented in this one place.
@in_default_fp_env
def psf(pupil: np.ndarray, grid: Grid, *, wavelength: float | None = None, diameter: float | None = None,
        unit: str | None = None, pad: int | None = None, size: int | tuple[int, int] | None = None,
        sampling: float | tuple[float, float] | None = None, pitch: float | tuple[float, float] | None = None,
        centre: tuple[float, float] | None = None, threads: int | None = None) -> tuple[np.ndarray, Grid]:
    """The point-spread function of a pupil, normalised by its area, and the Grid of its samples.

    By a padded FFT (`pad`), or by the matrix transform of `mft` when
    `sampling`, `pitch` or `centre` is given (any sampling, field and centre).

    Parameters
    ----------
    pupil : numpy.ndarray
        Real amplitude (a coverage) or complex field (`pupil_field`), of
        ``grid.shape``; float32 and complex64 are computed in single precision
        by the FFT, anything else (and everything by the matrix transform) in
        double.
    grid : Grid
        The pupil's sampling, any Jacobian (see the module: the far field is
        sampled through the inverse transpose).
    wavelength : float, optional
        In shape-plane units: the far-field grid is then in radians
        (``wavelength * f``); one that puts the far field's edge beyond a
        radian (other units than the grid's) gives a ``RuntimeWarning``.
    diameter : float, optional
        In shape-plane units: the far-field grid is then in lambda/D
        (``diameter * f``). At most one of `wavelength` and `diameter`; with
        neither, cycles per shape-plane unit.
    unit : {"rad", "arcsec", "mas"}, optional
        With `wavelength`, the angle of the far-field grid (radians by default).
    pad : int
        The FFT has ``pad * shape`` samples (4 by default): `pad` far-field
        samples per ``1 / (n pitch)`` (per lambda/D when ``n pitch = D``).
    size : int or (int, int), optional
        The rows and columns kept around the zero frequency (at most the
        padded shape; all of them by default); required by the matrix transform.
    sampling, pitch, centre : optional
        The matrix transform's samples (see `mft`): any positive `sampling`
        per ``1 / (n pitch)``, or the far-field `pitch` in the far field's
        units; `centre` the far-field coordinates of pixel ``[rows // 2, cols // 2]``.
    threads : int, optional
        Threads running numpy's FFTs on batches side by side, or the engine's
        products (default: every CPU this process may use; 1 runs on the
        calling thread).

    Returns
    -------
    image : numpy.ndarray
        ``|E|^2 / (Nx Ny sum(|c|))`` for the transform E of period Nx, Ny (the
        padded shape): the whole period sums to ``sum(|c|^2) / sum(|c|)``
        (Parseval), a little below 1 for a grey-edged mask; a crop sums to less.
    far : Grid
        The samples' spatial frequencies (scaled as above) as a grid of
        ``image.shape``; pixel ``[rows // 2, cols // 2]`` is the zero frequency
        (to rounding: 1e-16 of a sample), or `centre`.

    The FFT's intensity equals one padded ``numpy.fft.fft2`` to about 6e-16 of
    the peak, the matrix transform's to 1e-14, each with the same bits on any
    number of threads; the padded transform is never held whole (the far
    field's page of the user guide).
    """
    _arguments.check_pupil(pupil, grid)
    if sampling is None and pitch is None and centre is None:
        return _psf_by_fft(pupil, grid, wavelength, diameter, unit, 4 if pad is None else pad, size, threads)
    if pad is not None:
        raise ValueError("give pad (the padded FFT) or sampling, pitch and centre (the matrix transform), not both")
    chosen = matrix.sampling_of(grid, size, sampling, pitch, centre)
    workers = _threads.thread_count(threads)
    scale = _arguments.far_scale(wavelength, diameter, unit)
    field, area = matrix.field_of(pupil)
    samples = matrix.plan(grid, scale=scale, **chosen)
    image = matrix.intensity(field, area, samples, workers)
    if wavelength is not None:
        _arguments.check_wavelength(_checks.positive("wavelength", wavelength), grid)
    return image, samples.far


def _psf_by_fft(pupil: np.ndarray, grid: Grid, wavelength: object, diameter: object, unit: object, pad: object,
                size: object, threads: object) -> tuple[np.ndarray, Grid]:
    pad = _checks.count("pad", pad, 1)
    workers = _threads.thread_count(threads)
    scale = _arguments.far_scale(wavelength, diameter, unit)
    ny, nx = pupil.shape
    padded = (pad * ny, pad * nx)
    _check_padded(pad, padded)
    crop = _arguments.crop(size, padded)
    amplitude, area = _amplitude(pupil, crop)
    far = far_field_grid(grid, padded, crop, scale)
    image = _intensity(amplitude, padded, crop, area, workers)
    if wavelength is not None:
        _arguments.check_wavelength(_checks.positive("wavelength", wavelength), grid)
    return image, far


def _amplitude(pupil: np.ndarray, crop: tuple[int, int]) -> tuple[np.ndarray, float]:
    """The pupil in the precision of the transform (float32 and complex64 stay single), and its area, sum(|c|)."""
    if pupil.dtype.kind == "c":
        return _complex_field(pupil, crop)
    real = np.float32 if pupil.dtype == np.float32 else np.float64
    # The first pass's rows by the crop's columns (complex) and the result.
    _checks.fits_in_memory("size", (max(pupil.shape[0], crop[0]), crop[1]), 3 * np.dtype(real).itemsize)
    amplitude = pupil.astype(real, copy=False)
    if not np.isfinite(amplitude).all():
        raise ValueError("pupil holds NaN or infinite values")
    area = float(amplitude.sum(dtype=np.float64))
    if not area > 0:
        raise ValueError(f"pupil must have a positive area (sum of its values), got {area!r}")
    return amplitude, area


def _complex_field(pupil: np.ndarray, crop: tuple[int, int]) -> tuple[np.ndarray, float]:
    kind = np.complex64 if pupil.dtype == np.complex64 else np.complex128
    _checks.fits_in_memory("size", (max(pupil.shape[0], crop[0]), crop[1]), 2 * np.dtype(kind).itemsize)
    field = pupil.astype(kind, copy=False)
    if not np.isfinite(field).all():
        raise ValueError("pupil holds NaN or infinite values")
    area = float(np.abs(field).sum(dtype=np.float64))
    if not area > 0:
        raise ValueError(f"pupil must have a positive area (sum of its values' moduli), got {area!r}")
    return field, area


def _in_batches(work: Callable[[slice], None], count: int, batch: int, threads: int) -> None:
    """work(items) for the batches of `count` items, on `threads` threads (numpy's FFT releases the GIL)."""
    batches = [slice(start, start + batch) for start in range(0, count, batch)]
    if threads == 1 or len(batches) == 1:
        for items in batches:
            work(items)
        return
    pool = ThreadPoolExecutor(min(threads, len(batches)))
    try:
        for future in [pool.submit(work, items) for items in batches]:
            future.result()
    finally:
        # On Ctrl-C or an error, the batches not yet started are dropped.
        pool.shutdown(wait=True, cancel_futures=True)


def _intensity(amplitude: np.ndarray, padded: tuple[int, int], crop: tuple[int, int], area: float,
               threads: int) -> np.ndarray:
    (Ny, Nx), (sy, sx) = padded, crop
    ny, nx = amplitude.shape
    single = amplitude.dtype in (np.float32, np.complex64)
    complex_type = np.complex64 if single else np.complex128
    # Frequencies kept: k = index - s // 2, stored at k mod N in the transform.
    kx = np.arange(sx) - sx // 2
    ky = np.arange(sy) - sy // 2
    if amplitude.dtype.kind == "c":
        rows = _complex_rows(amplitude, Nx, kx % Nx, threads)
    else:
        # Pass 1: rows. rfft gives kx >= 0; X(-kx) = conj(X(kx)) for a real row.
        rows = np.empty((ny, sx), dtype=complex_type)
        columns = np.abs(kx)

        def transform_rows(r: slice) -> None:
            rows[r] = np.fft.rfft(amplitude[r], n=Nx, axis=1)[:, columns]

        _in_batches(transform_rows, ny, max(1, _BATCH_BYTES // (threads * Nx * 3 * complex_type().itemsize)),
                    threads)
        negative = kx < 0
        rows[:, negative] = np.conj(rows[:, negative])
    # Pass 2: columns, padded to Ny, keeping the crop's rows.
    image = np.empty((sy, sx), dtype=np.float32 if single else np.float64)
    keep = ky % Ny
    norm = float(Nx) * float(Ny) * area

    def transform_columns(c: slice) -> None:
        field = np.fft.fft(rows[:, c], n=Ny, axis=0)[keep]
        image[:, c] = (field.real * field.real + field.imag * field.imag) / norm

    _in_batches(transform_columns, sx, max(1, _BATCH_BYTES // (threads * Ny * 2 * complex_type().itemsize)), threads)
    return image


def _complex_rows(field: np.ndarray, Nx: int, columns: np.ndarray, threads: int) -> np.ndarray:
    """Pass 1 of a complex field: each row's FFT padded to Nx, at the kept columns (no symmetry to halve it)."""
    rows = np.empty((field.shape[0], len(columns)), dtype=field.dtype)

    def transform_rows(r: slice) -> None:
        rows[r] = np.fft.fft(field[r], n=Nx, axis=1)[:, columns]

    _in_batches(transform_rows, field.shape[0], max(1, _BATCH_BYTES // (threads * Nx * 2 * field.itemsize)), threads)
    return rows
