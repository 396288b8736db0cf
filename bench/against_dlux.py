"""gorvel's exact coverage and derivatives against dLux's soft-edged apertures, and gorvel.jax's speed.

Run with `make bench` (or `.venv/bin/python bench/against_dlux.py`; the `bench`
extra brings dLux and JAX). Everything is measured in this one run, on the CPU
printed first, in 64-bit JAX:

1. An obscured pupil with four radial arms (a disc of radius 1, an obscuration
   of 0.3, arms 0.02 wide on the diagonals), which both packages build
   (dLux: a CompoundAperture of two CircularApertures and a Spider, soft edges
   of its default width, one pixel), at 256^2 and 1024^2 on a grid 2.1 across:
   dLux's values against gorvel's exact coverage (the largest error, where it
   is, and the rms over the image and over each feature's edge pixels), and
   the gradient of ``sum(w * transmission)`` for fixed random weights ``w``
   with respect to the obscuration radius and the arms' common width, from
   `gorvel.coverage_vjp` and from ``jax.grad`` through dLux, each against a
   Richardson-extrapolated central difference of gorvel's exact coverage; and
   the width gradient's error at 256^2 as the arms widen by quarters of a pixel.
2. examples/registration.py's VLT pupil registration, for shift and rotation
   only, fitted with least squares on the exact Jacobian (`gorvel.coverage_jvp`)
   and on dLux's model of the same pupil (its Jacobian by ``jax.jacfwd``): the
   data are gorvel's exact coverage plus 1 % noise, over --seeds noise seeds.
3. ``jax.grad`` of a PSF loss (``sum(W * |FFT of the coverage padded 2x|^2)``)
   at 1024^2 through `gorvel.jax.coverage_function`, against the forward
   coverage plus the same loss's ``jax.grad`` with the image as its argument
   (JAX's FFTs and their transposes): the ratio of the two.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
import time

import numpy as np

try:
    import jax
    jax.config.update("jax_enable_x64", True)
    import dLux as dl
    import dLux.utils as dlu
    import jax.numpy as jnp
except ImportError as error:
    raise SystemExit(f"bench/against_dlux.py needs dLux and JAX (make bench installs the bench extra): {error}")
from scipy.optimize import least_squares

import gorvel
import gorvel.jax as gj
from machine import best_of, cpu_model, load

SPAN = 2.1  # the grid's width, in units of the pupil radius
OBSCURATION, WIDTH = 0.3, 0.02
DIAGONALS = (45.0, 135.0, 225.0, 315.0)  # the arms' directions, degrees counter-clockwise from +u


# -- the two pupils ------------------------------------------------------------------------------

def dlux_arm_angle(direction: float) -> float:
    """dLux's Spider angle (degrees) of an arm pointing at `direction` (degrees counter-clockwise from +u).

    dLux keeps the points whose coordinates, turned counter-clockwise by the angle, have y < 0: the arm
    points along (-sin, -cos) of its angle."""
    return 270.0 - direction


def gorvel_pupil(obscuration=OBSCURATION, width=WIDTH) -> gorvel.Region:
    return gorvel.obscured_pupil_region(1.0, obscuration=obscuration, spiders=4, spider_width=width,
                                        rotation=math.pi / 4)


def dlux_pupil(obscuration=OBSCURATION, width=WIDTH):
    return dl.CompoundAperture([
        dl.CircularAperture(1.0),
        dl.CircularAperture(obscuration, occulting=True),
        dl.Spider(width, jnp.array([dlux_arm_angle(d) for d in DIAGONALS])),
    ])


def dlux_coords(size: int, pitch: float):
    """Pixel centres as gorvel's `Grid.from_pitch` places them: x along columns (u), y along rows (v)."""
    return dlu.pixel_coords(size, pixel_scale=pitch)


# -- 1. values and gradients ---------------------------------------------------------------------

