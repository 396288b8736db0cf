"""Exact polygon coverage of a segmented pupil: time and accuracy.

A 4096 x 4096 grid over an aperture of 18 hexagonal segments (0.4 m flat to
flat, 4 mm gaps, the centre segment missing), timed as the best of several
repeats on all threads and on one, next to the time numpy takes to fill the
same output with a constant (the memory it must write anyway).
Accuracy: every pixel that an edge reaches, against shapely's exact clip of
its footprint.  Run with `make bench`.
"""

import argparse
import os

import numpy as np

import gorvel
from gorvel import _engine
from machine import best_of, cpu_model


def hexagon_rings(flat=0.4, gap=0.004):
    """The two rings of segments around a missing centre one, flat sides up and down."""
    pitch = flat + gap
    side = flat / np.sqrt(3.0)
    angles = np.arange(6) * np.pi / 3
    corners = side * np.c_[np.cos(angles), np.sin(angles)]
    rings = []
    for q in range(-2, 3):
        for r in range(-2, 3):
            if (q, r) != (0, 0) and max(abs(q), abs(r), abs(q + r)) <= 2:
                rings.append(corners + (pitch * np.sqrt(3.0) / 2 * q, pitch * (r + q / 2)))
    return rings


def edge_errors(grid, rings, values):
    import shapely

    region = shapely.MultiPolygon([shapely.Polygon(r) for r in rings])
    partial = np.argwhere((values > 0.0) & (values < 1.0))
    (a, b), (c, d) = grid.jacobian
    u0, v0 = grid.origin
    x, y = partial[:, 1].astype(float), partial[:, 0].astype(float)
    cu, cv = (u0 + a * x) + b * y, (v0 + c * x) + d * y
    corners = np.array([(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)])
    fu = cu[:, None] + (a * corners[:, 0] + b * corners[:, 1])
    fv = cv[:, None] + (c * corners[:, 0] + d * corners[:, 1])
    exact = shapely.area(shapely.intersection(shapely.polygons(np.stack([fu, fv], -1)), region)) / abs(a * d - b * c)
    error = values[partial[:, 0], partial[:, 1]] - exact
    return partial.shape[0], float(np.sqrt(np.mean(error * error))), float(np.abs(error).max())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--no-accuracy", action="store_true")
    args = parser.parse_args()
    n = args.side
    rings = hexagon_rings()
    extent = 2.2  # metres across the image
    pitch = extent / n
    grid = gorvel.Grid((n, n), [[pitch, 0.0], [0.0, pitch]], origin=(-extent / 2 + pitch / 2,) * 2)
    cpus = len(os.sched_getaffinity(0))
    model = cpu_model()
    print(f"polygon coverage: {n} x {n} pupil of {len(rings)} hexagonal segments; {model}, {cpus} CPUs; "
          f"best of {args.repeats}")
    out = np.empty((n, n))
    rows = [
        (f"gorvel.polygon, {cpus} threads", lambda: gorvel.polygon(grid, rings)),
        (f"gorvel.polygon, {cpus} threads, out=", lambda: gorvel.polygon(grid, rings, out=out)),
        ("gorvel.polygon, 1 thread", lambda: gorvel.polygon(grid, rings, threads=1)),
        (f"constant fill of the output, {cpus} threads",
         lambda: _engine.fill(rows=n, cols=n, value=0.5, out=out.ctypes.data, threads=cpus)),
        ("numpy fill of the output, 1 thread", lambda: out.fill(0.5)),
    ]
    for name, call in rows:
        print(f"  {name:40s} {best_of(args.repeats, call)[0] * 1e3:8.1f} ms")
    small = gorvel.Grid((1024, 1024), [[pitch * 4, 0.0], [0.0, pitch * 4]], origin=(-extent / 2 + pitch * 2,) * 2)
    record = small.pixels()
    print(f"  {'record path, 1024 x 1024, ' + str(cpus) + ' threads':40s} "
          f"{best_of(args.repeats, lambda: gorvel.polygon(record, rings))[0] * 1e3:8.1f} ms")
    if not args.no_accuracy:
        values = gorvel.polygon(grid, rings)
        count, rms, worst = edge_errors(grid, rings, values)
        area = len(rings) * np.sqrt(3.0) / 2 * 0.4**2  # a hexagon's area is sqrt(3)/2 flat^2
        print(f"  edge pixels {count}: rms error {rms:.2e}, max {worst:.2e} against shapely's clip; "
              f"area {values.sum() * pitch * pitch:.15f} vs {area:.15f} m^2")


if __name__ == "__main__":
    main()
