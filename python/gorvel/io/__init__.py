"""Files and pictures: FITS images that carry their Grid, PNG pictures for a quick look.

    import gorvel, gorvel.io
    grid = gorvel.Grid.from_pitch((1024, 1024), 2.2 / 1024)
    pupil = gorvel.circle(grid, (0.0, 0.0), 1.0)
    gorvel.io.write_fits("pupil.fits", pupil, grid, telescop="demo")
    image, same = gorvel.io.read_fits("pupil.fits")        # same == grid, image bits == pupil bits
    gorvel.io.write_png("pupil.png", pupil)

FITS needs the ``fits`` extra (astropy), PNG the ``png`` extra (Pillow).
"""

from .fits import FORMAT_VERSION, RESERVED, FitsImage, grid_from_header, read_cards, read_fits, write_fits
from .png import write_png

__all__ = ["FORMAT_VERSION", "RESERVED", "FitsImage", "grid_from_header", "read_cards", "read_fits", "write_fits",
           "write_png"]
