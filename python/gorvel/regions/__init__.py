"""Exact regions: values bounded by segments and arcs, composed and moved, and their coverage in one native pass.

`values` holds the region values and their postfix program; `raster` their
coverage on a target; `derivatives` the coverage's exact derivatives with
respect to the region's parameters; `layers` each segment's coverage on its own window and
the segment-id map; `exact_polygons` the coverage of polygons given as rings;
`centroids` each pixel's coverage with the centroid of its covered part.
"""

from .centroids import centroids
from .derivatives import coverage_jvp, coverage_vjp
from .exact_polygons import polygon, polygons
from .layers import Segment, segment_ids, segment_layers, segment_matrix
from .raster import coverage
from .values import (Band, Difference, Disc, Ellipse, Empty, Intersection, Polygon, Region, RegularPolygon, Rotated,
                     Scaled, Shifted, SymmetricDifference, Transformed, Union, from_program, intersection,
                     symmetric_difference, union)

__all__ = ["Band", "Difference", "Disc", "Ellipse", "Empty", "Intersection", "Polygon", "Region", "RegularPolygon",
           "Rotated", "Scaled", "Segment", "Shifted", "SymmetricDifference", "Transformed", "Union", "centroids", "coverage",
           "coverage_jvp", "coverage_vjp",
           "from_program", "intersection", "polygon", "polygons", "segment_ids", "segment_layers", "segment_matrix",
           "symmetric_difference", "union"]
