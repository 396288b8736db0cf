"""Polygon containment on a grid: boundary rules, reference grids, memory failure."""

import math
import os
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _gorvel
import gorvel
import memory_limit
import reference
from helpers import GRID_PATHS, TESTS, ROOT, addr, f64, needs_address_space_limit

GX = [0, 1, 2, 3, 4, 5]


def contains(poly_x, poly_y, grid_x, grid_y):
    px, py, gx, gy = f64(poly_x), f64(poly_y), f64(grid_x), f64(grid_y)
    out = np.full((gy.size, gx.size), 0xAB, dtype=np.uint8)
    assert _gorvel.poly_grid_contains(addr(px), addr(py), px.size, addr(gx), addr(gy),
                                      addr(out), gx.size, gy.size) is None
    return out


SQUARE = ([0, 4, 4, 0], [0, 0, 4, 4])
TRIANGLE = ([0, 4, 2], [0, 0, 3])
NAN = math.nan

# (polygon, grid_x, grid_y, expected rows)
CASES = [
    (SQUARE, GX, [0, 1, 2, 3, 4, 5],
     [[0] * 6] + [[0, 1, 1, 1, 1, 0]] * 4 + [[0] * 6]),  # left/bottom outside, right/top inside
    (([0, 4, 4, 0, 0], [0, 0, 4, 4, 0]), GX, [0, 1, 4, 5],
     [[0] * 6, [0, 1, 1, 1, 1, 0], [0, 1, 1, 1, 1, 0], [0] * 6]),  # closed ring
    (([2.5, 2.5], [0, 4]), GX, [1], [[0] * 6]),        # a segment: two equal crossings
    (([1.2, 1.4, 1.4, 1.2], [0, 0, 2, 2]), [0, 1, 2, 3], [1], [[0] * 4]),  # two crossings between columns
    (([-5, -4, -4, -5], [0, 0, 2, 2]), [0, 1, 2, 3], [1], [[0] * 4]),      # left of every column
    (TRIANGLE, GX, [1], [[0, 1, 1, 1, 0, 0]]),
    (TRIANGLE, GX, [3], [[0] * 6]),                     # local maximum on the row
    (([2, 4, 0], [0, 3, 3]), GX, [0], [[0] * 6]),       # local minimum on the row
    (([], []), GX, [1, 2], [[0] * 6] * 2),
    (([2], [2]), GX, [2], [[0] * 6]),
    (SQUARE, [], [1, 2], [[], []]),
    (SQUARE, GX, [], []),
    (SQUARE, GX, [NAN], [[0] * 6]),                     # NaN row
    (([0, 4, 4, 0], [0, 0, NAN, 4]), GX, [1], [[0, 1, 1, 1, 1, 1]]),  # NaN ordinate: odd crossings
    (SQUARE, [0, 1, NAN, 3, 4, 5], [2], [[0, 1, 1, 1, 1, 0]]),        # NaN column consumes nothing
    (SQUARE, [0, 1, 2, 3, 4, NAN], [2], [[0, 1, 1, 1, 1, 1]]),         # ... and leaves the flag
    (([0, 4, 4, NAN], [0, 0, 4, 4]), GX, [2], [[0] * 6]),            # NaN crossing ahead of 4: never passed
    (([0, 4, NAN, 0], [0, 0, 4, 4]), GX, [2], [[0, 1, 1, 1, 1, 1]]),  # crossing 0 lands ahead of NaN
    (SQUARE, GX, [3, 0, 2], [[0, 1, 1, 1, 1, 0], [0] * 6, [0, 1, 1, 1, 1, 0]]),  # unsorted rows
]


@pytest.mark.parametrize("polygon, grid_x, grid_y, expected", CASES)
def test_cases(polygon, grid_x, grid_y, expected):
    got = contains(*polygon, grid_x, grid_y)
    want = reference.poly_grid_contains(*(list(map(float, a)) for a in (*polygon, grid_x, grid_y)))
    assert got.tolist() == want == [list(row) for row in expected]


def comb(teeth):
    """A comb whose rows through the teeth cross 2 * teeth + 2 edges, in ascending order."""
    xs, ys = memory_limit.comb(teeth)
    return xs.tolist(), ys.tolist()


def star(rng, n, spikes):
    t = np.sort(rng.uniform(0, 2 * np.pi, n))
    r = 1.0 + 0.6 * np.cos(spikes * t) * rng.uniform(0.5, 1.0, n)
    return (r * np.cos(t)).tolist(), (r * np.sin(t)).tolist()


