"""`gorvel.coverage` as a JAX function of a region's parameters, with its exact derivatives.

An optional extra: ``pip install "gorvel[jax]"``. JAX must run in 64 bits
(``jax.config.update("jax_enable_x64", True)``): the values are gorvel's
float64 coverage, bit for bit.

``coverage_function(target, region)`` returns a function of one JAX vector
``theta``, the region's parameters in `Region.parameters` order (lengths in
shape-plane units, angles in radians), whose value is
``gorvel.coverage(target, region.with_parameters(theta))``. Its forward
derivative is `gorvel.coverage_jvp` and its reverse derivative
`gorvel.coverage_vjp`, the engine's exact boundary fluxes (no finite
differences, no softened edges), each called through ``jax.pure_callback``:
``jax.grad``, ``jax.vjp``, ``jax.jvp``, ``jax.jacfwd``, ``jax.jacrev`` and
``jax.jit`` work on a loss built from the coverage and ``jnp.fft`` (a PSF).
Second derivatives are not defined: differentiating a derivative raises.

The region and the target are fixed when the function is made (the values
are checked there, as their constructors check them); ``theta`` is checked
where it is concrete, inside the callback, and a non-finite value is refused
there with the constructors' ValueError.
"""

from __future__ import annotations

from collections.abc import Callable

try:
    import jax
    import jax.numpy as jnp
    from jax.core import ShapedArray
    from jax.extend.core import Primitive
    from jax.interpreters import ad, batching, mlir
except ImportError as error:
    raise ImportError('gorvel.jax needs the jax extra: pip install "gorvel[jax]"') from error
import numpy as np

from .regions.derivatives import coverage_jvp, coverage_vjp
from .regions.raster import coverage
from .regions.values import Region
from .targets.grid import Grid
from .targets.pixels import Pixels, checked

__all__ = ["coverage_function", "parameters"]


def _target_shape(target: object) -> tuple[int, ...]:
    if type(target) is Grid:
        return tuple(target.shape)
    if issubclass(type(target), Pixels):
        return tuple(checked(target, "target").shape)
    raise TypeError(f"target must be a gorvel.Grid or a gorvel.Pixels record, got {type(target).__name__}")


def _needs_x64() -> None:
    if not jax.config.jax_enable_x64:
        raise TypeError("gorvel.jax gives float64 coverage: enable 64-bit JAX first, with "
                        "jax.config.update('jax_enable_x64', True)")


def parameters(region: Region) -> jax.Array:
    """The region's parameters as a JAX float64 vector, in `Region.parameters` order."""
    if not isinstance(region, Region):
        raise TypeError(f"region must be a gorvel region, got {type(region).__name__}")
    _needs_x64()
    return jnp.asarray(region.program()[1])


class _Calls:
    """One coverage function's native calls and shapes: a primitive's parameter (hashed by identity)."""

    def __init__(self, target, region: Region, threads, shape: tuple[int, ...], n: int):
        self.target, self.region, self.threads = target, region, threads
        self.image = jax.ShapeDtypeStruct(shape, jnp.float64)
        self.vector = jax.ShapeDtypeStruct((n,), jnp.float64)

    def moved(self, theta) -> Region:
        return self.region.with_parameters(np.asarray(theta, dtype=np.float64))

    def value(self, theta):
        return coverage(self.target, self.moved(theta), threads=self.threads)

    def along(self, theta, t):
        return coverage_jvp(self.target, self.moved(theta), np.asarray(t, dtype=np.float64), threads=self.threads)

    def gathered(self, theta, g):
        return coverage_vjp(self.target, self.moved(theta), np.ascontiguousarray(g, dtype=np.float64),
                            threads=self.threads)


# The tangent image d coverage / d theta . t: linear in t, with the gathered gradient as its transpose,
# so that reverse mode (grad, vjp, jacrev) transposes the forward rule. It has no derivative of its own:
# JAX refuses a second derivative (its callbacks have no JVP).
_tangent_p = Primitive("gorvel_coverage_tangent")


def _tangent_callback(theta, t, *, calls: _Calls):
    return jax.pure_callback(calls.along, calls.image, theta, t, vmap_method="sequential")


def _tangent_transpose(cotangent, theta, t, *, calls: _Calls):
    if type(cotangent) is ad.Zero:
        return None, ad.Zero(t.aval)
    return None, jax.pure_callback(calls.gathered, calls.vector, theta, cotangent, vmap_method="sequential")


def _tangent_batched(args, dims, *, calls: _Calls):
    size = next(a.shape[d] for a, d in zip(args, dims) if d is not None)
    stacked = [jnp.broadcast_to(a, (size, *a.shape)) if d is None else jnp.moveaxis(a, d, 0)
               for a, d in zip(args, dims)]
    return jax.lax.map(lambda pair: _tangent_p.bind(*pair, calls=calls), tuple(stacked)), 0


_tangent_p.def_impl(_tangent_callback)
_tangent_p.def_abstract_eval(lambda theta, t, *, calls: ShapedArray(calls.image.shape, jnp.float64))
mlir.register_lowering(_tangent_p, mlir.lower_fun(_tangent_callback, multiple_results=False))
ad.primitive_transposes[_tangent_p] = _tangent_transpose
batching.primitive_batchers[_tangent_p] = _tangent_batched


def coverage_function(target: Grid | Pixels, region: Region, *, threads: int | None = None
                      ) -> Callable[[jax.Array], jax.Array]:
    """``theta -> gorvel.coverage(target, region.with_parameters(theta))`` as a differentiable JAX function.

    Parameters
    ----------
    target : Grid or Pixels
        A grid (or a window of one) or a record, as for `gorvel.coverage`.
    region : gorvel region
        The composition whose numbers ``theta`` replaces (see `parameters`).
    threads : int, optional
        Worker threads of each native call; the values do not depend on it.

    Returns
    -------
    function of a float64 vector of ``len(region.parameters())`` numbers
        Its value has the target's shape (coverage, a fraction of each
        footprint); its derivative along a parameter is per unit of that
        parameter (shape-plane units, radians).
    """
    if not isinstance(region, Region):
        raise TypeError(f"region must be a gorvel region, got {type(region).__name__}")
    shape = _target_shape(target)
    _needs_x64()
    n = len(region.parameters())
    calls = _Calls(target, region, threads, shape, n)

    def checked_theta(theta):
        theta = jnp.asarray(theta)
        if theta.dtype != jnp.float64 or theta.shape != (n,):
            raise TypeError(f"theta must be a float64 vector of {n} numbers (one per region parameter), "
                            f"got {theta.dtype} of shape {theta.shape}")
        return theta

    @jax.custom_jvp
    def covered(theta):
        return jax.pure_callback(calls.value, calls.image, checked_theta(theta), vmap_method="sequential")

    @covered.defjvp
    def covered_jvp(primals, tangents):
        (theta,), (t,) = primals, tangents
        theta = checked_theta(theta)
        return covered(theta), _tangent_p.bind(theta, jnp.asarray(t, dtype=jnp.float64), calls=calls)

    return covered
