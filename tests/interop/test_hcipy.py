"""gorvel.interop.hcipy against the real hcipy: its grids' centres, its fields' order and its own apertures."""

import math

import numpy as np
import pytest

hcipy = pytest.importorskip("hcipy")

import gorvel  # noqa: E402
from gorvel import telescopes  # noqa: E402
from gorvel.interop import hcipy as gh  # noqa: E402
from helpers import assert_same_bits  # noqa: E402
from peer_compare import edge_differences, record_of  # noqa: E402

# hcipy's own grids: (name, how it is made); every one regular, so to_grid takes it.
GRIDS = {
    "pupil even": lambda: hcipy.make_pupil_grid(64, 8.4),
    "pupil odd": lambda: hcipy.make_pupil_grid(33, 2.2),
    "pupil anamorphic": lambda: hcipy.make_pupil_grid((48, 30), (3.0, 2.0)),
    "uniform off centre": lambda: hcipy.make_uniform_grid((40, 50), (2.0, 2.5), center=(0.3, -0.2)),
    "uniform with centre": lambda: hcipy.make_uniform_grid((32, 31), (1.0, 0.9), has_center=True),
    "separated, regular": lambda: hcipy.CartesianGrid(hcipy.SeparatedCoords(
        [np.arange(20) * 0.125 - 1.0, np.arange(12) * 0.25 + 0.5])),
    "from a gorvel grid": lambda: gh.from_grid(gorvel.Grid.from_pitch((36, 44), 0.05, centre=(0.1, 0.2))),
}

REGIONS = {
    "disc": gorvel.Disc(0.9, (0.1, -0.05)),
    "obscured, arms": gorvel.obscured_pupil_region(1.0, obscuration=0.3, spiders=3, spider_width=0.05,
                                                   rotation=0.2),
    "band": gorvel.Band((-0.8, -0.3), (0.7, 0.6), 0.2),
}


def _centres(grid):
    ny, nx = grid.shape
    return np.asarray(grid.x).reshape(ny, nx), np.asarray(grid.y).reshape(ny, nx)


@pytest.mark.parametrize("make", GRIDS.values(), ids=GRIDS.keys())
def test_to_grid_has_hcipys_own_centres_bit_for_bit(make):
    grid = make()
    ours = gh.to_grid(grid)
    x, y = _centres(grid)
    record = ours.pixels()
    assert ours.shape == tuple(grid.shape)
    assert_same_bits(record.u, x)
    assert_same_bits(record.v, y)
    # and back: the same hcipy centres
    back = gh.from_grid(ours)
    assert_same_bits(np.asarray(back.x), np.asarray(grid.x))
    assert_same_bits(np.asarray(back.y), np.asarray(grid.y))


def test_make_pupil_grid_is_from_pitch():
    # hcipy's pupil grid of n pixels across d is gorvel's grid of pitch d / n about the axis.
    for n, d in ((64, 8.4), (33, 2.2), (256, 39.0)):
        assert gh.to_grid(hcipy.make_pupil_grid(n, d)) == gorvel.Grid.from_pitch((n, n), d / n)


@pytest.mark.filterwarnings("ignore:the region .* same units:RuntimeWarning")
@pytest.mark.parametrize("make", GRIDS.values(), ids=GRIDS.keys())
@pytest.mark.parametrize("region", REGIONS.values(), ids=REGIONS.keys())
def test_field_is_coverage_on_hcipys_centres(make, region):
    grid = make()
    field = gh.field_generator(region)(grid)
    assert isinstance(field, hcipy.Field) and field.grid is grid
    x, y = _centres(grid)
    values = np.asarray(field).reshape(x.shape)
    assert_same_bits(values, gorvel.coverage(gh.to_grid(grid), region))
    # The record of hcipy's own centres: a grid and a record agree within 1e-12, not bit for bit.
    delta = gh.to_grid(grid).jacobian.diagonal()
    assert np.abs(values - gorvel.coverage(record_of(x, y, *delta), region)).max() < 1e-12


def test_a_window_goes_to_separated_coordinates_with_its_centres():
    whole = gorvel.Grid.from_pitch((30, 40), 0.1)
    window = whole.window(slice(3, 17), slice(5, 29))
    grid = gh.from_grid(window)
    assert grid.is_separated
    x, y = _centres(grid)
    assert_same_bits(x, window.pixels().u)
    assert_same_bits(y, window.pixels().v)


