"""Results and the caller's floating-point mode do not depend on that mode.

Every _gorvel call is made once in the default environment (and checked
against the reference there), then again with the caller's thread in each
other mode: rounding up, down or toward zero, flush-to-zero with
denormals-are-zero, all sticky flags raised, invalid and divide-by-zero traps
unmasked.  Results must keep their bits, and the caller's whole control and
status register must read the same after the call as before it.

Between setting a mode and resetting the default the test runs no Python or
numpy arithmetic: the interpreter would compute in that mode too, and with
traps unmasked a NaN would kill it.
"""

import ctypes
import json
import math
import os
import platform
import shutil
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _gorvel
import reference
from helpers import TESTS, JAC, LINE, PIXEL, SANITIZED, SPECIALS, addr, needs_address_space_limit, assert_same_bits, f64, line_sample, pixel_sample


# Changes applied together on top of the default, in-process.
MODES = ["upward", "downward", "towardzero", "flush", "flags", "upward+flush", "downward+flags"]
# A trap would be SIGFPE, so these run in a subprocess.
TRAP_MODES = ["traps", "traps+towardzero+flush"]

# x86-64's denormal-operand flag (MXCSR bit 1) is raised by any comparison of a
# subnormal double, and the binding library compares each converted double
# argument before the native function (and its guard) is entered; see
# test_converting_a_subnormal_argument_raises_the_denormal_flag.  AArch64's
# input-denormal flag (FPSR bit 7) is raised so when the caller flushes to zero.
X86_64 = platform.machine() in ("x86_64", "AMD64")
DENORMAL_FLAG = 0x2 if X86_64 else 0x80 if platform.machine() in ("aarch64", "arm64") else 0


def subnormal_scalar(args):
    return any(isinstance(a, float) and 0.0 < abs(a) < 2.2250738585072014e-308 for a in args)


def build_fp_mode(directory):
    compiler = shutil.which(os.environ.get("CXX", "g++"))
    if compiler is None:
        pytest.skip("no C++ compiler to build the floating-point mode helper")
    lib = os.path.join(str(directory), "libfp_mode.so")
    subprocess.run([compiler, "-std=c++17", "-O2", "-shared", "-fPIC",
                    os.path.join(TESTS, "native", "fp_mode.cpp"), "-o", lib], check=True)
    return lib


def load_fp_mode(path):
    lib = ctypes.CDLL(path)
    lib.fp_state.restype = ctypes.c_ulonglong
    lib.fp_apply.argtypes = [ctypes.c_char_p]
    lib.fp_divide.restype = ctypes.c_double
    lib.fp_divide.argtypes = [ctypes.c_double, ctypes.c_double]
    return lib


@pytest.fixture(scope="module")
def fp_mode_path(tmp_path_factory):
    return build_fp_mode(tmp_path_factory.mktemp("fp_mode"))


@pytest.fixture(scope="module")
def fp(fp_mode_path):
    return load_fp_mode(fp_mode_path)


# ---- the fixture of calls: every function, specials and singular Jacobians


def pixel_fixture(n=3000, seed=81):
    """Pixels around a circle of radius 20 and lines through them, with specials."""
    rng = np.random.default_rng(seed)
    p = pixel_sample(rng, n)
    rho = 20.0 + rng.uniform(-3.0, 3.0, n)
    phi = rng.uniform(-np.pi, np.pi, n)
    p["u"], p["v"] = rho * np.cos(phi), rho * np.sin(phi)
    p.update(line_sample(rng, p))
    # Results near the subnormal range: a Jacobian and a line scaled down together.
    tiny = rng.random(n) < 0.1
    for k in JAC + ("u", "v", "line_u", "line_v"):
        p[k][tiny] *= 2.0 ** -1060
    for a in p.values():
        hit = rng.random(n) < 0.08
        a[hit] = rng.choice(SPECIALS, hit.sum())
    return {k: f64(v) for k, v in p.items()}


LINES = [(0.3, -0.2, 0.6, 0.8), (20.0, 1e-310, 1e-300, -1.0), (math.nan, 0.0, 1.0, 0.0)]
CIRCLES = [(0.3, -0.2, 20.0), (0.0, 0.0, 1e-310), (1.0, 2.0, math.inf)]
STRUTS = [(40.0, 0.0, 19.0, 0.6, 0.8, 0.0, 21.0, 0.6, 0.8),
          (30.0, -20.0, 0.0, 1.0, 1e-320, -18.0, 0.0, 1.0, 1e-320),
          (math.nan, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)]


