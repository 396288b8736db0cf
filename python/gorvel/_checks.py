"""Argument checks that stand between numpy callers and the raw addresses of _gorvel.

Everything that reaches native code passes through here first: C-contiguous
float64 (or byte) arrays of the shapes the call needs, kept alive by the
caller's frame for the whole native call, and an `out` that is writable and
shares no memory with any input.
"""

from __future__ import annotations

import numbers
from collections.abc import Mapping, Sequence

import numpy as np


def real(name: str, value: object) -> float:
    """A real scalar as a Python float; bool, complex and non-numbers are refused."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, got {type(value).__name__}")
    return float(value)


def is_scalar(value: object) -> bool:
    return isinstance(value, numbers.Number)


def float_array(name: str, value: object) -> np.ndarray:
    """Any real array-like as float64; integer and lower-precision float dtypes are converted."""
    try:
        array = np.asarray(value)
    except (ValueError, TypeError) as error:
        raise ValueError(f"{name} is not a rectangular array of numbers: {error}") from None
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers (a float or integer dtype), got dtype {array.dtype}")
    return array.astype(np.float64, copy=False)


def broadcast(names: Sequence[str], arrays: Sequence[np.ndarray]) -> tuple[int, ...]:
    try:
        return np.broadcast_shapes(*(a.shape for a in arrays))
    except ValueError:
        shapes = ", ".join(f"{n} {a.shape}" for n, a in zip(names, arrays))
        raise ValueError(f"shapes do not broadcast together: {shapes}") from None


def to_shape(name: str, array: np.ndarray, shape: tuple[int, ...]) -> np.ndarray:
    """A C-contiguous float64 array of exactly `shape`, broadcasting `array` if need be."""
    try:
        full = np.broadcast_to(array, shape)
    except ValueError:
        raise ValueError(f"{name} has shape {array.shape}, which does not broadcast to {shape}") from None
    return np.ascontiguousarray(full, dtype=np.float64)


def output(name: str, out: object, shape: tuple[int, ...], dtypes: Sequence[np.dtype],
           inputs: Mapping[str, np.ndarray]) -> np.ndarray:
    """A new array, or the caller's `out` once it is safe for native code to fill."""
    if out is None:
        return np.empty(shape, dtype=dtypes[0])
    if not isinstance(out, np.ndarray):
        raise TypeError(f"{name} must be a numpy.ndarray, got {type(out).__name__}")
    if out.dtype not in dtypes:
        wanted = " or ".join(str(np.dtype(d)) for d in dtypes)
        raise TypeError(f"{name} must have dtype {wanted}, got {out.dtype}")
    if out.shape != tuple(shape):
        raise ValueError(f"{name} must have shape {tuple(shape)}, got {out.shape}")
    if not out.flags.c_contiguous:
        raise ValueError(f"{name} must be C-contiguous")
    if not out.flags.writeable:
        raise ValueError(f"{name} is read-only")
    for input_name, array in inputs.items():
        if np.may_share_memory(out, array):
            raise ValueError(f"{name} shares memory with {input_name}")
    return out
