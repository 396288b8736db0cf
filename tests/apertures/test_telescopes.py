"""The telescope catalogue, its building blocks, segment layers and the command line."""

import hashlib
import math

import numpy as np
import pytest

import gorvel

if not hasattr(gorvel, "Disc"):  # pragma: no cover - until the region engine lands
    pytest.skip("the catalogue needs the region engine (gorvel.Disc)", allow_module_level=True)

from gorvel import segments, telescopes  # noqa: E402
from gorvel.regions.values import union  # noqa: E402
from gorvel.regions import layers  # noqa: E402
from gorvel.targets.grid import fields  # noqa: E402
from gorvel.__main__ import main, pupil_setup  # noqa: E402
from helpers import assert_same_bits  # noqa: E402

NAMES = telescopes.names()


def covering_grid(region, n, shear=0.0):
    umin, vmin, umax, vmax = region.bounds
    side = 1.1 * max(umax - umin, vmax - vmin) + 2 * max(abs(umin + umax), abs(vmin + vmax))
    grid = gorvel.Grid.from_pitch((n, n), side / n)
    return grid.sheared(shear) if shear else grid


def value_at(region, u, v):
    """The coverage of a tiny pixel centred on (u, v): 1 inside, 0 outside."""
    grid = gorvel.Grid((1, 1), [[1e-6, 0.0], [0.0, 1e-6]], (u, v))
    return float(gorvel.coverage(grid, region)[0, 0])


def test_names_list_every_aperture():
    assert NAMES == sorted(["elt", "gmt", "habex", "hale", "hst", "jwst", "keck", "luvoir_a", "luvoir_b",
                            "magellan", "roman", "subaru", "tmt", "vlt"])
    assert isinstance(telescopes.aperture("LUVOIR-A"), gorvel.Region)


@pytest.mark.parametrize("alias, name", [
    ("hubble", "hst"), ("Webb", "jwst"), ("James Webb", "jwst"), ("E-ELT", "elt"), ("eelt", "elt"),
    ("WFIRST", "roman"), ("giant-magellan", "gmt"), ("LUVOIR A", "luvoir_a"),
])
def test_aliases_name_the_same_aperture(alias, name):
    assert telescopes.aperture(alias) == telescopes.aperture(name)
    assert telescopes.aperture(alias, rotation=0.5) == telescopes.aperture(name, rotation=0.5)


def test_names_list_the_canonical_names_only():
    assert not set(telescopes.ALIASES) & set(NAMES)
    assert set(telescopes.ALIASES.values()) <= set(NAMES)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("shear", [0.0, 0.37])
def test_area_sum_equals_the_region_area(name, shear):
    region = telescopes.aperture(name)
    grid = covering_grid(region, 96, shear)
    total = gorvel.coverage(grid, region).sum() * abs(np.linalg.det(grid.jacobian))
    assert abs(total - region.area) <= 1e-12 * region.area


def figures(x, n):
    """`x` rounded to `n` significant figures, as a published number is."""
    return float(f"{x:.{n}g}")


@pytest.mark.parametrize("name, region, quoted, n", [
    # Subaru: 53 m² is the 8.2 m disc; Keck: 76 m² is 36 segments of 1.8 m without gaps or arms.
    ("subaru", lambda: telescopes.subaru(spiders=False, secondary=0.0), 53.0, 2),
    ("keck", lambda: telescopes.keck(spiders=False, gap=0.0, obscuration=0.0), 76.0, 2),
    ("habex", telescopes.habex, math.pi * 4.0, 14),
    # GMTO's 368 m² of mirror: seven 8.365 m clear apertures less the secondary, the outer six seen
    # foreshortened (the truss's shadow is not mirror area).
    ("gmt", lambda: telescopes.gmt(spiders=False), 368.0, 3),
])
def test_published_collecting_areas(name, region, quoted, n):
    assert figures(region().area, n) == figures(quoted, n)


def test_filled_gmt_aperture_is_21_9_m():
    """Johns (2006): "a filled aperture 21.9 meter telescope", each segment seen along its own axis."""
    area = telescopes.gmt(projected=False, spiders=False).area
    assert figures(2.0 * math.sqrt(area / math.pi), 3) == 21.9


