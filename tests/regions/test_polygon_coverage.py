"""Exact polygon coverage against an independent exact clip of every footprint (shapely)."""

import zlib

import numpy as np
import pytest

import gorvel
from helpers import assert_same_in_every_fp_mode, interrupt, serial

shapely = pytest.importorskip("shapely")
from region_reference import shared_between_suites  # noqa: E402

TOL = 1e-12

# Jacobians: exact ones keep vertices given on pixel corners exactly there in
# the shape plane; the others shear, rotate, mirror and stretch.
JACOBIANS = {
    "identity": [[1.0, 0.0], [0.0, 1.0]],
    "mirror-stretch": [[0.25, 0.0], [0.0, -0.5]],
    "swap": [[0.0, 2.0], [1.0, 0.0]],
    "shear": [[0.9, 0.35], [-0.1, 1.2]],
    "rotate-mirror": [[-0.6, 0.8], [0.8, 0.6]],
    "anamorphic": [[3e-4, 1e-5], [-2e-5, 1.7e-4]],
}
ORIGIN = (0.3, -0.2)
SHAPE = (23, 31)


def to_plane(jacobian, points, origin=ORIGIN):
    """Grid coordinates (x = column, y = row) to the shape plane, as the grid maps pixel centres."""
    (a, b), (c, d) = jacobian
    p = np.asarray(points, dtype=np.float64)
    return np.c_[(origin[0] + a * p[:, 0]) + b * p[:, 1], (origin[1] + c * p[:, 0]) + d * p[:, 1]]


def even_odd(rings):
    region = shapely.Polygon()
    for ring in rings:
        region = shapely.symmetric_difference(region, shapely.Polygon(ring))
    return region


@shared_between_suites
def exact_coverage(grid, rings):
    """Area of footprint ∩ polygon / footprint area, per pixel, by shapely's clip."""
    pixels = grid.pixels()
    (a, b), (c, d) = grid.jacobian
    corners = np.array([(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)])
    u = pixels.u.ravel()[:, None] + (a * corners[:, 0] + b * corners[:, 1])
    v = pixels.v.ravel()[:, None] + (c * corners[:, 0] + d * corners[:, 1])
    footprints = shapely.polygons(np.stack([u, v], axis=-1))
    inside = shapely.area(shapely.intersection(footprints, even_odd(rings)))
    return (inside / abs(a * d - b * c)).reshape(grid.shape)


def far_from_edges(exact, level):
    """Pixels whose exact value, and that of their 8 neighbours, is `level`."""
    same = np.pad(exact == level, 1, constant_values=True)
    ny, nx = exact.shape
    return np.logical_and.reduce([same[1 + dy:1 + dy + ny, 1 + dx:1 + dx + nx]
                                  for dy in (-1, 0, 1) for dx in (-1, 0, 1)])


def star(rng, centre, r_min, r_max, n):
    angles = np.sort(rng.uniform(0, 2 * np.pi, n))
    radii = rng.uniform(r_min, r_max, n)
    return np.c_[centre[0] + radii * np.cos(angles), centre[1] + radii * np.sin(angles)]


def convex(rng, centre, radius, n):
    points = np.asarray(centre) + rng.uniform(-radius, radius, (n, 2))
    return np.asarray(shapely.MultiPoint(points).convex_hull.exterior.coords)


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


