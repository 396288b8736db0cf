"""Regions: whole pupils at 4096 x 4096 against a fresh fill, compile time, records against grids.

Run with `make bench` (or `.venv/bin/python bench/regions.py`). Every row is
measured in this one run, on the CPU printed first; ratios are against the
fill of a fresh output of the same size on the same threads (the memory
bound) or against the grid path on the same pixels.

- the obscured pupil (1 m rim, 30 % obscuration, four arms 1 % of the
  diameter wide) and the 18-segment pupil (0.4 m segments, 4 mm gaps) at 4096²;
- a 798-segment hexagonal pupil (rings 3 to 16 of 1.2 m segments) with six arms at 4096²;
- the compile time of a 1000-segment region: the call on one pixel (decode,
  mapping, pieces) and the Python program it is given;
- the record path at 1024² against the grid path on the same pixels;
- accuracy: the largest error over a sample of rim and junction pixels of the
  obscured pupil, against the independent exact reference of the tests.
"""

from __future__ import annotations

import argparse
import math
import os
import platform
import sys
import time

import numpy as np

import gorvel
from machine import best_of, cpu_model as cpu_name, fill_bound as fill

SHEAR = np.array([[1.0, 0.03], [-0.02, 1.0]])


def obscured_region():
    return gorvel.obscured_pupil_region(1.0, obscuration=0.3, spiders=4, spider_width=0.02, rotation=math.pi / 4)


def segmented_region():
    return gorvel.segmented_pupil_region(0.4, 2, 0.004, missing=[0])


def elt_region():
    return gorvel.segmented_pupil_region(1.2, 16, 0.004, missing=range(19), spiders=6, spider_width=0.5)


def pupil_rows(size, threads, repeats, bound):
    rows = [("obscured pupil, four arms", obscured_region(), 2.1),
            ("18 hexagonal segments", segmented_region(), 2.2),
            ("798 hexagonal segments, six arms", elt_region(), 40.0)]
    times = {}
    for name, region, field in rows:
        grid = gorvel.Grid.from_pitch((size, size), field / size).transformed(SHEAR)
        t, pupil = best_of(repeats, lambda: gorvel.coverage(grid, region, threads=threads))
        t1, _ = best_of(max(1, repeats // 2), lambda: gorvel.coverage(grid, region, threads=1))
        times[name] = t
        area = pupil.sum() * abs(np.linalg.det(grid.jacobian))
        print(f"{name}, {size}^2: {t * 1e3:7.1f} ms on {threads} threads ({t / bound:.2f}x the fill), "
              f"{t1 * 1e3:7.1f} ms on 1; area {area:.12f} (region.area {region.area:.12f})")
    ratio = times["obscured pupil, four arms"] / times["18 hexagonal segments"]
    print(f"  obscured / segmented: {ratio:.2f}")


def compile_rows(repeats):
    built = best_of(repeats, lambda: gorvel.segmented_pupil_region(0.4, 18, 0.004, missing=range(27), spiders=3,
                                                                   spider_width=0.02))
    region = built[1]
    segments = len(region.regions[0].rings) if isinstance(region, gorvel.regions.Difference) else 0
    t_program, _ = best_of(repeats, lambda: gorvel.regions.values._serialise(region))
    one = gorvel.Grid.from_pitch((4096, 4096), 20.0 / 4096).window(slice(2048, 2049), slice(2048, 2049))
    t_one, _ = best_of(repeats, lambda: gorvel.coverage(one, region, threads=1))
    print(f"{segments}-segment region with three arms: compile and one pixel {t_one * 1e3:.2f} ms; "
          f"built in Python {built[0] * 1e3:.2f} ms, its program written in {t_program * 1e3:.2f} ms")


def record_rows(threads, repeats):
    grid = gorvel.Grid.from_pitch((1024, 1024), 2.1 / 1024).transformed(SHEAR)
    record = grid.pixels()
    for name, region in (("obscured pupil, four arms", obscured_region()),
                         ("18 hexagonal segments", segmented_region())):
        t_grid, on_grid = best_of(repeats, lambda: gorvel.coverage(grid, region, threads=threads))
        t_record, on_record = best_of(repeats, lambda: gorvel.coverage(record, region, threads=threads))
        print(f"{name}, 1024^2 on {threads} threads: record {t_record * 1e3:.1f} ms, grid {t_grid * 1e3:.1f} ms "
              f"({t_record / t_grid:.1f}x); largest difference {np.abs(on_grid - on_record).max():.1e}")


def accuracy_rows(size, threads):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
    import shapely
    from region_reference import disc, exact_coverage

    grid = gorvel.Grid.from_pitch((size, size), 2.1 / size).transformed(SHEAR)
    pupil = gorvel.coverage(grid, obscured_region(), threads=threads)
    rows, cols = np.nonzero((pupil > 0) & (pupil < 1))
    pick = np.random.default_rng(1).choice(rows.size, min(400, rows.size), replace=False)
    arms = shapely.union_all([shapely.LineString([(-0.01 * math.cos(a), -0.01 * math.sin(a)),
                                                  (3 * math.cos(a), 3 * math.sin(a))]).buffer(0.01, cap_style="flat")
                              for a in math.pi / 4 + np.arange(4) * math.pi / 2])
    terms = [(1, None, disc((0, 0), 1.0)), (-1, None, disc((0, 0), 0.3)), (-1, arms, disc((0, 0), 1.0)),
             (1, arms, disc((0, 0), 0.3))]
    worst = 0.0
    for k in pick:
        one = grid.window(slice(rows[k], rows[k] + 1), slice(cols[k], cols[k] + 1))
        worst = max(worst, abs(float(exact_coverage(one, terms)[0, 0]) - pupil[rows[k], cols[k]]))
    print(f"obscured pupil, {size}^2: largest error {worst:.1e} over {pick.size} of its {rows.size} edge pixels "
          "against the exact reference (mpmath sectors, shapely clips)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    print(f"{cpu_name()}, {len(os.sched_getaffinity(0))} CPUs usable, {args.threads} threads used")
    bound = fill(args.size, args.threads, args.repeats)
    print(f"memory bound: a fresh {args.size}^2 output filled on {args.threads} threads in {bound * 1e3:.1f} ms")
    pupil_rows(args.size, args.threads, args.repeats, bound)
    compile_rows(args.repeats)
    record_rows(args.threads, args.repeats)
    accuracy_rows(1024, args.threads)


if __name__ == "__main__":
    main()
