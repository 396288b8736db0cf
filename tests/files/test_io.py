"""gorvel.io: FITS files that give back the image's bits and its Grid, streamed dask arrays, PNG pictures."""

import math
import os
import subprocess
import sys
import textwrap
import tracemalloc

import numpy as np
import pytest

import gorvel
import gorvel.dask
import gorvel.io as gio
from helpers import SANITIZED, SPECIALS

pytest.importorskip("astropy")
from astropy.io import fits  # noqa: E402
from PIL import Image  # noqa: E402

SQUARE = gorvel.Grid.from_pitch((24, 40), 2.2 / 40)
# Sheared, anamorphic, a window with a start, a signed zero and doubles that
# need 17 digits and more than FITS's 20 characters in decimal.
AWKWARD = gorvel.Grid((30, 20), [[1.2345678901234567e-300, -0.0], [2.0 / 3.0, -7.000000000000001e-9]],
                      (-1.2345678901234567e-300, 0.1), (2**40, 7))


def same_bits(a, b):
    assert a.dtype == b.dtype and a.shape == b.shape
    if a.dtype.kind == "f":
        width = {4: np.uint32, 8: np.uint64}[a.dtype.itemsize]
        return np.array_equal(a.view(width), b.view(width))
    return np.array_equal(a, b)


def specials(dtype, shape):
    rng = np.random.default_rng(15)
    if dtype == np.bool_:
        return rng.random(shape) < 0.5
    if np.dtype(dtype).kind == "f":
        with np.errstate(over="ignore"):  # 1e300 and beyond become infinities in float32
            values = rng.choice(SPECIALS, shape).astype(dtype)
        values.flat[0] = np.frombuffer(np.uint64(0x7FF8000000000123).tobytes(), np.float64)[0]  # a NaN payload
        return values
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, shape, dtype=dtype, endpoint=True)


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64, np.int32, np.int16, np.uint8, np.bool_])
@pytest.mark.parametrize("grid", [SQUARE, AWKWARD], ids=["square", "awkward"])
def test_fits_round_trip_gives_back_every_bit_and_the_grid(tmp_path, dtype, grid):
    image = specials(dtype, grid.shape)
    gio.write_fits(tmp_path / "a.fits", image, grid)
    back, same = gio.read_fits(tmp_path / "a.fits")
    assert same == grid and same.start == grid.start
    assert back.dtype.isnative and same_bits(back, image)


def test_big_endian_and_strided_images_are_written_as_their_values(tmp_path):
    image = specials(np.float64, (40, 48))
    every_other = np.zeros((40, 96))
    every_other[:, ::2] = image
    for given in (image.astype(">f8"), np.asfortranarray(image), every_other[:, ::2]):
        gio.write_fits(tmp_path / "e.fits", given, gorvel.Grid.from_pitch((40, 48), 1.0), overwrite=True)
        assert same_bits(gio.read_fits(tmp_path / "e.fits")[0], image)


def test_fits_header_carries_a_wcs_other_tools_read(tmp_path):
    from astropy.wcs import WCS

    grid = gorvel.Grid.from_pitch((16, 12), 0.25).sheared(0.1).window(slice(3, 16), slice(2, 10))
    gio.write_fits(tmp_path / "w.fits", np.zeros(grid.shape), grid)
    pixels = grid.pixels()
    u, v = WCS(fits.getheader(tmp_path / "w.fits")).pixel_to_world_values([0, 7], [0, 12])
    np.testing.assert_allclose(u, pixels.u[[0, 12], [0, 7]], rtol=0, atol=1e-15)
    np.testing.assert_allclose(v, pixels.v[[0, 12], [0, 7]], rtol=0, atol=1e-15)


def test_extra_cards_reach_the_header(tmp_path):
    gio.write_fits(tmp_path / "c.fits", np.ones(SQUARE.shape), SQUARE, telescop="VLT", exptime=1.5,
                   nsegs=np.int32(798), phased=True, observer=("me", "who took it"), **{"DATE-OBS": "2026-12-18"})
    assert gio.read_cards(tmp_path / "c.fits") == {"TELESCOP": "VLT", "EXPTIME": 1.5, "NSEGS": 798,
                                                   "PHASED": True, "OBSERVER": "me", "DATE-OBS": "2026-12-18"}
    assert fits.getheader(tmp_path / "c.fits").comments["OBSERVER"] == "who took it"


