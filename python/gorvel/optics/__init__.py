"""After the mask: the far field of a pupil on its own Grid, and the modes and fields of pupils and segments."""

from . import modes
from .farfield import far_field_grid, psf

__all__ = ["far_field_grid", "modes", "psf"]
