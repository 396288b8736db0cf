"""What the shapes share on a `Pixels` record: the native argument orders and the record's addresses."""

from __future__ import annotations

import numpy as np

from ..targets.pixels import Pixels, Record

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


