"""The engine's copies of _gorvel's batch functions (gorvel._engine.records), which the package calls on
interpreters that _gorvel is not built for, against _gorvel itself: the same functions, docstrings and bits."""

import numpy as np
import pytest

import _gorvel
from gorvel import _engine
from test_fp_env import MODES, as_bits, fp, fp_mode_path, make_calls, run_in_modes  # noqa: F401 (fixtures)


def public(module):
    return [name for name in vars(module) if not name.startswith("__")]


def as_engine_calls(calls):
    return [(name, getattr(_engine.records, fn.__name__), args, out, ref) for name, fn, args, out, ref in calls]


@pytest.fixture(scope="module")
def calls():
    calls, _pixels = make_calls()
    yield calls


def test_the_engine_holds_the_functions_of_gorvel_in_its_order_and_with_its_signatures():
    assert public(_engine.records) == public(_gorvel)
    for name in public(_gorvel):
        assert getattr(_engine.records, name).__doc__ == getattr(_gorvel, name).__doc__, name


def test_the_engine_gives_the_bits_of_gorvel(calls):
    """Every function on pixels and lines with NaN, infinities, -0.0 and subnormals among them."""
    for (name, raw, args, out, _), (_, engine, _, _, _) in zip(calls, as_engine_calls(calls)):
        out.fill(0xAB if out.dtype == np.uint8 else np.nan)
        raw(*args)
        want = as_bits(out)
        out.fill(0xAB if out.dtype == np.uint8 else np.nan)
        engine(*args)
        assert np.array_equal(as_bits(out), want), name


@pytest.mark.parametrize("mode", MODES)
def test_the_engine_keeps_its_bits_and_the_callers_state_in_every_mode(fp, calls, mode):
    assert run_in_modes(fp, as_engine_calls(calls), [mode]) == []
