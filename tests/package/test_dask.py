"""Dask arrays of grid windows equal the in-memory image, bit for bit."""

import numpy as np
import pytest

import gorvel
from helpers import assert_same_bits

da = pytest.importorskip("dask.array", reason="the dask extra is not installed")
import gorvel.dask  # noqa: E402

GRID = gorvel.Grid.from_pitch((300, 257), 2.3 / 257).sheared(0.1).rotated(0.4)
EDGE = gorvel.Line.from_angle(0.01, -0.02, 0.785)
HEXAGON = (np.cos(np.arange(6) * np.pi / 3), np.sin(np.arange(6) * np.pi / 3))

# (function, arguments with the grid in its place)
CALLS = [
    (gorvel.half_plane, (GRID, EDGE)),
    (gorvel.circle, (GRID, (0.0, 0.05), 1.0)),
    (gorvel.strut, (GRID, 2.0, EDGE, EDGE.offset(0.01))),
    (gorvel.polygon_mask, (*HEXAGON, GRID)),
]


def test_blocks_equal_the_in_memory_result_threaded():
    for func, args in CALLS:
        lazy = gorvel.dask.chunked(func, *args, chunks=(64, 100))
        assert lazy.numblocks == (5, 3) and lazy.shape == GRID.shape
        whole = func(*args)
        got = lazy.compute(scheduler="threads")
        assert got.dtype == whole.dtype
        assert_same_bits(got.astype(float), whole.astype(float))
    # Reductions run block by block.
    pupil = gorvel.dask.chunked(gorvel.circle, GRID, (0.0, 0.0), 1.0, chunks=50, threads=2)
    assert pupil.sum().compute(scheduler="threads") == pytest.approx(gorvel.circle(GRID, (0.0, 0.0), 1.0).sum())


def test_blocks_equal_the_in_memory_result_on_a_cluster():
    distributed = pytest.importorskip("distributed", reason="the dask extra is not installed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        lazy = [gorvel.dask.chunked(func, *args, chunks=(128, 128)) for func, args in CALLS]
        for (func, args), got in zip(CALLS, client.compute(lazy, sync=True)):
            assert_same_bits(got.astype(float), func(*args).astype(float))


def test_bad_uses_are_refused():
    with pytest.raises(TypeError, match="exactly one gorvel.Grid"):
        gorvel.dask.chunked(gorvel.circle, GRID.pixels(), (0, 0), 1.0)
    with pytest.raises(TypeError, match="out"):
        gorvel.dask.chunked(gorvel.circle, GRID, (0, 0), 1.0, out=np.empty(GRID.shape))
    # Arguments are checked when the array is made, not on a worker later.
    with pytest.raises(ValueError, match="threads"):
        gorvel.dask.chunked(gorvel.circle, GRID, (0, 0), 1.0, threads=0)
    with pytest.raises(TypeError, match="radius"):
        gorvel.dask.chunked(gorvel.circle, GRID, (0, 0), "big")
