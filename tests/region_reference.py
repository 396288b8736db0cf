"""Independent exact coverage of pixel footprints by discs, ellipses and polygons.

Nothing here shares code or method with the engine. A footprint (any
parallelogram: sheared, mirrored, anamorphic) is clipped by polygons with
shapely; what remains is met with a disc by Green's theorem about the disc's
centre: each edge (p, q) contributes the signed area of triangle (centre, p,
q) ∩ disc, which is a triangle where the edge runs inside and a circular
sector where it runs outside, evaluated in 40-digit arithmetic (mpmath) from
the exact double coordinates. An ellipse centre + M (unit disc) is the unit
disc after mapping the polygon by M^-1 (p - centre), the area scaled by
|det M|. Compositions are sums of such terms (inclusion-exclusion), each with
at most one curve.
"""

from __future__ import annotations

import fcntl
import functools
import hashlib
import math
import os
import pickle

import mpmath
import numpy as np
import shapely
from shapely.geometry.polygon import orient

mpmath.mp.dps = 40

OFFSETS = ((-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5))


def grid_footprints(grid) -> tuple[np.ndarray, np.ndarray]:
    """Each pixel's footprint as a shapely polygon (flat, row-major) and its area, from the grid's own numbers."""
    (a, b), (c, d) = grid.jacobian.tolist()
    u0, v0 = grid.origin
    row0, col0 = grid.start
    rows, cols = grid.shape
    # Corners from the exact affine positions, rounded once to doubles; neighbouring footprints share
    # their corners, so each of the (rows + 1) x (cols + 1) lattice points is worked out once.
    xs = [mpmath.mpf(col0 + k) - mpmath.mpf(0.5) for k in range(cols + 1)]
    ys = [mpmath.mpf(row0 + k) - mpmath.mpf(0.5) for k in range(rows + 1)]
    au, cv = [mpmath.mpf(u0) + a * x for x in xs], [mpmath.mpf(v0) + c * x for x in xs]
    bu, dv = [b * y for y in ys], [d * y for y in ys]
    cu = np.array([[float(au[i] + bu[j]) for i in range(cols + 1)] for j in range(rows + 1)])
    cvv = np.array([[float(cv[i] + dv[j]) for i in range(cols + 1)] for j in range(rows + 1)])
    corners = np.stack([np.stack([cu[:-1, :-1], cvv[:-1, :-1]], -1), np.stack([cu[:-1, 1:], cvv[:-1, 1:]], -1),
                        np.stack([cu[1:, 1:], cvv[1:, 1:]], -1), np.stack([cu[1:, :-1], cvv[1:, :-1]], -1)], axis=2)
    polys = shapely.polygons(corners.reshape(rows * cols, 4, 2))
    return polys, np.full(rows * cols, abs(a * d - b * c))


def record_footprints(pixels) -> tuple[np.ndarray, np.ndarray]:
    u, v = pixels.u.ravel(), pixels.v.ravel()
    j = [getattr(pixels, k).ravel() for k in ("dudx", "dudy", "dvdx", "dvdy")]
    polys = np.empty(u.size, dtype=object)
    for k in range(u.size):
        a, b, c, d = (float(x[k]) for x in j)
        corners = [(float(mpmath.mpf(u[k]) + a * mpmath.mpf(dx) + b * mpmath.mpf(dy)),
                    float(mpmath.mpf(v[k]) + c * mpmath.mpf(dx) + d * mpmath.mpf(dy))) for dx, dy in OFFSETS]
        polys[k] = shapely.Polygon(corners)
    area = np.abs(j[0] * j[3] - j[1] * j[2])
    return polys, area


def footprints(target):
    return record_footprints(target) if hasattr(target, "u") else grid_footprints(target)


# -- one curve against one polygon ----------------------------------------------------------------

