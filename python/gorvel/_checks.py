"""Argument checks that stand between numpy callers and the raw addresses of _gorvel.

Native code trusts every address and count it is given, so an entry point
must make sure that nothing a caller controls can change an array between
the moment it was checked and the moment native code reads it. Every entry
point therefore takes the same three steps, in this order:

1. **Convert** every argument to its final local form, in argument order.
   Caller code (``__float__``, ``__index__``, ``__array__``, ``__len__``,
   ``__iter__``, properties) may run here and only here.

   - scalars: `real`, or `finite` / `non_negative` where the value must be
     finite (a radius, a length); integers: `index`;
   - pairs such as a centre or an origin: `pair`;
   - arrays: `convert`, an `Input` holding the float64 array and the
     caller's memory it came from (`float_array` when only the array counts);
   - the output: `out_view` gives its errors early (`output` calls it again).

2. **Validate** the locals; nothing here runs caller code. Read a record with
   `gorvel.pixels.checked` only now (a hook of step 1 may have replaced its
   fields) and use the `Record` it returns, never the caller's object; bring
   per-pixel inputs to the record's shape with `Input.fit`; make or check the
   output with `output`, passing every array an ``out`` must not overlap
   (`Record.memory()` and each `Input.memory()`); then the value checks
   (`gorvel.pixels.scale_range` for the footprint scales).

3. **Call** native code with `address` of the validated locals and the
   element count of the validated arrays (``record.size``, ``array.size``).
   Give warnings (`warn`) only after native code returns: a warning filter
   is caller code too. Return the caller's own ``out`` object when one was given.
"""

from __future__ import annotations

import functools
import math
import numbers
import operator
import os
import sys
import warnings
from pathlib import Path
from collections.abc import Iterable, Mapping, Sequence, Set

import numpy as np

from . import _engine

# Integers that convert to float64 exactly, in any rounding mode.
_EXACT_INT = 2**53

# |sin^2 + cos^2 - 1| and |sin1 cos2 - cos1 sin2| below this count as a unit pair and as parallel.
UNIT_TOLERANCE = 1e-9


def real(name: str, value: object) -> float:
    """A real scalar as a Python float; bool, complex, strings and values beyond float range are refused."""
    if type(value) is float:
        return value
    if type(value) is int and -_EXACT_INT <= value <= _EXACT_INT:
        return float(value)
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, got {type(value).__name__}")
    try:
        result = float(value)
    except OverflowError:
        raise ValueError(f"{name} is beyond the range of float64: {_short(value)}") from None
    except (TypeError, ValueError) as error:
        raise TypeError(f"{name} must be a real number: {error}") from None
    return result


def reals(names: Sequence[str], values: Sequence[object]) -> Sequence[float]:
    """`real` of each value, named by the matching name (plain floats as they are)."""
    for value in values:
        if type(value) is not float:
            return [real(name, value) for name, value in zip(names, values)]
    return values


def finite(name: str, value: object) -> float:
    result = value if type(value) is float else real(name, value)
    if not math.isfinite(result):
        raise ValueError(f"{name} must be finite, got {result!r}")
    return result


# A finite angle beyond a full turn is taken for degrees: radians expected.
FULL_TURN = 2.0 * math.pi

_PACKAGE = os.path.dirname(os.path.abspath(__file__))


def looks_like_degrees(radians: float) -> bool:
    """The rule of `angle`'s warning: beyond a full turn either way."""
    return abs(radians) > FULL_TURN


def degrees_warning(name: str, value: float, fix: str) -> None:
    warn_caller(f"{name} = {value!r} looks like degrees: radians expected; {fix}")


def warn_caller(message: str) -> None:
    """A RuntimeWarning at the caller's first frame outside gorvel, however deep the check that gives it."""
    # The frames are counted here rather than skipped by warnings.warn's skip_file_prefixes,
    # which Python has only from 3.12 on.
    level, frame = 2, sys._getframe(1)
    while frame is not None and frame.f_code.co_filename.startswith(_PACKAGE + os.sep):
        level, frame = level + 1, frame.f_back
    warnings.warn(message, RuntimeWarning, stacklevel=level)


