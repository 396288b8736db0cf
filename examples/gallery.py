"""Every aperture of gorvel.telescopes as a thumbnail, and one enlarged edge.

    .venv/bin/python examples/gallery.py [--size 256] [--out-dir out]

Writes gallery.png (one exact coverage image per aperture, each on a square
grid just wider than the aperture, named below it) and gallery_edge.png (ELT
where the side of a spider arm crosses the gaps between segments, 96 x 96
pixels of 1 cm enlarged:
every grey pixel is the exact fraction of its footprint inside the aperture)
into --out-dir (default: out/, which git ignores); `make demo` writes them to
docs/. Prints each aperture's area against its region's exact `.area`.
"""

from __future__ import annotations

import argparse
import time
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw

import gorvel
from gorvel import telescopes
from pictures import save

COLUMNS = 5
LABEL = 18  # pixels under each thumbnail for its name


def thumbnail(name: str, size: int) -> tuple[np.ndarray, float, float]:
    region = getattr(telescopes, name)()
    umin, vmin, umax, vmax = region.bounds
    pitch = 1.04 * max(umax - umin, vmax - vmin) / size
    grid = gorvel.Grid.from_pitch((size, size), pitch, centre=((umin + umax) / 2, (vmin + vmax) / 2))
    image = gorvel.coverage(grid, region)
    return image, float(image.sum()) * pitch * pitch, region.area


def to_grey(image: np.ndarray) -> Image.Image:
    # Row 0 of a coverage image is the lowest v: flip so that +v points up.
    return Image.fromarray(np.round(image[::-1] * 255.0).astype(np.uint8), mode="L")


def gallery(size: int) -> Image.Image:
    names = telescopes.names()
    rows = -(-len(names) // COLUMNS)
    sheet = Image.new("L", (COLUMNS * size, rows * (size + LABEL)), color=255)
    draw = ImageDraw.Draw(sheet)
    for k, name in enumerate(names):
        start = time.perf_counter()
        image, summed, area = thumbnail(name, size)
        took = (time.perf_counter() - start) * 1e3
        print(f"  {name:10s} area {summed:12.6f} m^2, region.area {area:12.6f} m^2, "
              f"relative difference {abs(summed - area) / area:.1e}  ({took:.1f} ms)")
        x, y = (k % COLUMNS) * size, (k // COLUMNS) * (size + LABEL)
        sheet.paste(to_grey(image), (x, y))
        draw.text((x + 4, y + size + 3), name, fill=0)
    return sheet


def edge(side: int = 96, zoom: int = 6) -> Image.Image:
    """ELT where the side of its vertical arm crosses the gaps between segments, enlarged."""
    region = telescopes.elt()
    # 4 mm gaps on 1 cm pixels: the gaps are narrower than a pixel, and still exact.
    grid = gorvel.Grid.from_pitch((side, side), 0.01, centre=(0.2537, 6.905))
    image = gorvel.coverage(grid, region)
    return to_grey(image).resize((side * zoom, side * zoom), Image.NEAREST)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=256, help="pixels across each thumbnail")
    parser.add_argument("--out-dir", type=Path, default=Path("out"))
    args = parser.parse_args()
    args.out_dir.mkdir(parents=True, exist_ok=True)
    print(f"{len(telescopes.names())} apertures at {args.size} x {args.size}:")
    save(gallery(args.size), args.out_dir / "gallery.png")
    save(edge(), args.out_dir / "gallery_edge.png")
    print(f"wrote {args.out_dir / 'gallery.png'} and {args.out_dir / 'gallery_edge.png'}")


if __name__ == "__main__":
    main()
