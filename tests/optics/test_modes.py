"""gorvel.modes: Zernike polynomials and hexikes orthonormal on the exact coverage, per-segment modes and fields."""

import math

import numpy as np
import pytest

import gorvel
from gorvel import modes, telescopes
from gorvel.targets.grid import fields
from gorvel.targets.pixels import affine_centres
from helpers import assert_same_bits


def gram_error(weights, values):
    """max |sum_p w Q_i Q_j / sum_p w - delta_ij| over the modes (values: (modes, ...))."""
    w = weights.reshape(-1)
    q = values.reshape(values.shape[0], -1)
    gram = (q * w) @ q.T
    return np.abs(gram / w.sum() - np.eye(q.shape[0])).max()


def elt_segment_behind_an_arm():
    """An ELT segment that arm 0 (at 30°) crosses, and a grid over it."""
    whole = telescopes.segments("elt")
    bare = telescopes.segments("elt", spiders=False)
    k = next(k for k, (a, b) in enumerate(zip(whole, bare)) if 0.1 < a.area / b.area < 0.9)
    umin, vmin, umax, vmax = bare[k].bounds
    grid = gorvel.Grid.from_pitch((64, 64), 1.6 / 64, centre=(0.5 * (umin + umax), 0.5 * (vmin + vmax)))
    return grid, whole[k]


PUPILS = {
    "disc": lambda: (gorvel.Grid.from_pitch((96, 96), 2.1 / 96), gorvel.Disc(1.0), 36),
    "annulus": lambda: (gorvel.Grid.from_pitch((96, 96), 2.1 / 96).sheared(0.2), gorvel.Disc(1.0) - gorvel.Disc(0.3),
                        28),
    "hexagon": lambda: (gorvel.Grid.from_pitch((90, 90), 2.1 / 90), gorvel.RegularPolygon(6, 1.0, rotation=0.1), 21),
    "elt segment behind an arm": lambda: elt_segment_behind_an_arm() + (10,),
    "jwst": lambda: (gorvel.Grid.from_pitch((128, 128), 6.8 / 128), telescopes.jwst(), 21),
    "vlt": lambda: (gorvel.Grid.from_pitch((128, 128), 8.4 / 128), telescopes.vlt(), 36),
}


@pytest.mark.parametrize("name", list(PUPILS))
def test_modes_are_orthonormal_on_the_exact_coverage(name):
    grid, pupil, count = PUPILS[name]()
    weights = gorvel.coverage(grid, pupil)
    values = modes.zernikes(grid, pupil, count)
    assert values.shape == (count,) + grid.shape
    assert gram_error(weights, values) <= 1e-12
    # A coverage image is the same pupil as its region.
    assert_same_bits(modes.zernikes(grid, weights, count), values)


def test_modes_are_the_zernike_polynomials_orthonormalised():
    """On a fine disc the orthonormalised modes are close to the analytic Zernikes (Noll's normalisation)."""
    grid = gorvel.Grid.from_pitch((256, 256), 2.02 / 256)
    values = modes.zernikes(grid, gorvel.Disc(1.0), 11)
    u, v, _, _ = affine_centres(fields(grid))
    r2, theta = u * u + v * v, np.arctan2(v, u)
    inside = r2 < 0.95
    analytic = {
        0: np.ones_like(u), 1: 2.0 * u, 2: 2.0 * v, 3: math.sqrt(3.0) * (2.0 * r2 - 1.0),
        4: math.sqrt(6.0) * r2 * np.sin(2 * theta), 5: math.sqrt(6.0) * r2 * np.cos(2 * theta),
        6: math.sqrt(8.0) * (3.0 * r2 - 2.0) * v, 7: math.sqrt(8.0) * (3.0 * r2 - 2.0) * u,
        10: math.sqrt(5.0) * (6.0 * r2 * r2 - 6.0 * r2 + 1.0),
    }
    for j, expected in analytic.items():
        assert np.abs(values[j] - expected)[inside].max() < 2e-2, j


