"""gorvel.interop.prysm against the real prysm: its coordinate arrays and its own masks."""

import math
import warnings

import numpy as np
import pytest

with warnings.catch_warnings():
    # prysm 0.21 imports pkg_resources, which warns that it is deprecated
    warnings.simplefilter("ignore")
    prysm = pytest.importorskip("prysm")
    from prysm import geometry
    from prysm.coordinates import make_xy_grid

import gorvel  # noqa: E402
from gorvel.interop import prysm as gp  # noqa: E402
from helpers import assert_same_bits  # noqa: E402
from peer_compare import edge_differences, record_of  # noqa: E402


def _turned(x, y, angle):
    c, s = math.cos(angle), math.sin(angle)
    return c * x - s * y, s * x + c * y


# prysm's coordinates: (name, how they are made, dx, whether a gorvel grid reproduces them).
COORDINATES = {
    "64 across 2.2": (lambda: make_xy_grid(64, diameter=2.2), None, False),
    "odd 33 across 2": (lambda: make_xy_grid(33, diameter=2.0), None, False),
    "dyadic dx": (lambda: make_xy_grid(64, dx=1 / 32), None, True),
    "vectors": (lambda: make_xy_grid((40, 50), dx=0.05, grid=False), 0.05, False),
    "vectors, dyadic": (lambda: make_xy_grid((40, 50), dx=0.0625, grid=False), None, True),
    "rotated points": (lambda: _turned(*make_xy_grid(48, dx=0.05), 0.2), 0.05, False),
}

REGIONS = {
    "disc": gorvel.Disc(0.8, (0.1, -0.05)),
    "obscured, arms": gorvel.obscured_pupil_region(1.0, obscuration=0.3, spiders=3, spider_width=0.05, rotation=0.2),
}


def _centres(x, y):
    x, y = np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64)
    if x.ndim == 1:
        return np.broadcast_arrays(x[None, :], y[:, None])
    return x, y


@pytest.mark.parametrize("make, dx, regular", COORDINATES.values(), ids=COORDINATES.keys())
@pytest.mark.parametrize("region", REGIONS.values(), ids=REGIONS.keys())
def test_coverage_is_coverage_on_prysms_own_points(make, dx, regular, region):
    x, y = make()
    values = gp.coverage(region, x, y, dx)
    target = gp.target(x, y, dx)
    assert isinstance(target, gorvel.Grid) == regular
    assert_same_bits(values, gorvel.coverage(target, region))
    xx, yy = _centres(x, y)
    step = dx if dx is not None else float(xx[0, 1] - xx[0, 0])
    on_record = gorvel.coverage(record_of(xx, yy, step, step), region)
    if regular:  # the grid has prysm's points bit for bit; a grid and a record agree within 1e-12
        assert_same_bits(target.pixels().u, xx)
        assert_same_bits(target.pixels().v, yy)
        assert np.abs(values - on_record).max() < 1e-12
    else:
        assert_same_bits(values, on_record)


# prysm's own hard-edged masks and gorvel's regions of the same shape, off the axis or turned.
PEERS = {
    "circle": (lambda x, y: geometry.offset_circle(0.8, x, y, (0.2, -0.1)), gorvel.Disc(0.8, (0.2, -0.1))),
    # prysm's vanes lie at rotation - 360 k / n degrees from +x: the same set as gorvel's arms.
    "circle less 3 vanes": (lambda x, y: geometry.circle(1.0, np.hypot(x, y)) & geometry.spider(3, 0.1, x, y,
                                                                                             rotation=20.0),
                            gorvel.obscured_pupil_region(1.0, spiders=3, spider_width=0.1,
                                                         rotation=math.radians(20.0))),
    # prysm's rectangle takes half sizes and turns clockwise by `angle` degrees.
    "rectangle": (lambda x, y: geometry.rectangle(0.6, x, y, height=0.2, angle=25.0),
                  gorvel.Band((-0.6, 0.0), (0.6, 0.0), 0.4).rotated(-math.radians(25.0))),
}


@pytest.mark.parametrize("peer, region", PEERS.values(), ids=PEERS.keys())
def test_prysms_own_mask_differs_only_on_edge_pixels(peer, region):
    x, y = make_xy_grid((60, 70), diameter=2.6)
    theirs = peer(x, y).astype(np.float64)
    count, worst = edge_differences(gp.coverage(region, x, y), theirs)
    assert count > 0 and worst <= 1.0


MISTAKES = {
    "not a region": (lambda: gp.coverage(geometry.circle, *make_xy_grid(8, dx=0.1)), TypeError, "region"),
    "x of text": (lambda: gp.coverage(gorvel.Disc(1.0), "x", np.zeros(3)), TypeError, "x"),
    "shapes": (lambda: gp.coverage(gorvel.Disc(1.0), np.zeros((4, 4)), np.zeros((4, 5))), ValueError, "shape"),
    "3-D": (lambda: gp.coverage(gorvel.Disc(1.0), np.zeros((2, 2, 2)), np.zeros((2, 2, 2)), 0.1), ValueError,
            "2-D"),
    "not finite": (lambda: gp.coverage(gorvel.Disc(1.0), np.array([0.0, np.nan]), np.zeros(2)), ValueError,
                   "finite"),
    "zero dx": (lambda: gp.coverage(gorvel.Disc(1.0), *make_xy_grid(8, dx=0.1), 0.0), ValueError, "dx"),
    "one column, no dx": (lambda: gp.coverage(gorvel.Disc(1.0), np.zeros(1), np.zeros(3)), ValueError, "dx"),
}


@pytest.mark.parametrize("call, error, words", MISTAKES.values(), ids=MISTAKES.keys())
def test_mistakes_name_the_argument(call, error, words):
    with pytest.raises(error, match=words):
        call()