@pytest.mark.parametrize("region, diameter, n", [
    # GMT: GMTO's 25.4 m; TMT: 30 m; JWST: ESA's 6.6 m; LUVOIR-B: 8 m; Roman: the 2.36 m stop; HabEx: 4 m.
    (telescopes.gmt, 25.4, 3),
    (telescopes.tmt, 30.0, 2),
    (telescopes.jwst, 6.6, 2),
    (telescopes.luvoir_b, 8.0, 1),
    (telescopes.roman, 2.36, 3),
    (telescopes.habex, 4.0, 3),
])
def test_published_diameters(region, diameter, n):
    """The smallest disc about the axis that holds the aperture has the published diameter."""
    r = region()
    step = 0.5 * 10.0 ** (math.floor(math.log10(diameter)) - n + 1)
    # Everything lies within diameter + half a unit of the last figure, and something beyond diameter - half.
    assert (r - gorvel.Disc((diameter + step) / 2)).area == 0.0
    assert (r - gorvel.Disc((diameter - step) / 2)).area > 0.0


def test_elt_central_obstruction_is_the_hole_of_missing_segments():
    """The hole of the missing rings 0 to 4: 9.5 m across its flats and 11.3 m across its corners, ESO's
    11.1 m between; no disc shadows the segments that reach inside 11.1 m."""
    region = telescopes.elt(spiders=False)
    assert (region & gorvel.Disc(9.5 / 2)).area == 0.0
    assert (region & gorvel.Disc(9.52 / 2)).area > 0.0
    assert (region & gorvel.Disc(11.1 / 2)).area > 1.0
    assert value_at(region, 5.3 * math.cos(math.radians(30)), 5.3 * math.sin(math.radians(30))) == 0.0


@pytest.mark.parametrize("name", NAMES)
def test_docstrings_give_the_area_and_bounds_to_four_figures(name):
    import re
    make = getattr(telescopes, name)
    text = " ".join(make.__doc__.split())
    region = make()
    assert float(re.search(r"Area: ([0-9.]+) m²", text).group(1)) == figures(region.area, 4)
    bounds = re.search(r"Bounds ([0-9.]+) m \(u\) by ([0-9.]+) m \(v\)", text)
    if bounds:
        umin, vmin, umax, vmax = region.bounds
        assert [float(b) for b in bounds.groups()] == [figures(umax - umin, 4), figures(vmax - vmin, 4)]


@pytest.mark.parametrize("make, rings, count", [
    (lambda: segments.hexagons(1.45 * math.sqrt(3) / 2 - 0.004, 0.004, inner=4.0, outer=18.98), None, 798),
    (lambda: segments.hexagons(1.0, 0.0, rings=17, missing=[k for k, (r, i, j) in enumerate(segments.hex_sites(17))
                                                           if r <= 4 or max(abs(i + 2 * j), abs(2 * i + j),
                                                                            abs(i - j)) > 30]), None, 798),
    (lambda: segments.hexagons(1.44 * math.sqrt(3) / 2 - 0.0025, 0.0025, inner=2.0, outer=14.5), None, 492),
    (lambda: segments.hexagons(1.5, 0.003, rings=3, missing=[0]), 3, 36),
    (lambda: segments.hexagons(1.3, 0.007, rings=2, missing=[0]), 2, 18),
    (lambda: segments.hexagons(1.0, 0.0, rings=2, inner=1.5), 2, 12),
])
def test_hexagon_layouts_keep_their_segments(make, rings, count):
    assert len(make()) == count


def test_hexagons_follow_the_segment_ids_of_hex_segments():
    ours = segments.hexagons(0.5, 0.02, rings=2, rotation=0.3, centre=(0.1, -0.2))
    theirs = gorvel.hex_segments(0.5, 2, 0.02, rotation=0.3, centre=(0.1, -0.2))
    grid = gorvel.Grid.from_pitch((48, 48), 2.6 / 48).sheared(0.2)
    for region, seg in zip(ours, theirs):
        expected = gorvel.coverage(grid, gorvel.Polygon(seg.vertices))
        np.testing.assert_allclose(gorvel.coverage(grid, region), expected, rtol=0, atol=1e-12)


