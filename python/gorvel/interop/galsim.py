"""GalSim: a gorvel region as the pupil image and scale that ``galsim.Aperture`` takes::

    import galsim
    from gorvel import telescopes
    from gorvel.interop import galsim as gg

    aperture = galsim.Aperture(diam=8.2, lam=700.0, **gg.pupil_plane(telescopes.vlt(), npix=256, scale=0.04))

Conventions, read from GalSim: a ``pupil_plane_im`` is a square array of an
even size n whose pixel ``[j, i]`` lies at ``u = u1[i]``, ``v = u1[j]``
with ``u1 = fftshift(fftfreq(n, 1 / (scale * n)))`` in metres (``Aperture.u``
and ``Aperture.v``): columns along u, rows along v, both ascending, the
centre of pixel ``[n/2, n/2]`` on the axis. GalSim keeps the pixels whose
value is not 0 (``astype(bool)``): every pixel that the region touches, so
the grey values tell only which pixels those are.
"""

from __future__ import annotations

try:
    import galsim as _galsim  # noqa: F401  (the extra: the arrays are plain numpy)
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError('gorvel.interop.galsim needs the galsim extra: pip install "gorvel[galsim]"') from error

import numpy as np

from .. import _checks
from ..regions.raster import coverage
from ..regions.values import Region
from ..targets.grid import Grid
from ..targets.pixels import Pixels
from . import _sampling

__all__ = ["pupil_axis", "pupil_plane", "target"]


def _npix(value: object) -> int:
    n = _checks.index("npix", value)
    if n < 2 or n % 2:
        raise ValueError(f"npix must be even and at least 2 (GalSim takes square pupils of an even size), got {n}")
    return n


def _scale(value: object) -> float:
    s = _checks.finite("scale", value)
    if s <= 0.0:
        raise ValueError(f"scale must be positive (metres per pixel), got {s!r}")
    return s


def pupil_axis(npix: int, scale: float) -> np.ndarray:
    """GalSim's pupil coordinate along u (and v) of an n-pixel pupil of `scale` metres per pixel,
    computed as ``Aperture.u`` computes it."""
    n, s = _npix(npix), _scale(scale)
    return np.fft.fftshift(np.fft.fftfreq(n, 1.0 / (s * n)))


def target(npix: int, scale: float) -> Grid | Pixels:
    """The gorvel target of GalSim's pupil pixels: centres `pupil_axis` along u and v, ``scale`` wide."""
    axis = pupil_axis(npix, scale)
    s = float(scale)
    return _sampling.target(axis, axis, s, s, names=("u", "v"))


def pupil_plane(region: Region, *, npix: int, scale: float) -> dict[str, object]:
    """``{"pupil_plane_im": image, "pupil_plane_scale": scale}`` for ``galsim.Aperture(diam, **...)``.

    `image` is ``gorvel.coverage`` of `region` (metres) on GalSim's own pupil
    pixels (`target`), float64 of shape ``(npix, npix)``; `scale` is in
    metres per pixel. ``npix * scale`` must exceed the region's width.
    """
    shape = _sampling.region(region)
    return {"pupil_plane_im": coverage(target(npix, scale), shape), "pupil_plane_scale": float(scale)}
