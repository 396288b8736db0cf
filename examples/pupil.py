"""Render a telescope pupil: an outer circle, a central obscuration and four
spider arms, optionally clipped by a hexagonal stop, on an image whose pixels
map into the pupil plane through a sheared, anamorphic Jacobian.

    .venv/bin/python examples/pupil.py --size 2048 [--out out/pupil.png] [--polygon]

Prints how long each gorvel call took and how the transmitted area compares
with the analytic area, and writes the picture and a zoom on the rim.
"""

from __future__ import annotations

import argparse
import math
import time
from pathlib import Path

import numpy as np

import gorvel

R_OUTER = 1.0      # pupil radius, metres
R_INNER = 0.3      # central obscuration
SPIDER = 0.004     # spider arm width
FIELD = 2.3        # shape-plane extent of the image
SHEAR = np.array([[1.0, 0.12], [-0.05, 0.93]])  # makes every footprint a parallelogram


def timed(label, call, *args, **kwargs):
    start = time.perf_counter()
    result = call(*args, **kwargs)
    print(f"  {label:38s} {(time.perf_counter() - start) * 1e3:8.1f} ms")
    return result


def image_grid(size):
    """A size x size image centred on the pupil, through the sheared Jacobian.

    A Grid stores no per-pixel arrays: every call below computes the image in
    tiles on every core, with the bits of the explicit record (grid.pixels())."""
    return gorvel.Grid.from_pitch((size, size), FIELD / size).transformed(SHEAR, about=(0.0, 0.0))


def spider_arm(grid, angle, s):
    """One arm from the obscuration to the rim, as strips narrow beside the footprint.

    A strut reads 0.0 for pixels farther than twice the footprint scale from
    both of its edges, so a wide arm is built from parallel strips at most 2s
    wide whose coverages add up (each inner edge cancels between neighbours)."""
    strips = max(1, math.ceil(SPIDER / (2 * s)))
    step = SPIDER / strips
    mid = (R_INNER + R_OUTER) / 2
    centre = gorvel.Line.from_angle(mid * math.cos(angle), mid * math.sin(angle), angle)
    first = centre.offset(-SPIDER / 2)
    total = np.zeros(grid.shape)
    strip = np.empty(grid.shape)
    for k in range(strips):
        total += gorvel.strut(grid, R_OUTER - R_INNER, first.offset(k * step), first.offset((k + 1) * step),
                              out=strip)
    return total


def hexagon(flat_to_flat):
    a = np.arange(6) * np.pi / 3 + np.pi / 6
    r = flat_to_flat / 2 / math.cos(math.pi / 6)
    return r * np.cos(a), r * np.sin(a)


def render(size, with_polygon):
    grid = image_grid(size)
    s = grid.footprint_scale()
    print(f"{size} x {size} pixels, footprint scale {s:.3g} m")
    outer = timed("circle (outer rim)", gorvel.circle, grid, (0.0, 0.0), R_OUTER)
    inner = timed("circle (central obscuration)", gorvel.circle, grid, (0.0, 0.0), R_INNER)
    transmission = outer * (1.0 - inner)
    arms = []
    for k in range(4):
        angle = math.pi / 4 + k * math.pi / 2
        arm = timed(f"strut (spider arm {k + 1})", spider_arm, grid, angle, s)
        arms.append(arm)
        transmission *= 1.0 - np.clip(arm, 0.0, 1.0)
    pixel_area = abs(np.linalg.det(grid.jacobian))
    area = transmission.sum() * pixel_area
    analytic = math.pi * (R_OUTER**2 - R_INNER**2) - 4 * SPIDER * (R_OUTER - R_INNER)
    print(f"transmitted area {area:.6f} m^2, analytic {analytic:.6f} m^2, "
          f"relative difference {(area - analytic) / analytic:+.2e}")
    if with_polygon:
        hx, hy = hexagon(1.9 * R_OUTER)
        # Vertices in the shape plane: the grid maps them onto its pixel centres.
        stop = timed("polygon_mask (hexagonal stop)", gorvel.polygon_mask, hx, hy, grid)
        transmission *= stop
        polygon_area = 0.5 * abs(np.dot(hx, np.roll(hy, -1)) - np.dot(hy, np.roll(hx, -1)))
        print(f"hexagonal stop: {stop.sum() * pixel_area:.6f} m^2 of grid points inside, "
              f"analytic {polygon_area:.6f} m^2")
        print(f"transmitted area through the stop {transmission.sum() * pixel_area:.6f} m^2")
    # Where spider arm 1 meets the rim, in grid coordinates: the zoom's centre.
    rim_x, rim_y = grid.to_grid([R_OUTER * math.cos(math.pi / 4)], [R_OUTER * math.sin(math.pi / 4)])
    return transmission, (float(rim_x[0]), float(rim_y[0]))


def save(transmission, rim, out, zoom_out):
    from PIL import Image  # the demo extra: pip install ".[demo]"

    grey = np.round(np.clip(transmission, 0.0, 1.0) * 255).astype(np.uint8)
    out.parent.mkdir(parents=True, exist_ok=True)
    # Row 0 holds the lowest y: flip so that y grows upwards in the picture.
    Image.fromarray(grey[::-1]).save(out, optimize=True)
    n = grey.shape[0]
    half = max(8, n // 32)
    cx = min(max(int(round(rim[0])), half), n - half)
    cy = min(max(int(round(rim[1])), half), n - half)
    crop = grey[cy - half:cy + half, cx - half:cx + half][::-1]
    scale = max(1, 512 // crop.shape[0])
    Image.fromarray(crop).resize((crop.shape[1] * scale, crop.shape[0] * scale), Image.NEAREST).save(zoom_out)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=2048, help="image side in pixels (default 2048)")
    parser.add_argument("--out", type=Path, default=Path("out/pupil.png"),
                        help="the picture (default out/pupil.png; out/ is not tracked)")
    parser.add_argument("--zoom", type=Path, help="zoom on the rim (default: beside --out, *_zoom.png)")
    parser.add_argument("--polygon", action="store_true", help="clip the pupil by a hexagonal stop")
    args = parser.parse_args(argv)
    zoom = args.zoom or args.out.with_name(args.out.stem + "_zoom.png")
    transmission, rim = render(args.size, args.polygon)
    save(transmission, rim, args.out, zoom)
    print(f"picture: {args.out.resolve()}\nzoom on the rim: {zoom.resolve()}")


if __name__ == "__main__":
    main()
