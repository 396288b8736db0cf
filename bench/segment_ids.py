"""gorvel.segment_ids: ELT's 798 segments at 4096² against their layers and the full-image loop.

Run with `make bench` (or `.venv/bin/python bench/segment_ids.py`). In one run,
on the CPU printed first, all threads:

- `gorvel.segment_ids` on ELT's 798 hexagons as regions
  (`gorvel.segments.hexagons`, the map holds their indices) and as
  `gorvel.Segment` values (`gorvel.hex_segments` kept to the same annulus,
  the map holds their ids);
- `gorvel.segment_layers` of the same regions (the rasterising, without the
  comparisons) and the fill of a fresh float64 image (the write bound);
- the loop a user would write without it (and what gorvel.segment_ids did
  before it was built on the layers): each segment's `gorvel.coverage` on its
  window compared into a full float64 best-so-far image.

Memory: how far one call raises the process's peak resident size (Linux:
/proc/self/clear_refs), against the int32 map itself (64 MiB).
"""

from __future__ import annotations

import argparse
import math

import numpy as np

import gorvel
from gorvel import segments
from machine import best_of, cpu_model, fill_bound

SIZE = 4096


def peak_mib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM")) >> 10


def grown_mib(call):
    """How far one call raises the peak resident size above the size before it (MiB)."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    base = peak_mib()
    result = call()
    grown = peak_mib() - base
    del result
    return grown


def full_image_loop(grid, regions, names, windows):
    ids = np.full(grid.shape, -1, dtype=np.int32)
    best = np.zeros(grid.shape)
    for region, name, (rows, cols) in zip(regions, names, windows):
        if rows.stop > rows.start:
            part = gorvel.coverage(grid.window(rows, cols), region)
            better = part > best[rows, cols]
            best[rows, cols][better] = part[better]
            ids[rows, cols][better] = name
    return ids


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    threads = gorvel._threads.thread_count(None)
    print(f"CPU: {cpu_model()}, {threads} threads")

    flat, gap = 1.45 * math.sqrt(3) / 2 - 0.004, 0.004
    hexagons = segments.hexagons(flat, gap, inner=4.0, outer=18.98)
    # The same layout as Segment values: hex_segments' sites whose centres lie in the annulus.
    kept = [s for s in gorvel.hex_segments(flat, 18, gap)
            if 4.0 <= math.hypot(*s.centre) <= 18.98 + 1e-9]
    assert len(kept) == len(hexagons) == 798
    umin, vmin, umax, vmax = gorvel.union(hexagons).bounds
    grid = gorvel.Grid.from_pitch((SIZE, SIZE), 1.02 * max(umax - umin, vmax - vmin) / SIZE)
    kept_regions = [s.region() for s in kept]
    for r in hexagons + kept_regions:
        r.bounds  # the regions' caches, not measured

    cases = {
        "segment_ids, 798 regions": (lambda: gorvel.segment_ids(grid, hexagons),
                                     (hexagons, range(798))),
        "segment_ids, 798 Segments": (lambda: gorvel.segment_ids(grid, kept),
                                      (kept_regions, [s.id for s in kept])),
        "segment_layers of the regions (no map)": (lambda: segments.segment_layers(grid, hexagons), None),
    }
    fill = fill_bound(SIZE, threads, args.repeats)
    print(f"ELT at {SIZE}^2; fresh fill of a float64 image (the bound) {fill * 1e3:.1f} ms; "
          f"the int32 map itself {SIZE * SIZE * 4 >> 20} MiB")
    for label, (call, same_as) in cases.items():
        seconds, result = best_of(args.repeats, call)
        print(f"  {label:44s} {seconds * 1e3:7.1f} ms  {seconds / fill:5.2f} x fill  peak +{grown_mib(call):4d} MiB")
        if same_as is not None:
            regions, names = same_as
            windows = [w for w, _ in segments.segment_layers(grid, regions)]
            loop = lambda: full_image_loop(grid, regions, list(names), windows)
            t_loop, want = best_of(max(1, args.repeats // 2), loop)
            assert np.array_equal(result, want), f"{label}: the map differs from the loop's"
            print(f"    {'the loop: coverage per window, full best image':42s} {t_loop * 1e3:7.1f} ms  "
                  f"{t_loop / fill:5.2f} x fill  peak +{grown_mib(loop):4d} MiB (the same map)")


if __name__ == "__main__":
    main()
