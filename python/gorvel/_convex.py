"""Exact clipping of convex polygons, one at a time or one per pixel.

The pupil helpers compose their shapes here before anything is rasterised:
segments minus spider arms, arms trimmed to an annulus, the union of
overlapping arms as disjoint convex pieces. Every result is a list of convex
polygons whose interiors do not overlap, so their coverages add up.

A polygon is a list of (u, v) tuples, counter-clockwise. A half-plane
``(a, b, c)`` is the set of points with ``a*u + b*v <= c``.
"""

from __future__ import annotations

import math

import numpy as np

Polygon = list  # of (u, v) tuples, counter-clockwise


def area(poly: Polygon) -> float:
    """Signed area (positive for counter-clockwise), formed about the first vertex."""
    if len(poly) < 3:
        return 0.0
    u0, v0 = poly[0]
    total = 0.0
    for (u1, v1), (u2, v2) in zip(poly[1:-1], poly[2:]):
        total += (u1 - u0) * (v2 - v0) - (u2 - u0) * (v1 - v0)
    return 0.5 * total


def half_planes(poly: Polygon) -> np.ndarray:
    """The (n, 3) rows (a, b, c) whose intersection is the convex counter-clockwise polygon."""
    p = np.asarray(poly, dtype=np.float64)
    q = np.roll(p, -1, axis=0)
    a = q[:, 1] - p[:, 1]
    b = p[:, 0] - q[:, 0]
    return np.column_stack([a, b, a * p[:, 0] + b * p[:, 1]])


def clip(poly: Polygon, a: float, b: float, c: float) -> Polygon:
    """The part of a convex polygon in the half-plane a*u + b*v <= c (Sutherland-Hodgman)."""
    n = len(poly)
    d = [a * u + b * v - c for u, v in poly]
    out = []
    for i in range(n):
        j = i + 1 if i + 1 < n else 0
        di, dj = d[i], d[j]
        if di <= 0.0:
            out.append(poly[i])
        if (di < 0.0 < dj) or (dj < 0.0 < di):
            t = di / (di - dj)
            (ui, vi), (uj, vj) = poly[i], poly[j]
            point = (ui + t * (uj - ui), vi + t * (vj - vi))
            # A crossing that rounds onto a vertex would leave an edge of length 0.
            if not ((dj <= 0.0 and point == poly[j]) or (out and point == out[-1])):
                out.append(point)
    if len(out) > 1 and out[0] == out[-1]:
        out.pop()
    return out if len(out) >= 3 and area(out) > 0.0 else []


def _sides(poly: Polygon, planes: np.ndarray) -> np.ndarray:
    """Signed distances (scaled) of every vertex from every plane: shape (vertices, planes)."""
    p = np.asarray(poly, dtype=np.float64)
    return p[:, :1] * planes[:, 0] + p[:, 1:] * planes[:, 1] - planes[:, 2]


def intersection(poly: Polygon, planes: np.ndarray) -> Polygon:
    """poly ∩ the convex region of `planes`; only the planes that cut poly are applied."""
    if not poly:
        return []
    d = _sides(poly, planes)
    if np.any(d.min(axis=0) >= 0.0):
        return []
    for a, b, c in planes[d.max(axis=0) > 0.0]:
        poly = clip(poly, a, b, c)
        if not poly:
            return []
    return poly


def difference(poly: Polygon, planes: np.ndarray) -> list[Polygon]:
    """poly minus the convex region of `planes`, as disjoint convex pieces."""
    if not poly:
        return []
    d = _sides(poly, planes)
    if np.any(d.min(axis=0) >= 0.0):
        return [poly]
    pieces = []
    rest = poly
    for a, b, c in planes[d.max(axis=0) > 0.0]:
        outside = clip(rest, -a, -b, -c)
        if outside:
            pieces.append(outside)
        rest = clip(rest, a, b, c)
        if not rest:
            break
    return pieces


def subtract_all(pieces: list[Polygon], holes: list[Polygon]) -> list[Polygon]:
    """Every piece minus every hole, as disjoint convex pieces."""
    for hole in holes:
        planes = half_planes(hole)
        pieces = [part for piece in pieces for part in difference(piece, planes)]
    return pieces


