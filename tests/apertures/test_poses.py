"""Segment poses (decentre, clocking, scale, missing, reflectivity) and the segments' exact partition."""

import math
import warnings

import numpy as np
import pytest

import gorvel
from gorvel import _engine, segments, telescopes
from helpers import assert_same_bits

SEGMENTED = ["elt", "gmt", "jwst", "keck", "luvoir_a", "luvoir_b", "tmt"]
# Each telescope's layout segment count (before `missing`).
COUNTS = {"elt": 798, "gmt": 7, "jwst": 18, "keck": 36, "luvoir_a": 120, "luvoir_b": 55, "tmt": 492}


def random_poses(n, seed=3, missing=()):
    rng = np.random.default_rng(seed)
    flags = np.zeros(n, dtype=bool)
    flags[list(missing)] = True
    return gorvel.SegmentPoses(du=rng.normal(0.0, 0.01, n), dv=rng.normal(0.0, 0.01, n),
                               clocking=rng.normal(0.0, 0.02, n), scale=1.0 + rng.normal(0.0, 0.002, n),
                               missing=flags, reflectivity=rng.uniform(0.9, 1.0, n))


def grid_over(region, n):
    umin, vmin, umax, vmax = region.bounds
    side = 1.05 * max(umax - umin, vmax - vmin)
    return gorvel.Grid.from_pitch((n, n), side / n, centre=(0.5 * (umin + umax), 0.5 * (vmin + vmax)))


# -- poses against regions moved by hand ---------------------------------------------------------------

def test_hexagons_posed_are_the_hexagons_moved_by_hand():
    """Scaled and clocked about the origin before the site's shift (about the centre once there), then decentred."""
    f, g = 0.4, 0.004
    p = random_poses(7, missing=[4])
    posed = segments.hexagons(f, g, rings=1, poses=p)
    _, shifts, corner = _engine.hex_annulus(f, g, 1, 0.0, math.nan, set())
    fitted = p.fitted(7)
    by_hand = [gorvel.RegularPolygon(6, corner).scaled(float(fitted.scale[k])).rotated(float(fitted.clocking[k]))
               .shifted(du, dv).shifted(float(fitted.du[k]), float(fitted.dv[k]))
               for k, (du, dv) in enumerate(shifts.tolist()) if k != 4]
    assert posed == by_hand
    grid = gorvel.Grid.from_pitch((96, 96), 1.4 / 96)
    for a, b in zip(posed, by_hand):
        assert_same_bits(gorvel.coverage(grid, a), gorvel.coverage(grid, b))


def test_hexagons_posed_turn_and_scale_about_each_segments_centre():
    """The same motion as the segment's own region scaled and turned about its centre (hex_segments' centres)."""
    f, g = 0.4, 0.004
    p = random_poses(7)
    posed = segments.hexagons(f, g, rings=1, rotation=0.3, poses=p)
    fitted = p.fitted(7)
    grid = gorvel.Grid.from_pitch((96, 96), 1.4 / 96)
    for k, s in enumerate(gorvel.hex_segments(f, 1, g, rotation=0.3)):
        moved = (s.region().scaled(float(fitted.scale[k]), about=s.centre)
                 .rotated(float(fitted.clocking[k]), about=s.centre).shifted(float(fitted.du[k]), float(fitted.dv[k])))
        assert np.abs(gorvel.coverage(grid, posed[k]) - gorvel.coverage(grid, moved)).max() <= 1e-12


def test_segmented_pupil_posed_is_its_segments_moved_by_hand():
    p = random_poses(19, missing=[0, 11])
    fitted = p.fitted(19)
    arms = dict(spiders=3, spider_width=0.02)
    one_by_one = gorvel.segmented_pupil_segments(0.4, 2, 0.004, poses=p)
    by_hand = [s.region().scaled(float(fitted.scale[k]), about=s.centre)
               .rotated(float(fitted.clocking[k]), about=s.centre).shifted(float(fitted.du[k]), float(fitted.dv[k]))
               for k, s in enumerate(gorvel.hex_segments(0.4, 2, 0.004)) if k not in (0, 11)]
    assert one_by_one == by_hand
    grid = gorvel.Grid.from_pitch((128, 128), 2.2 / 128)
    assert_same_bits(gorvel.segmented_pupil(grid, 0.4, 2, 0.004, poses=p), gorvel.coverage(grid, gorvel.union(by_hand)))
    with_arms = gorvel.segmented_pupil_segments(0.4, 2, 0.004, poses=p, **arms)
    assert [s.regions[0] for s in with_arms] == by_hand


