"""An hcipy optical system on gorvel's ELT against the same system on hcipy's own ELT supersampled 4x.

Run with `make bench` (or `.venv/bin/python bench/peers.py`; the `bench` extra
brings hcipy). Both rows are measured in this one run, on the CPU printed
first, end to end: the pupil on a 1024^2 `make_pupil_grid` (gorvel's exact
coverage through `gorvel.interop.hcipy.field_generator`, or hcipy's
`evaluate_supersampled(make_elt_aperture(), grid, 4)`: 16 evaluations of the
798 segments per pixel), the Fraunhofer propagator to a focal grid of 2
pixels per lambda/D over 32 lambda/D, and the propagation of one wavefront to
its power. Each is the best of --repeats runs; the ratio is of the two bests.
The aperture step alone is timed too (the rest is hcipy's, the same for both).

The two apertures are not the same pupil (gorvel's catalogue cites its own
dimensions); the bench compares the cost of getting a grey-edged ELT into
hcipy, not the pupils.
"""

from __future__ import annotations

import argparse

import numpy as np

import gorvel
from gorvel import telescopes
from machine import best_of, cpu_model, load

try:
    import hcipy
    from gorvel.interop import hcipy as gh
except ImportError as error:
    raise SystemExit(f"bench/peers.py needs hcipy (make bench installs the bench extra): {error}")

WAVELENGTH = 1e-6  # m


def system(aperture, size: int):
    """The end-to-end run: the pupil of `aperture(grid)` on a size^2 grid 40 m across, through to the PSF."""
    pupil_grid = hcipy.make_pupil_grid(size, 40.0)
    field = aperture(pupil_grid)
    focal_grid = hcipy.make_focal_grid(q=2, num_airy=32, spatial_resolution=WAVELENGTH / 39.0)
    propagator = hcipy.FraunhoferPropagator(pupil_grid, focal_grid)
    return field, propagator(hcipy.Wavefront(field, WAVELENGTH)).power


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--size", type=int, default=1024)
    args = parser.parse_args()
    threads = gorvel._threads.thread_count(None)
    print(f"CPU: {cpu_model()}, {threads} threads for gorvel, load {load()}; hcipy {hcipy.__version__}")

    elt = telescopes.elt()
    elt.bounds  # the region's compile-time caches, not measured
    ours_time, (ours, ours_psf) = best_of(args.repeats, lambda: system(gh.field_generator(elt), args.size))
    theirs_aperture = hcipy.make_elt_aperture()
    theirs_time, (theirs, theirs_psf) = best_of(
        args.repeats, lambda: system(lambda g: hcipy.evaluate_supersampled(theirs_aperture, g, 4), args.size))

    pupil_grid = hcipy.make_pupil_grid(args.size, 40.0)
    ours_alone = best_of(args.repeats, lambda: gh.field_generator(elt)(pupil_grid))[0]
    theirs_alone = best_of(args.repeats, lambda: hcipy.evaluate_supersampled(theirs_aperture, pupil_grid, 4))[0]

    pitch = 40.0 / args.size
    print(f"hcipy system at {args.size}^2, pupil to PSF:")
    print(f"  gorvel telescopes.elt() (exact coverage): {ours_time:7.3f} s, area {ours.sum() * pitch**2:.3f} m^2 "
          f"(region {elt.area:.3f})")
    print(f"  hcipy make_elt_aperture(), 4x supersampled: {theirs_time:7.3f} s, area "
          f"{theirs.sum() * pitch**2:.3f} m^2")
    print(f"  ratio: {theirs_time / ours_time:.1f} x faster with gorvel (target > 1); "
          f"both PSFs peak on axis: {int(np.argmax(ours_psf)) == int(np.argmax(theirs_psf))}")
    print(f"  the aperture alone: gorvel {ours_alone * 1e3:.1f} ms, hcipy 4x {theirs_alone * 1e3:.1f} ms "
          f"({theirs_alone / ours_alone:.1f} x)")


if __name__ == "__main__":
    main()
