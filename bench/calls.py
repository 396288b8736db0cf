"""Small calls: what one call of the package costs beside its native work.

Run with `make bench` (or `.venv/bin/python bench/calls.py`). One thread
(threads=1, the process pinned to one CPU), in one run: every case is timed in
turn, round after round, and the table gives the median of the rounds' per-call
times, so that the ratios compare calls made under the same load.

- On a 16 x 16 grid: the shape functions, `polygon`, `polygon_mask` and the
  pupil helpers, against the raw `_gorvel` batch on a prebuilt record of the
  same pixels (the native work without any Python).
- On a 64 x 64 grid: the same shapes, and their ratio to the raw batch.
- For both: the engine's own call (positional, into a reused output), so that
  the package's Python part is the difference between its row and the engine's.
- `Grid(...)`, `grid.window(...)`, `Grid.from_pitch`, `Pixels.affine`.

- Regions on 16 x 16: `coverage(grid, Disc(...))` with a new disc each call,
  `coverage` of a prebuilt obscured pupil (the engine's share of
  `obscured_pupil`), and the pupil helpers' region builders alone.

The targets (the last column): 16 x 16 circle, half_plane, strut <= 10 us;
polygon, the pupil helpers and coverage(grid, Disc) <= 50 us; 64 x 64 every
shape <= 1.5x its raw batch; Grid and window <= 5 us.

Measured on an AMD EPYC (Zen 4) VM of 16 CPUs shared with other builds (load
15-50), `.venv/bin/python bench/calls.py --rounds 15`, four runs of the code
before these cuts and four after, alternately; the median of the four medians
(us per call, 16 x 16 unless named):

    call                      before   after   target
    coverage(grid, Disc)        72.0    38.3     50
    band                        80.5    34.7     50
    regular_polygon             76.0    35.5     50
    segment_ids (7 segments)   768.0   117.3     50
    segmented_pupil            425.3   298.1     50
    obscured_pupil             557.7   477.2     50
    coverage(pupil region)     342.5   318.1      -   (the engine's share of obscured_pupil)
    hex_segments                49.3    38.1     50
    obscured_pupil_region      100.2    76.7     50
    segmented_pupil_region     186.2   120.1     50
    circle / half_plane / strut  7.9 / 6.5 / 9.6 -> 7.8 / 7.2 / 10.0 (unchanged code; 10)
    Grid(...) / window           4.5 / 2.8 -> 4.6 / 2.8 (5)

Where the time of the pupil helpers goes (16 x 16, one thread): the engine's
rasterisation, not the Python part. `obscured_pupil` spent ~270 us in
region_grid, ~250 of them in the ~14 cells where an arm's edge meets a rim
(~17 us each, against ~0.5 us for a cell of the rim alone): the slab sweep of
cell_coverage.cpp finds the order of the fragments at the crossing
inconsistent by more than its tolerance (a steep arc against a segment) and
halves the slab down to its depth limit of 48. The segmented pupil's 18
hexagons and 3 arms take ~75 us there (the hexagons alone ~38).

A halved slab now takes its parent's samples at the two points they share
(the fragments' heights are a pure function of x), so each level evaluates
only its midpoints, into per-thread rows that only grow instead of three
vectors pushed and resized per level: the same operations on the same
operands in the same order, the same bits (a before/after render of the 14
telescopes and the pupil helpers on square and sheared grids of 16 to 512
pixels, 12.5 M values, differs in none). Four runs of each, alternately, as
above (load 2-20); the median of the four medians, us per call, 16 x 16:

    call                      before   after
    obscured_pupil             486.4   338.7
    coverage(pupil region)     336.4   196.8
    segmented_pupil            299.2   274.0
    segment_ids (7 segments)   560.1   515.8

and by callgrind (instructions per call: a run of 200 calls less one of 100,
over 100): coverage(pupil region) 2.21 M -> 1.36 M, segmented_pupil
1.42 M -> 1.38 M. What is left of the sweep (perf record -g, obscured_pupil
in a loop: slab 14 %, at 10 %, csg_state::set 6 %, atan 2.5 %, without the
vector churn) is the recursion itself: ~14 cells halved 48 times, each level
ordering its fragments at a new midpoint and walking the half that settles.

Those cells are where an arm's edge meets the rim: the crossing is a slab
end already, and there the samples of the steep arc and the edge disagree by
the crossing's rounding times their slopes (~7e-15, above the order
tolerance of 4e-15) however narrow the slab, so halving could never settle
it. A wrong order can misplace at most gap x width of a slab's area, so a
slab is now split only when that exceeds 2^-53 (a coverage value's rounding
near 1): 1 404 slab walks per call became 94, and coverage(pupil region)
70 -> 27 us (median of 15 rounds, pinned, load ~5). Values move by rounding
only: 42 of 3.4 M values over 86 pupil and telescope images (the pupil
helpers at 16-200 pixels square and sheared, the 14 catalogue apertures at
128 and 300 pixels) differ, by at most 1.1e-16.

The strut on 64 x 64 was 1.75x its raw batch (circle 1.45x): its checks cost
~1.2 us of Python and two native calls before the engine's.  Its edges are now
decided in one native call with the grid's scale; the engine asks no getpid()
per call and runs a small image on one thread as one band.  Three runs of
each, alternately (load 23-41), us per call and ratio to the raw batch, 64 x 64:

    call          before          after
    circle        6.08-6.16 1.40x  5.62-5.68 1.30x
    half_plane    5.93-5.97 1.07x  5.37-5.48 0.99x
    strut         7.28-7.34 1.74x  6.58      1.57x

What is left of the strut's: ~0.3 us of pybind11 on the edges' call and
~0.35 us of Python conversions of the two edges.

segment_ids (the 7 Segments of hex_segments(0.2, 1, 0.005)) spent ~130 us in
Python around the engine's ~22 (cProfile, 2000 calls): each Segment's Polygon
built again with all its checks (~45 us), a native bounds call and numpy
reductions per region for the windows (~40 us), eight small arrays and a
keyword call for the table.  A Segment's polygon is now kept by its vertices'
value (a Segment is a tuple and holds nothing more); the windows are found by
the engine from the programs by one rule (region_windows for segment_layers,
inside region_layer_ids for the map), held to the Python statement of it by a
test; the programs go as one table of addresses, and the calls are
positional.  Two runs of each, alternately (load 1.1-1.2), us per call:

    call                      before          after
    segment_ids               183.9 / 159.5   29.5 / 29.4
    every other row           within 2 % (but the first run's regular_polygon
                              and segmented_pupil_region, 14.5 and 53.7 against
                              11.3-11.4 and 41.6-41.8 in the three others)

Of the 28.9 us left (best of 15 x 2000 calls, load 3.3) the engine's call is
21.0 (perf: the hexagons' vertices mapped in exact sums ~4 us, malloc and
free ~3.5, cell_coverage ~2, the row cuts ~2), the Python part ~8.  At
ELT's scale (bench/segment_ids.py, 798 segments at 4096^2, all threads, two
runs of each alternately, load ~1): segment_ids of the regions 10.2 / 10.0 ->
4.8 / 5.2 ms, of the Segments 21.0 / 20.3 -> 5.4 / 5.5 ms, segment_layers
9.8 / 9.9 -> 5.6 / 6.1 ms.

The pupil helpers' Python part was ~42 us of obscured_pupil and ~60 of
segmented_pupil (cProfile and timeit, one thread): obscured_pupil_region's
16 nodes each went through their public checks again (30 us), and writing
the fresh region's program took 8.4; the segmented pupil's hexagons were
summed coordinate by coordinate in Python lists (12 us) and copied again by
Polygon's checks.  The builders now write their nodes from checked values
(``blank(kind)._write``), the program is written in one pass over the nodes,
and the hexagons are one numpy sum taken over without a copy: the same
programs bit for bit (tests/test_pupils.py holds their digests).  The strut
on a grid gets None from the engine when there is nothing to refuse, instead
of ten objects to read.  Three runs of each, alternately (load 0.9-1.6; the
second run of the new code shared its CPU and ran at half speed, its ratio
given alone), us per call:

    call                      before           after
    obscured_pupil            69.4 / 75.5 / 68.7   48.1 / 51.9
    segmented_pupil           88.4 / 89.9 / 87.7   62.6 / 63.2
    obscured_pupil_region     30.5 / 30.8 / 30.5   12.7 / 12.9
    segmented_pupil_region    41.7 / 42.7 / 41.7   23.1 / 23.5
    hex_segments              15.5 / 15.9 / 15.5   12.5 / 12.5
    64 x 64 strut             6.58 / 6.60 / 6.49   6.04 / 6.07
      ratio to its raw batch  1.58 / 1.57 / 1.56   1.46 / 1.51 (1.44 at half speed)
    16 x 16 strut             3.78 / 3.86 / 3.76   3.32 / 3.32

Of obscured_pupil's ~22 us of Python left, ~12.7 are the builder (16 nodes
at ~0.45 us each, the rest its checks and arm angles), ~6 the program
(traversal 1.1, each node's _code 1.8, numpy arrays 1.5) and ~2 the call.
"""

