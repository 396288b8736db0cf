"""Public functions that do a little arithmetic in Python run it in the default floating-point mode.

Python's float operations follow the calling thread's rounding mode and meet
its unmasked traps, as native code would without its guard: a function wrapped
here runs whole under the engine's guard, so its results (a catalogue
aperture's vertices, a far field's FFTs) keep their bits in every mode the
caller may have set, and the caller's mode is as it was afterwards.
"""

from __future__ import annotations

import functools
from typing import Callable, TypeVar

from . import _engine

F = TypeVar("F", bound=Callable)


def in_default_fp_env(function: F) -> F:
    """`function` run under the engine's floating-point guard; a guarded function that calls another guarded one
    calls it inside the guard already (the guard nests)."""
    @functools.wraps(function)
    def guarded(*args, **kwargs):
        return _engine.in_default_fp_env(function, *args, **kwargs)
    return guarded  # type: ignore[return-value]
