"""Pupil helpers against an independent exact clip of every pixel's footprint (shapely, and mpmath at arcs)."""

import hashlib
import math
import os
import pickle
import subprocess
import sys
import warnings

import numpy as np
import pytest
import shapely
from shapely import affinity

import gorvel
from helpers import ROOT, assert_same_bits
from region_reference import disc, exact_coverage

SHEARED = np.array([[1.0, 0.12], [-0.05, 0.93]])
MIRRORED = np.array([[0.0, 1.0], [1.0, 0.0]])


def grid(size, field, jacobian=SHEARED, centre=(0.0, 0.0)):
    """A size x size grid over `field` shape-plane units, centred on `centre`."""
    j = np.asarray(jacobian, dtype=np.float64) * (field / size)
    origin = np.asarray(centre) - j @ [(size - 1) / 2, (size - 1) / 2]
    return gorvel.Grid((size, size), j, tuple(origin))


def image(size, field, jacobian=SHEARED, centre=(0.0, 0.0)):
    """The same image as an explicit record."""
    return grid(size, field, jacobian, centre).pixels()


def footprints(p):
    """Every pixel's footprint as a shapely polygon, and its area."""
    off = np.array([[-0.5, -0.5], [0.5, -0.5], [0.5, 0.5], [-0.5, 0.5]])
    u, v = p.u.ravel(), p.v.ravel()
    cu = u[:, None] + p.dudx.ravel()[:, None] * off[:, 0] + p.dudy.ravel()[:, None] * off[:, 1]
    cv = v[:, None] + p.dvdx.ravel()[:, None] * off[:, 0] + p.dvdy.ravel()[:, None] * off[:, 1]
    det = np.abs(p.dudx * p.dvdy - p.dudy * p.dvdx).ravel()
    return shapely.polygons(np.stack([cu, cv], axis=-1)), det


def clip_fraction(p, region):
    """Exact fraction of each footprint inside a shapely region (one region, or one per pixel)."""
    polys, det = footprints(p)
    return (shapely.area(shapely.intersection(polys, region)) / det).reshape(p.shape)


def arm(angle, width, offset=0.0, length=10.0, centre=(0.0, 0.0)):
    """An arm as documented: from half a width behind its foot point, outwards."""
    e = np.array([math.cos(angle), math.sin(angle)])
    foot = np.asarray(centre) + offset * np.array([e[1], -e[0]])
    body = shapely.box(-0.5 * width, -0.5 * width, length, 0.5 * width)
    body = affinity.rotate(body, angle, origin=(0, 0), use_radians=True)
    return affinity.translate(body, *foot)


def pupil_terms(centre, radius, obscuration, arms):
    """The annulus less the arms as exact terms: D_R - D_r - (A ∩ D_R) + (A ∩ D_r), the obscuration inside the rim."""
    terms = [(1, None, disc(centre, radius))]
    if obscuration:
        terms.append((-1, None, disc(centre, obscuration)))
    if arms:
        blocked = shapely.union_all(arms)
        terms.append((-1, blocked, disc(centre, radius)))
        if obscuration:
            terms.append((1, blocked, disc(centre, obscuration)))
    return terms


PUPILS = [
    # (name, jacobian, spiders, width, offset, obscuration)
    ("four radial arms", SHEARED, 4, 0.08, 0.0, 0.3),
    ("three arms at odd angles", MIRRORED, [0.3, 2.1, 4.0], 0.05, 0.0, 0.25),
    ("offset arms tangent to the obscuration", SHEARED, 4, 0.04, 0.28, 0.3),
    ("crossing arms, no obscuration", np.eye(2), [0.0, 0.5], 0.1, 0.1, 0.0),
    ("arms narrower than a pixel", SHEARED, 4, 0.006, 0.0, 0.3),
]


@pytest.mark.parametrize("name,jacobian,spiders,width,offset,obscuration", PUPILS, ids=[c[0] for c in PUPILS])
def test_obscured_pupil_is_the_exact_clip_at_every_junction(name, jacobian, spiders, width, offset, obscuration):
    centre, radius, rotation = (0.03, -0.02), 1.0, 0.2
    g = grid(72, 2.3, jacobian, centre)
    p = g.pixels()
    got = gorvel.obscured_pupil(g, radius, obscuration=obscuration, spiders=spiders, spider_width=width,
                                spider_offset=offset, centre=centre, rotation=rotation)
    angles = ([rotation + 2 * math.pi * k / spiders for k in range(spiders)] if isinstance(spiders, int)
              else [rotation + a for a in spiders])
    arms = [arm(a, width, offset, centre=centre) for a in angles]
    want = exact_coverage(g, pupil_terms(centre, radius, obscuration, arms))
    # Exact at the rims and where the arms meet them, as everywhere else.
    assert np.abs(got - want).max() <= 1e-12
    record = gorvel.obscured_pupil(p, radius, obscuration=obscuration, spiders=spiders, spider_width=width,
                                   spider_offset=offset, centre=centre, rotation=rotation, threads=1)
    assert np.abs(record - want).max() <= 1e-12
    window = gorvel.obscured_pupil(g.window(slice(10, 50), slice(3, 70)), radius, obscuration=obscuration,
                                   spiders=spiders, spider_width=width, spider_offset=offset, centre=centre,
                                   rotation=rotation, threads=3)
    assert_same_bits(window, got[10:50, 3:70])


def test_obscured_pupil_on_a_record_with_a_jacobian_per_pixel():
    rng = np.random.default_rng(5)
    base = image(64, 2.3)
    scale = rng.uniform(0.7, 1.4, base.shape)
    p = gorvel.Pixels(base.u + rng.uniform(-0.01, 0.01, base.shape), base.v, base.x, base.y,
                      base.dudx * scale, base.dudy, base.dvdx * scale[::-1], base.dvdy * scale)
    got = gorvel.obscured_pupil(p, 1.0, obscuration=0.3, spiders=[0.4, 2.0, 3.9], spider_width=0.06)
    arms = [arm(a, 0.06) for a in (0.4, 2.0, 3.9)]
    assert np.abs(got - exact_coverage(p, pupil_terms((0.0, 0.0), 1.0, 0.3, arms))).max() <= 1e-12


