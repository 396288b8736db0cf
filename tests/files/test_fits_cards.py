"""gorvel.io: the cards of the other pupil tools beside the grid cards, the segment-id map, and the files of
those tools read without grid cards."""

import copy
import gzip
import math
import pickle
import warnings

import numpy as np
import pytest

import gorvel
import gorvel.io as gio
from gorvel import telescopes
from gorvel.regions.values import axis_diameter
from helpers import assert_same_bits

pytest.importorskip("astropy")
from astropy.io import fits  # noqa: E402

TOOL_CARDS = ("PIXELSCL", "PUPLSCAL", "PUPLDIAM", "GS_WCS", "GS_SCALE", "DIAM", "CENTRING")

# Grids: (grid, the side of its square pixels or None, whether the image is square, CENTRING).
GRIDS = {
    "dyadic 64": (gorvel.Grid.from_pitch((64, 64), 1 / 32), 1 / 32, True, "ARRAY"),
    "2.2 m in 128": (gorvel.Grid.from_pitch((128, 128), 2.2 / 128), 2.2 / 128, True, "ARRAY"),
    "odd 45": (gorvel.Grid.from_pitch((45, 45), 0.05), 0.05, True, "ARRAY"),
    "not square, 24 by 40": (gorvel.Grid.from_pitch((24, 40), 0.1), 0.1, False, "ARRAY"),
    "galsim's pixels": (gorvel.Grid((64, 64), [[1 / 32, 0.0], [0.0, 1 / 32]], (-1.0, -1.0)), 1 / 32, True, "PIXEL"),
    "off the axis": (gorvel.Grid.from_pitch((32, 32), 0.1, centre=(0.3, 0.0)), 0.1, True, "OFFSET"),
    "rotated": (gorvel.Grid.from_pitch((32, 32), 0.125).rotated(0.4), 0.125, True, "ARRAY"),
    "anamorphic": (gorvel.Grid.from_pitch((32, 32), (0.1, 0.2)), None, True, "ARRAY"),
    "sheared": (gorvel.Grid.from_pitch((32, 32), 0.1).sheared(0.2), None, True, "ARRAY"),
}


@pytest.mark.parametrize("grid, scale, square, where", GRIDS.values(), ids=GRIDS.keys())
def test_the_header_carries_the_tools_cards_of_its_grid(tmp_path, grid, scale, square, where):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # astropy's of a card too long for its comment, say
        gio.write_fits(tmp_path / "a.fits", np.ones(grid.shape), grid, diameter=2.0)
    header = fits.getheader(tmp_path / "a.fits")
    assert header["CENTRING"] == where and header["BUNIT"] == "" and header["DIAM"] == 2.0
    if scale is None:  # pixels that are not squares: no scale card a tool would misread
        assert not {"PIXELSCL", "PUPLSCAL", "PUPLDIAM", "GS_WCS", "GS_SCALE"} & set(header)
    else:
        assert header["PIXELSCL"] == header["PUPLSCAL"] == header["GS_SCALE"] == grid.footprint_scale()
        assert header["GS_WCS"] == "PixelScale"
        if grid.jacobian[0, 1] == 0.0:  # axis-aligned: the pitch itself
            assert header["PIXELSCL"] == scale
        assert ("PUPLDIAM" in header) == square
        if square:
            assert header["PUPLDIAM"] == grid.shape[1] * header["PIXELSCL"]
    back = gio.read_fits(tmp_path / "a.fits")
    assert back.grid == grid and back.exact and back.diameter == 2.0 and back.segment_ids is None
    assert gio.read_cards(tmp_path / "a.fits") == {}


@pytest.mark.parametrize("diameter, expected", [
    (8.2, 8.2),
    (np.float32(2.5), 2.5),
    (3, 3.0),
    (telescopes.vlt(), axis_diameter(telescopes.vlt())),
    (gorvel.Disc(1.0, (0.5, 0.0)), 2.0 * gorvel.Disc(1.0, (0.5, 0.0)).bounds[2]),  # about the axis: 3, not 2
])
def test_diam_is_the_diameter_given_or_a_regions_about_the_axis(tmp_path, diameter, expected):
    grid = gorvel.Grid.from_pitch((32, 32), 0.3)
    gio.write_fits(tmp_path / "d.fits", np.zeros(grid.shape), grid, diameter=diameter)
    assert fits.getheader(tmp_path / "d.fits")["DIAM"] == expected
    assert gio.read_fits(tmp_path / "d.fits").diameter == expected


