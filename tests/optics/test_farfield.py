"""gorvel.psf: the padded FFT's intensity, cropped in two passes, on the far-field Grid of any Jacobian."""

import warnings

import numpy as np
import pytest

import gorvel

SQUARE = gorvel.Grid.from_pitch((40, 40), 2.2 / 40)
# Anamorphic pitches, sheared and rotated, and a window: the start only moves the phase.
SHEARED = gorvel.Grid.from_pitch((50, 36), (2.3 / 36, 2.4 / 50)).transformed([[1.0, 0.6], [-0.3, 0.7]])


def direct(pupil, pad):
    """The README's recipe: the whole padded array, fft2, fftshift."""
    ny, nx = pupil.shape
    field = np.zeros((pad * ny, pad * nx))
    field[:ny, :nx] = pupil
    return np.abs(np.fft.fftshift(np.fft.fft2(field))) ** 2 / (field.size * pupil.sum())


def centred(image, size):
    (ny, nx), (sy, sx) = image.shape, size
    return image[ny // 2 - sy // 2:ny // 2 - sy // 2 + sy, nx // 2 - sx // 2:nx // 2 - sx // 2 + sx]


@pytest.mark.parametrize("grid", [SQUARE, SHEARED, SHEARED.window(slice(3, 47), slice(5, 36))],
                         ids=["square", "sheared", "window"])
@pytest.mark.parametrize("pad, size", [(2, None), (3, (31, 40)), (4, 17)])
def test_psf_is_the_padded_fft_cropped_around_zero_frequency(grid, pad, size):
    pupil = gorvel.obscured_pupil(grid, 1.0, obscuration=0.3, spiders=3, spider_width=0.05)
    image, far = gorvel.psf(pupil, grid, pad=pad, size=size)
    full = direct(pupil, pad)
    want = full if size is None else centred(full, (size, size) if isinstance(size, int) else size)
    # Two passes of 1-D FFTs round differently from fft2: within a few ulps of the peak.
    assert image.shape == want.shape == far.shape
    assert np.abs(image - want).max() <= 1e-14 * want.max()
    if size is None:  # Parseval: the whole transform sums to sum(c^2) / sum(c).
        assert image.sum() == pytest.approx((pupil ** 2).sum() / pupil.sum(), rel=1e-12)


@pytest.mark.filterwarnings("ignore:wavelength = 0.5 puts:RuntimeWarning")  # the grid's arithmetic, no units
@pytest.mark.parametrize("grid", [SQUARE, SHEARED], ids=["square", "sheared"])
def test_far_field_grid_is_the_inverse_transpose_over_the_padded_shape(grid):
    image, far = gorvel.psf(np.ones(grid.shape), grid, pad=3, size=(8, 9), wavelength=0.5)
    ny, nx = grid.shape
    want = 0.5 * np.linalg.inv(grid.jacobian).T / [3 * nx, 3 * ny]
    np.testing.assert_allclose(far.jacobian, want, rtol=1e-15, atol=0)
    # Pixel [rows // 2, cols // 2] is the zero frequency, to rounding.
    centre = far.pixels()
    assert np.hypot(centre.u[4, 4], centre.v[4, 4]) <= 1e-15 * np.abs(want).max()
    assert image.argmax() == np.ravel_multi_index((4, 4), image.shape)


def test_the_airy_rings_of_a_disc_on_a_sheared_grid_are_circles_of_the_far_field_grid():
    # The dark ring of a disc of diameter D is at 1.2197 lambda/D, the first
    # bright ring (1.75 % of the peak) at 1.635 lambda/D. On the far-field grid
    # of a sheared, anamorphic sampling both are circles: mapping the frequencies
    # by J^-1 or ignoring the shear puts 4 % of the peak on the dark ring.
    grid = gorvel.Grid.from_pitch((96, 128), (2.3 / 128 * 1.5, 2.4 / 96)).transformed([[1.0, 0.6], [-0.3, 0.7]])
    pupil = gorvel.circle(grid, (0.0, 0.0), 1.0)
    image, far = gorvel.psf(pupil, grid, pad=8, size=129, diameter=2.0)
    pixels = far.pixels()
    rho = np.hypot(pixels.u, pixels.v)
    ratio = image / image[64, 64]
    dark, bright = np.abs(rho - 1.2197) < 0.03, np.abs(rho - 1.635) < 0.04
    assert dark.sum() > 40 and bright.sum() > 80
    assert ratio[dark].max() < 1e-3
    assert 0.016 < ratio[bright].min() and ratio[bright].max() < 0.0176


def test_threads_do_not_change_a_bit(monkeypatch):
    # Batches of a few rows and columns, many of them on several threads.
    monkeypatch.setattr(gorvel.farfield, "_BATCH_BYTES", 20000)
    pupil = gorvel.obscured_pupil(SHEARED, 1.0, obscuration=0.3)
    alone, _ = gorvel.psf(pupil, SHEARED, pad=3, size=(41, 30), threads=1)
    together, _ = gorvel.psf(pupil, SHEARED, pad=3, size=(41, 30), threads=5)
    assert np.array_equal(alone.view(np.uint64), together.view(np.uint64))


def test_float32_pupils_are_transformed_in_single_precision():
    pupil = gorvel.circle(SQUARE, (0.0, 0.0), 1.0)
    single, _ = gorvel.psf(pupil.astype(np.float32), SQUARE, size=32)
    double, _ = gorvel.psf(pupil, SQUARE, size=32)
    assert single.dtype == np.float32
    assert np.abs(single - double).max() <= 1e-6 * double.max()


@pytest.mark.parametrize("pupil, grid, kwargs, error, match", [
    (np.ones((3, 3)), SQUARE, {}, ValueError, "shape"),
    (np.full(SQUARE.shape, "1"), SQUARE, {}, TypeError, "real amplitude or a complex field"),
    ([[1.0]], gorvel.Grid.from_pitch((1, 1), 1.0), {}, TypeError, "numpy array"),
    (np.ones(SQUARE.shape), "grid", {}, TypeError, "gorvel.Grid"),
    (np.zeros(SQUARE.shape), SQUARE, {}, ValueError, "positive area"),
    (np.full(SQUARE.shape, np.nan), SQUARE, {}, ValueError, "NaN"),
    (np.ones(SQUARE.shape), SQUARE, {"pad": 0}, ValueError, "pad"),
    (np.ones(SQUARE.shape), SQUARE, {"pad": 2.5}, TypeError, "pad"),
    (np.ones(SQUARE.shape), SQUARE, {"size": 161}, ValueError, "exceeds the padded"),
    (np.ones(SQUARE.shape), SQUARE, {"size": (1, 2, 3)}, ValueError, "pair"),
    (np.ones(SQUARE.shape), SQUARE, {"pad": 10**9}, ValueError, "more than this machine's memory"),
    (np.ones(SQUARE.shape), SQUARE, {"wavelength": 1.0, "diameter": 2.0}, ValueError, "not both"),
    (np.ones(SQUARE.shape), SQUARE, {"wavelength": -1.0}, ValueError, "wavelength"),
    (np.ones(SQUARE.shape), SQUARE, {"threads": 0}, ValueError, "threads"),
])
def test_bad_arguments_are_refused(pupil, grid, kwargs, error, match):
    with pytest.raises(error, match=match):
        gorvel.psf(pupil, grid, **kwargs)


@pytest.mark.parametrize("wavelength, edge", [(500.0, "8.84e+03"), (0.5, "8.84"), (500e-9, None), (2e-3, None)])
@pytest.mark.parametrize("grid", [gorvel.Grid.from_pitch((64, 64), 0.04),
                                  gorvel.Grid.from_pitch((64, 64), 0.04).rotated(0.3).sheared(0.1)])
def test_a_wavelength_in_other_units_than_the_grid_warns(wavelength, edge, grid):
    """A 2 m pupil on pixels of 4 cm (metres): 500 (nm) or 0.5 (um) put the far field's edge beyond a radian."""
    pupil = gorvel.coverage(grid, gorvel.Disc(1.0))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        image, far = gorvel.psf(pupil, grid, wavelength=wavelength, size=16)
    messages = [str(w.message) for w in caught]
    if edge is not None:
        assert len(messages) == 1 and caught[0].filename == __file__
        assert messages[0].startswith(f"wavelength = {wavelength!r} puts the far field's edge")
        assert "the wavelength and the grid's units disagree" in messages[0]
        assert grid.jacobian[0, 1] != 0 or f"at {edge} rad" in messages[0]
    else:
        assert messages == []
    plain, _ = gorvel.psf(pupil, grid, size=16)
    assert np.array_equal(image.view(np.uint64), plain.view(np.uint64))