def polygon_fixture(seed=82):
    rng = np.random.default_rng(seed)
    t = np.sort(rng.uniform(0, 2 * np.pi, 40))
    r = 1.0 + 0.5 * np.cos(7 * t)
    yield f64(r * np.cos(t)), f64(r * np.sin(t)), f64(np.sort(rng.uniform(-1.6, 1.6, 50))), f64(
        rng.uniform(-1.6, 1.6, 40))
    # Near-horizontal edges: crossings whose last bits depend on rounding.
    xs = rng.uniform(-1, 1, 30)
    ys = rng.integers(-2, 3, 30) * 0.25 + rng.uniform(-1e-12, 1e-12, 30)
    ys[3] = math.nan
    yield f64(xs), f64(ys), f64(np.linspace(-1, 1, 61)), f64(np.append(np.arange(-2, 3) * 0.25, [math.nan, 5e-324]))


def make_calls():
    """(name, function, arguments, out, reference of out) for every _gorvel function."""
    p = pixel_fixture()
    n = p["u"].size
    calls = []
    pix = [addr(p[k]) for k in PIXEL]
    xyuv = [addr(p[k]) for k in ("x", "y", "u", "v")]
    jac = [addr(p[k]) for k in JAC]
    rows = [{k: float(p[k][i]) for k in PIXEL + LINE} for i in range(n)]

    def pixel_ref(fn, *shape):
        return lambda: [fn(r["x"], r["y"], r["u"], r["v"], *shape, *(r[k] for k in JAC)) for r in rows]

    out = np.empty(n)
    calls.append(("pixel_frac per-pixel lines", _gorvel.pixel_frac,
                  tuple(addr(p[k]) for k in LINE) + tuple(pix) + (addr(out), n), out,
                  lambda: [reference.pixel_frac_1(*(r[k] for k in LINE + PIXEL)) for r in rows]))
    for line in LINES:
        out = np.empty(n)
        calls.append((f"pixel_frac line {line}", _gorvel.pixel_frac, line + tuple(pix) + (addr(out), n), out,
                      lambda line=line: [reference.pixel_frac_1(*line, *(r[k] for k in PIXEL)) for r in rows]))
    for circle in CIRCLES:
        out = np.empty(n)
        calls.append((f"enclosed_circle {circle}", _gorvel.enclosed_circle,
                      tuple(xyuv) + circle + tuple(jac) + (addr(out), n), out,
                      pixel_ref(reference.enclosed_circle_1, *circle)))
    for strut in STRUTS:
        out = np.empty(n)
        calls.append((f"enclosed_strut {strut}", _gorvel.enclosed_strut,
                      tuple(xyuv) + strut + tuple(jac) + (addr(out), n), out,
                      pixel_ref(reference.enclosed_strut_1, *strut)))
    for k, (px, py, gx, gy) in enumerate(polygon_fixture()):
        out = np.empty((gy.size, gx.size), dtype=np.uint8)
        calls.append((f"poly_grid_contains {k}", _gorvel.poly_grid_contains,
                      (addr(px), addr(py), px.size, addr(gx), addr(gy), addr(out), gx.size, gy.size), out,
                      lambda a=(px, py, gx, gy): reference.poly_grid_contains(*(v.tolist() for v in a))))
    # The arrays stay alive with the calls.
    return calls, p


def as_bits(out):
    return out.view(np.uint64).copy() if out.dtype == np.float64 else out.copy()


def run_in_modes(fp, calls, modes):
    """Each call in each mode against the same call in the default mode, and the caller's
    state after it against the state before; returns the differences found."""
    default = []
    for _, fn, args, out, _ in calls:
        out.fill(0xAB if out.dtype == np.uint8 else np.nan)
        fn(*args)
        default.append(as_bits(out))
    problems = []
    for mode in modes:
        for (name, fn, args, out, _), want in zip(calls, default):
            ignored = DENORMAL_FLAG if subnormal_scalar(args) else 0
            out.fill(0xAB if out.dtype == np.uint8 else np.nan)
            fp.fp_reset()
            for change in mode.split("+"):
                if fp.fp_apply(change.encode()) != 0:
                    fp.fp_reset()
                    raise RuntimeError(f"cannot set {change}")
            before = fp.fp_state()
            fn(*args)
            after = fp.fp_state()
            fp.fp_reset()
            if after & ~ignored != before & ~ignored:
                problems.append(f"{mode}: {name}: caller's state {before:#x} became {after:#x}")
            got = as_bits(out)
            if not np.array_equal(got, want):
                bad = np.flatnonzero(got != want)
                problems.append(f"{mode}: {name}: {bad.size} of {got.size} results differ, first at {bad[0]}")
    return problems


