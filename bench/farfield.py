"""The far field of a 4096^2 pupil on 512^2 samples at lambda / (8 D): gorvel's MFT, its padded FFT and hcipy's MFT.

Run with `make bench` (or `.venv/bin/python bench/farfield.py`; the `bench`
extra brings hcipy). All rows are measured in this one run, on the CPU
printed first, each the best of --repeats calls:

- gorvel.psf(sampling=8, size=512): the engine's two matrix products (the
  DFT matrices included), on every CPU and on one thread;
- gorvel.psf(pad=8, size=512): the padded FFT in two passes of numpy's 1-D
  FFTs (a 32768^2 period, never held whole);
- hcipy's MatrixFourierTransform onto the same 512^2 samples: built and run
  once (its matrices computed, as a first call pays), and run again with its
  matrices kept (numpy's matrix product, on the threads of numpy's BLAS).

The intensities are compared with each other: the largest difference as a
fraction of the peak.
"""

from __future__ import annotations

import argparse

import numpy as np

import gorvel
from machine import best_of, cpu_model, load

try:
    import hcipy
except ImportError as error:
    raise SystemExit(f"bench/farfield.py needs hcipy (make bench installs the bench extra): {error}")

DIAMETER = 8.0  # m


def hcipy_transform(pupil: np.ndarray, size: int, samples: int, q: float):
    """hcipy's MFT of `pupil` (on hcipy's own pupil grid of the same pixels) onto `samples`^2 at q per lambda/D."""
    pupil_grid = hcipy.make_pupil_grid(size, DIAMETER)
    focal_grid = hcipy.make_focal_grid(q=q, num_airy=samples / (2 * q), spatial_resolution=1.0 / DIAMETER)
    # hcipy's transforms take angular frequencies, 2 pi times the cycles per metre of the focal grid.
    mft = hcipy.MatrixFourierTransform(pupil_grid, focal_grid.scaled(2 * np.pi))
    return mft, hcipy.Field(pupil.ravel(), pupil_grid), focal_grid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--samples", type=int, default=512)
    parser.add_argument("--q", type=float, default=8.0, help="far-field samples per lambda/D")
    args = parser.parse_args()
    threads = gorvel._threads.thread_count(None)
    print(f"CPU: {cpu_model()}, {threads} threads for gorvel, load {load()}; hcipy {hcipy.__version__}")
    n, s, q = args.size, args.samples, args.q
    grid = gorvel.Grid.from_pitch((n, n), DIAMETER / n)
    pupil = gorvel.obscured_pupil(grid, DIAMETER / 2, obscuration=0.3, spiders=4, spider_width=0.05)

    mft_time, (mft, far) = best_of(args.repeats, lambda: gorvel.psf(pupil, grid, sampling=q, size=s, diameter=DIAMETER))
    one_time, one = best_of(max(1, args.repeats // 3),
                            lambda: gorvel.psf(pupil, grid, sampling=q, size=s, diameter=DIAMETER, threads=1)[0])
    fft_time, fft = 0.0, None
    if float(q).is_integer():
        fft_time, (fft, _) = best_of(args.repeats, lambda: gorvel.psf(pupil, grid, pad=int(q), size=s,
                                                                    diameter=DIAMETER))
    cold_time, (theirs_mft, field, focal) = best_of(1, lambda: hcipy_transform(pupil, n, s, q))
    first_time, theirs = best_of(1, lambda: theirs_mft.forward(field))
    cold_time += first_time
    warm_time, theirs = best_of(args.repeats, lambda: theirs_mft.forward(field))

    # hcipy's focal grid, in cycles per metre, has its zero at [s // 2, s // 2] as gorvel's has.
    fx, fy = np.asarray(focal.x).reshape(s, s), np.asarray(focal.y).reshape(s, s)
    assert fx[0, s // 2] == 0 and fy[s // 2, 0] == 0
    centred = mft
    theirs_image = np.abs(np.asarray(theirs).reshape(s, s)) ** 2
    theirs_image *= centred.max() / theirs_image.max()
    print(f"far field of a {n}^2 pupil on {s}^2 samples at lambda/({q:g} D):")
    print(f"  gorvel.psf(sampling={q:g}), engine MFT, {threads} threads: {mft_time:8.3f} s")
    print(f"  gorvel.psf(sampling={q:g}), engine MFT, 1 thread:  {one_time:8.3f} s")
    if fft is not None:
        print(f"  gorvel.psf(pad={int(q)}), padded FFT ({int(q) * n}^2 period):  {fft_time:8.3f} s   "
              f"(MFT {fft_time / mft_time:.1f} x faster), "
              f"max |MFT - FFT| = {np.abs(mft - fft).max() / fft.max():.1e} of the peak")
    print(f"  hcipy MatrixFourierTransform, first call (matrices built): {cold_time:8.3f} s   "
          f"(gorvel {cold_time / mft_time:.1f} x faster)")
    print(f"  hcipy MatrixFourierTransform, matrices kept:               {warm_time:8.3f} s   "
          f"(gorvel {warm_time / mft_time:.1f} x faster)")
    print(f"  max |gorvel - hcipy| = {np.abs(centred - theirs_image).max() / centred.max():.1e} of the peak "
          f"(hcipy scaled to gorvel's peak)")


if __name__ == "__main__":
    main()