@pytest.mark.parametrize("indexing, count, expected", [
    ("noll", 11, [(0, 0), (1, 1), (1, -1), (2, 0), (2, -2), (2, 2), (3, -1), (3, 1), (3, -3), (3, 3), (4, 0)]),
    ("ansi", 10, [(0, 0), (1, -1), (1, 1), (2, -2), (2, 0), (2, 2), (3, -3), (3, -1), (3, 1), (3, 3)]),
])
def test_indices(indexing, count, expected):
    assert modes.zernike_indices(count, indexing) == expected
    first = 1 if indexing == "noll" else 0
    assert modes.zernike_indices(list(range(first, first + count)), indexing) == expected
    assert modes.zernike_indices([first + 4], indexing) == [expected[4]]


def test_ansi_and_noll_lists_of_one_span_give_one_basis():
    """Zernikes of both orders up to radial order 2, orthonormalised in each order: mode (2, 0) alike (last of
    the span in neither, so compare the spans: each basis expands the other's modes exactly)."""
    grid = gorvel.Grid.from_pitch((64, 64), 2.1 / 64)
    pupil = gorvel.Disc(1.0) - gorvel.Disc(0.2)
    w = gorvel.coverage(grid, pupil).reshape(-1)
    noll = modes.zernikes(grid, pupil, 6).reshape(6, -1)
    ansi = modes.zernikes(grid, pupil, 6, indexing="ansi").reshape(6, -1)
    projection = (ansi * w) @ noll.T / w.sum()
    assert np.abs(projection @ projection.T - np.eye(6)).max() <= 1e-12
    assert_same_bits(ansi[0], noll[0])


def test_a_basis_evaluates_at_any_points():
    """The same per-point code at pixel centres and elsewhere (the covered part's centroids, say)."""
    grid = gorvel.Grid.from_pitch((48, 48), 2.1 / 48)
    pupil = gorvel.Disc(1.0)
    u, v, _, _ = affine_centres(fields(grid))
    found = modes.basis(u, v, gorvel.coverage(grid, pupil), 10)
    assert_same_bits(found.values(u, v), modes.zernikes(grid, pupil, 10))
    assert_same_bits(found.on(grid), modes.zernikes(grid, pupil, 10))
    part = found.values(u[5:9, 7:30], v[5:9, 7:30])
    assert_same_bits(part, found.values(u, v)[:, 5:9, 7:30])


# -- per segment ----------------------------------------------------------------------------------------------

def test_segment_modes_are_orthonormal_on_each_segments_layer():
    parts = telescopes.segments("elt", rotation=0.05)
    grid = gorvel.Grid.from_pitch((512, 512), 40.0 / 512)
    found = modes.segment_modes(grid, parts, 6)
    layers = gorvel.segment_layers(grid, parts)
    assert len(found) == 798
    worst = 0.0
    for (window, values, _), (rows_cols, layer) in zip(found, layers):
        assert window == rows_cols and values.shape == (6,) + layer.shape
        worst = max(worst, gram_error(layer, values))
    assert worst <= 1e-12


def test_segment_modes_start_with_piston_tip_and_tilt():
    grid = gorvel.Grid.from_pitch((80, 80), 3.0 / 80)
    hexagon = gorvel.RegularPolygon(6, 0.7, (0.31, -0.2))
    (window, values, basis), = modes.segment_modes(grid, [hexagon], 4)
    assert np.abs(values[0] - 1.0).max() <= 1e-14
    layer = gorvel.coverage(grid, hexagon)[window]
    u, v, _, _ = affine_centres(fields(grid.window(*window)))
    mean_u = (layer * u).sum() / layer.sum()
    rms = math.sqrt((layer * (u - mean_u) ** 2).sum() / layer.sum())
    assert np.abs(values[1] - (u - mean_u) / rms).max() <= 1e-12
    assert basis.indices[:3] == ((0, 0), (1, 1), (1, -1))


