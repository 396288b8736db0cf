"""Calls that read and write nothing may pass null addresses for every empty buffer.

Under the sanitizer build (make test-sanitize) this also shows that no null
address reaches memset or memcpy, which is undefined even for a count of 0.
"""

import pytest

import _gorvel
from helpers import addr, f64

SQUARE_X, SQUARE_Y = f64([0, 4, 4, 0]), f64([0, 0, 4, 4])
ROWS = f64([1.0, 2.0, 7.0])


# (n_poly, nx, ny): only the arrays that a call reads are given; the others are null.
@pytest.mark.parametrize("n_poly, nx, ny", [(0, 0, 0), (0, 0, 3), (0, 5, 0), (4, 0, 3), (4, 5, 0)])
def test_polygon_with_empty_buffers(n_poly, nx, ny):
    px, py = (addr(SQUARE_X), addr(SQUARE_Y)) if n_poly else (0, 0)
    gy = addr(ROWS) if n_poly and ny else 0
    assert _gorvel.poly_grid_contains(px, py, n_poly, 0, gy, 0, nx, ny) is None


def test_coverage_with_no_pixels():
    assert _gorvel.pixel_frac(0.0, 0.0, 1.0, 0.0, *[0] * 10) is None
    assert _gorvel.pixel_frac(*[0] * 14) is None
    assert _gorvel.enclosed_circle(*[0] * 4, 0.0, 0.0, 1.0, *[0] * 6) is None
    assert _gorvel.enclosed_strut(*[0] * 4, *[1.0] * 9, *[0] * 6) is None
