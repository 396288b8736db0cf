"""gorvel: exact anti-aliased coverage masks for numpy arrays.

Describe a regular image by a `Grid` (shape, Jacobian, origin: nothing per
pixel), or any pixel list by a `Pixels` record, then ask for the coverage of
its pixels:

- by the shapes `half_plane`, `circle` and `strut`, and the polygon mask
  `polygon_mask` (bit for bit those of the native module `_gorvel` on the
  explicit record; a grid is computed in tiles on every core);
- by a region (`Disc`, `Ellipse`, `Polygon`, `Band`, `RegularPolygon`,
  composed with ``| & - ^`` and moved with ``shifted``, ``rotated``,
  ``scaled`` and ``transformed``): ``coverage(target, region)``, exact, in
  one native pass; `polygon` and `polygons` for rings given as arrays;
- by a whole aperture: the pupil helpers (`band`, `regular_polygon`,
  `obscured_pupil`, `segmented_pupil`), the building blocks of
  `gorvel.segments` and the telescopes of `gorvel.telescopes`.

After the mask: `psf` (the far field on its own Grid), `axes` and `extent`
(coordinates for plots), `gorvel.io` (FITS files that keep their Grid, PNG
pictures) and `gorvel.dask` (chunked images).
"""

import sys as _sys

from .targets import Grid, Pixels, axes, extent
from .shapes import Line, circle, half_plane, polygon_mask, strut
from .regions import (Band, Disc, Ellipse, Empty, Polygon, Region, RegularPolygon, Segment, coverage, intersection,
                      polygon, polygons, segment_ids, segment_layers, symmetric_difference, union)
from .apertures import (band, hex_segments, obscured_pupil, obscured_pupil_region, regular_polygon, segmented_pupil,
                        segmented_pupil_region, segments, telescopes)
from .optics import farfield, psf
from .targets import sampling
from . import io

# The public modules' import paths: gorvel.segments, gorvel.telescopes, gorvel.farfield, gorvel.sampling.
_sys.modules.update({f"{__name__}.{m.__name__.rpartition('.')[2]}": m for m in (segments, telescopes, farfield, sampling)})

__all__ = ["Band", "Disc", "Ellipse", "Empty", "Grid", "Line", "Pixels", "Polygon", "Region", "RegularPolygon",
           "Segment", "band", "circle", "coverage", "half_plane", "hex_segments", "intersection", "obscured_pupil",
           "obscured_pupil_region", "polygon", "polygon_mask", "polygons", "regular_polygon", "segment_ids",
           "segmented_pupil", "segmented_pupil_region", "strut", "symmetric_difference", "union"]
__all__ += ["axes", "extent", "io", "psf", "segment_layers", "segments", "telescopes"]
__version__ = "0.1.0"
