"""Angles are radians everywhere: one beyond a full turn warns, naming its argument, and is used as given."""

import math
import re
import warnings

import numpy as np
import pytest

import gorvel
from gorvel.apertures import segments

GRID = gorvel.Grid.from_pitch((8, 8), 0.5)

# (argument's name, a call with one angle in it)
ANGLES = [
    ("angle", lambda t: GRID.rotated(t)),
    ("angle", lambda t: gorvel.Disc(1.0, (0.5, 0.0)).rotated(t)),
    ("angle", lambda t: gorvel.Ellipse((1.0, 0.5), angle=t)),
    ("rotation", lambda t: gorvel.RegularPolygon(6, 1.0, rotation=t)),
    ("angle", lambda t: gorvel.Line.from_angle(0.0, 0.0, t)),
    ("rotation", lambda t: gorvel.regular_polygon(GRID, 5, 1.0, rotation=t)),
    ("rotation", lambda t: gorvel.obscured_pupil_region(1.0, spiders=4, spider_width=0.1, rotation=t)),
    ("spiders[1]", lambda t: gorvel.obscured_pupil_region(1.0, spiders=[0.0, t], spider_width=0.1)),
    ("rotation", lambda t: gorvel.segmented_pupil_region(0.5, 1, 0.01, rotation=t)),
    ("rotation", lambda t: segments.hexagons(0.5, 0.01, rings=1, rotation=t)),
    ("angles[0]", lambda t: segments.pads(0.1, 1.0, [t])),
    ("angle", lambda t: segments.spider(t, 0.1, length=1.0)),
]


def same(a, b):
    if isinstance(a, gorvel.Grid):
        return a == b
    if isinstance(a, gorvel.Line):
        return np.array_equal(np.array(a, dtype=np.float64).view(np.uint64), np.array(b).view(np.uint64))
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return np.array_equal(a.view(np.uint64), b.view(np.uint64))
    return gorvel.coverage(GRID, a).view(np.uint64).tolist() == gorvel.coverage(GRID, b).view(np.uint64).tolist()


@pytest.mark.filterwarnings("ignore:the region .* same units:RuntimeWarning")
@pytest.mark.parametrize("name, call", ANGLES, ids=[f"{k}-{n}" for k, (n, _) in enumerate(ANGLES)])
def test_an_angle_beyond_a_turn_warns_at_the_callers_line_and_is_used_as_given(name, call):
    with pytest.warns(RuntimeWarning, match=rf"^{re.escape(name)} = 45.0 looks like degrees: radians expected; "
                                            r"pass math.radians\(45.0\)$") as caught:
        warned = call(45)
    assert [w.filename for w in caught] == [__file__]
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", ".*radians expected", RuntimeWarning)
        assert same(warned, call(45.0))


@pytest.mark.parametrize("name, call", ANGLES, ids=[f"{k}-{n}" for k, (n, _) in enumerate(ANGLES)])
def test_angles_within_a_turn_and_the_catalogue_give_no_warning(name, call):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for t in (2 * math.pi, -2 * math.pi, 0.0, -1.0, math.radians(330.0)):
            call(t)
        gorvel.telescopes.roman()  # its arms at 390 degrees are the catalogue's own


@pytest.mark.parametrize("name, call", ANGLES, ids=[f"{k}-{n}" for k, (n, _) in enumerate(ANGLES)])
def test_an_angle_that_is_not_finite_is_refused_by_name(name, call):
    with pytest.raises(ValueError, match=rf"^{re.escape(name)} must be finite"):
        call(math.nan)


def test_sums_of_angles_and_regions_read_back_give_no_warning():
    """An arm at rotation + angle past 2π is no slip; nor is a region's program read back (pickle, dask)."""
    import pickle

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        region = gorvel.obscured_pupil_region(1.0, spiders=[6.0, 6.2], spider_width=0.1, rotation=1.0)
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", ".*radians expected", RuntimeWarning)
            turned = gorvel.Ellipse((1.0, 0.5), angle=40.0) | gorvel.RegularPolygon(5, 1.0, rotation=-9.0).rotated(8.0)
        for made in (region, turned):
            assert pickle.loads(pickle.dumps(made)) == made
            assert gorvel.regions.from_program(*made.program()) == made
