"""Streaming stores: the shapes on a grid store the bits of the explicit record whichever
stores write them, at every offset of the output against the vector registers' boundaries,
and touch nothing outside the output."""

import numpy as np
import pytest

import gorvel
from helpers import GRID_PATHS
from helpers import assert_same_bits

# Windows whose rows are shorter than, equal to and longer than a register of every tier,
# rows that do not divide into whole registers, and a window off the image's first column.
GRIDS = [
    gorvel.Grid((23, 37), 0.06 * np.array([[0.9, -0.4], [0.4, 0.9]]), (-0.9, -0.8)),
    gorvel.Grid((1, 61), 0.03 * np.eye(2), (-0.9, 0.01)),
    gorvel.Grid((9, 3), np.array([[0.3, 0.1], [0.0, -0.3]]), (-0.4, 1.2)),
    gorvel.Grid((11, 8), 0.2 * np.array([[0.8, -0.6], [0.6, 0.8]]), (-0.7, -0.7), (5, 3)),
]

EDGE = gorvel.Line.from_angle(0.05, -0.1, 0.7)


def shape_calls(grid):
    """(name, arguments) of every shape on a grid, a line per pixel among them."""
    p = grid.pixels()
    t = np.random.default_rng(grid.shape[1]).uniform(-np.pi, np.pi, grid.shape)
    return [
        ("half_plane", (EDGE,)),
        ("half_plane", (gorvel.Line(p.u + 0.01, p.v - 0.02, np.sin(t), np.cos(t)),)),
        ("circle", ((0.1, -0.05), 0.8)),
        ("strut", (2.5, EDGE, EDGE.offset(0.1))),
    ]


# (threads, tile): one run per band, and runs that end mid-row at odd places.
TILINGS = [(1, 0), (3, 5), (2, 1)]


def output_at(buffer, byte_offset, shape):
    """A float64 array of `shape` starting `byte_offset` bytes into `buffer` (aligned to a double
    or not: streaming stores need one, and the batches fall back to cached stores without)."""
    return np.frombuffer(buffer.data, dtype=np.float64, count=shape[0] * shape[1],
                         offset=byte_offset).reshape(shape)


@pytest.mark.parametrize("stores", ["streaming", "cached", "auto"])
def test_every_store_gives_the_bits_of_the_record(stores):
    for grid in GRIDS:
        for name, args in shape_calls(grid):
            want = getattr(gorvel, name)(grid.pixels(), *args)
            # Offsets 0 .. 64 bytes: every element offset against a 64-byte register; two unaligned.
            for offset in list(range(0, 72, 8)) + [3, 12]:
                buffer = np.full(want.nbytes + 80, 0xA5, dtype=np.uint8)
                for threads, tile in TILINGS:
                    out = output_at(buffer, offset, want.shape)
                    out.fill(np.nan)
                    GRID_PATHS[name](grid, *args, out=out, threads=threads, tile=tile, stores=stores)
                    assert_same_bits(out, want)
                    assert (buffer[:offset] == 0xA5).all() and (buffer[offset + want.nbytes:] == 0xA5).all()


def test_the_fill_writes_its_value_everywhere_and_nothing_else():
    """The engine's fill (the write bound of the bench) takes the shapes' store path."""
    from gorvel import _engine

    for rows, cols in [(23, 37), (1, 61), (9, 3)]:
        for offset in list(range(0, 72, 8)) + [3]:
            buffer = np.full(rows * cols * 8 + 80, 0xA5, dtype=np.uint8)
            out = output_at(buffer, offset, (rows, cols))
            for stores, value in [(2, -0.0), (1, np.nan), (0, 5e-324)]:
                _engine.fill(rows=rows, cols=cols, value=value, out=out.ctypes.data, threads=3, stores=stores)
                assert_same_bits(out, np.full((rows, cols), value))
            assert (buffer[:offset] == 0xA5).all() and (buffer[offset + out.nbytes:] == 0xA5).all()


def test_stores_must_be_named():
    grid = GRIDS[2]
    for bad in ["fast", 2, None]:
        with pytest.raises(ValueError, match="stores must be one of"):
            GRID_PATHS["circle"](grid, (0.0, 0.0), 1.0, stores=bad)