from __future__ import annotations

import argparse
import os
import platform
import statistics
import time

import numpy as np

import _gorvel
import gorvel
import gorvel.targets.grid
from gorvel import _engine
from machine import cpu_model

EDGE = gorvel.Line.from_angle(0.01, -0.02, 0.3)
EDGE2 = EDGE.offset(0.05)
RING = [(-0.5, -0.45), (0.55, -0.35), (0.2, 0.6), (-0.3, 0.4)]
POLY_U, POLY_V = [-0.5, 0.55, 0.2, -0.3], [-0.45, -0.35, 0.6, 0.4]
JACOBIAN = [[0.1, 0.0], [0.0, 0.1]]
SEGMENTS = gorvel.hex_segments(0.2, 1, 0.005)
PUPIL = gorvel.obscured_pupil_region(0.7, obscuration=0.2, spiders=4, spider_width=0.02)




def raw_batches(grid: gorvel.Grid):
    """The _gorvel batch of each shape on a prebuilt record of the grid's pixels, into a reused output."""
    p = grid.pixels()
    a = {k: v.ctypes.data for k, v in p.arrays().items()}
    pix = [a[f"pixels.{k}"] for k in ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")]
    first = [a[f"pixels.{k}"] for k in ("x", "y", "u", "v")]
    jac = [a[f"pixels.{k}"] for k in ("dudx", "dudy", "dvdx", "dvdy")]
    out = np.empty(grid.shape)
    o, n = out.ctypes.data, out.size
    # Every array stays alive in the closures' defaults.
    return {
        "circle": lambda keep=(p, out): _gorvel.enclosed_circle(*first, 0.0, 0.0, 0.5, *jac, o, n),
        "half_plane": lambda keep=(p, out): _gorvel.pixel_frac(*EDGE, *pix, o, n),
        "strut": lambda keep=(p, out): _gorvel.enclosed_strut(*first, 2.0, *EDGE, *EDGE2, *jac, o, n),
    }


def engine_calls(grid: gorvel.Grid):
    """The engine's own call for each grid shape, into a reused output: the package's native part."""
    window = gorvel.targets.grid.fields(grid)
    out = np.empty(grid.shape)
    o = out.ctypes.data
    return {
        "circle": lambda keep=out: _engine.circle(*window, 0.0, 0.0, 0.5, o, 1, 0, 0),
        "half_plane": lambda keep=out: _engine.half_plane(*window, *EDGE, o, 1, 0, 0),
        "strut": lambda keep=out: _engine.strut(*window, 2.0, *EDGE, *EDGE2, o, 1, 0, 0),
    }


def shape_calls(grid: gorvel.Grid):
    return {
        "circle": lambda: gorvel.circle(grid, (0.0, 0.0), 0.5, threads=1),
        "half_plane": lambda: gorvel.half_plane(grid, EDGE, threads=1),
        "strut": lambda: gorvel.strut(grid, 2.0, EDGE, EDGE2, threads=1),
        "polygon": lambda: gorvel.polygon(grid, RING, threads=1),
        "polygon_mask": lambda: gorvel.polygon_mask(POLY_U, POLY_V, grid, threads=1),
    }


def cases():
    """(group, name, call, raw name or None)"""
    rows = []
    whole = gorvel.Grid.from_pitch((64, 64), 0.03)
    for size in (16, 64):
        grid = gorvel.Grid.from_pitch((size, size), 1.6 / size)
        raw = raw_batches(grid)
        for name, call in shape_calls(grid).items():
            rows.append((f"{size}x{size}", name, call, f"raw {name}" if name in raw else None))
        for name, call in engine_calls(grid).items():
            rows.append((f"{size}x{size}", f"engine {name}", call, f"raw {name}"))
        for name, call in raw.items():
            rows.append((f"{size}x{size}", f"raw {name}", call, None))
        if size == 16:
            rows += [
                ("16x16", "band", lambda g=grid: gorvel.band(g, (-0.5, 0.1), (0.6, -0.2), 0.05, threads=1), None),
                ("16x16", "regular_polygon", lambda g=grid: gorvel.regular_polygon(g, 6, 0.6, threads=1), None),
                ("16x16", "obscured_pupil", lambda g=grid: gorvel.obscured_pupil(
                    g, 0.7, obscuration=0.2, spiders=4, spider_width=0.02, threads=1), None),
                ("16x16", "segmented_pupil", lambda g=grid: gorvel.segmented_pupil(
                    g, 0.2, 1, 0.005, spiders=3, spider_width=0.01, threads=1), None),
                ("16x16", "segment_ids", lambda g=grid: gorvel.segment_ids(g, SEGMENTS, threads=1), None),
                ("16x16", "coverage(Disc)", lambda g=grid: gorvel.coverage(g, gorvel.Disc(0.5), threads=1), None),
                ("16x16", "coverage(pupil region)", lambda g=grid: gorvel.coverage(g, PUPIL, threads=1), None),
            ]
    rows += [
        ("regions", "hex_segments", lambda: gorvel.hex_segments(0.2, 1, 0.005), None),
        ("regions", "obscured_pupil_region", lambda: gorvel.obscured_pupil_region(
            0.7, obscuration=0.2, spiders=4, spider_width=0.02), None),
        ("regions", "segmented_pupil_region", lambda: gorvel.segmented_pupil_region(
            0.2, 1, 0.005, spiders=3, spider_width=0.01), None),
        ("regions", "Disc(...)", lambda: gorvel.Disc(0.5), None),
    ]
    rows += [
        ("grid", "Grid(...)", lambda: gorvel.Grid((64, 64), JACOBIAN, (0.1, -0.2)), None),
        ("grid", "grid.window(...)", lambda: whole.window(slice(8, 24), slice(0, 16)), None),
        ("grid", "Grid.from_pitch", lambda: gorvel.Grid.from_pitch((64, 64), 0.03), None),
        ("grid", "grid.rotated", lambda: whole.rotated(0.1), None),
        ("grid", "Pixels.affine 16x16", lambda: gorvel.Pixels.affine((16, 16), JACOBIAN), None),
    ]
    return rows


# Median per call (us) that each row should stay within.
TARGETS = {("16x16", name): 10.0 for name in ("circle", "half_plane", "strut")}
TARGETS.update({("16x16", name): 50.0 for name in (
    "polygon", "band", "regular_polygon", "obscured_pupil", "segmented_pupil", "segment_ids", "coverage(Disc)")})
TARGETS.update({("regions", name): 50.0 for name in ("hex_segments", "obscured_pupil_region",
                                                       "segmented_pupil_region")})
TARGETS.update({("grid", "Grid(...)"): 5.0, ("grid", "grid.window(...)"): 5.0})


def per_call(call, loops: int) -> float:
    start = time.perf_counter()
    for _ in range(loops):
        call()
    return (time.perf_counter() - start) / loops


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--seconds", type=float, default=0.02, help="target time of one sample")
    args = parser.parse_args()
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})
    rows = cases()
    loops = []
    for _, _, call, _ in rows:
        call()
        one = per_call(call, 10)
        loops.append(max(10, int(args.seconds / max(one, 1e-9))))
    samples = [[] for _ in rows]
    for _ in range(args.rounds):
        for k, (_, _, call, _) in enumerate(rows):
            samples[k].append(per_call(call, loops[k]))
    median = {(group, name): statistics.median(s) for (group, name, _, _), s in zip(rows, samples)}

    print(f"CPU: {cpu_model()}; one thread; gorvel {gorvel.__version__}; numpy {np.__version__}; "
          f"median of {args.rounds} rounds")
    print(f"{'group':8s} {'call':24s} {'us per call':>12s} {'vs raw batch':>13s} {'target us':>10s}")
    for group, name, _, raw in rows:
        t = median[(group, name)]
        ratio = f"{t / median[(group, raw)]:12.2f}x" if raw else ""
        target = TARGETS.get((group, name))
        within = "" if target is None else f"{target:6.0f} {'ok' if t * 1e6 <= target else 'over'}"
        print(f"{group:8s} {name:24s} {t * 1e6:12.2f} {ratio:>13s} {within:>10s}")


if __name__ == "__main__":
    main()