def angle(name: str, value: object) -> float:
    """A finite angle in radians; a RuntimeWarning where |value| > 2π, the mark of degrees.

    The warning's message starts with `name` and contains "radians expected";
    it is given at the caller's first frame outside gorvel. A deliberately
    large angle is passed under ``warnings.filterwarnings("ignore",
    ".*radians expected", RuntimeWarning)``.
    """
    result = finite(name, value)
    if looks_like_degrees(result):
        degrees_warning(name, result, f"pass math.radians({result!r})")
    return result


def non_negative(name: str, value: object) -> float:
    """A finite real >= 0, as for a radius or a length."""
    result = finite(name, value)
    if result < 0:
        raise ValueError(f"{name} must not be negative, got {result!r}")
    return result


def positive(name: str, value: object) -> float:
    """A finite real > 0, as for a size or a width."""
    x = finite(name, value)
    if not x > 0.0:
        raise ValueError(f"{name} must be positive, got {x!r}")
    return x


def index(name: str, value: object) -> int:
    """An integer by ``operator.index``: 3 and numpy integers pass, 2.7, "3" and True do not."""
    if type(value) is int:
        return value
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    try:
        return int(operator.index(value))
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__} {_short(value)}") from None


def tiling(name: str, value: object) -> int:
    """A band or tile size chosen by the caller (0: the engine chooses)."""
    if value == 0 and type(value) is int:
        return 0
    n = index(name, value)
    if not 0 <= n <= 2**32:
        raise ValueError(f"{name} must be between 0 and 2**32, got {n}")
    return n


def count(name: str, value: object, least: int) -> int:
    """An integer (`index`) of at least `least`."""
    n = index(name, value)
    if n < least:
        raise ValueError(f"{name} must be at least {least}, got {n}")
    return n


def flag(name: str, value: object) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, got {type(value).__name__}")
    return value


def point(name: str, value: object, what: str = "(u, v)") -> tuple[float, float]:
    """A pair of finite reals, each named by its index."""
    a, b = pair(name, value, what)
    return finite(f"{name}[0]", a), finite(f"{name}[1]", b)


def pair(name: str, value: object, what: str = "(u, v)") -> tuple[object, object]:
    """The two items of a pair; a mapping, a set, a string or a scalar is refused."""
    if (type(value) is tuple or type(value) is list) and len(value) == 2:
        return value[0], value[1]
    not_masked(name, value)
    if isinstance(value, (Mapping, Set, str, bytes, bytearray)) or not isinstance(value, Iterable):
        raise TypeError(f"{name} must be a pair {what}, got {type(value).__name__}")
    if isinstance(value, np.ndarray) and value.ndim != 1:
        error = TypeError if value.ndim == 0 else ValueError
        raise error(f"{name} must be a pair {what}, got an array of shape {value.shape}")
    try:
        items = tuple(value)
    except TypeError as error:
        raise TypeError(f"{name} must be a pair {what}: {error}") from None
    if len(items) != 2:
        raise ValueError(f"{name} must be a pair {what}, got {len(items)} items")
    return items[0], items[1]


def plain_matrix(value: object) -> tuple[float, float, float, float] | None:
    """A 2x2 list or tuple of Python floats and small ints as (m00, m01, m10, m11); None for anything else.

    The common case, without numpy; every other value takes the array path,
    which gives the same floats (and the errors).
    """
    if (type(value) is list or type(value) is tuple) and len(value) == 2:
        first, second = value
        if (type(first) is list or type(first) is tuple) and (type(second) is list or type(second) is tuple) \
                and len(first) == 2 and len(second) == 2:
            (a, b), (c, d) = first, second
            if type(a) is float and type(b) is float and type(c) is float and type(d) is float:
                return a, b, c, d
            result = (_plain_float(first[0]), _plain_float(first[1]), _plain_float(second[0]),
                      _plain_float(second[1]))
            if None not in result:
                return result
    return None


