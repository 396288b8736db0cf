"""Buffers, bit comparisons and seeded samples shared by the tests."""

import importlib.util
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from gorvel.shapes import circles, lines, polygon_masks, struts
# The batch functions on pixel records that the package calls: _gorvel on
# CPython 3.12, elsewhere the engine's copies of them (same names and arguments).
from gorvel.shapes._record import record_batches

# The shapes' Grid paths, with the engine's tiling options (band_rows, tile, stores) that the public calls keep.
GRID_PATHS = {"half_plane": lines.on_grid, "circle": circles.on_grid, "strut": struts.on_grid,
              "polygon_mask": polygon_masks.on_grid}

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Where the shared references and the C++ drivers (native/) live, and where subprocess scripts run.
TESTS = os.path.join(ROOT, "tests")

# Set by `make test-sanitize`: the modules under test are built with ASan + UBSan.
SANITIZED = bool(os.environ.get("GORVEL_SANITIZE"))

# Tests that must not share the machine with the rest of their suite run after
# it, one at a time (tools/run-suite): a Ctrl-C is sent half a second into a
# call that a loaded machine may not have started, and an address-space limit
# is set a little above what the process holds while its threads start.
serial = pytest.mark.serial


def needs_address_space_limit(test):
    """For tests that make allocations fail by lowering RLIMIT_AS."""
    return serial(pytest.mark.skipif(
        SANITIZED, reason="under the sanitizer an address-space limit breaks its allocator, "
                          "and its operator new aborts instead of throwing")(test))

# The batch tier that the build of _gorvel under test forces, or None when it
# chooses by the CPU (the engine: unless GORVEL_TIER names one).
if importlib.util.find_spec("_gorvel_tier") is not None:
    from _gorvel_tier import TIER as FORCED_TIER
else:
    FORCED_TIER = None

# Target flags of the vector tiers' translation units under src/geometry, as
# CMakeLists.txt gives them.
X86_TIER_SOURCES = {"simd/sse2.cpp": ["-msse2"], "simd/avx2.cpp": ["-mavx2"], "simd/avx512.cpp": ["-mavx512f"]}


def geometry_sources(arch, names=None):
    """(path, flags) of the geometry's translation units for a program built for `arch`, as
    CMakeLists.txt compiles them (`names`: the non-tier sources to take; default all of them)."""
    geometry = os.path.join(ROOT, "src", "geometry")
    if names is None:
        names = sorted(f for f in os.listdir(geometry) if f.endswith(".cpp"))
    units = [(os.path.join(geometry, name), []) for name in names]
    if arch in ("x86_64", "AMD64"):
        units += [(os.path.join(geometry, "simd", name), ["-DGORVEL_X86_TIERS"]) for name in ("dispatch.cpp", "tier.cpp")]
        units += [(os.path.join(geometry, name), flags) for name, flags in X86_TIER_SOURCES.items()]
    elif arch in ("aarch64", "arm64"):
        units += [(os.path.join(geometry, "simd", name), ["-DGORVEL_NEON_TIER"]) for name in ("dispatch.cpp", "tier.cpp")]
        units.append((os.path.join(geometry, "simd", "neon.cpp"), []))
    else:
        units += [(os.path.join(geometry, "simd", name), []) for name in ("dispatch.cpp", "tier.cpp")]
    return units


def build_program(compiler, exe, programs, arch, flags=(), names=None, tier=None, link=()):
    """Compile test programs (paths under tests/native) with the geometry for `arch` and link them to `exe`.

    Every unit gets `flags` and -ffp-contract=off, the tier units their own target
    flags, and the dispatch the forced `tier`, if any."""
    exe = str(exe)
    work = exe + ".objects"
    os.makedirs(work, exist_ok=True)
    common = ["-std=c++17", "-ffp-contract=off", *flags, "-I", os.path.join(ROOT, "src")]
    if tier:
        common.append(f"-DGORVEL_TIER_{tier.upper()}")
    units = [(path, []) for path in programs] + geometry_sources(arch, names)
    objects, jobs = [], []
    for i, (source, own) in enumerate(units):
        objects.append(os.path.join(work, f"{i}.o"))
        jobs.append(subprocess.Popen([compiler, *common, *own, "-c", source, "-o", objects[-1]]))
    if not all(job.wait() == 0 for job in jobs):
        raise RuntimeError(f"compiling the test program {os.path.basename(exe)} with {compiler} failed")
    subprocess.run([compiler, *flags, *link, *objects, "-o", exe], check=True)
    return exe