def test_segment_field_of_piston_and_tilt():
    """Piston in metres, tip and tilt in radians about the segment's weighted centre: the field's phase."""
    grid = gorvel.Grid.from_pitch((96, 96), 3.0 / 96)
    segs = [gorvel.RegularPolygon(6, 0.6, (-0.7, 0.0)), gorvel.RegularPolygon(6, 0.6, (0.7, 0.1))]
    lam = 1.0e-6
    coefficients = np.array([[40e-9, 0.0, 0.0], [-25e-9, 0.0, 0.0]])
    slopes = np.array([[1e-7, -2e-7], [0.0, 3e-7]])
    field = modes.segment_field(grid, segs, lam, coefficients, tip_tilt=slopes, reflectivity=[1.0, 0.5])
    for k, ((window, layer), r) in enumerate(zip(gorvel.segment_layers(grid, segs), (1.0, 0.5))):
        u, v, _, _ = affine_centres(fields(grid.window(*window)))
        mean_u, mean_v = ((layer * a).sum() / layer.sum() for a in (u, v))
        opd = coefficients[k, 0] + slopes[k, 0] * (u - mean_u) + slopes[k, 1] * (v - mean_v)
        expected = r * layer * np.exp(2j * math.pi * opd / lam)
        assert np.abs(field[window] - expected).max() <= 1e-12
    assert np.abs(field).max() <= 1.0 + 1e-15


def test_segment_field_without_coefficients_is_the_coverage():
    parts = telescopes.segments("keck")
    grid = gorvel.Grid.from_pitch((128, 128), 11.5 / 128)
    field = modes.segment_field(grid, parts, 2.2e-6)
    assert np.abs(field - gorvel.coverage(grid, telescopes.keck())).max() <= 1e-14
    half = modes.segment_field(grid, parts, 2.2e-6, reflectivity=gorvel.SegmentPoses(reflectivity=0.5).reflectivity)
    assert_same_bits(half.view(np.float64), (0.5 * field).view(np.float64))


def test_segment_field_mode_coefficients_are_rms_metres():
    """A coefficient of an orthonormal mode is the RMS OPD it adds over the segment."""
    grid = gorvel.Grid.from_pitch((80, 80), 1.6 / 80)
    hexagon = [gorvel.RegularPolygon(6, 0.7)]
    a = np.array([[0.0, 0.0, 0.0, 0.0, 30e-9]])
    field = modes.segment_field(grid, hexagon, 1e-6, a)
    (window, values, _), = modes.segment_modes(grid, hexagon, 5)
    layer = gorvel.coverage(grid, hexagon[0])[window]
    expected = layer * np.exp(2j * math.pi * 30e-9 * values[4] / 1e-6)
    assert np.abs(field[window] - expected).max() <= 1e-12


def test_threads_do_not_change_a_bit():
    grid = gorvel.Grid.from_pitch((300, 300), 8.4 / 300)
    assert_same_bits(modes.zernikes(grid, telescopes.vlt(), 15, threads=1),
                     modes.zernikes(grid, telescopes.vlt(), 15, threads=7))
    parts = telescopes.segments("jwst")
    g2 = gorvel.Grid.from_pitch((256, 256), 6.8 / 256)
    one = modes.segment_modes(g2, parts, 6, threads=1)
    many = modes.segment_modes(g2, parts, 6, threads=5)
    for a, b in zip(one, many):
        assert_same_bits(a.values, b.values)
        assert_same_bits(a.basis.transform, b.basis.transform)
    rng = np.random.default_rng(2)
    c = rng.normal(0.0, 1e-7, (18, 6))
    assert_same_bits(modes.segment_field(g2, parts, 1e-6, c, threads=1).view(np.float64),
                     modes.segment_field(g2, parts, 1e-6, c, threads=6).view(np.float64))