@pytest.mark.parametrize("cards, error, match", [
    ({"telescope": "x"}, ValueError, "not a FITS keyword"),
    ({"naxis1": 3}, ValueError, "set by write_fits"),
    ({"cd1_1": 1.0}, ValueError, "set by write_fits"),
    ({"gvextra": 1}, ValueError, "set by write_fits"),
    ({"exptime": math.nan}, ValueError, "finite"),
    ({"object": "caf\u00e9"}, ValueError, "printable ASCII"),
    ({"object": ["a"]}, TypeError, "card OBJECT must be"),
    ({"object": ("a", "b", "c")}, ValueError, "value, comment"),
    ({"object": ("a", 3)}, ValueError, "comment of card OBJECT"),
    ({"big": 2**64}, ValueError, "beyond 64 bits"),
    ({"object": 1, "OBJECT": 2}, ValueError, "given twice"),
])
def test_bad_cards_are_refused_before_writing(tmp_path, cards, error, match):
    with pytest.raises(error, match=match):
        gio.write_fits(tmp_path / "x.fits", np.zeros(SQUARE.shape), SQUARE, **cards)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("image, grid, error, match", [
    (np.zeros((3, 3)), SQUARE, ValueError, "shape"),
    (np.zeros(SQUARE.shape, np.complex128), SQUARE, ValueError, "no FITS element type"),
    (np.zeros(SQUARE.shape, np.uint16), SQUARE, ValueError, "no FITS element type"),
    ([[0.0]], gorvel.Grid.from_pitch((1, 1), 1.0), TypeError, "numpy array"),
    (np.ma.zeros(SQUARE.shape), SQUARE, TypeError, "not masked"),
    (np.zeros(SQUARE.shape), "grid", TypeError, "gorvel.Grid"),
    (np.zeros((0, 4)), gorvel.Grid.from_pitch((0, 4), 1.0), ValueError, "empty"),
])
def test_bad_images_are_refused(tmp_path, image, grid, error, match):
    with pytest.raises(error, match=match):
        gio.write_fits(tmp_path / "x.fits", image, grid)


def test_existing_files_are_kept_unless_overwritten_and_failed_writes_leave_nothing(tmp_path):
    path = tmp_path / "p.fits"
    gio.write_fits(path, np.zeros(SQUARE.shape), SQUARE)
    with pytest.raises(FileExistsError):
        gio.write_fits(path, np.ones(SQUARE.shape), SQUARE)

    def stop(done, rows):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        gio.write_fits(path, np.ones(SQUARE.shape), SQUARE, overwrite=True, progress=stop)
    assert os.listdir(tmp_path) == ["p.fits"] and not gio.read_fits(path)[0].any()
    gio.write_fits(path, np.ones(SQUARE.shape), SQUARE, overwrite=True)
    assert gio.read_fits(path)[0].all()


def test_reading_a_file_without_the_grid_cards_says_so(tmp_path):
    fits.PrimaryHDU(np.zeros((2, 2))).writeto(tmp_path / "plain.fits")
    with pytest.raises(ValueError, match="no GORVEL card"):
        gio.read_fits(tmp_path / "plain.fits")


def edited(tmp_path, image, card, value):
    """A file of write_fits with one header card changed by hand (the data left as written)."""
    gio.write_fits(tmp_path / "a.fits", image, SQUARE)
    raw = (tmp_path / "a.fits").read_bytes()
    header = fits.Header.fromstring(raw[:2880])
    header[card] = value
    text = header.tostring().encode()
    (tmp_path / "b.fits").write_bytes(text + raw[len(text):])
    return tmp_path / "b.fits"


@pytest.mark.parametrize("dtype, card, value, match", [
    (np.float64, "NAXIS", 3, "card NAXIS = 3"),
    (np.float64, "GVDUDX", "0x1p+1024", "card GVDUDX = '0x1p\\+1024' is beyond the range of float64"),
    (np.float64, "GVORIGU", "ten", "card GVORIGU = 'ten' is not a float.hex"),
    (np.float64, "GVDTYPE", "bool", "card GVDTYPE = 'bool' needs BITPIX = 8"),
    (np.uint8, "GVDTYPE", "int8", "card GVDTYPE = 'int8' is unknown"),
    (np.float64, "GORVEL", 2, "card GORVEL = 2"),
])
def test_a_hand_edited_header_is_refused_naming_its_card(tmp_path, dtype, card, value, match):
    path = edited(tmp_path, np.zeros(SQUARE.shape, dtype), card, value)
    with pytest.raises(ValueError, match=match):
        gio.read_fits(path)


