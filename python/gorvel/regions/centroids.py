"""Each pixel's coverage and the centroid of the part of its footprint inside a region, exactly."""

from __future__ import annotations

import numpy as np

from .. import _checks, _engine
from .._fp import in_default_fp_env
from .._threads import thread_count
from ..targets.grid import Grid
from ..targets.grid import fields as _fields
from ..targets.pixels import Pixels, checked
from .derivatives import _program_args, _record_args
from .raster import _raise_for
from .values import Region, program_of

_F64 = [np.dtype(np.float64)]


@in_default_fp_env
def centroids(target: Grid | Pixels, region: Region, *,
              threads: int | None = None) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Per pixel, the coverage and the centroid of the covered part of its footprint.

    Parameters
    ----------
    target : Grid or Pixels
        A grid (or a window of one) or a record, as for `gorvel.coverage`.
    region : gorvel region
    threads : int, optional
        Worker threads; the result does not depend on it, bit for bit.

    Returns
    -------
    (coverage, cu, cv) : three ndarrays of float64 with the target's shape
        ``coverage`` is `gorvel.coverage` bit for bit; ``(cu, cv)`` is the
        centroid, in shape-plane units, of the part of the pixel's footprint
        inside the region (the footprint's centre where the coverage is 1),
        NaN where the coverage is 0 or NaN (a record's pixel with a singular
        or non-finite footprint).

    Notes
    -----
    The area and first moments of each pixel's covered part come from the
    pieces of boundary that give its coverage, segments and arcs in closed
    form: the centroid is good to about 1e-14 of a pixel, plus the rounding
    of the region's own numbers (eps times their size, in pixels). The
    moments keep that absolute accuracy in a sliver, whose centroid then errs
    by about 3e-16 of a pixel over its coverage (measured: 3e-8 of a pixel
    at a coverage of 1e-9).
    A pixel's centroid depends on the region and its own footprint only, so
    a window or any thread count gives the same bits as the whole grid.
    """
    record = issubclass(type(target), Pixels)
    if not record and type(target) is not Grid:
        raise TypeError(f"target must be a gorvel.Grid or a gorvel.Pixels record, got {type(target).__name__}")
    program, held = program_of(region)
    workers = thread_count(threads)
    window = None if record else _fields(target)
    pixels = checked(target, "target") if record else None
    shape = pixels.shape if record else (window[2], window[3])
    coverage, cu, cv = (_checks.output(name, None, shape, _F64, {}) for name in ("coverage", "cu", "cv"))
    out = dict(coverage=_checks.address(coverage), cu=_checks.address(cu), cv=_checks.address(cv))
    if record:
        status = _engine.region_pixels_centroids(**_record_args(pixels), **_program_args(program), **out,
                                                 threads=workers)
    else:
        status = _engine.region_grid_centroids(*window, *program, out["coverage"], out["cu"], out["cv"], workers)
    del held
    _raise_for(status)
    return coverage, cu, cv