# Programs of arms and of the catalogue's apertures (sha256 of ops then values bytes, first 16 hex digits):
# every arm of the package comes from one builder, which keeps them bit for bit.
ARM_PROGRAMS = [
    (lambda: segments.spider(0.3, 0.02, length=1.5), "748dd3d62ca0fc85"),
    (lambda: segments.spider(0.0, 0.02, length=1.5), "3cacdd8d8009f822"),  # no turn: no node for it
    (lambda: segments.spider(-0.0, 0.02, start=(-0.0, 0.0), length=2.0), "f41ffab53a7b6097"),
    (lambda: segments.spider(1.0, 0.05, start=(0.2, -0.1), length=0.7), "90eeb609f3961da6"),
    (lambda: segments.spider(1.0, 0.05, from_radius=0.4, length=0.7), "e520e51c0a5dcd9b"),
    (lambda: segments.spider(2.0, 0.05, from_radius=0.4, to_radius=3.0), "b19d15e4646a09df"),
    (lambda: segments.spider(2.0, 0.05, start=(0.1, 0.3), to_radius=3.0), "dff31272a0807adf"),
    (lambda: segments.spider(0.0, 0.05, to_radius=1e300), "60cb30d19a8cc2d2"),
    (lambda: gorvel.obscured_pupil_region(1.0, arms=[((0.0, 0.0), 0.0, 0.1), ((-0.0, 0.0), -0.0, 0.1),
                                                     ((1e300, 1e300), 1.0, 1e300)]), "334159a8273dccf8"),
    (lambda: gorvel.segmented_pupil_region(0.3, 2, 0.01, spiders=5, spider_width=0.01,
                                           spider_offset=[0.0, -0.0, 0.1, -0.1, 1e-300]), "7530db0753d233be"),
    (lambda: telescopes.vlt(rotation=0.5), "7f15d5b92ea19ff0"),
    (lambda: telescopes.tmt(missing=[0, 5, 491], secondary=3.1, spider_width=0.25), "414051d97cf724fd"),
    (lambda: telescopes.keck(missing=[3, 36], obscuration=0.0, spider_width=0.0254), "634291684d951d35"),
]


@pytest.mark.parametrize("build, want", ARM_PROGRAMS, ids=[str(k) for k in range(len(ARM_PROGRAMS))])
def test_arms_keep_their_programs_bit_for_bit(build, want):
    ops, values = build().program()
    assert hashlib.sha256(ops.tobytes() + values.tobytes()).hexdigest()[:16] == want


@pytest.mark.parametrize("call, message", [
    (lambda: segments.spider(0.0, 1e-300, from_radius=1e300, length=1e-300), "end must differ from start"),
    (lambda: segments.spider(0.0, 0.1, from_radius=1e308, length=1e308), "end[0] must be finite, got inf"),
])
def test_arms_refuse_an_end_as_a_band_does(call, message):
    with pytest.raises(ValueError) as caught:
        call()
    assert str(caught.value) == message


@pytest.mark.parametrize("arm, area", [
    (segments.spider(0.4, 0.1, start=(0.3, -0.2), length=2.0), 0.2),
    (segments.spider(1.0, 0.2, from_radius=0.5, length=1.5), 0.3),
    # From the axis out to the circle of radius 1: the rectangle up to x = sqrt(1 - 0.05²) plus the cap.
    (segments.spider(2.0, 0.1, to_radius=1.0),
     0.1 * math.sqrt(1 - 0.0025) + (math.asin(0.05) - 0.05 * math.sqrt(1 - 0.0025))),
])
def test_spider_arms(arm, area):
    assert arm.area == pytest.approx(area, rel=1e-13)


def VLT_ARM(corner, direction, hang=0.4045 / math.sin(math.radians(50.5)), length=3.0):
    """The point `length` along the VLT arm that leaves the M2 unit's hanging point at `corner` (degrees)."""
    c, d = math.radians(corner), math.radians(direction)
    return hang * math.cos(c) + length * math.cos(d), hang * math.sin(c) + length * math.sin(d)


