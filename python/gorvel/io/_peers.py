"""The pupil cards the other tools read, beside gorvel's exact grid cards, and the grid of a file that has only them.

What the tools read (from their sources): poppy's ``FITSOpticalElement``
takes its pixel scale from ``PUPLSCAL``, ``PIXSCALE`` or ``PIXELSCL`` (the
first found, in that order) and reads a file with ``PUPLSCAL`` as a pupil
plane, otherwise an image plane; its pixel ``[row, col]`` lies at
``scale * (col - (n - 1) / 2), scale * (row - (n - 1) / 2)`` (the axis at the
array's centre), and its ``pupil_diam`` is ``scale * n``. Its Fresnel optics
read ``PUPLDIAM``; its wavefronts write ``DIAM``, the pupil's own diameter
within the padding. hcipy's ``read_fits`` reads the bare array, which goes on
``make_pupil_grid(n, diameter)``: the same centres as poppy's. GalSim reads a
file's scale from ``GS_WCS = 'PixelScale'`` and ``GS_SCALE`` and puts the axis
on the centre of pixel ``[n/2, n/2]``.
"""

from __future__ import annotations

import math
import numbers
from typing import Any

import numpy as np

from ..regions.values import Region, axis_diameter
from ..targets.grid import Grid

__all__ = ["ARRAY", "OFFSET", "PIXEL", "SCALE_CARDS", "WRITTEN", "array_side", "cards", "centring", "check",
           "check_pixelscale", "diameter_card", "diameter_value", "foreign_grid", "pixelscale_value", "segment_map",
           "square_scale"]

# Where each tool looks for the scale; read_fits takes any of them and refuses a file where they disagree.
SCALE_CARDS = ("PIXELSCL", "PUPLSCAL", "PIXSCALE")
# The cards write_fits writes for the other tools (a caller cannot set them).
WRITTEN = frozenset({"PIXELSCL", "PUPLSCAL", "PUPLDIAM", "DIAM", "CENTRING", "GS_WCS", "GS_SCALE"})

# Values of the CENTRING card: where the axis (0, 0) lies in the array.
ARRAY = "ARRAY"    # at the array's centre: between the middle pixels of an even size (poppy, hcipy)
PIXEL = "PIXEL"    # on the centre of pixel [rows // 2, cols // 2] (GalSim, numpy's fftshift)
OFFSET = "OFFSET"  # elsewhere: the WCS and the grid cards tell where


def square_scale(grid: Grid) -> float | None:
    """The side of the grid's pixels when they are squares (a rotation, a reflection or neither,
    times one scale), else None: the scale the tools read, as they know no other pixel."""
    (a, b), (c, d) = grid.jacobian.tolist()
    if (a == d and b == -c) or (a == -d and b == c):
        return grid.footprint_scale()
    return None


def array_side(grid: Grid, scale: float | None) -> float | None:
    """The side of a square image of square pixels of side `scale` (``PUPLDIAM``), else None."""
    rows, cols = grid.shape
    return None if scale is None or rows != cols else scale * cols


