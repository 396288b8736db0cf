"""The geometry cross-built for AArch64 and run under qemu-user gives the same bits.

One driver (tests/native/bits_driver.cpp) runs every batch function over the
fixture of test_fp_env in several floating-point modes and writes the raw
results.  Built here (by the default compiler, unoptimised, sanitized, and by
clang for this machine's instructions) and built with Debian's
aarch64-linux-gnu-g++, run under qemu-aarch64, every build must give the
reference's bits in every mode, and the guard must load the default for its
work and give the caller back its exact registers (MXCSR here, FPCR and FPSR
there), also when an exception leaves.  Without -ffp-contract=off the AArch64
build fuses multiply-adds and fails this.

The check is skipped where the cross compiler or qemu cannot be had, unless
GORVEL_AARCH64=required (set by `make test-aarch64` once it has installed them).
"""

import concurrent.futures
import os
import platform
import shutil
import subprocess

import numpy as np
import pytest

from helpers import LINE, PIXEL, ROOT, build_program, f64
from test_fp_env import CIRCLES, LINES, STRUTS, make_calls, polygon_fixture

CROSS = "aarch64-linux-gnu-g++"
QEMU = "qemu-aarch64"
SYSROOT = "/usr/aarch64-linux-gnu"

BASE_MODES = ["nearest", "upward", "downward", "towardzero", "flush", "flags"]
HOST_MODES = BASE_MODES + ["traps", "traps+upward+flush"]
# qemu implements no trapping; default-NaN mode is AArch64's own.
AARCH64_MODES = BASE_MODES + ["defaultnan", "downward+flush+defaultnan"]


def build(compiler, exe, *flags):
    arch = "aarch64" if os.path.basename(compiler).startswith("aarch64") else platform.machine()
    programs = [os.path.join(ROOT, "tests", "native", name) for name in ("bits_driver.cpp", "fp_mode.cpp")]
    return build_program(compiler, exe, programs, arch, flags)


def u64(n):
    return np.array([n], dtype=np.uint64).tobytes()


def driver_input():
    """The driver's input, and the expected bytes of one mode's output, call by call."""
    calls, p = make_calls()
    data = [u64(p["u"].size)] + [f64(p[k]).tobytes() for k in PIXEL + LINE]
    for shapes in (LINES, CIRCLES, STRUTS):
        data += [u64(len(shapes)), f64(shapes).tobytes()]
    polygons = list(polygon_fixture())
    data.append(u64(len(polygons)))
    for px, py, gx, gy in polygons:
        data += [u64(px.size), px.tobytes(), py.tobytes(), u64(gx.size), gx.tobytes(), u64(gy.size), gy.tobytes()]
    expected = []
    for name, _, _, out, ref in calls:
        dtype = np.uint8 if out.dtype == np.uint8 else np.float64
        expected.append((name, np.asarray(ref(), dtype=dtype).tobytes()))
    return b"".join(data), expected


@pytest.fixture(scope="module")
def fixture():
    return driver_input()


def check_output(stdout, modes, expected):
    """Every mode's block equals the reference call by call; returns the mismatches."""
    block = sum(len(want) for _, want in expected)
    assert len(stdout) == block * len(modes)
    problems = []
    at = 0
    for mode in modes:
        for name, want in expected:
            got = stdout[at:at + len(want)]
            at += len(want)
            if got != want:
                wide = np.float64 if not name.startswith("poly") else np.uint8
                bad = np.flatnonzero(np.frombuffer(got, wide).view(np.uint8 if wide is np.uint8 else np.uint64)
                                     != np.frombuffer(want, wide).view(np.uint8 if wide is np.uint8 else np.uint64))
                problems.append(f"{mode}: {name}: {bad.size} results differ, first at {bad[0]}")
    return problems


def cross_tools():
    missing = [tool for tool in (CROSS, QEMU) if shutil.which(tool) is None]
    if missing:
        if os.environ.get("GORVEL_AARCH64") == "required":
            pytest.fail(f"{' and '.join(missing)} missing although required")
        pytest.skip(f"{' and '.join(missing)} not installed (Debian: g++-aarch64-linux-gnu, qemu-user)")


# name: (compiler, flags).  Host builds beside the default: unoptimised, with the
# address and undefined-behaviour sanitizers, and clang with every instruction of
# this machine (FMA included) at its disposal.
HOST_BUILDS = {"host": (os.environ.get("CXX", "g++"), ("-O2",)),
               "g++ -O0": ("g++", ("-O0",)),
               "g++ sanitized": ("g++", ("-O1", "-g", "-fsanitize=address,undefined",
                                         "-fno-sanitize-recover=undefined")),
               "clang++ -O3 -march=native": ("clang++", ("-O3", "-march=native"))}
AARCH64_BUILDS = {"-O2": (CROSS, ("-O2",)), "-O3": (CROSS, ("-O3",))}


@pytest.fixture(scope="module")
def drivers(tmp_path_factory):
    """Every build of the driver whose compiler is installed, made side by side: name -> path."""
    directory = tmp_path_factory.mktemp("drivers")
    builds = {name: (shutil.which(compiler), flags) for name, (compiler, flags) in HOST_BUILDS.items()}
    if shutil.which(QEMU):
        builds.update((name, (shutil.which(c), flags)) for name, (c, flags) in AARCH64_BUILDS.items())
    builds = {name: made for name, made in builds.items() if made[0]}
    if not builds:
        return {}
    with concurrent.futures.ThreadPoolExecutor(len(builds)) as pool:
        futures = {name: pool.submit(build, compiler, directory / f"bits_driver_{i}", *flags)
                   for i, (name, (compiler, flags)) in enumerate(builds.items())}
        return {name: future.result() for name, future in futures.items()}


@pytest.mark.parametrize("name", HOST_BUILDS)
def test_host_driver_matches_reference(fixture, drivers, name):
    if name not in drivers:
        pytest.skip(f"{HOST_BUILDS[name][0]} is not installed")
    data, expected = fixture
    run = subprocess.run([str(drivers[name]), *HOST_MODES], input=data, capture_output=True, timeout=300)
    assert run.returncode == 0, run.stderr.decode()
    assert check_output(run.stdout, HOST_MODES, expected) == []


@pytest.mark.parametrize("opt", AARCH64_BUILDS)
def test_aarch64_driver_matches_reference(fixture, drivers, opt):
    cross_tools()
    exe = drivers[opt]
    data, expected = fixture
    run = subprocess.run([QEMU, "-L", SYSROOT, str(exe), *AARCH64_MODES], input=data, capture_output=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr.decode()
    assert check_output(run.stdout, AARCH64_MODES, expected) == []