def features(size: int, pitch: float) -> dict[str, np.ndarray]:
    """Each pixel's nearest feature: the rim, the obscuration's edge or an arm (by its centre)."""
    x = (np.arange(size) - (size - 1) / 2) * pitch
    u, v = np.meshgrid(x, x)
    rho = np.hypot(u, v)
    arm = np.min([np.abs(-np.sin(math.radians(d)) * u + np.cos(math.radians(d)) * v) - WIDTH / 2
                  for d in DIAGONALS], axis=0)
    distances = np.stack([np.abs(rho - 1.0), np.abs(rho - OBSCURATION), np.abs(arm)])
    nearest = np.argmin(distances, axis=0)
    return {name: nearest == i for i, name in enumerate(("rim", "obscuration", "arms"))}


def value_rows(size: int) -> None:
    pitch = SPAN / size
    grid = gorvel.Grid.from_pitch((size, size), pitch)
    exact = gorvel.coverage(grid, gorvel_pupil())
    soft = np.asarray(dlux_pupil().transmission(dlux_coords(size, pitch), pitch))
    error = soft - exact
    edge = (exact > 0) & (exact < 1) | (soft > 0) & (soft < 1)
    worst = tuple(int(i) for i in np.unravel_index(np.argmax(np.abs(error)), error.shape))
    near = features(size, pitch)
    where = next(name for name, mask in near.items() if mask[worst])
    print(f"  {size}^2: max |error| {np.abs(error).max():.3f} at pixel {worst} ({where}, exact {exact[worst]:.3f},"
          f" dLux {soft[worst]:.3f}); rms {np.sqrt(np.mean(error ** 2)):.2e} over the image, "
          f"{np.sqrt(np.mean(error[edge] ** 2)):.3f} over {edge.sum()} edge pixels; area error "
          f"{(soft - exact).sum() * pitch ** 2:+.2e} (exact {exact.sum() * pitch ** 2:.6f})")
    print("    edge rms by feature: " + ", ".join(
        f"{name} {np.sqrt(np.mean(error[edge & mask] ** 2)):.3f} (max {np.abs(error[edge & mask]).max():.3f})"
        for name, mask in near.items()))


def loss_difference(grid, weights, plus: dict, minus: dict) -> float:
    """sum(w * (coverage(plus) - coverage(minus))): the difference taken pixel by pixel, where it is exact
    outside the boundary's pixels."""
    return float(np.sum(weights * (gorvel.coverage(grid, gorvel_pupil(**plus))
                                   - gorvel.coverage(grid, gorvel_pupil(**minus)))))


def richardson(grid, weights, name: str, value: float, h: float) -> tuple[float, float]:
    """The derivative of the loss along one of the pupil's arguments: central differences at h and h/2,
    extrapolated; and the change from the h/2 difference, a bound on its error."""
    def central(step):
        return loss_difference(grid, weights, {name: value + step}, {name: value - step}) / (2 * step)
    coarse, fine = central(h), central(h / 2)
    return (4 * fine - coarse) / 3, abs(fine - coarse) / 3


def gorvel_gradient(grid, weights, obscuration=OBSCURATION, width=WIDTH) -> dict[str, float]:
    region = gorvel_pupil(obscuration, width)
    names = list(region.parameters())
    gathered = gorvel.coverage_vjp(grid, region, weights)
    return {"obscuration": gathered[names.index("b.regions[0].radius")],
            "width": sum(gathered[i] for i, n in enumerate(names) if n.endswith(".width"))}


def dlux_gradient(size: int, weights):
    """jax.grad of sum(w * transmission) through dLux, as a function of (obscuration, width)."""
    pitch = SPAN / size
    coords, w, pupil = dlux_coords(size, pitch), jnp.asarray(weights), dlux_pupil()

    def loss(p):
        moved = pupil.set(["apertures.CircularAperture_1.radius", "apertures.Spider.width"], [p[0], p[1]])
        return jnp.sum(w * moved.transmission(coords, pitch))
    grad = jax.jit(jax.grad(loss))
    return lambda obscuration, width: dict(zip(("obscuration", "width"),
                                               np.asarray(grad(jnp.array([obscuration, width])))))