PIXEL = ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")
LINE = ("line_u", "line_v", "sin_theta", "cos_theta")
JAC = ("dudx", "dudy", "dvdx", "dvdy")

# The pixel at the origin of both planes, with the identity Jacobian (s = 1).
IDENTITY = dict(u=0.0, v=0.0, x=0.0, y=0.0, dudx=1.0, dudy=0.0, dvdx=0.0, dvdy=1.0)

SPECIALS = np.array([
    0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, 0.1,
    np.inf, -np.inf, np.nan,
    5e-324, -5e-324, 2.2250738585072014e-308,  # subnormal and smallest normal
    1e-160, 1e160,                              # squares underflow / overflow
    1e-300, 1e300, 1.7976931348623157e308,
    4096.5, 1e16,
])


def addr(a):
    """Buffer address of a C-contiguous array the caller keeps alive."""
    assert a.flags.c_contiguous
    return a.ctypes.data


def f64(values):
    return np.ascontiguousarray(values, dtype=np.float64)


def identity_pixels(rows):
    """Pixel arrays, one element per row: the identity pixel with that row's overrides."""
    return {k: f64([row.get(k, IDENTITY[k]) for row in rows]) for k in PIXEL}


def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


def assert_same_bits(actual, expected, inputs=None):
    """Equal bit patterns element by element; reports the first mismatches."""
    a, e = bits(actual), bits(expected)
    assert a.shape == e.shape
    bad = np.flatnonzero(a != e)
    if bad.size:
        lines = []
        for i in bad[:5]:
            where = ""
            if inputs is not None:
                where = " inputs " + ", ".join(f"{k}={float(v[i])!r}" for k, v in inputs.items())
            lines.append(f"[{i}] got {float(np.asarray(actual).flat[i])!r} "
                         f"want {float(np.asarray(expected).flat[i])!r}{where}")
        raise AssertionError(f"{bad.size} of {a.size} elements differ:\n" + "\n".join(lines))


def sprinkle(rng, arrays, rate):
    """Replace a fraction `rate` of every array's elements by special values."""
    for a in arrays.values():
        hit = rng.random(a.size) < rate
        a[hit] = rng.choice(SPECIALS, hit.sum())


def pixel_sample(rng, n):
    """Pixels with ordinary, mirrored, rotated, tiny, huge and singular Jacobians."""
    scale = 2.0 ** rng.integers(-6, 7, n) * rng.uniform(0.5, 1.5, n)
    angle = rng.uniform(-np.pi, np.pi, n)
    shear = rng.uniform(-0.5, 0.5, n) * (rng.random(n) < 0.5)
    mirror = np.where(rng.random(n) < 0.3, -1.0, 1.0)
    c, s = np.cos(angle), np.sin(angle)
    p = {
        "u": rng.uniform(-50, 50, n),
        "v": rng.uniform(-50, 50, n),
        "x": np.where(rng.random(n) < 0.5, rng.integers(-5000, 5000, n).astype(float),
                      rng.uniform(-1e6, 1e6, n)),
        "y": np.where(rng.random(n) < 0.5, rng.integers(-5000, 5000, n).astype(float),
                      rng.uniform(-1e6, 1e6, n)),
        "dudx": scale * c,
        "dudy": scale * (-s + shear),
        "dvdx": scale * s * mirror,
        "dvdy": scale * c * mirror,
    }
    # Singular Jacobians: rank one, and zero.
    rank1 = rng.random(n) < 0.05
    p["dvdx"][rank1] = p["dudx"][rank1] * 2.0
    p["dvdy"][rank1] = p["dudy"][rank1] * 2.0
    zero = rng.random(n) < 0.02
    for k in ("dudx", "dudy", "dvdx", "dvdy"):
        p[k][zero] = 0.0
    return p


def footprint_point(p, dx, dy):
    """The shape-plane point at grid offset (dx, dy) from each pixel centre."""
    return (p["u"] + p["dudx"] * dx + p["dudy"] * dy,
            p["v"] + p["dvdx"] * dx + p["dvdy"] * dy)


def line_sample(rng, p):
    """Lines near each pixel of p: random ones, and ones through corners and along sides."""
    n = p["u"].size
    angle = rng.uniform(-np.pi, np.pi, n)
    # Axis-aligned and diagonal directions are exactly representable for sides and corners.
    axis = rng.random(n) < 0.3
    angle[axis] = rng.integers(-4, 4, axis.sum()) * (np.pi / 4)
    length = np.where(rng.random(n) < 0.3, 2.0 ** rng.integers(-3, 4, n), 1.0)
    line = {
        "sin_theta": np.sin(angle) * length,
        "cos_theta": np.cos(angle) * length,
    }
    offsets = np.array([-0.5, 0.0, 0.5])
    dx = np.where(rng.random(n) < 0.4, rng.choice(offsets, n), rng.uniform(-1.0, 1.0, n))
    dy = np.where(rng.random(n) < 0.4, rng.choice(offsets, n), rng.uniform(-1.0, 1.0, n))
    line["line_u"], line["line_v"] = footprint_point(p, dx, dy)
    zero = rng.random(n) < 0.02
    line["sin_theta"][zero] = 0.0
    line["cos_theta"][zero] = 0.0
    return {k: line[k] for k in LINE}