def test_obscured_pupil_area_is_the_annulus_less_the_arms():
    radius, obscuration, width = 1.0, 0.3, 0.05
    g = grid(160, 2.2)
    got = gorvel.obscured_pupil(g, radius, obscuration=obscuration, spiders=4, spider_width=width)
    h = width / 2

    def half_band(r):  # area of the band |o| <= h, t >= 0, inside the circle of radius r
        return h * math.sqrt(r * r - h * h) + r * r * math.asin(h / r)

    pixel = abs(np.linalg.det(g.jacobian))
    area = math.pi * (radius ** 2 - obscuration ** 2) - 4 * (half_band(radius) - half_band(obscuration))
    assert abs(got.sum() * pixel - area) <= 1e-12 * area
    assert 0.0 <= got.min() and got.max() <= 1.0


def test_arms_given_by_their_ends_or_by_a_point_and_an_angle():
    g = grid(64, 2.3, MIRRORED)
    ends = ((0.1, 0.2), (0.9, -0.3), 0.03)
    ray = ((-0.2, 0.1), 2.4, 0.02)
    got = gorvel.obscured_pupil(g, 1.0, obscuration=0.2, arms=[ends, ray], spiders=[0.0], spider_width=0.01)
    e = (math.cos(2.4), math.sin(2.4))
    blocked = [shapely.LineString([ends[0], ends[1]]).buffer(0.015, cap_style="flat"),
               shapely.LineString([ray[0], (ray[0][0] + 5 * e[0], ray[0][1] + 5 * e[1])]).buffer(0.01, cap_style="flat"),
               arm(0.0, 0.01)]
    assert np.abs(got - exact_coverage(g, pupil_terms((0.0, 0.0), 1.0, 0.2, blocked))).max() <= 1e-12


def test_region_forms_compose_further():
    g = grid(96, 2.5, SHEARED)
    segmented = gorvel.segmented_pupil_region(0.4, 2, 0.01, spiders=3, spider_width=0.02)
    assert_same_bits(gorvel.coverage(g, segmented), gorvel.segmented_pupil(g, 0.4, 2, 0.01, spiders=3,
                                                                              spider_width=0.02))
    obscured = segmented - gorvel.Disc(0.25)
    segs = shapely.union_all([shapely.Polygon(s.vertices) for s in gorvel.hex_segments(0.4, 2, 0.01)])
    cut = segs.difference(shapely.union_all([arm(2 * math.pi * k / 3, 0.02) for k in range(3)]))
    want = exact_coverage(g, [(1, cut, None), (-1, cut, disc((0, 0), 0.25))])
    assert np.abs(gorvel.coverage(g, obscured) - want).max() <= 1e-12
    pupil = gorvel.obscured_pupil_region(1.0, obscuration=0.3, spiders=4, spider_width=0.03)
    assert_same_bits(gorvel.coverage(g, pupil), gorvel.obscured_pupil(g, 1.0, obscuration=0.3, spiders=4,
                                                                        spider_width=0.03))


SEGMENTED = [
    # (name, gap, missing, spiders, width): pieces that touch go to separate passes
    ("gaps, arms, missing segments", 0.01, [0, 11], 3, 0.03),
    ("no gaps: segments touch", 0.0, [], 0, 0.0),
    ("arms meeting on the central segment", 0.004, [], [0.0, 1.0, 2.5], [0.02, 0.05, 0.03]),
]


@pytest.mark.parametrize("name,gap,missing,spiders,width", SEGMENTED, ids=[c[0] for c in SEGMENTED])
def test_segmented_pupil_is_exact(name, gap, missing, spiders, width):
    f, centre = 0.4, (0.01, 0.02)
    g = grid(96, 2.5, SHEARED, centre)
    p = g.pixels()
    kwargs = dict(missing=missing, centre=centre, rotation=0.1)
    segs = gorvel.hex_segments(f, 2, gap, **kwargs)
    assert [s.id for s in segs] == [k for k in range(19) if k not in missing]
    got = gorvel.segmented_pupil(g, f, 2, gap, spiders=spiders, spider_width=width, **kwargs)
    region = shapely.union_all([shapely.Polygon(s.vertices) for s in segs])
    angles = [0.1 + 2 * math.pi * k / spiders for k in range(spiders)] if isinstance(spiders, int) else \
        [0.1 + a for a in spiders]
    widths = np.broadcast_to(width, len(angles))
    if angles:
        region = shapely.difference(region, shapely.union_all([arm(a, w, centre=centre)
                                                               for a, w in zip(angles, widths)]))
    assert np.abs(got - clip_fraction(p, region)).max() <= 1e-12
    pixel = abs(np.linalg.det(g.jacobian))
    assert abs(got.sum() * pixel - region.area) <= 1e-12 * region.area
    record = gorvel.segmented_pupil(p, f, 2, gap, spiders=spiders, spider_width=width, **kwargs)
    assert np.abs(record - got).max() <= 1e-12
    window = gorvel.segmented_pupil(g.window(slice(7, 90), slice(20, 61)), f, 2, gap, spiders=spiders,
                                    spider_width=width, threads=2, **kwargs)
    assert_same_bits(window, got[7:90, 20:61])


def test_segmented_pupil_area_is_the_hexagons_area():
    g = grid(128, 2.5)
    got = gorvel.segmented_pupil(g, 0.4, 2, 0.004, missing=[0])
    hexagon = math.sqrt(3) / 2 * 0.4 ** 2
    assert abs(got.sum() * abs(np.linalg.det(g.jacobian)) - 18 * hexagon) <= 1e-12 * 18 * hexagon
    # A record of the same image: each footprint its own parallelogram, same area.
    record = gorvel.segmented_pupil(g.pixels(), 0.4, 2, 0.004, missing=[0])
    assert abs(record.sum() - got.sum()) <= 1e-12 * got.sum()


