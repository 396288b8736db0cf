"""Exact derivatives of `gorvel.coverage` with respect to the numbers a region is built from.

The numbers are the region's `Region.parameters`, in their order (a vector
``theta`` of ``len(region.parameters())`` float64). `coverage_jvp` gives the
image ``d coverage / d theta . t`` for one tangent ``t``; `coverage_vjp` the
vector ``sum_p g[p] d coverage[p] / d theta`` for an image of weights ``g``,
for every parameter at once, in one native pass over the pixels the
boundary reaches. Both are exact up to rounding (no finite differences):
the derivative of each pixel's covered area is the flux of the boundary's
velocity through the pieces of boundary inside the pixel.
"""

from __future__ import annotations

import numpy as np

from .. import _checks, _engine
from .._fp import in_default_fp_env
from .._threads import thread_count
from ..targets.grid import Grid
from ..targets.grid import fields as _fields
from ..targets.pixels import Pixels, checked
from .raster import _raise_for
from .values import Region, program_of

_F64 = [np.dtype(np.float64)]

_NOTES = """
    Units: coverage is a fraction of the pixel's footprint, so a derivative is
    per unit of the parameter (shape-plane units for lengths, radians for
    angles). For a disc of radius r inside a grid, ``sum(jvp) * |det J|`` is the
    disc's circumference 2 pi r for the tangent of r.

    Where the boundary is not smooth the derivative is that of the pieces of
    boundary each pixel holds, always finite (never NaN or inf), each pixel
    taking a one-sided value: a vertex or a tangency exactly on a pixel edge
    counts on each side with the pieces that reach it there (at a tangency,
    rounding may put a sliver of about sqrt(eps) of a pixel on either side);
    a straight piece lying exactly along a pixel edge counts once, in the
    pixel above it or right of it in grid coordinates (on a record: in each
    footprint whose left or bottom side it lies on, in the footprint's own
    axes); coincident edges count as the coverage counts them; a disc of
    radius 0 bounds nothing and has derivative 0. Values that rounding clamps
    to 0 or 1 keep the derivative of their area.
"""


def _window(target: object) -> tuple | None:
    """The grid's ten values as the engine takes them; None for a record (checked last, see `checked`)."""
    if issubclass(type(target), Pixels):
        return None
    if type(target) is not Grid:
        raise TypeError(f"target must be a gorvel.Grid or a gorvel.Pixels record, got {type(target).__name__}")
    return _fields(target)


def _shape(target: object, window: tuple | None) -> tuple[int, ...]:
    return (window[2], window[3]) if window is not None else tuple(checked(target, "target").shape)


def _record_args(pixels) -> dict:
    return dict(u=pixels.address("u"), v=pixels.address("v"), dudx=pixels.address("dudx"),
                dudy=pixels.address("dudy"), dvdx=pixels.address("dvdx"), dvdy=pixels.address("dvdy"), n=pixels.size)


def _program_args(program) -> dict:
    ops, n_ops, values, n_values = program
    return dict(ops=ops, n_ops=n_ops, values=values, n_values=n_values)


def _parameter_vector(name: str, value: object, n: int) -> np.ndarray:
    array = _checks.float_array(name, value)
    if array.ndim != 1 or array.size != n:
        raise ValueError(f"{name} must be a vector of {n} numbers (one per region parameter, see "
                         f"region.parameters()), got shape {array.shape}")
    if not np.isfinite(array).all():
        raise ValueError(f"{name} must be finite")
    return array


