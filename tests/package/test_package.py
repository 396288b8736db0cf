"""The gorvel package: same bits as the raw module, checked arguments, the demo."""

import importlib.util
import os
import subprocess
import sys

import numpy as np
import pytest

import gorvel
from helpers import JAC, LINE, PIXEL, ROOT, addr, assert_same_bits, line_sample, pixel_sample, record_batches, sprinkle



@pytest.fixture
def sample():
    rng = np.random.default_rng(21)
    p = pixel_sample(rng, 6_000)
    p.update(line_sample(rng, p))
    sprinkle(rng, p, 0.02)
    return {k: v.reshape(60, 100) for k, v in p.items()}


def test_results_equal_the_raw_module(sample):
    p = {k: np.ascontiguousarray(v) for k, v in sample.items()}
    pixels = gorvel.Pixels(*(p[k] for k in PIXEL))
    n = pixels.size
    a = {k: addr(v) for k, v in p.items()}
    line = (0.3, -0.2, 0.6, 0.8)
    edge1 = gorvel.Line.from_angle(0.1, 0.2, 0.7)
    edge2 = edge1.offset(1.5)

    def native(call, *args):
        out = np.empty(pixels.shape)
        call(*args, addr(out), n)
        return out

    # The sample's huge footprints (its specials reach 1e300) are larger than a circle of radius 20.
    with pytest.warns(RuntimeWarning, match="radius 20.0 is below the footprint scale"):
        disc = gorvel.circle(pixels, (0.5, -1.0), 20.0)
    # A strut must be narrower than four footprint scales: its record keeps the sample's centres
    # (specials included) with Jacobians of scale 0.5 to 2 (4 * 0.5 > 1.5) and NaN, infinite and
    # huge entries.
    rng = np.random.default_rng(22)
    angle, scale = rng.uniform(-np.pi, np.pi, n), rng.uniform(0.5, 2.0, n)
    mirror = np.where(rng.random(n) < 0.3, -1.0, 1.0)
    jac = dict(dudx=scale * np.cos(angle), dudy=-scale * np.sin(angle),
               dvdx=mirror * scale * np.sin(angle), dvdy=mirror * scale * np.cos(angle))
    for k in JAC:
        hit = rng.random(n) < 0.02
        jac[k][hit] = rng.choice([np.nan, np.inf, -np.inf, 1e300], hit.sum())
        jac[k] = jac[k].reshape(pixels.shape)
    narrow = gorvel.Pixels(*(jac[k] if k in jac else p[k] for k in PIXEL))
    b = {**a, **{k: addr(v) for k, v in jac.items()}}

    cases = [
        (gorvel.half_plane(pixels, line),
         native(record_batches.pixel_frac, *line, *(a[k] for k in PIXEL))),
        (gorvel.half_plane(pixels, gorvel.Line(*(p[k] for k in LINE))),
         native(record_batches.pixel_frac, *(a[k] for k in LINE + PIXEL))),
        (disc,
         native(record_batches.enclosed_circle, a["x"], a["y"], a["u"], a["v"], 0.5, -1.0, 20.0, *(a[k] for k in JAC))),
        (gorvel.strut(narrow, 60.0, edge1, edge2),
         native(record_batches.enclosed_strut, b["x"], b["y"], b["u"], b["v"], 60.0, *edge1, *edge2,
                *(b[k] for k in JAC))),
    ]
    for got, want in cases:
        assert got.shape == pixels.shape
        assert_same_bits(got, want)

    px, py = np.array([0.0, 3.0, 2.5, -1.0]), np.array([-1.0, 0.5, 4.0, 2.0])
    gx, gy = np.linspace(-2, 4, 50), np.linspace(5, -2, 40)
    grid = np.empty((40, 50), dtype=np.uint8)
    record_batches.poly_grid_contains(addr(px), addr(py), 4, addr(gx), addr(gy), addr(grid), 50, 40)
    mask = gorvel.polygon_mask(px, py, gx, gy)
    assert mask.dtype == bool and mask.shape == (40, 50)
    assert np.array_equal(mask.view(np.uint8), grid)
    assert np.array_equal(gorvel.polygon_mask(px, py, gx, gy, dtype=np.uint8), grid)


@pytest.mark.filterwarnings("ignore:radius 30.0 is below the footprint scale:RuntimeWarning")
def test_records_run_through_gorvel_exactly_where_it_is_built():
    """_gorvel is built for CPython 3.12 alone; elsewhere the engine's copies of its functions run the records."""
    cpython_312 = sys.implementation.name == "cpython" and sys.version_info[:2] == (3, 12)
    assert gorvel._gorvel_available is cpython_312
    assert (importlib.util.find_spec("_gorvel") is not None) is cpython_312
    assert record_batches.__name__ == ("_gorvel" if cpython_312 else "gorvel._engine.records")


