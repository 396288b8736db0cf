"""The matrix transform (gorvel.mft, psf with sampling or pitch), complex pupil fields and PSFs over a spectrum."""

import math
import sys
import textwrap
import warnings
from pathlib import Path

import numpy as np
import pytest
from scipy.special import j1

import gorvel
from gorvel.optics import _arguments

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from helpers import assert_same_in_every_fp_mode, interrupt  # noqa: E402

SQUARE = gorvel.Grid.from_pitch((40, 40), 2.2 / 40)
SHEARED = gorvel.Grid.from_pitch((50, 36), (2.3 / 36, 2.4 / 50)).transformed([[1.0, 0.6], [-0.3, 0.7]])
GRIDS = [SQUARE, SHEARED, SHEARED.window(slice(3, 47), slice(5, 36))]
GRID_IDS = ["square", "sheared", "window"]
MAS_PER_RAD = math.degrees(1.0) * 3600e3


def obscured(grid):
    return gorvel.obscured_pupil(grid, 1.0, obscuration=0.3, spiders=3, spider_width=0.05)


def aberrated(grid):
    """A complex field: the obscured pupil with a smooth path difference of about a wave."""
    p = grid.pixels()
    return gorvel.pupil_field(obscured(grid), 0.4 * p.u ** 2 - 0.3 * p.u * p.v + 0.2 * p.v, 1.0)


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(np.ascontiguousarray(a).view(np.uint64),
                                                 np.ascontiguousarray(b).view(np.uint64))


@pytest.mark.parametrize("grid", GRIDS, ids=GRID_IDS)
@pytest.mark.parametrize("field", [obscured, aberrated], ids=["real", "complex"])
@pytest.mark.parametrize("pad, size", [(2, (80, 60)), (3, (31, 40)), (4, 17)])
def test_the_matrix_transform_is_the_padded_fft_where_both_apply(grid, field, pad, size):
    pupil = field(grid)
    fft, far = gorvel.psf(pupil, grid, pad=pad, size=size)
    mft, far_m = gorvel.psf(pupil, grid, sampling=pad, size=size)
    assert far_m == far
    # Measured: 1e-15 of the peak; the threshold is the one the user guide states.
    assert np.abs(mft - fft).max() <= 1e-12 * fft.max()


@pytest.mark.parametrize("grid", GRIDS, ids=GRID_IDS)
def test_the_complex_far_field_is_the_fft_field_with_its_phase_zero_at_the_origin(grid):
    pupil = aberrated(grid)
    pad, (sy, sx) = 3, (31, 40)
    field, far = gorvel.mft(pupil, grid, sampling=pad, size=(sy, sx))
    ny, nx = grid.shape
    ky, kx = np.arange(sy) - sy // 2, np.arange(sx) - sx // 2
    fft = np.fft.fft2(pupil, s=(pad * ny, pad * nx))[np.ix_(ky % (pad * ny), kx % (pad * nx))]
    # The FFT's phase is zero at the array's pixel [0, 0], the transform's at the shape plane's origin.
    start = far.pixels()
    p00 = grid.window(slice(0, 1), slice(0, 1)).pixels()
    shift = np.exp(-2j * np.pi * (start.u * p00.u[0, 0] + start.v * p00.v[0, 0]))
    want = fft * shift / math.sqrt(pad * ny * pad * nx)
    assert np.abs(field - want).max() <= 1e-12 * np.abs(want).max()
    # |field|^2 over the area is the PSF.
    image, _ = gorvel.psf(pupil, grid, sampling=pad, size=(sy, sx))
    assert np.abs(np.abs(field) ** 2 / np.abs(pupil).sum() - image).max() <= 1e-14 * image.max()