# -- mistakes ---------------------------------------------------------------------------------------------------

GRID = gorvel.Grid.from_pitch((32, 32), 2.1 / 32)
HEXES = [gorvel.RegularPolygon(6, 0.5, (-0.5, 0.0)), gorvel.RegularPolygon(6, 0.5, (0.5, 0.0))]


@pytest.mark.parametrize("call, error, words", [
    (lambda: modes.zernike_indices(0), ValueError, "modes must be at least 1"),
    (lambda: modes.zernike_indices([0]), ValueError, "modes[0]: noll index 0 does not exist"),
    (lambda: modes.zernike_indices([3, -1], "ansi"), ValueError, "modes[1]: ansi index -1 does not exist"),
    (lambda: modes.zernike_indices([10 ** 6]), ValueError, "does not exist"),
    (lambda: modes.zernike_indices([2, 2]), ValueError, "lists a mode twice"),
    (lambda: modes.zernike_indices([2.5]), TypeError, "modes[0] must be an integer"),
    (lambda: modes.zernike_indices(3, "fringe"), ValueError, "indexing must be 'noll' or 'ansi'"),
    (lambda: modes.zernikes(GRID, "disc", 3), TypeError, "pupil must be a gorvel region"),
    (lambda: modes.zernikes(GRID, np.ones((3, 3)), 3), ValueError, "pupil must have the points' shape"),
    (lambda: modes.zernikes(GRID, np.zeros(GRID.shape), 3), ValueError, "covers no pixel"),
    (lambda: modes.zernikes(GRID, gorvel.Disc(0.01), 10), ValueError, "cannot tell 10 modes apart"),
    (lambda: modes.segment_modes(GRID, HEXES, 2), ValueError, "start with piston, tip and tilt"),
    (lambda: modes.segment_modes(GRID, HEXES, [1, 3, 2]), ValueError, "start with piston, tip and tilt"),
    (lambda: modes.segment_field(GRID, HEXES, 1e-6, np.zeros((3, 3))), ValueError,
     "coefficients must have shape (2, modes): one row per segment, got shape (3, 3)"),
    (lambda: modes.segment_field(GRID, HEXES, 1e-6, np.zeros(2)), ValueError, "coefficients must have shape"),
    (lambda: modes.segment_field(GRID, HEXES, 1e-6, [[0.0, math.nan, 0.0], [0.0] * 3]), ValueError,
     "coefficients[0, 1] must be finite"),
    (lambda: modes.segment_field(GRID, HEXES, 1e-6, np.zeros((2, 4)), modes=3), ValueError,
     "one column per mode (3), got 4"),
    (lambda: modes.segment_field(GRID, HEXES, 1e-6, tip_tilt=np.zeros((2, 3))), ValueError,
     "tip_tilt must have shape (2, 2)"),
    (lambda: modes.segment_field(GRID, HEXES, 1e-6, tip_tilt=[[0.0, math.inf], [0.0, 0.0]]), ValueError,
     "tip_tilt[0, 1] must be finite"),
    (lambda: modes.segment_field(GRID, HEXES, -1e-6), ValueError, "wavelength must be positive"),
    (lambda: modes.segment_field(GRID, HEXES, 1e-6, reflectivity=[1.0]), ValueError,
     "reflectivity must hold one value per segment (2)"),
    (lambda: modes.segment_field(GRID, HEXES, 1e-6, reflectivity=[1.0, -1.0]), ValueError,
     "reflectivity must be finite and >= 0"),
    (lambda: modes.basis([0.0, 1.0], [0.0], [1.0, 1.0], 1), ValueError, "u and v must have one shape"),
    (lambda: modes.basis([0.0, 1.0], [0.0, 1.0], [1.0], 1), ValueError, "weights must have the points' shape"),
])
def test_mistakes_are_refused_by_name(call, error, words):
    with pytest.raises(error) as caught:
        call()
    assert words in str(caught.value)
