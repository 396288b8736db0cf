"""The per-pixel geometry record shared by every coverage function."""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np

from . import _checks

FIELDS = ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")


class Pixels:
    """Per-pixel geometry: centres in the shape plane and the grid, and Jacobians.

    Pixel k is the unit square of grid offsets ``-0.5 <= dx, dy <= 0.5`` about
    its grid position ``(x, y)``, mapped into the shape plane about ``(u, v)``
    by its Jacobian ``[[dudx, dudy], [dvdx, dvdy]]``: the footprint is the
    parallelogram of the points ``(u + dudx*dx + dudy*dy, v + dvdx*dx + dvdy*dy)``.

    Parameters
    ----------
    u, v : array_like
        Pixel centres in the shape plane.
    x, y : array_like
        Pixel centres in grid coordinates. They do not move the footprint; they
        fix the rounding of the line point to the spacing of doubles at the
        pixel's absolute grid position, so results are reproducible per pixel.
    dudx, dudy, dvdx, dvdy : array_like
        The Jacobian. Scalars (one Jacobian for the whole image) and any other
        arrays broadcast to the common shape of all eight.

    Notes
    -----
    Inputs of an integer or lower-precision float dtype are converted to
    float64; other dtypes raise ``TypeError``. The record keeps read-only
    float64 copies or views of its arrays; a coverage function refuses an
    `out` that shares memory with them.
    """

    __slots__ = FIELDS + ("shape",)
    u: np.ndarray
    v: np.ndarray
    x: np.ndarray
    y: np.ndarray
    dudx: np.ndarray
    dudy: np.ndarray
    dvdx: np.ndarray
    dvdy: np.ndarray
    shape: tuple[int, ...]

    def __init__(self, u, v, x, y, dudx, dudy, dvdx, dvdy):
        given = dict(zip(FIELDS, (u, v, x, y, dudx, dudy, dvdx, dvdy)))
        arrays = {name: _checks.float_array(name, value) for name, value in given.items()}
        shape = _checks.broadcast(FIELDS, list(arrays.values()))
        for name, array in arrays.items():
            view = _checks.to_shape(name, array, shape).view()
            view.flags.writeable = False
            object.__setattr__(self, name, view)
        object.__setattr__(self, "shape", shape)

    def __setattr__(self, name, value):
        raise AttributeError("Pixels is immutable; build a new record instead")

    @classmethod
    def affine(cls, shape: Sequence[int], jacobian, origin: Sequence[float] = (0.0, 0.0)) -> Pixels:
        """A regular image of `shape` = (ny, nx) pixels that maps affinely into the shape plane.

        Pixel ``[iy, ix]`` has grid centre ``x = ix``, ``y = iy`` and shape-plane
        centre ``u = (origin_u + dudx * x) + dudy * y``, ``v = (origin_v + dvdx * x)
        + dvdy * y``, evaluated in that order; every pixel shares the Jacobian.

        Parameters
        ----------
        shape : (int, int)
            Rows and columns, ``(ny, nx)``.
        jacobian : 2x2 array_like
            ``[[dudx, dudy], [dvdx, dvdy]]``: shape-plane units per pixel.
        origin : (float, float)
            Shape-plane position of the centre of pixel ``[0, 0]``.
        """
        try:
            ny, nx = (int(n) for n in shape)
        except (TypeError, ValueError):
            raise TypeError(f"shape must be a pair of integers (ny, nx), got {shape!r}") from None
        if ny < 0 or nx < 0:
            raise ValueError(f"shape must not be negative, got {(ny, nx)}")
        j = _checks.float_array("jacobian", jacobian)
        if j.shape != (2, 2):
            raise ValueError(f"jacobian must be 2x2, got shape {j.shape}")
        if len(origin) != 2:
            raise ValueError(f"origin must be a pair (u, v), got {origin!r}")
        u0, v0 = (_checks.real(f"origin[{k}]", value) for k, value in enumerate(origin))
        (dudx, dudy), (dvdx, dvdy) = j
        y, x = np.meshgrid(np.arange(ny, dtype=np.float64), np.arange(nx, dtype=np.float64), indexing="ij")
        u = (u0 + dudx * x) + dudy * y
        v = (v0 + dvdx * x) + dvdy * y
        return cls(u, v, x, y, dudx, dudy, dvdx, dvdy)

    @property
    def size(self) -> int:
        return int(np.prod(self.shape, dtype=np.int64))

    def footprint_scale(self) -> np.ndarray:
        """The largest singular value of each pixel's Jacobian (the coverage tests' scale)."""
        a, b, c, d = self.dudx, self.dudy, self.dvdx, self.dvdy
        return (np.sqrt((a + d) * (a + d) + (b - c) * (b - c))
                + np.sqrt((a - d) * (a - d) + (b + c) * (b + c))) * 0.5

    def arrays(self) -> dict[str, np.ndarray]:
        """The eight arrays by name, in the order u, v, x, y, dudx, dudy, dvdx, dvdy."""
        return {f"pixels.{name}": getattr(self, name) for name in FIELDS}

    def __repr__(self) -> str:
        return f"Pixels(shape={self.shape})"


def checked(pixels: object) -> Pixels:
    """The record, once its arrays still are what native code will read."""
    if not isinstance(pixels, Pixels):
        raise TypeError(f"pixels must be a gorvel.Pixels record, got {type(pixels).__name__}")
    for name in FIELDS:
        a = getattr(pixels, name)
        if a.dtype != np.float64 or a.shape != pixels.shape or not a.flags.c_contiguous:
            raise ValueError(f"pixels.{name} no longer matches the record's shape {pixels.shape}")
    return pixels