def centring(grid: Grid) -> str:
    """Where the grid puts the axis: `ARRAY`, `PIXEL` or `OFFSET` (the grid's own evaluation, exactly)."""
    if grid.centre() == (0.0, 0.0):
        return ARRAY
    rows, cols = grid.shape
    middle = grid.window(slice(rows // 2, rows // 2 + 1), slice(cols // 2, cols // 2 + 1)).pixels()
    if float(middle.u[0, 0]) == 0.0 and float(middle.v[0, 0]) == 0.0:
        return PIXEL
    return OFFSET


def diameter_value(value: Any) -> float | None:
    """The ``diameter`` argument of write_fits as a number: given, or a region's `axis_diameter`."""
    if value is None:
        return None
    if isinstance(value, Region):
        d = axis_diameter(value)
        if not math.isfinite(d) or d <= 0.0:
            raise ValueError(f"diameter: the region {value!r} is empty or unbounded, it has no diameter")
        return d
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"diameter must be a positive number (shape-plane units) or a gorvel region, "
                        f"got {type(value).__name__}")
    d = float(value)
    if not math.isfinite(d) or d <= 0.0:
        raise ValueError(f"diameter must be positive and finite, got {d!r}")
    return d


def cards(grid: Grid, diameter: float | None) -> list[tuple[str, Any, str]]:
    """The tools' cards of an image on `grid`, as (KEYWORD, value, comment).

    A grid whose pixels are not squares gets ``CENTRING`` (and ``DIAM``) only:
    the tools know one scale, and would misplace every pixel with it.
    """
    scale = square_scale(grid)
    out = []
    if scale is not None:
        out += [("PIXELSCL", scale, "pixel side, shape-plane units (m) per pixel"),
                ("PUPLSCAL", scale, "the same; poppy reads it as a pupil plane")]
        side = array_side(grid, scale)
        if side is not None:
            out.append(("PUPLDIAM", side, "the array's side, shape-plane units (m)"))
        out += [("GS_WCS", "PixelScale", "GalSim WCS name"), ("GS_SCALE", scale, "GalSim image scale")]
    if diameter is not None:
        out.append(("DIAM", diameter, "the aperture's diameter, shape-plane units (m)"))
    out.append(("CENTRING", centring(grid), "where the axis is: ARRAY, PIXEL or OFFSET"))
    return out


def _as_written(fits: Any, name: str, value: Any) -> Any:
    """`value` as a header holds it once written (a float in at most 20 characters of decimal)."""
    return fits.Card.fromstring(fits.Card(name, value).image).value


def check(fits: Any, header: Any, grid: Grid) -> None:
    """Refuse a gorvel file whose tools' cards disagree with its grid cards (one edited by hand, say)."""
    scale = square_scale(grid)
    for name in SCALE_CARDS + ("GS_SCALE",):
        if name not in header:
            continue
        if scale is None:
            raise ValueError(f"card {name} = {header[name]!r} gives square pixels, but the grid cards GVDUDX, "
                             "GVDUDY, GVDVDX, GVDVDY give pixels that are not squares")
        if header[name] != _as_written(fits, name, scale):
            raise ValueError(f"card {name} = {header[name]!r} disagrees with the grid cards GVDUDX, GVDUDY, "
                             f"GVDVDX, GVDVDY (pixels of side {scale!r})")
    if "PUPLDIAM" in header:
        side = array_side(grid, scale)
        if side is None or header["PUPLDIAM"] != _as_written(fits, "PUPLDIAM", side):
            raise ValueError(f"card PUPLDIAM = {header['PUPLDIAM']!r} disagrees with the grid cards GVDUDX, "
                             f"GVDVDY and NAXIS1, NAXIS2 (the array's side {side!r})")
    if "CENTRING" in header and header["CENTRING"] != centring(grid):
        raise ValueError(f"card CENTRING = {header['CENTRING']!r} disagrees with the grid cards GVORIGU, "
                         f"GVORIGV (they put the axis at {centring(grid)})")


def _positive_card(header: Any, name: str) -> float:
    value = header[name]
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0.0 < float(value) < math.inf:
        raise ValueError(f"card {name} = {value!r} is not a positive number")
    return float(value)


def diameter_card(header: Any) -> float | None:
    """The aperture's diameter of a header's ``DIAM`` card, if it has one."""
    return _positive_card(header, "DIAM") if "DIAM" in header else None


def pixelscale_value(value: Any) -> float | None:
    """The ``pixelscale`` argument of read_fits: None, or a positive number."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"pixelscale must be a positive number (shape-plane units per pixel), "
                        f"got {type(value).__name__}")
    scale = float(value)
    if not 0.0 < scale < math.inf:
        raise ValueError(f"pixelscale must be positive and finite, got {scale!r}")
    return scale


def check_pixelscale(grid: Grid, given: float | None) -> None:
    """Refuse a ``pixelscale`` argument that is not the side of a gorvel file's pixels."""
    if given is not None and given != square_scale(grid):
        raise ValueError(f"pixelscale = {given!r} disagrees with the grid cards GVDUDX, GVDUDY, GVDVDX, GVDVDY "
                         f"(pixels of side {square_scale(grid)!r}, None for pixels that are not squares)")


def _scale(fits: Any, header: Any, given: float | None) -> tuple[float, dict[str, float]]:
    """The scale of a file without grid cards (its scale cards', or the argument agreeing with them),
    and the cards it came from."""
    found = {name: _positive_card(header, name) for name in SCALE_CARDS if name in header}
    if given is not None:
        for name, value in found.items():
            if value != _as_written(fits, name, given):
                raise ValueError(f"pixelscale = {given!r} disagrees with card {name} = {value!r}")
        return given, found
    if not found:
        raise ValueError("the header has no GORVEL card (gorvel's grid) and no pixel scale card "
                         f"({', '.join(SCALE_CARDS)}): pass read_fits(path, pixelscale=...), the side of a "
                         "pixel (a bare array of hcipy's write_fits, say)")
    if len(set(found.values())) > 1:
        raise ValueError("the scale cards disagree: " + ", ".join(f"{k} = {v!r}" for k, v in found.items()))
    return next(iter(found.values())), found


def foreign_grid(fits: Any, header: Any, shape: tuple[int, int],
                 given: float | None) -> tuple[Grid, dict[str, Any]]:
    """The grid of a file without gorvel's grid cards, from its scale cards or `given`, and the cards it
    came from.

    The pixels are the tools' own: square, of the scale, rows along v and
    columns along u ascending, the axis at the array's centre (poppy's and
    hcipy's pupils), or on pixel ``[rows // 2, cols // 2]`` for
    ``CENTRING = 'PIXEL'`` (GalSim's).
    """
    scale, found = _scale(fits, header, given)
    where = header.get("CENTRING", ARRAY)
    if where not in (ARRAY, PIXEL):
        raise ValueError(f"card CENTRING = {where!r}: a file without grid cards must have the axis at "
                         f"{ARRAY!r} or {PIXEL!r}")
    if where == ARRAY:
        grid = Grid.from_pitch(shape, scale)
    else:
        rows, cols = shape
        # -(k * s) + s * k is exactly 0: pixel [rows // 2, cols // 2] lies on the axis, bit for bit.
        grid = Grid(shape, [[scale, 0.0], [0.0, scale]], (-((cols // 2) * scale), -((rows // 2) * scale)))
    used = dict(found)
    if "CENTRING" in header:
        used["CENTRING"] = where
    return grid, used


def segment_map(name: str, value: Any, shape: tuple[int, int]) -> np.ndarray | None:
    """A segment-id map (`gorvel.segment_ids`) checked against the image's shape, as int32."""
    if value is None:
        return None
    if not isinstance(value, np.ndarray) or isinstance(value, np.ma.MaskedArray):
        raise TypeError(f"{name} must be a numpy array of segment ids (gorvel.segment_ids), "
                        f"got {type(value).__name__}")
    if value.dtype.kind not in "iu":
        raise ValueError(f"{name} must hold integers (gorvel.segment_ids gives int32), got dtype {value.dtype}")
    if value.shape != shape:
        raise ValueError(f"{name} has shape {value.shape}, the image has shape {shape}")
    info = np.iinfo(np.int32)
    if value.size and (value.min() < info.min or value.max() > info.max):
        raise ValueError(f"{name} holds ids beyond int32")
    return value.astype(np.int32, copy=False)