@pytest.mark.parametrize("name", ["keck", "jwst", "luvoir_b"])
def test_catalogue_segments_posed_are_its_hexagons_posed(name):
    """With neither arms nor obscuration, a telescope's segments are its lattice's posed hexagons, region for region."""
    p = random_poses(COUNTS[name], missing=[2])
    options = {"keck": dict(spiders=False, obscuration=0.0), "jwst": dict(spiders=False), "luvoir_b": {}}[name]
    lattice = {"keck": (1.8 * math.sqrt(3) / 2 - 0.003, 0.003, 3, [0]), "jwst": (1.322 - 0.0077, 0.0077, 2, [0]),
               "luvoir_b": (0.955, 0.006, 4, [37, 41, 45, 49, 53, 57])}[name]
    f, g, rings, left_out = lattice
    expected = segments.hexagons(f, g, rings=rings, missing=left_out, poses=p)
    assert telescopes.segments(name, poses=p, **options) == expected
    assert telescopes.aperture(name, poses=p, **options) == gorvel.union(expected)


@pytest.mark.parametrize("name", SEGMENTED)
def test_default_poses_keep_every_aperture_as_it_was(name):
    n = COUNTS[name]
    assert telescopes.aperture(name, poses=gorvel.SegmentPoses()) == telescopes.aperture(name)
    assert telescopes.aperture(name, poses=gorvel.SegmentPoses(reflectivity=np.full(n, 0.5))) == \
        telescopes.aperture(name)


def test_gmt_segments_pose_about_their_centres():
    """GMT's segments (the central disc, then the ellipses at 60°k) move as their own regions; the last one missing."""
    p = gorvel.SegmentPoses(du=[0.0, 0.1, 0, 0, 0, 0, 0], scale=[1.0, 1.0, 0.99, 1, 1, 1, 1],
                            missing=np.array([False] * 6 + [True]))
    posed = telescopes.segments("gmt", poses=p, spiders=False)
    plain = telescopes.segments("gmt", spiders=False)
    assert len(posed) == 6 and posed[0] == plain[0] and posed[3:] == plain[3:6]
    assert posed[1] == plain[1].shifted(0.1, 0.0)
    assert posed[2].area == pytest.approx(0.99 ** 2 * plain[2].area, rel=1e-13)
    umin, vmin, umax, vmax = posed[2].bounds
    pmin, qmin, pmax, qmax = plain[2].bounds
    assert (umin + umax, vmin + vmax) == pytest.approx((pmin + pmax, qmin + qmax), abs=1e-12)


def test_poses_index_the_layout_before_missing():
    """ELT's `missing` (indices into the 798) and the poses' flags drop the same segments."""
    flags = np.zeros(798, dtype=bool)
    flags[[5, 400]] = True
    by_flags = telescopes.aperture("elt", poses=gorvel.SegmentPoses(missing=flags))
    assert by_flags == telescopes.aperture("elt", missing=[5, 400])
    moved = np.zeros(798)
    moved[7] = 0.05
    one = telescopes.segments("elt", missing=[5], spiders=False, poses=gorvel.SegmentPoses(du=moved))
    plain = telescopes.segments("elt", missing=[5], spiders=False)
    assert len(one) == 797 and one[6] == plain[6].shifted(0.05, 0.0)
    assert [k for k, (a, b) in enumerate(zip(one, plain)) if a != b] == [6]


def test_layers_and_ids_follow_the_moved_segments():
    p_du = np.zeros(18)
    p_du[4] = 0.3
    poses = gorvel.SegmentPoses(du=p_du)
    segs = telescopes.segments("jwst", poses=poses, spiders=False)
    grid = gorvel.Grid.from_pitch((200, 200), 7.0 / 200)
    layers = gorvel.segment_layers(grid, segs)
    (rows, cols), values = layers[4]
    assert_same_bits(values, gorvel.coverage(grid, segs[4])[rows, cols])
    plain = gorvel.segment_layers(grid, telescopes.segments("jwst", spiders=False))
    assert cols.start > plain[4][0][1].start and rows == plain[4][0][0]
    ids = gorvel.segment_ids(grid, segs)
    umin, vmin, umax, vmax = segs[4].bounds
    assert umin - plain_bounds(4)[0] == pytest.approx(0.3, abs=1e-12)
    x, y = grid.to_grid(0.5 * (umin + umax), 0.5 * (vmin + vmax))
    assert ids[int(round(float(y))), int(round(float(x)))] == 4


def plain_bounds(k):
    return telescopes.segments("jwst", spiders=False)[k].bounds


# -- exact partitions -----------------------------------------------------------------------------------

