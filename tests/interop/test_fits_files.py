"""A file of gorvel.io.write_fits read by the real poppy, hcipy and GalSim with no argument of their own: their
pixel scale, diameter and centring are the file's grid, and their PSFs of it are their PSFs of gorvel's array."""

import warnings

import numpy as np
import pytest

poppy = pytest.importorskip("poppy")
hcipy = pytest.importorskip("hcipy")
galsim = pytest.importorskip("galsim")
u = pytest.importorskip("astropy.units")

from astropy.io import fits  # noqa: E402

import gorvel  # noqa: E402
import gorvel.io as gio  # noqa: E402
from gorvel import telescopes  # noqa: E402
from gorvel.interop import galsim as gg  # noqa: E402
from gorvel.interop import hcipy as gh  # noqa: E402
from gorvel.interop.poppy import RegionAperture  # noqa: E402
from gorvel.regions.values import axis_diameter  # noqa: E402
from helpers import assert_same_bits  # noqa: E402
from peer_compare import edge_differences  # noqa: E402

# GalSim's advice on the sampling of a PSF: these tests are about the pupil's geometry.
pytestmark = pytest.mark.filterwarnings("ignore::galsim.errors.GalSimWarning")

PUPIL = poppy.poppy_core.PlaneType.pupil
REGION = gorvel.obscured_pupil_region(0.9, obscuration=0.3, spiders=3, spider_width=0.05, rotation=0.2)

# Square pupils on the axis: (n, pitch in metres, whether poppy's centres are the grid's bit for bit).
SAMPLINGS = {
    "64 of 1/32 m": (64, 1 / 32, True),
    "96 across 2.2 m": (96, 2.2 / 96, False),
    "100 of 21 mm": (100, 0.021, False),
}


def written(tmp_path, grid, region=REGION):
    """The coverage of `region` on `grid` in a file of write_fits (diameter from the region), and its header."""
    image = gorvel.coverage(grid, region)
    path = tmp_path / "pupil.fits"
    gio.write_fits(path, image, grid, diameter=region)
    return image, str(path), fits.getheader(path)


def poppy_psf(optic, n, **system):
    osys = poppy.OpticalSystem(npix=n, oversample=2, **system)
    osys.add_pupil(optic)
    osys.add_detector(pixelscale=0.05, fov_arcsec=1.0)
    return osys.calc_psf(1e-6)[0].data


@pytest.mark.parametrize("n, pitch, same_centres", SAMPLINGS.values(), ids=SAMPLINGS.keys())
def test_poppy_reads_the_file_as_a_pupil_of_its_scale_diameter_and_centres(tmp_path, n, pitch, same_centres):
    grid = gorvel.Grid.from_pitch((n, n), pitch)
    image, path, header = written(tmp_path, grid)
    optic = poppy.FITSOpticalElement(transmission=path)
    assert optic.planetype == PUPIL  # PUPLSCAL: a pupil plane, not an image plane
    assert optic.pixelscale.to_value(u.m / u.pixel) == pitch and header["PIXELSCL"] == pitch
    assert optic.pupil_diam.to_value(u.m) == header["PUPLDIAM"] == n * pitch
    assert_same_bits(np.asarray(optic.amplitude), image)
    wave = poppy.Wavefront(wavelength=1e-6, npix=n, diam=optic.pupil_diam)
    y, x = (np.asarray(c) for c in wave.coordinates())
    centres = grid.pixels()
    theirs = RegionAperture(REGION).get_transmission(wave)
    if same_centres:
        assert_same_bits(x, centres.u)
        assert_same_bits(y, centres.v)
        assert_same_bits(theirs, image)
    else:  # both about the array's centre: poppy's are symmetric, the grid's centre is the axis
        assert header["CENTRING"] == "ARRAY" and grid.centre() == (0.0, 0.0)
        assert_same_bits(x[:, ::-1], -x)
        assert_same_bits(y[::-1, :], -y)
        # the adapter's coverage on poppy's own centres (the explicit record) and the grid's
        count, worst = edge_differences(image, theirs)
        assert worst < 1e-12
    # the PSF through the file is poppy's PSF of the same array given directly
    direct = poppy.ArrayOpticalElement(transmission=image, pixelscale=pitch * u.m / u.pixel)
    through_file = poppy_psf(poppy.FITSOpticalElement(transmission=path), n)
    assert_same_bits(through_file, poppy_psf(direct, n, pupil_diameter=n * pitch * u.m))
    if same_centres:
        assert_same_bits(through_file, poppy_psf(RegionAperture(REGION), n, pupil_diameter=n * pitch * u.m))