# hcipy's own apertures and gorvel's regions of the same shape: (hcipy generator, gorvel region, grid).
# Off-centre and asymmetric, so that a swapped or flipped axis would show away from the edges.
PEERS = {
    "circle": (lambda: hcipy.make_circular_aperture(1.6, center=(0.2, -0.1)), gorvel.Disc(0.8, (0.2, -0.1))),
    "obstructed, 4 arms": (lambda: hcipy.make_obstructed_circular_aperture(2.0, 0.3, 4, 0.06),
                           gorvel.obscured_pupil_region(1.0, obscuration=0.3, spiders=4, spider_width=0.06)),
    # hcipy's spider is an integer field of 1 off the arm (which evaluate_supersampled cannot average).
    "disc less a spider": (lambda: lambda g: hcipy.make_circular_aperture(2.0)(g) * hcipy.make_spider(
        (0.1, 0.2), (0.9, -0.5), 0.08)(g).astype(float), gorvel.Disc(1.0) - gorvel.Band((0.1, 0.2), (0.9, -0.5), 0.08)),
    # hcipy turns a polygon's sides by `angle` (a flat at +x for 0), gorvel its first vertex.
    "hexagon": (lambda: hcipy.make_hexagonal_aperture(1.2, angle=0.1, center=(0.3, 0.2)),
                gorvel.RegularPolygon(6, 0.6, (0.3, 0.2), rotation=0.1 + math.pi / 6)),
}


@pytest.mark.parametrize("supersampling", [1, 8])
@pytest.mark.parametrize("peer, region", PEERS.values(), ids=PEERS.keys())
def test_hcipys_own_aperture_differs_only_on_edge_pixels(peer, region, supersampling):
    grid = hcipy.make_pupil_grid((64, 72), (2.2, 2.475))
    theirs = hcipy.evaluate_supersampled(peer(), grid, supersampling)
    ours = gh.field_generator(region)(grid)
    count, worst = edge_differences(np.asarray(ours).reshape(64, 72), np.asarray(theirs).reshape(64, 72))
    assert count > 0 and worst <= 1.0


def test_elt_drops_into_an_hcipy_optical_system():
    pupil_grid = hcipy.make_pupil_grid(96, 40.0)
    aperture = gh.field_generator(telescopes.elt())(pupil_grid)
    focal_grid = hcipy.make_focal_grid(q=2, num_airy=8, spatial_resolution=1e-6 / 39.0)
    propagator = hcipy.FraunhoferPropagator(pupil_grid, focal_grid)
    image = propagator(hcipy.Wavefront(aperture, 1e-6)).power
    assert image.shape == (32 * 32,)
    # all the light that passes the pupil reaches the focal plane's centre region; its peak is on axis
    assert int(np.argmax(image)) == focal_grid.closest_to((0.0, 0.0))
    assert abs(float(aperture.sum()) * (40.0 / 96) ** 2 - telescopes.elt().area) < 1e-9 * telescopes.elt().area


# Mistakes: (call, error, words the message must hold).
MISTAKES = {
    "to_grid of an array": (lambda: gh.to_grid(np.zeros((4, 4))), TypeError, "grid"),
    "to_grid of a polar grid": (lambda: gh.to_grid(hcipy.PolarGrid(hcipy.RegularCoords([1.0, 0.1], [4, 4]))),
                                TypeError, "CartesianGrid"),
    "to_grid of a rotated grid": (lambda: gh.to_grid(hcipy.make_pupil_grid(8).rotated(0.3)), ValueError,
                                  "unstructured"),
    "to_grid of a 1-D grid": (lambda: gh.to_grid(hcipy.make_uniform_grid([8], [1.0])), ValueError, "2-D"),
    "to_grid of an irregular grid": (lambda: gh.to_grid(hcipy.CartesianGrid(hcipy.SeparatedCoords(
        [np.array([0.0, 0.1, 0.3, 0.4]), np.array([0.0, 0.1, 0.2])]))), ValueError, "not regular"),
    "field of an irregular grid": (lambda: gh.field_generator(gorvel.Disc(1.0))(hcipy.CartesianGrid(
        hcipy.SeparatedCoords([np.array([0.0, 0.1, 0.3]), np.array([0.0, 0.1, 0.2])]))), ValueError, "not regular"),
    "a region that is not one": (lambda: gh.field_generator(hcipy.make_circular_aperture(1.0)), TypeError, "region"),
    "from_grid of an hcipy grid": (lambda: gh.from_grid(hcipy.make_pupil_grid(8)), TypeError, "gorvel.Grid"),
    "from_grid of a rotated grid": (lambda: gh.from_grid(gorvel.Grid.from_pitch((8, 8), 0.1).rotated(0.2)),
                                    ValueError, "axis-aligned"),
}


@pytest.mark.parametrize("call, error, words", MISTAKES.values(), ids=MISTAKES.keys())
def test_mistakes_name_the_argument(call, error, words):
    with pytest.raises(error, match=words):
        call()
