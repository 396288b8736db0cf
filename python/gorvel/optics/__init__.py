"""After the mask: the far field of a pupil on its own Grid."""

from .farfield import far_field_grid, psf

__all__ = ["far_field_grid", "psf"]