@pytest.mark.parametrize("n, pitch, same_centres", SAMPLINGS.values(), ids=SAMPLINGS.keys())
def test_hcipy_reads_the_array_onto_the_pupil_grid_of_the_files_diameter(tmp_path, n, pitch, same_centres):
    grid = gorvel.Grid.from_pitch((n, n), pitch)
    image, path, header = written(tmp_path, grid)
    pupil_grid = hcipy.make_pupil_grid(n, header["PUPLDIAM"])
    # hcipy's centres are the grid's, bit for bit
    assert tuple(pupil_grid.delta) == (pitch, pitch) and gh.to_grid(pupil_grid) == grid
    field = hcipy.Field(hcipy.read_fits(path).ravel(), pupil_grid)
    assert_same_bits(np.asarray(field), image.ravel())
    focal_grid = hcipy.make_focal_grid(q=2, num_airy=8, spatial_resolution=1e-6 / header["DIAM"])
    propagator = hcipy.FraunhoferPropagator(pupil_grid, focal_grid)
    through_file = np.asarray(propagator(hcipy.Wavefront(field, 1e-6)).power)
    generated = gh.field_generator(REGION)(pupil_grid)
    assert_same_bits(through_file, np.asarray(propagator(hcipy.Wavefront(generated, 1e-6)).power))


def galsim_psf(aperture, diameter):
    psf = galsim.OpticalPSF(lam=2000.0, diam=diameter, aper=aperture)
    return psf.drawImage(nx=32, ny=32, scale=0.05).array


def test_galsim_reads_the_scale_and_its_own_centring_from_the_file(tmp_path):
    n, pitch = 128, 1 / 32
    grid = gg.target(n, pitch)  # GalSim's own pupil pixels: the axis on pixel [n/2, n/2]
    assert isinstance(grid, gorvel.Grid)
    image, path, header = written(tmp_path, grid)
    assert header["CENTRING"] == "PIXEL" and header["DIAM"] == axis_diameter(REGION)
    from_file = galsim.Aperture(diam=header["DIAM"], lam=2000.0, pupil_plane_im=path)  # GS_WCS, GS_SCALE
    with_scale = galsim.Aperture(diam=header["DIAM"], lam=2000.0, pupil_plane_im=gio.read_fits(path).image,
                                 pupil_plane_scale=header["PIXELSCL"])
    ours = galsim.Aperture(diam=header["DIAM"], lam=2000.0, **gg.pupil_plane(REGION, npix=n, scale=pitch))
    for aperture in (from_file, with_scale):
        assert aperture.npix == n and aperture.pupil_plane_scale == pitch
        assert_same_bits(aperture.u, grid.pixels().u)
        assert_same_bits(aperture.v, grid.pixels().v)
        assert np.array_equal(aperture.illuminated, image > 0)
        assert_same_bits(galsim_psf(aperture, header["DIAM"]), galsim_psf(ours, header["DIAM"]))


def test_galsim_reads_a_pupil_centred_on_the_array_half_a_pixel_off_its_own(tmp_path):
    n, pitch = 128, 1 / 32
    image, path, header = written(tmp_path, gorvel.Grid.from_pitch((n, n), pitch))
    assert header["CENTRING"] == "ARRAY"
    aperture = galsim.Aperture(diam=header["DIAM"], lam=2000.0, pupil_plane_im=path)
    assert aperture.pupil_plane_scale == pitch and np.array_equal(aperture.illuminated, image > 0)
    # the same array through the file and directly: the same PSF
    direct = galsim.Aperture(diam=header["DIAM"], lam=2000.0, pupil_plane_im=image, pupil_plane_scale=pitch)
    assert_same_bits(galsim_psf(aperture, header["DIAM"]), galsim_psf(direct, header["DIAM"]))
    # GalSim puts the axis on pixel [n/2, n/2], the file between the middle pixels: the pupils differ on the edges
    on_galsims_pixels = gg.pupil_plane(REGION, npix=n, scale=pitch)["pupil_plane_im"]
    count, worst = edge_differences(on_galsims_pixels, image)
    assert count > 0 and worst <= 1.0