def width_sweep(size: int) -> None:
    """The width gradient's error as the arms widen by quarters of a pixel: dLux's soft edge is the
    clipped distance at each pixel's centre, so along a diagonal edge its gradient counts the rows of
    centres the one-pixel ramp happens to hold (one or two of the rows pitch / sqrt 2 apart)."""
    pitch = SPAN / size
    grid = gorvel.Grid.from_pitch((size, size), pitch)
    weights = np.random.default_rng(size).uniform(0.5, 1.5, (size, size))
    theirs = dlux_gradient(size, weights)
    cells = []
    for width in WIDTH + pitch * np.arange(5) / 4:
        truth, _ = richardson(grid, weights, "width", width, 1e-3 * pitch)
        ours = gorvel_gradient(grid, weights, width=width)["width"]
        cells.append(f"{width / pitch:.2f} px: gorvel {(ours - truth) / truth:+.0e} "
                     f"dLux {(theirs(OBSCURATION, width)['width'] - truth) / truth:+.3f}")
    print(f"  {size}^2  d loss / d width as the arms widen: " + ", ".join(cells))


def gradient_rows(size: int) -> None:
    pitch = SPAN / size
    grid = gorvel.Grid.from_pitch((size, size), pitch)
    weights = np.random.default_rng(size).uniform(0.5, 1.5, (size, size))
    ours = gorvel_gradient(grid, weights)
    theirs = dlux_gradient(size, weights)(OBSCURATION, WIDTH)
    # A step of 1e-3 pixel: at 2e-2 a circle passing near a pixel line's tangency (where the covered
    # area's second derivative is unbounded) leaves 1e-5 of bias at 1024^2; below 1e-4 rounding grows.
    for name, value in (("obscuration", OBSCURATION), ("width", WIDTH)):
        truth, spread = richardson(grid, weights, name, value, 1e-3 * pitch)
        print(f"  {size}^2  d loss / d {name:11s} truth {truth:.10e} (+-{spread / abs(truth):.0e})  "
              f"gorvel {(ours[name] - truth) / truth:+.2e}  dLux {(theirs[name] - truth) / truth:+.2e}")


# -- 2. registration -----------------------------------------------------------------------------

SIZE_VLT, NOISE = 512, 0.01
TRUTH = np.array([0.137, -0.058, math.radians(0.5)])  # shift u, v (pixels), rotation (radians)
LABELS = ("shift u (px)", "shift v (px)", "rotation (rad)")


class GorvelVLT:
    """gorvel.telescopes.vlt() turned, then shifted: the fitted numbers are the region's own du, dv, angle."""

    def __init__(self, grid: gorvel.Grid):
        self.grid, self.pitch = grid, float(grid.jacobian[0, 0])
        self.base = gorvel.telescopes.vlt().rotated(0.0).shifted(0.0, 0.0)
        names = list(self.base.parameters())
        self.theta0 = np.fromiter(self.base.parameters().values(), dtype=np.float64)
        self.directions = np.zeros((len(names), 3))
        for column, (name, scale) in enumerate((("du", self.pitch), ("dv", self.pitch), ("region.angle", 1.0))):
            self.directions[names.index(name), column] = scale
        self.evaluations = 0

    def region(self, p):
        return self.base.with_parameters(self.theta0 + self.directions @ p)

    def image(self, p):
        self.evaluations += 1
        return gorvel.coverage(self.grid, self.region(p))

    def jacobian(self, p):
        region = self.region(p)
        return np.stack([gorvel.coverage_jvp(self.grid, region, d).ravel() for d in self.directions.T], axis=1)


def dlux_vlt_arms(width: float) -> list:
    """The VLT's four arms as dLux Spiders, each one arm leaving its hanging point (gorvel's numbers)."""
    half_v = 50.5
    hang = 0.4045 / math.sin(math.radians(half_v))
    arms = []
    for corner in (45.0, 225.0):
        start = jnp.array([hang * math.cos(math.radians(corner)), hang * math.sin(math.radians(corner))])
        for direction in (corner - half_v, corner + half_v):
            arms.append(dl.Spider(width, jnp.array([dlux_arm_angle(direction)]),
                                  transformation=dl.CoordTransform(translation=start)))
    return arms


