"""The four specified shapes, each on a `Pixels` record (through `_gorvel`) or on a `Grid` (the engine's threads)."""

from .circles import circle
from .lines import Line, half_plane
from .polygon_masks import polygon_mask
from .struts import strut

__all__ = ["Line", "circle", "half_plane", "polygon_mask", "strut"]
