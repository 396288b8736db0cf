"""Pupil registration with exact derivatives: a VLT pupil image fitted for shift, rotation and magnification.

    .venv/bin/python examples/registration.py [--size 512] [--seed 1]

A synthetic pupil image of `gorvel.telescopes.vlt()` is shifted by (0.137, -0.058) pixels, rotated by 0.5
degrees (the model takes radians), magnified by 1.001 and given Gaussian noise of 1 % of the peak. It is
fitted with `scipy.optimize.least_squares` on the exact Jacobian of the coverage (`gorvel.coverage_jvp`,
one image per fitted number), then again for the spider width and the obscuration too. The recovered
values are printed with their errors against the truth and against the Cramér-Rao bound computed from
the same Jacobian, and the number of evaluations beside those of the same fit with finite differences
and with Nelder-Mead.
"""

from __future__ import annotations

import argparse
import math
import time

import numpy as np
from scipy.optimize import least_squares, minimize

import gorvel

TRUTH = {"shift u (px)": 0.137, "shift v (px)": -0.058, "rotation (rad)": math.radians(0.5),
         "magnification": 1.001}
NOISE = 0.01  # of the peak, which is 1


class Model:
    """The VLT pupil moved by the fitted numbers: each a direction in the region's own parameters."""

    def __init__(self, grid: gorvel.Grid, extra: bool):
        self.grid, self.pitch = grid, float(grid.jacobian[0, 0])
        self.base = gorvel.telescopes.vlt().scaled(1.0).rotated(0.0).shifted(0.0, 0.0)
        names = list(self.base.parameters())
        self.theta0 = np.fromiter(self.base.parameters().values(), dtype=np.float64)
        columns = [self._unit(names, ["du"], self.pitch), self._unit(names, ["dv"], self.pitch),
                   self._unit(names, ["region.angle"]),
                   self._unit(names, ["region.region.factors[0]", "region.region.factors[1]"])]
        self.labels = list(TRUTH)
        if extra:
            columns.append(self._unit(names, [n for n in names if n.endswith(".width")]))
            columns.append(self._unit(names, [n for n in names if n.endswith("b.regions[0].radius")]))
            self.labels += ["spider width (m)", "obscuration radius (m)"]
        self.directions = np.stack(columns, axis=1)
        self.start = np.array([0.0, 0.0, 0.0, 1.0] + ([0.04, 1.116 / 2] if extra else []))
        self.evaluations = 0

    @staticmethod
    def _unit(names: list[str], chosen: list[str], scale: float = 1.0) -> np.ndarray:
        column = np.zeros(len(names))
        for name in chosen:
            column[names.index(name)] = scale
        return column

    def region(self, p: np.ndarray) -> gorvel.Region:
        # The fitted numbers' start is the base region itself: theta moves along each direction by the change.
        return self.base.with_parameters(self.theta0 + self.directions @ (p - self.start))

    def image(self, p: np.ndarray) -> np.ndarray:
        self.evaluations += 1
        return gorvel.coverage(self.grid, self.region(p))

    def jacobian(self, p: np.ndarray) -> np.ndarray:
        region = self.region(p)
        return np.stack([gorvel.coverage_jvp(self.grid, region, d).ravel() for d in self.directions.T], axis=1)


def truth_vector(model: Model) -> np.ndarray:
    # The spider width and obscuration the data are made with are the model's own start (VLT's figures).
    return np.concatenate([list(TRUTH.values()), model.start[len(TRUTH):]])


def fit(model: Model, data: np.ndarray, jac) -> tuple[np.ndarray, int, int, float]:
    model.evaluations = 0
    start = time.perf_counter()
    result = least_squares(lambda p: (model.image(p) - data).ravel(), model.start, jac=jac, x_scale="jac",
                           xtol=1e-12, ftol=1e-12, gtol=1e-12)
    return result.x, model.evaluations, result.njev, time.perf_counter() - start


def nelder_mead(model: Model, data: np.ndarray, target: np.ndarray, bound: np.ndarray) -> int:
    """Evaluations Nelder-Mead takes until every number is within its Cramér-Rao bound of the least-squares fit."""
    model.evaluations, reached = 0, [None]
    scale = np.maximum(bound, 1e-12)

    def cost(q):
        p = model.start + q * scale
        if reached[0] is None and np.all(np.abs(p - target) <= bound):
            reached[0] = model.evaluations
        return float(((model.image(p) - data) ** 2).sum())

    minimize(cost, np.zeros(model.start.size), method="Nelder-Mead", options={"maxfev": 4000, "xatol": 1e-3,
                                                                             "fatol": 1e-12})
    return reached[0] if reached[0] is not None else -model.evaluations


def report(model: Model, data: np.ndarray) -> None:
    truth = truth_vector(model)
    exact, evaluations, jacobians, seconds = fit(model, data, model.jacobian)
    jac = model.jacobian(exact)
    bound = NOISE * np.sqrt(np.diag(np.linalg.inv(jac.T @ jac)))
    print(f"  exact Jacobian: {evaluations} evaluations and {jacobians} Jacobians in {seconds * 1e3:.0f} ms")
    for label, got, want, crb in zip(model.labels, exact, truth, bound):
        print(f"    {label:24s} {got: .6f}  error {got - want: .2e}  Cramér-Rao {crb:.2e}  "
              f"({abs(got - want) / crb:.1f} sigma)")
    _, fd_evaluations, _, fd_seconds = fit(model, data, "2-point")
    print(f"  finite differences: {fd_evaluations} evaluations in {fd_seconds * 1e3:.0f} ms")
    reached = nelder_mead(model, data, exact, bound)
    if reached > 0:
        print(f"  Nelder-Mead: {reached} evaluations to come within the Cramér-Rao bound of that fit")
    else:
        print(f"  Nelder-Mead: not within the Cramér-Rao bound of that fit after {-reached} evaluations")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=512, help="pixels across")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    grid = gorvel.Grid.from_pitch((args.size, args.size), 8.4 / args.size)
    rng = np.random.default_rng(args.seed)
    for extra in (False, True):
        model = Model(grid, extra)
        data = model.image(truth_vector(model)) + rng.normal(scale=NOISE, size=grid.shape)
        print(f"VLT on {args.size}^2 pixels of {grid.jacobian[0, 0] * 1e3:.2f} mm, noise {NOISE:.0%} of the peak; "
              f"fitted: {', '.join(model.labels)}")
        report(model, data)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
