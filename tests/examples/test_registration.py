"""examples/registration.py: the exact-Jacobian fit converges fast and lands within the Cramér-Rao bound."""

import pathlib
import runpy
import types

import numpy as np
import pytest

import gorvel

pytest.importorskip("scipy")
PATH = pathlib.Path(__file__).parents[2] / "examples" / "registration.py"
# The script as a module of its own, its main() not run.
registration = types.SimpleNamespace(**runpy.run_path(str(PATH), run_name="registration"))


@pytest.mark.parametrize("extra", [False, True], ids=["pose", "pose, spiders and obscuration"])
def test_the_exact_jacobian_fit_converges_within_three_cramer_rao_bounds(extra):
    grid = gorvel.Grid.from_pitch((192, 192), 8.4 / 192)
    model = registration.Model(grid, extra)
    truth = registration.truth_vector(model)
    data = model.image(truth) + np.random.default_rng(7).normal(scale=registration.NOISE, size=grid.shape)
    found, evaluations, _, _ = registration.fit(model, data, model.jacobian)
    jac = model.jacobian(found)
    bound = registration.NOISE * np.sqrt(np.diag(np.linalg.inv(jac.T @ jac)))
    assert evaluations <= 30
    assert np.all(np.abs(found - truth) <= 3 * bound), (found - truth) / bound