# Rings in grid coordinates (x = column, y = row); pixel (col, row) covers
# [col - 0.5, col + 0.5] x [row - 0.5, row + 0.5].  `inside` marks polygons
# that lie within the image, whose coverage must add up to their area.
def case_rings(name, rng):
    c = (15.0, 11.0)
    return {
        "convex": ([convex(rng, c, 9.0, 12)], True),
        "concave": ([star(rng, c, 3.0, 10.5, 17)], True),
        "corners-and-sides": ([[(2.5, 1.5), (9.5, 1.5), (9.5, 6.0), (14.0, 10.5), (2.5, 10.5), (6.0, 6.0)]], True),
        "along-sides": ([square(1.5, 2.5, 7.5, 9.5)[::-1], [(10.5, 3.5), (20.5, 3.5), (20.5, 4.5), (12.5, 4.5),
                                                          (12.5, 15.5), (10.5, 15.5)]], True),
        "tiny": ([[(4.1, 5.2), (4.1012, 5.2003), (4.1005, 5.2011)]], True),
        "larger-than-image": ([[(-400.0, -300.0), (900.0, -50.0), (-20.0, 800.0)]], False),
        "cut-by-image": ([star(rng, (30.0, 0.0), 5.0, 14.0, 11)], False),
        "holes": ([square(2.2, 1.7, 27.6, 20.1), square(6.3, 4.4, 22.1, 17.9)[::-1], square(9.05, 8.0, 14.5, 12.3),
                   [(16.0, 7.0), (20.0, 9.0), (17.0, 15.0)]], True),
        "closed-rings": ([np.r_[r, r[:1]] for r in (star(rng, (8.0, 8.0), 2.0, 5.0, 9),
                                                    star(rng, (22.0, 14.0), 2.0, 6.0, 9))], True),
    }[name]


CASES = ["convex", "concave", "corners-and-sides", "along-sides", "tiny", "larger-than-image", "cut-by-image",
         "holes", "closed-rings"]


@pytest.mark.parametrize("jac", list(JACOBIANS))
@pytest.mark.parametrize("case", CASES)
def test_matches_exact_clip_on_grids_and_records(case, jac):
    rng = np.random.default_rng(zlib.crc32(f"{case}/{jac}".encode()))
    grid_rings, inside = case_rings(case, rng)
    jacobian = JACOBIANS[jac]
    rings = [to_plane(jacobian, r) for r in grid_rings]
    grid = gorvel.Grid(SHAPE, jacobian, ORIGIN)
    exact = exact_coverage(grid, rings)
    on_grid = gorvel.polygon(grid, rings)
    on_record = gorvel.polygon(grid.pixels(), rings)
    assert on_grid.shape == on_record.shape == SHAPE
    assert np.abs(on_grid - exact).max() <= TOL
    assert np.abs(on_record - exact).max() <= TOL
    assert np.abs(on_grid - on_record).max() <= TOL
    assert on_grid.min() >= 0.0 and on_grid.max() <= 1.0
    # Pixels that no edge comes near are exactly empty or exactly full.
    for level in (0.0, 1.0):
        far = far_from_edges(exact, level)
        assert np.all(on_grid[far] == level) and np.all(on_record[far] == level)
    if inside:
        (a, b), (c, d) = jacobian
        area = even_odd(rings).area / abs(a * d - b * c)
        assert abs(on_grid.sum() - area) <= TOL * area
        assert abs(on_record.sum() - area) <= TOL * area


def test_polygon_along_pixel_sides_gives_exact_zeros_and_ones():
    grid = gorvel.Grid((12, 10), [[1.0, 0.0], [0.0, 1.0]])
    values = gorvel.polygon(grid, square(1.5, 2.5, 7.5, 9.5))
    expected = np.zeros((12, 10))
    expected[3:10, 2:8] = 1.0
    np.testing.assert_array_equal(values, expected)


def comb(width, teeth, height):
    """A ring whose top edge zigzags across `width` columns: each row crosses 2 * teeth edges."""
    x = np.linspace(0.3, width - 0.7, 2 * teeth + 1)
    top = np.where(np.arange(x.size) % 2 == 0, height - 0.2, 0.7)
    return np.r_[[(x[0], -0.3)], np.c_[x, top], [(x[-1], -0.3)]]


