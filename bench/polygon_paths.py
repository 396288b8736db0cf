"""Exact polygon coverage by its two paths: `gorvel.polygon` against `gorvel.coverage(target, Polygon(...))`.

Run with `make bench` (or `.venv/bin/python bench/polygon_paths.py`). Every
row is measured in this one run, on the CPU printed first, as the median of a
few rounds after one call that is not timed; the ratio is the region path's
time over the polygon path's on the same pixels.

Shapes, at 4 to 10^6 vertices in all:
- regular: one regular polygon of radius 0.9 (a square at 4);
- star: one ring, its vertices alternately at radius 0.9 and 0.87, up to 10^5
  vertices (from there its spikes put hundreds of edges across every pixel
  they reach, and the region path takes seconds);
- holes: an outer regular polygon of half the vertices and 8 round holes
  sharing the other half (from 64 vertices).
Targets: a 1024^2 and a 4096^2 grid 2 units across, slightly sheared, on
every thread and on one; a 512^2 record of the same shear (its own Jacobian
per pixel), on every thread.  The polygon path's record visits every edge of
the rings around each pixel, so from 10^5 vertices its record rows are
estimated from the last measured one (linear in the vertices) and marked ~.

Then the bits: how far the two paths' values lie apart on the same pixels of
simple rings (no ring crosses itself or another), over square, sheared and
mirrored 256^2 grids and a record: the pixels whose values differ and the
largest difference.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time

import numpy as np

import gorvel
from machine import cpu_model, load

SHEAR = np.array([[1.0, 0.03], [-0.02, 1.0]])
VERTICES = (4, 64, 1000, 10**4, 10**5, 10**6)


def regular(n: int) -> list[np.ndarray]:
    return [circle(n, 0.9)]


def star(n: int) -> list[np.ndarray]:
    t = np.arange(n) * (2.0 * np.pi / n)
    r = np.where(np.arange(n) % 2 == 0, 0.9, 0.87 if n > 4 else 0.9)
    return [np.c_[r * np.cos(t), r * np.sin(t)]]


def circle(n: int, radius: float, centre=(0.0, 0.0)) -> np.ndarray:
    t = np.arange(n) * (2.0 * np.pi / n)
    return np.c_[centre[0] + radius * np.cos(t), centre[1] + radius * np.sin(t)]


def holes(n: int) -> list[np.ndarray]:
    angles = np.arange(8) * (np.pi / 4)
    return [circle(n // 2, 0.9)] + [circle(n // 16, 0.12, (0.55 * np.cos(a), 0.55 * np.sin(a))) for a in angles]


def median_time(rounds: int, call) -> float:
    call()
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def targets(threads: int):
    """(name, target, threads) of every row."""
    rows = []
    for side in (1024, 4096):
        grid = gorvel.Grid.from_pitch((side, side), 2.0 / side).transformed(SHEAR)
        rows += [(f"{side}^2 grid, {threads} thr", grid, threads), (f"{side}^2 grid, 1 thr", grid, 1)]
    record = gorvel.Grid.from_pitch((512, 512), 2.0 / 512).transformed(SHEAR).pixels()
    rows.append((f"512^2 record, {threads} thr", record, threads))
    return rows


def bit_targets():
    square = gorvel.Grid.from_pitch((256, 256), 2.0 / 256)
    sheared = square.transformed(SHEAR).rotated(0.3)
    mirrored = square.transformed(np.array([[-1.0, 0.0], [0.0, 1.0]]) @ SHEAR)
    return {"square": square, "sheared": sheared, "mirrored": mirrored, "record": sheared.pixels()}


def bit_rows():
    print("bits of simple rings, polygon against region, on 256^2 pixels: pixels that differ, largest difference")
    shapes = [("square", regular(4)), ("regular 64", regular(64)), ("star 1000", star(1000)),
              ("holes 996", holes(1000)), ("star 10^4", star(10**4)), ("regular 10^5", regular(10**5))]
    worst, differ, total = 0.0, 0, 0
    for name, rings in shapes:
        region = gorvel.Polygon(rings)
        cells = []
        for tname, target in bit_targets().items():
            if isinstance(target, gorvel.Pixels) and sum(len(r) for r in rings) > 10**4:
                continue
            a, b = gorvel.polygon(target, rings), gorvel.coverage(target, region)
            count = int(np.count_nonzero(a.view(np.uint64) != b.view(np.uint64)))
            largest = float(np.abs(a - b).max())
            worst, differ, total = max(worst, largest), differ + count, total + a.size
            cells.append(f"{tname} {count:5d} {largest:.1e}")
        print(f"  {name:12s} " + "; ".join(cells))
    print(f"  in all {differ} of {total} pixels differ, by at most {worst:.1e}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--max-vertices", type=int, default=VERTICES[-1])
    args = parser.parse_args()
    print(f"polygon paths: {cpu_model()}, {len(os.sched_getaffinity(0))} CPUs usable, load {load()}; "
          f"median of {args.rounds} rounds")
    print(f"  {'shape':6s} {'vertices':>8s}  {'target':22s} {'polygon ms':>11s} {'region ms':>10s} {'region/polygon':>14s}")
    started = time.perf_counter()
    for shape_name, shape, most in (("regular", regular, 10**6), ("star", star, 10**5), ("holes", holes, 10**6)):
        record_cost = None  # seconds per vertex of the polygon path's record, last measured
        for n in VERTICES:
            if n > min(most, args.max_vertices) or (shape is holes and n < 64):
                continue
            rings = shape(n)
            region = gorvel.Polygon(rings)
            count = sum(len(r) for r in rings)
            for name, target, threads in targets(args.threads):
                is_record = isinstance(target, gorvel.Pixels)
                t_region = median_time(args.rounds, lambda: gorvel.coverage(target, region, threads=threads))
                if is_record and n >= 10**5 and record_cost is not None:
                    t_polygon, mark = record_cost * count, "~"
                else:
                    t_polygon = median_time(args.rounds, lambda: gorvel.polygon(target, rings, threads=threads))
                    mark = " "
                    if is_record:
                        record_cost = t_polygon / count
                print(f"  {shape_name:6s} {count:8d}  {name:22s} {mark}{t_polygon * 1e3:10.2f} {t_region * 1e3:10.2f} "
                      f"{t_region / t_polygon:14.2f}", flush=True)
    print(f"  ({time.perf_counter() - started:.0f} s in all)")
    bit_rows()


if __name__ == "__main__":
    main()