def test_conversions_and_broadcasting(sample):
    """Lower-precision and strided inputs are converted; scalars broadcast; out is filled and returned."""
    base = gorvel.Pixels(*(sample[k] for k in PIXEL))
    strided = {k: np.repeat(v, 2, axis=1)[:, ::2] for k, v in sample.items()}
    assert not strided["u"].flags.c_contiguous
    again = gorvel.Pixels(*(strided[k] for k in PIXEL))
    out = np.empty(base.shape)
    assert gorvel.circle(again, (0.0, 0.0), 30.0, out=out) is out
    assert_same_bits(out, gorvel.circle(base, (0.0, 0.0), 30.0))

    ints = gorvel.Pixels(np.arange(4, dtype=np.int32), 0, np.arange(4), 0, 1, 0, 0, np.float32(1))
    assert ints.shape == (4,) and ints.dudx.dtype == np.float64
    per_pixel = gorvel.half_plane(ints, gorvel.Line(np.array([0.5, 1.5, 2.5, 3.5]), 0, 1, 0))
    assert_same_bits(per_pixel, [0.0, 0.0, 0.0, 0.0])
    assert_same_bits(gorvel.half_plane(ints, (1.25, 0, 1, 0)), [0.0, 0.25, 1.0, 1.0])


def test_affine_record():
    j = [[2.0, 0.5], [-0.25, 1.0]]
    p = gorvel.Pixels.affine((2, 3), j, origin=(10.0, -1.0))
    assert p.shape == (2, 3)
    assert_same_bits(p.x, [[0, 1, 2], [0, 1, 2]])
    assert_same_bits(p.y, [[0, 0, 0], [1, 1, 1]])
    # u = 10 + 2x + 0.5y, v = -1 - 0.25x + y
    assert_same_bits(p.u, [[10.0, 12.0, 14.0], [10.5, 12.5, 14.5]])
    assert_same_bits(p.v, [[-1.0, -1.25, -1.5], [0.0, -0.25, -0.5]])
    for name, value in zip(JAC, (2.0, 0.5, -0.25, 1.0)):
        assert_same_bits(getattr(p, name), np.full((2, 3), value))
    assert not p.u.flags.writeable
    with pytest.raises(AttributeError):
        p.u = np.zeros((2, 3))


def _pixels():
    return gorvel.Pixels.affine((3, 4), [[1.0, 0.0], [0.0, 1.0]])


def _bad_out(kind):
    if kind == "readonly":
        a = np.empty((3, 4))
        a.flags.writeable = False
        return a
    if kind == "strided":
        return np.empty((3, 8))[:, ::2]
    return {"float32": np.empty((3, 4), np.float32), "list": [[0.0] * 4] * 3,
            "shape": np.empty((4, 3))}[kind]


OWN_U = np.zeros((3, 4))
LINE0 = (0.0, 0.0, 1.0, 0.0)
P = "pixels"

