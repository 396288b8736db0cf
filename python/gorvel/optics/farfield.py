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
"""

from __future__ import annotations

from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from typing import Any

import numpy as np

from .. import _checks, _threads
from .._fp import in_default_fp_env
from ..targets.grid import Grid

# Bytes of the FFT work arrays of all batches in flight together.
_BATCH_BYTES = 64 << 20


def _crop(size: Any, padded: tuple[int, int]) -> tuple[int, int]:
    if size is None:
        return padded
    if isinstance(size, (tuple, list)):
        if len(size) != 2:
            raise ValueError(f"size must be one integer or a pair (rows, cols), got {len(size)} values")
        crop = (_checks.count("size[0]", size[0], 1), _checks.count("size[1]", size[1], 1))
    else:
        crop = (_checks.count("size", size, 1),) * 2
    for axis, (s, n) in enumerate(zip(crop, padded)):
        if s > n:
            raise ValueError(f"size {crop} exceeds the padded transform {padded} along axis {axis}: "
                             "raise pad or lower size")
    return crop


@in_default_fp_env
def far_field_grid(grid: Grid, padded: tuple[int, int], size: tuple[int, int], scale: float = 1.0) -> Grid:
    """The Grid of the far-field samples of `psf`: ``size`` pixels of the ``padded`` transform of `grid`.

    Pixel ``[size[0] // 2, size[1] // 2]`` is the zero frequency; the Jacobian
    is ``scale * J^-T diag(1 / padded[1], 1 / padded[0])``, in cycles per
    shape-plane unit times `scale` (the wavelength for radians, the diameter
    for lambda/D).
    """
    ny, nx = padded
    # J^-T by the grid's own inverse map: (1, 0) and (0, 1) map to its columns.
    inverse = Grid(grid.shape, grid.jacobian, (0.0, 0.0))
    first, second = inverse.to_grid([1.0, 0.0], [0.0, 1.0])
    a, c = (float(t) * scale / nx for t in first)
    b, d = (float(t) * scale / ny for t in second)
    sy, sx = size
    # Integer frequency indices kx = col - sx // 2, ky = row - sy // 2, exactly.
    indices = Grid.from_pitch((sy, sx), 1.0, centre=(-0.5 * (1 - sx % 2), -0.5 * (1 - sy % 2)))
    return indices.transformed([[a, b], [c, d]], about=(0.0, 0.0))


@in_default_fp_env
def psf(pupil: np.ndarray, grid: Grid, *, wavelength: float | None = None, diameter: float | None = None,
        pad: int = 4, size: int | tuple[int, int] | None = None,
        threads: int | None = None) -> tuple[np.ndarray, Grid]:
    """The point-spread function of a pupil, normalised by its area, and the Grid of its samples.

    Parameters
    ----------
    pupil : numpy.ndarray
        Real amplitude (a coverage), of ``grid.shape``; float32 is computed in
        single precision, anything else in float64.
    grid : Grid
        The pupil's sampling, any Jacobian (see the module: the far field is
        sampled through the inverse transpose).
    wavelength : float, optional
        In shape-plane units: the far-field grid is then in radians
        (``wavelength * f``).
    diameter : float, optional
        In shape-plane units: the far-field grid is then in lambda/D
        (``diameter * f``). At most one of `wavelength` and `diameter`; with
        neither, cycles per shape-plane unit.
    pad : int
        The transform has ``pad * shape`` samples: `pad` far-field samples per
        ``1 / (n pitch)`` (per lambda/D when ``n pitch = D``).
    size : int or (int, int), optional
        The rows and columns kept around the zero frequency (at most the
        padded shape); all of them by default.
    threads : int, optional
        Threads running numpy's FFTs on batches side by side (default: every
        CPU this process may use; 1 runs on the calling thread).

    Returns
    -------
    image : numpy.ndarray
        ``|E|^2 / (Nx Ny sum(c))`` for the padded transform E: the whole
        transform sums to ``sum(c^2) / sum(c)`` (Parseval), a little below 1
        for a grey-edged mask; a crop sums to less.
    far : Grid
        The samples' spatial frequencies (scaled as above) as a grid of
        ``image.shape``; pixel ``[rows // 2, cols // 2]`` is the zero frequency
        (to rounding: 1e-16 of a sample).

    The intensity equals one padded ``numpy.fft.fft2`` to about 6e-16 of the
    peak, whatever the number of threads (which changes no bit). The padded
    transform is never held whole: memory beyond the result is ``Ny * cols``
    complex values and 64 MB of batches in flight (a 4096^2 pupil at pad 4,
    size 1024: about 136 MB, against 10 GB for a padded ``fft2``).
    """
    _check_pupil(pupil, grid)
    pad = _checks.count("pad", pad, 1)
    workers = _threads.thread_count(threads)
    scale = _far_scale(wavelength, diameter)
    ny, nx = pupil.shape
    padded = (pad * ny, pad * nx)
    crop = _crop(size, padded)
    amplitude, area = _amplitude(pupil, crop)
    far = far_field_grid(grid, padded, crop, scale)
    return _intensity(amplitude, padded, crop, area, workers), far


def _check_pupil(pupil: object, grid: object) -> None:
    if not isinstance(grid, Grid):
        raise TypeError(f"grid must be a gorvel.Grid, got {type(grid).__name__}")
    if not isinstance(pupil, np.ndarray):
        raise TypeError(f"pupil must be a numpy array, got {type(pupil).__name__}")
    if pupil.dtype.kind not in "biuf":
        raise TypeError(f"pupil must be a real amplitude, got dtype {pupil.dtype}")
    if pupil.shape != grid.shape:
        raise ValueError(f"pupil has shape {pupil.shape}, grid has shape {grid.shape}")


def _far_scale(wavelength: object, diameter: object) -> float:
    """The far field's unit: 1 (cycles per unit), the wavelength (radians) or the diameter (lambda/D)."""
    if wavelength is not None and diameter is not None:
        raise ValueError("give wavelength (radians) or diameter (lambda/D), not both")
    if wavelength is not None:
        return _checks.positive("wavelength", wavelength)
    if diameter is not None:
        return _checks.positive("diameter", diameter)
    return 1.0


def _amplitude(pupil: np.ndarray, crop: tuple[int, int]) -> tuple[np.ndarray, float]:
    """The pupil in the precision of the transform (float32 stays float32), and its area."""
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
    complex_type = np.complex64 if amplitude.dtype == np.float32 else np.complex128
    # Frequencies kept: k = index - s // 2, stored at k mod N in the transform.
    kx = np.arange(sx) - sx // 2
    ky = np.arange(sy) - sy // 2
    # Pass 1: rows. rfft gives kx >= 0; X(-kx) = conj(X(kx)) for a real row.
    rows = np.empty((ny, sx), dtype=complex_type)
    columns = np.abs(kx)

    def transform_rows(r: slice) -> None:
        rows[r] = np.fft.rfft(amplitude[r], n=Nx, axis=1)[:, columns]

    _in_batches(transform_rows, ny, max(1, _BATCH_BYTES // (threads * Nx * 3 * complex_type().itemsize)), threads)
    negative = kx < 0
    rows[:, negative] = np.conj(rows[:, negative])
    # Pass 2: columns, padded to Ny, keeping the crop's rows.
    image = np.empty((sy, sx), dtype=amplitude.dtype)
    keep = ky % Ny
    norm = float(Nx) * float(Ny) * area

    def transform_columns(c: slice) -> None:
        field = np.fft.fft(rows[:, c], n=Ny, axis=0)[keep]
        image[:, c] = (field.real * field.real + field.imag * field.imag) / norm

    _in_batches(transform_columns, sx, max(1, _BATCH_BYTES // (threads * Ny * 2 * complex_type().itemsize)), threads)
    return image