def test_segments_neighbours_and_gaps():
    f, gap = 0.4, 0.004
    segs = gorvel.hex_segments(f, 2, gap)
    assert len(segs) == 19 and [s.ring for s in segs] == [0] + [1] * 6 + [2] * 12
    polys = [shapely.Polygon(s.vertices) for s in segs]
    gaps = [a.distance(b) for i, a in enumerate(polys) for b in polys[i + 1:]]
    # Neighbours sit exactly one gap apart; every pair is at least one gap apart.
    assert min(gaps) == pytest.approx(gap, abs=1e-15)
    assert sum(abs(g - gap) < 1e-12 for g in gaps) == 42
    first = segs[1].centre
    assert math.atan2(first[1], first[0]) == pytest.approx(math.pi / 6)


def test_segment_masks_and_ids():
    p = image(64, 1.6)
    segs = gorvel.hex_segments(0.4, 1, 0.02)
    ids = gorvel.segment_ids(p, segs)
    one = gorvel.segmented_pupil(p, 0.4, 1, 0.02, segments=[3])
    everything = gorvel.segmented_pupil(p, 0.4, 1, 0.02)
    masks = [gorvel.segmented_pupil(p, 0.4, 1, 0.02, segments=[s.id]) for s in segs]
    np.testing.assert_allclose(sum(masks), everything, rtol=0, atol=1e-14)
    assert np.array_equal(one, masks[3])
    stacked = np.stack(masks)
    expect = np.where(stacked.max(axis=0) > 0, stacked.argmax(axis=0), -1)
    assert np.array_equal(ids, expect)
    assert ids.dtype == np.int32 and set(np.unique(ids)) == set(range(-1, 7))


def argmax_ids(target, regions, names):
    """The map from full coverages: the largest above zero, the first listed among equals."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # a disc off the grid
        stacked = np.stack([gorvel.coverage(target, r) for r in regions])
    return np.where(stacked.max(axis=0) > 0, np.asarray(names)[stacked.argmax(axis=0)], -1)


HEXES = gorvel.hex_segments(0.4, 2, 0.02, missing=[0, 9], rotation=0.1)
DISCS = [gorvel.Disc(0.5, (0.2, 0.0)), gorvel.Disc(0.5, (0.2, 0.0)), gorvel.Disc(0.5, (-0.3, 0.1)),
         gorvel.Disc(0.2, (0.9, 0.8)), gorvel.Disc(0.1, (40.0, 0.0))]


@pytest.mark.parametrize("target", [grid(48, 2.0), grid(45, 2.4, MIRRORED).window(slice(3, 40), slice(5, 45)),
                                    image(20, 1.8)], ids=["sheared", "window", "record"])
@pytest.mark.parametrize("segments, names", [
    (HEXES, [s.id for s in HEXES]),                  # Segments: the map holds their ids
    (HEXES[::-1], [s.id for s in HEXES[::-1]]),      # in any order
    ([s.region() for s in HEXES], list(range(len(HEXES)))),   # regions: their indices
    (DISCS, list(range(len(DISCS)))),                # two equal discs: the first wins; one off the grid
    ([], []),
], ids=["segments", "reversed", "regions", "ties", "none"])
def test_segment_ids_are_the_largest_coverage(target, segments, names):
    ids = gorvel.segment_ids(target, segments, threads=3)
    assert ids.dtype == np.int32 and ids.shape == target.shape
    want = argmax_ids(target, [getattr(s, "region", lambda: s)() for s in segments], names) if segments else -1
    np.testing.assert_array_equal(ids, np.broadcast_to(want, target.shape))


def test_segment_ids_do_not_depend_on_the_bands_or_threads(monkeypatch):
    from gorvel.regions import layers

    g = grid(60, 1.8)
    whole = gorvel.segment_ids(g, HEXES, threads=1)
    # Bands of 7 rows: every segment is cut across several.
    monkeypatch.setattr(layers, "_BAND_ROWS", 7)
    np.testing.assert_array_equal(gorvel.segment_ids(g, HEXES, threads=16), whole)
    np.testing.assert_array_equal(whole, argmax_ids(g, [s.region() for s in HEXES], [s.id for s in HEXES]))


@pytest.mark.parametrize("vertices", [
    gorvel.hex_segments(0.2, 1, 0.005)[3].vertices,
    np.array([(0.0, -0.0), (0.5, 0.0), (0.0, 0.4), (0.0, -0.0)]),    # closed, a signed zero
    np.array([(5e-324, 0.0), (1.0, 1e-310), (0.0, 1.0)]),             # subnormals
    np.array([[(0, 0), (2, 0), (0, 2)], [(0.5, 0.5), (1, 0.5), (0.5, 1)]], dtype=np.float64),  # two rings
    np.asfortranarray([(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]),
    [(-0.5, -0.5), (0.2, -0.5), (0.2, 0.1)],
    np.array([(0, 0), (3, 0), (0, 3)], dtype=np.int64),
])
def test_a_segments_region_is_the_polygon_of_its_vertices(vertices):
    seg = gorvel.Segment(1, 1, (0.0, 0.0), vertices)
    want = gorvel.Polygon(vertices).program()
    for _ in range(2):  # made, then kept
        got = seg.region().program()
        assert [a.tobytes() for a in got] == [a.tobytes() for a in want]


def test_a_segments_region_follows_its_vertices():
    seg = gorvel.hex_segments(0.2, 1, 0.005)[2]
    before = seg.region()
    seg.vertices[0] += 0.01
    assert seg.region() == gorvel.Polygon(seg.vertices) != before
    seg.vertices[1] = np.nan
    for _ in range(2):  # a mistake is never kept
        with pytest.raises(ValueError, match="rings holds a vertex that is not finite"):
            seg.region()


def test_one_segment_ids():
    from gorvel import segments

    assert segments.segment_ids is gorvel.segment_ids and segments.Segment is gorvel.Segment


def best_segment(target, segs):
    """The id of the segment with the largest coverage of each pixel (the first on a tie), from one mask each."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # a segment off the image
        masks = np.stack([np.zeros(target.shape)] + [gorvel.coverage(target, s.region()) for s in segs])
    return np.array([-1] + [s.id for s in segs])[masks.argmax(axis=0)]