# (call, exception, words the message must contain)
BAD = [
    (lambda: gorvel.Pixels(["a", "b"], 0, 0, 0, 1, 0, 0, 1), TypeError, "u must hold real numbers"),
    (lambda: gorvel.Pixels(0, np.ones(2, complex), 0, 0, 1, 0, 0, 1), TypeError, "v must hold real numbers"),
    (lambda: gorvel.Pixels(0, 0, [[1, 2], [3]], 0, 1, 0, 0, 1), ValueError, "x is not a rectangular array"),
    (lambda: gorvel.Pixels(np.zeros(3), np.zeros(4), 0, 0, 1, 0, 0, 1), ValueError, "u (3,), v (4,)"),
    (lambda: gorvel.Pixels.affine((3, 4), np.eye(3)), ValueError, "jacobian must be 2x2"),
    (lambda: gorvel.Pixels.affine(("a", 4), np.eye(2)), TypeError, "shape must be a pair"),
    (lambda: gorvel.Pixels.affine((3, 4), np.eye(2), origin=(0.0, "1")), TypeError, "origin[1]"),
    (lambda: gorvel.half_plane(np.zeros((3, 4)), LINE0), TypeError, "pixels must be a gorvel.Pixels"),
    (lambda: gorvel.half_plane(_pixels(), (0.0, 0.0, 1.0)), ValueError, "line must have 4 fields"),
    (lambda: gorvel.half_plane(_pixels(), 3.0), TypeError, "line must be a Line"),
    (lambda: gorvel.half_plane(_pixels(), (0.0, 0.0, 1.0, 1j)), TypeError, "line.cos_theta must be a real"),
    (lambda: gorvel.half_plane(_pixels(), (np.zeros(4), "a", 1.0, 0.0)), TypeError, "line.v must hold real"),
    (lambda: gorvel.half_plane(_pixels(), (np.zeros(5), 0.0, 1.0, 0.0)), ValueError, "line.u has shape (5,)"),
    (lambda: gorvel.half_plane(_pixels(), LINE0, out=_bad_out("float32")), TypeError, "out must have dtype float64"),
    (lambda: gorvel.half_plane(_pixels(), LINE0, out=_bad_out("list")), TypeError, "out must be a numpy.ndarray"),
    (lambda: gorvel.half_plane(_pixels(), LINE0, out=_bad_out("shape")), ValueError, "out must have shape (3, 4)"),
    (lambda: gorvel.half_plane(_pixels(), LINE0, out=_bad_out("strided")), ValueError, "out must be C-contiguous"),
    (lambda: gorvel.circle(_pixels(), (0.0, 0.0), 1.0, out=_bad_out("readonly")), ValueError, "out is read-only"),
    (lambda: gorvel.circle(gorvel.Pixels(OWN_U, 0, 0, 0, 1, 0, 0, 1), (0.0, 0.0), 1.0, out=OWN_U),
     ValueError, "out shares memory with pixels.u"),
    (lambda: gorvel.circle(_pixels(), (0.0, 0.0, 0.0), 1.0), ValueError, "centre must be a pair"),
    (lambda: gorvel.circle(_pixels(), (0.0, 0.0), "1"), TypeError, "radius must be a real number"),
    (lambda: gorvel.circle(_pixels(), (0.0, 0.0), True), TypeError, "radius must be a real number"),
    (lambda: gorvel.strut(_pixels(), 1.0, LINE0, (0.0, 1.0, 0.0)), ValueError, "edge2 must have 4 fields"),
    (lambda: gorvel.strut(_pixels(), 1.0, (np.zeros(12), 0, 1, 0), LINE0), TypeError, "edge1.u must be a real"),
    (lambda: gorvel.strut(_pixels(), None, LINE0, LINE0), TypeError, "length must be a real number"),
    (lambda: gorvel.polygon_mask([0, 1, 1, 0], [0, 0, 1], [0, 1], [0, 1]), ValueError,
     "poly_x and poly_y must have the same length"),
    (lambda: gorvel.polygon_mask([0, 1, 1], [0, 0, 1], np.zeros((2, 2)), [0, 1]), ValueError,
     "grid_x must be one-dimensional"),
    (lambda: gorvel.polygon_mask([0, 1, 1], [0, 0, 1], [2, 1, 0], [0, 1]), ValueError, "grid_x must be ascending"),
    (lambda: gorvel.polygon_mask([0, 1, 1], [0, 0, 1], [0, np.nan], [0, 1]), ValueError, "grid_x must be ascending"),
    (lambda: gorvel.polygon_mask([0, 1, 1], ["a", "b", "c"], [0, 1], [0, 1]), TypeError, "poly_y must hold real"),
    # On a Grid the vertices keep the names they were passed under.
    (lambda: gorvel.polygon_mask([0, 1, 1], ["a", "b", "c"], gorvel.Grid((2, 2), np.eye(2))), TypeError,
     "poly_y must hold real"),
    (lambda: gorvel.polygon_mask([0, 1, 1, 0], [0, 0, 1], gorvel.Grid((2, 2), np.eye(2))), ValueError,
     "poly_x and poly_y must have the same length"),
    (lambda: gorvel.polygon_mask([0, 1, 1], [0, 0, 1], [0, 1], [0, 1], out=np.empty((2, 2))), TypeError,
     "out must have dtype bool or uint8"),
    (lambda: gorvel.polygon_mask([0, 1, 1], [0, 0, 1], [0, 1, 2], [0, 1], out=np.empty((3, 2), bool)), ValueError,
     "out must have shape (2, 3)"),
    (lambda: gorvel.polygon_mask([0, 1, 1], [0, 0, 1], [0, 1], [0, 1], dtype=np.int32), TypeError,
     "dtype must be bool or uint8"),
]


@pytest.mark.parametrize("call, error, words", BAD)
def test_bad_input_is_refused_before_native_code(monkeypatch, call, error, words):
    def unreachable(*args):
        raise AssertionError("native code was reached")

    for name in ("pixel_frac", "enclosed_circle", "enclosed_strut", "poly_grid_contains"):
        monkeypatch.setattr(record_batches, name, unreachable)
    with pytest.raises(error) as e:
        call()
    assert words in str(e.value)