@pytest.mark.parametrize("n, bound", [(256, 1.2e-5), (512, 3e-6), (1024, 7.5e-7)])
def test_a_disc_gives_the_airy_pattern(n, bound):
    """Within 5 lambda/D, |I / I0 - (2 J1(x) / x)^2| is 2.8e-6 at 512 pixels across the disc, falling as 1 / n^2."""
    grid = gorvel.Grid.from_pitch((n, n), 2.2 / n)
    pupil = gorvel.circle(grid, (0.0, 0.0), 1.0)
    image, far = gorvel.psf(pupil, grid, diameter=2.0, pitch=0.05, size=201)
    x = np.pi * np.hypot(far.pixels().u, far.pixels().v)
    with np.errstate(invalid="ignore"):
        airy = np.where(x == 0, 1.0, (2 * j1(x) / x) ** 2)
    # The peak is sum(c) / (Nx Ny), 1 / N = 0.05 pixel / D per far-field pixel.
    peak = pupil.sum() * (0.05 * grid.jacobian[0, 0] / 2.0) ** 2
    assert image[100, 100] == pytest.approx(peak, rel=1e-14)
    assert np.abs(image / peak - airy).max() <= bound


@pytest.mark.parametrize("grid", GRIDS, ids=GRID_IDS)
@pytest.mark.parametrize("centre", [None, (0.3, -0.7)], ids=["on axis", "off axis"])
def test_imft_undoes_mft_over_whole_periods_and_is_its_adjoint(grid, centre):
    rng = np.random.default_rng(2)
    c = rng.random(grid.shape) + 1j * rng.random(grid.shape)
    whole = (2 * grid.shape[0], 2 * grid.shape[1])
    e, _ = gorvel.mft(c, grid, sampling=2, size=whole, centre=centre, diameter=2.0)
    back = gorvel.imft(e, grid, sampling=2, centre=centre, diameter=2.0)
    assert back.shape == grid.shape and back.dtype == np.complex128
    assert np.abs(back - c).max() <= 1e-13 * np.abs(c).max()
    # On a part of a period, at a sampling no FFT has: <mft(a), b> = <a, imft(b)>.
    b = rng.random((13, 17)) + 1j * rng.random((13, 17))
    ea, _ = gorvel.mft(c, grid, sampling=2.7, size=b.shape, centre=centre, diameter=2.0)
    ib = gorvel.imft(b, grid, sampling=2.7, centre=centre, diameter=2.0)
    assert abs(np.vdot(b, ea) - np.vdot(ib, c)) <= 1e-13 * abs(np.vdot(b, ea))


def test_a_focal_stop_through_imft_is_the_low_pass_pupil():
    """A stop passing |f| < 1.5 lambda/D per axis of a sampled FFT plane: imft gives the same field as numpy's ifft."""
    grid = gorvel.Grid.from_pitch((32, 32), 2.2 / 32)
    pupil = obscured(grid)
    e, far = gorvel.mft(pupil, grid, sampling=1, size=32, diameter=2.2)
    inside = (np.abs(far.pixels().u) < 1.5) & (np.abs(far.pixels().v) < 1.5)
    lyot = gorvel.imft(e * inside, grid, sampling=1, diameter=2.2)
    fft = np.fft.fft2(pupil)
    keep = np.fft.ifftshift(inside)
    want = np.fft.ifft2(fft * keep)
    # The phases' zero: the shape origin for mft and imft, pixel [0, 0] for the FFT; they cancel in the round trip.
    assert np.abs(lyot - want).max() <= 1e-13 * np.abs(want).max()


def test_a_field_of_any_centre_and_sampling_is_a_window_of_a_finer_one():
    """Off axis, at a sampling no FFT has (2.37 samples per lambda/D): the samples of the wider field."""
    grid = SHEARED
    pupil = aberrated(grid)
    wide, far_wide = gorvel.psf(pupil, grid, sampling=2.37, size=(61, 57), diameter=2.0)
    centre = tuple(far_wide.window(slice(40, 41), slice(12, 13)).centre())
    part, far_part = gorvel.psf(pupil, grid, sampling=2.37, size=(9, 11), centre=centre, diameter=2.0)
    want = wide[40 - 4:40 + 5, 12 - 5:12 + 6]
    assert np.abs(part - want).max() <= 1e-13 * wide.max()
    np.testing.assert_allclose(far_part.jacobian, far_wide.jacobian, rtol=1e-15, atol=0)
    np.testing.assert_allclose(far_part.centre(), centre, rtol=0, atol=1e-14)