def test_long_rows_stay_exact():
    """Running sums across 16384 columns and thousands of crossings keep exact 0 and 1."""
    width, height = 16384, 4
    ring = comb(width, 1500, height)
    grid = gorvel.Grid((height + 2, width), [[1.0, 0.0], [0.0, 1.0]], origin=(0.0, 0.0))
    values = gorvel.polygon(grid, ring)
    assert set(np.unique(values[height + 1])) == {0.0}
    for c0 in (0, 7000, width - 600):
        window = grid.window(slice(None), slice(c0, c0 + 600))
        exact = exact_coverage(window, [ring])
        part = values[:, c0:c0 + 600]
        assert np.abs(part - exact).max() <= TOL
        for level in (0.0, 1.0):
            assert np.all(part[far_from_edges(exact, level)] == level)
    area = shapely.Polygon(ring).area
    assert abs(values.sum() - area) <= TOL * area


def hexagon_rings(n_rings=1, flat=1.0, gap=0.02, centre=(0.0, 0.0)):
    """Hexagons of flat-to-flat `flat` on a hexagonal lattice, `gap` apart, without the centre one."""
    pitch = flat + gap
    side = flat / np.sqrt(3.0)
    corners = side * np.c_[np.cos(np.arange(6) * np.pi / 3), np.sin(np.arange(6) * np.pi / 3)]
    rings = []
    for q in range(-n_rings, n_rings + 1):
        for r in range(-n_rings, n_rings + 1):
            if (q, r) == (0, 0) or max(abs(q), abs(r), abs(q + r)) > n_rings:
                continue
            cu = centre[0] + pitch * np.sqrt(3.0) / 2 * q
            cv = centre[1] + pitch * (r + q / 2)
            rings.append(corners + (cu, cv))
    return rings


@pytest.mark.parametrize("threads", [1, 2, 7])
def test_threads_bands_and_windows_give_identical_bits(threads):
    rings = hexagon_rings(2, flat=0.4, gap=0.004)
    grid = gorvel.Grid((61, 47), [[0.031, 0.004], [-0.002, -0.029]], origin=(-0.7, 0.85))
    whole = gorvel.polygon(grid, rings, threads=1)
    record = gorvel.polygon(grid.pixels(), rings, threads=1)
    for band_rows in (0, 1, 5):
        np.testing.assert_array_equal(gorvel.polygon(grid, rings, threads=threads, band_rows=band_rows).view(np.uint64),
                                      whole.view(np.uint64))
        np.testing.assert_array_equal(
            gorvel.polygon(grid.pixels(), rings, threads=threads, band_rows=band_rows).view(np.uint64),
            record.view(np.uint64))
    for rows, cols in ((slice(3, 40), slice(10, 29)), (slice(60, 61), slice(0, 47)), (slice(5, 5), slice(0, 9))):
        window = gorvel.polygon(grid.window(rows, cols), rings, threads=threads)
        np.testing.assert_array_equal(window.view(np.uint64), whole[rows, cols].view(np.uint64))
    exact = exact_coverage(grid, rings)
    assert np.abs(whole - exact).max() <= TOL and np.abs(record - exact).max() <= TOL


def test_many_vertices_split_among_threads_give_identical_bits():
    """Rings of tens of thousands of vertices are mapped and filed in ranges, more of them for more threads.

    A ring of zero area (it covers nothing) and small rings lie among the long
    ones, so ranges begin and end inside rings, at their ends and in rings
    that contribute no edge.
    """
    rng = np.random.default_rng(11)
    t = np.linspace(0.0, 2.0 * np.pi, 30011, endpoint=False)
    outer = np.c_[0.8 * np.cos(t) * (1 + 0.1 * np.cos(7 * t)), 0.7 * np.sin(t)]
    hole = 0.5 * outer[::-3][:9000]
    flat = np.c_[np.linspace(-0.2, 0.2, 5), np.linspace(-0.1, 0.1, 5)]  # collinear: zero area
    small = [convex(rng, (0.15 * k - 0.3, 0.05), 0.04, 9) for k in range(5)]
    rings = [outer, small[0], flat, hole] + small[1:] + [star(rng, (0.0, -0.6), 0.05, 0.1, 12001)]
    grid = gorvel.Grid((41, 853), [[0.0023, 0.003], [-0.0001, -0.041]], origin=(-0.95, 0.85))
    whole = gorvel.polygon(grid, rings, threads=1)
    # One band of all rows holds more cells than a band sums cell by cell: it sorts its events instead.
    for threads, band_rows in ((16, 0), (3, 1), (16, 7), (2, 41), (2, 0)):
        got = gorvel.polygon(grid, rings, threads=threads, band_rows=band_rows)
        np.testing.assert_array_equal(got.view(np.uint64), whole.view(np.uint64))
    window = gorvel.polygon(grid.window(slice(7, 30), slice(400, 850)), rings, threads=16)
    np.testing.assert_array_equal(window.view(np.uint64), whole[7:30, 400:850].view(np.uint64))
    # Clipping every footprint by rings this long takes shapely seconds: the
    # sum over the image, which holds the whole polygon, is checked instead.
    area = even_odd([r for r in rings if r is not flat]).area
    assert abs(whole.sum() * abs(np.linalg.det(grid.jacobian)) - area) <= TOL * area


