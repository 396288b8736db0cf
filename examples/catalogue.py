"""Each aperture of gorvel.telescopes and its point-spread function, one picture each, for docs/catalogue.rst.

    .venv/bin/python examples/catalogue.py [--size 256] [--out-dir out]

Writes <name>.png (the exact coverage on a square grid just wider than the
aperture, +v up) and <name>_psf.png (the PSF's intensity on a logarithmic
scale, six decades from the peak, the central 64 x 64 lambda/D of a 4x padded
transform) for every name of ``telescopes.names()`` into --out-dir (default:
out/, which git ignores); `make demo` writes them to docs/catalogue/.
"""

from __future__ import annotations

import argparse
from pathlib import Path

import numpy as np
from PIL import Image

import gorvel
from gorvel import telescopes
from pictures import save

DECADES = 6.0


def pupil_and_grid(name: str, size: int):
    region = telescopes.aperture(name)
    umin, vmin, umax, vmax = region.bounds
    side = 1.04 * max(umax - umin, vmax - vmin)
    grid = gorvel.Grid.from_pitch((size, size), side / size, centre=((umin + umax) / 2, (vmin + vmax) / 2))
    return gorvel.coverage(grid, region), grid, side


def grey(image: np.ndarray) -> Image.Image:
    # Row 0 of an image is the lowest v (or frequency): flip so that +v points up.
    return Image.fromarray(np.round(np.clip(image[::-1], 0.0, 1.0) * 255.0).astype(np.uint8), mode="L")


def log_scaled(psf: np.ndarray) -> np.ndarray:
    """The intensity as a fraction of the decades below its peak: 1 at the peak, 0 at 1e-6 of it and below."""
    return 1.0 + np.log10(np.maximum(psf / psf.max(), 10.0 ** -DECADES)) / DECADES


def pictures(name: str, size: int) -> tuple[Image.Image, Image.Image]:
    pupil, grid, side = pupil_and_grid(name, size)
    psf, _ = gorvel.psf(pupil, grid, pad=4, size=min(4 * size, 256), diameter=side)
    return grey(pupil), grey(log_scaled(psf))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=256, help="pixels across each pupil")
    parser.add_argument("--out-dir", type=Path, default=Path("out"))
    args = parser.parse_args()
    args.out_dir.mkdir(parents=True, exist_ok=True)
    for name in telescopes.names():
        pupil, psf = pictures(name, args.size)
        save(pupil, args.out_dir / f"{name}.png")
        save(psf, args.out_dir / f"{name}_psf.png")
        print(f"  {name}: {args.out_dir / name}.png, {args.out_dir / name}_psf.png")


if __name__ == "__main__":
    main()
