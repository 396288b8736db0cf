"""Polygon masks and exact polygon coverage on grids, against their peers and bounds.

Run with `make bench` (or `python bench/masks.py`).  Every figure is the
median of a few calls in this one process, so the ratios compare like with
like on a machine that other work shares:

  polygon_mask on a Grid, by threads, against its own axes form (one call of
  the fill on the column and row indices) and cv2.fillPoly on the same pixel
  centres (a new output each call for all of them);
  10^6-vertex polygons: polygon_mask on a Grid against its axes form, and
  polygon (exact coverage) into a new output against a new output filled
  with a constant on the same threads (the bound of writing the output),
  and into a reused out= against a fill of it; then the best of 15 calls
  into a new output against machine.fill_bound, the best of 15 fills;
  small images: a 256 x 256 circle and polygon_mask on one thread and on
  all, the two calls alternating (so the pool's workers have gone to sleep
  between two calls on all threads, as in a loop that does other work).
"""

from __future__ import annotations

import argparse
import os
import time

import numpy as np

import gorvel
from gorvel import _engine
from machine import best_of, cpu_model as cpu_name, fill_bound, fresh_fill, load




def median_seconds(call, repeats: int) -> float:
    call()  # warm: pages, the pool's threads
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return float(np.median(times))


def ring(n: int, spikes: int = 0) -> tuple[np.ndarray, np.ndarray]:
    """n vertices on a circle of radius 1, or on a star of `spikes` spikes."""
    t = np.linspace(0.0, 2.0 * np.pi, n, endpoint=False)
    r = 1.0 if spikes == 0 else 0.75 + 0.2 * np.cos(spikes * t)
    return r * np.cos(t), r * np.sin(t)


def mask_rows(side: int, n_poly: int, threads: list[int], repeats: int) -> None:
    grid = gorvel.Grid.from_pitch((side, side), 2.2 / side)
    pu, pv = ring(n_poly, spikes=8)
    px, py = grid.to_grid(pu, pv)
    cols, rows = np.arange(side, dtype=float), np.arange(side, dtype=float)
    axes = median_seconds(lambda: gorvel.polygon_mask(px, py, cols, rows), repeats)
    cases = [(f"polygon_mask on a Grid, {t} thread{'s' * (t > 1)}",
              (lambda t=t: gorvel.polygon_mask(pu, pv, grid, threads=t))) for t in threads]
    cases.append(("polygon_mask on the axes (one thread)", None))
    try:
        import cv2

        # fillPoly takes fixed-point vertices: 8 fraction bits, as fine as it goes.
        pts = np.round(np.stack([px, py], axis=1) * 256).astype(np.int32).reshape(-1, 1, 2)
        cases.append(("cv2.fillPoly (one thread)", lambda: cv2.fillPoly(np.zeros((side, side), np.uint8),
                                                                        [pts], 1, lineType=cv2.LINE_8, shift=8)))
    except ImportError:
        pass
    times = {}
    for name, call in cases:
        times[name] = axes if call is None else median_seconds(call, repeats)
    cv = times.get("cv2.fillPoly (one thread)")
    print(f"polygon_mask {side}^2, star of {n_poly} vertices:")
    for name, s in times.items():
        ratio = f"{s / cv:6.2f}x cv2" if cv else ""
        print(f"  {name:44s} {s * 1e3:9.2f} ms  {s / axes:6.2f}x axes  {ratio}")


def coverage_rows(side: int, n_poly: int, threads: list[int], repeats: int, best_repeats: int = 15) -> None:
    grid = gorvel.Grid.from_pitch((side, side), 2.2 / side)
    pu, pv = ring(n_poly, spikes=8)
    rings = [np.stack([pu, pv], axis=1)]
    out = np.empty(grid.shape)

    print(f"polygon (exact coverage) {side}^2, star of {n_poly} vertices: a new output against a new output "
          f"filled with a constant (the bound), and out= reused against a fill of it:")
    for t in threads:
        bound = median_seconds(fresh_fill(side, t), repeats)
        new = median_seconds(lambda: gorvel.polygon(grid, rings, threads=t), repeats)
        fill = median_seconds(lambda: _engine.fill(rows=side, cols=side, value=0.5, out=out.ctypes.data,
                                                   threads=t), repeats)
        s = median_seconds(lambda: gorvel.polygon(grid, rings, out=out, threads=t), repeats)
        print(f"  {t:3d} thread{'s' * (t > 1)}: new output {new * 1e3:8.2f} ms, bound {bound * 1e3:7.2f} ms, "
              f"{new / bound:6.2f}x the bound; out= {s * 1e3:8.2f} ms, fill {fill * 1e3:7.2f} ms, "
              f"{s / fill:6.2f}x the fill")
        best = best_of(best_repeats, lambda: gorvel.polygon(grid, rings, threads=t))[0]
        best_bound = fill_bound(side, t, best_repeats)
        print(f"       best of {best_repeats}: new output {best * 1e3:8.2f} ms, fill_bound {best_bound * 1e3:7.2f} ms, "
              f"{best / best_bound:6.2f}x the bound")


def small_rows(threads: list[int], repeats: int) -> None:
    grid = gorvel.Grid.from_pitch((256, 256), 2.2 / 256)
    pu, pv = ring(100, spikes=8)
    calls = {"circle": lambda t: gorvel.circle(grid, (0.0, 0.0), 1.0, threads=t),
             "polygon_mask": lambda t: gorvel.polygon_mask(pu, pv, grid, threads=t)}
    print("256 x 256 grid, median per call, one thread and all alternating:")
    for name, call in calls.items():
        times = {t: [] for t in threads}
        for t in threads:
            call(t)
        for _ in range(repeats):
            for t in threads:
                start = time.perf_counter()
                call(t)
                times[t].append(time.perf_counter() - start)
        one = float(np.median(times[1]))
        cells = ", ".join(f"{t} threads {np.median(v) * 1e6:7.1f} us ({np.median(v) / one:4.2f}x)"
                          for t, v in times.items() if t != 1)
        print(f"  {name:14s} 1 thread {one * 1e6:7.1f} us, {cells}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="the 4096^2 rows only")
    args = parser.parse_args()
    n = len(os.sched_getaffinity(0))
    threads = sorted({1, min(4, n), n})
    print(f"{cpu_name()}, {n} CPUs usable, load average {load()}; medians of {args.repeats} calls")
    small_rows(threads, 200)
    sides = [4096] if args.quick else [4096, 16384]
    for side in sides:
        mask_rows(side, 100, threads, args.repeats if side < 16384 else 3)
    for side in ([1024, 4096] if not args.quick else [4096]):
        mask_rows(side, 10**6, threads, 5)
        coverage_rows(side, 10**6, threads, 5)


if __name__ == "__main__":
    main()