def probe(fp, mode):
    """What a few quotients give in `mode`, and the state there."""
    fp.fp_reset()
    for change in mode.split("+"):
        fp.fp_apply(change.encode())
    values = tuple(fp.fp_divide(a, b) for a, b in ((1.0, 3.0), (-1.0, 3.0), (1.0, 10.0), (1e-310, 1.0)))
    state = fp.fp_state()
    fp.fp_reset()
    return values, state


@pytest.fixture(scope="module")
def calls():
    calls, _pixels = make_calls()
    yield calls


def test_default_mode_matches_reference(calls):
    for name, fn, args, out, ref in calls:
        out.fill(0xAB if out.dtype == np.uint8 else np.nan)
        fn(*args)
        if out.dtype == np.uint8:
            assert out.tolist() == ref(), name
        else:
            assert_same_bits(out, ref())


@pytest.mark.parametrize("mode", MODES)
def test_results_and_caller_state_unchanged(fp, calls, mode):
    default_probe, default_state = probe(fp, "")
    mode_probe, mode_state = probe(fp, mode)
    # The mode really is in force for the caller (else this test would be empty).
    assert mode_state != default_state
    if mode != "flags":
        assert mode_probe != default_probe
    assert run_in_modes(fp, calls, [mode]) == []


@pytest.mark.skipif(not X86_64, reason="x86-64's denormal-operand flag")
def test_converting_a_subnormal_argument_raises_the_denormal_flag(fp):
    """The one change a caller can see comes from argument conversion, before native code runs:
    a call refused on its last argument (so never reaching the native function) raises it too."""
    fp.fp_reset()
    before = fp.fp_state()
    with pytest.raises(TypeError):
        _gorvel.enclosed_circle(0, 0, 0, 0, 0.0, 0.0, 1e-310, 0, 0, 0, 0, 0, -1)
    after = fp.fp_state()
    fp.fp_reset()
    assert before & DENORMAL_FLAG == 0 and after & DENORMAL_FLAG


def subprocess_env():
    here = os.path.dirname(_gorvel.__file__)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.abspath(__file__)), TESTS, here] + [p for p in [env.get("PYTHONPATH")] if p])
    return env


def run_script(script, *args):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *args], capture_output=True,
                          text=True, timeout=300, env=subprocess_env(), cwd=TESTS)


def test_trap_modes_in_subprocess(fp_mode_path):
    """With invalid and divide-by-zero trapping, NaN and singular inputs raise no SIGFPE."""
    run = run_script("""
        import json, sys
        import test_fp_env as t
        fp = t.load_fp_mode(sys.argv[1])
        calls, pixels = t.make_calls()
        print(json.dumps(t.run_in_modes(fp, calls, sys.argv[2:])))
    """, fp_mode_path, *TRAP_MODES)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout) == []


def test_trapping_is_real(fp_mode_path):
    """The helper's traps do kill a caller that divides 0 by 0, so the test above means something."""
    run = run_script("""
        import sys
        import test_fp_env as t
        fp = t.load_fp_mode(sys.argv[1])
        assert fp.fp_apply(b"traps") == 0
        fp.fp_divide(0.0, 0.0)
    """, fp_mode_path)
    # Under the sanitizer its own handler reports the signal.
    assert run.returncode == -signal.SIGFPE or SANITIZED and "AddressSanitizer: FPE" in run.stderr, run.stderr


@needs_address_space_limit
def test_state_restored_when_memory_error_leaves(fp_mode_path):
    """The polygon function's MemoryError leaves through the guard: the caller's mode comes back."""
    run = run_script("""
        import sys
        import numpy as np
        import _gorvel
        import test_fp_env as t
        from memory_limit import comb, limit_address_space
        fp = t.load_fp_mode(sys.argv[1])

        teeth = 2_000_000
        xs, ys = comb(teeth)
        gx = np.array([-1.0, 0.1, 0.3, teeth + 1.0]); gy = np.array([0.5, 1.5])
        out = np.full((2, 4), 0xAB, dtype=np.uint8)
        args = (xs.ctypes.data, ys.ctypes.data, xs.size, gx.ctypes.data, gy.ctypes.data,
                out.ctypes.data, gx.size, gy.size)
        limit_address_space(12 * 2**20)
        for change in (b"upward", b"flush", b"flags"):
            fp.fp_apply(change)
        before = fp.fp_state()
        try:
            _gorvel.poly_grid_contains(*args)
            result = "returned"
        except MemoryError:
            result = "MemoryError"
        after = fp.fp_state()
        fp.fp_reset()
        print(result, hex(before), hex(after), out[0].tolist())
    """, fp_mode_path)
    assert run.returncode == 0, run.stderr
    result, before, after, row = run.stdout.split(" ", 3)
    assert result == "MemoryError"
    assert after == before
    assert row.strip() == "[0, 1, 1, 0]"