@pytest.mark.parametrize("unit, per_radian", [("rad", 1.0), ("arcsec", MAS_PER_RAD / 1e3), ("mas", MAS_PER_RAD)])
def test_angles_in_radians_arcseconds_and_milliarcseconds(unit, per_radian):
    grid = gorvel.Grid.from_pitch((64, 64), 2.2 / 64)
    pupil = obscured(grid)
    image, far = gorvel.psf(pupil, grid, wavelength=1.6e-6, unit=unit, size=16)
    plain, far_rad = gorvel.psf(pupil, grid, wavelength=1.6e-6, size=16)
    assert same_bits(image, plain)
    np.testing.assert_allclose(far.jacobian, far_rad.jacobian * per_radian, rtol=1e-15, atol=0)
    if unit == "rad":
        assert far == far_rad
    # The same far-field pixels asked for in that unit by the matrix transform.
    pitch = far.jacobian[0, 0]
    by_pitch, far_p = gorvel.psf(pupil, grid, wavelength=1.6e-6, unit=unit, pitch=pitch, size=16)
    assert np.abs(by_pitch - image).max() <= 1e-12 * image.max()
    np.testing.assert_allclose(far_p.jacobian, far.jacobian, rtol=1e-15, atol=0)


@pytest.mark.parametrize("grid", [gorvel.Grid.from_pitch((128, 128), 2.2 / 128),
                                  gorvel.Grid.from_pitch((128, 128), 2.2 / 128).rotated(0.4)],
                         ids=["square", "rotated"])
@pytest.mark.parametrize("tilt", [(3e-7, 0.0), (-2e-7, 4e-7)])
def test_a_tilt_moves_the_peak_by_its_angle(grid, tilt):
    """An OPD a_u u + a_v v (metres over metres) puts the peak at the angle (a_u, a_v) radians, in mas here."""
    wavelength, pitch = 1.6e-6, 2.0  # 2 mas pixels; lambda/D is 165 mas
    p = grid.pixels()
    field = gorvel.pupil_field(gorvel.circle(grid, (0.0, 0.0), 1.0), tilt[0] * p.u + tilt[1] * p.v, wavelength)
    image, far = gorvel.psf(field, grid, wavelength=wavelength, unit="mas", pitch=pitch, size=201)
    row, col = np.unravel_index(image.argmax(), image.shape)
    peak = far.window(slice(row, row + 1), slice(col, col + 1)).centre()
    # On the rotated grid the far-field pixels are rotated too: the peak is the sample nearest the angle.
    assert np.hypot(peak[0] - tilt[0] * MAS_PER_RAD, peak[1] - tilt[1] * MAS_PER_RAD) <= pitch / math.sqrt(2)
    # Centred on the angle, the peak is the middle pixel, and it is the untilted pupil's peak.
    centred, _ = gorvel.psf(field, grid, wavelength=wavelength, unit="mas", pitch=pitch, size=11,
                            centre=(tilt[0] * MAS_PER_RAD, tilt[1] * MAS_PER_RAD))
    flat, _ = gorvel.psf(gorvel.circle(grid, (0.0, 0.0), 1.0), grid, wavelength=wavelength, unit="mas",
                         pitch=pitch, size=11)
    assert centred.argmax() == 60
    assert centred[5, 5] == pytest.approx(flat[5, 5], rel=1e-12)


