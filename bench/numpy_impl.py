"""The coverage formulas as a numpy user would write them: whole-array
expressions and np.where for every branch.  A yardstick for `make bench`, not
bit-exact to gorvel (it evaluates every branch for every pixel and leaves
division by zero to numpy)."""

import numpy as np


def pixel_frac(line_u, line_v, sin_theta, cos_theta, u, v, x, y, dudx, dudy, dvdx, dvdy):
    ru, rv = line_u - u, line_v - v
    gy = sin_theta * dudx - cos_theta * dvdx
    gx = cos_theta * dvdy - sin_theta * dudy
    glen = np.sqrt(gy * gy + gx * gx)
    tx, ty = gx / glen, gy / glen
    det = dvdy * dudx - dudy * dvdx
    lx = ((-dudy / det) * rv + (dvdy / det) * ru + x) - x
    ly = ((-dvdx / det) * ru + (dudx / det) * rv + y) - y
    flip_x, flip_y = tx < 0, ty < 0
    tx, lx = np.where(flip_x, -tx, tx), np.where(flip_x, -lx, lx)
    ty, ly = np.where(flip_y, -ty, ty), np.where(flip_y, -ly, ly)
    steep = ty > tx
    along, across = np.where(steep, ly, lx), np.where(steep, lx, ly)
    major, minor = np.where(steep, ty, tx), np.where(steep, tx, ty)
    complement = np.where(steep, ~(flip_x ^ flip_y), flip_x ^ flip_y)
    lo = (-0.5 - along) * minor / major + across + 0.5
    hi = (0.5 - along) * minor / major + across + 0.5
    side = np.select(
        [lo >= 1, hi >= 1, lo > 0, hi > 0],
        [1.0, 1 - 0.5 * major / minor * (1 - lo) ** 2, (hi + lo) * 0.5, hi * (0.5 * major / minor * hi)],
        0.0)
    return np.where(complement, 1 - side, side)


def footprint_scale(dudx, dudy, dvdx, dvdy):
    return (np.sqrt((dudx + dvdy) ** 2 + (dudy - dvdx) ** 2)
            + np.sqrt((dudx - dvdy) ** 2 + (dudy + dvdx) ** 2)) * 0.5


def enclosed_circle(x, y, u, v, centre_u, centre_v, radius, dudx, dudy, dvdx, dvdy):
    du, dv = u - centre_u, v - centre_v
    d2 = du * du + dv * dv
    s = footprint_scale(dudx, dudy, dvdx, dvdy)
    d = np.sqrt(d2)
    rim = pixel_frac(du * radius / d + centre_u, dv * radius / d + centre_v, -du / d, dv / d,
                     u, v, x, y, dudx, dudy, dvdx, dvdy)
    return np.select([(radius - s) ** 2 > d2, d2 > (s + radius) ** 2], [1.0, 0.0], rim)


def enclosed_strut(x, y, u, v, length, e1u, e1v, e1s, e1c, e2u, e2v, e2s, e2c, dudx, dudy, dvdx, dvdy):
    du, dv = u - (e1u + e2u) * 0.5, v - (e1v + e2v) * 0.5
    w = 2 * footprint_scale(dudx, dudy, dvdx, dvdy)
    near = (w > np.abs((v - e1v) * e1c - (u - e1u) * e1s)) | (w > np.abs((v - e2v) * e2c - (u - e2u) * e2s))
    pixel = (u, v, x, y, dudx, dudy, dvdx, dvdy)
    band = pixel_frac(e1u, e1v, e1s, e1c, *pixel) - pixel_frac(e2u, e2v, e2s, e2c, *pixel)
    return np.where((du * du + dv * dv < (length * 0.5) ** 2) & near, band, 0.0)
