"""What coverage is computed on: a `Grid` (a lazy affine image) or a `Pixels` record, and their plot axes."""

from .grid import Grid
from .pixels import Pixels
from .sampling import Axes, Coordinate, axes, extent

__all__ = ["Axes", "Coordinate", "Grid", "Pixels", "axes", "extent"]
