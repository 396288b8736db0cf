"""Centroids of the covered parts: the obscured pupil with four arms, coverage against centroids.

Run with `make bench` (or `.venv/bin/python bench/centroids.py`). Every row
is measured in this one run, on the CPU printed first, on all the threads
this process may use (or --threads), at 1024^2 and 4096^2 on a slightly
sheared grid: coverage, the forward value, and centroids, the same value with
each pixel's centroid (three images).
"""

from __future__ import annotations

import argparse
import math
import os

import numpy as np

import gorvel
from machine import best_of, cpu_model as cpu_name

SHEAR = np.array([[1.0, 0.03], [-0.02, 1.0]])


def rows(size, threads, repeats):
    region = gorvel.obscured_pupil_region(1.0, obscuration=0.3, spiders=4, spider_width=0.02, rotation=math.pi / 4)
    grid = gorvel.Grid.from_pitch((size, size), 2.1 / size).transformed(SHEAR)
    t_value, value = best_of(repeats, lambda: gorvel.coverage(grid, region, threads=threads))
    t_centroids, (coverage, _, _) = best_of(repeats, lambda: gorvel.centroids(grid, region, threads=threads))
    print(f"obscured pupil, {size}^2, {threads} threads: coverage {t_value * 1e3:7.1f} ms, "
          f"centroids {t_centroids * 1e3:7.1f} ms ({t_centroids / t_value:.2f}x)")
    assert np.array_equal(coverage.view(np.uint64), value.view(np.uint64))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    print(f"{cpu_name()}, {len(os.sched_getaffinity(0))} CPUs usable, {args.threads} threads used")
    for size in (1024, 4096):
        rows(size, args.threads, args.repeats)


if __name__ == "__main__":
    main()
