"""Derivatives of coverage: the obscured pupil with four arms and the ELT, coverage against coverage_jvp and coverage_vjp.

Run with `make bench` (or `.venv/bin/python bench/derivatives.py`). Every row
is measured in this one run, on the CPU printed first, on all the threads
this process may use (or --threads), at 1024^2 and 4096^2 on a slightly
sheared grid:

- coverage, the forward value;
- coverage_jvp along one random tangent (one image);
- coverage_vjp for a random upstream image (every parameter at once);
- and, for scale, what finite differences would cost: two coverage calls per
  parameter for the whole gradient.

Then the ELT (telescopes.elt(), some 4800 parameters) at 512^2
and 4096^2 across its 40 m, upstream all ones: coverage against coverage_vjp,
where the gradient's terms are many (one pair per segment edge and cell).
"""

from __future__ import annotations

import argparse
import math
import os

import numpy as np

import gorvel
from gorvel import telescopes
from machine import best_of, cpu_model as cpu_name

SHEAR = np.array([[1.0, 0.03], [-0.02, 1.0]])


def pupil():
    return gorvel.obscured_pupil_region(1.0, obscuration=0.3, spiders=4, spider_width=0.02, rotation=math.pi / 4)


def rows(size, threads, repeats):
    region = pupil()
    grid = gorvel.Grid.from_pitch((size, size), 2.1 / size).transformed(SHEAR)
    n = len(region.parameters())
    rng = np.random.default_rng(0)
    tangent = rng.standard_normal(n)
    upstream = rng.standard_normal((size, size))
    t_value, _ = best_of(repeats, lambda: gorvel.coverage(grid, region, threads=threads))
    t_jvp, _ = best_of(repeats, lambda: gorvel.coverage_jvp(grid, region, tangent, threads=threads))
    t_vjp, gradient = best_of(repeats, lambda: gorvel.coverage_vjp(grid, region, upstream, threads=threads))
    print(f"obscured pupil, {size}^2, {n} parameters, {threads} threads: coverage {t_value * 1e3:7.1f} ms, "
          f"jvp {t_jvp * 1e3:7.1f} ms ({t_jvp / t_value:.2f}x), vjp {t_vjp * 1e3:7.1f} ms ({t_vjp / t_value:.2f}x); "
          f"central differences of the gradient: {2 * n * t_value * 1e3:.0f} ms")
    assert np.isfinite(gradient).all()


def elt_row(size, threads, repeats):
    region = telescopes.elt()
    grid = gorvel.Grid.from_pitch((size, size), 40.0 / size)
    upstream = np.ones((size, size))
    t_value, _ = best_of(repeats, lambda: gorvel.coverage(grid, region, threads=threads))
    t_vjp, gradient = best_of(repeats, lambda: gorvel.coverage_vjp(grid, region, upstream, threads=threads))
    print(f"ELT, {size}^2, {len(region.parameters())} parameters, {threads} threads: coverage {t_value * 1e3:7.1f} ms, "
          f"vjp {t_vjp * 1e3:7.1f} ms ({t_vjp / t_value:.2f}x)")
    assert np.isfinite(gradient).all()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    print(f"{cpu_name()}, {len(os.sched_getaffinity(0))} CPUs usable, {args.threads} threads used")
    for size in (1024, 4096):
        rows(size, args.threads, args.repeats)
    for size in (512, 4096):
        elt_row(size, args.threads, args.repeats)


if __name__ == "__main__":
    main()