def _plain_float(value: object) -> float | None:
    if type(value) is float:
        return value
    if type(value) is int and -_EXACT_INT <= value <= _EXACT_INT:
        return float(value)
    return None


def is_scalar(value: object) -> bool:
    return type(value) is float or isinstance(value, numbers.Number)


def dtype(name: str, value: object) -> np.dtype:
    try:
        return np.dtype(value)
    except (TypeError, ValueError) as error:
        raise TypeError(f"{name} is not a numpy dtype: {error}") from None


class Input:
    """A caller's array converted to float64, and the caller's memory it came from.

    `caller` is the array numpy made of the argument before conversion: the
    caller's own memory when the argument was an array or a buffer. An
    ``out`` must share memory with neither.
    """

    __slots__ = ("name", "array", "caller")

    def __init__(self, name: str, array: np.ndarray, caller: np.ndarray):
        self.name, self.array, self.caller = name, array, caller

    def fit(self, shape: tuple[int, ...]) -> np.ndarray:
        """The array broadcast to `shape`, C-contiguous (a copy when broadcasting repeats elements)."""
        if self.array.shape == tuple(shape):
            return self.array
        try:
            full = np.broadcast_to(self.array, shape)
        except ValueError:
            raise ValueError(f"{self.name} has shape {self.array.shape}, which does not broadcast "
                             f"to {shape}") from None
        # Broadcasting repeats elements into a new array: refuse one that could never be allocated.
        fits_in_memory(f"{self.name} broadcast to", tuple(shape), 8)
        self.array = contiguous(full)
        return self.array

    def memory(self) -> dict[str, np.ndarray]:
        return {self.name: self.array, f"{self.name} (as given)": self.caller}


def contiguous(array: np.ndarray) -> np.ndarray:
    """A C-contiguous float64 ndarray of the same shape (0-d stays 0-d)."""
    return np.asarray(array, dtype=np.float64, order="C")


def float_array(name: str, value: object) -> np.ndarray:
    """`convert`, when the caller's memory is of no further interest."""
    return convert(name, value).array


def not_masked(name: str, value: object) -> None:
    """Refuse a masked array: numpy would drop its mask and gorvel would use the hidden values."""
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array; gorvel does not apply masks: pass "
                        f"{name}.filled(value) or {name}.data")


def convert(name: str, value: object) -> Input:
    """Any real array-like as float64; integer and other float dtypes are converted.

    Masked arrays are refused (their masks would be dropped); so are booleans,
    complex numbers, strings and values beyond the range of float64.
    """
    not_masked(name, value)
    try:
        caller = np.asarray(value)
    except (ValueError, TypeError, OverflowError) as error:
        raise ValueError(f"{name} is not a rectangular array of numbers: {error}") from None
    if type(caller) is not np.ndarray:  # np.asarray keeps the ndarray subclasses it is told to
        caller = np.ndarray.view(caller, np.ndarray)
    if caller.dtype.kind == "O":
        return Input(name, _objects_to_float(name, caller), caller)
    if caller.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers (a float or integer dtype), got dtype {caller.dtype}")
    if caller.dtype == np.float64:
        array = contiguous(caller)
    else:
        # A cast may round (integers beyond 2**53, long doubles): in the default
        # floating-point mode, as every result of gorvel.
        array = _engine.in_default_fp_env(_cast, caller)
    if caller.dtype.kind == "f" and caller.dtype.itemsize > 8:
        if not np.array_equal(np.isfinite(caller), np.isfinite(array)):
            raise ValueError(f"{name} holds values beyond the range of float64")
    return Input(name, array, caller)


def _cast(caller: np.ndarray) -> np.ndarray:
    with np.errstate(over="ignore"):
        return contiguous(caller)