def test_a_catalogue_apertures_diameter_is_its_span_about_the_axis():
    # The figures of the catalogue's docstrings, as the bounds give them (a disc's bound is an ulp out).
    assert axis_diameter(telescopes.vlt()) == math.nextafter(8.2, 9.0)
    assert axis_diameter(telescopes.hst()) == 2.4000000000000004
    assert axis_diameter(telescopes.jwst()) == 2.0 * telescopes.jwst().bounds[3]
    assert math.isinf(axis_diameter(gorvel.Empty()))


def test_bunit_is_the_callers_when_given(tmp_path):
    grid = GRIDS["dyadic 64"][0]
    gio.write_fits(tmp_path / "b.fits", np.zeros(grid.shape), grid, bunit="meter", telescop="x")
    header = fits.getheader(tmp_path / "b.fits")
    assert header["BUNIT"] == "meter" and list(header).count("BUNIT") == 1
    assert gio.read_cards(tmp_path / "b.fits") == {"BUNIT": "meter", "TELESCOP": "x"}


@pytest.mark.parametrize("name", ["ids.fits", "ids.fits.gz"])
def test_a_segment_id_map_goes_to_its_own_extension_and_back(tmp_path, name):
    grid = gorvel.Grid.from_pitch((96, 96), 0.05)
    segments = gorvel.hex_segments(0.9, 2, 0.02)
    pupil = gorvel.segmented_pupil(grid, 0.9, 2, 0.02)
    ids = gorvel.segment_ids(grid, segments)
    assert ids.dtype == np.int32 and ids.min() == -1 and ids.max() == len(segments) - 1
    gio.write_fits(tmp_path / name, pupil, grid, segment_ids=ids)
    back = gio.read_fits(tmp_path / name)
    assert_same_bits(back.image, pupil)
    assert back.grid == grid and back.segment_ids.dtype == np.int32 and np.array_equal(back.segment_ids, ids)
    with fits.open(tmp_path / name) as hdus:
        assert hdus[0].header["EXTEND"] and hdus["SEGMENTS"].data.dtype.kind == "i"
        assert [h.name for h in hdus] == ["PRIMARY", "SEGMENTS"]
    # the primary image is what a tool reads by default
    assert_same_bits(fits.getdata(tmp_path / name).astype("=f8"), pupil)


GRID = gorvel.Grid.from_pitch((16, 16), 0.1)


@pytest.mark.parametrize("arguments, error, match", [
    ({"diameter": "8.2"}, TypeError, "diameter must be a positive number"),
    ({"diameter": True}, TypeError, "diameter"),
    ({"diameter": -1.0}, ValueError, "diameter must be positive"),
    ({"diameter": math.inf}, ValueError, "diameter must be positive and finite"),
    ({"diameter": gorvel.Empty()}, ValueError, "diameter: the region"),
    ({"diam": 8.2}, ValueError, "pass diameter="),
    ({"pixelscl": 0.1}, ValueError, "card PIXELSCL is set by write_fits"),
    ({"centring": "ARRAY"}, ValueError, "card CENTRING is set by write_fits"),
    ({"segment_ids": [[0]]}, TypeError, "segment_ids must be a numpy array"),
    ({"segment_ids": np.zeros(GRID.shape)}, ValueError, "segment_ids must hold integers"),
    ({"segment_ids": np.zeros((3, 3), np.int32)}, ValueError, "segment_ids has shape"),
    ({"segment_ids": np.full(GRID.shape, 2**40)}, ValueError, "segment_ids holds ids beyond int32"),
])
def test_bad_tool_arguments_are_refused_before_writing(tmp_path, arguments, error, match):
    with pytest.raises(error, match=match):
        gio.write_fits(tmp_path / "x.fits", np.zeros(GRID.shape), GRID, **arguments)
    assert not (tmp_path / "x.fits").exists()


def edited(tmp_path, grid, changes):
    """A file of write_fits with header cards changed by hand (None removes one), the data left as written."""
    gio.write_fits(tmp_path / "a.fits", np.zeros(grid.shape), grid)
    raw = (tmp_path / "a.fits").read_bytes()
    header = fits.Header.fromstring(raw[:2880])
    for card, value in changes.items():
        if value is None:
            del header[card]
        else:
            header[card] = value
    text = header.tostring().encode()
    assert len(text) == 2880
    (tmp_path / "b.fits").write_bytes(text + raw[len(text):])
    return tmp_path / "b.fits"


