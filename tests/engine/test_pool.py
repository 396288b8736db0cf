"""The engine's worker pool: kept between calls, across fork, at exit, under thread limits.

Each check runs in a fresh interpreter, so that it sees the pool from its
start and a hang shows as a timeout instead of stopping the suite."""

import os
import subprocess
import sys
import textwrap

import numpy as np

import gorvel
from helpers import TESTS, assert_same_bits, needs_address_space_limit, serial


# The pool's workers after a call on 16 threads: 15, or one per CPU of the process besides the caller.
KEPT = min(15, len(os.sched_getaffinity(0)) - 1)

# Every script starts with a grid big enough for 16 threads, its circle on one thread and a count of
# the process's threads.
PREAMBLE = f"""
import os, sys, threading
import numpy as np
import gorvel

KEPT = {KEPT}

grid = gorvel.Grid.from_pitch((1024, 1024), 2.2 / 1024).rotated(0.2)
want = gorvel.circle(grid, (0.1, 0.0), 1.0, threads=1)

def same(threads, **kw):
    got = gorvel.circle(grid, (0.1, 0.0), 1.0, threads=threads, **kw)
    return bool((got.view(np.uint64) == want.view(np.uint64)).all())

def tasks():
    return len(os.listdir("/proc/self/task"))

"""


def run(script, timeout=60):
    """The script's output lines; it must exit with status 0 within `timeout` seconds."""
    done = subprocess.run([sys.executable, "-c", PREAMBLE + textwrap.dedent(script)], capture_output=True,
                          text=True, timeout=timeout, cwd=TESTS)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def test_one_pool_serves_every_call_and_thread_count():
    out = run("""
        base = tasks()
        print(same(16), tasks() - base)        # the pool keeps 15 workers, or one per CPU
        counts = set()
        for threads in [16, 3, 8, 1, 16, 2] * 5:
            counts.add((same(threads), tasks() - base))
        print(counts == {(True, KEPT)})
    """)
    assert out == ["True", str(KEPT), "True"]


def test_a_forked_child_gets_a_working_pool():
    out = run("""
        import warnings
        warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a process with threads
        print(same(8))
        pid = os.fork()
        if pid == 0:
            os._exit(0 if same(8) and same(16) and tasks() == 1 + KEPT else 1)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status), same(8))
    """)
    assert out == ["True", "0", "True"]


def test_the_default_thread_count_follows_the_cpus_of_a_forked_child():
    """The count of CPUs is kept between calls, and a child that runs on fewer asks again."""
    out = run("""
        import warnings
        from gorvel._threads import thread_count
        warnings.simplefilter("ignore", DeprecationWarning)  # fork() of a process with threads
        cpus = sorted(os.sched_getaffinity(0))
        print(thread_count(None) == min(len(cpus), 1024))
        pid = os.fork()
        if pid == 0:
            os.sched_setaffinity(0, cpus[:1])
            os._exit(0 if thread_count(None) == 1 and same(None) else 1)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status))
    """)
    assert out == ["True", "0"]


def test_calls_from_many_interpreter_threads_at_once():
    out = run("""
        from concurrent.futures import ThreadPoolExecutor
        shapes = [((64, 64), 1), ((512, 300), 4), ((300, 200), 16), ((1000, 700), 8)]
        grids = [gorvel.Grid.from_pitch(s, 2.0 / s[1]) for s, _ in shapes]
        wants = [gorvel.circle(g, (0.0, 0.1), 0.9, threads=1).view(np.uint64) for g in grids]

        def calls(k):
            g, (_, threads), w = grids[k % 4], shapes[k % 4], wants[k % 4]
            return all((gorvel.circle(g, (0.0, 0.1), 0.9, threads=threads).view(np.uint64) == w).all()
                       for _ in range(20))

        with ThreadPoolExecutor(12) as pool:
            print(all(pool.map(calls, range(48))))
    """)
    assert out == ["True"]


def test_interpreter_exit_with_the_pool_alive():
    """At exit with workers asleep, and with a daemon thread's call still at work."""
    out = run("""
        print(same(16))
        big = gorvel.Grid.from_pitch((4096, 4096), 2.2 / 4096)
        def forever():
            while True:
                gorvel.circle(big, (0.0, 0.0), 1.0, threads=8)
        threading.Thread(target=forever, daemon=True).start()
        threading.Event().wait(0.2)
        print("exit")
    """, timeout=30)
    assert out == ["True", "exit"]