@pytest.mark.parametrize("target,segs", [
    (grid(16, 1.6, np.eye(2)), gorvel.hex_segments(0.2, 1, 0.005)),
    (grid(37, 1.2), gorvel.hex_segments(0.1, 2, 0.001, missing=[0, 3], rotation=0.3)),
    (grid(40, 1.6, MIRRORED).window(slice(5, 31), slice(12, 40)), gorvel.hex_segments(0.4, 1, 0.0)),
    (grid(16, 1.6), gorvel.hex_segments(0.2, 1, 0.0, centre=(5.0, 0.0))),  # every segment off the grid
    (grid(16, 1.6), gorvel.hex_segments(0.2, 1, 0.0)[4:5]),
    (grid(16, 1.6), []),
    # Vertices as a caller may give them: a closed ring, a list, mixed sizes.
    (grid(24, 1.6), [gorvel.Segment(3, 1, (0.0, 0.0), np.array([(0, 0), (0.5, 0), (0, 0.4), (0, 0)])),
                     gorvel.Segment(8, 1, (0.0, 0.0), [(-0.5, -0.5), (0.2, -0.5), (0.2, 0.1), (-0.5, 0.1)])]),
])
def test_segment_ids_are_the_best_of_the_masks_on_grids_and_records(target, segs):
    # A record's coverage may differ from a grid's in the last bits: each is compared with its own masks.
    for image in (target, target.pixels()):
        ids = gorvel.segment_ids(image, segs, threads=3)
        assert ids.dtype == np.int32 and ids.shape == target.shape
        assert np.array_equal(ids, best_segment(image, segs))


def test_band_and_regular_polygon():
    p = image(64, 2.0, MIRRORED)
    got = gorvel.band(p, (-0.7, -0.2), (0.5, 0.6), 0.37)
    want = clip_fraction(p, shapely.LineString([(-0.7, -0.2), (0.5, 0.6)]).buffer(0.185, cap_style="flat"))
    assert np.abs(got - want).max() <= 1e-12
    hexagon = gorvel.regular_polygon(p, 6, 0.8, centre=(0.1, 0.0), rotation=0.3)
    corners = [(0.1 + 0.8 * math.cos(0.3 + k * math.pi / 3), 0.8 * math.sin(0.3 + k * math.pi / 3)) for k in range(6)]
    assert np.abs(hexagon - clip_fraction(p, shapely.Polygon(corners))).max() <= 1e-12
    out = np.full(p.shape, 7.0)
    assert gorvel.band(p, (5, 5), (6, 6), 0.1, out=out) is out and not out.any()


