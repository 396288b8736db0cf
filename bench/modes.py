"""gorvel.modes: Zernike bases on a pupil, hexikes per segment and the segments' field, against the coverage.

Run with `make bench` (or `.venv/bin/python bench/modes.py`). In one run, on
the CPU printed first, all threads:

- 36 Zernike modes on VLT at 4096² (`gorvel.modes.basis` on the pupil's
  covered pixels: two rounds of Gram matrix and Cholesky factor), and the 36
  modes' values at every pixel centre (`ModeBasis.values`, a quarter of the
  rows at a time: 1.2 GB of values each);
- JWST's 18 segments with 21 hexikes each at 2048² (`gorvel.modes.segment_modes`);
- ELT's 798 segments' complex field with piston, tip and tilt at 4096²
  (`gorvel.modes.segment_field`, its layers included);

each against the time of the aperture's own `gorvel.coverage` on the same grid.
"""

from __future__ import annotations

import argparse

import numpy as np

import gorvel
from gorvel import modes, telescopes
from gorvel.targets.grid import fields
from gorvel.targets.pixels import affine_centres
from machine import best_of, cpu_model


def grid_over(region, size):
    umin, vmin, umax, vmax = region.bounds
    return gorvel.Grid.from_pitch((size, size), 1.02 * max(umax - umin, vmax - vmin) / size)


def vlt_zernikes(repeats):
    pupil = telescopes.vlt()
    grid = grid_over(pupil, 4096)
    t_cov, weights = best_of(repeats, lambda: gorvel.coverage(grid, pupil))
    u, v, _, _ = affine_centres(fields(grid))
    t_basis, found = best_of(repeats, lambda: modes.basis(u, v, weights, 36))
    quarter = 1024

    def values():
        for r in range(0, 4096, quarter):
            found.values(u[r:r + quarter], v[r:r + quarter])

    t_values, _ = best_of(max(1, repeats // 2), values)
    print(f"VLT 4096^2, 36 Zernikes: coverage {t_cov * 1e3:7.1f} ms; basis {t_basis * 1e3:7.1f} ms "
          f"({t_basis / t_cov:5.1f} x coverage); values at 16.8 M pixel centres {t_values * 1e3:7.1f} ms")


def jwst_hexikes(repeats):
    parts = telescopes.segments("jwst")
    grid = grid_over(telescopes.jwst(), 2048)
    t_cov, _ = best_of(repeats, lambda: gorvel.coverage(grid, telescopes.jwst()))
    t_modes, found = best_of(repeats, lambda: modes.segment_modes(grid, parts, 21))
    points = sum(m.values[0].size for m in found)
    print(f"JWST 2048^2, 18 segments x 21 hexikes ({points / 1e6:.1f} M window pixels): coverage "
          f"{t_cov * 1e3:7.1f} ms; segment_modes {t_modes * 1e3:7.1f} ms ({t_modes / t_cov:5.1f} x coverage)")


def elt_field(repeats):
    parts = telescopes.segments("elt")
    whole = telescopes.elt()
    grid = grid_over(whole, 4096)
    rng = np.random.default_rng(1)
    piston = np.zeros((798, 3))
    piston[:, 0] = rng.normal(0.0, 50e-9, 798)
    tilts = rng.normal(0.0, 2e-8, (798, 2))
    t_cov, _ = best_of(repeats, lambda: gorvel.coverage(grid, whole))
    t_layers, _ = best_of(repeats, lambda: gorvel.segment_layers(grid, parts))
    t_field, _ = best_of(repeats, lambda: modes.segment_field(grid, parts, 1.65e-6, piston, tip_tilt=tilts))
    print(f"ELT 4096^2, 798 segments x 3 modes: coverage {t_cov * 1e3:7.1f} ms; layers {t_layers * 1e3:7.1f} ms; "
          f"field {t_field * 1e3:7.1f} ms ({t_field / t_cov:5.1f} x coverage)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    print(f"CPU: {cpu_model()}, {gorvel._threads.thread_count(None)} threads")
    vlt_zernikes(args.repeats)
    jwst_hexikes(args.repeats)
    elt_field(args.repeats)


if __name__ == "__main__":
    main()