def _sector_edge(p, q, r2):
    """Signed area of triangle (0, p, q) ∩ disc(0, sqrt(r2)), p and q mpf pairs."""
    dx, dy = q[0] - p[0], q[1] - p[1]
    a = dx * dx + dy * dy
    if a == 0:
        return mpmath.mpf(0)
    b = 2 * (p[0] * dx + p[1] * dy)
    c = p[0] * p[0] + p[1] * p[1] - r2

    def sector(s, t):
        return r2 * mpmath.atan2(s[0] * t[1] - s[1] * t[0], s[0] * t[0] + s[1] * t[1]) / 2

    disc = b * b - 4 * a * c
    if disc <= 0:
        return sector(p, q)
    root = mpmath.sqrt(disc)
    t1, t2 = max((-b - root) / (2 * a), mpmath.mpf(0)), min((-b + root) / (2 * a), mpmath.mpf(1))
    if t1 >= t2:
        return sector(p, q)
    s1 = (p[0] + t1 * dx, p[1] + t1 * dy)
    s2 = (p[0] + t2 * dx, p[1] + t2 * dy)
    return sector(p, s1) + (s1[0] * s2[1] - s1[1] * s2[0]) / 2 + sector(s2, q)


def _rings_of(geometry):
    """The rings of a (multi)polygon, exteriors counter-clockwise and holes clockwise."""
    parts = getattr(geometry, "geoms", [geometry])
    for part in parts:
        if part.geom_type != "Polygon" or part.is_empty:
            continue
        part = orient(part, 1.0)
        yield np.asarray(part.exterior.coords)[:-1]
        for hole in part.interiors:
            yield np.asarray(hole.coords)[:-1]


def curve_frame(curve):
    """(centre, N, scale) with N mapping the plane so that the curve becomes the circle of radius `scale`."""
    if curve[0] == "disc":
        _, (cu, cv), r = curve
        return (mpmath.mpf(cu), mpmath.mpf(cv)), None, mpmath.mpf(r), mpmath.mpf(1)
    _, (cu, cv), (a, b), angle = curve
    co, si = mpmath.cos(mpmath.mpf(angle)), mpmath.sin(mpmath.mpf(angle))
    # M = R(angle) diag(a, b); N = M^-1 = diag(1/a, 1/b) R(-angle).
    a, b = mpmath.mpf(a), mpmath.mpf(b)
    n = ((co / a, si / a), (-si / b, co / b))
    return (mpmath.mpf(cu), mpmath.mpf(cv)), n, mpmath.mpf(1), a * b


def curve_area(geometry, curve) -> float:
    """Area of geometry ∩ curve (a disc ("disc", centre, r) or an ellipse ("ellipse", centre, (a, b), angle))."""
    if geometry.is_empty:
        return 0.0
    (cu, cv), n, r, det = curve_frame(curve)
    total = mpmath.mpf(0)
    for ring in _rings_of(geometry):
        pts = []
        for u, v in ring:
            du, dv = mpmath.mpf(u) - cu, mpmath.mpf(v) - cv
            pts.append((du, dv) if n is None else (n[0][0] * du + n[0][1] * dv, n[1][0] * du + n[1][1] * dv))
        for k in range(len(pts)):
            total += _sector_edge(pts[k], pts[(k + 1) % len(pts)], r * r)
    return float(total * det)


