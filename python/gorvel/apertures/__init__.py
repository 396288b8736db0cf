"""Apertures made of regions: the building blocks (`segments`), the pupil helpers (`pupils`) and the catalogue of
real telescopes (`telescopes`)."""

from . import segments, telescopes
from .poses import SegmentPoses
from .pupils import (band, hex_segments, obscured_pupil, obscured_pupil_region, regular_polygon, segmented_pupil,
                     segmented_pupil_region, segmented_pupil_segments)

__all__ = ["SegmentPoses", "band", "hex_segments", "obscured_pupil", "obscured_pupil_region", "regular_polygon", "segmented_pupil",
           "segmented_pupil_region", "segmented_pupil_segments", "segments", "telescopes"]
