"""PNG pictures of pupils and point-spread functions, for a quick look (the ``png`` extra, Pillow)."""

from __future__ import annotations

import os

import numpy as np

from .. import _checks


def _pillow_image():
    try:
        from PIL import Image
    except ImportError as error:  # pragma: no cover - depends on the environment
        raise ImportError('gorvel.io PNG pictures need the png extra: pip install "gorvel[png]"') from error
    return Image


def _levels(slab: np.ndarray, kind: str, decades: float, peak: float) -> np.ndarray:
    """Display levels in [0, 1]: linear for a pupil, log10 over `decades` below `peak` for a PSF."""
    values = slab.astype(np.float64)
    if kind == "psf":
        with np.errstate(divide="ignore"):
            values = 1.0 + np.log10(values / peak) / decades
    return np.clip(values, 0.0, 1.0)


def write_png(path: str | os.PathLike, image: np.ndarray, kind: str = "pupil", *, bits: int = 8,
              decades: float = 6.0, peak: float | None = None, origin: str = "lower") -> None:
    """Save a greyscale PNG picture of a pupil (linear) or of a point-spread function (log).

    Parameters
    ----------
    path : str or os.PathLike
    image : numpy.ndarray
        2-D, real (bool included), finite.
    kind : {"pupil", "psf"}
        ``"pupil"``: coverage 0..1 maps linearly to black..white (values
        outside are clipped). ``"psf"``: an intensity >= 0 maps
        logarithmically, `peak` to white and ``peak * 10**-decades`` (and less)
        to black.
    bits : {8, 16}
        Bits per pixel: level ``round(t * (2**bits - 1))`` for the display
        value t in [0, 1].
    decades : float
        Range of a PSF picture in powers of ten (> 0).
    peak : float, optional
        The intensity shown white in a PSF picture (> 0); the image's maximum
        by default, so that several pictures can share one scale.
    origin : {"lower", "upper"}
        ``"lower"`` (as matplotlib's ``imshow(origin="lower")``) puts row 0 at
        the bottom, so that v grows upwards for an axis-aligned grid;
        ``"upper"`` keeps the array's order.

    The picture is made in slabs of rows: beyond the image, memory is about the
    picture itself (1 or 2 bytes a pixel).
    """
    target = _checks.path("path", path)
    _check_picture(image, kind, bits, origin)
    span = _checks.positive("decades", decades)
    if image.dtype.kind == "f" and not np.isfinite(image).all():
        raise ValueError("image holds NaN or infinite values")
    top = _white(image, peak) if kind == "psf" else 1.0
    Image = _pillow_image()
    scale = float(2**bits - 1)
    picture = np.empty(image.shape, dtype=np.uint8 if bits == 8 else np.uint16)
    rows = max(1, (4 << 20) // image.shape[1])
    for r in range(0, image.shape[0], rows):
        picture[r:r + rows] = np.rint(_levels(image[r:r + rows], kind, span, top) * scale)
    if origin == "lower":
        picture = picture[::-1]
    Image.fromarray(np.ascontiguousarray(picture)).save(target, format="PNG")


def _check_picture(image: object, kind: object, bits: object, origin: object) -> None:
    if not isinstance(image, np.ndarray):
        raise TypeError(f"image must be a numpy array, got {type(image).__name__}")
    if image.ndim != 2 or 0 in image.shape:
        raise ValueError(f"image must be a non-empty 2-D array, got shape {image.shape}")
    if image.dtype.kind not in "biuf":
        raise TypeError(f"image must hold real numbers, got dtype {image.dtype}")
    if kind not in ("pupil", "psf"):
        raise ValueError(f"kind must be 'pupil' or 'psf', got {kind!r}")
    if isinstance(bits, bool) or bits not in (8, 16):
        raise ValueError(f"bits must be 8 or 16, got {bits!r}")
    if origin not in ("lower", "upper"):
        raise ValueError(f"origin must be 'lower' or 'upper', got {origin!r}")


def _white(image: np.ndarray, peak: object) -> float:
    """The intensity a PSF picture shows white: `peak`, or the image's maximum."""
    if image.min() < 0:
        raise ValueError("a PSF image must not be negative")
    if peak is not None:
        return _checks.positive("peak", peak)
    top = float(image.max())
    if not top > 0:
        raise ValueError("a PSF image must have a positive maximum")
    return top
