"""poppy: a gorvel region as a poppy analytic optical element of exact transmission::

    import poppy
    from gorvel import telescopes
    from gorvel.interop.poppy import RegionAperture

    osys = poppy.OpticalSystem(npix=256)
    osys.add_pupil(RegionAperture(telescopes.vlt(), name="VLT"))
    osys.add_detector(pixelscale=0.005, fov_arcsec=0.5)
    psf = osys.calc_psf(1e-6)

Conventions, read from poppy: ``wave.coordinates()`` gives ``y, x`` in the
manner of ``numpy.indices`` (rows along y, columns along x), in metres in a
pupil plane and arcseconds in an image plane, so the region is given in
those units; x is gorvel's u and y its v. poppy moves an element by applying
``shift_x, shift_y`` to the coordinates, then ``rotation`` (degrees,
counter-clockwise) about the element's own centre, then the inclinations;
here the same moves are applied to the region instead (the rotation
converted to radians), and the coverage is computed on the wavefront's own
centres, whatever its ``npix``, ``oversample`` and padding: no resampling.
"""

from __future__ import annotations

import math

try:
    import astropy.units as _u
    import poppy as _poppy
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError('gorvel.interop.poppy needs the poppy extra: pip install "gorvel[poppy]"') from error

import numpy as np

from ..regions.raster import coverage
from ..regions.values import Region, axis_diameter
from . import _sampling

__all__ = ["RegionAperture"]


def _plain(value: object, unit: object) -> float:
    """A poppy length or angle as a float in `unit`: a Quantity converted, a plain number as given."""
    return float(value.to_value(unit)) if isinstance(value, _u.Quantity) else float(value)


def _scales(wave: object, unit: object) -> tuple[float, float]:
    """The wavefront's pixel scale along x and along y, in `unit` per pixel."""
    scale = wave.pixelscale
    value = scale.to_value(unit / _u.pixel) if isinstance(scale, _u.Quantity) else scale
    value = np.asarray(value, dtype=np.float64)
    if value.ndim == 0:
        return float(value), float(value)
    return float(value[0]), float(value[1])


def _unit(wave: object) -> object:
    """The unit of the wavefront's coordinates: arcseconds in an image plane, metres elsewhere."""
    if not isinstance(wave, _poppy.poppy_core.BaseWavefront):
        raise TypeError(f"wave must be a poppy Wavefront, got {type(wave).__name__}")
    return _u.arcsec if wave.planetype == _poppy.poppy_core.PlaneType.image else _u.m


class RegionAperture(_poppy.AnalyticOpticalElement):
    """A poppy ``AnalyticOpticalElement`` whose amplitude transmission is ``gorvel.coverage`` of `region`.

    Parameters
    ----------
    region : gorvel region
        In metres for a pupil-plane element, arcseconds for an image-plane one
        (poppy's units of ``wave.coordinates()``), x along u, y along v.
    name : str, optional
    pupil_diam : float or Quantity, optional
        The entrance-pupil diameter poppy samples when this element is the
        first of an ``OpticalSystem`` without one; by default the width of
        the box about the axis that holds the region.
    **kwargs
        poppy's own: ``planetype``, ``shift_x``, ``shift_y`` (metres or
        arcseconds, or Quantities), ``rotation`` (**degrees** counter-clockwise,
        poppy's unit, converted to radians here), ``inclination_x``,
        ``inclination_y`` (degrees), ``oversample``.

    `get_transmission` gives, for a wavefront ``wave``, ``gorvel.coverage`` of
    the moved region on the target of ``wave.coordinates()``: the `Grid` that
    reproduces those centres bit for bit, or their explicit `Pixels` record.
    """

    def __init__(self, region: Region, *, name: str | None = None, pupil_diam: object = None, **kwargs) -> None:
        self._region = _sampling.region(region)
        _poppy.AnalyticOpticalElement.__init__(self, name=name or "gorvel region", **kwargs)
        if pupil_diam is None:
            pupil_diam = axis_diameter(region) * _u.m
        self.pupil_diam = pupil_diam if isinstance(pupil_diam, _u.Quantity) else float(pupil_diam) * _u.m

    @property
    def region(self) -> Region:
        """The region as given, before poppy's shift, rotation and inclination."""
        return self._region

    def placed_region(self, unit: object = _u.m) -> Region:
        """The region where poppy puts this element: inclined, rotated about its centre, then shifted."""
        region = self._region
        incline_x = _plain(getattr(self, "inclination_x", 0.0), _u.deg)
        incline_y = _plain(getattr(self, "inclination_y", 0.0), _u.deg)
        if incline_x != 0.0 or incline_y != 0.0:
            # poppy divides y by cos(inclination_x) and x by cos(inclination_y).
            region = region.scaled((math.cos(math.radians(incline_y)), math.cos(math.radians(incline_x))))
        rotation = _plain(getattr(self, "rotation", 0.0), _u.deg)
        if rotation != 0.0:
            region = region.rotated(math.radians(rotation))
        shift_x = _plain(getattr(self, "shift_x", 0.0), unit)
        shift_y = _plain(getattr(self, "shift_y", 0.0), unit)
        if shift_x != 0.0 or shift_y != 0.0:
            region = region.shifted(shift_x, shift_y)
        return region

    def target(self, wave: object):
        """The gorvel target of the wavefront's own pixel centres (`Grid` or `Pixels`)."""
        unit = _unit(wave)
        y, x = wave.coordinates()
        scale_x, scale_y = _scales(wave, unit)
        return _sampling.target_2d(np.asarray(x), np.asarray(y), _sampling.pitch("wave.pixelscale", scale_x),
                                   _sampling.pitch("wave.pixelscale", scale_y), names=("wave x", "wave y"))

    def get_transmission(self, wave: object) -> np.ndarray:
        return coverage(self.target(wave), self.placed_region(_unit(wave)))

    def get_opd(self, wave: object) -> np.ndarray:
        return np.zeros(wave.shape, dtype=np.float64)
