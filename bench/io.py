"""Files and far fields: gorvel.io.write_fits and gorvel.psf against their bounds and peers.

Run with `make bench` (or `.venv/bin/python bench/io.py`).

- write_fits of an in-memory 8192^2 float64 pupil against the bound (numpy's
  tofile of as many bytes, without the byteswap FITS needs) and astropy's own writeto; the same pupil as a
  gorvel.dask array streamed to the file block row by block row against
  computing it whole and writing that. Peak memory of each in a subprocess.
- ``python -m gorvel pupil elt --size 16384 --chunks 4096 --out elt.fits``
  (and ``--size 8192 --chunks 2048``) as a user runs it: wall time and the
  peak resident memory of the whole process (``ru_maxrss``, what
  ``/usr/bin/time -v`` reports), against one block row (the least a streamed
  write can hold; target: <= 1 GB at 16384^2).
- psf of a 2048^2 pupil at pad 4 (8192^2 samples, all kept) against the
  README's recipe (one padded fft2); psf of a 4096^2 pupil cropped to 1024^2,
  where the recipe would need about 10 GB.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import textwrap
import time

from machine import best_of, cpu_model

SETUP = """
    import os, sys, time
    import numpy as np
    import gorvel, gorvel.dask, gorvel.io as gio
    from astropy.io import fits
    def peak():
        return next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM")) >> 10
    def reset():  # the peak so far becomes the current size (Linux: clear_refs 5)
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return peak()
    n, where = int(sys.argv[1]), sys.argv[2]
    grid = gorvel.Grid.from_pitch((n, n), 2.2 / n)
    def pupil():
        return gorvel.obscured_pupil(grid, 1.0, obscuration=0.3, spiders=4, spider_width=0.02)
    def lazy():
        return gorvel.dask.chunked(gorvel.obscured_pupil, grid, 1.0, obscuration=0.3, spiders=4,
                                   spider_width=0.02, chunks=2048)
    small = gorvel.Grid.from_pitch((64, 64), 1.0)
    gio.write_fits(where + "/warm.fits", np.zeros((64, 64)), small, overwrite=True)
    fits.writeto(where + "/warm2.fits", np.zeros((2, 2)), overwrite=True)
    path = where + "/out.fits"
"""

CASES = {
    "tofile (the bound: the bytes)": "image = pupil(); base = reset(); t = time.perf_counter(); "
                                     "image.tofile(path)",
    "astropy fits.writeto": "image = pupil(); base = reset(); t = time.perf_counter(); "
                            "fits.writeto(path, image, overwrite=True)",
    "gorvel.io.write_fits": "image = pupil(); base = reset(); t = time.perf_counter(); "
                            "gio.write_fits(path, image, grid, overwrite=True)",
    "dask: compute whole, then write_fits": "base = reset(); t = time.perf_counter(); "
                                            "gio.write_fits(path, lazy().compute(), grid, overwrite=True)",
    "dask: write_fits streamed": "base = reset(); t = time.perf_counter(); "
                                 "gio.write_fits(path, lazy(), grid, overwrite=True)",
}


def run_case(body, n, where):
    script = textwrap.dedent(SETUP) + body + "\nprint(time.perf_counter() - t, peak() - base)\n"
    run = subprocess.run([sys.executable, "-c", script, str(n), where], capture_output=True, text=True, check=True)
    seconds, grown = run.stdout.split()
    return float(seconds), int(grown)


def command_line(size, chunks, where):
    """Wall seconds and peak resident MB of one run of the command line, as a user starts it."""
    argv = [sys.executable, "-m", "gorvel", "pupil", "elt", "--size", str(size), "--chunks", str(chunks),
            "--out", os.path.join(where, "elt.fits"), "--overwrite"]
    start = time.perf_counter()
    run = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # wait4 gives this child's own peak (RUSAGE_CHILDREN would be the largest of every child so far).
    _, status, usage = os.wait4(run.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(argv)} failed")
    return seconds, usage.ru_maxrss >> 10


def far_fields(repeats):
    import numpy as np

    import gorvel

    def recipe(pupil, pad):
        n = pupil.shape[0]
        field = np.zeros((pad * n, pad * n))
        field[:n, :n] = pupil
        psf = np.abs(np.fft.fftshift(np.fft.fft2(field))) ** 2
        return psf / (field.size * pupil.sum())

    grid = gorvel.Grid.from_pitch((2048, 2048), 2.2 / 2048)
    pupil = gorvel.obscured_pupil(grid, 1.0, obscuration=0.3, spiders=4, spider_width=0.02)
    t_recipe, want = best_of(repeats, lambda: recipe(pupil, 4))
    t_psf, (got, _) = best_of(repeats, lambda: gorvel.psf(pupil, grid, pad=4))
    print(f"psf of a 2048^2 pupil, pad 4, all 8192^2 kept: {t_psf:.2f} s; the recipe (fft2): {t_recipe:.2f} s "
          f"({t_recipe / t_psf:.1f}x); largest difference {abs(got - want).max() / want.max():.1e} of the peak")
    del want, got
    grid = gorvel.Grid.from_pitch((4096, 4096), 2.2 / 4096)
    pupil = gorvel.obscured_pupil(grid, 1.0, obscuration=0.3, spiders=4, spider_width=0.02)
    t_one, _ = best_of(repeats, lambda: gorvel.psf(pupil, grid, size=1024, threads=1))
    t_all, _ = best_of(repeats, lambda: gorvel.psf(pupil, grid, size=1024))
    print(f"psf of a 4096^2 pupil, pad 4, cropped to 1024^2: {t_all:.2f} s on all threads, {t_one:.2f} s on one")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=8192)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    print(f"{cpu_model()}, {len(os.sched_getaffinity(0))} CPUs usable")
    image_mb = args.size * args.size * 8 >> 20
    print(f"writing a {args.size}^2 float64 pupil ({image_mb} MB) to a FITS file (best of {args.repeats}; "
          "peak memory beyond the interpreter):")
    with tempfile.TemporaryDirectory() as where:
        for label, body in CASES.items():
            runs = [run_case(body, args.size, where) for _ in range(args.repeats)]
            seconds = min(s for s, _ in runs)
            grown = max(g for _, g in runs)
            print(f"  {label:40s} {seconds:6.2f} s  {grown:6d} MB")
        print(f"python -m gorvel pupil elt --chunks ... --out elt.fits (best of {args.repeats}; peak resident "
              "memory of the process):")
        for size, chunks in ((8192, 2048), (16384, 4096)):
            runs = [command_line(size, chunks, where) for _ in range(args.repeats)]
            row_mb = chunks * size * 8 >> 20
            peak = max(m for _, m in runs)
            print(f"  --size {size} --chunks {chunks}: {min(s for s, _ in runs):6.2f} s  {peak:6d} MB "
                  f"(one block row {row_mb} MB; {peak - row_mb} MB beyond it)"
                  + ("  (target <= 1024 MB)" if size == 16384 else ""))
    far_fields(args.repeats)


if __name__ == "__main__":
    main()
