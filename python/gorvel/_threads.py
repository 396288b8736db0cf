"""How many threads a call gets: the process's CPUs by default, a checked count otherwise."""

from __future__ import annotations

import os
import time

from . import _checks

# More threads than this buys nothing on any machine gorvel runs on, and a
# typo such as threads=10**6 should not try to start a million threads.
MAX_THREADS = 1024


def default_threads() -> int:
    """The CPUs this process may run on, as the system said at most a second ago."""
    global _cpus
    count, read_at = _cpus
    # In integer nanoseconds: time.monotonic() divides, which raises the caller's inexact flag.
    now = time.monotonic_ns()
    if read_at is not None and now - read_at < _CPUS_KEPT_NS:
        return count
    try:
        count = len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        count = os.cpu_count() or 1
    _cpus = (count, now)
    return count


# Asking the system costs about a microsecond, as much as the rest of a small
# call's checks, and a process's CPUs rarely change: the count is kept for a
# second (a changed affinity is seen within it; the threads never change a
# result), and a forked child asks again.
_CPUS_KEPT_NS = 1_000_000_000
_cpus: tuple[int, int | None] = (1, None)


def _forget_cpus() -> None:
    global _cpus
    _cpus = (1, None)


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_cpus)


def thread_count(threads: object) -> int:
    if threads is None:
        return min(default_threads(), MAX_THREADS)
    n = _checks.index("threads", threads)
    if not 1 <= n <= MAX_THREADS:
        raise ValueError(f"threads must be between 1 and {MAX_THREADS}, got {n}")
    return n


def threads_so_far(threads: object) -> int:
    """The threads of a call for work on the arguments checked before `threads`:
    thread_count's for None or a plain int it accepts, which run no caller code
    and cannot fail, else one (thread_count converts or refuses it in its turn)."""
    if threads is None or (type(threads) is int and 1 <= threads <= MAX_THREADS):
        return thread_count(threads)
    return 1