P = image(8, 2.0)
BAD = [
    (lambda: gorvel.obscured_pupil(np.zeros((4, 4)), 1.0), TypeError, "target"),
    (lambda: gorvel.obscured_pupil(P, -1.0), ValueError, "radius"),
    (lambda: gorvel.obscured_pupil(P, float("nan")), ValueError, "radius"),
    (lambda: gorvel.obscured_pupil(P, "1"), TypeError, "radius"),
    (lambda: gorvel.obscured_pupil(P, 1.0, obscuration=1.0), ValueError, "obscuration"),
    (lambda: gorvel.obscured_pupil(P, 1.0, obscuration=-0.1), ValueError, "obscuration"),
    (lambda: gorvel.obscured_pupil(P, 1.0, spiders=-1), ValueError, "spiders"),
    (lambda: gorvel.obscured_pupil(P, 1.0, spiders=3.5), TypeError, "spiders"),
    (lambda: gorvel.obscured_pupil(P, 1.0, spiders=[0.0, float("inf")], spider_width=0.1), ValueError, "spiders[1]"),
    (lambda: gorvel.obscured_pupil(P, 1.0, spiders=4), ValueError, "spider_width"),
    (lambda: gorvel.obscured_pupil(P, 1.0, spiders=4, spider_width=[0.1, 0.1]), ValueError, "spider_width"),
    (lambda: gorvel.obscured_pupil(P, 1.0, spiders=2, spider_width=0.1, spider_offset=[0, "a"]), TypeError,
     "spider_offset[1]"),
    (lambda: gorvel.obscured_pupil(P, 1.0, centre=(0.0,)), ValueError, "centre"),
    (lambda: gorvel.obscured_pupil(P, 1.0, rotation=float("nan")), ValueError, "rotation"),
    (lambda: gorvel.obscured_pupil(P, 1.0, threads=0), ValueError, "threads"),
    (lambda: gorvel.obscured_pupil(P, 1.0, out=np.zeros((8, 8), np.float32)), TypeError, "out"),
    (lambda: gorvel.hex_segments(0.0, 1, 0.0), ValueError, "flat_to_flat"),
    (lambda: gorvel.hex_segments(0.4, -1, 0.0), ValueError, "rings"),
    (lambda: gorvel.hex_segments(0.4, 1.0, 0.0), TypeError, "rings"),
    (lambda: gorvel.hex_segments(0.4, 10**6, 0.0), ValueError, "rings"),
    (lambda: gorvel.hex_segments(0.4, 1, -0.01), ValueError, "gap"),
    (lambda: gorvel.hex_segments(0.4, 1, 0.0, missing=[7]), ValueError, "missing[0]"),
    (lambda: gorvel.hex_segments(0.4, 1, 0.0, missing=3), TypeError, "missing"),
    (lambda: gorvel.hex_segments(0.4, 1, 0.0, missing=[1, 2.0]), TypeError, "missing[1]"),
    (lambda: gorvel.segmented_pupil(P, 0.4, 1, 0.0, segments="12"), TypeError, "segments"),
    (lambda: gorvel.segmented_pupil(P, 0.4, 1, 0.0, missing=[2], segments=[2]), ValueError, "segments[0]"),
    (lambda: gorvel.segment_ids(P, [1, 2]), TypeError, "segments[0]"),
    (lambda: gorvel.segment_ids(P, [gorvel.Disc(1.0), 2]), TypeError, "segments[1]"),
    (lambda: gorvel.segment_ids(P, [HEXES[0], gorvel.Disc(1.0)]), TypeError, "segments mixes"),
    (lambda: gorvel.segment_ids(P, {gorvel.Disc(1.0)}), TypeError, "segments"),
    (lambda: gorvel.segment_ids(np.zeros((4, 4)), HEXES), TypeError, "target"),
    (lambda: gorvel.segment_ids(P, HEXES, threads=0), ValueError, "threads"),
    (lambda: gorvel.segment_ids(grid(8, 2.0), [gorvel.Disc(1.0), gorvel.Disc(1e300)]), ValueError, "segments[1]"),
    (lambda: gorvel.band(P, (0, 0), (0, 0), 0.1), ValueError, "end"),
    (lambda: gorvel.band(P, (0, 0), (1, 0), 0.0), ValueError, "width"),
    (lambda: gorvel.band(P, (0, 0), 1.0, 0.1), TypeError, "end"),
    (lambda: gorvel.regular_polygon(P, 2, 1.0), ValueError, "sides"),
    (lambda: gorvel.regular_polygon(P, 5, float("inf")), ValueError, "radius"),
    (lambda: gorvel.obscured_pupil(P, 1.0, spiders={0.0, 1.0}, spider_width=0.1), TypeError, "spiders"),
    (lambda: gorvel.obscured_pupil(P, 1.0, spiders=2, spider_width={0.1, 0.2}), TypeError, "spider_width"),
    (lambda: gorvel.obscured_pupil(P, 1.0, centre={0.0, 1.0}), TypeError, "centre"),
    (lambda: gorvel.obscured_pupil(P, 1.0, centre=(1e16, 0.0)), None, None),
    (lambda: gorvel.obscured_pupil(P, 1.0, arms=[((0, 0), (1, 1))]), ValueError, "arms[0]"),
    (lambda: gorvel.obscured_pupil(P, 1.0, arms=[((0, 0), (0, 0), 0.1)]), ValueError, "arms[0][1]"),
    (lambda: gorvel.obscured_pupil(P, 1.0, arms=[((0, 0), float("nan"), 0.1)]), ValueError, "arms[0][1]"),
    (lambda: gorvel.obscured_pupil(P, 1.0, arms=[((0, 0), 1.0, 0.0)]), ValueError, "arms[0][2]"),
    (lambda: gorvel.obscured_pupil(P, 1.0, arms={1: 2}), TypeError, "arms"),
    (lambda: gorvel.segmented_pupil(P, 0.4, 1, 0.0, segments={1, 2}), TypeError, "segments"),
    (lambda: gorvel.hex_segments(0.4, 1, 0.0, missing={1}), TypeError, "missing"),
    (lambda: gorvel.segmented_pupil(P, 0.4, 1, 0.0, segments=[2**40]), ValueError, "segments[0]"),
    # An arm's end or a hexagon's corner beyond float range, as the band or the polygon refuses it.
    (lambda: gorvel.obscured_pupil_region(1e308, spiders=1, spider_width=0.01), ValueError, "end[0] must be finite"),
    (lambda: gorvel.segmented_pupil_region(1.5e308, 1, 0.0, segments=[0, 3]), ValueError,
     "rings[1] holds a vertex that is not finite"),
]