def random_polygons(rng):
    """Convex, concave, self-intersecting, comb-shaped and lattice polygons."""
    t = np.sort(rng.uniform(0, 2 * np.pi, 12))
    yield "convex", (np.cos(t) * 1.5).tolist(), np.sin(t).tolist()
    yield "star", *star(rng, 60, 7)
    yield "self-intersecting", rng.uniform(-1.5, 1.5, 25).tolist(), rng.uniform(-1.5, 1.5, 25).tolist()
    xs, ys = comb(30)
    yield "comb", [x / 20 - 0.8 for x in xs], [y - 1.0 for y in ys]
    # Vertices on grid rows and columns: a lattice polygon with the lattice grid.
    lx = rng.integers(-3, 4, 20) * 0.25
    ly = rng.integers(-3, 4, 20) * 0.25
    yield "lattice", lx.tolist(), ly.tolist()
    yield "lattice closed", lx.tolist() + [lx[0]], ly.tolist() + [ly[0]]


def grids(rng):
    lattice = (np.arange(-8, 9) * 0.125).tolist()
    yield "lattice", lattice, lattice
    yield "uneven", np.sort(rng.uniform(-1.7, 1.7, 45)).tolist(), rng.uniform(-1.7, 1.7, 40).tolist()
    # Columns out of order or repeated are walked one by one.
    yield "unsorted columns", rng.permutation(lattice).tolist(), lattice
    yield "repeated columns", sorted(lattice + lattice[::3]), lattice[::-1] + lattice[::4]


def with_nans(rng, values, rate):
    values = list(values)
    for i in range(len(values)):
        if rng.random() < rate:
            values[i] = NAN
    return values


@pytest.mark.parametrize("seed", range(4))
def test_matches_reference(seed):
    rng = np.random.default_rng(seed)
    rate = 0.0 if seed < 2 else 0.05
    for name, px, py in random_polygons(rng):
        for grid_name, gx, gy in grids(rng):
            args = [with_nans(rng, a, rate) for a in (px, py, gx, gy)]
            got = contains(*args)
            assert got.tolist() == reference.poly_grid_contains(*args), (name, grid_name)


def test_row_with_more_crossings_than_the_initial_list():
    xs, ys = comb(40)  # 82 crossings on rows through the teeth
    gx = np.linspace(-1, 41, 300).tolist()
    gy = [0.5, 1.5, 1.25, 2.0]
    got = contains(xs, ys, gx, gy)
    assert got.tolist() == reference.poly_grid_contains(xs, ys, gx, gy)
    assert got[1].sum() > 0 and 0 < np.count_nonzero(np.diff(got[1].astype(int))) >= 80


def even_odd(px, py, x, y):
    """Plain crossing-number point-in-polygon test."""
    inside = False
    n = len(px)
    for i in range(n):
        x0, y0, x1, y1 = px[i - 1], py[i - 1], px[i], py[i]
        if (y0 > y) != (y1 > y) and x < (x1 - x0) * (y - y0) / (y1 - y0) + x0:
            inside = not inside
    return inside


def distance_to_ring(px, py, x, y):
    best = math.inf
    for i in range(len(px)):
        ax, ay, bx, by = px[i - 1], py[i - 1], px[i], py[i]
        dx, dy = bx - ax, by - ay
        t = 0.0 if dx == dy == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(x - (ax + t * dx), y - (ay + t * dy)))
    return best


@pytest.mark.parametrize("seed", range(3))
def test_agrees_with_point_in_polygon(seed):
    rng = np.random.default_rng(100 + seed)
    for name, px, py in random_polygons(rng):
        gx = np.sort(rng.uniform(-1.7, 1.7, 30)).tolist()
        gy = rng.uniform(-1.7, 1.7, 30).tolist()
        got = contains(px, py, gx, gy)
        for i, y in enumerate(gy):
            for k, x in enumerate(gx):
                if distance_to_ring(px, py, x, y) > 1e-9:
                    assert got[i, k] == even_odd(px, py, x, y), (name, x, y)