@pytest.mark.parametrize("make, inside, outside", [
    # VLT: from the point 0.5243 m out at 45°, arms at -5.5° and 95.5°, their mirror images from 225°;
    # clear along the diagonal between them and at 1 rad.
    (telescopes.vlt, [VLT_ARM(45.0, -5.5), VLT_ARM(45.0, 95.5), VLT_ARM(225.0, 174.5), VLT_ARM(225.0, 275.5)],
     [VLT_ARM(45.0, 45.0), VLT_ARM(225.0, 225.0), (3 * math.cos(1.0), 3 * math.sin(1.0))]),
    # JWST: the vertical strut at +v, none at -v.
    (telescopes.jwst, [(0.0, 2.5)], [(0.0, -2.5)]),
    # LUVOIR-A: an upside-down Y, the lower struts from (±0.30657, 0) leaning 12.7° out from -v; clear
    # below the axis between them.
    (telescopes.luvoir_a, [(0.0, 3.0), (0.30657 + 3 * math.tan(math.radians(12.7)), -3.0),
                           (-0.30657 - 3 * math.tan(math.radians(12.7)), -3.0)], [(0.0, -3.0), (0.0, -1.25)]),
    # HST: arm 0 along +u, a pad at 90°.
    (telescopes.hst, [(0.9, 0.0), (0.06, 1.0705)], [(0.9 * math.cos(0.5), 0.9 * math.sin(0.5))]),
    # ELT: the obstruction and arm 0 at 30° block; the segment centred at 8 lattice steps along +u transmits.
    (telescopes.elt, [(0.0, 4.0), (10 * math.cos(math.pi / 6), 10 * math.sin(math.pi / 6))],
     [(8 * 1.45 * 0.75, 0.0)]),
    # GMT: outer segments at 60°k, so one along +u and a gap along +v; the secondary, and the truss's hub
    # (its corner at 270°) over the central segment.
    (telescopes.gmt, [(0.0, 8.6), (0.0, 0.5), (0.0, -2.0)], [(8.6, 0.0), (0.0, 3.0)]),
])
def test_orientation(make, inside, outside):
    """`inside`: points on a known obstruction (blocked); `outside`: points that must transmit."""
    region = make()
    for u, v in inside:
        assert value_at(region, u, v) == 0.0
    for u, v in outside:
        assert value_at(region, u, v) == 1.0
    turned = make(rotation=math.pi / 2)
    for u, v in inside:
        assert value_at(turned, -v, u) == 0.0


# -- the far field -------------------------------------------------------------------------------------

def spike_angles(region, n=128, pad=4, inner=6.0, outer=30.0):
    """The directions (whole degrees) of the far field's diffraction spikes: the azimuthal maxima of the
    mean intensity in an annulus of `inner` to `outer` cycles per aperture width, well clear of the core,
    each the largest within 8° and above twice the median."""
    umin, vmin, umax, vmax = region.bounds
    side = 1.03 * max(umax - umin, vmax - vmin)
    grid = gorvel.Grid.from_pitch((n, n), side / n)
    image, _ = gorvel.psf(gorvel.coverage(grid, region), grid, pad=pad)
    rows, cols = np.indices(image.shape)
    dv, du = rows - image.shape[0] // 2, cols - image.shape[1] // 2
    radius = np.hypot(du, dv) / pad
    ring = (radius >= inner) & (radius <= outer)
    azimuth = np.round(np.degrees(np.arctan2(dv[ring], du[ring]))).astype(int) % 360
    mean = np.bincount(azimuth, image[ring], 360) / np.bincount(azimuth, minlength=360)
    floor = 2.0 * np.median(mean)
    near = np.stack([np.roll(mean, d) for d in range(-8, 9) if d])
    return [a for a in range(360) if mean[a] > floor and mean[a] >= near[:, a].max()]


def test_jwst_far_field_has_six_spikes_and_two():
    """JWST's PSF: the six spikes of the hexagons (30° + 60°k: the lower struts, at 30° either side of -v,
    lie along hexagon sides and add none) and the two of the vertical strut (0° and 180°)."""
    assert spike_angles(telescopes.jwst()) == [0, 30, 90, 150, 180, 210, 270, 330]


def test_struts_off_the_hexagon_sides_make_twelve_spikes():
    """The measure tells the geometries apart: lower struts at 210° and 330° (60° from -v) add four spikes."""
    from gorvel.apertures.telescopes import _rings_of
    pupil = _rings_of(1.3143, 0.0077, 2, [0], ())
    struts = union([segments.spider(math.radians(a), 0.12, length=4.0) for a in (90.0, 210.0, 330.0)])
    assert len(spike_angles(pupil - struts)) == 12


