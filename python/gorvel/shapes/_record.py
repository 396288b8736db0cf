"""What the shapes share on a `Pixels` record: the native argument orders and the record's addresses."""

from __future__ import annotations

import sys

import numpy as np

from ..targets.pixels import Pixels, Record

# The batch functions on records: _gorvel, a module for CPython 3.12 alone, where
# it is built; elsewhere the engine's copies, the same geometry functions with
# the same arguments and the same bits. Looked up at each call, as attributes.
if sys.implementation.name == "cpython" and sys.version_info[:2] == (3, 12):
    import _gorvel as record_batches
else:
    from .._engine import records as record_batches
GORVEL_AVAILABLE = record_batches.__name__ == "_gorvel"

F64 = [np.dtype(np.float64)]
# The native argument orders: the kernel takes u, v before x, y; circles and struts x, y first.
PIXEL_ORDER = ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")
GRID_FIRST = ("x", "y", "u", "v")
JACOBIAN = ("dudx", "dudy", "dvdx", "dvdy")


def require_pixels(pixels: object) -> None:
    """The early, cheap part of `checked`, so that argument errors come in argument order."""
    if not issubclass(type(pixels), Pixels):
        raise TypeError(f"pixels must be a gorvel.Pixels record, got {type(pixels).__name__}")


def addresses(record: Record, *fields: str) -> tuple[int, ...]:
    return tuple(record.address(f) for f in fields)