@needs_address_space_limit
def test_out_of_memory_leaves_later_rows_untouched():
    """The crossing list cannot grow: MemoryError, earlier rows done, the rest untouched."""
    script = textwrap.dedent("""
        import numpy as np
        import _gorvel
        from memory_limit import comb, limit_address_space

        teeth = 2_000_000
        xs, ys = comb(teeth)
        gx = np.array([-1.0, 0.1, 0.3, teeth + 1.0])
        gy = np.array([0.5, 1.5, 0.5])
        out = np.full((3, 4), 0xAB, dtype=np.uint8)

        # Room for a list of about a million crossings, not for the 4 million of row 1.
        limit_address_space(12 * 2**20)
        try:
            _gorvel.poly_grid_contains(xs.ctypes.data, ys.ctypes.data, xs.size, gx.ctypes.data,
                                       gy.ctypes.data, out.ctypes.data, gx.size, gy.size)
        except MemoryError:
            print("MemoryError", out.tolist())
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         cwd=TESTS)
    assert run.stdout.strip() == "MemoryError " + str([[0, 1, 1, 0], [0xAB] * 4, [0xAB] * 4]), run.stderr


@needs_address_space_limit
def test_sweep_takes_the_row_by_row_loop_when_its_memory_cannot_be_had():
    """Two million rows: no room to sort them, yet the row-by-row loop needs none and completes."""
    script = textwrap.dedent("""
        import numpy as np
        import _gorvel
        from memory_limit import limit_address_space

        px = np.array([0.0, 4.0, 4.0, 0.0]); py = np.array([0.0, 0.0, 4.0, 4.0])
        gx = np.array([-1.0, 1.0, 2.0, 5.0])
        gy = np.linspace(-1.0, 5.0, 2_000_001)
        out = np.full((gy.size, gx.size), 0xAB, dtype=np.uint8)
        want = np.where(((gy > 0) & (gy <= 4))[:, None], np.array([0, 1, 1, 0], np.uint8), 0)

        limit_address_space(12 * 2**20)
        _gorvel.poly_grid_contains(px.ctypes.data, py.ctypes.data, px.size, gx.ctypes.data,
                                   gy.ctypes.data, out.ctypes.data, gx.size, gy.size)
        print("equal" if np.array_equal(out, want) else "differ")
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         cwd=TESTS)
    assert run.stdout.strip() == "equal", run.stderr


def polygon_fill_driver(tmp_path_factory, name):
    """tests/native/<name>.cpp with the polygon fills, compiled from source with the project's flags."""
    compiler = shutil.which(os.environ.get("CXX", "g++"))
    if compiler is None:
        pytest.skip("no C++ compiler to build the polygon fills")
    exe = tmp_path_factory.mktemp("native") / name
    sources = [os.path.join(ROOT, "tests", "native", f"{name}.cpp")] + [
        os.path.join(ROOT, "src", "geometry", source) for source in ("poly_grid_contains.cpp", "poly_fill.cpp")]
    subprocess.run([compiler, "-std=c++17", "-O2", "-ffp-contract=off", "-I", os.path.join(ROOT, "src"),
                    *sources, "-o", str(exe)], check=True)
    return exe


@pytest.fixture(scope="module")
def fill_paths(tmp_path_factory):
    """Both polygon fills."""
    return polygon_fill_driver(tmp_path_factory, "poly_fill_paths")


def regular(n, radius=1.0, phase=0.0):
    t = np.arange(n) * (2 * np.pi / n) + phase
    return radius * np.cos(t), radius * np.sin(t)