_EVERY_MODE = """
import ctypes
import platform
import numpy as np
import gorvel

libm = ctypes.CDLL("libm.so.6")
FE_INVALID, FE_DIVBYZERO = 0x01, 0x04
FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO = 0x400, 0x800, 0xC00
# Arguments are made before any mode changes: Python's own arithmetic follows the mode.
{setup}
want = [call(1).view(np.uint64) for call in calls]
modes = [("rounding up", lambda: libm.fesetround(FE_UPWARD)),
         ("rounding down", lambda: libm.fesetround(FE_DOWNWARD)),
         ("rounding toward zero", lambda: libm.fesetround(FE_TOWARDZERO)),
         ("traps", lambda: libm.feenableexcept(FE_INVALID | FE_DIVBYZERO))]
fp_mode = {fp_mode!r}
state = lambda: (libm.fegetround(), libm.fegetexcept())
if fp_mode:
    # The whole control and status register, and the modes libm cannot set: flush-to-zero
    # with denormals-are-zero, every sticky flag raised, and traps with them.
    fp = ctypes.CDLL(fp_mode)
    fp.fp_state.restype = ctypes.c_ulonglong
    fp.fp_apply.argtypes = [ctypes.c_char_p]
    state = fp.fp_state
    def apply(*changes):
        def set_mode():
            for change in changes:
                assert fp.fp_apply(change) == 0, change
        return set_mode
    modes += [("flush", apply(b"flush")), ("flags", apply(b"flags")),
              ("traps, flush and rounding toward zero", apply(b"traps", b"towardzero", b"flush"))]
# `loose_calls` (optional) run code of other libraries too (dask's scheduler), whose own
# arithmetic may raise sticky flags: for them only the control part must stay the same.
loose = globals().get("loose_calls", [])
status = (0x3F if platform.machine() in ("x86_64", "AMD64") else 0xFFFFFFFF) if fp_mode else 0
control = lambda: state() & ~status if fp_mode else state()
want += [call(1).view(np.uint64) for call in loose]
for name, set_mode in modes:
    got = []
    set_mode()
    try:
        for call, read in [(c, state) for c in calls] + [(c, control) for c in loose]:
            for threads in (1, 3):
                before = read()
                got.append(call(threads).view(np.uint64))
                after = read()
                assert before == after, (name, len(got) // 2, before, after)
    finally:
        libm.fesetround(0)
        libm.fedisableexcept(FE_INVALID | FE_DIVBYZERO)
        if fp_mode:
            fp.fp_reset()
    for k, g in enumerate(got):
        assert np.array_equal(g, want[k // 2]), (name, k)
print("same")
"""


def assert_same_in_every_fp_mode(setup, fp_mode=None):
    """`setup` (Python source) defines `calls`, functions of a thread count returning float64 arrays.

    In a subprocess (unmasked traps would kill it with SIGFPE), each call is made
    in the default mode and again under each non-default rounding mode and with
    traps unmasked, on 1 and 3 threads: the bits must not change, nor the
    caller's mode.  With `fp_mode` (the path of tests/native/fp_mode.cpp built)
    also under flush-to-zero with denormals-are-zero and with every sticky flag
    raised, comparing the caller's whole control and status register."""
    script = _EVERY_MODE.format(setup=textwrap.dedent(setup).strip(), fp_mode=fp_mode)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert run.stdout.strip() == "same", (run.returncode, run.stderr)


def interrupt(script):
    """Run `script` in a subprocess, send SIGINT half a second after it prints "started".

    The script is expected to catch KeyboardInterrupt, print what it reports and
    exit with status 3; returns its output after "started"."""
    run = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    try:
        assert run.stdout.readline().strip() == "started"
        time.sleep(0.5)
        run.send_signal(signal.SIGINT)
        # Only a guard against a hang: a loaded machine can take seconds to answer.
        stdout, stderr = run.communicate(timeout=60)
    finally:
        run.kill()
    assert run.returncode == 3, stderr
    return stdout