SQUARE = gorvel.Grid.from_pitch((32, 32), 0.1)
ANAMORPHIC = GRIDS["anamorphic"][0]


@pytest.mark.parametrize("grid, changes, words", [
    (SQUARE, {"PIXELSCL": 0.2}, "card PIXELSCL = 0.2 disagrees with the grid cards GVDUDX"),
    (SQUARE, {"PUPLSCAL": 0.10000000000000002}, "card PUPLSCAL .* disagrees with the grid cards"),
    (SQUARE, {"GS_SCALE": 0.05}, "card GS_SCALE .* disagrees"),
    (SQUARE, {"PIXSCALE": 0.3}, "card PIXSCALE = 0.3 disagrees"),
    (SQUARE, {"PUPLDIAM": 3.0}, "card PUPLDIAM = 3.0 disagrees with the grid cards GVDUDX, GVDVDY and NAXIS1"),
    (SQUARE, {"CENTRING": "PIXEL"}, "card CENTRING = 'PIXEL' disagrees with the grid cards GVORIGU"),
    (SQUARE, {"DIAM": -2.0}, "card DIAM = -2.0 is not a positive number"),
    (ANAMORPHIC, {"PIXELSCL": 0.1}, "card PIXELSCL = 0.1 gives square pixels, but the grid cards"),
])
def test_tools_cards_that_disagree_with_the_grid_cards_are_refused(tmp_path, grid, changes, words):
    with pytest.raises(ValueError, match=words):
        gio.read_fits(edited(tmp_path, grid, changes))


def test_a_file_without_the_tools_cards_reads_as_before(tmp_path):
    changes = dict.fromkeys(TOOL_CARDS + ("BUNIT",))
    del changes["DIAM"]
    image, grid = gio.read_fits(edited(tmp_path, SQUARE, changes))
    assert grid == SQUARE and not image.any()


def foreign(tmp_path, name, data, cards):
    """A file of another tool: the array and its own cards, no grid cards."""
    hdu = fits.PrimaryHDU(data)
    for card, value in cards.items():
        hdu.header[card] = value
    path = tmp_path / name
    if name.endswith(".gz"):
        with gzip.open(path, "wb") as sink:
            hdu.writeto(sink)
    else:
        hdu.writeto(path)
    return path


RNG = np.random.default_rng(4)
# Files of the tools: (file name, array, cards, the grid read_fits must give, the cards it says it used).
FOREIGN = {
    "poppy's pupil": ("p.fits", RNG.random((64, 64)), {"PUPLSCAL": 0.03125, "PIXELSCL": 0.03125, "PIXUNIT": "meter"},
                      gorvel.Grid.from_pitch((64, 64), 0.03125), {"PIXELSCL": 0.03125, "PUPLSCAL": 0.03125}),
    "an instrument model's, float32, gzip": (
        "m.fits.gz", RNG.random((48, 48)).astype(np.float32), {"PUPLSCAL": 6.603464 / 48, "PUPLDIAM": 6.603464},
        gorvel.Grid.from_pitch((48, 48), 6.603464 / 48), {"PUPLSCAL": 6.603464 / 48}),
    "an older image plane, PIXSCALE": ("i.fits", RNG.random((33, 33)), {"PIXSCALE": 0.013},
                                       gorvel.Grid.from_pitch((33, 33), 0.013), {"PIXSCALE": 0.013}),
    "galsim's centring": ("g.fits", RNG.random((32, 32)), {"PIXELSCL": 0.0625, "CENTRING": "PIXEL", "DIAM": 1.9},
                          gorvel.Grid((32, 32), [[0.0625, 0.0], [0.0, 0.0625]], (-1.0, -1.0)),
                          {"PIXELSCL": 0.0625, "CENTRING": "PIXEL"}),
}


@pytest.mark.parametrize("name, data, cards, grid, used", FOREIGN.values(), ids=FOREIGN.keys())
def test_a_tools_own_file_reads_on_the_tools_pixels(tmp_path, name, data, cards, grid, used):
    back = gio.read_fits(foreign(tmp_path, name, data, cards))
    image, same = back
    assert same == grid and not back.exact and back.keywords == used
    assert image.dtype == data.dtype and image.dtype.isnative and np.array_equal(image, data)
    assert back.diameter == cards.get("DIAM")
    if grid.centre() != (0.0, 0.0):  # galsim's: the centre of pixel [n/2, n/2] is the axis, bit for bit
        middle = grid.pixels()
        assert middle.u[16, 16] == 0.0 and middle.v[16, 16] == 0.0