@pytest.mark.parametrize("name", SEGMENTED)
@pytest.mark.parametrize("posed", [False, True])
def test_segment_layers_add_up_to_the_aperture(name, posed):
    poses = random_poses(COUNTS[name]) if posed else None
    if posed:
        # Small enough motions that no two segments overlap (the gaps are 2.5 mm and up).
        n = COUNTS[name]
        poses = gorvel.SegmentPoses(du=np.full(n, 1e-4), clocking=np.linspace(-1e-4, 1e-4, n), scale=0.999)
    whole = telescopes.aperture(name, poses=poses, rotation=0.2)
    parts = telescopes.segments(name, poses=poses, rotation=0.2)
    grid = grid_over(whole, 160).sheared(0.1)
    total = np.zeros(grid.shape)
    for (rows, cols), values in gorvel.segment_layers(grid, parts):
        total[rows, cols] += values
    assert np.abs(total - gorvel.coverage(grid, whole)).max() <= 1e-14


def test_segmented_pupil_segments_add_up_to_the_pupil():
    options = dict(missing=[0], spiders=3, spider_width=0.02, rotation=0.1)
    grid = gorvel.Grid.from_pitch((150, 150), 2.2 / 150)
    total = np.zeros(grid.shape)
    for (rows, cols), values in gorvel.segment_layers(grid, gorvel.segmented_pupil_segments(0.4, 2, 0.004, **options)):
        total[rows, cols] += values
    assert np.abs(total - gorvel.segmented_pupil(grid, 0.4, 2, 0.004, **options)).max() <= 1e-14


def test_segment_matrix_holds_the_layers():
    pytest.importorskip("scipy")
    parts = telescopes.segments("keck")
    grid = gorvel.Grid.from_pitch((120, 110), 11.5 / 110).window(slice(5, 105), slice(3, 103))
    matrix = gorvel.segment_matrix(grid, parts)
    assert matrix.shape == (100 * 100, 36)
    coverage = gorvel.coverage(grid, telescopes.keck())
    assert np.abs(matrix @ np.ones(36) - coverage.ravel()).max() <= 1e-14
    for k, ((rows, cols), values) in enumerate(gorvel.segment_layers(grid, parts)):
        column = np.zeros(grid.shape)
        column[rows, cols] = values
        assert_same_bits(matrix[:, [k]].toarray().reshape(grid.shape), column)


# -- mistakes ----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, error, words", [
    (dict(scale=[1.0, 0.0]), ValueError, "scale[1] must be positive"),
    (dict(scale=-1.0), ValueError, "scale must be positive"),
    (dict(du=[0.0, math.nan]), ValueError, "du[1] must be finite"),
    (dict(dv=[[0.0]]), ValueError, "dv must be a number or a 1-D array"),
    (dict(clocking="a"), TypeError, "clocking"),
    (dict(du=True), TypeError, "du must be a number"),
    (dict(missing=[0, 3]), TypeError, "missing must be True/False or an array of booleans"),
    (dict(reflectivity=[1.0, -0.1]), ValueError, "reflectivity[1] must be at least 0"),
])
def test_bad_poses_are_refused_by_name(kwargs, error, words):
    with pytest.raises(error) as caught:
        gorvel.SegmentPoses(**kwargs)
    assert words in str(caught.value)


@pytest.mark.parametrize("call, error, words", [
    (lambda: telescopes.elt(poses=gorvel.SegmentPoses(du=np.zeros(797))), ValueError,
     "poses.du must hold one value per segment (798), got 797"),
    (lambda: segments.hexagons(0.4, rings=1, poses=gorvel.SegmentPoses(missing=np.zeros(3, bool))), ValueError,
     "poses.missing must hold one value per segment (7)"),
    (lambda: gorvel.segmented_pupil_region(0.4, 1, 0.0, poses={"du": 1.0}), TypeError,
     "poses must be a gorvel.SegmentPoses"),
    (lambda: telescopes.segments("vlt"), ValueError, "'vlt' is not a segmented aperture"),
    (lambda: telescopes.segments("elt", colour=1), TypeError, "colour"),
])
def test_bad_pose_uses_are_refused_by_name(call, error, words):
    with pytest.raises(error) as caught:
        call()
    assert words in str(caught.value)


def test_clocking_in_degrees_warns():
    with pytest.warns(RuntimeWarning, match=r"clocking\[1\] = 30.0 looks like degrees: radians expected"):
        gorvel.SegmentPoses(clocking=[0.0, 30.0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        gorvel.SegmentPoses(clocking=[0.0, 0.01])


def test_poses_are_immutable_values():
    p = gorvel.SegmentPoses(du=[0.0, 1.0])
    with pytest.raises(AttributeError):
        p.du = np.zeros(2)
    with pytest.raises(ValueError):
        p.du[0] = 3.0
    assert p.count() == 2 and gorvel.SegmentPoses().count() is None