def test_every_public_function_is_independent_of_the_callers_mode(fp_mode_path):
    """Every function of the package, on grids and on records (with NaN and singular pixels),
    the grid constructors and transforms, the pupil helpers and a dask block: the same bits in
    every mode, the caller's register unchanged, no SIGFPE with traps unmasked."""
    from helpers import assert_same_in_every_fp_mode

    assert_same_in_every_fp_mode("""
        import gorvel.dask
        third, seventh = 1.0 / 3.0, 1.0 / 7.0
        # No arithmetic inside the calls: it would follow the mode.
        small_third, small_seventh = third * 0.1, seventh * 0.1
        jac = [[0.031, 0.004], [-0.002, -0.029]]
        grid = gorvel.Grid((24, 21), jac, origin=(-0.5, 0.6), start=(3, 5))
        pitched = gorvel.Grid.from_pitch((17, 20), (small_third, small_seventh), centre=(third, -seventh))
        record = gorvel.Pixels.affine((9, 11), jac, origin=(-third, seventh))
        nan, minus_third, minus_seventh = float("nan"), -third, -seventh
        odd = gorvel.Pixels([0.0, 0.1, nan, 0.2, 0.3], [0.0, 0.2, 0.1, nan, 0.1], 0.0, 0.0,
                            [0.0, 0.03, 0.03, 0.03, 0.02], [0.0, 0.0, nan, 0.0, 0.04],
                            [0.0, 0.0, 0.0, 0.0, 0.01], [0.0, 0.03, 0.03, 0.03, 0.02])
        rank_one = gorvel.Pixels([0.0, 0.1, nan], [0.0, 0.2, 0.1], 0.0, 0.0, [0.02, 0.03, 0.03],
                                 [0.01, 0.0, 0.0], [0.04, 0.0, 0.0], [0.02, 0.03, 0.03])
        edge = gorvel.Line(0.05, -0.1, 0.6, 0.8)
        edge2 = gorvel.Line(0.062, -0.116, 0.6, 0.8)
        ring = [(-0.4, -0.5), (0.45, -0.3), (0.1, 0.55)]
        hole = [(-0.1, -0.1), (0.1, -0.12), (0.0, 0.1)]
        poly_u, poly_v = [0.0, 0.3, -0.2], [-0.3, 0.1, 0.25]
        axis_x, axis_y = np.linspace(-0.5, 0.5, 13), np.linspace(-0.4, 0.4, 11)
        segs = gorvel.hex_segments(0.2, 1, 0.01, centre=(small_third, 0.0), rotation=seventh)
        from gorvel import segments, telescopes
        hexes = segments.hexagons(0.2, 0.01, outer=0.5)
        disc = gorvel.Disc(third, (seventh, 0.1)) - gorvel.Disc(0.1).rotated(seventh)
        values_of = lambda region: region.program()[1]
        tangent = np.linspace(-1.0, 1.0, len(disc.parameters()))
        grid_tangent = np.array([third, seventh, 0.1, -0.2, 0.3, small_third])
        upstream = np.linspace(-1.0, 1.0, 24 * 21).reshape(24, 21)
        upstream_record = np.linspace(-1.0, 1.0, 9 * 11).reshape(9, 11)
        fine = gorvel.Grid.from_pitch((48, 48), 0.02, centre=(small_seventh, 0.0))
        inner = segments.hexagons(0.2, 0.01, outer=0.3)
        piston = np.linspace(-1e-7, 1e-7, 3 * len(inner)).reshape(-1, 3)
        amplitude = gorvel.coverage(fine, gorvel.Disc(0.4) - gorvel.Disc(0.1))
        opd = np.linspace(-2e-7, 3e-7, 48 * 48).reshape(48, 48)
        field = amplitude * np.exp(2j * np.pi * opd / 1e-6)
        far = np.exp(1j * np.linspace(0.0, 3.0, 63)).reshape(9, 7)
        waves, wave, sampling = [1e-6, 1.2e-6 + small_seventh * 1e-6], 1e-6 * third, third * 10
        # Integers that round when they become doubles.
        rounding = np.array([2**60 + 1, 2**62 - 1, -(2**55) - 3], dtype=np.int64)
        # Edges whose width overflows to inf - inf, and an axis holding NaN (refused).
        far1, far2 = gorvel.Line(-1e308, -1e308, 0.6, 0.8), gorvel.Line(1e308, 1e308, 0.6, 0.8)
        def refused(call):
            try:
                call()
            except ValueError:
                return f(1.0)
            return f(0.0)
        f = lambda *values: np.array(values, dtype=np.float64)
        # Masks and ids as raw bytes: a numpy cast would clear the caller's sticky flags itself.
        raw = lambda a: np.frombuffer(a.tobytes().ljust(-(-a.nbytes // 8) * 8, b"\\0"), dtype=np.float64)
        grid_values = lambda g: f(*g.shape, *g.start, *g.origin, *g.jacobian.ravel())
        record_values = lambda p: np.concatenate([a.ravel() for a in p.arrays().values()])
        calls = [
            lambda t: grid_values(gorvel.Grid((24, 21), jac, origin=(-0.5, 0.6))),
            lambda t: grid_values(gorvel.Grid.from_pitch((17, 20), (third, seventh), centre=(third, minus_seventh))),
            lambda t: grid_values(grid.rotated(seventh)),
            lambda t: grid_values(grid.rotated(third, about=(seventh, third))),
            lambda t: grid_values(grid.transformed([[1.1, third], [seventh, 0.9]])),
            lambda t: grid_values(grid.sheared(third, seventh)),
            lambda t: grid_values(grid.window(slice(2, 9), slice(1, 20))),
            lambda t: f(*grid.centre(), grid.footprint_scale()),
            lambda t: np.concatenate(grid.to_grid([0.1, third], [seventh, 0.2])),
            lambda t: record_values(gorvel.Pixels.affine((9, 11), jac, origin=(minus_third, seventh))),
            lambda t: record_values(grid.pixels()),
            lambda t: record_values(gorvel.Pixels(rounding, 0.0, rounding, 0, 1, 0, 0, 1)),
            lambda t: record_values(pitched.pixels()),
            lambda t: np.concatenate([record.footprint_scale().ravel(), odd.footprint_scale()]),
            lambda t: f(*gorvel.Line.from_angle(third, seventh, 0.3), *edge.offset(third)),
            lambda t: gorvel.circle(grid, (0.1, 0.0), 0.3, threads=t),
            lambda t: gorvel.circle(record, (0.1, 0.0), 0.3, threads=t),
            lambda t: gorvel.circle(odd, (0.1, 0.0), 0.3, threads=t),
            lambda t: gorvel.half_plane(grid, edge, threads=t),
            lambda t: gorvel.half_plane(pitched, (0.3, 0.2, 0.0, 0.0), threads=t),
            lambda t: gorvel.half_plane(odd, edge, threads=t),
            lambda t: gorvel.strut(grid, 2.0, edge, edge2, threads=t),
            lambda t: gorvel.strut(record, 2.0, edge, edge2, threads=t),
            lambda t: gorvel.strut(rank_one, 2.0, edge, edge2, threads=t),
            lambda t: gorvel.strut(grid, 2.0, far1, far2, threads=t),
            lambda t: refused(lambda: gorvel.polygon_mask(poly_u, poly_v, [0.0, nan, 1.0], axis_y)),
            lambda t: gorvel.polygon(grid, [ring, hole], threads=t),
            lambda t: gorvel.polygon(odd, ring, threads=t),
            lambda t: gorvel.polygons(record, [ring, hole], threads=t),
            lambda t: raw(gorvel.polygon_mask(poly_u, poly_v, grid, threads=t)),
            lambda t: raw(gorvel.polygon_mask(poly_u, poly_v, axis_x, axis_y)),
            lambda t: gorvel.band(grid, (-0.3, third), (0.4, seventh), 0.05, threads=t),
            lambda t: gorvel.regular_polygon(record, 6, 0.3, centre=(small_third, 0.0), rotation=seventh,
                                             threads=t),
            lambda t: gorvel.obscured_pupil(grid, 0.35, obscuration=0.1, spiders=3, spider_width=0.02,
                                            spider_offset=small_seventh, rotation=third, threads=t),
            lambda t: gorvel.obscured_pupil(odd, 0.35, obscuration=0.1, spiders=3, spider_width=0.02, threads=t),
            lambda t: np.concatenate([s.vertices.ravel() for s in
                                      gorvel.hex_segments(0.2, 1, 0.01, centre=(third, 0.0), rotation=seventh)]),
            lambda t: gorvel.segmented_pupil(grid, 0.2, 1, 0.01, spiders=3, spider_width=0.01, threads=t),
            lambda t: raw(gorvel.segment_ids(grid, segs, threads=t)),
            # What builds its regions or samples in Python: the catalogue, the building blocks, the far
            # field, the plot axes, and what a region tells of itself.
            *[lambda t, name=name: values_of(telescopes.aperture(name)) for name in telescopes.names()],
            lambda t: np.concatenate([values_of(h) for h in
                                      segments.hexagons(third, 0.01, outer=0.7, rotation=seventh)]),
            lambda t: np.concatenate([a.ravel() for _, a in segments.segment_layers(grid, hexes, threads=t)]),
            lambda t: values_of(segments.spider(seventh, 0.03, to_radius=0.9, from_radius=third)),
            lambda t: values_of(segments.pads(0.1, third, [seventh, 1.0])),
            lambda t: np.concatenate([values_of(c) for c in segments.circles(third, [(seventh, 0.0)])]),
            lambda t: gorvel.psf(gorvel.circle(grid, (0.1, 0.0), 0.3), grid, pad=2, threads=t)[0],
            lambda t: f(disc.area, *disc.bounds),
            lambda t: np.concatenate(disc.boundary()),
            lambda t: np.concatenate([np.ravel(a) for a in gorvel.axes(pitched)] + [f(*gorvel.extent(pitched))]),
            # The derivatives, the modes and fields of segments, and posed segments.
            lambda t: gorvel.coverage_jvp(grid, disc, tangent, threads=t),
            lambda t: gorvel.coverage_jvp(odd, disc, tangent, threads=t),
            lambda t: gorvel.coverage_jvp(grid, disc, tangent, grid_tangent=grid_tangent, threads=t),
            lambda t: gorvel.coverage_vjp(grid, disc, upstream, threads=t),
            lambda t: np.concatenate(gorvel.coverage_vjp(grid, disc, upstream, grid=True, threads=t)),
            lambda t: gorvel.coverage_vjp(record, disc, upstream_record, threads=t),
            lambda t: np.concatenate(gorvel.centroids(grid, disc, threads=t)),
            lambda t: gorvel.modes.zernikes(grid, disc, 6, threads=t).ravel(),
            lambda t: gorvel.modes.hexikes(grid, hexes[0], 4, threads=t).ravel(),
            lambda t: raw(gorvel.modes.segment_field(fine, inner, 1e-6, piston, threads=t)),
            lambda t: gorvel.segment_matrix(grid, hexes, threads=t).data,
            lambda t: np.concatenate([values_of(h) for h in segments.hexagons(
                0.2, 0.01, outer=0.5, poses=gorvel.SegmentPoses(du=small_third, clocking=seventh, scale=1.01))]),
            # The far field of complex fields: matrix transforms, a spectrum.
            lambda t: raw(gorvel.mft(field, fine, size=(9, 7), sampling=sampling, centre=(small_third, 0.0),
                                     threads=t)[0]),
            lambda t: raw(gorvel.mft(field, fine, size=8, pitch=1e-7, wavelength=1e-6, unit="mas", threads=t)[0]),
            lambda t: raw(gorvel.imft(far, fine, sampling=sampling, threads=t)),
            lambda t: raw(gorvel.pupil_field(amplitude, opd, wave, threads=t)),
            lambda t: gorvel.polychromatic_psf(amplitude, fine, waves, [1.0, third], pitch=2e-7, size=7, opd=opd,
                                               threads=t)[0],
            lambda t: gorvel.psf(field, fine, pad=2, threads=t)[0],
        ]
        loose_calls = [
            lambda t: gorvel.dask.chunked(gorvel.circle, grid, (0.1, 0.0), 0.3, chunks=(7, 8),
                                          threads=t).compute(scheduler="synchronous"),
            lambda t: gorvel.dask.chunked(gorvel.polygon, grid, ring, chunks=9,
                                          threads=t).compute(scheduler="synchronous"),
        ]
    """, fp_mode=fp_mode_path)