@needs_address_space_limit
def test_threads_that_cannot_start_leave_the_call_to_the_threads_it_has():
    """No room for a thread's stack: the call runs on the calling thread, and
    calls after the limit is lifted get their threads."""
    out = run("""
        import resource
        from memory_limit import process_memory
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        out = np.empty_like(want)
        base = tasks()
        # Room for the call's own memory, not for an 8 MiB thread stack.
        resource.setrlimit(resource.RLIMIT_AS, (process_memory() + 6 * 2**20, hard))
        print(same(16, out=out), same(4, out=out), tasks() - base)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(same(16), tasks() - base)
    """)
    assert out == ["True", "True", "0", "True", str(KEPT)]


@needs_address_space_limit
def test_a_call_runs_on_one_thread_per_cpu_at_most():
    """A thread count far above the CPUs starts no more threads than the CPUs, which would hold their
    stacks and malloc arenas for the rest of the process: under an address-space limit the memory
    that the call leaves is still there for the next allocation."""
    out = run("""
        from memory_limit import limit_address_space
        base = tasks()
        print(same(16))
        # Room for 256 thread stacks of 8 MiB; the pool's workers may still take a malloc arena
        # (64 MiB of address space) each in the call, up to 14 x 64 MiB.
        limit_address_space(2**31)
        print(same(1024), tasks() - base == KEPT)
        big = np.ones(2**26)  # 512 MiB, which 64 stacks would hold
        print(same(1024), same(4))
    """, timeout=120)
    assert out == ["True", "True", "True", "True", "True"]


@serial
def test_sleeping_workers_are_woken_only_for_a_call_that_pays_for_it():
    """After a pause the workers sleep: a call far shorter than a wake-up leaves them asleep
    (it runs on its own thread, however many it asked for), a long one wakes them."""
    out = run("""
        import time
        from gorvel import _engine

        me = threading.get_native_id()

        def sleeps():
            # Each wake-up of a worker ends in one more voluntary switch when it sleeps again.
            total = 0
            for task in os.listdir("/proc/self/task"):
                if int(task) != me:
                    with open(f"/proc/self/task/{task}/status") as f:
                        total += next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt"))
            return total

        def woken(call):
            time.sleep(0.05)  # the workers asleep
            before = sleeps()
            call()
            time.sleep(0.05)  # and asleep again
            return sleeps() - before

        print(len(_engine.wake_delays(threads=16)))  # the bench's probe starts the pool's workers
        out = np.empty((128, 128))
        small = [woken(lambda: _engine.fill(rows=128, cols=128, value=1.0, out=out.ctypes.data, threads=16))
                 for _ in range(9)]
        # A call whose own thread is paused (a loaded machine) may wake a worker;
        # most do not (without the rule, every one of them woke some).
        print(small.count(0) >= 5)
        big = gorvel.Grid.from_pitch((4096, 4096), 2.2 / 4096)
        print(woken(lambda: gorvel.circle(big, (0.0, 0.0), 1.0, threads=16)) > 0)
    """)
    assert out == ["16", "True", "True"]


def test_results_do_not_depend_on_the_threads():
    grid = gorvel.Grid.from_pitch((301, 203), 2.2 / 256).rotated(0.4)
    t = np.linspace(0, 2 * np.pi, 1001)[:-1]
    rings = [np.stack([np.cos(t), 0.8 * np.sin(3 * t)], axis=1)]
    one = [gorvel.circle(grid, (0.1, 0.0), 1.0, threads=1),
           gorvel.polygon_mask(np.cos(t), np.sin(3 * t), grid, threads=1).astype(float),
           gorvel.polygon(grid, rings, threads=1)]
    for threads in (2, 7, 16):
        many = [gorvel.circle(grid, (0.1, 0.0), 1.0, threads=threads),
                gorvel.polygon_mask(np.cos(t), np.sin(3 * t), grid, threads=threads).astype(float),
                gorvel.polygon(grid, rings, threads=threads)]
        for a, b in zip(many, one):
            assert_same_bits(a, b)
