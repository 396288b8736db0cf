"""ns per pixel of each batch function on each tier build (make test-tiers builds them).

    .venv/bin/python tools/measure_tiers.py [--sizes 1000,100000,10000000] [--rounds 7]

Each tier runs in its own process (every build is a module named _gorvel); the
rounds interleave the tiers and the table shows the median of the rounds, and
each tier's ratio to the plain loop (the scalar tier) of the same rounds.
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIERS = ("scalar", "sse2", "avx2", "avx512")
FUNCTIONS = ("pixel_frac 1 line", "pixel_frac per pixel", "enclosed_circle", "enclosed_strut")
# Arrays each function reads for every pixel (the shapes read x and y for a few more).
ARRAYS_READ = {"pixel_frac 1 line": 8, "pixel_frac per pixel": 12, "enclosed_circle": 6, "enclosed_strut": 6}


def pupil(n):
    """A square image of about n pixels: a sheared affine grid over a pupil of radius 1."""
    import numpy as np
    side = max(int(round(n ** 0.5)), 1)
    n = side * side
    iy, ix = np.divmod(np.arange(n, dtype=np.float64), side)
    step = 2.2 / side
    jac = (step, 0.1 * step, 0.0, step)
    ox, oy = ix - (side - 1) / 2, iy - (side - 1) / 2
    p = {"x": ix, "y": iy, "u": jac[0] * ox + jac[1] * oy, "v": jac[2] * ox + jac[3] * oy}
    for k, value in zip(("dudx", "dudy", "dvdx", "dvdy"), jac):
        p[k] = np.full(n, value)
    return {k: np.ascontiguousarray(a) for k, a in p.items()}, step


def child(sizes, repeat_seconds):
    """Times every function at every size with the _gorvel on sys.path; prints JSON."""
    import numpy as np
    import _gorvel
    results = {}
    for n in sizes:
        p, step = pupil(n)
        m = p["u"].size
        a = {k: v.ctypes.data for k, v in p.items()}
        out_array = np.empty(m)
        out = out_array.ctypes.data  # addresses taken once: .ctypes costs a microsecond per use
        # A line per pixel: the tangents of a circle of radius 0.6 through the pixel's own angle.
        phi = np.arctan2(p["v"], p["u"])
        lines = [np.ascontiguousarray(c) for c in (0.6 * np.cos(phi), 0.6 * np.sin(phi), np.cos(phi), -np.sin(phi))]
        line_addresses = [l.ctypes.data for l in lines]
        pix = [a[k] for k in ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")]
        jac = [a[k] for k in ("dudx", "dudy", "dvdx", "dvdy")]
        s, c = np.sin(0.7), np.cos(0.7)
        w = 0.02
        calls = {
            "pixel_frac 1 line": lambda: _gorvel.pixel_frac(0.1, -0.2, s, c, *pix, out, m),
            "pixel_frac per pixel": lambda: _gorvel.pixel_frac(*line_addresses, *pix,
                                                               out, m),
            "enclosed_circle": lambda: _gorvel.enclosed_circle(a["x"], a["y"], a["u"], a["v"], 0.0, 0.0, 1.0,
                                                               *jac, out, m),
            "enclosed_strut": lambda: _gorvel.enclosed_strut(a["x"], a["y"], a["u"], a["v"], 2.0,
                                                             -w * s, w * c, s, c, w * s, -w * c, s, c,
                                                             *jac, out, m),
        }
        # The streaming bound's parts: reading one input array, writing out once.
        calls["read"] = lambda: p["u"].sum()
        calls["write"] = lambda: out_array.fill(0.5)
        for name, call in calls.items():
            call()
            reps = 1
            while True:
                t0 = time.perf_counter()
                for _ in range(reps):
                    call()
                t = time.perf_counter() - t0
                if t > repeat_seconds:
                    break
                reps *= 4
            if name == "enclosed_circle":
                rim = float(np.mean((out_array != 0) & (out_array != 1)))
                results.setdefault("rim_fraction", {})[str(m)] = rim
            results.setdefault(name, {})[str(m)] = t / reps / m * 1e9
    print(json.dumps(results))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1000,100000,10000000")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--seconds", type=float, default=0.05, help="minimum time per measurement")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    if args.child:
        return child(sizes, args.seconds)
    found = sorted(d[len("tier-"):-len("-site")] for d in os.listdir(os.path.join(ROOT, "build"))
                   if d.startswith("tier-") and d.endswith("-site"))
    order = [t for t in TIERS if t in found] + [t for t in found if t not in TIERS]
    sites = {t: os.path.join(ROOT, "build", f"tier-{t}-site") for t in order}
    sites = {t: s for t, s in sites.items() if os.path.exists(os.path.join(s, "_gorvel_tier.py"))}
    runs = {t: [] for t in sites}
    for _ in range(args.rounds):
        for tier, site in sites.items():
            # numpy's BLAS threads would otherwise spin beside the timed core.
            env = dict(os.environ, PYTHONPATH=site, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
            out = subprocess.run([sys.executable, __file__, "--child", "--sizes", args.sizes,
                                  "--seconds", str(args.seconds)], env=env, capture_output=True, text=True,
                                 check=True).stdout
            runs[tier].append(json.loads(out))
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
               platform.processor())
    print(f"CPU: {cpu}; one core; median of {args.rounds} interleaved rounds; ns/pixel (ratio to scalar)")
    sample = runs[next(iter(runs))][0]
    print("rim fraction of the circle batch: " + ", ".join(
        f"{n}: {f:.3f}" for n, f in sample["rim_fraction"].items()))
    for name in FUNCTIONS:
        for n in sample[name]:
            row = []
            for tier in runs:
                ns = statistics.median(r[name][n] for r in runs[tier])
                ratio = statistics.median(rs[name][n] / r[name][n] for r, rs in zip(runs[tier], runs["scalar"]))
                row.append(f"{tier} {ns:7.2f} ({ratio:4.2f}x)")
            bound = statistics.median(ARRAYS_READ[name] * r["read"][n] + r["write"][n] for r in runs["scalar"])
            print(f"{name:21s} n={int(n):>9d}  " + "  ".join(row) + f"  stream bound {bound:5.2f}")


if __name__ == "__main__":
    main()
