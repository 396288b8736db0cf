"""The command line: ``python -m gorvel list`` and ``python -m gorvel pupil NAME --size N --out FILE``.

``pupil`` writes the exact coverage of a catalogue aperture (`gorvel.telescopes`)
on a square image of ``--size`` pixels centred on the axis, sampled either so
that the image spans ``--diameter`` metres (default: the aperture's largest
extent) or at ``--pitch`` metres per pixel; ``--rotation`` (radians, as every
angle of the library) or ``--rotation-deg`` (degrees) turns the aperture,
``--shear`` shears the grid (``[[1, s], [0, 1]]`` about its centre).
The file's kind follows its suffix: ``.npy`` (numpy), ``.fits`` or
``.fits.gz`` (with the grid in the header and the aperture's diameter, unturned,
as ``DIAM``; needs `gorvel.io` and astropy) or
``.png`` (a linear picture). Every file is written under a temporary name
beside ``--out`` and renamed when complete: an interrupted run leaves none. With ``--chunks N`` the image is made in blocks of N rows through
`gorvel.dask.chunked` and streamed to the file, never whole in memory
(``.npy`` and ``.fits``), with a progress bar on stderr.

Every output is bit for bit ``gorvel.coverage(grid, aperture)`` of the same
grid and region.
"""

from __future__ import annotations

import argparse
import math
import sys
import time
import warnings
from pathlib import Path

import numpy as np

SUFFIXES = (".npy", ".fits", ".fits.gz", ".png")