def sweep_cases():
    """(polygon, grid) pairs for every way the sweep must agree with the row-by-row loop."""
    rng = np.random.default_rng(7)
    grid = np.linspace(-1.25, 1.25, 161)  # steps of 1/64: vertices of the lattice shapes land on it
    lattice_x, lattice_y = rng.integers(-40, 41, (2, 60)) / 32.0
    star_x, star_y = star(rng, 3000, 9)
    tangle_x, tangle_y = rng.uniform(-1.2, 1.2, (2, 400))  # rows with hundreds of crossings
    comb_x, comb_y = comb(40)
    comb_x, comb_y = np.array(comb_x) / 20 - 1, np.array(comb_y) - 1
    nan_x, nan_y = (np.array(with_nans(rng, a, 0.02)) for a in star(rng, 300, 5))
    inf_x, inf_y = regular(40)
    inf_x[[3, 17]] = [np.inf, -np.inf]
    inf_y[[9, 30]] = [np.inf, -np.inf]
    zero_x = np.array([-0.0, 1.0, 0.0, -1.0, 0.0, -0.0])
    zero_y = np.array([-1.0, -0.0, 1.0, 0.0, -0.0, 0.5])
    signed_zeros = np.array([-1.0, -0.0, 0.0, -0.0, 0.0, 1.0])
    uneven = np.sort(rng.uniform(-1.3, 1.3, 97))
    yield "regular 10^4", *regular(10_000, 1.1, 0.3), grid, grid
    yield "regular on rows and columns", *regular(64), grid, np.r_[grid, regular(64)[1]]
    yield "lattice", lattice_x, lattice_y, grid, grid
    yield "lattice, unsorted rows", lattice_x, lattice_y, grid, rng.permutation(np.r_[grid, grid[::7]])
    yield "star", star_x, star_y, uneven, rng.uniform(-1.7, 1.7, 120)
    yield "tangle", tangle_x, tangle_y, uneven, uneven
    yield "comb", comb_x, comb_y, grid, grid
    yield "NaN vertices", nan_x, nan_y, grid, grid
    yield "NaN rows and columns", star_x, star_y, np.array(with_nans(rng, grid, 0.05)), \
        np.array(with_nans(rng, grid, 0.1))
    yield "NaN first row, last column", star_x, star_y, np.r_[grid, NAN], np.r_[NAN, grid, NAN]
    yield "unsorted columns", lattice_x, lattice_y, rng.permutation(grid), grid
    yield "repeated columns", tangle_x, tangle_y, np.sort(np.r_[grid, grid[::3], uneven]), uneven
    yield "descending columns", nan_x, nan_y, grid[::-1].copy(), grid
    yield "infinite vertices", inf_x, inf_y, np.r_[-np.inf, grid, np.inf], np.r_[-np.inf, grid, np.inf]
    yield "signed zeros", zero_x, zero_y, signed_zeros, signed_zeros
    yield "closed ring", np.r_[lattice_x, lattice_x[0]], np.r_[lattice_y, lattice_y[0]], grid, grid
    for n in range(3):
        yield f"{n} vertices", lattice_x[:n], lattice_y[:n], grid, grid
    yield "no columns", lattice_x, lattice_y, grid[:0], grid
    yield "no rows", lattice_x, lattice_y, grid, grid[:0]


SWEEP_CASES = {name: case for name, *case in sweep_cases()}


@pytest.mark.parametrize("name", SWEEP_CASES)
def test_sweep_matches_row_by_row_loop(fill_paths, name):
    """The sweep, on all rows and on row ranges, and the module give the row-by-row loop's bytes."""
    px, py, gx, gy = (f64(a) for a in SWEEP_CASES[name])
    data = np.array([px.size, gx.size, gy.size], dtype=np.uint64).tobytes() + b"".join(
        a.tobytes() for a in (px, py, gx, gy))
    run = subprocess.run([str(fill_paths)], input=data, capture_output=True, check=True)
    plain, swept, split = np.frombuffer(run.stdout, dtype=np.uint8).reshape(3, gy.size, gx.size)
    assert np.array_equal(swept, plain)
    assert np.array_equal(split, plain)
    assert np.array_equal(contains(px, py, gx, gy), plain)
    if name in ("lattice", "NaN vertices", "signed zeros", "infinite vertices", "regular on rows and columns"):
        assert plain.tolist() == reference.poly_grid_contains(*(a.tolist() for a in (px, py, gx, gy)))


def scanline_in_memory(mem, poly_x, poly_y, n_poly, grid_x, grid_y, out, nx, ny):
    """The row-by-row loop on byte offsets into one buffer: every read and write
    in the loop's order, so that an out overlapping an input shows its effect."""
    def at(offset, i):
        return float(np.frombuffer(mem, np.float64, 1, offset + 8 * i)[0])
    if n_poly == 0:
        mem[out:out + nx * ny] = 0
        return
    ymin = ymax = at(poly_y, 0)
    for j in range(1, n_poly):
        h = at(poly_y, j)
        ymax, ymin = (h if h > ymax else ymax), (h if h < ymin else ymin)
    for i in range(ny):
        y, row = at(grid_y, i), out + i * nx
        if ymin > y or y > ymax:
            mem[row:row + nx] = 0
            continue
        crossings = []
        for j in range(1, n_poly + 1):
            x0, y0, x1, y1 = at(poly_x, j - 1), at(poly_y, j - 1), at(poly_x, j % n_poly), at(poly_y, j % n_poly)
            lo, hi = (y1 if y1 < y0 else y0), (y1 if y1 > y0 else y0)
            if y > lo and hi >= y:
                X = reference.div((y - y0) * (x1 - x0), y1 - y0) + x0
                first, length = 0, len(crossings)
                while length > 0:
                    half = length // 2
                    if X > crossings[first + half]:
                        first, length = first + half + 1, length - half - 1
                    else:
                        length = half
                crossings.insert(first, X)
        flag, c = 0, 0
        for k in range(nx):
            if c == len(crossings):
                mem[row + k:row + nx] = flag
                break
            gx = at(grid_x, k)
            while c < len(crossings) and gx > crossings[c]:
                flag ^= 1
                c += 1
            mem[row + k] = flag