def _objects_to_float(name: str, objects: np.ndarray) -> np.ndarray:
    """An object array of real numbers (huge ints, Fractions) as float64, element by element."""
    result = np.empty(objects.shape, dtype=np.float64)
    flat = result.reshape(-1)
    for k, item in enumerate(objects.reshape(-1)):
        flat[k] = real(f"{name} element", item)
    return result


def out_view(name: str, out: object) -> np.ndarray | None:
    """The caller's `out` as a plain ndarray over the same memory.

    The view is what native code writes through; a subclass's properties and
    methods are never consulted again. Masked arrays are refused: their mask
    would keep hiding elements that native code has written.
    """
    if out is None:
        return None
    # issubclass(type(...)) rather than isinstance: a __class__ property is caller code.
    if not issubclass(type(out), np.ndarray):
        raise TypeError(f"{name} must be a numpy.ndarray, got {type(out).__name__}")
    if issubclass(type(out), np.ma.MaskedArray):
        raise TypeError(f"{name} must not be a masked array: pass a plain ndarray "
                        f"(e.g. {name}.data) and apply the mask afterwards")
    return np.ndarray.view(out, np.ndarray)


def output(name: str, out: object, shape: tuple[int, ...], dtypes: Sequence[np.dtype],
           inputs: Mapping[str, np.ndarray | None]) -> np.ndarray:
    """A new array, or a plain view of the caller's `out` once it is safe for native code to fill.

    Return the caller's own `out` object to the caller, and give native code this view.
    """
    out = out_view(name, out)
    if out is None:
        fits_in_memory(f"{name} of shape", tuple(shape), np.dtype(dtypes[0]).itemsize)
        return np.empty(shape, dtype=dtypes[0])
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
        if array is not None and np.may_share_memory(out, array):
            raise ValueError(f"{name} shares memory with {input_name}")
    return out


def address(array: np.ndarray) -> int:
    """Address of element 0 of a validated C-contiguous ndarray."""
    return _engine.address(array)


def fits_in_memory(name: str, shape: tuple[int, ...], bytes_per_element: int) -> None:
    """Refuse a shape whose arrays could never be allocated (before numpy's arithmetic overflows)."""
    total = math.prod(shape) * bytes_per_element
    limit = _physical_memory()
    if total > limit:
        raise ValueError(f"{name} {shape} needs {total:,} bytes of arrays, more than this machine's "
                         f"memory ({limit:,} bytes)")


@functools.cache
def _physical_memory() -> int:
    try:
        return os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (ValueError, OSError, AttributeError):
        return np.iinfo(np.intp).max


def warn(message: str) -> None:
    warnings.warn(message, RuntimeWarning, stacklevel=3)


def _short(value: object) -> str:
    try:
        text = repr(value)
    except Exception:
        return f"<{type(value).__name__}>"
    return text if len(text) <= 40 else text[:37] + "..."


def items(name: str, value: object, what: str = "a sequence") -> list:
    """The items of a sequence; a mapping, a set or a string is refused (their order is not the caller's)."""
    if type(value) is tuple or type(value) is list:
        return list(value)
    if isinstance(value, (str, bytes, bytearray, Mapping, Set)) or not isinstance(value, Iterable):
        raise TypeError(f"{name} must be {what}, got {type(value).__name__}")
    try:
        return list(value)
    except TypeError:
        raise TypeError(f"{name} must be {what}, got {type(value).__name__}") from None


def ids(name: str, value: object) -> list[int]:
    """A sequence of non-negative integers (segment ids), each named by its index."""
    return [count(f"{name}[{k}]", sid, 0) for k, sid in enumerate(items(name, value, "a sequence of segment ids"))]


def sequence(name: str, value: object) -> list:
    return items(name, value, "a sequence")


def path(name: str, value: Any) -> Path:
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{name} must be a str or os.PathLike, got {type(value).__name__}")
    return Path(value)