def test_a_spectrum_is_the_weighted_sum_of_its_wavelengths_on_one_grid():
    grid = gorvel.Grid.from_pitch((96, 96), 2.2 / 96).sheared(0.1)
    amplitude = obscured(grid)
    p = grid.pixels()
    opd = 1e-7 * (p.u ** 2 - p.v)
    waves, weights = [1.5e-6, 1.6e-6, 1.8e-6], [1.0, 3.0, 2.0]
    image, far = gorvel.polychromatic_psf(amplitude, grid, waves, weights, pitch=20.0, size=(45, 41), unit="mas",
                                          opd=opd, centre=(15.0, -5.0))
    want = None
    for w, share in zip(waves, [1 / 6, 3 / 6, 2 / 6]):
        mono, far_w = gorvel.psf(gorvel.pupil_field(amplitude, opd, w), grid, wavelength=w, unit="mas",
                                 pitch=20.0, size=(45, 41), centre=(15.0, -5.0))
        assert far_w == far  # every wavelength on the same samples in angle
        want = share * mono if want is None else want + share * mono
    assert same_bits(image, want)
    # Equal weights by default; one wavelength is its own PSF.
    alone, _ = gorvel.polychromatic_psf(amplitude, grid, [1.6e-6], pitch=20.0, size=9, unit="mas")
    mono, _ = gorvel.psf(amplitude, grid, wavelength=1.6e-6, unit="mas", pitch=20.0, size=9)
    assert same_bits(alone, mono)


def test_the_dark_ring_scales_with_the_wavelength():
    """On one grid in angle, a disc's first dark ring lies at 1.2197 lambda / D for each wavelength."""
    grid = gorvel.Grid.from_pitch((256, 256), 2.2 / 256)
    disc = gorvel.circle(grid, (0.0, 0.0), 1.0)
    for wavelength in (1e-6, 2e-6):
        image, far = gorvel.polychromatic_psf(disc, grid, [wavelength], pitch=2e-8, size=301)
        rho = np.hypot(far.pixels().u, far.pixels().v)
        ratio = image / image.max()
        dark = np.abs(rho - 1.2197 * wavelength / 2.0) < 1e-8
        assert dark.sum() > 100 and ratio[dark].max() < 5e-4
        # The other wavelength's ring is not dark: inside the core, or near the second bright ring.
        other = np.abs(rho - 1.2197 * (3e-6 - wavelength) / 2.0) < 1e-8
        assert ratio[other].min() > 1e-3


def test_threads_do_not_change_a_bit():
    """Sizes that leave partial blocks in every loop (rows, panels of 128 columns, depth of 256)."""
    grid = gorvel.Grid.from_pitch((301, 263), 2.2 / 263).rotated(0.2)
    for pupil in (obscured(grid), aberrated(grid)):
        alone, _ = gorvel.mft(pupil, grid, sampling=(1.7, 2.3), size=(131, 259), threads=1)
        for threads in (2, 5, 16):
            together, _ = gorvel.mft(pupil, grid, sampling=(1.7, 2.3), size=(131, 259), threads=threads)
            assert same_bits(alone, together)
    amplitude = obscured(grid)
    opd = 3e-6 * grid.pixels().u ** 2
    alone = gorvel.pupil_field(amplitude, opd, 1.1e-6, threads=1)
    assert same_bits(alone.view(np.float64), gorvel.pupil_field(amplitude, opd, 1.1e-6, threads=6).view(np.float64))
    far = aberrated(grid)[:131, :259]
    assert same_bits(gorvel.imft(far, grid, sampling=0.9, threads=1).view(np.float64),
                     gorvel.imft(far, grid, sampling=0.9, threads=7).view(np.float64))
    one, _ = gorvel.polychromatic_psf(amplitude, grid, [1e-6, 1.3e-6], pitch=1e-7, size=70, threads=1)
    many, _ = gorvel.polychromatic_psf(amplitude, grid, [1e-6, 1.3e-6], pitch=1e-7, size=70, threads=7)
    assert same_bits(one, many)


