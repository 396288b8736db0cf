"""What the bench scripts share: the machine they ran on, best-of timing, the memory bound."""

from __future__ import annotations

import os
import platform
import time

import numpy as np


def cpu_model() -> str:
    """The CPU's model name, as the kernel reports it (the platform's guess elsewhere)."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine() or "unknown CPU"


def load() -> str:
    """The machine's load averages over 1, 5 and 15 minutes: above its CPU count, other work takes
    CPUs from the threads timed, and the many-thread figures suffer first."""
    try:
        return " ".join(f"{x:.1f}" for x in os.getloadavg())
    except OSError:
        return "unknown"


def best_of(repeats, call):
    """The shortest of `repeats` timed calls (seconds) and the last call's result."""
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return min(times), result


def fresh_fill(size, threads):
    """A call that fills a fresh size x size output with a constant on `threads` threads."""
    from gorvel import _engine

    def fill():
        out = np.empty((size, size))
        _engine.fill(rows=size, cols=size, value=1.0, out=out.ctypes.data, threads=threads)
        return out
    return fill


def fill_bound(size, threads, repeats):
    """The memory bound: the best of `repeats` calls of fresh_fill."""
    return best_of(repeats, fresh_fill(size, threads))[0]