@pytest.mark.parametrize("data, cards, words", [
    (np.zeros((8, 8)), {"PIXELSCL": 0.1, "PUPLSCAL": 0.2}, "the scale cards disagree: PIXELSCL = 0.1, PUPLSCAL = 0.2"),
    (np.zeros((8, 8)), {"PIXELSCL": -0.1}, "card PIXELSCL = -0.1 is not a positive number"),
    (np.zeros((8, 8)), {"PIXELSCL": "0.1"}, "card PIXELSCL = '0.1' is not a positive number"),
    (np.zeros((8, 8)), {"OBJECT": "x"}, "no GORVEL card .* no pixel scale card .*PIXSCALE.*pixelscale=...."),
    (np.zeros((2, 8, 8)), {"PIXELSCL": 0.1}, "card NAXIS = 3: read_fits reads images of 2 axes"),
    (np.zeros((8, 8)), {"PIXELSCL": 0.1, "CENTRING": "OFFSET"}, "card CENTRING = 'OFFSET'"),
])
def test_a_tools_file_that_says_too_little_or_disagrees_is_refused(tmp_path, data, cards, words):
    with pytest.raises(ValueError, match=words):
        gio.read_fits(foreign(tmp_path, "f.fits", data, cards))


def test_a_bare_array_reads_with_the_pixelscale_given(tmp_path):
    data = RNG.random((40, 40))
    back = gio.read_fits(foreign(tmp_path, "bare.fits", data, {}), pixelscale=0.05)
    assert back.grid == gorvel.Grid.from_pitch((40, 40), 0.05) and back.keywords == {} and not back.exact
    assert np.array_equal(back.image, data)
    # where the file has a scale card or grid cards, the argument agrees with them
    same = gio.read_fits(foreign(tmp_path, "s.fits", data, {"PUPLSCAL": 0.05}), pixelscale=0.05)
    assert same.grid == back.grid and same.keywords == {"PUPLSCAL": 0.05}
    gio.write_fits(tmp_path / "g.fits", data, gorvel.Grid.from_pitch((40, 40), 0.05))
    assert gio.read_fits(tmp_path / "g.fits", pixelscale=0.05).exact


@pytest.mark.parametrize("cards, pixelscale, error, words", [
    ({"PUPLSCAL": 0.05}, 0.06, ValueError, "pixelscale = 0.06 disagrees with card PUPLSCAL = 0.05"),
    (None, 0.06, ValueError, "pixelscale = 0.06 disagrees with the grid cards GVDUDX"),
    ({}, "0.05", TypeError, "pixelscale must be a positive number"),
    ({}, 0.0, ValueError, "pixelscale must be positive and finite"),
    ({}, math.nan, ValueError, "pixelscale must be positive and finite"),
])
def test_a_pixelscale_that_is_wrong_or_disagrees_is_refused(tmp_path, cards, pixelscale, error, words):
    if cards is None:
        path = tmp_path / "g.fits"
        gio.write_fits(path, np.zeros((8, 8)), gorvel.Grid.from_pitch((8, 8), 0.05))
    else:
        path = foreign(tmp_path, "f.fits", np.zeros((8, 8)), cards)
    with pytest.raises(error, match=words):
        gio.read_fits(path, pixelscale=pixelscale)


def test_the_record_unpacks_as_before():
    grid = SQUARE
    record = gio.FitsImage(np.zeros(grid.shape), grid, exact=True, keywords={}, diameter=None, segment_ids=None)
    image, same = record
    assert isinstance(record, tuple) and len(record) == 2 and same is grid and record.image is image
    assert record.grid is grid and record[0] is image


def test_the_record_pickles_and_copies_with_its_attributes(tmp_path):
    grid = gorvel.Grid.from_pitch((16, 16), 0.25)
    ids = np.arange(256, dtype=np.int32).reshape(16, 16)
    gio.write_fits(tmp_path / "r.fits", np.ones(grid.shape), grid, diameter=3.5, segment_ids=ids)
    record = gio.read_fits(tmp_path / "r.fits")
    for other in (pickle.loads(pickle.dumps(record)), copy.copy(record), copy.deepcopy(record)):
        assert type(other) is gio.FitsImage and other.grid == grid and np.array_equal(other.image, record.image)
        assert other.exact and other.keywords == record.keywords and other.diameter == 3.5
        assert np.array_equal(other.segment_ids, ids)