# Rings whose edges the bands must each find: a sliver through every row,
# vertices on pixel rows (band boundaries), rings above and below the window,
# and far vertices whose edges cross the window in one step.
BAND_EDGE_RINGS = {
    "sliver": [[(-0.01, -5.0), (0.02, 5.0), (0.0, 5.0)]],
    "on rows": [[(-0.3, -0.3), (0.3, -0.3), (0.3, 0.3), (-0.3, 0.3)]],
    "outside": [[(-0.2, 2.0), (0.2, 2.0), (0.0, 3.0)], [(-0.2, -2.0), (0.0, -3.0), (0.2, -2.0)]],
    "far vertices": [[(-1e6, -0.1), (1e6, 0.05), (0.0, 3e5)]],
}


@pytest.mark.parametrize("name", BAND_EDGE_RINGS)
def test_bands_find_every_edge_near_their_rows(name):
    rings = [np.array(r, dtype=float) for r in BAND_EDGE_RINGS[name]]
    whole = gorvel.Grid((40, 33), [[0.02, 0.0], [0.0, -0.02]], origin=(-0.31, 0.39))
    grid = whole.window(slice(3, 37), slice(0, 33))
    one_band = gorvel.polygon(whole, rings, threads=1, band_rows=40)[3:37]
    for threads, band_rows in ((1, 0), (3, 1), (4, 2), (16, 3), (2, 1000)):
        got = gorvel.polygon(grid, rings, threads=threads, band_rows=band_rows)
        np.testing.assert_array_equal(got.view(np.uint64), one_band.view(np.uint64))
    assert np.abs(one_band - exact_coverage(grid, rings)).max() <= TOL


def test_polygons_gives_one_layer_per_polygon():
    rings = hexagon_rings(1, flat=0.4, gap=0.004)
    grid = gorvel.Grid((40, 44), [[0.03, 0.0], [0.0, 0.03]], origin=(-0.65, -0.6))
    for target in (grid, grid.pixels()):
        layers = gorvel.polygons(target, [[r] for r in rings] + [rings[0]], threads=3)
        assert layers.shape == (len(rings) + 1,) + grid.shape
        for layer, ring in zip(layers, rings + [rings[0]]):
            np.testing.assert_array_equal(layer.view(np.uint64), gorvel.polygon(target, ring).view(np.uint64))
        union = gorvel.polygon(target, rings)
        assert np.abs(layers[:-1].sum(axis=0) - union).max() <= TOL


