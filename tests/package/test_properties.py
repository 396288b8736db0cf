"""Seeded property-based runs over the package's argument kinds.

Whatever mix of good and bad arguments a call gets, it either raises
TypeError, ValueError or MemoryError without touching `out`, or returns a
result of the pixels' shape whose bits equal those of the raw module on the
same converted inputs, writing nothing outside `out`.
"""

import fractions
import numbers
import warnings

import numpy as np
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import gorvel
from helpers import record_batches

REFUSALS = (TypeError, ValueError, MemoryError)
SETTINGS = settings(max_examples=300, derandomize=True, deadline=None, database=None,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
GUARD = 3  # elements of sentinel on each side of `out`
SENTINEL = np.frombuffer(b"\xa5" * 8, dtype=np.float64)[0]

FLOATS = st.floats(allow_nan=True, allow_infinity=True)
ODD = st.sampled_from(["1", None, True, 1j, (1.0,), {"u": 1.0}, b"x", np.float32(0.5), np.int64(3),
                       np.array(1.5), 10**400, -(10**400), fractions.Fraction(10**400, 3), float("nan")])
SCALARS = st.one_of(FLOATS, st.integers(-10, 10), st.fractions(max_denominator=1000), ODD)


def nice(lo, hi):
    return st.floats(lo, hi, allow_nan=False, allow_infinity=False)


@st.composite
def records(draw):
    kind = draw(st.sampled_from(["affine", "scalars", "vector"]))
    scale = draw(nice(0.05, 3.0))
    angle = draw(nice(-4.0, 4.0))
    c, s = np.cos(angle) * scale, np.sin(angle) * scale
    jac = [[c, -s], [s, c]]
    if kind == "affine":
        shape = (draw(st.integers(0, 4)), draw(st.integers(0, 5)))
        return gorvel.Pixels.affine(shape, jac, origin=(draw(nice(-3, 3)), draw(nice(-3, 3))))
    if kind == "scalars":
        return gorvel.Pixels(draw(nice(-3, 3)), draw(nice(-3, 3)), 0.0, 0.0, c, -s, s, c)
    n = draw(st.integers(0, 6))
    values = st.one_of(nice(-3, 3), FLOATS)
    fields = [draw(st.lists(values, min_size=n, max_size=n)) for _ in range(4)]
    return gorvel.Pixels(*fields, c, -s, s, c)


def array_kinds(draw, shape):
    """A per-pixel field in one of the forms a caller might pass."""
    base = np.asarray(draw(st.lists(nice(-3, 3), min_size=int(np.prod(shape)), max_size=int(np.prod(shape)))),
                      dtype=np.float64).reshape(shape)
    kind = draw(st.sampled_from(["float64", "float32", "int", "strided", "list", "scalar", "0-d", "row",
                                 "wrong shape", "strings", "masked", "bool", "object"]))
    return {
        "float64": lambda: base.copy(),
        "float32": lambda: base.astype(np.float32),
        "int": lambda: np.round(base).astype(np.int32),
        "strided": lambda: np.repeat(base, 2, axis=-1)[..., ::2] if base.ndim else base,
        "list": lambda: base.tolist(),
        "scalar": lambda: 0.5,
        "0-d": lambda: np.array(0.25),
        "row": lambda: base[..., :1] if base.ndim else base,
        "wrong shape": lambda: np.zeros(tuple(n + 1 for n in shape) or (2,)),
        "strings": lambda: np.full(shape, "a"),
        "masked": lambda: np.ma.masked_array(base),
        "bool": lambda: base > 0,
        "object": lambda: np.array([10**400] * max(1, base.size), dtype=object),
    }[kind]()


def out_kinds(draw, shape, dtype, inputs):
    """An `out`, as a view into a guarded buffer where it can be, and the buffer."""
    kind = draw(st.sampled_from(["none", "good", "good", "good", "dtype", "shape", "strided", "readonly",
                                 "masked", "list", "input"]))
    n = int(np.prod(shape))
    if dtype == np.float64:
        guard = np.full(n + 2 * GUARD, SENTINEL)
    else:
        guard = np.full(n + 2 * GUARD, 0xA5, dtype=np.uint8)
    view = guard[GUARD:GUARD + n].reshape(shape)
    if kind == "none":
        return None, guard
    if kind == "dtype":
        return np.zeros(shape, np.float32 if dtype == np.float64 else np.int8), guard
    if kind == "shape":
        return guard[:n + 1], guard
    if kind == "strided":
        strides = (guard.itemsize,) * len(shape)
        return np.lib.stride_tricks.as_strided(guard[GUARD:], shape, strides) if len(shape) > 1 else view, guard
    if kind == "readonly":
        view.flags.writeable = False
        return view, guard
    if kind == "masked":
        return np.ma.masked_array(view), guard
    if kind == "list":
        return view.tolist(), guard
    if kind == "input":
        arrays = [a for a in inputs if isinstance(a, np.ndarray)]
        if arrays:
            return draw(st.sampled_from(arrays)), guard
    return view, guard


def untouched_outside(guard, n):
    raw = guard.view(np.uint8)
    width = guard.itemsize * GUARD
    return (raw[:width] == 0xA5).all() and (raw[width + n * guard.itemsize:] == 0xA5).all()


def names_an_argument(error, names):
    return isinstance(error, MemoryError) or any(name in str(error) for name in names)


def run(call, out, guard, expected, shape, names):
    """The call refuses cleanly, naming an argument, or returns `expected()` bit for bit in the right place."""
    snapshot = guard.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        try:
            result = call()
        except REFUSALS as error:
            event(f"refused: {type(error).__name__}")
            assert names_an_argument(error, names), str(error)
            assert np.array_equal(guard.view(np.uint8), snapshot.view(np.uint8)), "refused but wrote"
            return
    event("computed")
    want = expected()
    assert result.shape == shape and result.dtype == want.dtype
    assert np.array_equal(np.ascontiguousarray(result).view(np.uint8), np.ascontiguousarray(want).view(np.uint8))
    if out is not None:
        assert result is out
    assert untouched_outside(guard, int(np.prod(shape)))


def f64(value, shape):
    return np.array(np.broadcast_to(np.asarray(value).astype(np.float64), shape), order="C")


UVXY = ("u", "v", "x", "y", "dudx", "dudy", "dvdx", "dvdy")
XYUV = ("x", "y", "u", "v")
JAC = ("dudx", "dudy", "dvdx", "dvdy")


def native(call, shape, *args):
    result = np.empty(shape)
    keep = [a for a in args if isinstance(a, np.ndarray)]
    call(*(a.ctypes.data if isinstance(a, np.ndarray) else a for a in args), result.ctypes.data, result.size)
    del keep
    return result


@SETTINGS
@given(st.data())
def test_half_plane(data):
    p = data.draw(records())
    fields = []
    for _ in range(4):
        if data.draw(st.booleans()):
            fields.append(data.draw(st.one_of(nice(-3, 3), SCALARS)))
        else:
            fields.append(array_kinds(data.draw, p.shape))
    out, guard = out_kinds(data.draw, p.shape, np.float64, fields + [p.u, p.dvdy])
    line = gorvel.Line(*fields) if data.draw(st.booleans()) else tuple(fields)

    def expected():
        pixel = [getattr(p, k) for k in UVXY]
        if all(isinstance(f, numbers.Number) for f in fields):
            return native(record_batches.pixel_frac, p.shape, *(float(f) for f in fields), *pixel)
        return native(record_batches.pixel_frac, p.shape, *(f64(f, p.shape) for f in fields), *pixel)

    run(lambda: gorvel.half_plane(p, line, out=out), out, guard, expected, p.shape, ["line", "out"])


@SETTINGS
@given(st.data())
def test_circle(data):
    p = data.draw(records())
    centre = data.draw(st.one_of(st.tuples(nice(-3, 3), nice(-3, 3)), st.tuples(SCALARS, SCALARS),
                                 st.lists(nice(-3, 3), max_size=3), ODD))
    radius = data.draw(st.one_of(nice(0, 5), SCALARS))
    out, guard = out_kinds(data.draw, p.shape, np.float64, [p.x, p.dudx])

    def expected():
        cu, cv = (float(c) for c in centre)
        return native(record_batches.enclosed_circle, p.shape, *(getattr(p, k) for k in XYUV), cu, cv, float(radius),
                      *(getattr(p, k) for k in JAC))

    run(lambda: gorvel.circle(p, centre, radius, out=out), out, guard, expected, p.shape,
        ["centre", "radius", "out"])


@SETTINGS
@given(st.data())
def test_strut(data):
    p = data.draw(records())
    length = data.draw(st.one_of(nice(0, 8), SCALARS))
    edge1 = gorvel.Line.from_angle(data.draw(nice(-2, 2)), data.draw(nice(-2, 2)), data.draw(nice(-4, 4)))
    width = data.draw(st.one_of(nice(0, 0.3), nice(-1, 2)))
    edge2 = data.draw(st.sampled_from([
        edge1.offset(width),
        edge1.offset(width)._replace(sin_theta=-edge1.sin_theta, cos_theta=-edge1.cos_theta),
        edge1.offset(width)._replace(sin_theta=edge1.sin_theta * 2),
        gorvel.Line.from_angle(edge1.u, edge1.v, 1.0),
        (edge1.u, edge1.v, edge1.sin_theta),
    ]))
    if data.draw(st.integers(0, 5)) == 0:
        edge1 = edge1._replace(u=data.draw(SCALARS))
    out, guard = out_kinds(data.draw, p.shape, np.float64, [p.v, p.dudy])

    def expected():
        return native(record_batches.enclosed_strut, p.shape, *(getattr(p, k) for k in XYUV), float(length),
                      *(float(f) for f in edge1), *(float(f) for f in edge2), *(getattr(p, k) for k in JAC))

    run(lambda: gorvel.strut(p, length, edge1, edge2, out=out), out, guard, expected, p.shape,
        ["length", "edge1", "edge2", "out"])


@SETTINGS
@given(st.data())
def test_polygon_mask(data):
    nv = data.draw(st.integers(0, 6))
    px = data.draw(st.lists(nice(-1, 5), min_size=nv, max_size=nv))
    if data.draw(st.integers(0, 4)) == 0:
        px = data.draw(st.one_of(st.just([0.0, 1.0]), SCALARS))
    py = data.draw(st.lists(nice(-1, 5), min_size=nv, max_size=nv))
    gx = sorted(data.draw(st.lists(nice(-1, 5), max_size=6)))
    gy = data.draw(st.lists(nice(-1, 5), max_size=5))
    gx_kind = data.draw(st.sampled_from(["list", "list", "int8", "float32", "descending"]))
    gx = {"list": gx, "int8": np.array(gx).astype(np.int8), "float32": np.array(gx, np.float32),
          "descending": gx[::-1]}[gx_kind]
    dtype = data.draw(st.sampled_from([bool, np.uint8, bool, np.uint8, np.int32, "foo"]))
    shape = (len(gy), len(gx))
    out, guard = out_kinds(data.draw, shape, np.uint8, [gx if isinstance(gx, np.ndarray) else np.zeros(1)])
    if out is not None and isinstance(out, np.ndarray) and out.dtype == np.uint8 and data.draw(st.booleans()):
        out = out.view(bool)

    def expected():
        x, y, a, b = (np.ascontiguousarray(v, dtype=np.float64) for v in (px, py, gx, gy))
        mask = np.empty(shape, dtype=np.uint8)
        record_batches.poly_grid_contains(x.ctypes.data, y.ctypes.data, x.size, a.ctypes.data, b.ctypes.data,
                                   mask.ctypes.data, a.size, b.size)
        wanted = out.dtype if out is not None else np.dtype(dtype)
        return mask.view(wanted)

    run(lambda: gorvel.polygon_mask(px, py, gx, gy, out=out, dtype=dtype), out, guard, expected, shape,
        ["poly_x", "poly_y", "grid_x", "grid_y", "out", "dtype"])


@SETTINGS
@given(st.data())
def test_pixels_record(data):
    shape = data.draw(st.sampled_from([(), (0,), (3,), (2, 3)]))
    given_fields = []
    for _ in range(8):
        if data.draw(st.booleans()):
            given_fields.append(data.draw(st.one_of(nice(-3, 3), SCALARS)))
        else:
            given_fields.append(array_kinds(data.draw, shape))
    try:
        p = gorvel.Pixels(*given_fields)
    except REFUSALS as error:
        event(f"refused: {type(error).__name__}")
        message = str(error)
        assert (message.split()[0] in UVXY or isinstance(error, MemoryError)
                or message.startswith(("shapes do not broadcast together: u ", "the arrays' common shape"))), message
        return
    event("built")
    want = np.broadcast_shapes(*(np.shape(np.asarray(f)) for f in given_fields))
    assert p.shape == want
    for name, value in zip(UVXY, given_fields):
        array = getattr(p, name)
        assert type(array) is np.ndarray and array.dtype == np.float64 and array.flags.c_contiguous
        expected = f64(value, want)
        assert np.array_equal(array.view(np.uint64), expected.view(np.uint64))