def _cropped(illuminated, n):
    k = (illuminated.shape[0] - n) // 2  # GalSim pads a small pupil evenly about its middle
    return illuminated[k:k + n, k:k + n]


@pytest.mark.parametrize("name", telescopes.names())
def test_every_catalogue_aperture_goes_through_a_file_into_each_tool(tmp_path, name):
    n = 64
    region = telescopes.aperture(name)
    diameter = axis_diameter(region)
    grid = gorvel.Grid.from_pitch((n, n), diameter / n)
    pitch = grid.jacobian[0, 0]
    image, path, header = written(tmp_path, grid, region)
    back = gio.read_fits(path)
    assert back.grid == grid and back.diameter == diameter and back.exact
    assert_same_bits(back.image, image)
    # poppy
    optic = poppy.FITSOpticalElement(transmission=path)
    assert optic.planetype == PUPIL and optic.pixelscale.to_value(u.m / u.pixel) == pitch
    assert optic.pupil_diam.to_value(u.m) == header["PUPLDIAM"]
    assert_same_bits(np.asarray(optic.amplitude), image)
    # hcipy
    pupil_grid = hcipy.make_pupil_grid(n, header["PUPLDIAM"])
    assert gh.to_grid(pupil_grid) == grid
    assert_same_bits(hcipy.read_fits(path).ravel(), np.asarray(gh.field_generator(region)(pupil_grid)))
    # GalSim
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", galsim.errors.GalSimWarning)
        aperture = galsim.Aperture(diam=header["DIAM"], lam=1000.0, pupil_plane_im=path)
    assert aperture.pupil_plane_scale == pitch and aperture.npix >= n
    assert np.array_equal(_cropped(aperture.illuminated, n), image > 0)


def test_a_bare_array_of_hcipys_write_fits_reads_with_its_pitch(tmp_path):
    pupil_grid = hcipy.make_pupil_grid(48, 1.5)
    aperture = hcipy.make_circular_aperture(1.2)(pupil_grid)
    hcipy.write_fits(aperture, str(tmp_path / "h.fits"))  # the shaped array, no card of its scale
    back = gio.read_fits(tmp_path / "h.fits", pixelscale=pupil_grid.delta[0])
    assert back.grid == gh.to_grid(pupil_grid) and back.keywords == {}
    assert_same_bits(back.image.ravel(), np.asarray(aperture, dtype=np.float64))


@pytest.mark.filterwarnings("ignore:Card is too long")  # poppy's own card PLANETYP
def test_a_pupil_poppy_wrote_reads_on_poppys_own_pixels(tmp_path):
    path = tmp_path / "disc.fits"
    poppy.CircularAperture(radius=1.0).to_fits(str(path), npix=64)
    header = fits.getheader(path)
    scale = header["PUPLSCAL"]
    assert scale == 3 / 64  # poppy samples the disc on 1.5 of its diameters: 3 m in 64 pixels, a dyadic pitch
    back = gio.read_fits(path)
    assert not back.exact and back.keywords == {"PIXELSCL": scale, "PUPLSCAL": scale}
    assert back.grid == gorvel.Grid.from_pitch((64, 64), scale)
    assert_same_bits(back.image, fits.getdata(path).astype("=f8"))
    wave = poppy.Wavefront(wavelength=1e-6, npix=64, diam=64 * scale)
    y, x = (np.asarray(c) for c in wave.coordinates())
    assert_same_bits(back.grid.pixels().u, x)
    assert_same_bits(back.grid.pixels().v, y)
    # poppy's grey pixels and the exact disc differ only on the edge
    count, worst = edge_differences(gorvel.coverage(back.grid, gorvel.Disc(1.0)), back.image)
    assert count > 0 and worst <= 1.0
