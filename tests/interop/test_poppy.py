"""gorvel.interop.poppy against the real poppy: its wavefronts' centres, its moves and its own apertures."""

import math

import numpy as np
import pytest

poppy = pytest.importorskip("poppy")
u = pytest.importorskip("astropy.units")

import gorvel  # noqa: E402
from gorvel import telescopes  # noqa: E402
from gorvel.interop.poppy import RegionAperture  # noqa: E402
from helpers import assert_same_bits  # noqa: E402
from peer_compare import edge_differences, record_of  # noqa: E402

PUPIL = poppy.poppy_core.PlaneType.pupil
IMAGE = poppy.poppy_core.PlaneType.image

# Wavefronts: (name, how it is made, whether a gorvel grid reproduces its centres).
WAVES = {
    "64 across 2.2 m": (lambda: poppy.Wavefront(wavelength=1e-6, npix=64, diam=2.2), False),
    "odd 45 across 2.1 m": (lambda: poppy.Wavefront(wavelength=1e-6, npix=45, diam=2.1), False),
    "64 across 2 m (dyadic)": (lambda: poppy.Wavefront(wavelength=1e-6, npix=64, diam=2.0), True),
    "oversample 2": (lambda: poppy.Wavefront(wavelength=1e-6, npix=40, diam=2.4, oversample=2), False),
    "image plane": (lambda: poppy.Wavefront(wavelength=1e-6, npix=48, pixelscale=0.05 * u.arcsec / u.pixel), False),
}

# Elements: (name, region, poppy's own moves).
ELEMENTS = {
    "disc": (gorvel.Disc(0.8, (0.1, 0.0)), {}),
    "shifted": (gorvel.Disc(0.5) - gorvel.Disc(0.2), {"shift_x": 0.3, "shift_y": -0.2}),
    "rotated and shifted": (gorvel.Band((-0.6, 0.0), (0.6, 0.0), 0.3), {"rotation": 25.0, "shift_x": 0.1}),
    "inclined": (gorvel.RegularPolygon(6, 0.7), {"inclination_x": 30.0}),
}


def _centres(wave):
    y, x = wave.coordinates()
    return np.asarray(x), np.asarray(y)


def _scale(wave):
    unit = u.arcsec if wave.planetype == IMAGE else u.m
    return float(wave.pixelscale.to_value(unit / u.pixel))


@pytest.mark.parametrize("make, regular", WAVES.values(), ids=WAVES.keys())
@pytest.mark.parametrize("region, moves", ELEMENTS.values(), ids=ELEMENTS.keys())
def test_transmission_is_coverage_on_the_wavefronts_own_centres(make, regular, region, moves):
    wave = make()
    planetype = IMAGE if wave.planetype == IMAGE else PUPIL
    optic = RegionAperture(region, planetype=planetype, **moves)
    values = optic.get_transmission(wave)
    target = optic.target(wave)
    assert values.shape == wave.shape and isinstance(target, gorvel.Grid) == regular
    assert_same_bits(values, gorvel.coverage(target, optic.placed_region(u.arcsec if planetype == IMAGE else u.m)))
    x, y = _centres(wave)
    if regular:
        assert_same_bits(target.pixels().u, x)
        assert_same_bits(target.pixels().v, y)
    on_record = gorvel.coverage(record_of(x, y, _scale(wave), _scale(wave)), optic.placed_region(
        u.arcsec if planetype == IMAGE else u.m))
    if regular:  # a grid and a record of the same pixels agree within 1e-12, not bit for bit
        assert np.abs(values - on_record).max() < 1e-12
    else:
        assert_same_bits(values, on_record)


def test_poppys_moves_are_the_regions_moves():
    # shift, then rotation (degrees) about the element's own centre, then inclination: as poppy moves its
    # coordinates, the other way round.
    # Quantities are converted to the plane's unit, as poppy converts them.
    for moves in ({"shift_x": 0.2, "shift_y": 0.1, "rotation": 90.0},
                  {"shift_x": 20.0 * u.cm, "shift_y": 0.1 * u.m, "rotation": math.pi / 2 * u.rad}):
        placed = RegionAperture(gorvel.Disc(0.1, (0.5, 0.0)), **moves).placed_region()
        left, bottom, right, top = placed.bounds
        assert abs((left + right) / 2 - 0.2) < 1e-12 and abs((bottom + top) / 2 - 0.6) < 1e-12


