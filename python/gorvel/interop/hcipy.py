"""hcipy: a gorvel region as an hcipy field generator, and `Grid` ↔ hcipy ``CartesianGrid``::

    import hcipy
    from gorvel import telescopes
    from gorvel.interop import hcipy as gh

    pupil_grid = hcipy.make_pupil_grid(512, 40.0)
    aperture = gh.field_generator(telescopes.elt())(pupil_grid)   # an hcipy Field of exact coverage
    wavefront = hcipy.Wavefront(aperture, 1e-6)

Conventions, read from hcipy: a 2-D ``CartesianGrid`` holds x (hcipy's first
coordinate) along the columns and y along the rows, and its fields are the
images flattened row by row (x fastest), so x is gorvel's u and y its v. A
grid of ``RegularCoords(delta, dims, zero)`` has the centres
``zero + delta * arange(dims)``: the centres of the gorvel grid of Jacobian
``diag(delta)`` and origin ``zero``, bit for bit (`to_grid`). Lengths are the
grid's own (metres in `make_pupil_grid` of a diameter in metres).
"""

from __future__ import annotations

try:
    import hcipy as _hcipy
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError('gorvel.interop.hcipy needs the hcipy extra: pip install "gorvel[hcipy]"') from error

import numpy as np

from ..regions.raster import coverage
from ..regions.values import Region
from ..targets.grid import Grid
from ..targets.sampling import axes
from . import _sampling

__all__ = ["field_generator", "from_grid", "to_grid"]


def _separated(grid: object, name: str) -> tuple[np.ndarray, np.ndarray]:
    """The x and y centres of a 2-D hcipy Cartesian grid with separated (or regular) coordinates."""
    if not isinstance(grid, _hcipy.Grid):
        raise TypeError(f"{name} must be an hcipy Grid, got {type(grid).__name__}")
    if not isinstance(grid, _hcipy.CartesianGrid):
        raise TypeError(f"{name} must be an hcipy CartesianGrid, got {type(grid).__name__}")
    if grid.ndim != 2:
        raise ValueError(f"{name} must be a 2-D grid, got {grid.ndim} dimensions")
    if not grid.is_separated:
        raise ValueError(f"{name} has unstructured coordinates (a rotated grid, say): gorvel needs the regular "
                         "coordinates of make_pupil_grid or make_uniform_grid")
    x, y = grid.separated_coords
    return np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64)


def _spacing(name: str, c: np.ndarray) -> float:
    """The pitch an axis of separated coordinates would have if it were regular: its mean step."""
    if c.size < 2:
        raise ValueError(f"{name} has fewer than 2 points along an axis: its pitch is unknown")
    return _sampling.pitch(name, float(c[-1] - c[0]) / (c.size - 1))


def to_grid(grid: object) -> Grid:
    """The gorvel `Grid` of an hcipy ``CartesianGrid`` whose centres it reproduces bit for bit.

    A grid of ``RegularCoords`` (`make_pupil_grid`, `make_uniform_grid`)
    becomes the grid of Jacobian ``diag(delta)`` and origin ``zero``; a grid
    of ``SeparatedCoords`` becomes the grid of its mean steps when every
    centre is ``first + step * index`` exactly.

    Raises
    ------
    TypeError
        For anything but an hcipy ``CartesianGrid``.
    ValueError
        For a grid that is not 2-D, has unstructured coordinates, or whose
        separated coordinates are not exactly regular.
    """
    x, y = _separated(grid, "grid")
    if grid.is_regular:
        dx, dy = grid.delta
        step_x, step_y = _sampling.pitch("grid.delta[0]", dx), _sampling.pitch("grid.delta[1]", dy)
    else:
        step_x, step_y = _spacing("grid", x), _spacing("grid", y)
    target = _sampling.target(x, y, step_x, step_y, names=("grid x", "grid y"))
    if not isinstance(target, Grid):
        raise ValueError("grid is not regular: its coordinates are not exactly first + step * index along "
                         "each axis (make it with make_pupil_grid or make_uniform_grid)")
    return target


def from_grid(grid: object) -> object:
    """The hcipy ``CartesianGrid`` of an axis-aligned gorvel `Grid`, with the same centres bit for bit.

    ``RegularCoords`` when hcipy's ``zero + delta * arange(n)`` gives the
    grid's centres (every grid that is not a window), ``SeparatedCoords`` of
    `gorvel.axes` otherwise.

    Raises
    ------
    TypeError
        For anything but a gorvel `Grid`.
    ValueError
        For a rotated or sheared grid (hcipy's regular grids are axis-aligned).
    """
    if type(grid) is not Grid:
        raise TypeError(f"grid must be a gorvel.Grid, got {type(grid).__name__}")
    (dudx, dudy), (dvdx, dvdy) = grid.jacobian.tolist()
    if dudy != 0.0 or dvdx != 0.0:
        raise ValueError(f"grid must be axis-aligned (dudy == dvdx == 0) for hcipy, got dudy={dudy!r}, "
                         f"dvdx={dvdx!r}")
    u, v = axes(grid)
    ny, nx = grid.shape
    if nx and ny:
        regular = _hcipy.CartesianGrid(_hcipy.RegularCoords([dudx, dvdy], [nx, ny], [float(u[0]), float(v[0])]))
        hx, hy = regular.separated_coords
        if _sampling.same_bits(np.asarray(hx, np.float64), u) and _sampling.same_bits(np.asarray(hy, np.float64), v):
            return regular
    return _hcipy.CartesianGrid(_hcipy.SeparatedCoords([u.copy(), v.copy()]))


def field_generator(region: Region):
    """An hcipy field generator of `region`: a function of an hcipy grid returning its exact coverage.

    ``field_generator(region)(grid)`` is an hcipy ``Field`` on `grid` whose
    values are ``gorvel.coverage(to_grid(grid), region)`` flattened as hcipy
    orders a field (x fastest), bit for bit: it stands where hcipy takes
    ``make_circular_aperture(...)`` or ``evaluate_supersampled(...)``, with no
    supersampling. The grid must be one `to_grid` takes (regular).
    """
    shape = _sampling.region(region)

    def generator(grid: object) -> object:
        values = coverage(to_grid(grid), shape)
        return _hcipy.Field(values.ravel(), grid)

    return generator
