"""An independent reference of gorvel's geometry in plain Python.

Python floats are IEEE doubles and each operator is one correctly rounded
operation, so writing the arithmetic out step by step in the same grouping
reproduces the native results bit for bit.  Python raises where IEEE
arithmetic does not (division by zero), hence `div`.
"""

import math

INF = math.inf
NAN = math.nan


def div(a, b):
    """IEEE-754 division, including division by (signed) zero."""
    try:
        return a / b
    except ZeroDivisionError:
        if a != a or a == 0.0:
            return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)


def sqrt(a):
    """Correctly rounded square root; NaN for a negative operand."""
    return math.sqrt(a) if not a < 0.0 else NAN


def pixel_frac_1(line_u, line_v, sin_theta, cos_theta, u, v, x, y, dudx, dudy, dvdx, dvdy):
    ru = line_u - u
    rv = line_v - v
    gy = (sin_theta * dudx) - (cos_theta * dvdx)
    gx = (cos_theta * dvdy) - (sin_theta * dudy)
    glen = sqrt((gy * gy) + (gx * gx))
    tx = div(gx, glen)
    ty = div(gy, glen)
    det = (dvdy * dudx) - (dudy * dvdx)
    lx = div(-dudy, det) * rv + div(dvdy, det) * ru
    lx = (lx + x) - x
    ly = div(-dvdx, det) * ru + div(dudx, det) * rv
    ly = (ly + y) - y
    complement, alternate = True, False
    if tx < 0:
        tx, lx = -tx, -lx
        complement, alternate = alternate, complement
    if ty < 0:
        ty, ly = -ty, -ly
        complement, alternate = alternate, complement
    if ty > tx:
        along, across, major, minor = ly, lx, ty, tx
    else:
        along, across, major, minor = lx, ly, tx, ty
        complement = alternate
    lo = ((div((-0.5 - along) * minor, major)) + across) + 0.5
    if lo >= 1:
        side = 1.0
    else:
        hi = ((div((0.5 - along) * minor, major)) + across) + 0.5
        if hi >= 1:
            side = 1 - ((div(0.5 * major, minor) * (1 - lo)) * (1 - lo))
        elif lo > 0:
            side = (hi + lo) * 0.5
        elif hi > 0:
            side = hi * (div(major * 0.5, minor) * hi)
        else:
            side = 0.0
    return 1 - side if complement else side


def footprint_scale(dudx, dudy, dvdx, dvdy):
    return (sqrt((dudx + dvdy) * (dudx + dvdy) + (dudy - dvdx) * (dudy - dvdx))
            + sqrt((dudx - dvdy) * (dudx - dvdy) + (dudy + dvdx) * (dudy + dvdx))) * 0.5


def enclosed_circle_1(x, y, u, v, centre_u, centre_v, radius, dudx, dudy, dvdx, dvdy):
    du = u - centre_u
    dv = v - centre_v
    d2 = du * du + dv * dv
    s = footprint_scale(dudx, dudy, dvdx, dvdy)
    if (radius - s) * (radius - s) > d2:
        return 1.0
    if d2 > (s + radius) * (s + radius):
        return 0.0
    if d2 == 0 and radius == s and s > 0:
        return 1.0  # coincident centres: the circle of radius s holds the footprint
    d = sqrt(d2)
    return pixel_frac_1(div(du * radius, d) + centre_u, div(dv * radius, d) + centre_v,
                        div(-du, d), div(dv, d), u, v, x, y, dudx, dudy, dvdx, dvdy)


def enclosed_strut_1(x, y, u, v, length, edge1_u, edge1_v, edge1_sin, edge1_cos,
                     edge2_u, edge2_v, edge2_sin, edge2_cos, dudx, dudy, dvdx, dvdy):
    disc_u = (edge1_u + edge2_u) * 0.5
    disc_v = (edge1_v + edge2_v) * 0.5
    half_length_sq = (length * 0.5) * (length * 0.5)
    du = u - disc_u
    dv = v - disc_v
    if du * du + dv * dv >= half_length_sq:
        return 0.0
    s = footprint_scale(dudx, dudy, dvdx, dvdy)
    w = s + s
    near1 = w > abs((v - edge1_v) * edge1_cos - (u - edge1_u) * edge1_sin)
    if not near1 and not w > abs((v - edge2_v) * edge2_cos - (u - edge2_u) * edge2_sin):
        return 0.0
    pixel = (u, v, x, y, dudx, dudy, dvdx, dvdy)
    k1 = pixel_frac_1(edge1_u, edge1_v, edge1_sin, edge1_cos, *pixel)
    k2 = pixel_frac_1(edge2_u, edge2_v, edge2_sin, edge2_cos, *pixel)
    return k1 - k2


def poly_grid_contains(poly_x, poly_y, grid_x, grid_y):
    """Rows of bytes (lists of 0/1), one row per grid_y, by the even-odd scanline rule."""
    n_poly, nx = len(poly_x), len(grid_x)
    if n_poly == 0:
        return [[0] * nx for _ in grid_y]
    ymin = ymax = poly_y[0]
    for h in poly_y[1:]:
        if h > ymax:
            ymax = h
        if h < ymin:
            ymin = h
    rows = []
    for y in grid_y:
        if ymin > y or y > ymax:
            rows.append([0] * nx)
            continue
        crossings = []
        for j in range(1, n_poly + 1):
            x0, y0 = poly_x[j - 1], poly_y[j - 1]
            x1, y1 = poly_x[j % n_poly], poly_y[j % n_poly]
            lo = y1 if y1 < y0 else y0
            hi = y1 if y1 > y0 else y0
            if y > lo and hi >= y:
                X = div((y - y0) * (x1 - x0), y1 - y0) + x0
                first, length = 0, len(crossings)
                while length > 0:
                    half = length // 2
                    mid = first + half
                    if X > crossings[mid]:
                        first, length = mid + 1, length - half - 1
                    else:
                        length = half
                crossings.insert(first, X)
        row, flag, c = [], 0, 0
        for gx in grid_x:
            while c < len(crossings) and gx > crossings[c]:
                flag ^= 1
                c += 1
            row.append(flag)
        rows.append(row)
    return rows
