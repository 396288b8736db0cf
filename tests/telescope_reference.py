"""Every catalogue aperture rebuilt from its documented dimensions, as terms for `region_reference.exact_coverage`.

Nothing here calls gorvel: segment lattices are walked by their own loops,
spider arms are shapely rectangles, and every disc stays a disc (an exact
curve of `region_reference`), never a polygon. Each aperture is written as a
signed sum of terms (sign, polygon or None, curve or None), each with at most
one curve, by inclusion and exclusion:

- a disc pupil of radius R less a central disc r, arms A and pads P (disjoint
  from the central disc, inside R): ``|D_R| - |D_r| - |A ∩ D_R| + |A ∩ D_r|
  - Σ |P_k| + Σ |A ∩ P_k|``;
- a segmented pupil S less arms A and a central disc r:
  ``|S - A| - |(S - A) ∩ D_r|``;
- separate discs (GMT): the sum of the discs less the central obscuration.

The dimensions are those the docstrings of `gorvel.telescopes` state; a
change there that is not made here too shows as a mismatch. Arcs are exact
(40-digit sectors), polygon clips are shapely's doubles on coordinates of
metres; the engine agrees to ≤ 1.1e-14 per pixel on 48² grids and
≤ 2.8e-14 on 96² grids, square or sheared, for every aperture (`main`
prints the table), the rounding level of such clips; the tests assert 1e-12.
"""

from __future__ import annotations

import math

import shapely

from region_reference import disc, ellipse

SQRT3 = math.sqrt(3.0)


# -- shapes -----------------------------------------------------------------------------------------

def rectangle(start, angle_deg, length, width):
    """The arm of `width` whose centre line runs `length` from `start` along `angle_deg` (flat ends)."""
    t = math.radians(angle_deg)
    ex, ey = math.cos(t), math.sin(t)
    nx, ny = -ey * width / 2, ex * width / 2
    sx, sy = start
    fx, fy = sx + ex * length, sy + ey * length
    return shapely.Polygon([(sx - nx, sy - ny), (fx - nx, fy - ny), (fx + nx, fy + ny), (sx + nx, sy + ny)])


def arms(angles_deg, width, length, start=(0.0, 0.0), from_radius=None):
    parts = []
    for a in angles_deg:
        s = start if from_radius is None else (from_radius * math.cos(math.radians(a)),
                                               from_radius * math.sin(math.radians(a)))
        parts.append(rectangle(s, a, length, width))
    return shapely.union_all(parts)


def hexagon(centre, flat_to_flat):
    """A regular hexagon with a vertex at +u (flats facing the lattice neighbours at 30° + k·60°)."""
    r = flat_to_flat / SQRT3
    return shapely.Polygon([(centre[0] + r * math.cos(k * math.pi / 3), centre[1] + r * math.sin(k * math.pi / 3))
                            for k in range(6)])


def lattice(pitch, keep, reach=40):
    """Centres i·e1 + j·e2 (e1 at 30°, e2 at 90°, both `pitch` long) of the sites (i, j) that `keep` accepts."""
    out = []
    for i in range(-reach, reach + 1):
        for j in range(-reach, reach + 1):
            x, y = i * pitch * SQRT3 / 2, (i / 2 + j) * pitch
            if keep(i, j, x, y):
                out.append((x, y))
    return out


def ring_of(i, j):
    return max(abs(i), abs(j), abs(i + j))


def ring_corner(i, j, ring):
    """True when (i, j) is one of the six corners of hexagonal ring `ring`."""
    return ring_of(i, j) == ring and (i == 0 or j == 0 or i + j == 0)


def segments(flat_to_flat, gap, keep):
    return shapely.union_all([hexagon(c, flat_to_flat) for c in lattice(flat_to_flat + gap, keep)])


def by_radius(pitch, inner, outer):
    """Keep sites whose centres lie between `inner` and `outer` from the axis (measured here as hypot)."""
    def keep(i, j, x, y):
        return inner <= math.hypot(x, y) <= outer
    return keep


# -- term builders ----------------------------------------------------------------------------------

def disc_pupil(radius, obscuration_radius, blocked=None, pads=()):
    o = (0.0, 0.0)
    terms = [(1, None, disc(o, radius))]
    if obscuration_radius > 0:
        terms.append((-1, None, disc(o, obscuration_radius)))
    if blocked is not None:
        terms.append((-1, blocked, disc(o, radius)))
        if obscuration_radius > 0:
            terms.append((1, blocked, disc(o, obscuration_radius)))
    for centre, r in pads:
        terms.append((-1, None, disc(centre, r)))
        if blocked is not None:
            terms.append((1, blocked, disc(centre, r)))
    return terms


def segmented_pupil(mirror, blocked=None, obscuration_radius=0.0):
    clear = mirror if blocked is None else mirror.difference(blocked)
    terms = [(1, clear, None)]
    if obscuration_radius > 0:
        terms.append((-1, clear, disc((0.0, 0.0), obscuration_radius)))
    return terms


