"""gorvel: anti-aliased coverage masks for numpy arrays.

Build a `Pixels` record once (`Pixels.affine` for a regular image), then ask
for the coverage of its pixels by a half-plane (`half_plane`), a circle
(`circle`) or a strut (`strut`), or for a polygon mask on a grid
(`polygon_mask`). Whole apertures take one call each: `band`,
`regular_polygon`, `obscured_pupil` (with spider arms), `segmented_pupil`
(hexagonal segments, with `hex_segments` and `segment_ids`).

Every half-plane, circle and strut coverage is bit for bit that of the native
module `_gorvel`; every argument is checked here before an address reaches it.
"""

from .coverage import Line, circle, half_plane, strut
from .pixels import Pixels
from .polygon import polygon_mask
from .pupils import Segment, band, hex_segments, obscured_pupil, regular_polygon, segment_ids, segmented_pupil

__all__ = ["Line", "Pixels", "Segment", "band", "circle", "half_plane", "hex_segments", "obscured_pupil",
           "polygon_mask", "regular_polygon", "segment_ids", "segmented_pupil", "strut"]
__version__ = "0.1.0"