# -- against independent exact references ---------------------------------------------------------

@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("shear, turn", [(0.0, 0.0), (0.31, 0.2)])
def test_every_aperture_against_an_independent_exact_reference(name, shear, turn):
    """Each aperture rebuilt from its documented dimensions (tests/telescope_reference.py), per pixel."""
    pytest.importorskip("shapely")
    pytest.importorskip("mpmath")
    from region_reference import exact_coverage
    from telescope_reference import TERMS
    region = telescopes.aperture(name)
    grid = covering_grid(region, 48, shear)
    grid = grid.rotated(turn) if turn else grid
    expected = exact_coverage(grid, TERMS[name]())
    assert np.abs(gorvel.coverage(grid, region) - expected).max() <= 1e-12


# -- segment layers -----------------------------------------------------------------------------------

@pytest.mark.filterwarnings("ignore:the region lies wholly outside")
@pytest.mark.parametrize("threads", [1, 3])
def test_segment_layers_equal_the_whole_image_in_their_windows(threads):
    grid = gorvel.Grid.from_pitch((160, 150), 40.0 / 150).sheared(0.15).rotated(0.4)
    segs = segments.hexagons(1.45 * math.sqrt(3) / 2 - 0.004, 0.004, inner=4.0, outer=18.98)[::37]
    segs.append(gorvel.Disc(1.0, (100.0, 0.0)))  # off the image
    layers = segments.segment_layers(grid, segs, threads=threads)
    assert len(layers) == len(segs)
    for seg, ((rows, cols), layer) in zip(segs, layers):
        whole = gorvel.coverage(grid, seg)
        assert_same_bits(layer, whole[rows, cols])
        outside = whole.copy()
        outside[rows, cols] = 0.0
        assert not outside.any()
    assert layers[-1][1].shape == (0, 0)


def windows_by_the_rule(grid, regions):
    """Each region's window as the package's rule states it: its box's corners mapped by `Grid.to_grid`,
    floored and ceiled with a pixel more beside, cut to the grid; an empty box none, a corner not finite all."""
    ny, nx = grid.shape
    row0, col0 = grid.start
    boxes = np.array([r.bounds for r in regions], dtype=np.float64).reshape(-1, 4)
    x, y = grid.to_grid(boxes[:, [0, 2, 2, 0]], boxes[:, [1, 1, 3, 3]])
    windows = []
    for k, (umin, vmin, umax, vmax) in enumerate(boxes):
        if not (umin <= umax and vmin <= vmax):
            windows.append((slice(0, 0), slice(0, 0)))
            continue
        if not (np.all(np.isfinite(x[k])) and np.all(np.isfinite(y[k]))):
            windows.append((slice(0, ny), slice(0, nx)))
            continue
        c0 = max(0, math.floor(x[k].min()) - col0 - 1)
        c1 = min(nx, math.ceil(x[k].max()) - col0 + 2)
        r0 = max(0, math.floor(y[k].min()) - row0 - 1)
        r1 = min(ny, math.ceil(y[k].max()) - row0 + 2)
        windows.append((slice(0, 0), slice(0, 0)) if c0 >= c1 or r0 >= r1 else (slice(r0, r1), slice(c0, c1)))
    return windows


# Boxes inside, across and beyond each edge; on pixel edges and centres (floor and ceil of whole numbers);
# empty; a point; beyond 2**62 pixels (finite) and beyond the largest float (not finite) in pixel units.
WINDOW_REGIONS = [
    gorvel.Disc(0.3), gorvel.Disc(0.3, (0.9, -0.2)), gorvel.Disc(0.3, (-1.0, 0.95)), gorvel.Disc(0.2, (3.0, 0.0)),
    gorvel.Disc(0.2, (0.0, -3.0)), gorvel.Polygon([(0.0, 0.0), (0.25, 0.0), (0.25, 0.5)]),
    gorvel.Polygon([(0.0625, 0.0625), (0.3125, 0.0625), (-0.0625, 0.4375)]), gorvel.Disc(0.0, (0.05, 0.05)),
    gorvel.Empty(), gorvel.Disc(0.1) & gorvel.Disc(0.1, (1.0, 0.0)), gorvel.Disc(0.1, (1e20, 0.0)),
    gorvel.Disc(0.1, (0.0, -1e20)), gorvel.Disc(1e25), gorvel.Disc(1e300, (1e300, 0.0)),
    gorvel.Disc(1e307) | gorvel.Disc(0.1), gorvel.Band((-0.6, -0.6), (0.6, 0.7), 0.05).rotated(0.3),
]


