"""The module as Python sees it: contents, dispatch, conversions and errors."""

import glob
import importlib
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import _gorvel
import reference
from helpers import PIXEL, addr, f64

FUNCTIONS = ["poly_grid_contains", "pixel_frac", "enclosed_circle", "enclosed_strut"]  # in registration order
TOP = 2**64 - 1

F, I = "typing.SupportsFloat", "typing.SupportsInt"


def signature(types):
    return "(" + ", ".join(f"arg{k}: {t}" for k, t in enumerate(types)) + ") -> None"


PIXEL_FRAC_SIGNATURES = [signature([F] * 4 + [I] * 10), signature([I] * 14)]


def test_module_holds_its_functions_in_registration_order():
    public = [name for name in vars(_gorvel) if not name.startswith("__")]
    assert public == FUNCTIONS


def test_pixel_frac_docstring():
    overloads = "\n".join(f"{k}. pixel_frac{s}\n" for k, s in enumerate(PIXEL_FRAC_SIGNATURES, 1))
    assert _gorvel.pixel_frac.__doc__ == "pixel_frac(*args, **kwargs)\nOverloaded function.\n\n" + overloads


@pytest.mark.parametrize("name, types", [
    ("poly_grid_contains", [I] * 8),
    ("enclosed_circle", [I] * 4 + [F] * 3 + [I] * 6),
    ("enclosed_strut", [I] * 4 + [F] * 9 + [I] * 6),
])
def test_single_overload_docstrings(name, types):
    assert getattr(_gorvel, name).__doc__ == name + signature(types) + "\n"


class Index:
    """An integer-like object that is not an int."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value})"


@pytest.fixture
def probe():
    """One identity pixel, plus four line arrays holding the line (0, 0.25), (0, 1).

    The first four arguments of each call are numerically the addresses of the
    line arrays, so overload 2 reads 0.75 from them while overload 1 takes the
    addresses themselves as the line's values: the result tells which ran."""
    pixel = {k: f64([1.0 if k in ("dudx", "dvdy") else 0.0]) for k in PIXEL}
    line = [f64([0.0]), f64([0.25]), f64([0.0]), f64([1.0])]
    out = f64([np.nan])

    class Probe:
        line_addresses = [addr(a) for a in line]
        rest = [addr(pixel[k]) for k in PIXEL] + [addr(out), 1]

        @staticmethod
        def call(first_four, rest=None):
            out[0] = np.nan
            assert _gorvel.pixel_frac(*first_four, *(rest or Probe.rest)) is None
            return out[0]

        @staticmethod
        def one_line(values):
            return reference.pixel_frac_1(*map(float, values), 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0)

    Probe.keep = (pixel, line, out)
    return Probe


def test_overload_resolution(probe):
    a = probe.line_addresses
    per_pixel = 0.75
    assert probe.one_line(a) != per_pixel
    # four float, ten int: overload 1
    assert probe.call([0.0, -0.25, 0.0, 1.0]) == probe.one_line([0.0, -0.25, 0.0, 1.0]) == 0.25
    # fourteen int: overload 2, even when meant as line values
    assert probe.call(a) == per_pixel
    # one float among the first four: overload 1 with the ints as doubles
    assert probe.call([0.0, 0, 0, 1]) == probe.one_line([0, 0, 0, 1]) == 0.5
    # a negative int among the first four: overload 1, second pass
    assert probe.call([0, -1, 0, 1]) == probe.one_line([0, -1, 0, 1]) == 0.0
    # fourteen __index__ objects: overload 1 is tried first with conversion
    assert probe.call([Index(v) for v in a], [Index(v) for v in probe.rest]) == probe.one_line(a)


@pytest.mark.parametrize("position", [4, 9, 12, 13])
@pytest.mark.parametrize("bad", [1.0, np.float64(1.0), -1, 2**64])
def test_bad_address_or_count_raises(probe, position, bad):
    rest = list(probe.rest)
    rest[position - 4] = bad
    for first_four in ([0.0, 0.0, 0.0, 1.0], probe.line_addresses):
        with pytest.raises(TypeError) as e:
            _gorvel.pixel_frac(*first_four, *rest)
        message = str(e.value)
        assert message.startswith("pixel_frac(): incompatible function arguments. "
                                  "The following argument types are supported:\n")
        assert f"    1. {PIXEL_FRAC_SIGNATURES[0]}\n    2. {PIXEL_FRAC_SIGNATURES[1]}\n" in message
        assert "Invoked with: " + ", ".join(map(repr, first_four + rest)) in message


def test_keyword_and_arity_errors(probe):
    args = [0.0, 0.0, 0.0, 1.0] + probe.rest
    with pytest.raises(TypeError, match="kwargs: n=1"):
        _gorvel.pixel_frac(*args[:-1], n=1)
    for wrong in (args[:-1], args + [0]):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            _gorvel.pixel_frac(*wrong)


def test_highest_address_with_no_elements():
    assert _gorvel.pixel_frac(0.0, 0.0, 0.0, 1.0, *[TOP] * 9, 0) is None
    assert _gorvel.pixel_frac(*[TOP] * 13, 0) is None


def test_reimport_returns_the_same_functions():
    before = [getattr(_gorvel, name) for name in FUNCTIONS]
    del sys.modules["_gorvel"]
    again = importlib.import_module("_gorvel")
    assert [getattr(again, name) for name in FUNCTIONS] == before
    assert all(a is b for a, b in zip(before, (getattr(again, name) for name in FUNCTIONS)))


def older_python():
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    for path in sorted(glob.glob(os.path.join(root, "versions", "3.11*", "bin", "python3.11")), reverse=True):
        if os.access(path, os.X_OK):
            return path
    return shutil.which("python3.11")


def test_import_refused_on_another_python():
    python = older_python()
    if python is None:
        pytest.skip("no Python 3.11 on this machine to load the 3.12 build into")
    script = (
        "import importlib.machinery, importlib.util, sys\n"
        "path = sys.argv[1]\n"
        "loader = importlib.machinery.ExtensionFileLoader('_gorvel', path)\n"
        "found = importlib.util.spec_from_file_location('_gorvel', path, loader=loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(found)\n"
        "except ImportError as e:\n"
        "    print(sys.version)\n"
        "    print(e)\n"
    )
    run = subprocess.run([python, "-I", "-c", script, _gorvel.__file__],
                         capture_output=True, text=True, timeout=60)
    version, message = run.stdout.split("\n")[:2]
    assert message == ("Python version mismatch: module was compiled for Python 3.12, "
                       f"but the interpreter version is incompatible: {version}.")


def test_only_the_init_function_is_exported():
    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    run = subprocess.run(["nm", "-D", "--defined-only", _gorvel.__file__],
                         capture_output=True, text=True, check=True)
    names = [line.split()[-1] for line in run.stdout.splitlines() if line.strip()]
    assert names == ["PyInit__gorvel"]


def test_type_stub_matches_the_generated_signatures():
    """The installed _gorvel.pyi declares every overload the dispatcher shows."""
    stub = os.path.join(os.path.dirname(_gorvel.__file__), "_gorvel.pyi")
    declared = []
    with open(stub) as f:
        for line in f:
            if line.startswith("def "):
                declared.append(line[4:].split(": ...")[0].replace(", /)", ")").strip())
    generated = [line.split(". ", 1)[1] if line[:1].isdigit() else line
                 for name in FUNCTIONS for line in getattr(_gorvel, name).__doc__.splitlines()
                 if line.startswith(name + "(arg") or line[:3] in ("1. ", "2. ")]
    assert sorted(declared) == sorted(generated)
