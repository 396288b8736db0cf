"""gorvel.jax: coverage as a JAX function of a region's parameters, its derivatives the engine's own."""

import numpy as np
import pytest

import gorvel

jax = pytest.importorskip("jax", reason="gorvel.jax needs the jax extra")
jnp = pytest.importorskip("jax.numpy")
gj = pytest.importorskip("gorvel.jax")

GRID = gorvel.Grid.from_pitch((40, 40), 2.4 / 40).rotated(0.1)
PUPIL = gorvel.Disc(1.0) - gorvel.Disc(0.3, (0.05, 0.0)) - gorvel.Band((0.0, 0.0), (1.2, 0.7), 0.08)
TARGETS = {"grid": GRID, "window": GRID.window(slice(5, 30), slice(3, 40)), "record": GRID.pixels()}


@pytest.fixture(autouse=True)
def x64():
    previous = jax.config.jax_enable_x64
    jax.config.update("jax_enable_x64", True)
    yield
    jax.config.update("jax_enable_x64", previous)


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def psf_loss(cover, shape):
    weights = jnp.asarray(np.random.default_rng(3).uniform(size=(64, 64)))

    def loss(theta):
        field = jnp.fft.fft2(cover(theta), s=(64, 64))
        return jnp.sum(weights * jnp.abs(field) ** 2)

    return loss


@pytest.mark.parametrize("name", TARGETS)
def test_values_and_derivatives_are_the_engines_bit_for_bit(name):
    target = TARGETS[name]
    cover = gj.coverage_function(target, PUPIL)
    theta = gj.parameters(PUPIL)
    rng = np.random.default_rng(1)
    t = rng.normal(size=theta.shape)
    g = rng.normal(size=gorvel.coverage(target, PUPIL).shape)
    value, tangent = jax.jvp(cover, (theta,), (jnp.asarray(t),))
    assert np.array_equal(bits(value), bits(gorvel.coverage(target, PUPIL)))
    assert np.array_equal(bits(tangent), bits(gorvel.coverage_jvp(target, PUPIL, t)))
    _, pullback = jax.vjp(cover, theta)
    assert np.array_equal(bits(pullback(jnp.asarray(g))[0]), bits(gorvel.coverage_vjp(target, PUPIL, g)))
    assert np.array_equal(bits(jax.jit(cover)(theta)), bits(value))


def test_grad_of_a_psf_loss_matches_jacobians_and_differences_and_jit():
    cover = gj.coverage_function(GRID, PUPIL)
    theta = gj.parameters(PUPIL)
    loss = psf_loss(cover, GRID.shape)
    grad = np.asarray(jax.grad(loss)(theta))
    assert np.array_equal(bits(jax.jit(jax.grad(loss))(theta)), bits(grad))
    forward, reverse = jax.jacfwd(cover)(theta), jax.jacrev(cover)(theta)
    assert forward.shape == (*GRID.shape, theta.size)
    assert float(jnp.abs(forward - reverse).max()) <= 1e-12 * float(jnp.abs(forward).max())
    # Central differences of the exact forward, on the radius and on the band's width.
    names = list(PUPIL.parameters())
    for k in (names.index("a.radius"), names.index("b.regions[1].width")):
        step = np.zeros(theta.size)
        step[k] = 1e-6
        difference = (loss(theta + step) - loss(theta - step)) / 2e-6
        assert abs(float(difference) - grad[k]) <= 1e-6 * abs(grad[k])


def test_mistakes_are_refused_by_name():
    cover = gj.coverage_function(GRID, PUPIL)
    with pytest.raises(TypeError, match="theta must be a float64 vector of 11 numbers"):
        cover(jnp.zeros(3))
    with pytest.raises(TypeError, match="target"):
        gj.coverage_function(np.zeros((4, 4)), PUPIL)
    with pytest.raises(TypeError, match="region"):
        gj.coverage_function(GRID, "disc")
    jax.config.update("jax_enable_x64", False)
    with pytest.raises(TypeError, match="jax_enable_x64"):
        gj.coverage_function(GRID, PUPIL)
