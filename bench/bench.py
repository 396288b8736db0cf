"""Throughput of the batch functions on a few million pixels.

Run with `make bench`.  Each case is timed as the best of several repeats of
one whole batch call; the figure is millions of pixels (or grid points) per second.
"""

import argparse
import time

import numpy as np

import _gorvel

PIXEL = ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")


def image(n_side, rng):
    """A rotated, sheared affine image of n_side^2 pixels around the origin."""
    iy, ix = np.mgrid[0:n_side, 0:n_side].astype(np.float64)
    a, b, c, d = 1.9 / n_side, 0.3 / n_side, -0.25 / n_side, 2.1 / n_side
    ox, oy = ix - n_side / 2, iy - n_side / 2
    p = {
        "x": ix.ravel(), "y": iy.ravel(),
        "u": (a * ox + b * oy).ravel(), "v": (c * ox + d * oy).ravel(),
    }
    for k, value in zip(("dudx", "dudy", "dvdx", "dvdy"), (a, b, c, d)):
        p[k] = np.full(n_side * n_side, value)
    return {k: np.ascontiguousarray(p[k]) for k in PIXEL}


def best_of(repeats, call):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        call()
        times.append(time.perf_counter() - t)
    return min(times)


def cases(p, out):
    a = {k: v.ctypes.data for k, v in p.items()}
    n = out.size
    o = out.ctypes.data
    pix = [a[k] for k in PIXEL]
    lines = [np.full(n, value) for value in (0.1, -0.2, 0.6, 0.8)]
    jac = [a[k] for k in ("dudx", "dudy", "dvdx", "dvdy")]
    yield "pixel_frac, one line", n, lambda: _gorvel.pixel_frac(0.1, -0.2, 0.6, 0.8, *pix, o, n)
    yield "pixel_frac, line per pixel", n, lambda: _gorvel.pixel_frac(
        *(line.ctypes.data for line in lines), *pix, o, n)
    if hasattr(_gorvel, "enclosed_circle"):
        yield "enclosed_circle", n, lambda: _gorvel.enclosed_circle(
            a["x"], a["y"], a["u"], a["v"], 0.0, 0.0, 0.9, *jac, o, n)
    if hasattr(_gorvel, "enclosed_strut"):
        yield "enclosed_strut", n, lambda: _gorvel.enclosed_strut(
            a["x"], a["y"], a["u"], a["v"], 2.0, 0.0, 0.02, 0.0, 1.0, 0.0, -0.02, 0.0, 1.0, *jac, o, n)
    if hasattr(_gorvel, "poly_grid_contains"):
        side = int(round(np.sqrt(n)))
        t = np.linspace(0, 2 * np.pi, 200, endpoint=False)
        r = 0.8 + 0.15 * np.cos(7 * t)
        px, py = np.ascontiguousarray(r * np.cos(t)), np.ascontiguousarray(r * np.sin(t))
        gx = np.linspace(-1, 1, side)
        gy = np.linspace(-1, 1, side)
        grid = np.empty(side * side, dtype=np.uint8)
        keep = (px, py, gx, gy, grid)
        yield "poly_grid_contains, 200 vertices", side * side, lambda: (keep, _gorvel.poly_grid_contains(
            px.ctypes.data, py.ctypes.data, px.size, gx.ctypes.data, gy.ctypes.data,
            grid.ctypes.data, side, side))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--side", type=int, default=2048, help="image side in pixels")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    p = image(args.side, np.random.default_rng(0))
    out = np.empty(args.side * args.side)
    print(f"{_gorvel.__file__}\n{args.side} x {args.side} pixels, best of {args.repeats}")
    for name, count, call in cases(p, out):
        seconds = best_of(args.repeats, call)
        print(f"  {name:34s} {seconds * 1e3:8.2f} ms  {count / seconds / 1e6:8.1f} M/s")


if __name__ == "__main__":
    main()