@pytest.mark.parametrize("header", [None, [], 3.0, "GORVEL = 1"])
def test_a_header_that_is_not_one_is_refused_by_name(header):
    with pytest.raises(TypeError, match="header must be a FITS header"):
        gio.grid_from_header(header)


@pytest.mark.parametrize("dtype", [np.float64, np.bool_])
def test_a_gz_name_is_written_compressed_and_read_back_bit_for_bit(tmp_path, dtype):
    image = specials(dtype, AWKWARD.shape)
    gio.write_fits(tmp_path / "a.fits.gz", image, AWKWARD)
    assert (tmp_path / "a.fits.gz").read_bytes()[:2] == b"\x1f\x8b"
    back, same = gio.read_fits(tmp_path / "a.fits.gz")
    assert same == AWKWARD and same_bits(back, image)
    first = (tmp_path / "a.fits.gz").read_bytes()
    gio.write_fits(tmp_path / "a.fits.gz", image, AWKWARD, overwrite=True)
    assert (tmp_path / "a.fits.gz").read_bytes() == first
    assert os.listdir(tmp_path) == ["a.fits.gz"]


def test_an_interrupted_gz_write_leaves_nothing(tmp_path):
    def stop(done, rows):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        gio.write_fits(tmp_path / "a.fits.gz", np.ones(SQUARE.shape), SQUARE, progress=stop)
    assert os.listdir(tmp_path) == []


def test_a_dask_array_streams_block_row_by_block_row(tmp_path):
    grid = gorvel.Grid.from_pitch((100, 90), 2.2 / 90).sheared(0.2).window(slice(5, 100), slice(0, 90))
    lazy = gorvel.dask.chunked(gorvel.circle, grid, (0.0, 0.0), 1.0, chunks=(17, 40))
    rows = []
    gio.write_fits(tmp_path / "d.fits", lazy, grid, progress=lambda done, total: rows.append((done, total)))
    image, same = gio.read_fits(tmp_path / "d.fits")
    assert same == grid and same_bits(image, gorvel.circle(grid, (0.0, 0.0), 1.0))
    assert rows[-1] == (95, 95) and [r for r, _ in rows] == sorted({r for r, _ in rows})


