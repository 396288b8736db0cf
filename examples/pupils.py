"""Render two telescope pupils and their point-spread functions.

- a segmented pupil: 18 hexagonal segments 0.4 m across the flats with 4 mm
  gaps (the central segment missing), crossed by three 2 cm spider arms, on a
  square grid;
- an obscured pupil: a 1 m radius rim, a 30 % central obscuration and four
  spider arms 1 % of the diameter wide, sampled through a sheared, anamorphic
  Jacobian, so that the circle appears as an ellipse in grid coordinates.

    .venv/bin/python examples/pupils.py [--size 1024] [--out-dir out]

Writes segmented.png and obscured.png (pupil beside its PSF) and
obscured_zoom.png (where an arm meets the rim) into --out-dir (default: out/,
which git ignores); prints timings, areas against the analytic areas and the
encircled energy.
"""

from __future__ import annotations

import argparse
import math
import time
from pathlib import Path

import numpy as np

import gorvel
from pictures import save

SHEAR = np.array([[1.0, 0.12], [-0.05, 0.93]])   # makes every footprint a parallelogram


def timed(label, call):
    start = time.perf_counter()
    result = call()
    print(f"  {label:44s} {(time.perf_counter() - start) * 1e3:8.1f} ms")
    return result


def psf(pupil, pad=4):
    """|FFT|^2 of the zero-padded pupil, normalised by the pupil's area in pixels.

    By Parseval the PSF then sums to sum(c^2) / sum(c): a little below 1 for a
    grey-edged mask, the energy that the hard edge scatters beyond the sampled
    frequencies. Normalising by sum(c^2) instead would claim that energy back.
    """
    n = max(pupil.shape) * pad
    field = np.zeros((n, n))
    field[:pupil.shape[0], :pupil.shape[1]] = pupil
    power = np.abs(np.fft.fftshift(np.fft.fft2(field))) ** 2
    return power / (field.size * pupil.sum())


def encircled_energy(image, radii):
    n = image.shape[0]
    y, x = np.indices(image.shape) - n // 2
    r = np.hypot(x, y)
    return [float(image[r <= k].sum()) for k in radii]


def segmented(size):
    grid = gorvel.Grid.from_pitch((size, size), 2.3 / size)
    kwargs = dict(missing=[0], spiders=3, spider_width=0.02, rotation=math.pi / 6)
    pupil = timed("segmented_pupil (18 segments, 3 arms)",
                  lambda: gorvel.segmented_pupil(grid, 0.4, 2, 0.004, **kwargs))
    ids = timed("segment_ids", lambda: gorvel.segment_ids(grid, gorvel.hex_segments(0.4, 2, 0.004, missing=[0])))
    pixel = abs(np.linalg.det(grid.jacobian))
    hexagons = 18 * math.sqrt(3) / 2 * 0.4 ** 2
    print(f"  area {pupil.sum() * pixel:.6f} m^2 (18 hexagons without arms: {hexagons:.6f} m^2), "
          f"{len(np.unique(ids)) - 1} segment ids")
    return pupil


def obscured(size):
    grid = gorvel.Grid.from_pitch((size, size), 2.3 / size).transformed(SHEAR)
    pupil = timed("obscured_pupil (rim, obscuration, 4 arms)",
                  lambda: gorvel.obscured_pupil(grid, 1.0, obscuration=0.3, spiders=4, spider_width=0.02,
                                                rotation=math.pi / 4))
    pixel = abs(np.linalg.det(grid.jacobian))
    h = 0.01

    def half_band(r):  # area of one arm's half-strip |o| <= h, t >= 0, inside radius r
        return h * math.sqrt(r * r - h * h) + r * r * math.asin(h / r)

    analytic = math.pi * (1.0 - 0.09) - 4 * (half_band(1.0) - half_band(0.3))
    area = pupil.sum() * pixel
    print(f"  area {area:.6f} m^2, analytic {analytic:.6f} m^2, relative difference {(area - analytic) / analytic:+.1e}")
    x, y = grid.to_grid([math.cos(math.pi / 4)], [math.sin(math.pi / 4)])
    return pupil, (float(x[0]), float(y[0]))


def grey(values, log_decades=None):
    from PIL import Image  # the demo extra: pip install ".[demo]"

    if log_decades:
        values = np.clip(1.0 + np.log10(np.maximum(values / values.max(), 1e-300)) / log_decades, 0.0, 1.0)
    # Row 0 holds the lowest y: flip so that v grows upwards in the picture.
    return Image.fromarray(np.round(np.clip(values, 0.0, 1.0) * 255).astype(np.uint8)[::-1])


def side_by_side(pupil, point_spread, path, show=512):
    from PIL import Image

    left = grey(pupil).resize((show, show), Image.LANCZOS)
    n = point_spread.shape[0]
    core = point_spread[n // 2 - n // 16:n // 2 + n // 16, n // 2 - n // 16:n // 2 + n // 16]
    right = grey(core, log_decades=6).resize((show, show), Image.NEAREST)
    both = Image.new("L", (2 * show + 8, show), 255)
    both.paste(left, (0, 0))
    both.paste(right, (show + 8, 0))
    save(both, path)


def zoom(pupil, at, path, half=24, show=384):
    from PIL import Image

    n = pupil.shape[0]
    cx = min(max(int(round(at[0])), half), n - half)
    cy = min(max(int(round(at[1])), half), n - half)
    save(grey(pupil[cy - half:cy + half, cx - half:cx + half]).resize((show, show), Image.NEAREST), path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=1024, help="image side in pixels (default 1024)")
    parser.add_argument("--out-dir", type=Path, default=Path("out"), help="where the pictures go (default out/)")
    args = parser.parse_args(argv)
    args.out_dir.mkdir(parents=True, exist_ok=True)
    print(f"{args.size} x {args.size} pixels")
    seg = segmented(args.size)
    seg_psf = timed("PSF (pad 4x, FFT)", lambda: psf(seg))
    obs, rim = obscured(args.size)
    obs_psf = timed("PSF (pad 4x, FFT)", lambda: psf(obs))
    for name, p in (("segmented", seg_psf), ("obscured", obs_psf)):
        n = p.shape[0]
        ee = encircled_energy(p[n // 2 - n // 8:n // 2 + n // 8, n // 2 - n // 8:n // 2 + n // 8], (4, 16, 64))
        print(f"  {name}: PSF total {p.sum():.6f} (sum c^2 / sum c), encircled energy "
              + ", ".join(f"{e:.4f} within {r} px" for r, e in zip((4, 16, 64), ee)))
    side_by_side(seg, seg_psf, args.out_dir / "segmented.png")
    side_by_side(obs, obs_psf, args.out_dir / "obscured.png")
    zoom(obs, rim, args.out_dir / "obscured_zoom.png")
    print(f"pictures in {args.out_dir.resolve()}: segmented.png, obscured.png, obscured_zoom.png")


if __name__ == "__main__":
    main()
