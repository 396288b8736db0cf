"""The telescope catalogue: every aperture at 2048², ELT at 4096² against a fresh fill, ELT's segment layers.

Run with `make bench` (or `.venv/bin/python bench/telescopes.py`). Every row
is measured in this one run, on the CPU printed first, on all threads:

- the whole catalogue at 2048² (each aperture filling its image), in total and
  aperture by aperture;
- ELT at 4096² against the fill of a fresh output of the same size (the
  memory bound);
- ELT's 798 segment layers at 4096² (`gorvel.segment_layers`, one native call)
  against its whole pupil, and the layers' memory against the image's.

The ``python -m gorvel pupil elt --size 16384 --chunks 4096`` run is measured
with ``/usr/bin/time -v`` (peak memory), not here.

Where ELT's time went (4096^2, AMD EPYC Zen 4 VM of 15 CPUs, idle; perf
record): on one thread 85 ms, of which the cell sweep of cell_coverage.cpp
(~35 %), cutting rows into cells (~20 %), the tree updates (~10 %) and the
fresh output's page clearing (~15 %).  On 15 threads, each call's row lists
were grown on the workers and freed by the calling thread, and glibc trimmed
each worker's heap (8-9 madvise calls a call, each a TLB shootdown): kept per
thread now.  The catalogue's arms were cut by a disc at the rim, six
coincident circles through the image's corners: not any more (the same
pupil).  A value-initialised fragment summary compiled to a rep stos.  One
thread 85 -> 54 ms; 15 threads 10.0 ms (4.0-5.0x the fill) -> 5.2-5.7 ms
(2.56-2.89x), the same bits from the engine.
"""

from __future__ import annotations

import argparse
import math

import gorvel
from gorvel import segments, telescopes
from machine import best_of, cpu_model, fill_bound


def covering(region, size):
    umin, vmin, umax, vmax = region.bounds
    return gorvel.Grid.from_pitch((size, size), 1.02 * max(umax - umin, vmax - vmin) / size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    threads = gorvel._threads.thread_count(None)
    print(f"CPU: {cpu_model()}, {threads} threads")

    regions = {name: telescopes.aperture(name) for name in telescopes.names()}
    grids = {name: covering(r, 2048) for name, r in regions.items()}
    for r in regions.values():
        r.bounds  # compile-time caches, not measured
    total = best_of(args.repeats, lambda: [gorvel.coverage(grids[n], r) for n, r in regions.items()])[0]
    print(f"catalogue, {len(regions)} apertures at 2048^2: {total:.3f} s (target <= 1 s)")
    for name, r in regions.items():
        t = best_of(args.repeats, lambda: gorvel.coverage(grids[name], r))[0]
        print(f"  {name:9s} {t * 1e3:7.1f} ms")

    elt = regions["elt"]
    grid = covering(elt, 4096)
    # Alternately, so that a burst of other work on the machine falls on both: the best of each.
    fills, wholes = [], []
    for _ in range(3 * args.repeats):
        fills.append(fill_bound(4096, threads, 1))
        wholes.append(best_of(1, lambda: gorvel.coverage(grid, elt))[0])
    fill, whole = min(fills), min(wholes)
    print(f"ELT 4096^2: {whole * 1e3:.1f} ms, fresh fill {fill * 1e3:.1f} ms: {whole / fill:.2f} x (target <= 3)")

    parts = segments.hexagons(1.45 * math.sqrt(3) / 2 - 0.004, 0.004, inner=4.0, outer=18.98)
    for s in parts:
        s.bounds
    layers = best_of(args.repeats, lambda: segments.segment_layers(grid, parts))[0]
    held = sum(a.nbytes for _, a in segments.segment_layers(grid, parts))
    print(f"ELT {len(parts)} segment layers at 4096^2: {layers * 1e3:.1f} ms = {layers / whole:.2f} x its whole "
          f"pupil (target <= 2); layers {held / 2**20:.0f} MiB, image {4096 * 4096 * 8 / 2**20:.0f} MiB")


if __name__ == "__main__":
    main()