def disjoint_union(polys: list[Polygon]) -> list[Polygon]:
    """Convex pieces with disjoint interiors whose union is the union of `polys`."""
    pieces: list[Polygon] = []
    for poly in polys:
        pieces.extend(subtract_all([poly], pieces))
    return pieces


def regular(sides: int, radius: float, centre: tuple[float, float], angle: float) -> Polygon:
    """The regular polygon of circumradius `radius` with its first vertex at `angle`."""
    cu, cv = centre
    return [(cu + radius * math.cos(angle + 2.0 * math.pi * k / sides),
             cv + radius * math.sin(angle + 2.0 * math.pi * k / sides)) for k in range(sides)]


def rectangle(start: tuple[float, float], end: tuple[float, float], width: float) -> Polygon:
    """The rectangle of `width` whose centre line runs from `start` to `end`."""
    (u0, v0), (u1, v1) = start, end
    length = math.hypot(u1 - u0, v1 - v0)
    nu, nv = (v1 - v0) / length * (0.5 * width), (u0 - u1) / length * (0.5 * width)
    return [(u0 + nu, v0 + nv), (u1 + nu, v1 + nv), (u1 - nu, v1 - nv), (u0 - nu, v0 - nv)]


def circle_between(inner: float, outer: float, centre: tuple[float, float]) -> Polygon:
    """A regular polygon that contains the disc of radius `inner` and lies in the disc of `outer`."""
    # Inradius R cos(pi/n) >= inner with circumradius R = outer.
    sides = max(8, math.ceil(math.pi / math.acos(min(inner / outer, 1.0 - 1e-15))))
    return regular(sides, outer, centre, 0.0)


def bounds(polys: list[Polygon]) -> tuple[float, float, float, float]:
    p = np.asarray([q for poly in polys for q in poly], dtype=np.float64)
    return float(p[:, 0].min()), float(p[:, 1].min()), float(p[:, 0].max()), float(p[:, 1].max())


# -- one polygon per pixel -------------------------------------------------------------

def clip_many(pu: np.ndarray, pv: np.ndarray, count: np.ndarray, a, b, c):
    """Clip m convex polygons (rows of pu, pv; `count` vertices each) by a*u + b*v <= c.

    a, b, c are scalars or one value per polygon. Returns the clipped rows,
    with one more column of room, and their vertex counts.
    """
    m, room = pu.shape
    a, b, c = (np.reshape(x, (-1, 1)) if np.ndim(x) else x for x in (a, b, c))
    d = np.broadcast_to(a * pu + b * pv - c, (m, room))
    ou = np.zeros((m, room + 1))
    ov = np.zeros((m, room + 1))
    k = np.zeros(m, dtype=np.intp)
    rows = np.arange(m)
    for i in range(room):
        live = i < count
        j = np.where(i + 1 < count, i + 1, 0)
        di, dj = d[:, i], d[rows, j]
        r = rows[live & (di <= 0.0)]
        ou[r, k[r]] = pu[r, i]
        ov[r, k[r]] = pv[r, i]
        k[r] += 1
        r = rows[live & (((di < 0.0) & (dj > 0.0)) | ((dj < 0.0) & (di > 0.0)))]
        t = di[r] / (di[r] - dj[r])
        ou[r, k[r]] = pu[r, i] + t * (pu[r, j[r]] - pu[r, i])
        ov[r, k[r]] = pv[r, i] + t * (pv[r, j[r]] - pv[r, i])
        k[r] += 1
    return ou, ov, k


def areas_many(pu: np.ndarray, pv: np.ndarray, count: np.ndarray) -> np.ndarray:
    """Unsigned areas of the rows' polygons (fewer than 3 vertices: 0)."""
    m, room = pu.shape
    rows = np.arange(m)
    total = np.zeros(m)
    for i in range(room):
        j = np.where(i + 1 < count, i + 1, 0)
        term = pu[:, i] * pv[rows, j] - pu[rows, j] * pv[:, i]
        total += np.where(i < count, term, 0.0)
    return np.abs(total) * 0.5