class DluxVLT:
    """The same VLT in dLux: gorvel's (shift t, turn a) is dLux's translation t with rotation -a, as dLux
    turns the coordinates, not the aperture."""

    def __init__(self, size: int, pitch: float):
        self.pitch, self.evaluations = pitch, 0
        coords = dlux_coords(size, pitch)
        parts = [dl.CircularAperture(4.1), dl.CircularAperture(1.116 / 2, occulting=True)] + dlux_vlt_arms(0.04)

        def image(p):
            move = dl.CoordTransform(translation=p[:2] * pitch, rotation=-p[2])
            return dl.CompoundAperture(parts, transformation=move).transmission(coords, pitch)
        self._image = jax.jit(image)
        self._jacobian = jax.jit(lambda p: jax.jacfwd(image)(p).reshape(size * size, 3))

    def image(self, p):
        self.evaluations += 1
        return np.asarray(self._image(jnp.asarray(p)))

    def jacobian(self, p):
        return np.asarray(self._jacobian(jnp.asarray(p)))


def fit(model, data) -> tuple[np.ndarray, int, int, float, float]:
    """The least-squares fit from zero: the numbers, evaluations, Jacobians, seconds in all and seconds in
    the model's own calls (the rest is least_squares' algebra on the 512^2 x 3 Jacobian, the same for both)."""
    model.evaluations, spent = 0, [0.0]

    def timed_call(call):
        def timed(p):
            start = time.perf_counter()
            result = call(p)
            spent[0] += time.perf_counter() - start
            return result
        return timed
    start = time.perf_counter()
    result = least_squares(timed_call(lambda p: (model.image(p) - data).ravel()), np.zeros(3),
                           jac=timed_call(model.jacobian), x_scale="jac", xtol=1e-12, ftol=1e-12, gtol=1e-12)
    return result.x, model.evaluations, result.njev, time.perf_counter() - start, spent[0]


def compared_images(ours: GorvelVLT, theirs: DluxVLT, clean: np.ndarray) -> None:
    error = theirs.image(TRUTH) - clean
    worst = tuple(int(i) for i in np.unravel_index(np.argmax(np.abs(error)), error.shape))
    radius = math.hypot(*((np.array(worst) - (SIZE_VLT - 1) / 2) * ours.pitch))
    print(f"  dLux's VLT at the truth against gorvel's: max |error| {np.abs(error).max():.3f} at pixel {worst} "
          f"({radius:.3f} m from the axis), rms {np.sqrt(np.mean(error ** 2)):.2e}, area error "
          f"{error.sum() * ours.pitch ** 2:+.2e} m^2")


def registration_rows(seeds: int) -> None:
    grid = gorvel.Grid.from_pitch((SIZE_VLT, SIZE_VLT), 8.4 / SIZE_VLT)
    ours, theirs = GorvelVLT(grid), DluxVLT(SIZE_VLT, 8.4 / SIZE_VLT)
    clean = ours.image(TRUTH)
    jac = ours.jacobian(TRUTH)
    bound = NOISE * np.sqrt(np.diag(np.linalg.inv(jac.T @ jac)))
    theirs.jacobian(TRUTH)  # compiled before the timed fits
    compared_images(ours, theirs, clean)
    results = {"gorvel": [], "dLux": []}
    for seed in range(seeds):
        data = clean + np.random.default_rng(seed).normal(scale=NOISE, size=clean.shape)
        for name, model in (("gorvel", ours), ("dLux", theirs)):
            results[name].append(fit(model, data))
    for name, model in (("gorvel", ours), ("dLux", theirs)):
        runs = results[name]
        noiseless = fit(model, clean)[0] - TRUTH
        errors = np.array([r[0] for r in runs]) - TRUTH
        print(f"  {name:6s} {np.mean([r[1] for r in runs]):5.1f} evaluations, {np.mean([r[2] for r in runs]):4.1f} "
              f"Jacobians, {np.mean([r[3] for r in runs]) * 1e3:5.0f} ms per fit, of which the model's calls "
              f"{np.mean([r[4] for r in runs]) * 1e3:5.0f} ms")
        for i, label in enumerate(LABELS):
            bias, scatter = errors[:, i].mean(), errors[:, i].std(ddof=1)
            print(f"    {label:15s} noiseless error {noiseless[i]:+.2e} ({noiseless[i] / bound[i]:+6.2f} CRB)  "
                  f"mean error {bias:+.2e} ({bias / bound[i]:+5.1f} CRB)  scatter {scatter:.2e} "
                  f"({scatter / bound[i]:.2f} CRB {bound[i]:.2e})")


