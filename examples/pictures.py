"""How the examples save their pictures: a file whose pixels are already these is left as it is.

PNG encoders (Pillow's zlib or zlib-ng, their levels and filters) write the
same pixels as different bytes, so `make demo` on another machine would leave a
checkout with modified pictures that show nothing new.
"""

from pathlib import Path

import numpy as np
from PIL import Image


def save(picture: Image.Image, path: Path) -> None:
    """Write `picture` to `path` as a PNG, unless `path` already holds a PNG of the same mode and pixels."""
    try:
        with Image.open(path) as old:
            if old.format == "PNG" and old.mode == picture.mode and np.array_equal(np.asarray(old),
                                                                                     np.asarray(picture)):
                return
    except (OSError, ValueError):  # no such file, or not a picture
        pass
    picture.save(path, format="PNG", optimize=True)
