"""ELT's field with random piston, tip and tilt and its PSF at 1.6 um: gorvel against hcipy's and poppy's segmented mirrors.

Run with `make bench` (or `.venv/bin/python bench/segmented_fields.py`; the
`bench` extra brings hcipy, poppy comes with it where installed). All rows are
measured in this one run, on the CPU printed first. Every row runs in a fresh
child process, once, end to end: the segments, the field of one draw of
per-segment piston, tip and tilt (50 nm rms in all, the same draw for every
library, matched segment by segment through their centres) and its PSF on
--samples^2 points at lambda/(q D) by a matrix Fourier transform. Time is the
wall clock of that run; memory is the child's peak resident set (the
kernel's VmHWM, restarted after the imports; getrusage's where /proc is
missing) less its size after the imports, so each library's own arrays are
counted, native ones included (tracemalloc sees numpy's only).

- gorvel: telescopes.segments("elt"), modes.segment_field(tip_tilt=),
  gorvel.psf(sampling=): exact grey-edged coverage.
- hcipy: make_elt_aperture(return_segments=True) evaluated on the pupil
  grid (one sample per pixel, sparse), SegmentedDeformableMirror (surface =
  OPD / 2: it reflects) and FraunhoferPropagator onto make_focal_grid.
- poppy: HexSegmentedDeformableMirror of 17 rings with a segmentlist of the
  798 ELT sites (poppy has no spiders on it: the gorvel row compared with it
  is built without arms), a Detector (poppy's MFT) in an OpticalSystem.

Where the geometry agrees the PSFs are compared: each is divided by the peak
of its own unaberrated PSF (so its centre reads the Strehl ratio), and the
largest difference is printed in units of that peak. hcipy's ELT is not
gorvel's (a 1.2597 m lattice, 1.4500 m hexagons, 0.4 m arms; gorvel's is
1.2557 m, 1.4454 m, 0.5 m), so the gorvel row set beside hcipy is
telescopes.segments("elt") with 0.4 m arms, scaled about the axis to hcipy's
lattice and each segment scaled back (SegmentPoses) to hcipy's hexagon: the
same outlines, differing by hcipy's binary pixels only. poppy's segments are
gorvel's native ones (flat to flat 1.2517 m, 4 mm gaps), no arms. poppy's
far field is gorvel's and hcipy's turned 180 degrees (an OPD rising along +u
moves gorvel's and hcipy's image to +u, poppy's to -u), so poppy's PSF is
point-reflected before the comparison.

Each row prints the Strehl ratio (the PSF's centre over the unaberrated
centre) beside the Marechal estimate exp(-(2 pi sigma / lambda)^2) of the
OPD rms sigma over that library's own pupil (amplitude-weighted).
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

WAVELENGTH = 1.6e-6  # m
RMS = 50e-9          # m of OPD, piston, tip and tilt together
EXTENT = 40.0        # m across the pupil grid
HCIPY_PITCH = 1.45 * np.sqrt(3) / 2 + 0.004   # make_elt_aperture's lattice (m)
GORVEL_PITCH = 1.2557                         # telescopes.elt()'s lattice (m)
GORVEL_FLAT = GORVEL_PITCH - 0.004            # its segments' flat to flat (m)
HCIPY_FLAT = 1.45 * np.sqrt(3) / 2            # make_elt_aperture's flat to flat (m)
HEX_RADIUS_OF_GYRATION = np.sqrt(5 / 24) * GORVEL_FLAT / np.sqrt(3)   # rms of u over a regular hexagon (m)


def status_bytes(field: str) -> int | None:
    """A size from /proc/self/status (VmRSS, VmHWM) in bytes, or None where there is none."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def reset_peak() -> int:
    """Restarts the kernel's count of the peak resident set at the present one, which it returns.

    getrusage's peak survives exec (a child started by a parent that had
    imported hcipy and poppy would start at the parent's size), so the peak
    is read from /proc where that works, getrusage's otherwise.
    """
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    return status_bytes("VmRSS") or peak_bytes()


def peak_bytes() -> int:
    """The peak resident set since reset_peak (or since the start, by getrusage, in KiB on Linux)."""
    return status_bytes("VmHWM") or resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def gorvel_centres() -> np.ndarray:
    """The centres (u, v) of telescopes.segments("elt")'s 798 segments, in its order (m)."""
    from gorvel import telescopes
    bounds = np.array([s.bounds for s in telescopes.segments("elt", spiders=False)])
    return np.column_stack([(bounds[:, 0] + bounds[:, 2]) / 2, (bounds[:, 1] + bounds[:, 3]) / 2])