def test_demo_writes_a_png(tmp_path):
    from PIL import Image

    out = tmp_path / "pupil.png"
    run = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "pupil.py"), "--size", "96",
                          "--out", str(out), "--polygon"], capture_output=True, text=True, timeout=120, check=True)
    assert "transmitted area" in run.stdout and "polygon_mask" in run.stdout
    relative = float(run.stdout.split("relative difference ")[1].split()[0])
    assert abs(relative) < 1e-3
    for path, size in ((out, (96, 96)), (tmp_path / "pupil_zoom.png", None)):
        assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        with Image.open(path) as image:
            image.verify()
        with Image.open(path) as image:
            assert image.mode == "L" and (size is None or image.size == size)
            assert 0 < np.asarray(image).mean() < 255


def affine_reference(shape, jacobian, origin, start=(0, 0)):
    """The record's centres by the documented expression, in numpy."""
    (a, b), (c, d) = np.asarray(jacobian, dtype=np.float64)
    y, x = np.meshgrid(np.arange(start[0], start[0] + shape[0], dtype=np.float64),
                       np.arange(start[1], start[1] + shape[1], dtype=np.float64), indexing="ij")
    with np.errstate(all="ignore"):
        return (origin[0] + a * x) + b * y, (origin[1] + c * x) + d * y, x, y


TINY = 5e-324
AFFINE_CASES = [
    # (shape, jacobian, origin)
    ((7, 9), [[0.1, 1.0 / 3.0], [-0.2, 0.7]], (1.0 / 7.0, -3.5)),
    ((1, 40), [[np.nan, 0.0], [0.0, np.inf]], (0.0, -0.0)),
    ((33, 1), [[-0.0, TINY], [2.2e-308, -TINY]], (-0.0, TINY)),
    ((5, 6), [[1e308, -1e308], [1e-300, 3.0]], (1e308, np.nan)),
    ((0, 4), [[1.0, 0.0], [0.0, 1.0]], (0.0, 0.0)),
    ((4, 0), [[1.0, 0.0], [0.0, 1.0]], (0.0, 0.0)),
    ((65, 70), [[0.03, 0.004], [-0.002, -0.029]], (np.inf, -np.inf)),
]


@pytest.mark.parametrize("shape, jacobian, origin", AFFINE_CASES)
def test_affine_centres_are_the_documented_expression(shape, jacobian, origin):
    got = gorvel.Pixels.affine(shape, jacobian, origin)
    for name, want in zip(("u", "v", "x", "y"), affine_reference(shape, jacobian, origin)):
        assert_same_bits(getattr(got, name), want)
    for name, value in zip(JAC, np.ravel(jacobian)):
        assert_same_bits(getattr(got, name), np.full(shape, value))


@pytest.mark.parametrize("start", [(0, 0), (3, 11), (2**52 - 5, 2**53 - 40)])
def test_grid_pixels_keep_their_global_indices(start):
    jacobian, origin = [[0.3, -0.1], [0.05, 0.27]], (-2.5, 1.25)
    grid = gorvel.Grid((5, 40), jacobian, origin, start)
    got = grid.pixels()
    for name, want in zip(("u", "v", "x", "y"), affine_reference((5, 40), jacobian, origin, start)):
        assert_same_bits(getattr(got, name), want)


def test_footprint_scales_are_the_documented_expression():
    rng = np.random.default_rng(12)
    j = {k: rng.normal(size=200) * 10.0 ** rng.integers(-300, 300, 200) for k in JAC}
    specials = [np.nan, np.inf, -np.inf, 0.0, -0.0, TINY, 1e308]
    for a in j.values():
        hit = rng.random(200) < 0.1
        a[hit] = rng.choice(specials, hit.sum())
    a, b, c, d = (j[k] for k in JAC)
    with np.errstate(all="ignore"):
        want = (np.sqrt((a + d) * (a + d) + (b - c) * (b - c)) + np.sqrt((a - d) * (a - d) + (b + c) * (b + c))) * 0.5
    p = gorvel.Pixels(0.0, 0.0, 0.0, 0.0, a, b, c, d)
    assert_same_bits(p.footprint_scale(), want)
    finite = want[np.isfinite(want)]
    assert gorvel.targets.pixels.scale_range(gorvel.targets.pixels.checked(p)) == (finite.min(), finite.max())
    none = gorvel.Pixels(0.0, 0.0, 0.0, 0.0, [np.nan, np.inf], 0.0, 0.0, 1.0)
    assert gorvel.targets.pixels.scale_range(gorvel.targets.pixels.checked(none)) is None