@in_default_fp_env
def coverage_jvp(target: Grid | Pixels, region: Region, tangent: object, *, grid_tangent: object = None,
                 out: np.ndarray | None = None, threads: int | None = None) -> np.ndarray:
    """The derivative of ``coverage(target, region)`` along `tangent`.

    Parameters
    ----------
    target : Grid or Pixels
        A grid (or a window of one) or a record, as for `gorvel.coverage`.
    region : gorvel region
    tangent : array-like of float, shape (len(region.parameters()),)
        A direction in the region's parameters, in `Region.parameters` order.
    grid_tangent : array-like of 6 floats, optional
        On a Grid, the grid moving too: the rates of its ``origin`` (u, v) and
        of its ``jacobian`` (dudx, dudy, dvdx, dvdy), in that order.
    out : ndarray of float64 with the target's shape, optional
    threads : int, optional
        Worker threads; the result does not depend on it, bit for bit.

    Returns
    -------
    ndarray of float64 with the target's shape
        ``sum_k d coverage / d theta_k * tangent[k]`` per pixel: 0.0 exactly
        where no boundary is, NaN where the coverage is NaN (a record's pixel
        with a singular or non-finite footprint).
    """
    window = _window(target)
    program, held = program_of(region)
    workers = thread_count(threads)
    t = _parameter_vector("tangent", tangent, program[3])
    moving = None if grid_tangent is None else _parameter_vector("grid_tangent", grid_tangent, 6)
    if moving is not None and window is None:
        raise TypeError("grid_tangent applies to a gorvel.Grid target, not to a record")
    view = _checks.out_view("out", out)
    # No caller code from here to the call.
    if window is None:
        pixels = checked(target, "target")
        result = _checks.output("out", view, pixels.shape, _F64, {"tangent": t, **pixels.memory()})
        status = _engine.region_pixels_tangent(**_record_args(pixels), **_program_args(program),
                                               tangent=_checks.address(t), out=_checks.address(result),
                                               threads=workers)
    else:
        result = _checks.output("out", view, (window[2], window[3]), _F64, {"tangent": t, "grid_tangent": moving})
        status = _engine.region_grid_tangent(*window, *program, _checks.address(t),
                                             0 if moving is None else _checks.address(moving),
                                             _checks.address(result), workers)
    del held
    _raise_for(status)
    return result if out is None else out


@in_default_fp_env
def coverage_vjp(target: Grid | Pixels, region: Region, upstream: np.ndarray, *, grid: bool = False,
                 threads: int | None = None) -> np.ndarray | tuple[np.ndarray, np.ndarray]:
    """``sum_p upstream[p] * d coverage[p] / d theta`` for every parameter theta of `region`.

    Parameters
    ----------
    target : Grid or Pixels
        A grid (or a window of one) or a record, as for `gorvel.coverage`.
    region : gorvel region
    upstream : ndarray of float64 with the target's shape
        One finite weight per pixel (a loss's gradient with respect to the
        coverage image, say). A record's pixel whose coverage is NaN adds nothing.
    grid : bool, optional
        On a Grid, also the gradient with respect to the grid's own numbers.
    threads : int, optional
        Worker threads; the result does not depend on it, bit for bit.

    Returns
    -------
    ndarray of float64, shape (len(region.parameters()),)
        The gradient in `Region.parameters` order; with ``grid=True`` a pair
        of it and the gradient with respect to the grid's origin (u, v) and
        jacobian (dudx, dudy, dvdx, dvdy), shape (6,).
    """
    window = _window(target)
    with_grid = _checks.flag("grid", grid)
    if with_grid and window is None:
        raise TypeError("grid=True applies to a gorvel.Grid target, not to a record")
    program, held = program_of(region)
    workers = thread_count(threads)
    g = _upstream(upstream, _shape(target, window))
    result = np.zeros(program[3], dtype=np.float64)
    grid_result = np.zeros(6, dtype=np.float64)
    if window is None:
        _finite_upstream(g, workers)
        status = _engine.region_pixels_gradient(**_record_args(checked(target, "target")), **_program_args(program),
                                                upstream=_checks.address(g), out=_checks.address(result),
                                                threads=workers)
    else:
        status = _engine.region_grid_gradient(*window, *program, _checks.address(g), _checks.address(result),
                                              _checks.address(grid_result) if with_grid else 0, workers)
        # The engine checks each band's weights as it sweeps them (status 6); a
        # region's fault is still told after a weight's, as on a record.
        if status != 0:
            _finite_upstream(g, workers)
    del held
    _raise_for(status)
    return (result, grid_result) if with_grid else result


def _upstream(upstream: object, shape: tuple) -> np.ndarray:
    if not issubclass(type(upstream), np.ndarray):
        raise TypeError(f"upstream must be a numpy.ndarray of float64, got {type(upstream).__name__}")
    _checks.not_masked("upstream", upstream)
    if upstream.dtype != np.float64:
        raise TypeError(f"upstream must have dtype float64, got {upstream.dtype}")
    if upstream.shape != tuple(shape):
        raise ValueError(f"upstream must have the target's shape {tuple(shape)}, got {upstream.shape}")
    return np.ascontiguousarray(np.ndarray.view(upstream, np.ndarray))


def _finite_upstream(g: np.ndarray, threads: int) -> None:
    if not _engine.all_finite(_checks.address(g), g.size, threads):
        raise ValueError("upstream must be finite")


coverage_jvp.__doc__ += "\n    Notes\n    -----" + _NOTES
coverage_vjp.__doc__ += "\n    Notes\n    -----" + _NOTES