# 256 MB of float64 in blocks of 256 rows (8 MB a block row): the peak grows by
# far less than the image. A measured run: about 80 MB, most of it the dask
# threads' allocator arenas.
STREAM = """
    import gorvel, gorvel.dask, gorvel.io as gio, sys
    def peak():
        return next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM")) << 10
    small = gorvel.Grid.from_pitch((64, 64), 2.2 / 64)
    gio.write_fits(sys.argv[1] + "/warm.fits", gorvel.dask.chunked(gorvel.circle, small, (0.0, 0.0), 1.0, chunks=32), small)
    grid = gorvel.Grid.from_pitch((8192, 4096), 2.2 / 4096)
    before = peak()
    gio.write_fits(sys.argv[1] + "/big.fits", gorvel.dask.chunked(gorvel.circle, grid, (0.0, 0.0), 1.0, chunks=(256, 2048)), grid)
    print(peak() - before)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory and quarantine inflate the peak")
def test_streaming_a_big_dask_array_holds_about_one_block_row(tmp_path):
    # A fixed mmap threshold: every block is its own mapping, given back when freed.  With
    # glibc's moving threshold, freed blocks stay in the arena of whichever of dask's
    # threads made them, and on a loaded machine more threads make them.
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536")
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(STREAM), str(tmp_path)], capture_output=True,
                         text=True, timeout=240, env=env)
    assert run.returncode == 0, run.stderr
    growth = int(run.stdout)
    assert growth < 128 << 20, f"peak memory grew by {growth >> 20} MB writing a 256 MB image"
    # One header block and the data padded to whole blocks of 2880 bytes.
    assert os.path.getsize(tmp_path / "big.fits") == 2880 * (1 + math.ceil(8192 * 4096 * 8 / 2880))


def test_a_streamed_write_holds_one_block_row_at_a_time(tmp_path):
    # Block rows of 32 MB (one block each), slabs of 8 MB: a block row and two
    # slabs (the one written, the one being made) come to 48 MB; a view of the
    # last slab kept while the next block row is computed would hold two block
    # rows (64 MB).
    grid = gorvel.Grid.from_pitch((2048, 4096), 2.2 / 4096)
    lazy = gorvel.dask.chunked(gorvel.coverage, grid, gorvel.Disc(1.0), chunks=(1024, 4096))
    # Warmed up first: dask's first compute imports modules that would count.
    gio.write_fits(tmp_path / "warm.fits", lazy[:8, :8], grid.window(slice(0, 8), slice(0, 8)))
    tracemalloc.start()
    try:
        gio.write_fits(tmp_path / "rows.fits", lazy, grid)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 56 << 20, f"writing block rows of 32 MB peaked at {peak >> 20} MB of numpy arrays"


# -- PNG ---------------------------------------------------------------------

def read_png(path):
    return np.asarray(Image.open(path))


@pytest.mark.parametrize("bits, want", [(8, [[64, 255, 255], [0, 128, 0]]),
                                        (16, [[16384, 65535, 65535], [0, 32768, 0]])])
def test_a_pupil_picture_is_linear_with_row_0_at_the_bottom(tmp_path, bits, want):
    pupil = np.array([[0.0, 0.5, -0.25], [0.25, 1.0, 1.5]])
    gio.write_png(tmp_path / "p.png", pupil, bits=bits)
    picture = read_png(tmp_path / "p.png")
    assert picture.dtype == (np.uint8 if bits == 8 else np.uint16)
    assert picture.tolist() == want
    gio.write_png(tmp_path / "q.png", pupil, bits=bits, origin="upper")
    assert read_png(tmp_path / "q.png").tolist() == want[::-1]


def test_a_psf_picture_is_logarithmic_over_its_decades(tmp_path):
    psf = np.array([[2.0, 2e-3, 2e-6, 2e-7, 0.0]])
    gio.write_png(tmp_path / "f.png", psf, kind="psf", decades=6)
    assert read_png(tmp_path / "f.png").tolist() == [[255, 128, 0, 0, 0]]
    gio.write_png(tmp_path / "g.png", psf, kind="psf", decades=3, peak=20.0)
    assert read_png(tmp_path / "g.png").tolist() == [[170, 0, 0, 0, 0]]


@pytest.mark.parametrize("image, kwargs, error, match", [
    (np.zeros(4), {}, ValueError, "2-D"),
    (np.zeros((2, 2), complex), {}, TypeError, "real"),
    (np.ma.masked_less(np.eye(2), 0.5), {}, TypeError, "image is a masked array; gorvel does not apply masks"),
    (np.full((2, 2), np.nan), {}, ValueError, "NaN"),
    (np.zeros((2, 2)), {"kind": "phase"}, ValueError, "kind"),
    (np.zeros((2, 2)), {"bits": 12}, ValueError, "bits"),
    (np.zeros((2, 2)), {"origin": "top"}, ValueError, "origin"),
    (np.zeros((2, 2)), {"kind": "psf"}, ValueError, "positive maximum"),
    (-np.ones((2, 2)), {"kind": "psf"}, ValueError, "negative"),
    (np.ones((2, 2)), {"kind": "psf", "decades": 0}, ValueError, "decades"),
    (np.ones((2, 2)), {"kind": "psf", "peak": -1.0}, ValueError, "peak"),
])
def test_bad_pictures_are_refused(tmp_path, image, kwargs, error, match):
    with pytest.raises(error, match=match):
        gio.write_png(tmp_path / "x.png", image, **kwargs)
    assert os.listdir(tmp_path) == []


def test_a_failed_picture_leaves_the_file_as_it_was(tmp_path, monkeypatch):
    (tmp_path / "x.png").write_bytes(b"keep")

    def full_disk(self, fp, *args, **kwargs):
        with open(fp, "wb") as f:
            f.write(b"part")
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(Image.Image, "save", full_disk)
    with pytest.raises(OSError, match="No space"):
        gio.write_png(tmp_path / "x.png", np.eye(3))
    assert os.listdir(tmp_path) == ["x.png"] and (tmp_path / "x.png").read_bytes() == b"keep"