# -- the catalogue ----------------------------------------------------------------------------------

def vlt():
    # Each arm's centre line 0.4045 m from the axis, two V's of 101° hanging on the diagonal.
    r, s = 4.1, 1.116 / 2
    a = 50.5
    hang = 0.4045 / math.sin(math.radians(a))
    corner = hang / math.sqrt(2.0)
    blocked = shapely.union(arms((45 - a, 45 + a), 0.04, 10.0, start=(corner, corner)),
                            arms((225 - a, 225 + a), 0.04, 10.0, start=(-corner, -corner)))
    return disc_pupil(r, s, blocked)


def subaru():
    a = 51.75
    blocked = shapely.union(arms((a, -a), 0.184, 10.0, start=(0.659, 0.0)),
                            arms((180 - a, 180 + a), 0.184, 10.0, start=(-0.659, 0.0)))
    return disc_pupil(4.1, 1.265 / 2, blocked)


def magellan():
    return disc_pupil(3.25, 0.9, arms((45, 135, 225, 315), 0.04, 10.0))


def hale():
    bars = shapely.union(shapely.box(-1.0232, -0.06, 1.0232, 0.06), shapely.box(-0.06, -1.0232, 0.06, 1.0232))
    return disc_pupil(2.54, 1.86 / 2, shapely.union(arms((0, 90, 180, 270), 0.048, 10.0), bars))


def hst():
    v2 = [0.0, 0.7555, -0.7606]  # TinyTim's pad centres, in diameters before halving
    v3 = [0.8921, -0.4615, -0.4564]
    pads = [((-a * 1.2, b * 1.2), 0.078) for a, b in zip(v2, v3)]
    return disc_pupil(1.2, 0.396, arms((0, 90, 180, 270), 0.0264, 5.0), pads)


def roman():
    """The struts of the CGI-20200513 fit: rectangles 0.55 diameters long about the mid-points of their ends."""
    px = 2.36 / 8054.5
    ends = [(843.9, 550.85, 1579.9, 3866.85, 257.0), (728.0, 580.35, 3988.0, -511.65, 259.0),
            (47.5, -970.65, 2429.7, -3214.65, 258.0), (-192.0, -1097.15, -2484.0, -3256.15, 258.0),
            (-676.0, 605.55, -3988.0, -504.45, 259.0), (-816.65, 458.85, -1572.65, 3866.85, 257.0)]
    struts = []
    for u1, v1, u2, v2, w in ends:
        deg = math.degrees(math.atan2(v2 - v1, u2 - u1))
        half = 0.275 * 8054.5
        mid = ((u1 + u2) / 2 - half * math.cos(math.radians(deg)), (v1 + v2) / 2 - half * math.sin(math.radians(deg)))
        struts.append(rectangle((mid[0] * px, mid[1] * px), deg, 0.55 * 2.36, w * px))
    return disc_pupil(1.18, 1220.0 * px, shapely.union_all(struts))


def habex():
    return [(1, None, disc((0.0, 0.0), 2.0))]


def keck():
    pitch = 1.8 * SQRT3 / 2
    mirror = segments(pitch - 0.003, 0.003, lambda i, j, x, y: 1 <= ring_of(i, j) <= 3)
    return segmented_pupil(mirror, arms([60 * k for k in range(6)], 0.026, 10.0), 1.3)


def jwst():
    mirror = segments(1.322 - 0.0077, 0.0077, lambda i, j, x, y: 1 <= ring_of(i, j) <= 2)
    return segmented_pupil(mirror, shapely.union(arms((90,), 0.1189, 6.0), arms((240, 300), 0.1224, 6.0)))


def luvoir_a():
    mirror = segments(1.2285 - 0.006, 0.006,
                      lambda i, j, x, y: 1 <= ring_of(i, j) <= 6 and not ring_corner(i, j, 6))
    struts = shapely.union_all([arms((90,), 0.15, 12.0), arms((282.7,), 0.15, 12.0, start=(0.30657, 0.0)),
                                arms((257.3,), 0.15, 12.0, start=(-0.30657, 0.0))])
    return segmented_pupil(mirror, struts)


def luvoir_b():
    mirror = segments(0.955, 0.006, lambda i, j, x, y: ring_of(i, j) <= 4 and not ring_corner(i, j, 4))
    return segmented_pupil(mirror)


def tmt():
    pitch = 1.44 * SQRT3 / 2
    mirror = segments(pitch - 0.0025, 0.0025, by_radius(pitch, 2.0, 14.5))
    r_obs = 3.636 / 2
    return segmented_pupil(mirror, arms([30 + 60 * k for k in range(6)], 0.22, 20.0, from_radius=r_obs), r_obs)