def test_results_do_not_depend_on_the_callers_floating_point_mode():
    """The DFT matrices' sines, the products and the pupil's phases run in the default mode on every thread."""
    assert_same_in_every_fp_mode("""
        grid = gorvel.Grid.from_pitch((70, 66), 2.2 / 66).rotated(0.2)
        pupil = gorvel.obscured_pupil(grid, 1.0, obscuration=0.3)
        field = gorvel.pupil_field(pupil, 1e-7 * grid.pixels().u, 1.6e-6)
        opd = 1e-5 * grid.pixels().v
        calls = [
            lambda t: gorvel.mft(field, grid, sampling=2.3, size=(33, 37), centre=(0.3, -1.0), diameter=2.0,
                                 threads=t)[0].view(np.float64),
            lambda t: gorvel.psf(pupil, grid, wavelength=1.6e-6, unit="mas", pitch=30.0, size=21, threads=t)[0],
            lambda t: gorvel.polychromatic_psf(pupil, grid, [1.5e-6, 1.7e-6], pitch=1e-7, size=15, threads=t)[0],
            lambda t: gorvel.pupil_field(pupil, opd, 1.6e-6, threads=t).view(np.float64),
        ]
    """)


def test_complex_fields_through_the_fft():
    """A real pupil as a complex field: the FFT of its complex rows, to rounding; complex64 in single precision."""
    pupil = obscured(SHEARED)
    real, _ = gorvel.psf(pupil, SHEARED, pad=3, size=(41, 30))
    as_complex, _ = gorvel.psf(pupil.astype(complex), SHEARED, pad=3, size=(41, 30))
    assert np.abs(as_complex - real).max() <= 1e-15 * real.max()
    single, _ = gorvel.psf(aberrated(SHEARED).astype(np.complex64), SHEARED, pad=3, size=(41, 30))
    double, _ = gorvel.psf(aberrated(SHEARED), SHEARED, pad=3, size=(41, 30))
    assert single.dtype == np.float32
    assert np.abs(single - double).max() <= 1e-6 * double.max()


def test_a_path_difference_of_many_waves_keeps_its_phase():
    amplitude = np.ones((2, 3))
    opd = np.array([[0.0, 0.25, 0.5], [1e6 + 0.125, -3.75, 2.0]]) * 1.5e-6
    field = gorvel.pupil_field(amplitude * 2.0, opd, 1.5e-6)
    want = 2.0 * np.exp(2j * np.pi * np.array([[0.0, 0.25, 0.5], [0.125, 0.25, 0.0]]))
    assert field.dtype == np.complex128
    assert np.abs(field - want).max() <= 1e-9  # 1e6 waves: the OPD's own rounding, 1e-10 of a wave


@pytest.mark.filterwarnings("ignore:wavelength = 0.5 puts:RuntimeWarning")
def test_a_wavelength_in_other_units_warns_on_every_path():
    grid = gorvel.Grid.from_pitch((32, 32), 0.07)
    pupil = obscured(grid)
    calls = [lambda: gorvel.psf(pupil, grid, wavelength=0.5, unit="mas", size=8),
             lambda: gorvel.psf(pupil, grid, wavelength=0.5, sampling=2, size=8),
             lambda: gorvel.mft(pupil, grid, wavelength=0.5, sampling=2, size=8),
             lambda: gorvel.polychromatic_psf(pupil, grid, [1e-6, 0.5], pitch=1e-3, size=8)]
    for call in calls:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        assert [str(w.message)[:32] for w in caught] == ["wavelength = 0.5 puts the far fi"]
        assert caught[0].filename == __file__


def test_keyboard_interrupt_stops_one_long_transform():
    """A transform of about a minute on two threads ends within seconds of Ctrl-C."""
    script = """
        import sys, time
        import numpy as np
        import gorvel

        grid = gorvel.Grid.from_pitch((4096, 4096), 1.0)
        field = np.ones(grid.shape)
        print("started", flush=True)
        start = time.perf_counter()
        try:
            gorvel.mft(field, grid, sampling=1, size=4096, threads=2)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", time.perf_counter() - start, flush=True)
            sys.exit(3)
    """
    name, seconds = interrupt(textwrap.dedent(script)).split()
    assert name == "KeyboardInterrupt" and float(seconds) < 5.0


