"""Exact region coverage of pixel records against the grid path on the same pixels.

A 1024 x 1024 square grid over a 1 m disc, the obscured pupil with four arms,
the 18-segment hexagonal pupil less a central disc, and a union of 2500 small
discs: the record path (each footprint clipped against the pieces near it)
on the grid's pixel centres and Jacobian, next to the grid path, timed as the
best of several repeats on all threads and on one, with a numpy fill of the
output as the bound that writing it sets.  Also the exact area of each region.
Run with `make bench`.
"""

import os

import numpy as np

from gorvel import _engine
from machine import best_of, cpu_model

N = 1024
STEP = 2.0 / N
ORIGIN = -1.0 + STEP / 2


def hexagon_rings(flat=0.4, gap=0.004):
    pitch = flat + gap
    side = flat / np.sqrt(3.0)
    angles = np.arange(6) * np.pi / 3
    corners = side * np.c_[np.cos(angles), np.sin(angles)]
    return [corners + (pitch * np.sqrt(3.0) / 2 * q, pitch * (r + q / 2))
            for q in range(-2, 3) for r in range(-2, 3) if (q, r) != (0, 0) and max(abs(q), abs(r), abs(q + r)) <= 2]


def programs():
    arms_ops, arms_values = [1, 1, 13], [0.0, 0.0, 0.95, 0.0, 0.0, 0.3]
    for k in range(4):
        a = 0.3 + k * np.pi / 2
        arms_ops += [4]
        arms_values += [0.0, 0.0, np.cos(a), np.sin(a), 0.02]
    arms_ops += [10, 4, 13]
    rings = hexagon_rings()
    hex_ops = [3, len(rings), *[len(r) for r in rings], 1, 13]
    hex_values = [c for r in rings for c in r.ravel()] + [0.0, 0.0, 0.25]
    rng = np.random.default_rng(3)
    k = 2500
    discs = np.c_[rng.uniform(-0.9, 0.9, k), rng.uniform(-0.9, 0.9, k), rng.uniform(0.005, 0.03, k)]
    return {
        "disc": ([1], [0.0, 0.0, 0.9]),
        "obscured, 4 arms": (arms_ops, arms_values),
        "18 segments - disc": (hex_ops, hex_values),
        "2500 discs": ([1] * k + [10, k], list(discs.ravel())),
    }


def main():
    threads = len(os.sched_getaffinity(0))
    col, row = np.meshgrid(np.arange(N, dtype=np.float64), np.arange(N, dtype=np.float64))
    u = (ORIGIN + STEP * col).ravel()
    v = (ORIGIN + STEP * row).ravel()
    step, zero = np.full(u.size, STEP), np.zeros(u.size)
    grid_out, record_out = np.empty((N, N)), np.empty(u.size)
    print(f"Region records at {N}x{N} ({cpu_model()}, {threads} threads)")
    fill = best_of(7, lambda: np.full((N, N), 0.5))[0]
    print(f"  numpy fill of the output: {fill * 1e3:.2f} ms")
    for name, (ops, values) in programs().items():
        ops = np.array(ops, dtype=np.int64)
        values = np.array(values, dtype=np.float64)
        prog = dict(ops=ops.ctypes.data, n_ops=ops.size, values=values.ctypes.data, n_values=values.size)
        for t in (threads, 1):
            on_grid = best_of(5, lambda: _engine.region_grid(
                row0=0, col0=0, rows=N, cols=N, origin_u=ORIGIN, origin_v=ORIGIN, dudx=STEP, dudy=0.0, dvdx=0.0,
                dvdy=STEP, out=grid_out.ctypes.data, threads=t, band_rows=0, **prog))[0]
            on_record = best_of(5, lambda: _engine.region_pixels(
                u=u.ctypes.data, v=v.ctypes.data, dudx=step.ctypes.data, dudy=zero.ctypes.data,
                dvdx=zero.ctypes.data, dvdy=step.ctypes.data, n=u.size, out=record_out.ctypes.data, threads=t,
                band_pixels=0, **prog))[0]
            diff = np.abs(grid_out.ravel() - record_out).max()
            print(f"  {name:20s} threads {t:2d}: grid {on_grid * 1e3:7.2f} ms, record {on_record * 1e3:7.2f} ms "
                  f"({on_record / on_grid:4.1f}x grid, {on_record / fill:5.1f}x fill), |record - grid| <= {diff:.1e}")
        area = best_of(3, lambda: _engine.region_area(threads=threads, **prog))[0]
        value = _engine.region_area(threads=threads, **prog)
        print(f"  {name:20s} area {value:.15f} in {area * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
