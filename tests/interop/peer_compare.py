"""What the adapter tests share: the explicit record of a peer's own centres, and the edge-pixel comparison."""

import numpy as np

import gorvel


def record_of(u, v, pitch_u, pitch_v):
    """The `Pixels` record of the centres ``u[row, col]``, ``v[row, col]`` with the Jacobian ``diag(pitch)``."""
    u, v = np.broadcast_arrays(np.asarray(u, dtype=np.float64), np.asarray(v, dtype=np.float64))
    rows, cols = np.indices(u.shape, dtype=np.float64)
    return gorvel.Pixels(u, v, cols, rows, pitch_u, 0.0, 0.0, pitch_v)


def near_edges(ours):
    """The pixels where our coverage is strictly between 0 and 1, and their eight neighbours."""
    edge = (ours > 0) & (ours < 1)
    near = np.pad(edge, 1)
    grown = near.copy()
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            grown |= np.roll(np.roll(near, dr, axis=0), dc, axis=1)
    return grown[1:-1, 1:-1]


def edge_differences(ours, theirs):
    """(count, worst) of the pixels where the peer's aperture differs from ours, after checking that
    every one of them is an edge pixel (or a neighbour of one) and that ours has edges at all."""
    ours, theirs = np.asarray(ours, dtype=np.float64), np.asarray(theirs, dtype=np.float64)
    assert ours.shape == theirs.shape
    near = near_edges(ours)
    assert near.any(), "the aperture has no edge on this grid: the comparison shows nothing"
    off = ~near
    outside = np.flatnonzero(ours[off] != theirs[off])
    assert outside.size == 0, (f"{outside.size} pixels away from every edge differ, e.g. ours "
                               f"{ours[off][outside[:3]]} theirs {theirs[off][outside[:3]]}")
    diff = np.abs(ours - theirs)
    count, worst = int(np.count_nonzero(diff)), float(diff.max())
    print(f"edge pixels that differ: {count} of {int(near.sum())} near an edge, worst {worst:.3g}")
    return count, worst
