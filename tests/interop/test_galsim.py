"""gorvel.interop.galsim against the real GalSim: its pupil pixels' centres and its own apertures."""

import math

import numpy as np
import pytest

galsim = pytest.importorskip("galsim")

import gorvel  # noqa: E402
from gorvel import telescopes  # noqa: E402
from gorvel.interop import galsim as gg  # noqa: E402
from helpers import assert_same_bits  # noqa: E402
from peer_compare import edge_differences, record_of  # noqa: E402

# GalSim's advice on the sampling of a PSF: these tests are about the pupil's geometry.
pytestmark = pytest.mark.filterwarnings("ignore::galsim.errors.GalSimWarning")

# Pupil samplings: (npix, scale in metres, whether a gorvel grid reproduces GalSim's centres), each with a
# wavelength (nm) for which GalSim keeps the image as given, unpadded.
SAMPLINGS = {
    "128 of 4 cm": (128, 0.04, False, 2000.0),
    "128 of 1/32 m": (128, 1 / 32, True, 2000.0),
    "96 of 7 cm": (96, 0.07, False, 2000.0),
}

REGIONS = {
    "disc": gorvel.Disc(1.0, (0.1, -0.05)),
    "obscured, arms": gorvel.obscured_pupil_region(1.0, obscuration=0.3, spiders=3, spider_width=0.05, rotation=0.2),
}


@pytest.mark.parametrize("npix, scale, regular, lam", SAMPLINGS.values(), ids=SAMPLINGS.keys())
@pytest.mark.parametrize("region", REGIONS.values(), ids=REGIONS.keys())
def test_pupil_plane_is_coverage_on_galsims_own_pixels(npix, scale, regular, lam, region):
    given = gg.pupil_plane(region, npix=npix, scale=scale)
    image = given["pupil_plane_im"]
    assert set(given) == {"pupil_plane_im", "pupil_plane_scale"} and given["pupil_plane_scale"] == scale
    target = gg.target(npix, scale)
    assert isinstance(target, gorvel.Grid) == regular
    assert_same_bits(image, gorvel.coverage(target, region))
    aperture = galsim.Aperture(diam=2.0, lam=lam, **given)
    assert aperture.npix == npix and aperture.pupil_plane_scale == scale
    # GalSim's own centres of these pixels, and the pixels it keeps: every one the region touches
    assert_same_bits(aperture.u, np.broadcast_to(gg.pupil_axis(npix, scale)[None, :], (npix, npix)))
    assert_same_bits(aperture.v, np.broadcast_to(gg.pupil_axis(npix, scale)[:, None], (npix, npix)))
    assert np.array_equal(aperture.illuminated, image > 0)
    on_record = gorvel.coverage(record_of(aperture.u, aperture.v, scale, scale), region)
    if regular:  # a grid and a record of the same pixels agree within 1e-12, not bit for bit
        assert_same_bits(target.pixels().u, aperture.u)
        assert np.abs(image - on_record).max() < 1e-12
    else:
        assert_same_bits(image, on_record)


# GalSim's own apertures and gorvel's of the same shape: (GalSim's geometry, gorvel region). GalSim's
# obscuration is a fraction of the diameter, its struts' thickness too; strut k lies at
# 90 + strut_angle + 360 k / n degrees from +u (read from Aperture._generate_pupil_plane).
PEERS = {
    "obscured": ({"obscuration": 0.3}, gorvel.Disc(1.0) - gorvel.Disc(0.3)),
    "4 struts at 20 degrees": ({"obscuration": 0.25, "nstruts": 4, "strut_thick": 0.03,
                                "strut_angle": 20.0 * galsim.degrees},
                               gorvel.obscured_pupil_region(1.0, obscuration=0.25, spiders=4, spider_width=0.06,
                                                            rotation=math.radians(90.0 + 20.0))),
    "3 struts at -35 degrees": ({"nstruts": 3, "strut_thick": 0.04, "strut_angle": -35.0 * galsim.degrees},
                                gorvel.obscured_pupil_region(1.0, spiders=3, spider_width=0.08,
                                                             rotation=math.radians(90.0 - 35.0))),
}


@pytest.mark.parametrize("geometry, region", PEERS.values(), ids=PEERS.keys())
def test_galsims_own_aperture_differs_only_on_edge_pixels(geometry, region):
    npix, scale = 96, 0.025
    theirs = galsim.Aperture(diam=2.0, pupil_plane_size=npix * scale, pupil_plane_scale=scale, **geometry)
    assert theirs.npix == npix
    ours = gg.pupil_plane(region, npix=npix, scale=scale)["pupil_plane_im"]
    count, worst = edge_differences(ours, theirs.illuminated.astype(np.float64))
    assert count > 0 and worst <= 1.0


def test_a_catalogue_aperture_makes_a_galsim_psf():
    aperture = galsim.Aperture(diam=8.2, lam=1000.0, **gg.pupil_plane(telescopes.vlt(), npix=128, scale=0.08))
    psf = galsim.OpticalPSF(lam=1000.0, diam=8.2, aper=aperture)
    image = psf.drawImage(nx=32, ny=32, scale=0.005)
    assert image.array.sum() > 0.5


MISTAKES = {
    "not a region": (lambda: gg.pupil_plane(galsim.Aperture(diam=1.0), npix=64, scale=0.1), TypeError, "region"),
    "odd npix": (lambda: gg.pupil_plane(gorvel.Disc(1.0), npix=63, scale=0.1), ValueError, "npix"),
    "npix of text": (lambda: gg.pupil_plane(gorvel.Disc(1.0), npix="64", scale=0.1), TypeError, "npix"),
    "zero scale": (lambda: gg.pupil_plane(gorvel.Disc(1.0), npix=64, scale=0.0), ValueError, "scale"),
    "scale of text": (lambda: gg.pupil_plane(gorvel.Disc(1.0), npix=64, scale="0.1"), TypeError, "scale"),
}


@pytest.mark.parametrize("call, error, words", MISTAKES.values(), ids=MISTAKES.keys())
def test_mistakes_name_the_argument(call, error, words):
    with pytest.raises(error, match=words):
        call()