# The helpers' regions as their public constructors built them, node by node: sha256 of the
# program's ops then values bytes, first 16 hex digits.  A faster builder keeps them bit for bit.
HELPER_PROGRAMS = [
    ("obscured_pupil_region", dict(radius=0.7, obscuration=0.2, spiders=4, spider_width=0.02), "34d932d51ad0cb71"),
    ("obscured_pupil_region", dict(radius=1.0), "cb2025dcf20e0390"),
    ("obscured_pupil_region", dict(radius=1.0, obscuration=0.3), "c0cf150f4fbcd20c"),
    ("obscured_pupil_region", dict(radius=1.3, obscuration=0.4, spiders=3, spider_width=0.05, spider_offset=0.1,
                                   centre=(0.2, -0.1), rotation=0.3), "c940555262c02e65"),
    ("obscured_pupil_region", dict(radius=2, obscuration=0, spiders=[0.0, 2.0, -1.5], spider_width=[0.01, 0.02, 0.03],
                                   spider_offset=[-0.0, 0.05, -0.2], rotation=-0.0), "0aa90a2a6aa62b6c"),
    ("obscured_pupil_region", dict(radius=1.0, spiders=6, spider_width=0.01, spider_offset=-0.03, centre=(-0.0, 0.0),
                                   rotation=7.0), "c09c5358ee9f08d6"),
    ("obscured_pupil_region", dict(radius=1.0, obscuration=0.1, arms=[((0.0, 0.0), (1.0, 1.0), 0.02),
                                                                      ((0.1, -0.2), 2.5, 0.03)]), "c027267102740f93"),
    ("obscured_pupil_region", dict(radius=1e300, obscuration=1e299, spiders=2, spider_width=1e290),
     "84ac5af5d77602eb"),
    ("obscured_pupil_region", dict(radius=0.5, spiders=1, spider_width=5e-324, spider_offset=1e-300),
     "1425ffba86146d44"),
    ("segmented_pupil_region", dict(flat_to_flat=0.2, rings=1, gap=0.005, spiders=3, spider_width=0.01),
     "2499e54298f9a0a4"),
    ("segmented_pupil_region", dict(flat_to_flat=1.0, rings=0, gap=0.0), "8d20d6e98f77f0b7"),
    ("segmented_pupil_region", dict(flat_to_flat=0.3, rings=2, gap=0.01, missing=[0, 5, 18], rotation=0.2,
                                    centre=(0.1, -0.3)), "d1b03e210d86c163"),
    ("segmented_pupil_region", dict(flat_to_flat=0.3, rings=3, gap=0.0, segments=[1, 7, 30], spiders=[0.1, 1.2],
                                    spider_width=[0.01, 0.02], spider_offset=0.03, arms=[((0.0, 0.0), 0.7, 0.02)]),
     "7cdce8365e15da1e"),
    ("segmented_pupil_region", dict(flat_to_flat=1.0, rings=1, gap=0.1, segments=[]), "23d7f42b1cdc1f0d"),
    ("segmented_pupil_region", dict(flat_to_flat=0.1, rings=4, gap=0.002, spiders=4, spider_width=0.004,
                                    rotation=-0.0, centre=(-0.0, -0.0)), "0db722c9881cb667"),
    # Corners that overflow to inf, and hexagons of one point (each ring closed on itself).
    ("segmented_pupil_region", dict(flat_to_flat=1e308, rings=1, gap=0.0), "b481f2a7348a07d0"),
    ("segmented_pupil_region", dict(flat_to_flat=5e-324, rings=1, gap=0.0), "b8e930a037e948c0"),
]
# The vertices of hex_segments, all segments' bytes in order, as above.
HEX_VERTICES = [
    (dict(flat_to_flat=0.2, rings=1, gap=0.005), "79589c429fb8158c"),
    (dict(flat_to_flat=0.3, rings=2, gap=0.01, rotation=0.2, centre=(0.1, -0.3)), "52fc78a1ff3ef27b"),
    (dict(flat_to_flat=0.1, rings=4, gap=0.002, rotation=-0.0, centre=(-0.0, -0.0)), "3d873f2430bab559"),
    (dict(flat_to_flat=0.3, rings=5, gap=0.01, missing=[0, 40], centre=(1.5, -2.25), rotation=2.0),
     "f7949cb809bb7060"),
    (dict(flat_to_flat=1.0, rings=2, gap=0.0, rotation=-3.0), "9e0c1e74a5fd8fa9"),
    (dict(flat_to_flat=1e308, rings=1, gap=0.0), "ec27b950ab11c5e7"),
    (dict(flat_to_flat=5e-324, rings=1, gap=0.0), "cb5687565ed0ff0c"),
]


# Arguments that each kind of node the helpers make would accept, to build it again over itself.
REINIT = {gorvel.Disc: (2.0,), gorvel.Band: ((0.0, 0.0), (1.0, 0.0), 1.0), gorvel.Polygon: ([(0, 0), (1, 0), (0, 1)],),
          gorvel.regions.Shifted: (gorvel.Disc(1.0), 0.0, 0.0),
          gorvel.regions.Rotated: (gorvel.Disc(1.0), 0.0, (0.0, 0.0)), gorvel.regions.Union: (gorvel.Disc(1.0),),
          gorvel.regions.Difference: (gorvel.Disc(1.0), gorvel.Disc(0.5)), gorvel.regions.Empty: ()}


def digest(*arrays):
    return hashlib.sha256(b"".join(a.tobytes() for a in arrays)).hexdigest()[:16]


def nodes(region):
    stack = [region]
    while stack:
        node = stack.pop()
        yield node
        stack.extend(node._kids)


@pytest.mark.parametrize("helper, arguments, want", HELPER_PROGRAMS, ids=[str(k) for k in range(len(HELPER_PROGRAMS))])
def test_helper_regions_keep_their_programs_bit_for_bit(helper, arguments, want):
    with warnings.catch_warnings(), np.errstate(all="raise"):
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", ".*radians expected", RuntimeWarning)  # turns beyond 2π on purpose
        region = getattr(gorvel, helper)(**arguments)
    ops, values = region.program()
    assert digest(ops, values) == want
    # The same region made again by the public constructors, from its program.
    again = gorvel.regions.from_program(ops, values)
    assert again == region and hash(again) == hash(region) and repr(again) == repr(region)
    assert pickle.loads(pickle.dumps(region)) == region
    for node in nodes(region):
        assert type(node) in REINIT
        with pytest.raises(AttributeError):
            node._kids = ()
        with pytest.raises(AttributeError, match="immutable"):
            node.__init__(*REINIT[type(node)])


@pytest.mark.parametrize("arguments, want", HEX_VERTICES, ids=[str(k) for k in range(len(HEX_VERTICES))])
def test_hexagon_vertices_keep_their_bits(arguments, want):
    with warnings.catch_warnings(), np.errstate(all="raise"):
        warnings.simplefilter("error")
        segments = gorvel.hex_segments(**arguments)
    assert digest(*(s.vertices for s in segments)) == want


def reference_layout(f, n, g, missing=(), centre=(0.0, 0.0), rotation=0.0):
    """hex_segments' ids, rings, centres and (segments, 6, 2) vertices, stated in Python and numpy."""
    cu, cv = centre
    pitch = f + g
    step = [(pitch * math.cos(a), pitch * math.sin(a))
            for a in [rotation + math.pi / 6 + k * math.pi / 3 for k in range(6)]]
    centres = [(0, 0.0, 0.0)]
    for ring in range(1, n + 1):
        for side in range(6):
            u, v = ring * step[side][0], ring * step[side][1]
            walk = step[(side + 2) % 6]
            for k in range(ring):
                centres.append((ring, u + k * walk[0], v + k * walk[1]))
    corner = f / math.sqrt(3.0)
    offsets = [(corner * math.cos(a), corner * math.sin(a)) for a in [rotation + k * math.pi / 3 for k in range(6)]]
    kept = [(sid, ring, (cu + u, cv + v)) for sid, (ring, u, v) in enumerate(centres) if sid not in set(missing)]
    with np.errstate(all="ignore"):
        block = np.array([c for _, _, c in kept], dtype=np.float64).reshape(-1, 1, 2) + np.array(offsets)
    return kept, block