def test_record_pixels_with_their_own_footprints():
    rng = np.random.default_rng(5)
    n = 400
    jac = rng.normal(size=(4, n)) * 0.4
    jac[:, 0] = (0.0, 0.0, 1.0, 1.0)  # singular: no footprint, NaN
    u, v = rng.uniform(-3, 3, (2, n))
    pixels = gorvel.Pixels(u, v, 0.0, 0.0, *jac)
    ring = star(rng, (0.0, 0.0), 1.0, 2.8, 13)
    values = gorvel.polygon(pixels, ring, threads=4)
    assert np.isnan(values[0]) and not np.isnan(values[1:]).any()
    corners = np.array([(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)])
    a, b, c, d = jac
    fu = u[:, None] + (a[:, None] * corners[:, 0] + b[:, None] * corners[:, 1])
    fv = v[:, None] + (c[:, None] * corners[:, 0] + d[:, None] * corners[:, 1])
    footprints = shapely.polygons(np.stack([fu, fv], axis=-1))
    exact = shapely.area(shapely.intersection(footprints[1:], shapely.Polygon(ring))) / np.abs(a * d - b * c)[1:]
    assert np.abs(values[1:] - exact).max() <= TOL
    # A vertex that maps beyond the doubles in a pixel's frame: NaN, not a guess.
    tiny = gorvel.Pixels(0.0, 0.0, 0.0, 0.0, [1e-200, 1.0], 0.0, 0.0, [1e-200, 1.0])
    far = gorvel.polygon(tiny, [(-1e200, -1e200), (1e200, -1e200), (0.0, 1e200)])
    assert np.isnan(far[0]) and far[1] == 1.0


def test_crossing_rings_stay_in_unit_range():
    # Outside the stated guarantee: still finite values in [0, 1].
    grid = gorvel.Grid((20, 20), [[1.0, 0.0], [0.0, 1.0]])
    bowtie = [(2.0, 2.0), (17.0, 17.0), (17.0, 2.0), (2.0, 17.0)]
    overlapping = [square(1.0, 1.0, 12.0, 12.0), square(6.0, 6.0, 18.0, 18.0)]
    for rings in (bowtie, overlapping):
        values = gorvel.polygon(grid, rings)
        assert np.all((values >= 0.0) & (values <= 1.0))


TRIANGLE = [(0.0, 0.0), (3.0, 0.0), (0.0, 3.0)]
GRID = gorvel.Grid((4, 5), [[1.0, 0.0], [0.0, 1.0]])


@pytest.mark.parametrize("kwargs, error, name", [
    (dict(target=None), TypeError, "target"),
    (dict(target=np.zeros((4, 5))), TypeError, "target"),
    (dict(rings="abc"), TypeError, "rings"),
    (dict(rings={"u": 1}), TypeError, "rings"),
    (dict(rings=None), TypeError, "rings"),
    (dict(rings=3.0), TypeError, "rings"),
    (dict(rings=[(0.0, 0.0, 1.0), (1.0, 0.0, 1.0), (0.0, 1.0, 1.0)]), ValueError, "rings"),
    (dict(rings=[(0.0, 0.0), (1.0, 0.0)]), ValueError, "rings"),
    (dict(rings=[(0.0, 0.0), (1.0, 0.0), (0.0, 0.0)]), ValueError, "rings"),
    (dict(rings=[(0.0, 0.0), (np.nan, 0.0), (0.0, 1.0)]), ValueError, "rings"),
    (dict(rings=[(0.0, 0.0), (np.inf, 0.0), (0.0, 1.0)]), ValueError, "rings"),
    (dict(rings=[TRIANGLE, [1.0, 2.0]]), ValueError, "rings[1]"),
    (dict(rings=[TRIANGLE, [(0, 0), (1, 0), ("a", 1)]]), TypeError, "rings[1]"),
    (dict(rings=[[(0, 0), (1, 0)], [(0, 0, 1)]]), ValueError, "rings"),
    (dict(rings=np.ma.masked_array(TRIANGLE)), TypeError, "rings"),
    (dict(rings=[(1e300, 0.0), (0.0, 1e300), (-1e300, -1e300)], target=gorvel.Grid((4, 5), [[1e-150, 0], [0, 1e-150]])),
     ValueError, "rings"),
    (dict(rings=np.array(TRIANGLE, dtype=complex)), TypeError, "rings"),
    (dict(threads=0), ValueError, "threads"),
    (dict(threads=1.5), TypeError, "threads"),
    (dict(threads=True), TypeError, "threads"),
    (dict(band_rows=-1), ValueError, "band_rows"),
    (dict(band_rows=2.0), TypeError, "band_rows"),
    (dict(band_rows=2**63 - 1), ValueError, "band_rows"),
    (dict(band_rows=2**64), ValueError, "band_rows"),
    (dict(out=np.zeros((4, 5), dtype=np.float32)), TypeError, "out"),
    (dict(out=np.zeros((5, 4))), ValueError, "out"),
    (dict(out=np.zeros((4, 10))[:, ::2]), ValueError, "out"),
    (dict(out=[[0.0] * 5] * 4), TypeError, "out"),
])
def test_bad_arguments_are_refused_by_name(kwargs, error, name):
    call = dict(target=GRID, rings=TRIANGLE) | kwargs
    target, rings = call.pop("target"), call.pop("rings")
    with pytest.raises(error, match=rf"\b{__import__('re').escape(name)}"):
        gorvel.polygon(target, rings, **call)