def draw(seed: int) -> np.ndarray:
    """Per-segment piston (m OPD) and slopes dOPD/du, dOPD/dv (rad), in gorvel's order: about RMS / sqrt(3) each."""
    rng = np.random.default_rng(seed)
    each = RMS / np.sqrt(3)
    return np.column_stack([rng.normal(0.0, each, 798), rng.normal(0.0, each / HEX_RADIUS_OF_GYRATION, (798, 2))])


def nearest(ours: np.ndarray, theirs: np.ndarray) -> np.ndarray:
    """For each of `theirs` centres, the index of the nearest of `ours`; a layout that does not match is an error."""
    d2 = ((theirs[:, None, :] - ours[None, :, :]) ** 2).sum(axis=2)
    index = d2.argmin(axis=1)
    if np.sqrt(d2[np.arange(len(theirs)), index]).max() > 0.05 or len(set(index.tolist())) != len(theirs):
        raise SystemExit("the peer's segment layout does not match telescopes.elt()'s")
    return index


def marechal(opd: np.ndarray, amplitude: np.ndarray) -> tuple[float, float]:
    """The OPD rms over the pupil, weighted by the amplitude, and Marechal's Strehl estimate from it."""
    w = amplitude / amplitude.sum()
    mean = (w * opd).sum()
    sigma = float(np.sqrt((w * (opd - mean) ** 2).sum()))
    return sigma, float(np.exp(-(2 * np.pi * sigma / WAVELENGTH) ** 2))


def run_gorvel(size, samples, q, coeffs, variant):
    """gorvel's field and PSF; `variant` "native", "no-arms" (poppy's geometry) or "hcipy" (hcipy's geometry)."""
    import gorvel
    from gorvel import modes, telescopes

    def build(c):
        if variant == "hcipy":
            k = HCIPY_PITCH / GORVEL_PITCH
            poses = gorvel.SegmentPoses(scale=HCIPY_FLAT / (k * GORVEL_FLAT))
            parts = [s.scaled(k) for s in telescopes.segments("elt", spider_width=0.4 / k, poses=poses)]
        else:
            parts = telescopes.segments("elt", spiders=variant == "native")
        grid = gorvel.Grid.from_pitch((size, size), EXTENT / size)
        piston = np.zeros((798, 3))
        piston[:, 0] = c[:, 0]
        field = modes.segment_field(grid, parts, WAVELENGTH, piston, tip_tilt=c[:, 1:])
        image, _ = gorvel.psf(field, grid, sampling=q, size=samples, diameter=EXTENT)
        return field, image

    start = time.perf_counter()
    field, image = build(coeffs)
    seconds, memory = time.perf_counter() - start, peak_bytes()
    _, flat = build(np.zeros_like(coeffs))
    amplitude = np.abs(field)
    opd = np.angle(field) * WAVELENGTH / (2 * np.pi)
    return seconds, memory, image, flat, marechal(opd[amplitude > 0], amplitude[amplitude > 0])


def run_hcipy(size, samples, q, coeffs):
    """hcipy's ELT segments, SegmentedDeformableMirror and FraunhoferPropagator."""
    import hcipy

    start = time.perf_counter()
    aperture, segments = hcipy.make_elt_aperture(return_segments=True)
    grid = hcipy.make_pupil_grid(size, EXTENT)
    basis = hcipy.evaluate_supersampled(segments, grid, 1)
    pupil = hcipy.evaluate_supersampled(aperture, grid, 1)
    mirror = hcipy.SegmentedDeformableMirror(basis)
    paused = time.perf_counter()
    # Matching hcipy's segments to gorvel's draw is the bench's work, not hcipy's: off the clock.
    weights = basis.transformation_matrix.T
    centres = np.column_stack([weights @ np.asarray(grid.x), weights @ np.asarray(grid.y)]) / (
        weights @ np.ones(grid.size))[:, None]
    order = nearest(gorvel_centres() * (HCIPY_PITCH / GORVEL_PITCH), centres)
    start += time.perf_counter() - paused
    for i, j in enumerate(order):
        # The mirror's actuators are surface heights and slopes: half the OPD it adds.
        mirror.set_segment_actuators(i, coeffs[j, 0] / 2, coeffs[j, 1] / 2, coeffs[j, 2] / 2)
    focal = hcipy.make_focal_grid(q=q, num_airy=samples / (2 * q), spatial_resolution=WAVELENGTH / EXTENT)
    propagator = hcipy.FraunhoferPropagator(grid, focal)

    def image():
        return np.asarray(propagator(mirror(hcipy.Wavefront(pupil, WAVELENGTH))).power).reshape(samples, samples)
    aberrated = image()
    seconds, memory = time.perf_counter() - start, peak_bytes()
    opd = np.asarray(mirror.opd)
    mirror.flatten()
    amplitude = np.asarray(pupil)
    return seconds, memory, aberrated, image(), marechal(opd[amplitude > 0], amplitude[amplitude > 0])