def elt():
    """Rings 5 to 17 within the hexagon turned 30° that cuts the tips (Construction Proposal, Figure 3.66)."""
    pitch = 1.45 * SQRT3 / 2
    mirror = segments(pitch - 0.004, 0.004, lambda i, j, x, y: 5 <= ring_of(i, j) <= 17
                      and max(abs(i + 2 * j), abs(2 * i + j), abs(i - j)) <= 30)
    return segmented_pupil(mirror, arms([30 + 60 * k for k in range(6)], 0.5, 25.0))


def gmt_truss():
    """The hub (corners 2.465 m out at 30°, 150°, 270°) and nine legs, 6 m long, in world coordinates."""
    def at(r, deg):
        return (r * math.cos(math.radians(deg)), r * math.sin(math.radians(deg)))

    def leg(foot, deg, width, spread_deg):
        t, far = math.radians(deg), width / 2 + 6.0 * math.sin(math.radians(spread_deg))
        ex, ey, nx, ny = math.cos(t), math.sin(t), -math.sin(t), math.cos(t)
        fx, fy = foot[0] + 6.0 * ex, foot[1] + 6.0 * ey
        return shapely.Polygon([(foot[0] - nx * width / 2, foot[1] - ny * width / 2), (fx - nx * far, fy - ny * far),
                                (fx + nx * far, fy + ny * far), (foot[0] + nx * width / 2, foot[1] + ny * width / 2)])

    parts = [shapely.Polygon([at(2.465, a) for a in (30, 150, 270)])]
    for corner in (270, 150, 30):
        parts += [leg(at(2.386, corner), corner + s * 80.17, 0.119, 1.16) for s in (1, -1)]
        k = (270 - corner) // 120
        foot = at(2.409, corner)
        step = at(0.05, -120 * k)
        parts.append(leg((foot[0] + step[0], foot[1] + step[1]), 11.2 - 120 * k, 0.115, 0.0))
    return shapely.union_all(parts)


def gmt(projected=True, truss=True):
    """Seven segments of 8.365 m; the outer six foreshortened radially by their tilt atan(r / 36.0 m), at the
    distance r where their rims span 25.448 m; the truss cut from the central one."""
    a = 8.365 / 2
    if projected:
        # r + a cos(atan(r / 36)) grows with r: bisect for the 12.724 m half-envelope.
        lo, hi = 0.0, 12.724
        for _ in range(200):
            mid = (lo + hi) / 2
            lo, hi = (mid, hi) if mid + a * paraboloid_cos(mid) < 12.724 else (lo, mid)
        reach = lo
        radial = a * paraboloid_cos(reach)
    else:
        reach, radial = 12.724 - a, a
    terms = [(1, None, disc((0.0, 0.0), a)), (-1, None, disc((0.0, 0.0), 1.6))]
    if truss:
        terms += [(-1, gmt_truss(), disc((0.0, 0.0), a)), (1, gmt_truss(), disc((0.0, 0.0), 1.6))]
    for k in range(6):
        t = math.radians(60 * k)
        terms.append((1, None, ellipse((reach * math.cos(t), reach * math.sin(t)), (radial, a), t)))
    return terms


def paraboloid_cos(r, vertex_radius=36.0):
    """The cosine of the paraboloid's slope r / R at radius r: 1 / sqrt(1 + (r / R)²)."""
    return 1.0 / math.sqrt(1.0 + (r / vertex_radius) ** 2)


TERMS = {
    "elt": elt, "gmt": gmt, "habex": habex, "hale": hale, "hst": hst, "jwst": jwst, "keck": keck,
    "luvoir_a": luvoir_a, "luvoir_b": luvoir_b, "magellan": magellan, "roman": roman, "subaru": subaru,
    "tmt": tmt, "vlt": vlt,
}



def main(sizes=(48, 96)):
    """Print, per aperture, the largest per-pixel difference from the engine on square and sheared grids.

    ``.venv/bin/python tests/telescope_reference.py`` (about 20 s).
    """
    import numpy as np

    import gorvel
    from gorvel import telescopes
    from region_reference import exact_coverage

    from test_telescopes import covering_grid

    def covering(region, n, shear):
        # The grids of test_every_aperture_against_an_independent_exact_reference.
        grid = covering_grid(region, n, shear)
        return grid.rotated(0.2) if shear else grid

    print(f"{'aperture':9s} " + " ".join(f"{f'{n}² square':>12s} {f'{n}² sheared':>12s}" for n in sizes))
    worst = 0.0
    for name in telescopes.names():
        region, terms, cells = telescopes.aperture(name), TERMS[name](), []
        for n in sizes:
            for shear in (0.0, 0.31):
                grid = covering(region, n, shear)
                err = float(np.abs(gorvel.coverage(grid, region) - exact_coverage(grid, terms)).max())
                worst = max(worst, err)
                cells.append(f"{err:12.2e}")
        print(f"{name:9s} " + " ".join(cells), flush=True)
    print(f"largest: {worst:.2e}")


if __name__ == "__main__":
    main()