RNG_TURNS = np.random.default_rng(7).uniform(-40.0, 40.0, 6).tolist()
# (flat_to_flat, rings, gap, missing, centre, rotation): turns of every size and sign, no gap, subnormal and
# huge segments, sums that overflow to inf (and pitch * cos = inf, so that 0 * inf makes NaN centres), -0.0.
LAYOUTS = [
    (0.2, 1, 0.005, (), (0.0, 0.0), 0.0),
    (0.3, 3, 0.01, (0, 5, 18, 36), (0.1, -0.3), 0.2),
    (1.0, 2, 0.0, (), (-0.0, -0.0), -0.0),
    (0.1, 6, 0.002, (126, 1, 60), (-0.0, 0.0), -3.0),
    (1e308, 2, 0.0, (), (0.0, 0.0), 0.0),
    (1e308, 2, 1e308, (3,), (0.0, -0.0), 0.5),
    (1e200, 3, 1e199, (), (1e308, -1e308), 1.0),
    (5e-324, 2, 0.0, (), (0.0, 0.0), 0.0),
    (1e-310, 2, 3e-320, (0,), (-0.0, 1e-315), -1.0),
    (0.4, 0, 0.0, (), (2.5, -7.0), 1e300),
    (0.4, 0, 0.0, (0,), (0.0, 0.0), 0.0),
    (2.0, 4, 0.5, tuple(range(0, 61, 2)), (3.0, 4.0), 1e10),
    (7.5, 5, 1e-17, (), (1e16, -1e-16), math.pi / 6),
    (1e-15, 1, 1e3, (), (0.0, 0.0), 0.0),  # ring 1's hexagons round to one point, the central one does not
] + [(0.3, 2, 0.01, (4,), (0.01 * k, -0.02 * k), t) for k, t in enumerate(RNG_TURNS)]


@pytest.mark.filterwarnings("ignore:.*radians expected:RuntimeWarning")  # the reference turns beyond 2π on purpose
@pytest.mark.parametrize("f, n, g, missing, centre, rotation", LAYOUTS, ids=[str(k) for k in range(len(LAYOUTS))])
def test_hex_layout_is_the_python_statement_bit_for_bit(f, n, g, missing, centre, rotation):
    kept, block = reference_layout(f, n, g, missing, centre, rotation)
    with warnings.catch_warnings(), np.errstate(all="raise"):
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", ".*radians expected", RuntimeWarning)  # turns beyond 2π on purpose
        segments = gorvel.hex_segments(f, n, g, missing=missing, centre=centre, rotation=rotation)
    assert [(s.id, s.ring) for s in segments] == [(sid, ring) for sid, ring, _ in kept]
    assert all(type(s.id) is int and type(s.ring) is int and type(s.centre) is tuple for s in segments)
    assert_same_bits([s.centre for s in segments], [c for _, _, c in kept])
    assert all(type(c) is float for s in segments for c in s.centre)
    assert_same_bits(np.array([s.vertices for s in segments]).reshape(-1, 6, 2), block)
    # The region's hexagons are the same vertices, each closed ring opened as Polygon opens it.
    if kept and np.isfinite(block).all():
        region = gorvel.segmented_pupil_region(f, n, g, missing=missing, centre=centre, rotation=rotation)
        polygon = gorvel.Polygon(block)
        assert region == polygon
        for got, want in zip(region.program(), polygon.program()):
            assert_same_bits(got, want)


def reference_hex_sites(n):
    """segments.hex_sites stated in Python: (ring, i, j) in id order."""
    if n > 1000:
        raise ValueError(f"rings must be at most 1000, got {n}")
    steps = ((1, 0), (0, 1), (-1, 1), (-1, 0), (0, -1), (1, -1))
    sites = [(0, 0, 0)]
    for ring in range(1, n + 1):
        for side in range(6):
            i, j = ring * steps[side][0], ring * steps[side][1]
            wi, wj = steps[(side + 2) % 6]
            sites.extend((ring, i + k * wi, j + k * wj) for k in range(ring))
    return sites


def reference_hexagons(f, g, outer=None, inner=0.0, rings=None, missing=(), centre=(0.0, 0.0), rotation=0.0):
    """segments.hexagons stated in Python and the public region constructors (arguments as checked)."""
    pitch = f + g
    if rings is None and not math.isfinite(outer / (pitch * math.sqrt(3.0) / 2.0)):
        raise ValueError(f"outer = {outer!r} reaches more than 1000 rings of segments {f!r} across (gap {g!r})")
    n = int(math.ceil(outer / (pitch * math.sqrt(3.0) / 2.0))) + 1 if rings is None else rings
    try:
        lo = (inner / pitch) ** 2
        hi = None if outer is None else (outer / pitch) ** 2
    except OverflowError:
        raise ValueError(f"inner = {inner!r} and outer = {math.nan if outer is None else outer!r} are too far out "
                         f"for segments {f!r} across (gap {g!r}): the lattice's squared distances overflow") from None
    ex = pitch * (math.sqrt(3.0) / 2.0)
    hexagon = gorvel.RegularPolygon(6, f / math.sqrt(3.0))
    kept = []
    for sid, (ring, i, j) in enumerate(reference_hex_sites(n)):
        norm = i * i + i * j + j * j
        if sid in set(missing) or norm < lo or (hi is not None and norm > hi):
            continue
        region = hexagon.shifted(i * ex, (0.5 * i + j) * pitch)
        if rotation != 0.0:
            region = region.rotated(rotation)
        if centre != (0.0, 0.0):
            region = region.shifted(*centre)
        kept.append(region)
    return kept