def poppy_sites(dm, rings: int) -> tuple[list[int], np.ndarray]:
    """poppy's hexagon indices out to `rings` and their centres (x, y) in metres."""
    count = 1 + 3 * rings * (rings + 1)
    yx = np.array([[float(a) for a in dm._aper_center(i)] for i in range(count)])
    return list(range(count)), yx[:, ::-1]


def run_poppy(size, samples, q, coeffs):
    """poppy's HexSegmentedDeformableMirror over the ELT's sites, imaged by a Detector (MFT)."""
    import astropy.units as u
    import poppy

    # The ELT's sites among poppy's, and gorvel's draw for each: the layout, chosen before the clock starts.
    probe = poppy.HexSegmentedDeformableMirror(rings=1, flattoflat=GORVEL_FLAT * u.m, gap=0.004 * u.m)
    index, centres = poppy_sites(probe, 17)
    ours = gorvel_centres()
    d2 = ((centres[:, None, :] - ours[None, :, :]) ** 2).sum(axis=2)
    keep = np.flatnonzero(d2.min(axis=1) < 0.05 ** 2)
    if len(keep) != 798:
        raise SystemExit(f"poppy's lattice gave {len(keep)} ELT sites, not 798")
    order = d2[keep].argmin(axis=1)
    start = time.perf_counter()
    mirror = poppy.HexSegmentedDeformableMirror(rings=17, flattoflat=GORVEL_FLAT * u.m, gap=0.004 * u.m,
                                                segmentlist=[index[k] for k in keep], center=False)
    for k, j in zip(keep, order):
        mirror.set_actuator(index[k], coeffs[j, 0] * u.m, coeffs[j, 1] * u.radian, coeffs[j, 2] * u.radian)
    system = poppy.OpticalSystem(oversample=1, npix=size, pupil_diameter=EXTENT * u.m, verbose=False)
    system.add_pupil(mirror)
    system.add_detector(pixelscale=(WAVELENGTH / (q * EXTENT) * u.radian).to_value(u.arcsec), fov_pixels=samples)

    def image():
        return np.asarray(system.calc_psf(wavelength=WAVELENGTH, display=False)[0].data)
    aberrated = image()
    seconds, memory = time.perf_counter() - start, peak_bytes()
    amplitude, opd = np.asarray(mirror._transmission), np.asarray(mirror.opd)
    mirror.flatten()
    return seconds, memory, aberrated, image(), marechal(opd[amplitude > 0], amplitude[amplitude > 0])


def child(args):
    """One row in this process: time, memory, Strehl, and the PSF (in units of the unaberrated peak) to args.out."""
    import gorvel  # noqa: F401 (the imports are the baseline of the memory figure)
    if args.child == "hcipy":
        import hcipy  # noqa: F401
    if args.child == "poppy":
        import poppy  # noqa: F401
    base = reset_peak()
    coeffs = draw(args.seed)
    if args.child == "hcipy":
        seconds, memory, image, flat, (sigma, estimate) = run_hcipy(args.size, args.samples, args.q, coeffs)
    elif args.child == "poppy":
        seconds, memory, image, flat, (sigma, estimate) = run_poppy(args.size, args.samples, args.q, coeffs)
    else:
        seconds, memory, image, flat, (sigma, estimate) = run_gorvel(args.size, args.samples, args.q, coeffs,
                                                             args.child.split(":", 1)[1])
    c = args.samples // 2
    np.save(args.out, image / flat.max())
    print(json.dumps({"seconds": seconds, "memory": memory - base, "strehl": float(image[c, c] / flat[c, c]),
                      "peak": float(image.max() / flat.max()), "sigma": sigma, "marechal": estimate,
                      "flat_centred": bool(np.argmax(flat) == c * args.samples + c)}))