GRID8 = gorvel.Grid.from_pitch((8, 8), 0.3)
ONES = np.ones((8, 8))


@pytest.mark.parametrize("call, error, match", [
    # psf's matrix path
    (lambda: gorvel.psf(ONES, GRID8, sampling=2), ValueError, "size is required"),
    (lambda: gorvel.psf(ONES, GRID8, sampling=2, pitch=0.1, size=4), ValueError, "exactly one"),
    (lambda: gorvel.psf(ONES, GRID8, centre=(0.0, 0.0), size=4), ValueError, "exactly one"),
    (lambda: gorvel.psf(ONES, GRID8, pad=2, sampling=2, size=4), ValueError, "not both"),
    (lambda: gorvel.psf(ONES, GRID8, sampling=0.0, size=4), ValueError, "sampling must be positive"),
    (lambda: gorvel.psf(ONES, GRID8, sampling=(1, 2, 3), size=4), ValueError, "sampling must be one number"),
    (lambda: gorvel.psf(ONES, GRID8, pitch=-0.1, size=4), ValueError, "pitch must be positive"),
    (lambda: gorvel.psf(ONES, GRID8, sampling=2, size=4, centre=(np.nan, 0.0)), ValueError, "centre"),
    (lambda: gorvel.psf(ONES, GRID8, sampling=2, size=0), ValueError, "size"),
    (lambda: gorvel.psf(ONES, GRID8, sampling=2, size=10**7), ValueError, "more than this machine's memory"),
    (lambda: gorvel.psf(np.full((8, 8), np.inf), GRID8, sampling=2, size=4), ValueError, "NaN or infinite"),
    (lambda: gorvel.psf(np.full((8, 8), 1j * np.nan), GRID8, size=4), ValueError, "NaN or infinite"),
    (lambda: gorvel.psf(np.zeros((8, 8), complex), GRID8, size=4), ValueError, "positive area"),
    (lambda: gorvel.psf(np.ones((8, 7), complex), GRID8, size=4), ValueError, "shape"),
    (lambda: gorvel.psf(ONES.astype(object), GRID8, size=4), TypeError, "real amplitude or a complex field"),
    # units
    (lambda: gorvel.psf(ONES, GRID8, unit="mas", size=4), ValueError, "needs the wavelength"),
    (lambda: gorvel.psf(ONES, GRID8, wavelength=1e-6, unit="deg", size=4), ValueError, "unit must be one of"),
    (lambda: gorvel.psf(ONES, GRID8, wavelength=1e-6, unit=3, size=4), TypeError, "unit must be one of"),
    (lambda: gorvel.psf(ONES, GRID8, wavelength=0.0, pitch=1.0, size=4), ValueError, "wavelength must be positive"),
    (lambda: gorvel.mft(ONES, GRID8, wavelength=-1e-6, sampling=2, size=4), ValueError, "wavelength"),
    (lambda: gorvel.mft(ONES, GRID8, diameter=1.0, unit="rad", sampling=2, size=4), ValueError, "wavelength"),
    # mft
    (lambda: gorvel.mft(ONES, GRID8, size=4), ValueError, "exactly one"),
    (lambda: gorvel.mft(ONES.tolist(), GRID8, sampling=2, size=4), TypeError, "numpy array"),
    (lambda: gorvel.mft(ONES, "grid", sampling=2, size=4), TypeError, "gorvel.Grid"),
    (lambda: gorvel.mft(np.full((8, 8), "a"), GRID8, sampling=2, size=4), TypeError, "real amplitude"),
    (lambda: gorvel.mft(ONES, GRID8, sampling=2, size=4, threads=0), ValueError, "threads"),
    # imft
    (lambda: gorvel.imft(ONES, GRID8), ValueError, "exactly one"),
    (lambda: gorvel.imft(ONES.tolist(), GRID8, sampling=2), TypeError, "far_field must be a numpy array"),
    (lambda: gorvel.imft(ONES[0], GRID8, sampling=2), ValueError, "far_field must be a 2-D image"),
    (lambda: gorvel.imft(ONES.astype("U1"), GRID8, sampling=2), TypeError, "far_field must hold real or complex"),
    (lambda: gorvel.imft(ONES * np.nan, GRID8, sampling=2), ValueError, "far_field holds NaN"),
    (lambda: gorvel.imft(ONES, ONES, sampling=2), TypeError, "gorvel.Grid"),
    (lambda: gorvel.imft(ONES, GRID8, pitch=0.1, unit="mas"), ValueError, "needs the wavelength"),
    # pupil_field
    (lambda: gorvel.pupil_field(ONES, np.zeros((8, 7)), 1e-6), ValueError, "opd has shape"),
    (lambda: gorvel.pupil_field(ONES, np.zeros((8, 8), complex), 1e-6), TypeError, "opd must hold real"),
    (lambda: gorvel.pupil_field(ONES.astype(complex), ONES, 1e-6), TypeError, "amplitude must hold real"),
    (lambda: gorvel.pupil_field(ONES, np.full((8, 8), np.nan), 1e-6), ValueError, "opd holds NaN"),
    (lambda: gorvel.pupil_field(ONES, ONES, 0.0), ValueError, "wavelength must be positive"),
    (lambda: gorvel.pupil_field(ONES, ONES, float("inf")), ValueError, "wavelength must be finite"),
    (lambda: gorvel.pupil_field(ONES, [[0.0]], 1e-6), TypeError, "opd must be a numpy array"),
    (lambda: gorvel.pupil_field(ONES[0], ONES[0], 1e-6), ValueError, "2-D image"),
    (lambda: gorvel.pupil_field(ONES, ONES, 1e-6, threads=0), ValueError, "threads"),
    # polychromatic_psf
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [1e-6, -1e-6], pitch=1e-7, size=4), ValueError,
     r"wavelengths\[1\] must be positive"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [], pitch=1e-7, size=4), ValueError, "at least one"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, 1e-6, pitch=1e-7, size=4), TypeError, "sequence"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [1e-6], [1.0, 2.0], pitch=1e-7, size=4), ValueError,
     "weights has 2 values for 1 wavelengths"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [1e-6, 2e-6], [1.0, -2.0], pitch=1e-7, size=4), ValueError,
     r"weights\[1\] must not be negative"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [1e-6, 2e-6], [0.0, 0.0], pitch=1e-7, size=4), ValueError,
     "not all be zero"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [1e-6], "1", pitch=1e-7, size=4), TypeError, "weights"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [1e-6], [np.nan], pitch=1e-7, size=4), ValueError, "weights"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [1e-6], pitch=1e-7, size=4, opd=np.zeros((8, 7))),
     ValueError, "opd has shape"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [1e-6], pitch=1e-7, size=4, opd=ONES * 1j), TypeError,
     "opd must hold real"),
    (lambda: gorvel.polychromatic_psf(ONES * 1j, GRID8, [1e-6], pitch=1e-7, size=4), TypeError,
     "amplitude must be real"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [1e-6], pitch=1e-7, size=4, unit="deg"), ValueError, "unit"),
    (lambda: gorvel.polychromatic_psf(ONES, GRID8, [1e-6], pitch=0.0, size=4), ValueError, "pitch"),
])
def test_bad_arguments_are_refused(call, error, match):
    with pytest.raises(error, match=match):
        call()


def test_the_units_are_the_radian_in_arcseconds_and_milliarcseconds():
    assert _arguments.UNITS == {"rad": 1.0, "arcsec": 206264.80624709636, "mas": 206264806.24709636}
