"""What the out-of-memory checks share; their subprocess scripts import it (run with cwd=tests).

An allocation is made to fail by lowering RLIMIT_AS a little above what the
process holds; the comb's rows through its teeth cross two edges per tooth,
so one such row needs a crossing list of 4 million entries (32 MiB)."""

import resource

import numpy as np


def comb(teeth, low=1.0):
    """A comb ring (xs, ys): teeth of height 2 rising from a base at `low`, above the row y = 0."""
    xs = np.empty(2 * teeth + 3)
    ys = np.empty(2 * teeth + 3)
    xs[0] = ys[0] = 0.0
    xs[1:-2:2] = np.arange(teeth); ys[1:-2:2] = 2.0
    xs[2:-2:2] = np.arange(teeth) + 0.5; ys[2:-2:2] = low
    xs[-2:] = teeth; ys[-2:] = (2.0, 0.0)
    return xs, ys


def process_memory(key="VmSize:"):
    """A line of /proc/self/status in bytes: VmSize (now) or VmPeak (the most so far)."""
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key)) * 1024


def limit_address_space(headroom, key="VmSize:"):
    """Allow `headroom` bytes of address space beyond the process's `key` figure."""
    limit = process_memory(key) + headroom
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
