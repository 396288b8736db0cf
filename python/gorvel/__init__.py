"""gorvel: anti-aliased coverage masks for numpy arrays.

Build a `Pixels` record once (`Pixels.affine` for a regular image), then ask
for the coverage of its pixels by a half-plane (`half_plane`), a circle
(`circle`) or a strut (`strut`), or for a polygon mask on a grid
(`polygon_mask`). Every result is bit for bit that of the native module
`_gorvel`; every argument is checked here before an address reaches it.
"""

from .coverage import Line, circle, half_plane, strut
from .pixels import Pixels
from .polygon import polygon_mask
from .polygon_coverage import polygon, polygons

__all__ = ["Line", "Pixels", "circle", "half_plane", "polygon", "polygon_mask", "polygons", "strut"]
__version__ = "0.1.0"