class _Progress:
    """A plain text progress bar on stderr, shown when the run lasts."""

    def __init__(self, total: int, stream=None, width: int = 40):
        self.total, self.width = max(1, total), width
        self.stream = sys.stderr if stream is None else stream
        self.start = time.monotonic()
        self.shown = False

    def __call__(self, done: int, total: int | None = None) -> None:
        if total is not None:
            self.total = max(1, total)
        fill = int(self.width * done / self.total)
        elapsed = time.monotonic() - self.start
        self.stream.write(f"\r[{'#' * fill}{'.' * (self.width - fill)}] {done}/{self.total} rows "
                          f"{elapsed:6.1f} s")
        self.stream.flush()
        self.shown = True

    def close(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a positive integer, got {text!r}") from None
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be a positive integer, got {value}")
    return value


def _finite(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a number, got {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"must be finite, got {text!r}")
    return value


def _threads(text: str) -> int:
    from ._threads import MAX_THREADS

    value = _positive_int(text)
    if value > MAX_THREADS:
        raise argparse.ArgumentTypeError(f"must be between 1 and {MAX_THREADS}, got {value}")
    return value


def _positive(text: str) -> float:
    value = _finite(text)
    if not value > 0.0:
        raise argparse.ArgumentTypeError(f"must be positive, got {text!r}")
    return value


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="python -m gorvel", description="Exact pupils of real telescopes.")
    sub = p.add_subparsers(dest="command", required=True)
    sub.add_parser("list", help="list the catalogue's apertures")
    pupil = sub.add_parser("pupil", help="write an aperture's exact coverage to a file")
    pupil.add_argument("name", help="an aperture of the catalogue (see: list)")
    pupil.add_argument("--size", type=_positive_int, required=True, help="image side in pixels")
    pupil.add_argument("--out", type=Path, required=True, help="output file: .npy, .fits, .fits.gz or .png")
    scale = pupil.add_mutually_exclusive_group()
    scale.add_argument("--diameter", type=_positive, help="image side in metres (default: the aperture's extent)")
    scale.add_argument("--pitch", type=_positive, help="metres per pixel")
    turn = pupil.add_mutually_exclusive_group()
    turn.add_argument("--rotation", type=_finite, default=None,
                      help="aperture rotation, radians counter-clockwise (warns beyond 2 pi: degrees?)")
    turn.add_argument("--rotation-deg", type=_finite, default=None,
                      help="aperture rotation, degrees counter-clockwise")
    pupil.add_argument("--shear", type=_finite, default=0.0, help="grid shear s: jacobian [[p, s p], [0, p]]")
    pupil.add_argument("--threads", type=_threads, default=None, help="worker threads (default: all)")
    pupil.add_argument("--chunks", type=_positive_int, default=None,
                       help="make the image in blocks of this many rows (streamed to .npy or .fits)")
    pupil.add_argument("--overwrite", action="store_true", help="replace an existing file")
    return p


def pupil_setup(name: str, size: int, *, diameter=None, pitch=None, rotation=0.0, shear=0.0):
    """The region and grid that ``pupil`` writes (the library call it is bit for bit equal to).

    `rotation` is in radians (``--rotation``; ``--rotation-deg`` passes ``math.radians`` of its value).
    """
    from .apertures import telescopes
    from .targets.grid import Grid

    from .apertures.arms import placed

    # `region.rotated(rotation)`, without its warning of degrees: main gives the command line's own.
    region = placed(telescopes.aperture(name), rotation)
    if pitch is None:
        if diameter is None:
            umin, vmin, umax, vmax = telescopes.aperture(name).bounds
            diameter = max(umax - umin, vmax - vmin, 2.0 * max(abs(umin), abs(umax), abs(vmin), abs(vmax)))
        pitch = diameter / size
    grid = Grid.from_pitch((size, size), pitch)
    if shear != 0.0:
        grid = grid.sheared(shear)
    return region, grid


def _blocks(grid, region, chunks, threads):
    """The image as `gorvel.dask.chunked` blocks of `chunks` full rows, computed one at a time."""
    from . import dask as gdask
    from .regions.raster import coverage

    from dask.local import get_sync

    lazy = gdask.chunked(coverage, grid, region, chunks=(chunks, grid.shape[1]), threads=threads)
    graph = lazy.__dask_graph__()
    top = 0
    for k in range(lazy.numblocks[0]):
        with warnings.catch_warnings():
            # The first block starts at the image's first pixel, so a block the
            # aperture misses would read as a whole image missed.
            warnings.filterwarnings("ignore", "the region lies wholly outside", RuntimeWarning)
            # The block's own task, computed alone: no concatenation copies it.
            block = get_sync(graph, (lazy.name, k, 0))
        top += block.shape[0]
        yield top, block
        # Dropped before the next block is made: one block in memory at a time.
        del block


def _write_npy(path: Path, grid, region, chunks, threads, progress) -> None:
    from .regions.raster import coverage

    from . import _files

    ny, nx = grid.shape
    if chunks is None:
        image = coverage(grid, region, threads=threads)
        with _files.opened(path) as f:
            np.save(f, image)
        return
    # Header, then each block's bytes: one block in memory, never the image (a
    # memory map would keep every written page resident until the system evicts it).
    with _files.opened(path) as f:
        np.lib.format.write_array_header_1_0(f, {"descr": np.lib.format.dtype_to_descr(np.dtype(np.float64)),
                                                 "fortran_order": False, "shape": (ny, nx)})
        for rows_done, block in _blocks(grid, region, chunks, threads):
            f.write(np.ascontiguousarray(block).data)
            del block
            progress(rows_done, ny)


def _write_fits(path: Path, grid, region, chunks, threads, progress, overwrite: bool, name: str) -> None:
    """The image to a FITS file; its DIAM card is the catalogue aperture's own, unturned by --rotation."""
    from .apertures import telescopes
    from .regions.raster import coverage

    from . import io

    diameter = telescopes.aperture(name)
    if chunks is None:
        io.write_fits(path, coverage(grid, region, threads=threads), grid, overwrite=overwrite, diameter=diameter)
        return
    from . import dask as gdask

    lazy = gdask.chunked(coverage, grid, region, chunks=(chunks, grid.shape[1]), threads=threads)
    io.write_fits(path, lazy, grid, overwrite=overwrite, progress=progress, diameter=diameter)


def _write_png(path: Path, grid, region, threads) -> None:
    from .regions.raster import coverage

    image = coverage(grid, region, threads=threads)
    try:
        from . import io
        writer = getattr(io, "write_png", None)
    except ImportError:
        writer = None
    if writer is not None:
        writer(path, image)
        return
    try:
        from PIL import Image
    except ImportError:
        raise SystemExit("python -m gorvel pupil: error: PNG output needs pillow (pip install 'gorvel[demo]')")
    from . import _files

    # Row 0 is the lowest v: flipped so that +v is up in the picture.
    with _files.replaced(path) as partial:
        Image.fromarray(np.round(image[::-1] * 255.0).astype(np.uint8)).save(partial, format="PNG")


def _suffix(path: Path) -> str:
    name = path.name.lower()
    return next((suffix for suffix in sorted(SUFFIXES, key=len, reverse=True) if name.endswith(suffix)), "")


def _rotation(args) -> float:
    """``--rotation`` (radians, warned beyond a full turn) or ``--rotation-deg`` in radians."""
    from . import _checks

    if args.rotation_deg is not None:
        return math.radians(args.rotation_deg)
    if args.rotation is None:
        return 0.0
    if _checks.looks_like_degrees(args.rotation):
        _checks.degrees_warning("--rotation", args.rotation, f"pass --rotation-deg {args.rotation!r} for degrees")
    return args.rotation


def _check_size(p: argparse.ArgumentParser, args, suffix: str) -> None:
    """An image the machine could never hold (or a streamed file its disk could never take) refused by --size."""
    import shutil

    from . import _checks

    bytes_needed = args.size * args.size * 8
    if args.chunks is None:
        try:
            _checks.fits_in_memory("--size: an image of shape", (args.size, args.size), 8)
        except ValueError as error:
            p.error(f"{error}; pass --chunks to stream it to a .npy or .fits file")
    elif suffix == ".npy" or suffix == ".fits":
        free = shutil.disk_usage(args.out.parent).free
        if bytes_needed > free:
            p.error(f"--size: an image of shape ({args.size}, {args.size}) needs {bytes_needed:,} bytes on "
                    f"disk, more than the {free:,} free in {args.out.parent}")


def _check_mapping(p: argparse.ArgumentParser, args, grid, region) -> None:
    """The sampling options named when they take the aperture beyond finite pixel coordinates."""
    from .regions.raster import coverage

    try:
        with warnings.catch_warnings():
            # coverage gives this warning itself, once, when the image is made.
            warnings.filterwarnings("ignore", "the region lies wholly outside", RuntimeWarning)
            # The mapping to pixel coordinates is the whole grid's: one pixel of it tells.
            coverage(grid.window(slice(0, 1), slice(0, 1)), region, threads=1)
    except ValueError as error:
        given = [f"--{name} {getattr(args, name)}" for name in ("pitch", "diameter", "shear")
                 if getattr(args, name) not in (None, 0.0)]
        p.error(f"{' and '.join(given) or '--size'}: {error}")


def _check_out(p: argparse.ArgumentParser, args) -> str:
    suffix = _suffix(args.out)
    if suffix not in SUFFIXES:
        p.error(f"--out must end in {', '.join(SUFFIXES)}, got {args.out.name!r}")
    if args.chunks is not None and suffix == ".png":
        p.error("--chunks streams .npy and .fits files; a .png picture is made whole")
    if suffix.startswith(".fits"):
        try:
            from . import io  # noqa: F401
            import astropy  # noqa: F401
        except ImportError as error:
            p.error(f"FITS output needs gorvel.io and astropy (pip install 'gorvel[fits]'): {error}")
    if args.out.exists() and not args.overwrite:
        p.error(f"{args.out} exists (pass --overwrite to replace it)")
    if not args.out.parent.exists():
        p.error(f"the directory of --out does not exist: {args.out.parent}")
    return suffix


def main(argv=None) -> int:
    p = parser()
    args = p.parse_args(argv)
    from .apertures import telescopes

    if args.command == "list":
        for name in telescopes.names():
            doc = (telescopes._CATALOGUE[name].__doc__ or "").strip().splitlines()[0]
            print(f"{name:10s} {doc}")
        return 0

    try:
        telescopes.aperture(args.name)
    except ValueError as error:
        p.error(str(error))
    suffix = _check_out(p, args)
    _check_size(p, args, suffix)
    try:
        region, grid = pupil_setup(args.name, args.size, diameter=args.diameter, pitch=args.pitch,
                                   rotation=_rotation(args), shear=args.shear)
    except ValueError as error:
        p.error(str(error))
    _check_mapping(p, args, grid, region)
    bar = _Progress(args.size)
    try:
        if suffix == ".npy":
            _write_npy(args.out, grid, region, args.chunks, args.threads, bar)
        elif suffix == ".png":
            _write_png(args.out, grid, region, args.threads)
        else:
            _write_fits(args.out, grid, region, args.chunks, args.threads, bar, args.overwrite, args.name)
    finally:
        bar.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