# A long ring, split into bands of a few thousand pairs on several threads,
# with an odd count so that a band ends in a part too short for a vector.
LONG_RING = np.c_[np.cos(np.linspace(0.0, 2.0 * np.pi, 100003, endpoint=False)),
                  np.sin(np.linspace(0.0, 2.0 * np.pi, 100003, endpoint=False))]
NOT_FINITE = np.array([np.inf, -np.inf, np.nan, -np.nan,
                       np.uint64(0x7FF0000000000001).view(np.float64),  # signalling
                       np.uint64(0xFFFFFFFFFFFFFFFF).view(np.float64)])


@pytest.mark.parametrize("n, threads", [(1001, 7), (len(LONG_RING), 1), (len(LONG_RING), 7)])
def test_a_vertex_that_is_not_finite_is_refused_wherever_it_lies(n, threads):
    """The first vertex, either side of a band's end, the middle, the last ones; u and v."""
    # A short ring is copied in one piece; a long one in bands of 3571 pairs
    # on 7 threads, of 16384 on one.
    for index in sorted({0, 1, 3570, 3571, 16383, 16384, n // 2, n - 2, n - 1}):
        if index >= n:
            continue
        for coordinate in (0, 1):
            for value in NOT_FINITE:
                ring = LONG_RING[:n].copy()
                ring[index, coordinate] = value
                with pytest.raises(ValueError, match=r"^rings\[1\] holds a vertex that is not finite"):
                    gorvel.polygon(GRID, [TRIANGLE, ring], threads=threads)


@pytest.mark.parametrize("threads", [1, 7])
def test_rings_reach_the_engine_with_their_bits(threads):
    """Any finite bits, subnormals, signed zeros and the largest doubles among them, as numpy copies them."""
    from gorvel.regions.exact_polygons import rings_table

    rng = np.random.default_rng(5)
    bits = rng.integers(0, 2**64, size=(len(LONG_RING), 2), dtype=np.uint64, endpoint=False)
    exponent = np.uint64(0x7FF0000000000000)
    bits[(bits & exponent) == exponent] ^= np.uint64(1 << 52)
    bits[:4].flat = [0x8000000000000000, 0, 1, 0x800FFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF,
                     0x0010000000000000, 0x7FE0000000000000]
    ring = bits.view(np.float64)
    assert np.isfinite(ring).all()
    # The caller's array may start at any byte.
    memory = np.zeros(ring.nbytes + 3, dtype=np.uint8)
    memory[3:] = bits.view(np.uint8).ravel()
    unaligned = memory[3:].view(np.float64).reshape(ring.shape)
    assert not unaligned.flags.aligned
    for given in (ring, unaligned):
        u, v, start = rings_table(given, threads=threads)
        np.testing.assert_array_equal(np.r_[u, v].view(np.uint64), np.r_[bits[:, 0], bits[:, 1]])
    u, v, start = rings_table([ring[:5], np.r_[ring[5:], ring[5:6]]], threads=threads)
    np.testing.assert_array_equal(np.r_[u, v].view(np.uint64), np.r_[bits[:, 0], bits[:, 1]])
    assert start.tolist() == [0, 5, len(ring)]


def test_out_is_filled_in_place_and_guarded():
    grid = gorvel.Grid((4, 5), [[1.0, 0.0], [0.0, 1.0]])
    out = np.full((4, 5), 7.0)
    assert gorvel.polygon(grid, TRIANGLE, out=out) is out
    np.testing.assert_array_equal(out, gorvel.polygon(grid, TRIANGLE))
    read_only = np.zeros((4, 5))
    read_only.flags.writeable = False
    with pytest.raises(ValueError, match="out"):
        gorvel.polygon(grid, TRIANGLE, out=read_only)
    pixels = grid.pixels()
    with pytest.raises(ValueError, match="out"):
        gorvel.polygon(pixels, TRIANGLE, out=pixels.u)
    with pytest.raises(TypeError, match="polygon_list"):
        gorvel.polygons(grid, "abc")
    with pytest.raises(ValueError, match=r"polygon_list\[1\]"):
        gorvel.polygons(grid, [TRIANGLE, [(0.0, 0.0)] * 3])
    assert gorvel.polygon(grid, []).tolist() == np.zeros((4, 5)).tolist()


def test_dask_blocks_equal_the_whole_image():
    dask = pytest.importorskip("gorvel.dask")
    rings = hexagon_rings(1, flat=0.4, gap=0.004)
    grid = gorvel.Grid((50, 45), [[0.03, 0.002], [0.001, -0.03]], origin=(-0.7, 0.7))
    blocks = dask.chunked(gorvel.polygon, grid, rings, chunks=(13, 17)).compute(scheduler="threads")
    np.testing.assert_array_equal(blocks.view(np.uint64), gorvel.polygon(grid, rings).view(np.uint64))


@serial
def test_keyboard_interrupt_stops_a_long_polygon_call():
    stdout = interrupt("""
        import sys
        import numpy as np
        import gorvel

        # Every row crosses 100 000 edges: one call is many seconds of work.
        teeth = 50_000
        x = np.linspace(0.0, 4000.0, 2 * teeth + 1)
        top = np.where(np.arange(x.size) % 2 == 0, 4000.0, 10.0)
        ring = np.r_[[(0.0, -1.0)], np.c_[x, top], [(4000.0, -1.0)]]
        grid = gorvel.Grid((4096, 4096), np.eye(2))
        print("started", flush=True)
        try:
            gorvel.polygon(grid, ring, threads=2)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", flush=True)
            sys.exit(3)
    """)
    assert stdout.split() == ["KeyboardInterrupt"]


def test_results_do_not_depend_on_the_callers_floating_point_mode():
    assert_same_in_every_fp_mode("""
        grid = gorvel.Grid((40, 33), [[0.031, 0.004], [-0.002, -0.029]], origin=(-0.5, 0.6))
        pixels = grid.pixels()
        singular = gorvel.Pixels([0.0, 0.1], [0.0, 0.2], 0.0, 0.0, [0.0, 0.03], 0.0, 0.0, [1.0, 0.03])
        rings = [[(-0.4, -0.5), (0.45, -0.3), (0.1, 0.55)], [(-0.1, -0.1), (0.1, -0.12), (0.0, 0.1)]]
        calls = [lambda t: gorvel.polygon(grid, rings, threads=t),
                 lambda t: gorvel.polygon(pixels, rings, threads=t),
                 lambda t: gorvel.polygon(singular, rings, threads=t)]
    """)


@pytest.mark.parametrize("size", [1e150, 1e155, 1e200, 1e250])
def test_huge_rings_keep_their_orientation(size):
    # Cross products beyond the doubles: the orientation still comes out right, both ways round.
    angles = np.array([0.86596604, 2.96596604, 5.06596604])
    ring = np.c_[size * np.cos(angles), size * np.sin(angles)]
    grid = gorvel.Grid.from_pitch((3, 4), 0.7)
    record = gorvel.Pixels(0.0, 0.0, 0.0, 0.0, 1.0, 0.2, -0.1, 0.9)
    for r in (ring, ring[::-1]):
        assert np.all(gorvel.polygon(grid, r) == 1.0)
        assert float(gorvel.polygon(record, r)) == 1.0
