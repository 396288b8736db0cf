"""Whole images: the explicit record against the grid path, next to the memory bound.

Run with `make bench` (or `python bench/image.py`).  For a circle on a square
image of each side it times, as the best of a few repeats:

  record       Pixels.affine plus circle on the record (construction included)
  grid         circle on a Grid, a new output each call (as a user calls it)
  grid, out=   the same into a reused output (no page faults)
  fill         the output filled with a constant by the engine's threads
               (a new output, and a reused one): the memory bound

Every case runs in a subprocess of its own, which reports its peak resident
memory beyond what it held before the case (the interpreter and numpy), and
that figure less the output's size.  A scaling table of the grid path follows.
The figures are wall-clock times: on a machine that other work shares, the
many-thread ones suffer first.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import time

import numpy as np

CENTRE, RADIUS = (0.0, 0.0), 1.0


def rss_bytes() -> int:
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) * 1024


def run_case(case: str, side: int, threads: int, repeats: int) -> dict:
    """In this process: time one case; report seconds and memory."""
    import gorvel
    from gorvel import _engine

    grid = gorvel.Grid.from_pitch((side, side), 2.2 / side)
    base = rss_bytes()
    out = np.empty(grid.shape) if case.endswith("out=") else None
    if out is not None:
        out.fill(0.0)  # touch every page before timing

    def once():
        if case == "record":
            pixels = gorvel.Pixels.affine(grid.shape, grid.jacobian, grid.origin)
            return gorvel.circle(pixels, CENTRE, RADIUS)
        if case.startswith("grid"):
            return gorvel.circle(grid, CENTRE, RADIUS, out=out, threads=threads)
        target = out if out is not None else np.empty(grid.shape)
        _engine.fill(rows=side, cols=side, value=1.0, out=target.ctypes.data, threads=threads)
        return target

    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = once()
        times.append(time.perf_counter() - start)
        del result
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    return {"seconds": min(times), "peak": peak - base, "output": side * side * 8}


def measure(case: str, side: int, threads: int, repeats: int) -> dict:
    """The case in a fresh interpreter, so its peak memory is its own."""
    run = subprocess.run([sys.executable, __file__, "--case", case, "--side", str(side),
                          "--threads", str(threads), "--repeats", str(repeats)],
                         capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


def cpus() -> int:
    return len(os.sched_getaffinity(0))


def cpu_name() -> str:
    try:
        with open("/proc/cpuinfo") as f:
            return next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        return "unknown CPU"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sides", type=int, nargs="+", default=[4096, 16384])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--case", help=argparse.SUPPRESS)
    parser.add_argument("--side", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--threads", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.case:
        print(json.dumps(run_case(args.case, args.side, args.threads, args.repeats)))
        return

    n = cpus()
    mib = 2**20
    print(f"circle on square images; {n} CPUs available ({cpu_name()}), best of {args.repeats}")
    print(f"  {'side':>6} {'case':12} {'threads':>7} {'ms':>9} {'vs record':>9} {'vs fill':>8} "
          f"{'peak MiB':>9} {'beyond output':>13}")
    for side in args.sides:
        record_bytes = 8 * 8 * side * side
        avail = os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
        # The record of 8 arrays, the output and numpy's temporaries while it is built.
        cases = [("record", 1)] if record_bytes * 1.5 < avail else []
        cases += [("grid", 1), ("grid", n), ("grid, out=", 1), ("grid, out=", n), ("fill", n), ("fill, out=", n)]
        results = {(case, threads): measure(case, side, threads, args.repeats) for case, threads in cases}
        record = results.get(("record", 1))
        for (case, threads), r in results.items():
            fill = results[("fill, out=" if case.endswith("out=") else "fill", n)]
            vs_record = f"{record['seconds'] / r['seconds']:8.1f}x" if record else f"{'-':>9}"
            print(f"  {side:6d} {case:12} {threads:7d} {r['seconds'] * 1e3:9.1f} {vs_record} "
                  f"{r['seconds'] / fill['seconds']:7.2f}x {r['peak'] / mib:9.0f} "
                  f"{(r['peak'] - r['output']) / mib:13.0f}")
        if not record:
            print(f"  {side:6d} record: not run, its {record_bytes / 2**30:.0f} GiB record does not fit "
                  f"in the {avail / 2**30:.0f} GiB available")

    side = args.sides[0]
    counts = sorted({t for t in (1, 2, 4, 8, n) if t <= n})
    best = scaling(side, counts, args.repeats)
    print(f"\nscaling of the grid path, {side} x {side} circle into a reused output "
          f"(thread counts interleaved, best of {args.repeats})")
    print(f"  {'threads':>7} {'ms':>9} {'speed-up':>9} {'per thread':>10}")
    for threads in counts:
        speed_up = best[1] / best[threads]
        print(f"  {threads:7d} {best[threads] * 1e3:9.1f} {speed_up:8.2f}x {speed_up / threads:10.2f}")


def scaling(side: int, counts: list[int], repeats: int) -> dict[int, float]:
    """Best time per thread count, the counts taking turns so that a busy spell
    of the machine does not fall on one of them only."""
    import gorvel

    grid = gorvel.Grid.from_pitch((side, side), 2.2 / side)
    out = np.zeros(grid.shape)
    best = {t: float("inf") for t in counts}
    for _ in range(repeats):
        for threads in counts:
            start = time.perf_counter()
            gorvel.circle(grid, CENTRE, RADIUS, out=out, threads=threads)
            best[threads] = min(best[threads], time.perf_counter() - start)
    return best


if __name__ == "__main__":
    main()
