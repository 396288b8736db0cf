"""After the mask: the far field of a pupil on its own Grid, by padded FFT or matrix transform, over a spectrum,
and the modes and fields of pupils and segments."""

from . import modes
from .farfield import far_field_grid, psf
from .matrix import imft, mft
from .wavelengths import polychromatic_psf, pupil_field

__all__ = ["far_field_grid", "imft", "mft", "modes", "polychromatic_psf", "psf", "pupil_field"]