def row(name, size, args, folder):
    """Runs one row in a child process; its figures and PSF, or None with the reason printed."""
    out = os.path.join(folder, f"{name.replace(':', '-')}-{size}.npy")
    command = [sys.executable, __file__, "--child", name, "--size", str(size), "--samples", str(args.samples),
               "--q", str(args.q), "--seed", str(args.seed), "--out", out]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        print(f"  {name:16} {size}^2: stopped after {args.timeout:.0f} s")
        return None
    if done.returncode != 0:
        print(f"  {name:16} {size}^2: failed: {done.stderr.strip().splitlines()[-1:]}")
        return None
    figures = json.loads(done.stdout.strip().splitlines()[-1])
    figures["psf"] = np.load(out)
    print(f"  {name:16} {size:4}^2: {figures['seconds']:7.2f} s, {figures['memory'] / 2**20:7.0f} MiB; "
          f"Strehl {figures['strehl']:.4f} (peak {figures['peak']:.4f}), Marechal {figures['marechal']:.4f} "
          f"(sigma {figures['sigma'] * 1e9:.1f} nm)" + ("" if figures["flat_centred"] else "; flat PSF off centre"))
    return figures


def compare(label, ours, theirs, turn=False):
    """The largest difference of two PSFs, each in units of its own unaberrated peak; `turn` point-reflects theirs."""
    if ours is not None and theirs is not None:
        other = theirs["psf"][::-1, ::-1] if turn else theirs["psf"]
        print(f"  max |{label}| = {np.abs(ours['psf'] - other).max():.2e} of the unaberrated peak")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", type=int, default=257, help="PSF samples per side (odd: the axis on a pixel)")
    parser.add_argument("--q", type=float, default=4.0, help="PSF samples per lambda/D, D = the 40 m grid")
    parser.add_argument("--seed", type=int, default=2027)
    parser.add_argument("--big", type=int, default=4096)
    parser.add_argument("--budget", type=float, default=60.0, help="seconds a peer may take at --big^2")
    parser.add_argument("--timeout", type=float, default=150.0, help="seconds any row may take")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--size", type=int, default=1024, help=argparse.SUPPRESS)
    parser.add_argument("--out", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child(args)

    import gorvel
    from machine import cpu_model, load
    versions = []
    for peer in ("hcipy", "poppy"):
        try:
            versions.append(f"{peer} {__import__(peer).__version__}")
        except ImportError:
            versions.append(f"no {peer}")
    print(f"CPU: {cpu_model()}, {gorvel._threads.thread_count(None)} threads for gorvel, load {load()}; "
          f"{', '.join(versions)}")
    print(f"ELT, piston/tip/tilt {RMS * 1e9:.0f} nm rms (seed {args.seed}), PSF at {WAVELENGTH * 1e6:.1f} um on "
          f"{args.samples}^2 at lambda/({args.q:g} D), D = {EXTENT:g} m; one cold run each, in its own process:")
    peers = [name for name, version in zip(("hcipy", "poppy"), versions) if not version.startswith("no ")]
    with tempfile.TemporaryDirectory() as folder:
        rows = {}
        for name in ["gorvel:native", "gorvel:hcipy", "gorvel:no-arms"] + peers:
            rows[name, 1024] = row(name, 1024, args, folder)
        compare("gorvel - hcipy, hcipy's geometry", rows["gorvel:hcipy", 1024], rows.get(("hcipy", 1024)))
        compare("gorvel's own ELT - hcipy's (not the same pupil)", rows["gorvel:native", 1024],
                rows.get(("hcipy", 1024)))
        compare("gorvel - poppy turned 180 deg, no arms", rows["gorvel:no-arms", 1024], rows.get(("poppy", 1024)),
                turn=True)
        rows["gorvel:native", args.big] = row("gorvel:native", args.big, args, folder)
        for name in peers:
            small = rows[name, 1024]
            estimate = None if small is None else small["seconds"] * (args.big / 1024) ** 2
            if estimate is None or estimate > args.budget:
                print(f"  {name:16} {args.big}^2: not run (about {estimate or float('nan'):.0f} s: "
                      f"its 1024^2 time x {(args.big / 1024) ** 2:.0f}, over {args.budget:.0f} s)")
            else:
                rows[name, args.big] = row(name, args.big, args, folder)
        compare("gorvel 1024^2 - 4096^2", rows["gorvel:native", 1024], rows["gorvel:native", args.big])

if __name__ == "__main__":
    main()