@pytest.mark.parametrize("grid", [
    gorvel.Grid.from_pitch((16, 16), 0.125),
    gorvel.Grid.from_pitch((40, 50), 0.05).sheared(0.3).rotated(2.5),
    gorvel.Grid((24, 20), [[0.0, -0.1], [0.07, 0.0]], (0.6, -0.9)),  # mirrored, axes swapped
    gorvel.Grid.from_pitch((40, 50), 0.05).window(slice(7, 30), slice(11, 45)),
    gorvel.Grid.from_pitch((40, 50), 1e-150),
    gorvel.Grid.from_pitch((2**50, 8), 0.125).window(slice(2**50 - 9, 2**50 - 1), slice(2, 8)),
], ids=["square", "sheared", "mirrored", "window", "tiny-pitch", "far-rows"])
def test_layer_windows_follow_the_rule(grid):
    window = fields(grid)
    windows = layers._layer_windows(window, layers._programs(WINDOW_REGIONS)[0])
    assert layers._slices(window, windows) == windows_by_the_rule(grid, WINDOW_REGIONS)


def test_segment_ids_from_layers():
    grid = gorvel.Grid.from_pitch((64, 64), 11.5 / 64).sheared(0.1)
    segs = segments.hexagons(1.5588 - 0.05, 0.05, rings=3, missing=[0])
    ids = segments.segment_ids(grid, segs, threads=2)
    stack = np.stack([gorvel.coverage(grid, s) for s in segs])
    expected = np.where(stack.max(axis=0) > 0, stack.argmax(axis=0), -1)
    np.testing.assert_array_equal(ids, expected)


# -- the command line ----------------------------------------------------------------------------------

@pytest.mark.filterwarnings("ignore:.*radians expected:RuntimeWarning")  # angles beyond a turn on purpose
@pytest.mark.parametrize("name, options, chunks", [
    ("elt", ["--rotation", "12.5", "--shear", "0.2"], None),
    ("vlt", ["--pitch", "0.1"], "40"),
    ("gmt", ["--diameter", "30"], "7"),
])
def test_command_line_writes_the_library_call(tmp_path, name, options, chunks):
    out = tmp_path / f"{name}.npy"
    argv = ["pupil", name, "--size", "96", "--out", str(out)] + options + (["--chunks", chunks] if chunks else [])
    assert main(argv) == 0
    kwargs = {"rotation": 12.5, "shear": 0.2} if name == "elt" else {}
    kwargs.update({"vlt": {"pitch": 0.1}, "gmt": {"diameter": 30.0}}.get(name, {}))
    region, grid = pupil_setup(name, 96, **kwargs)
    assert_same_bits(np.load(out), gorvel.coverage(grid, region))


def test_command_line_fits(tmp_path):
    io = pytest.importorskip("gorvel.io")
    pytest.importorskip("astropy")
    out = tmp_path / "keck.fits"
    assert main(["pupil", "keck", "--size", "64", "--out", str(out), "--chunks", "16"]) == 0
    image, grid = io.read_fits(out)
    region, expected_grid = pupil_setup("keck", 64)
    assert grid == expected_grid
    assert_same_bits(np.asarray(image, dtype=np.float64), gorvel.coverage(expected_grid, region))


def test_command_line_lists_the_catalogue(capsys):
    assert main(["list"]) == 0
    listed = [line.split()[0] for line in capsys.readouterr().out.splitlines()]
    assert listed == NAMES