# poppy's own apertures and gorvel's regions of the same shape, off-centre and turned, so that a swapped
# axis, a flipped rotation or a shift applied the wrong way would show away from the edges.
PEERS = {
    "circle": (lambda: poppy.CircularAperture(radius=0.8, shift_x=0.2, shift_y=-0.1),
               RegionAperture(gorvel.Disc(0.8), shift_x=0.2, shift_y=-0.1)),
    "hexagon": (lambda: poppy.HexagonAperture(flattoflat=1.2, rotation=10.0, shift_x=0.15),
                RegionAperture(gorvel.RegularPolygon(6, 1.2 / math.sqrt(3)), rotation=10.0, shift_x=0.15)),
    "rectangle": (lambda: poppy.RectangleAperture(width=1.4, height=0.5, rotation=25.0, shift_y=0.2),
                  RegionAperture(gorvel.Band((-0.7, 0.0), (0.7, 0.0), 0.5), rotation=25.0, shift_y=0.2)),
    # poppy divides y by cos(inclination_x): the hexagon is squeezed along y
    "inclined hexagon": (lambda: poppy.HexagonAperture(flattoflat=1.2, inclination_x=40.0, shift_x=0.1),
                         RegionAperture(gorvel.RegularPolygon(6, 1.2 / math.sqrt(3)), inclination_x=40.0,
                                        shift_x=0.1)),
    # poppy's support k lies at 360 k / n + support_angle_offset degrees from +x, as gorvel's arm k.
    "secondary, 3 supports": (lambda: poppy.SecondaryObscuration(secondary_radius=0.3, n_supports=3,
                                                                 support_width=0.05, support_angle_offset=20.0),
                              RegionAperture(gorvel.obscured_pupil_region(3.0, obscuration=0.3, spiders=3,
                                                                          spider_width=0.05,
                                                                          rotation=math.radians(20.0)))),
}


@pytest.mark.parametrize("peer, ours", PEERS.values(), ids=PEERS.keys())
def test_poppys_own_aperture_differs_only_on_edge_pixels(peer, ours):
    wave = poppy.Wavefront(wavelength=1e-6, npix=72, diam=3.0)
    theirs = peer().get_transmission(wave)
    count, worst = edge_differences(ours.get_transmission(wave), theirs)
    assert worst <= 1.0


def test_poppys_own_image_plane_stop_differs_only_on_edge_pixels():
    # arcseconds, in an image plane of 0.02 arcsec pixels; the stop off the axis and turned
    wave = poppy.Wavefront(wavelength=1e-6, npix=64, pixelscale=0.02 * u.arcsec / u.pixel)
    theirs = poppy.RectangularFieldStop(width=0.6, height=0.3, rotation=30.0, shift_x=0.1).get_transmission(wave)
    ours = RegionAperture(gorvel.Band((-0.3, 0.0), (0.3, 0.0), 0.3), planetype=IMAGE, rotation=30.0, shift_x=0.1)
    count, worst = edge_differences(ours.get_transmission(wave), theirs)
    assert count > 0 and worst <= 1.0


def test_a_region_in_an_optical_system():
    osys = poppy.OpticalSystem(npix=64, oversample=2)
    osys.add_pupil(RegionAperture(telescopes.vlt(), name="VLT"))
    osys.add_detector(pixelscale=0.01, fov_arcsec=0.4)
    psf = osys.calc_psf(1e-6)
    assert psf[0].data.shape == (80, 80)  # 0.4 arcsec at 0.01 arcsec per pixel, oversampled twice
    # the entrance pupil poppy samples is the region's width: the whole of it is inside
    optic = osys.planes[0]
    wave = poppy.Wavefront(wavelength=1e-6, npix=64, diam=optic.pupil_diam.to_value(u.m))
    assert abs(optic.get_transmission(wave).sum() * _scale(wave) ** 2 - telescopes.vlt().area) < 1e-9 * 50


class _Seen(RegionAperture):
    """A RegionAperture that keeps the shape of each wavefront it was given."""

    def get_transmission(self, wave):
        self.seen = getattr(self, "seen", []) + [wave.shape]
        return super().get_transmission(wave)


def test_an_image_plane_stop_gets_the_padded_wavefront():
    # npix 32 oversampled 4 times: the image plane holds 128 x 128 samples of the padded wavefront.
    osys = poppy.OpticalSystem(npix=32, oversample=4)
    osys.add_pupil(RegionAperture(gorvel.Disc(1.0)))
    stop = _Seen(gorvel.Disc(0.3), planetype=IMAGE)                       # arcseconds
    osys.add_image(stop)
    osys.add_pupil(RegionAperture(gorvel.Disc(0.9)))
    osys.add_detector(pixelscale=0.02, fov_arcsec=0.5)
    osys.calc_psf(1e-6)
    assert stop.seen and all(shape == (128, 128) for shape in stop.seen)


MISTAKES = {
    "not a region": (lambda: RegionAperture(poppy.CircularAperture(radius=1.0)), TypeError, "region"),
    "not a wavefront": (lambda: RegionAperture(gorvel.Disc(1.0)).get_transmission(np.zeros((8, 8))), TypeError,
                        "wave"),
}


@pytest.mark.parametrize("call, error, words", MISTAKES.values(), ids=MISTAKES.keys())
def test_mistakes_name_the_argument(call, error, words):
    with pytest.raises(error, match=words):
        call()
