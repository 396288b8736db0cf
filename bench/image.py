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

Then every shape (half-plane with one line and with a line per pixel, circle,
strut) on the first side, into a reused output, in interleaved rounds:

  record        the raw _gorvel batch on a prebuilt Pixels.affine record
  grid, 1       the grid path on one engine thread (it generates the record)
  grid, all     the grid path on every thread, against the engine's fill of
                the same output on every thread (the bound of writing it)

and the grid path's time and scaling per shape on 1, 2, 4, 8 and every thread
next to the fill's on as many threads, each with stores through the caches
and with streaming stores (which write whole lines without reading them
first; the engine chooses them for large outputs).

Then small calls on every thread (256 x 256), where waking the workers costs
as much as the work: the wake-up itself (the delay until the first and the
last worker is at work, _engine.wake_delays, with the workers awake and after
they have gone to sleep), and every shape on one thread against every thread: the fourth call in a
row (a loop of calls: the workers awake), the first after a pause of a few
milliseconds (the workers asleep) and the second after it.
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
from machine import cpu_model as cpu_name
from machine import load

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




def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sides", type=int, nargs="+", default=[4096, 16384])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--shapes-only", action="store_true", help="only the table of every shape")
    parser.add_argument("--small-only", action="store_true", help="only the small calls on every thread")
    parser.add_argument("--small-side", type=int, default=256)
    parser.add_argument("--case", help=argparse.SUPPRESS)
    parser.add_argument("--side", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--threads", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.case:
        print(json.dumps(run_case(args.case, args.side, args.threads, args.repeats)))
        return

    from gorvel import _engine

    n = cpus()
    mib = 2**20
    counts = sorted({t for t in (1, 2, 4, 8, n) if t <= n})
    print(f"{n} CPUs available ({cpu_name()}), the engine's batches on the {_engine.tier()} tier, "
          f"load average {load()}")
    if args.shapes_only:
        shapes(args.sides[0], counts, args.repeats)
        print(f"\nload average at the end {load()}")
        return
    if args.small_only:
        small_calls(args.small_side, n, max(args.repeats, 25))
        print(f"\nload average at the end {load()}")
        return
    print(f"circle on square images, best of {args.repeats}")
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
    best = scaling(side, counts, args.repeats)
    print(f"\nscaling of the grid path, {side} x {side} circle into a reused output "
          f"(thread counts interleaved, best of {args.repeats})")
    print(f"  {'threads':>7} {'ms':>9} {'speed-up':>9} {'per thread':>10}")
    for threads in counts:
        speed_up = best[1] / best[threads]
        print(f"  {threads:7d} {best[threads] * 1e3:9.1f} {speed_up:8.2f}x {speed_up / threads:10.2f}")
    shapes(side, counts, args.repeats)
    small_calls(args.small_side, n, max(args.repeats, 25))
    print(f"\nload average at the end {load()}")


def shape_calls(side: int):
    """name: (the raw _gorvel batch on its prebuilt record into out, the grid call on `threads`
    into out with the stores asked for), with out a reused output; the engine's fill of out on
    `threads` with the stores asked for; and what must stay alive for the calls."""
    import _gorvel
    import gorvel
    from gorvel import _engine
    from gorvel.shapes import _on_grid, circles, lines, struts

    grid = gorvel.Grid.from_pitch((side, side), 2.2 / side).rotated(0.1)
    p = grid.pixels()
    n = side * side
    out = np.zeros(grid.shape)
    o = out.ctypes.data
    a = {k: getattr(p, k).ctypes.data for k in ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")}
    pix = [a[k] for k in ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")]
    jac = [a[k] for k in ("dudx", "dudy", "dvdx", "dvdy")]
    rng = np.random.default_rng(0)
    t = rng.uniform(-np.pi, np.pi, grid.shape)
    per_pixel = gorvel.Line(p.u + 0.3 * 2.2 / side, p.v - 0.2 * 2.2 / side, np.sin(t), np.cos(t))
    lines = [np.ascontiguousarray(c) for c in per_pixel]
    line_addresses = [c.ctypes.data for c in lines]
    line = gorvel.Line(0.1, -0.2, 0.6, 0.8)
    edge = gorvel.Line.from_angle(0.0, 0.0, 0.3)
    edge2 = edge.offset(3 * 2.2 / side)  # three pitches wide: a spider arm
    # The package's grid path (what gorvel.circle(grid, ...) calls), which takes the stores.
    calls = {
        "half_plane": (lambda: _gorvel.pixel_frac(*map(float, line), *pix, o, n),
                       lambda k, s: lines.on_grid(grid, line, out=out, threads=k, stores=s)),
        "half_plane per pixel": (lambda: _gorvel.pixel_frac(*line_addresses, *pix, o, n),
                                 lambda k, s: lines.on_grid(grid, per_pixel, out=out, threads=k, stores=s)),
        "circle": (lambda: _gorvel.enclosed_circle(a["x"], a["y"], a["u"], a["v"], *CENTRE, RADIUS, *jac, o, n),
                   lambda k, s: circles.on_grid(grid, CENTRE, RADIUS, out=out, threads=k, stores=s)),
        "strut": (lambda: _gorvel.enclosed_strut(a["x"], a["y"], a["u"], a["v"], 2.0, *map(float, edge),
                                                 *map(float, edge2), *jac, o, n),
                  lambda k, s: struts.on_grid(grid, 2.0, edge, edge2, out=out, threads=k, stores=s)),
    }
    codes = _on_grid.STORES

    def fill(k, s):
        _engine.fill(rows=side, cols=side, value=1.0, out=o, threads=k, stores=codes[s])
    return calls, fill, (p, lines)


STORES = ("cached", "streaming")


def shapes(side: int, counts: list[int], repeats: int) -> None:
    """Every shape against its prebuilt record on one thread, against the write bound on all
    threads, and its scaling, with each kind of stores; the cases take turns, round by round,
    each keeps its best."""
    calls, fill, keep = shape_calls(side)
    n = counts[-1]
    kinds = ("auto",) + STORES
    cases = {("fill", k, s): (lambda k=k, s=s: fill(k, s)) for k in counts for s in kinds}
    for name, (record, grid) in calls.items():
        cases[(name, "record")] = record
        cases.update({(name, k, s): (lambda grid=grid, k=k, s=s: grid(k, s)) for k in counts for s in kinds
                      if s != "auto" or k in (1, n)})
    best = {key: float("inf") for key in cases}
    for _ in range(repeats):
        for key, call in cases.items():
            start = time.perf_counter()
            call()
            best[key] = min(best[key], time.perf_counter() - start)
    del keep
    mib = side * side * 8 / 2**20
    print(f"\nevery shape on a {side} x {side} grid into a reused output of {mib:.0f} MiB, the stores the engine "
          f"chooses (interleaved, best of {repeats})")
    print(f"  {'shape':22} {'record ms':>9} {'1 thread':>9} {'vs record':>9} {f'{n} threads':>10} "
          f"{'vs fill':>8}")
    for name in calls:
        record, one, many = best[(name, "record")], best[(name, 1, "auto")], best[(name, n, "auto")]
        print(f"  {name:22} {record * 1e3:9.1f} {one * 1e3:9.1f} {one / record:8.2f}x {many * 1e3:10.1f} "
              f"{many / best[('fill', n, 'auto')]:7.2f}x")
    print(f"  {'fill (the write bound)':22} {'':9} {best[('fill', 1, 'auto')] * 1e3:9.1f} {'':9} "
          f"{best[('fill', n, 'auto')] * 1e3:10.1f}")
    rows = [("fill", s) for s in STORES] + [(name, s) for name in calls for s in STORES]
    head = f"  {'case':22} {'stores':10} " + " ".join(f"{k:>6}" for k in counts)
    print(f"\nthe write bound (the fill) and every shape by threads, through the caches and streaming: ms")
    print(head)
    for name, s in rows:
        print(f"  {name:22} {s:10} " + " ".join(f"{best[(name, k, s)] * 1e3:6.2f}" for k in counts))
    print("\nscaling per thread (speed-up over one thread with the same stores / threads)")
    print(head)
    for name, s in rows:
        print(f"  {name:22} {s:10} " + " ".join(f"{best[(name, 1, s)] / best[(name, k, s)] / k:6.2f}" for k in counts))
    print("\nagainst the bound on as many threads (time / the faster fill's time)")
    print(head)
    for name, s in rows[2:]:
        print(f"  {name:22} {s:10} " + " ".join(
            f"{best[(name, k, s)] / min(best[('fill', k, f)] for f in STORES):6.2f}" for k in counts))


PAUSE = 0.005  # seconds: far beyond the workers' spin before they sleep


def small_calls(side: int, n: int, repeats: int) -> None:
    """The wake-up's delays, then every shape on a small grid, one thread against n, back to back
    and after a pause; the cases take turns, each keeps its best and its median."""
    from gorvel import _engine

    def delays(pause):
        first, last = [], []
        for _ in range(repeats):
            if pause:
                time.sleep(PAUSE)
            d = [x for x in _engine.wake_delays(threads=n)[1:] if x == x]  # NaN: a worker that never came
            first.append(min(d))
            last.append(max(d))
        return np.median(first), np.median(last)

    _engine.wake_delays(threads=n)  # the pool's workers started
    print(f"\nwaking {n - 1} workers at once (median of {repeats}): us until the first, the last is at work")
    for name, pause in (("awake", False), (f"after {PAUSE * 1e3:.0f} ms asleep", True)):
        first, last = delays(pause)
        print(f"  {name:22} {first * 1e6:9.1f} {last * 1e6:9.1f}")

    calls, fill, keep = shape_calls(side)
    # When: the call timed is the fourth in a row (in a loop of calls, the workers awake), the
    # first after a pause (the workers asleep), or the second after a pause (the first woke them).
    whens = {"in a loop": (False, 3), "after a pause": (True, 0), "2nd after pause": (True, 1)}
    cases = {}
    for name, (_, grid) in list(calls.items()) + [("fill", (None, fill))]:
        for k in (1, n):
            for when in whens:
                cases[(name, k, when)] = lambda grid=grid, k=k: grid(k, "auto")
    times = {key: [] for key in cases}
    for _ in range(repeats):
        for key, call in cases.items():
            pause, before = whens[key[2]]
            if pause:
                time.sleep(PAUSE)
            for _ in range(before):
                call()
            start = time.perf_counter()
            call()
            times[key].append(time.perf_counter() - start)
    del keep
    print(f"\nsmall calls, {side} x {side} into a reused output, 1 thread against {n} "
          f"(interleaved, best and median of {repeats}, us)")
    print(f"  {'shape':22} {'when':15} {'1 thread':>9} {f'{n} threads':>10} {'ratio':>6} "
          f"{'median 1':>9} {f'median {n}':>10} {'ratio':>6}")
    for name in list(calls) + ["fill"]:
        for when in whens:
            one, many = times[(name, 1, when)], times[(name, n, when)]
            b1, bn, m1, mn = min(one), min(many), np.median(one), np.median(many)
            print(f"  {name:22} {when:15} {b1 * 1e6:9.1f} {bn * 1e6:10.1f} {bn / b1:6.2f} "
                  f"{m1 * 1e6:9.1f} {mn * 1e6:10.1f} {mn / m1:6.2f}")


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
