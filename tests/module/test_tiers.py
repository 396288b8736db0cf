"""The batch paths of every tier: lane groups and their tails, overlapping out, object code.

The whole suite runs once per tier (make test-tiers); these tests aim at what a
lane group could get wrong: special values beside ordinary pixels in one
group, every length of the last partial group, reads or writes past element
n - 1, and an out that overlaps an input other than exactly."""

import ctypes
import mmap
import os
import platform
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import _gorvel
import reference
from helpers import (FORCED_TIER, build_program, JAC, LINE, PIXEL, ROOT, SPECIALS, X86_TIER_SOURCES, addr, assert_same_bits,
                     line_sample, pixel_sample, sprinkle)

CIRCLE = (0.25, -0.5, 3.0)
STRUT = (12.0, 0.4, 0.2, np.sin(0.8), np.cos(0.8), 0.4 + 1.5 * np.sin(0.8), 0.2 - 1.5 * np.cos(0.8),
         np.sin(0.8), np.cos(0.8))


def one_line(a, out, n):
    _gorvel.pixel_frac(*map(float, (0.1, -0.2, 0.6, 0.8)), *(a[k] for k in PIXEL), out, n)


def per_pixel(a, out, n):
    _gorvel.pixel_frac(*(a[k] for k in LINE + PIXEL), out, n)


def circle(a, out, n):
    _gorvel.enclosed_circle(a["x"], a["y"], a["u"], a["v"], *CIRCLE, *(a[k] for k in JAC), out, n)


def strut(a, out, n):
    _gorvel.enclosed_strut(a["x"], a["y"], a["u"], a["v"], *map(float, STRUT), *(a[k] for k in JAC), out, n)


# name: (batch call on addresses, reference on one element's values, the inputs it reads)
FUNCTIONS = {
    "one_line": (one_line, lambda e: reference.pixel_frac_1(0.1, -0.2, 0.6, 0.8, *(e[k] for k in PIXEL)), PIXEL),
    "per_pixel": (per_pixel, lambda e: reference.pixel_frac_1(*(e[k] for k in LINE + PIXEL)), LINE + PIXEL),
    "circle": (circle, lambda e: reference.enclosed_circle_1(e["x"], e["y"], e["u"], e["v"], *CIRCLE,
                                                             *(e[k] for k in JAC)), PIXEL),
    "strut": (strut, lambda e: reference.enclosed_strut_1(e["x"], e["y"], e["u"], e["v"], *map(float, STRUT),
                                                          *(e[k] for k in JAC)), PIXEL),
}


def mixed_sample(seed, n, rate=0.3):
    """Pixels near the circle's rim and the strut's edges, a fraction `rate` of all values special.

    Rim, settled and special pixels then share lane groups, and both the
    circle's and the strut's groups take their kernel paths."""
    rng = np.random.default_rng(seed)
    p = pixel_sample(rng, n)
    p["u"] = rng.uniform(-4.0, 4.0, n)
    p["v"] = rng.uniform(-4.0, 4.0, n)
    p.update(line_sample(rng, p))
    sprinkle(rng, p, rate)
    return p