# -- 3. the speed of jax.grad through gorvel.jax -------------------------------------------------

def psf_loss(weights):
    def loss(image):
        padded = jnp.pad(image, [(0, image.shape[0]), (0, image.shape[1])])
        return jnp.sum(weights * jnp.abs(jnp.fft.fft2(padded)) ** 2)
    return loss


def timed(repeats: int, call) -> float:
    call()  # compiled and warmed first
    return best_of(repeats, lambda: jax.block_until_ready(call()))[0]


def speed_rows(size: int, repeats: int) -> None:
    grid = gorvel.Grid.from_pitch((size, size), SPAN / size)
    region = gorvel_pupil()
    theta = gj.parameters(region)
    loss = psf_loss(jnp.asarray(np.random.default_rng(3).uniform(0.0, 1.0, (2 * size, 2 * size))))
    covered = gj.coverage_function(grid, region)
    through = jax.jit(jax.grad(lambda t: loss(covered(t))))
    of_image = jax.jit(jax.grad(loss))
    image = jnp.asarray(gorvel.coverage(grid, region))
    t_through = timed(repeats, lambda: through(theta))
    t_image = timed(repeats, lambda: of_image(image))
    t_value = best_of(repeats, lambda: gorvel.coverage(grid, region))[0]
    t_vjp = best_of(repeats, lambda: gorvel.coverage_vjp(grid, region, np.asarray(image)))[0]
    chained = gorvel.coverage_vjp(grid, region, np.asarray(of_image(image)))
    agreement = np.abs(np.asarray(through(theta)) - chained).max() / np.abs(chained).max()
    print(f"  {size}^2: jax.grad through gorvel.jax {t_through * 1e3:.1f} ms; coverage {t_value * 1e3:.1f} ms + "
          f"jax.grad of the image's loss {t_image * 1e3:.1f} ms = {(t_value + t_image) * 1e3:.1f} ms; "
          f"ratio {t_through / (t_value + t_image):.2f} (coverage_vjp alone {t_vjp * 1e3:.1f} ms; the gradient "
          f"against coverage_vjp of the image's gradient: {agreement:.1e} of its largest entry)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seeds", type=int, default=5, help="noise seeds of the registration")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    print(f"{cpu_model()}, {len(os.sched_getaffinity(0))} CPUs usable, load {load()}; "
          f"dLux {dl.__version__ if hasattr(dl, '__version__') else '?'}, JAX {jax.__version__}, "
          f"gorvel {gorvel.__version__}")
    print("1. obscured pupil (radius 1, obscuration 0.3, 4 arms 0.02 wide): dLux soft edges against exact coverage")
    for size in (256, 1024):
        value_rows(size)
    print("   gradient of sum(w * transmission), relative error against Richardson-extrapolated central "
          "differences of the exact coverage")
    for size in (256, 1024):
        gradient_rows(size)
    width_sweep(256)
    print(f"2. VLT registration, {SIZE_VLT}^2, noise {NOISE:.0%} of the peak, {args.seeds} seeds, shift "
          f"{TRUTH[:2]} px and rotation {TRUTH[2]:.6f} rad; data: exact coverage + noise")
    registration_rows(args.seeds)
    print("3. jax.grad of sum(W * |FFT(coverage padded 2x)|^2) (target ratio <= 1.5)")
    speed_rows(1024, args.repeats)
    return 0


if __name__ == "__main__":
    sys.exit(main())
