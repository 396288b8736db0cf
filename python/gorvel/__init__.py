"""gorvel: exact anti-aliased coverage of pixels by shapes, regions and telescope apertures.

Targets (`Grid`, `Pixels`), the shapes of `_gorvel` (`half_plane`, `circle`,
`strut`, `polygon_mask`), exact regions and their `coverage`, the pupil helpers,
`gorvel.segments` and `gorvel.telescopes`, and after the mask `psf`,
`gorvel.io` and `gorvel.dask`. The user guide in docs/ tells each.
"""

import sys as _sys

from .targets import Grid, Pixels, axes, extent
from .shapes import Line, circle, half_plane, polygon_mask, strut
from .regions import (Band, Disc, Ellipse, Empty, Polygon, Region, RegularPolygon, Segment, centroids, coverage,
                      coverage_jvp, coverage_vjp, intersection, polygon, polygons, segment_ids, segment_layers, segment_matrix,
                      symmetric_difference, union)
from .apertures import (SegmentPoses, band, hex_segments, obscured_pupil, obscured_pupil_region, regular_polygon,
                        segmented_pupil, segmented_pupil_region, segmented_pupil_segments, segments, telescopes)
from .optics import farfield, imft, mft, modes, polychromatic_psf, psf, pupil_field
from .targets import sampling
from . import io
# True where the shapes run records through _gorvel (CPython 3.12), False where through the engine's copies.
from .shapes._record import GORVEL_AVAILABLE as _gorvel_available

# The public modules' import paths: gorvel.segments, gorvel.telescopes, gorvel.farfield, gorvel.sampling,
# gorvel.modes.
_sys.modules.update({f"{__name__}.{m.__name__.rpartition('.')[2]}": m for m in (segments, telescopes, farfield, sampling, modes)})

__all__ = ["Band", "Disc", "Ellipse", "Empty", "Grid", "Line", "Pixels", "Polygon", "Region", "RegularPolygon",
           "Segment", "band", "centroids", "circle", "coverage", "coverage_jvp", "coverage_vjp", "half_plane", "hex_segments", "intersection", "obscured_pupil",
           "obscured_pupil_region", "polygon", "polygon_mask", "polygons", "regular_polygon", "segment_ids",
           "segmented_pupil", "segmented_pupil_region", "strut", "symmetric_difference", "union"]
__all__ += ["SegmentPoses", "axes", "extent", "imft", "io", "mft", "modes", "polychromatic_psf", "psf", "pupil_field",
            "segment_layers", "segment_matrix", "segmented_pupil_segments", "segments", "telescopes"]
__version__ = "0.1.0"
