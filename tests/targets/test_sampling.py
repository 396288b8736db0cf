"""gorvel.axes and gorvel.extent: the record's own coordinates, without the record."""

import numpy as np
import pytest

import gorvel
from helpers import assert_same_bits

ALIGNED = [
    gorvel.Grid.from_pitch((7, 5), 0.3, centre=(0.1, -2.0)),
    gorvel.Grid.from_pitch((6, 9), (0.1, -0.25)).window(slice(2, 6), slice(3, 8)),   # flipped v, a window
    gorvel.Grid((3, 4), [[-0.5, -0.0], [0.0, 1e-3]], (1e-300, -0.0), (5, 2**40)),
]
SKEWED = [gorvel.Grid.from_pitch((6, 5), 0.2).sheared(0.3), gorvel.Grid.from_pitch((4, 8), 0.5).rotated(0.4)]


@pytest.mark.parametrize("grid", ALIGNED)
def test_axes_of_an_axis_aligned_grid_are_its_columns_u_and_rows_v(grid):
    u, v = gorvel.axes(grid)
    record = grid.pixels()
    assert u.shape == (grid.shape[1],) and v.shape == (grid.shape[0],)
    assert_same_bits(np.broadcast_to(u[None, :], grid.shape), record.u)
    assert_same_bits(np.broadcast_to(v[:, None], grid.shape), record.v)


@pytest.mark.parametrize("grid", SKEWED)
def test_axes_of_a_skewed_grid_are_computed_where_indexed(grid):
    u, v = gorvel.axes(grid)
    record = grid.pixels()
    assert u.shape == grid.shape
    assert_same_bits(np.asarray(u), record.u)
    assert_same_bits(np.asarray(v), record.v)
    for key in [(slice(1, 3), slice(None)), (2, slice(1, -1)), (slice(None), -1), (0, 3), 1]:
        assert_same_bits(u[key], record.u[key])
        assert_same_bits(v[key], record.v[key])
    with pytest.raises(IndexError):
        u[grid.shape[0], 0]


def test_extent_is_the_outer_pixel_edges():
    assert gorvel.extent(gorvel.Grid.from_pitch((4, 8), 0.25)) == (-1.0, 1.0, -0.5, 0.5)
    # A window of a grid whose v runs downwards: columns 3..7 at u = -0.1 .. 0.3,
    # rows 2..5 at v = 0.125 .. -0.625.
    flipped = gorvel.Grid.from_pitch((6, 9), (0.1, -0.25)).window(slice(2, 6), slice(3, 8))
    assert gorvel.extent(flipped) == pytest.approx((-0.15, 0.35, 0.25, -0.75), rel=0, abs=1e-15)


@pytest.mark.parametrize("grid", SKEWED)
def test_extent_refuses_a_rotated_or_sheared_grid(grid):
    with pytest.raises(ValueError, match="axis-aligned grid.*pcolormesh"):
        gorvel.extent(grid)


def test_axes_and_extent_need_a_grid():
    for call in (gorvel.axes, gorvel.extent):
        with pytest.raises(TypeError, match="gorvel.Grid"):
            call(np.zeros((2, 2)))