# Byte offsets of poly_x, poly_y, grid_x, grid_y and out in one buffer.
OVERLAPS = {
    "out over the later rows' ordinates": (0, 64, 128, 224, 240),
    "out over the columns, a few bytes in": (0, 64, 131, 224, 120),
    "out ending inside poly_y": (0, 64, 300, 400, 20),
}


@pytest.mark.parametrize("name", OVERLAPS)
def test_out_overlapping_an_input_sees_every_write_in_order(name):
    """An out that overlaps an input changes later reads exactly as row-by-row writing does."""
    poly_x, poly_y, grid_x, grid_y, out = OVERLAPS[name]
    px, py = [0.0, 4.0, 4.0, 0.5, 0.0, 2.0, 1.0, 3.0], [0.0, 0.5, 4.0, 3.5, 2.0, 1.0, 3.0, 2.5]
    gx, gy = [-1.0, 0.5, 1.0, 1.5, 2.0, 3.0, 3.5, 5.0, 6.0, 7.0, 8.0, 9.0], [0.25, 1.5, 2.0, 3.0, 0.75, 2.5]
    n_poly, nx, ny = len(px), len(gx), len(gy)
    mem = np.zeros(512, dtype=np.uint8)
    for offset, values in ((poly_x, px), (poly_y, py), (grid_x, gx), (grid_y, gy)):
        mem[offset:offset + 8 * len(values)] = f64(values).view(np.uint8)
    want = mem.copy()
    scanline_in_memory(want, poly_x, poly_y, n_poly, grid_x, grid_y, out, nx, ny)
    base = addr(mem)
    _gorvel.poly_grid_contains(base + poly_x, base + poly_y, n_poly, base + grid_x, base + grid_y,
                               base + out, nx, ny)
    assert mem.tolist() == want.tolist()


@pytest.fixture(scope="module")
def fill_bands(tmp_path_factory):
    """The prepared sweep run in bands."""
    return polygon_fill_driver(tmp_path_factory, "poly_fill_bands")


@pytest.mark.parametrize("name", SWEEP_CASES)
def test_sweep_in_bands_matches_row_by_row_loop(fill_bands, name):
    """Bands of 1, 2, 5 and all rows, run last to first, give the row-by-row loop's bytes."""
    px, py, gx, gy = (f64(a) for a in SWEEP_CASES[name])
    data = np.array([px.size, gx.size, gy.size], dtype=np.uint64).tobytes() + b"".join(
        a.tobytes() for a in (px, py, gx, gy))
    run = subprocess.run([str(fill_bands)], input=data, capture_output=True, check=True)
    plain, *banded = np.frombuffer(run.stdout, dtype=np.uint8).reshape(5, gy.size, gx.size)
    for grid in banded:
        assert np.array_equal(grid, plain)


@pytest.mark.parametrize("band_rows, threads", [(1, 3), (2, 16), (7, 4), (0, 16), (1000, 2)])
def test_grid_mask_in_bands_matches_the_axes(band_rows, threads):
    """The engine's bands on the pixel centres give the fill on the axes, edges long and short.

    The star of 40 000 vertices is mapped into the grid in several pieces on the threads.
    """
    rng = np.random.default_rng(band_rows)
    grid = gorvel.Grid.from_pitch((157, 203), 2.4 / 157).rotated(0.3)
    for pu, pv in [star(rng, 3000, 9), star(rng, 40000, 9), comb(40), tuple(rng.uniform(-1.2, 1.2, (2, 300)))]:
        pu, pv = np.asarray(pu, float), np.asarray(pv, float)
        if pu.max() > 2:  # the comb, scaled onto the grid
            pu, pv = pu / 20 - 1, pv - 1
        x, y = grid.to_grid(pu, pv)
        want = contains(x, y, np.arange(grid.shape[1]), np.arange(grid.shape[0]))
        got = GRID_PATHS["polygon_mask"](pu, pv, grid, dtype=np.uint8, threads=threads, band_rows=band_rows)
        assert np.array_equal(got, want)