class GuardedArrays:
    """Arrays whose last element ends just before an inaccessible page: a read or
    write of element n or beyond ends the process with a segmentation fault."""

    def __init__(self, names, capacity):
        self.page = mmap.PAGESIZE
        size = -(-capacity * 8 // self.page) * self.page
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mprotect.argtypes = (ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int)
        self.maps, self.ends = {}, {}
        for name in names:
            m = mmap.mmap(-1, size + self.page)
            base = ctypes.addressof(ctypes.c_char.from_buffer(m))
            assert libc.mprotect(base + size, self.page, 0) == 0, ctypes.get_errno()
            self.maps[name] = m
            self.ends[name] = (base + size, size)

    def fill(self, name, values):
        """Places `values` so that its last element ends at the guard; returns the address."""
        end, size = self.ends[name]
        raw = np.frombuffer(self.maps[name], dtype=np.uint8, count=size)
        data = np.ascontiguousarray(values, dtype=np.float64).view(np.uint8)
        raw[size - data.size:] = data
        return end - data.size

    def read(self, name, n):
        end, size = self.ends[name]
        return np.frombuffer(self.maps[name], dtype=np.uint8, count=size)[size - 8 * n:].view(np.float64).copy()


@pytest.fixture(scope="module")
def guarded():
    return GuardedArrays(LINE + PIXEL + ("out",), 64)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_every_tail_length_with_specials_in_each_group(guarded, name):
    """n from 0 to past four groups of the widest tier: every tail length, no access past n - 1."""
    call, ref, inputs = FUNCTIONS[name]
    p = mixed_sample(sorted(FUNCTIONS).index(name), 40)
    for n in range(41):
        a = {k: guarded.fill(k, p[k][:n]) for k in inputs}
        out = guarded.fill("out", np.full(n, np.nan))
        call(a, out, n)
        want = [ref({k: float(p[k][i]) for k in inputs}) for i in range(n)]
        assert_same_bits(guarded.read("out", n), want, {k: p[k][:n] for k in inputs})


def test_each_special_value_in_each_lane():
    """Every special value in every input, at every position of a lane group."""
    n = 9 * len(SPECIALS)
    for name, (call, ref, inputs) in FUNCTIONS.items():
        for k in inputs:
            p = mixed_sample(22, n, rate=0.0)
            p[k] = np.repeat(SPECIALS, 9)  # each value on nine consecutive elements: every lane position
            a = {key: np.ascontiguousarray(p[key]) for key in inputs}
            out = np.full(n, np.nan)
            call({key: addr(a[key]) for key in inputs}, addr(out), n)
            want = [ref({key: float(a[key][i]) for key in inputs}) for i in range(n)]
            assert_same_bits(out, want, a)


def sequential(memory, offsets, out, n, ref):
    """The plain loop on a byte buffer: element i's inputs read, then out[i] written, in index order."""
    memory = memory.copy()
    for i in range(n):
        e = {k: float(memory[o + 8 * i:o + 8 * i + 8].view(np.float64)[0]) for k, o in offsets.items()}
        memory[out + 8 * i:out + 8 * i + 8] = np.array([ref(e)]).view(np.uint8)
    return memory


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("shift", [0, 8, 16, 56, 72, -8, -24, -72, 3, -5, 12, 1])
def test_out_overlapping_an_input_gives_the_sequential_results(name, shift):
    """out at an input's address shifted by `shift` bytes: whole elements either way, or a few bytes."""
    call, ref, inputs = FUNCTIONS[name]
    n, gap = 40, 128
    p = mixed_sample(30, n)
    # Each input in its own region of one buffer, with room for out to stick out at either end.
    stride = 8 * n + 2 * gap
    memory = np.zeros(stride * len(inputs), dtype=np.uint8)
    offsets = {k: j * stride + gap for j, k in enumerate(inputs)}
    for k, o in offsets.items():
        memory[o:o + 8 * n] = p[k].view(np.uint8)
    for target in ("u", "x", "dudy", "dvdy") + (("sin_theta",) if "sin_theta" in inputs else ()):
        out = offsets[target] + shift
        want = sequential(memory, offsets, out, n, ref)
        got = memory.copy()
        base = addr(got)
        call({k: base + o for k, o in offsets.items()}, base + out, n)
        assert np.array_equal(got, want), f"out over {target} shifted by {shift} bytes"


# Checks of source files compiled afresh, the same whichever tier the module
# under test is built for: run where no tier is forced.
untiered = pytest.mark.skipif(FORCED_TIER is not None,
                              reason="independent of the forced tier; runs in the default build")

FUSED = re.compile(r"\s(v?fn?m(add|sub)\w*)\s")


def test_extension_has_no_fused_multiply_add():
    """The shipped object code keeps every product and sum as two roundings."""
    objdump = shutil.which("objdump")
    if objdump is None:
        pytest.skip("objdump is not installed: cannot read the extension's instructions")
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", _gorvel.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert "div" in listing  # the disassembly is of real code
    fused = sorted({m.group(1) for m in FUSED.finditer(listing)})
    assert not fused, f"fused multiply-add instructions in {_gorvel.__file__}: {fused}"


@untiered
@pytest.mark.skipif(platform.machine() not in ("x86_64", "AMD64"), reason="the vector tiers are x86-64 code")
@pytest.mark.parametrize("source", X86_TIER_SOURCES)
def test_tier_exports_one_entry(tmp_path, source):
    """A tier's translation unit defines one external symbol, its table of batches.

    Any other (an inline function of a header, a template instance) could be
    chosen by the linker for callers in other translation units, which would
    then run instructions of the wider set on every CPU."""
    compiler, nm = shutil.which(os.environ.get("CXX", "g++")), shutil.which("nm")
    if compiler is None or nm is None:
        pytest.skip("needs a C++ compiler and nm")
    obj = tmp_path / "tier.o"
    subprocess.run([compiler, "-std=c++17", "-O2", "-ffp-contract=off", *X86_TIER_SOURCES[source],
                    "-I", os.path.join(ROOT, "src"), "-c", os.path.join(ROOT, "src", "geometry", source),
                    "-o", str(obj)], check=True)
    symbols = subprocess.run([nm, "-C", "--defined-only", "--extern-only", str(obj)],
                             capture_output=True, text=True, check=True).stdout.split("\n")
    tier = os.path.splitext(os.path.basename(source))[0]
    assert [line.split(" ", 2)[2] for line in symbols if line] == [f"gorvel::simd::{tier}_batches()"]


@untiered
def test_neon_tier_under_emulation(tmp_path):
    """The AArch64 build's NEON batches against the single-pixel forms and the reference.

    Built with the cross compiler and run by user-mode emulation where both
    are installed; on AArch64 itself the whole suite runs on the NEON tier."""
    compiler, qemu = shutil.which("aarch64-linux-gnu-g++"), shutil.which("qemu-aarch64")
    if compiler is None or qemu is None:
        pytest.skip("needs aarch64-linux-gnu-g++ and qemu-aarch64 to run the NEON tier here")
    exe = build_program(compiler, tmp_path / "single_pixel_forms",
                        [os.path.join(ROOT, "tests", "native", "single_pixel_forms.cpp")], "aarch64",
                        ["-O2", "-static"], names=("pixel_frac.cpp", "enclosed_circle.cpp", "enclosed_strut.cpp"))
    n = 2_001  # an odd count: the last group is partial
    p = mixed_sample(40, n, rate=0.1)
    data = np.array([n], dtype=np.uint64).tobytes() + b"".join(
        np.ascontiguousarray(p[k]).tobytes() for k in PIXEL + LINE) + np.array(CIRCLE + STRUT).tobytes()
    run = subprocess.run([qemu, str(exe)], input=data, capture_output=True, check=True)
    kernel, per_line, circle_1, circle_n, strut_1, strut_n = np.frombuffer(run.stdout).reshape(6, n)
    assert_same_bits(per_line, kernel)
    assert_same_bits(circle_n, circle_1)
    assert_same_bits(strut_n, strut_1)
    for got, name in ((per_line, "per_pixel"), (circle_n, "circle"), (strut_n, "strut")):
        _, ref, inputs = FUNCTIONS[name]
        assert_same_bits(got, [ref({k: float(p[k][i]) for k in inputs}) for i in range(n)])


# (vendor, family, model, sse2, avx2, avx512f) -> the tier chosen.  Family and
# model as the vendors number them, extended fields included.
TIER_RULE = [
    (("intel", 6, 0x55, 1, 1, 1), "avx2"),     # Skylake-SP, Cascade Lake: 512-bit lanes slow the core
    (("intel", 6, 0x6A, 1, 1, 1), "avx512"),   # Ice Lake-SP
    (("intel", 6, 0x8F, 1, 1, 1), "avx512"),   # Sapphire Rapids
    (("intel", 6, 0x7E, 1, 1, 1), "avx512"),   # Ice Lake client
    (("intel", 6, 0x55, 1, 1, 0), "avx2"),     # the same model with AVX-512 disabled
    (("intel", 6, 0x97, 1, 1, 0), "avx2"),     # Alder Lake: no AVX-512
    (("intel", 6, 0x3F, 1, 1, 0), "avx2"),     # Haswell
    (("intel", 6, 0x2A, 1, 0, 0), "sse2"),     # Sandy Bridge
    (("amd", 0x19, 0x11, 1, 1, 1), "avx512"),  # Zen 4 (Genoa)
    (("amd", 0x1A, 0x02, 1, 1, 1), "avx512"),  # Zen 5
    (("amd", 0x19, 0x01, 1, 1, 0), "avx2"),    # Zen 3
    (("amd", 0x17, 0x31, 1, 1, 0), "avx2"),    # Zen 2
    (("amd", 6, 0x55, 1, 1, 1), "avx512"),     # the Intel exception is Intel's only
    (("other", 6, 0x55, 1, 1, 1), "avx512"),
    (("other", 0, 0, 0, 0, 0), "scalar"),      # nothing known: the plain loop
]


@untiered
@pytest.mark.skipif(platform.machine() not in ("x86_64", "AMD64"), reason="the rule's table is of x86-64 CPUs")
def test_tier_rule(tmp_path):
    """The tier each CPU gets, and that a tier runs exactly where its feature is."""
    compiler = shutil.which(os.environ.get("CXX", "g++"))
    if compiler is None:
        pytest.skip("needs a C++ compiler")
    exe = str(tmp_path / "tier_rule")
    subprocess.run([compiler, "-std=c++17", "-O1", "-DGORVEL_X86_TIERS", "-I", os.path.join(ROOT, "src"),
                    os.path.join(ROOT, "tests", "native", "tier_rule.cpp"),
                    os.path.join(ROOT, "src", "geometry", "simd", "tier.cpp"), "-o", exe], check=True)
    rows = "".join(" ".join(map(str, cpu)) + "\n" for cpu, _ in TIER_RULE)
    lines = subprocess.run([exe], input=rows, capture_output=True, text=True, check=True).stdout.splitlines()
    assert len(lines) == len(TIER_RULE)
    for ((vendor, family, model, *features), want), line in zip(TIER_RULE, lines):
        best, *runs = line.split()
        assert best == want, (vendor, hex(family), hex(model), features)
        assert runs == ["scalar:1", f"sse2:{features[0]}", f"avx2:{features[1]}", f"avx512:{features[2]}",
                        "neon:0"]


def cpu_tiers():
    """The tiers this CPU runs, by its flags (as the Makefile finds them)."""
    if platform.machine() not in ("x86_64", "AMD64"):
        return ["scalar", "neon"] if platform.machine() in ("aarch64", "arm64") else ["scalar"]
    with open("/proc/cpuinfo") as f:
        flags = next((line.split() for line in f if line.startswith("flags")), [])
    return ["scalar", "sse2"] + [t for t, flag in (("avx2", "avx2"), ("avx512", "avx512f")) if flag in flags]


ENGINE_TIER = """
import numpy as np, _gorvel, gorvel
from gorvel import _engine
grid = gorvel.Grid.from_pitch((37, 41), 0.07).rotated(0.3)
p = grid.pixels()
got, want = gorvel.circle(grid, (0.1, -0.2), 1.0), np.empty(grid.shape)
_gorvel.enclosed_circle(*(getattr(p, k).ctypes.data for k in ("x", "y", "u", "v")), 0.1, -0.2, 1.0,
                        *(getattr(p, k).ctypes.data for k in ("dudx", "dudy", "dvdx", "dvdy")),
                        want.ctypes.data, want.size)
print(_engine.tier(), np.array_equal(got.view(np.uint64), want.view(np.uint64)))
"""


def engine_tier(value):
    """(tier the engine runs, its circle has the bits of _gorvel's, stderr) with GORVEL_TIER=value."""
    env = dict(os.environ, GORVEL_TIER=value)
    run = subprocess.run([sys.executable, "-c", ENGINE_TIER], capture_output=True, text=True, env=env, check=True)
    tier, same = run.stdout.split()
    return tier, same == "True", run.stderr


forced_build = pytest.mark.skipif(FORCED_TIER is not None, reason="a build that forces a tier runs no other")


@forced_build
@pytest.mark.parametrize("tier", cpu_tiers())
def test_gorvel_tier_forces_the_engines_tier(tier):
    assert engine_tier(tier) == (tier, True, "")


@forced_build
def test_gorvel_tier_unset_or_empty_takes_the_cpus_best():
    best, same, err = engine_tier("")
    assert best in cpu_tiers() and same and err == ""


@forced_build
@pytest.mark.parametrize("value, words", [
    ("avx1024", "names no batch tier"),
    ("AVX2", "names no batch tier"),
    ("neon" if platform.machine() in ("x86_64", "AMD64") else "avx512", "cannot run"),
])
def test_gorvel_tier_that_cannot_run_is_refused_with_a_warning(value, words):
    """The warning names the variable and the tier kept; the engine runs the CPU's choice."""
    best, _, _ = engine_tier("")
    tier, same, err = engine_tier(value)
    assert tier == best and same
    assert "RuntimeWarning" in err and f"GORVEL_TIER={value}" in err and words in err and best in err


def test_gorvel_reads_no_environment():
    """Only the engine honours GORVEL_TIER: _gorvel's tier is the rule's (or its build's)."""
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed: cannot read the extension's imports")
    imports = subprocess.run([nm, "-D", "--undefined-only", _gorvel.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert "PyInit" not in imports and "Py" in imports  # a real listing of what it imports
    assert not re.search(r"\b(secure_)?getenv\b", imports)


@pytest.mark.skipif(FORCED_TIER is None, reason="only a build that forces a tier names it")
def test_engine_runs_the_tier_its_build_forces():
    from gorvel import _engine

    assert _engine.tier() == FORCED_TIER