@pytest.mark.parametrize("argv, message", [
    (["pupil", "ellt", "--size", "8"], "did you mean elt"),
    (["pupil", "elt", "--size", "0"], "--size: must be a positive integer"),
    (["pupil", "elt", "--size", "8", "--pitch", "nan"], "--pitch: must be finite"),
    (["pupil", "elt", "--size", "8", "--pitch", "1", "--diameter", "3"], "not allowed with argument"),
    (["pupil", "elt", "--size", "8", "--suffix"], "unrecognized arguments"),
    (["pupil", "elt", "--size", "8", "--out=x.tiff"], "--out must end in"),
    (["pupil", "elt", "--size", "8", "--out=x.png", "--chunks", "4"], "a .png picture is made whole"),
])
def test_command_line_errors(tmp_path, capsys, argv, message):
    argv = [a.replace("x.", str(tmp_path / "x.")) for a in argv]
    if not any(a.startswith("--out") for a in argv):
        argv += ["--out", str(tmp_path / "x.npy")]
    with pytest.raises(SystemExit) as stop:
        main(argv)
    assert stop.value.code == 2
    assert message in capsys.readouterr().err


def test_command_line_keeps_existing_files(tmp_path, capsys):
    out = tmp_path / "a.npy"
    out.write_bytes(b"keep")
    with pytest.raises(SystemExit) as stop:
        main(["pupil", "habex", "--size", "8", "--out", str(out)])
    assert stop.value.code == 2 and "--overwrite" in capsys.readouterr().err
    assert out.read_bytes() == b"keep"
    assert main(["pupil", "habex", "--size", "8", "--out", str(out), "--overwrite"]) == 0


@pytest.mark.parametrize("call, error, message", [
    (lambda: telescopes.aperture("hubbel"), ValueError, "unknown aperture 'hubbel'; did you mean hubble"),
    (lambda: telescopes.aperture(3), TypeError, "name must be a str"),
    (lambda: telescopes.vlt(spider_width=0.0), ValueError, "spider_width must be positive"),
    (lambda: telescopes.elt(spiders=1), TypeError, "spiders must be True or False"),
    (lambda: telescopes.hst(obscuration=-1.0), ValueError, "obscuration"),
    (lambda: telescopes.keck(gap=float("nan")), ValueError, "gap"),
    (lambda: telescopes.tmt(missing=[492]), ValueError, "missing[0] = 492"),
    (lambda: telescopes.jwst(rotation="up"), TypeError, "rotation"),
    (lambda: telescopes.subaru(style="prime"), ValueError, "style must be one of nasmyth_ir, telescope"),
    (lambda: telescopes.subaru(style=1), TypeError, "style must be a str"),
    (lambda: segments.hexagons(1.0), TypeError, "outer"),
    (lambda: segments.hexagons(1.0, rings=-1), ValueError, "rings must be at least 0, got -1"),
    (lambda: segments.hexagons(5e-324, outer=1.5), ValueError, "outer = 1.5 reaches more than 1000 rings"),
    (lambda: segments.hexagons(1e-300, outer=1.5, rings=2), ValueError, "inner = 0.0 and outer = 1.5"),
    (lambda: telescopes.aperture(""), ValueError, "name: unknown aperture ''"),
    (lambda: segments.hexagons(1.0, rings=1, missing=[7]), ValueError, "missing[0] = 7 is not a segment id (0 to 6)"),
    (lambda: segments.hexagons(1.0, rings=1, missing=[-1]), ValueError, "missing[0] must be at least 0, got -1"),
    (lambda: segments.hexagons(1.0, rings=1, missing={1}), TypeError, "missing must be a sequence of segment ids"),
    (lambda: segments.hex_sites(1001), ValueError, "rings must be at most 1000, got 1001"),
    # The catalogue's own sites left out do not shift the caller's indices in a message.
    (lambda: telescopes.keck(missing=[1, 37]), ValueError, "missing[1] = 37 is not a segment id (0 to 36)"),
    (lambda: telescopes.elt(missing=[-1]), ValueError, "missing[0] must be at least 0, got -1"),
    (lambda: telescopes.elt(missing=[798]), ValueError, "missing[0] = 798 is not a segment index (0 to 797)"),
    (lambda: segments.spider(0.0, 0.1), TypeError, "exactly one of length and to_radius"),
    (lambda: segments.segment_layers(gorvel.Grid((2, 2), np.eye(2)), [gorvel.Disc(1), "disc"]), TypeError,
     "segments[1]"),
])
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=None) as caught:
        call()
    assert message in str(caught.value)
