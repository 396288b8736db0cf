"""A segmented telescope as a model: ELT with segment errors and its PSF, JWST's segments and their hexikes.

    .venv/bin/python examples/segmented_psf.py [--size 1024] [--out-dir out]

ELT's 798 segments get random piston, tip and tilt of 50 nm rms each (metres of OPD per orthonormal mode) and three
of them are misplaced in their outline (decentred within the gaps, one clocked). The PSF at 1.6 um is computed on
a far-field grid in milliarcseconds and its Strehl ratio (the peak against the perfect aperture's) is printed beside
the Marechal estimate exp(-(2 pi sigma / lambda)^2). Then JWST's 18 segments each get their first 11 hexikes,
orthonormal on each segment's exact coverage. Pictures go to --out-dir (git ignores out/).
"""

from __future__ import annotations

import argparse
import math
import time
from pathlib import Path

import numpy as np

import gorvel
from gorvel import modes, telescopes
from gorvel.io import write_png

WAVELENGTH = 1.6e-6  # metres
RMS = 50e-9          # metres of OPD per mode and segment


def elt_poses(count: int) -> gorvel.SegmentPoses:
    du, dv, clocking = np.zeros(count), np.zeros(count), np.zeros(count)
    du[[10, 300, 650]] = [0.0015, -0.001, 0.0012]   # within ELT's 4 mm gaps
    dv[[10, 300, 650]] = [0.0005, 0.0015, -0.001]
    clocking[300] = 2e-3                              # radians
    return gorvel.SegmentPoses(du=du, dv=dv, clocking=clocking)


def elt(size: int, out: Path) -> None:
    grid = gorvel.Grid.from_pitch((size, size), 40.0 / size)
    poses = elt_poses(798)
    start = time.perf_counter()
    parts = telescopes.segments("elt", poses=poses)
    coefficients = np.random.default_rng(1).normal(scale=RMS, size=(len(parts), 3))
    field = modes.segment_field(grid, parts, WAVELENGTH, coefficients)
    built = time.perf_counter() - start
    perfect = gorvel.coverage(grid, telescopes.elt(poses=poses))
    psf, far = gorvel.psf(field, grid, pad=2, size=256, wavelength=WAVELENGTH, unit="mas")
    reference, _ = gorvel.psf(perfect, grid, pad=2, size=256, wavelength=WAVELENGTH, unit="mas")
    strehl = psf.max() / reference.max()
    marechal = math.exp(-(2 * math.pi * RMS * math.sqrt(3) / WAVELENGTH) ** 2)
    print(f"ELT at {size}^2: field of 798 segments x 3 modes in {built * 1e3:.0f} ms; PSF at 1.6 um, "
          f"{far.jacobian[0, 0]:.2f} mas per pixel")
    print(f"  Strehl {strehl:.4f}, Marechal estimate {marechal:.4f} ({RMS * 1e9:.0f} nm rms per mode, 3 modes)")
    write_png(out / "elt_segment_errors_psf.png", psf, "psf", decades=6.0)
    write_png(out / "elt_segment_errors_phase.png", (np.angle(field) / (2 * math.pi) + 0.5) * (np.abs(field) > 0))


def jwst(size: int, out: Path) -> None:
    grid = gorvel.Grid.from_pitch((size, size), 6.8 / size)
    parts = telescopes.segments("jwst")
    start = time.perf_counter()
    found = modes.segment_modes(grid, parts, 11)
    print(f"JWST at {size}^2: {len(found)} segments x 11 hexikes in {(time.perf_counter() - start) * 1e3:.0f} ms")
    # Each segment's third hexike (tilt) and its eleventh, summed into one picture each.
    for mode in (2, 10):
        coefficients = np.zeros((len(parts), 11))
        coefficients[:, mode] = WAVELENGTH / 8
        field = modes.segment_field(grid, parts, WAVELENGTH, coefficients, modes=11)
        write_png(out / f"jwst_hexike_{mode + 1}.png", (np.angle(field) / (2 * math.pi) + 0.5) * (np.abs(field) > 0))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=1024, help="pixels across")
    parser.add_argument("--out-dir", type=Path, default=Path("out"))
    args = parser.parse_args(argv)
    args.out_dir.mkdir(parents=True, exist_ok=True)
    elt(args.size, args.out_dir)
    jwst(args.size // 2, args.out_dir)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
