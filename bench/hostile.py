"""Hostile sizes: how the cost of a region grows with its size, and how soon Ctrl-C is answered.

Run with `make bench` (or `.venv/bin/python bench/hostile.py`). Every row is
timed in this one run, on one thread, for n = 100 and upwards by factors of
4 while the next call is expected to take under four times --cap seconds. The growth column is the exponent
between two successive sizes, log(t2 / t1) / log(n2 / n1): n log n from 1e3
to 4e3 reads about 1.17, and 2 x n log n (the target) about 1.67; the last
column says which rows stay within it.

- n overlapping discs: `area`, and `coverage` on a 256 x 256 grid;
- n tiny discs in one cell of a 4 x 4 grid (every disc crosses that cell);
- a jagged star of n vertices: `area`;
- `pupil = pupil - arm`, n times, then `coverage` on 64 x 64;
- alternating ``&`` and ``|`` of depth n: `area` and `boundary()`;
- right-nested differences of depth n: `area`;
- `RegularPolygon(n)`: `area`.

Then Ctrl-C: SIGINT sent into a long `coverage` of a region whose cells hold
thousands of arcs, and the time until KeyboardInterrupt reaches the caller.
"""

from __future__ import annotations

import argparse
import math
import os
import signal
import subprocess
import sys
import textwrap
import time

import gorvel
from machine import cpu_model, load

SMALL = gorvel.Grid.from_pitch((256, 256), 2.2 / 256)


def overlapping_discs(n):
    return gorvel.union([gorvel.Disc(0.5, (0.3 * math.cos(k), 0.3 * math.sin(k * 1.3))) for k in range(n)])


def tiny_discs_in_one_cell(n):
    return gorvel.union([gorvel.Disc(1e-3 + 1e-5 * k, (1e-4 * math.cos(k), 1e-4 * math.sin(k))) for k in range(n)])


def jagged_star(n):
    points = [((1.0 if k % 2 else 0.3 + 0.2 * math.sin(k)) * math.cos(2 * math.pi * k / n),
               (1.0 if k % 2 else 0.3 + 0.2 * math.sin(k)) * math.sin(2 * math.pi * k / n)) for k in range(n)]
    return gorvel.Polygon(points)


def chain_of_differences(n):
    pupil = gorvel.Disc(1.0)
    for k in range(n):
        pupil = pupil - gorvel.Band((0.0, 0.0), (math.cos(k), math.sin(k)), 1e-4)
    return pupil


def alternating(n):
    region = gorvel.Disc(1.0)
    for k in range(n):
        other = gorvel.Disc(0.9 + 0.1 * math.sin(k), (0.01 * math.cos(k), 0.0))
        region = (region & other) if k % 2 else (region | other)
    return region


def right_nested(n):
    region = gorvel.Disc(0.01)
    for k in range(n):
        region = gorvel.Disc(0.02 + 1e-4 * k) - region
    return region


ROWS = [
    ("overlapping discs: area", overlapping_discs, lambda r: r.area),
    ("overlapping discs: coverage 256^2", overlapping_discs, lambda r: gorvel.coverage(SMALL, r, threads=1)),
    ("tiny discs in one cell: coverage 4^2", tiny_discs_in_one_cell,
     lambda r: gorvel.coverage(gorvel.Grid.from_pitch((4, 4), 0.01), r, threads=1)),
    ("jagged star: area", jagged_star, lambda r: r.area),
    ("pupil = pupil - arm: build, coverage 64^2", None,
     lambda n: gorvel.coverage(gorvel.Grid.from_pitch((64, 64), 2.2 / 64), chain_of_differences(n), threads=1)),
    ("alternating & and |: area", alternating, lambda r: r.area),
    ("alternating & and |: boundary()", alternating, lambda r: r.boundary()),
    ("right-nested differences: area", right_nested, lambda r: r.area),
    ("RegularPolygon(n): area", lambda n: gorvel.RegularPolygon(n, 1.0), lambda r: r.area),
]


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def growth_row(label, build, measure, cap, largest):
    sizes, times = [], []
    n = 100
    while n <= largest:
        if build is None:
            t = timed(lambda: measure(n))
        else:
            region = build(n)
            t = timed(lambda: measure(region))
        sizes.append(n)
        times.append(t)
        # The next size's time, guessed from the growth so far: a row stops before a call far past the cap.
        last = math.log(t / max(times[-2], 1e-9)) / math.log(4) if len(times) > 1 else 1.0
        if t > cap or t * 4 ** max(last, 1.0) > 4 * cap:
            break
        n *= 4
    exponents = [math.log(times[k + 1] / max(times[k], 1e-9)) / math.log(sizes[k + 1] / sizes[k])
                 for k in range(len(sizes) - 1)]
    worst = max(exponents[1:], default=exponents[0] if exponents else 0.0)  # n = 100 is mostly fixed cost
    within = "yes" if worst <= 1.67 else "no"
    cells = "  ".join(f"{n:>7}: {t * 1e3:9.1f} ms" for n, t in zip(sizes, times))
    print(f"  {label:44s} growth {worst:4.2f}  within 2x n log n: {within:3s}  {cells}")


INTERRUPTED = """
import sys, time, numpy as np, gorvel
g = gorvel.Grid.from_pitch((2048, 2048), 2.2 / 2048)
region = gorvel.union([gorvel.Disc(1e-3 + 1e-6 * k, (0.0, 0.0)) for k in range(3000)]) | gorvel.Disc(1.0)
print("started", flush=True)
try:
    while True:
        gorvel.coverage(g, region, threads=1)
except KeyboardInterrupt:
    print(time.perf_counter(), flush=True)
"""


def ctrl_c_latency():
    run = subprocess.Popen([sys.executable, "-c", textwrap.dedent(INTERRUPTED)], stdout=subprocess.PIPE, text=True)
    try:
        assert run.stdout.readline().strip() == "started"
        time.sleep(1.0)
        sent = time.perf_counter()
        run.send_signal(signal.SIGINT)
        answered = float(run.stdout.readline())
        run.wait(timeout=60)
    finally:
        run.kill()
    # perf_counter is CLOCK_MONOTONIC, shared by the two processes.
    print(f"  Ctrl-C in a cell of 3 000 arcs, 2048^2 on one thread: answered after {(answered - sent) * 1e3:.1f} ms "
          f"(target 50 ms)")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cap", type=float, default=3.0, help="stop a row after a call of this many seconds")
    parser.add_argument("--largest", type=int, default=409600, help="the largest n tried")
    args = parser.parse_args(argv)
    print(f"hostile sizes on {cpu_model()}, {os.cpu_count()} CPUs, load {load()}")
    for label, build, measure in ROWS:
        growth_row(label, build, measure, args.cap, args.largest)
    ctrl_c_latency()
    return 0


if __name__ == "__main__":
    sys.exit(main())