def _settled(clipped, curve) -> np.ndarray:
    """Per geometry: 1 when it lies well inside the curve, 0 when well outside or empty, -1 when it must be computed.

    Decided at once for all the geometries, in the frame where the curve is a
    circle about the origin (an affine map keeps inside and outside): a disc is
    convex, so all vertices inside means all inside; a piece that is not a
    polygon only makes the test more cautious, never wrong.
    """
    (cu, cv), n, r, _ = curve_frame(curve)
    r = float(r)
    cu, cv = float(cu), float(cv)

    def to_frame(xy):
        du, dv = xy[:, 0] - cu, xy[:, 1] - cv
        if n is not None:
            du, dv = float(n[0][0]) * du + float(n[0][1]) * dv, float(n[1][0]) * du + float(n[1][1]) * dv
        return np.column_stack([du, dv])

    mapped = shapely.transform(clipped, to_frame)
    out = np.full(clipped.size, -1, dtype=np.int8)
    empty = shapely.is_empty(mapped)
    pts, owner = shapely.get_coordinates(mapped, return_index=True)
    far = np.full(clipped.size, np.inf)
    if pts.size:
        far[np.unique(owner)] = -np.inf
        np.maximum.at(far, owner, np.hypot(pts[:, 0], pts[:, 1]))
    out[far < r * (1 - 1e-9)] = 1
    outside = shapely.distance(mapped, shapely.Point(0.0, 0.0)) > r * (1 + 1e-9)
    out[(out == -1) & outside] = 0
    out[empty] = 0
    return out


def _clipped(polys, region):
    """(footprint index, piece) pairs: each footprint clipped by each part of `region` it meets.

    The parts of a valid (multi)polygon have disjoint interiors, so areas, with
    or without a curve, add up over a footprint's pieces.
    """
    if region is None:
        return np.arange(polys.size), polys
    parts = shapely.get_parts(region)
    which, part = shapely.STRtree(parts).query(polys, predicate="intersects")
    return which, shapely.intersection(polys[which], parts[part])


def shared_between_suites(reference):
    """Compute `reference` once for all the suites of one `make test` (a decorator).

    The reference is pure Python (mpmath, shapely): the builds under test cannot
    change it, and the suites run side by side, so the first suite to need a
    value computes it while the others wait for it on a file lock.  The key is
    the inputs' pickle, the sources of this file and of the reference's own
    file, and the versions they run on.  Only
    where GORVEL_REFERENCE_CACHE names a folder (tools/run-suite sets it)."""
    folder = os.environ.get("GORVEL_REFERENCE_CACHE")
    if not folder:
        return reference
    source = f"{mpmath.__version__} {shapely.__version__} {np.__version__}".encode()
    for path in sorted({__file__, reference.__code__.co_filename}):
        with open(path, "rb") as f:
            source += f.read()

    @functools.wraps(reference)
    def shared(*args):
        key = hashlib.sha256(source + pickle.dumps(args, protocol=5)).hexdigest()
        path = os.path.join(folder, f"{reference.__name__}-{key}.npy")
        os.makedirs(folder, exist_ok=True)
        with open(path + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(path):
                value = reference(*args)
                partial = f"{path}.{os.getpid()}.partial.npy"
                np.save(partial, value)
                os.replace(partial, path)
            return np.load(path)
    return shared


@shared_between_suites
def exact_coverage(target, terms) -> np.ndarray:
    """Sum over `terms` of sign * area(footprint ∩ polygon ∩ curve) / area(footprint), per pixel.

    Each term is (sign, polygon, curve): polygon a shapely geometry or None (the plane),
    curve ("disc", centre, r), ("ellipse", centre, (a, b), angle) or None (the plane).
    """
    polys, area = footprints(target)
    total = np.zeros(polys.size)
    for sign, region, curve in terms:
        which, pieces = _clipped(polys, region)
        if curve is None:
            part = shapely.area(pieces)
        else:
            settled = _settled(pieces, curve)
            part = np.where(settled == 1, shapely.area(pieces), 0.0)
            for k in np.flatnonzero(settled == -1):
                part[k] = curve_area(pieces[k], curve)
        total += sign * np.bincount(which, weights=part, minlength=polys.size)
    return (total / area).reshape(target.shape)


def disc(centre, r):
    return ("disc", tuple(map(float, centre)), float(r))


def ellipse(centre, axes, angle):
    return ("ellipse", tuple(map(float, centre)), tuple(map(float, axes)), float(angle))


def analytic_disc_area(r) -> float:
    return math.pi * r * r