# hexagons' arguments: annuli of centres and whole rings, missing sites, turns, centres, -0.0, limits exactly on a
# lattice distance, huge and tiny segments, sums that overflow (pitch = inf makes 0 * inf a NaN shift, refused).
HEXAGONS = [
    dict(f=1.5588, g=0.003, rings=3, missing=[0]),
    dict(f=1.2471, g=0.0025, inner=2.0, outer=14.5),
    dict(f=1.2517, g=0.004, inner=4.0, outer=18.98, rotation=0.3, centre=(1.0, -2.0)),
    dict(f=1.0, g=0.0, outer=math.sqrt(3.0), inner=1.0),
    dict(f=1.0, g=0.0, outer=3.0, rings=1),
    dict(f=0.3, g=0.01, rings=4, missing=[5, 18, 60], rotation=-0.0, centre=(-0.0, 0.0)),
    dict(f=0.3, g=0.01, rings=2, rotation=-2.5, centre=(-0.0, -0.0), inner=-0.0),
    dict(f=0.7, g=0.0, outer=0.0),
    dict(f=2.0, g=0.5, rings=0, centre=(3.0, 4.0), rotation=1e10),
    dict(f=1e300, g=1e299, rings=2, outer=1e301),
    dict(f=1e308, g=0.0, rings=1),
    dict(f=5e-324, g=0.0, rings=2),
    dict(f=1e-310, g=3e-320, rings=1, inner=1e-320, outer=1e-309),
    dict(f=7.5, g=1e-17, outer=40.0, centre=(1e16, -1e-16), rotation=math.pi / 6),
    dict(f=1e308, g=1e308, rings=1),  # pitch inf: the centre's shift is 0 * inf
    dict(f=1e-300, g=0.0, rings=1, inner=1e-100),  # (inner / pitch) ** 2 overflows
    dict(f=1e-300, g=0.0, rings=1, outer=1e-100),
    dict(f=1e-300, g=0.0, outer=1e10),  # rings to reach outer: inf
    dict(f=1e-3, g=0.0, outer=10.0),  # more than 1000 rings
]


def outcome(call):
    try:
        return call()
    except Exception as error:  # the same error, of the same type, as the reference
        return type(error), str(error)


@pytest.mark.filterwarnings("ignore:.*radians expected:RuntimeWarning")  # the reference turns beyond 2π on purpose
@pytest.mark.parametrize("arguments", HEXAGONS, ids=[str(k) for k in range(len(HEXAGONS))])
def test_hexagons_are_the_python_statement_bit_for_bit(arguments):
    keywords = {k: v for k, v in arguments.items() if k not in ("f", "g")}
    want = outcome(lambda: reference_hexagons(arguments["f"], arguments["g"], **keywords))
    with warnings.catch_warnings(), np.errstate(all="raise"):
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", ".*radians expected", RuntimeWarning)  # turns beyond 2π on purpose
        got = outcome(lambda: gorvel.segments.hexagons(arguments["f"], arguments["g"], **keywords))
    if type(want) is tuple:
        assert got == want
        return
    assert len(got) == len(want) and got == want
    for a, b in zip(got, want):
        for x, y in zip(a.program(), b.program()):
            assert_same_bits(x, y)


def test_hex_sites_are_the_python_statement():
    for n in (0, 1, 2, 5, 17):
        assert gorvel.segments.hex_sites(n) == reference_hex_sites(n)
    assert all(type(x) is int for site in gorvel.segments.hex_sites(3) for x in site)


@pytest.mark.parametrize("call,error,name", BAD)
def test_bad_arguments_are_refused_by_name(call, error, name):
    if error is None:  # a huge but valid argument: no error, values in [0, 1]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            got = call()
        assert np.all((got >= 0) & (got <= 1))
        return
    # Outside the f-string: a backslash in its expression needs Python 3.12.
    pattern = name.replace("[", r"\[").replace("]", r"\]")
    with pytest.raises(error, match=f"^{pattern}"):
        call()


def test_pupils_example_writes_its_pictures(tmp_path):
    from PIL import Image

    run = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "pupils.py"), "--size", "128",
                          "--out-dir", str(tmp_path)], capture_output=True, text=True, timeout=120, check=True)
    relative = float(run.stdout.split("relative difference ")[1].split()[0])
    assert abs(relative) < 1e-3 and "encircled energy" in run.stdout
    names = ("segmented.png", "obscured.png", "obscured_zoom.png")
    for name in names:
        with Image.open(tmp_path / name) as picture:
            assert picture.mode == "L" and 0 < np.asarray(picture).mean() < 255
            picture.save(tmp_path / name, compress_level=1)  # the same pixels in other bytes
    written = {name: (tmp_path / name).read_bytes() for name in names}
    # Run again: a picture whose pixels are already these is not rewritten (make demo leaves a clone clean).
    subprocess.run(run.args, capture_output=True, timeout=120, check=True)
    assert {name: (tmp_path / name).read_bytes() for name in names} == written


def test_rotation_turns_the_aperture_as_a_turned_grid_does():
    g, c, turn = grid(80, 1.6, np.eye(2)), (0.1, 0.05), 0.4
    turned = g.rotated(-turn, about=c)
    for call in (lambda t, r: gorvel.segmented_pupil(t, 0.3, 1, 0.01, centre=c, rotation=r, spiders=2,
                                                     spider_width=0.04),
                 lambda t, r: gorvel.obscured_pupil(t, 0.7, obscuration=0.2, spiders=3, spider_width=0.05,
                                                    centre=c, rotation=r),
                 lambda t, r: gorvel.regular_polygon(t, 5, 0.6, centre=c, rotation=r)):
        assert np.abs(call(g, turn) - call(turned, 0.0)).max() <= 1e-11


def test_pupils_as_dask_blocks_equal_the_whole():
    chunked = pytest.importorskip("gorvel.dask").chunked
    g = grid(150, 2.3)
    for call, args, kwargs in (
            (gorvel.obscured_pupil, (1.0,), dict(obscuration=0.3, spiders=4, spider_width=0.05)),
            (gorvel.segmented_pupil, (0.4, 2, 0.01), dict(missing=[0], spiders=3, spider_width=0.03))):
        blocks = chunked(call, g, *args, chunks=64, **kwargs).compute(scheduler="threads")
        assert_same_bits(blocks, call(g, *args, **kwargs))
