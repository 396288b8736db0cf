"""FITS images that carry their Grid exactly (the ``fits`` extra, astropy).

The grid in the header
----------------------
`write_fits` stores the Grid in the primary header so that `read_fits` gives
back an equal Grid (the same bits of every float, signed zeros included):

===========  ===========================================================
``GORVEL``   1, the version of these cards
``GVDUDX``   dudx of the Jacobian, a ``float.hex`` string
``GVDUDY``   dudy, the same
``GVDVDX``   dvdx, the same
``GVDVDY``   dvdy, the same
``GVORIGU``  u of the origin, a ``float.hex`` string
``GVORIGV``  v of the origin, the same
``GVROW0``   the first row of a window (an integer, 0 for a whole image)
``GVCOL0``   the first column of a window
``GVDTYPE``  ``'bool'`` for a bool image, stored as 0/1 bytes
===========  ===========================================================

The floats are hex strings because FITS writes a number as text of at most
20 characters, too few for some doubles.

The image's shape is ``NAXIS2`` (rows) by ``NAXIS1`` (columns). For other
tools the same sampling is also written as a linear WCS: ``CTYPE1 = 'U'``,
``CTYPE2 = 'V'``, ``CRPIXi`` (1 - the start, as FITS counts pixels from 1),
``CRVALi`` = the origin and ``CDi_j`` = the Jacobian, in decimal (rounded where
a double needs more than 20 characters). `read_fits` takes the grid from the
exact cards only.

The cards of the other tools
----------------------------
The same header carries, in decimal, the cards that poppy, hcipy (through
its users), GalSim and the instrument models built on poppy read, so that
each loads the file with no argument of its own:

============  =============================================================
``PIXELSCL``  the pixels' side (shape-plane units per pixel: metres for a
              pupil), when the pixels are squares
``PUPLSCAL``  the same; poppy reads a file that has it as a pupil plane
``PUPLDIAM``  the array's side, ``PIXELSCL * NAXIS1`` (square images only)
``GS_WCS``    ``'PixelScale'``, and ``GS_SCALE`` the scale: GalSim's own
``DIAM``      the aperture's diameter (the ``diameter`` argument)
``BUNIT``     the values' unit, ``''`` (none, as coverage) unless given
``CENTRING``  where the axis (0, 0) lies: ``'ARRAY'`` at the array's
              centre (poppy's and hcipy's pupils), ``'PIXEL'`` on the centre
              of pixel ``[NAXIS2 // 2, NAXIS1 // 2]`` (GalSim's), else
              ``'OFFSET'`` (the WCS gives it)
============  =============================================================

Pixels that are not squares (an anamorphic or sheared grid) get no scale
card: ``CENTRING``, ``DIAM`` and ``BUNIT`` only; the tools' cards of a file
must agree with its grid cards. A segment-id map (`gorvel.segment_ids`) goes
to the image extension ``SEGMENTS``. A file of another tool, with a scale card
and no grid cards, reads on that tool's own pixels (`read_fits`).
"""

from __future__ import annotations

import gzip
import math
import numbers
import os
import re
import shutil
import sys
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import numpy as np

from .. import _checks, _files
from ..targets.grid import Grid
from . import _peers

FORMAT_VERSION = 1

# On-disk element types of FITS images (BITPIX); bool is stored as uint8.
_BITPIX = {np.dtype(np.uint8): 8, np.dtype(np.int16): 16, np.dtype(np.int32): 32, np.dtype(np.int64): 64,
           np.dtype(np.float32): -32, np.dtype(np.float64): -64}

_JACOBIAN_CARDS = ("GVDUDX", "GVDUDY", "GVDVDX", "GVDVDY")
_ORIGIN_CARDS = ("GVORIGU", "GVORIGV")
_START_CARDS = ("GVROW0", "GVCOL0")
_WCS_CARDS = ("WCSAXES", "CTYPE1", "CTYPE2", "CRPIX1", "CRPIX2", "CRVAL1", "CRVAL2",
              "CD1_1", "CD1_2", "CD2_1", "CD2_2")
_STRUCTURAL = {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "EXTEND", "BSCALE", "BZERO", "BLANK",
               "END", "XTENSION", "PCOUNT", "GCOUNT", "CONTINUE"}
# Cards a caller cannot set: the file's structure, the grid, its WCS and the other tools' cards of it.
RESERVED = frozenset(_STRUCTURAL | set(_WCS_CARDS) | {"GORVEL", "GVDTYPE"} | _peers.WRITTEN
                     | set(_JACOBIAN_CARDS + _ORIGIN_CARDS + _START_CARDS))
# The unit of the values when the caller gives no BUNIT: none, as coverage is a fraction of each pixel.
DEFAULT_BUNIT = ""
# The name of the image extension that holds a segment-id map.
SEGMENTS_EXTENSION = "SEGMENTS"
_KEYWORD = re.compile(r"[A-Z0-9_-]{1,8}")
_PRINTABLE = re.compile(r"[ -~]*")

# Bytes per slab converted to big-endian and written at once.
_SLAB_BYTES = 8 << 20


def _astropy_fits():
    try:
        from astropy.io import fits
    except ImportError as error:  # pragma: no cover - depends on the environment
        raise ImportError('gorvel.io FITS files need the fits extra: pip install "gorvel[fits]"') from error
    return fits


def _is_dask(value: Any) -> bool:
    # A dask array can only exist once dask.array is imported.
    module = sys.modules.get("dask.array")
    return module is not None and isinstance(value, module.Array)


# -- extra cards ---------------------------------------------------------------

def _card_value(name: str, value: Any) -> bool | int | float | str:
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, numbers.Integral):
        v = int(value)
        if not -2**63 <= v < 2**63:
            raise ValueError(f"card {name} is an integer beyond 64 bits: {v}")
        return v
    if isinstance(value, numbers.Real):
        v = float(value)
        if not math.isfinite(v):
            raise ValueError(f"card {name} must be finite (FITS headers hold no NaN or infinity), got {v!r}")
        return v
    if isinstance(value, str):
        if not _PRINTABLE.fullmatch(value):
            raise ValueError(f"card {name} must be printable ASCII text, got {value!r}")
        return value
    raise TypeError(f"card {name} must be a bool, an integer, a real number or a str "
                    f"(or a (value, comment) pair), got {type(value).__name__}")


def _cards(cards: dict[str, Any]) -> list[tuple[str, Any, str]]:
    """The caller's cards as (KEYWORD, value, comment), checked."""
    checked, seen = [], set()
    for key, given in cards.items():
        name = key.upper()
        if not _KEYWORD.fullmatch(name):
            raise ValueError(f"card name {key!r} is not a FITS keyword: 1 to 8 letters, digits, '_' or '-'")
        if name == "DIAM":
            raise ValueError("card DIAM is set by write_fits from its diameter argument: pass diameter=...")
        if name in RESERVED or name.startswith("GV"):
            raise ValueError(f"card {name} is set by write_fits itself (the file's structure or the grid)")
        if name in seen:
            raise ValueError(f"card {name} is given twice")
        seen.add(name)
        comment = ""
        if isinstance(given, tuple):
            if len(given) != 2:
                raise ValueError(f"card {name} must be a value or a (value, comment) pair, got {len(given)} items")
            given, comment = given
            if not isinstance(comment, str) or not _PRINTABLE.fullmatch(comment):
                raise ValueError(f"the comment of card {name} must be printable ASCII text, got {comment!r}")
        checked.append((name, _card_value(name, given), comment))
    return checked


def _header(fits, shape: tuple[int, int], dtype: np.dtype, grid: Grid, cards: list, tools: list,
            extensions: bool) -> Any:
    ny, nx = shape
    stored = np.dtype(np.uint8) if dtype == np.bool_ else dtype.newbyteorder("=")
    (dudx, dudy), (dvdx, dvdy) = grid.jacobian.tolist()
    (u0, v0), (row0, col0) = grid.origin, grid.start
    header = fits.Header([("SIMPLE", True, "conforms to FITS"), ("BITPIX", _BITPIX[stored], "element type"),
                          ("NAXIS", 2), ("NAXIS1", nx, "columns"), ("NAXIS2", ny, "rows")])
    if extensions:
        header["EXTEND"] = (True, "a segment-id map follows")
    header["GORVEL"] = (FORMAT_VERSION, "gorvel grid cards version")
    for card, value, what in zip(_JACOBIAN_CARDS + _ORIGIN_CARDS, (dudx, dudy, dvdx, dvdy, u0, v0),
                                 ("dudx", "dudy", "dvdx", "dvdy", "origin u", "origin v")):
        header[card] = (float.hex(value), f"{what} (float.hex, exact)")
    header["GVROW0"] = (row0, "global row of pixel [0, 0]")
    header["GVCOL0"] = (col0, "global column of pixel [0, 0]")
    if dtype == np.bool_:
        header["GVDTYPE"] = ("bool", "a bool image stored as 0/1")
    # The same sampling as a linear WCS, for other tools (decimal, may be rounded).
    header["WCSAXES"] = 2
    header["CTYPE1"], header["CTYPE2"] = ("U", "shape-plane u"), ("V", "shape-plane v")
    header["CRPIX1"], header["CRPIX2"] = float(1 - col0), float(1 - row0)
    header["CRVAL1"], header["CRVAL2"] = u0, v0
    header["CD1_1"], header["CD1_2"], header["CD2_1"], header["CD2_2"] = dudx, dudy, dvdx, dvdy
    for name, value, comment in tools:
        header[name] = (value, comment)
    if all(name != "BUNIT" for name, _, _ in cards):
        header["BUNIT"] = (DEFAULT_BUNIT, "unit of the values ('' for none, as coverage)")
    for name, value, comment in cards:
        header[name] = (value, comment)
    return header


# -- writing ---------------------------------------------------------------------

def _slab(parts: list[np.ndarray], stored: np.dtype) -> np.ndarray:
    """The rows of `parts` side by side, as a fresh contiguous array of the file's element type."""
    if len(parts) == 1:
        return np.ascontiguousarray(parts[0], dtype=stored)
    return np.concatenate(parts, axis=1, dtype=stored)


def _numpy_slabs(image: np.ndarray, stored: np.dtype) -> Any:
    rows = max(1, _SLAB_BYTES // (image.shape[1] * image.itemsize))
    for r in range(0, image.shape[0], rows):
        yield _slab([image[r:r + rows]], stored)


def _dask_slabs(image: Any, stored: np.dtype) -> Any:
    """Slabs of rows of a dask array, one block row computed at a time.

    Only copies leave this generator, never views: a view the caller still
    holds would keep its whole block row alive while the next one is computed
    (two block rows in memory instead of one).
    """
    import dask

    blocks = image.to_delayed()
    rows = max(1, _SLAB_BYTES // (image.shape[1] * image.dtype.itemsize))
    for i, height in enumerate(image.chunks[0]):
        row = dask.compute(*blocks[i])
        for r in range(0, height, rows):
            yield _slab([b[r:r + rows] for b in row], stored)
        # Dropped before the next block row is computed.
        del row


def write_fits(path: str | os.PathLike, image: Any, grid: Grid, *, overwrite: bool = False,
               progress: Callable[[int, int], None] | None = None, diameter: Any = None,
               segment_ids: np.ndarray | None = None, **cards: Any) -> None:
    """Write `image` and its `grid` to a FITS file (the primary image, with the grid in its header).

    The header also carries the cards poppy, hcipy and GalSim read (the module's table).

    Parameters
    ----------
    path : str or os.PathLike
        The file to write. It is written under a temporary name beside it and
        renamed when complete, so an interrupted write leaves no partial file.
        A name ending in ``.gz`` (``pupil.fits.gz``) is gzip-compressed.
    image : numpy.ndarray or dask.array.Array
        Of ``grid.shape``, with dtype float64, float32, int64, int32, int16,
        uint8 or bool. A dask array (`gorvel.dask.chunked`) is computed one
        block row at a time and streamed to the file: the peak memory is about
        one block row (``chunks[0]`` rows by the full width), never the image.
    grid : Grid
        The image's sampling, stored exactly (see the module's card table).
    overwrite : bool
        Replace an existing file; otherwise an existing `path` is refused.
    progress : callable, optional
        Called as ``progress(rows_written, rows)`` after each slab of rows.
    diameter : float or gorvel region, optional
        The aperture's diameter, ``DIAM``; of a region, twice its farthest
        bound from the axis (`gorvel.regions.values.axis_diameter`).
    segment_ids : numpy.ndarray, optional
        A map of `gorvel.segment_ids` of ``grid.shape``: the extension ``SEGMENTS``.
    **cards
        Extra header cards: ``name=value`` or ``name=(value, comment)``. Names
        are made upper-case and must be FITS keywords (1 to 8 letters, digits,
        ``_`` or ``-``; pass others as ``**{"DATE-OBS": ...}``) other than the
        reserved ones (`RESERVED` and every name starting with ``GV``); values
        are bool, integers, finite reals or printable ASCII text. ``BUNIT``,
        the unit of the values, is ``''`` (none) unless given here.

    Raises
    ------
    TypeError, ValueError
        For a wrong argument, before anything is computed or written.
    FileExistsError
        When `path` exists and `overwrite` is false.
    """
    target = _checks.path("path", path)
    streamed, dtype = _image_type(image, grid, overwrite)
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable, got {type(progress).__name__}")
    checked = _cards(cards)
    tools = _peers.cards(grid, _peers.diameter_value(diameter))
    ids = _peers.segment_map("segment_ids", segment_ids, grid.shape)
    if target.exists() and not overwrite:
        raise FileExistsError(f"{target} exists: pass overwrite=True to replace it")
    fits = _astropy_fits()
    header = _header(fits, grid.shape, dtype, grid, checked, tools, ids is not None)
    stored = np.dtype(np.uint8) if dtype == np.bool_ else dtype.newbyteorder(">")
    # Big-endian copies of a slab at a time (StreamingHDU would byteswap them anyway).
    slabs = _dask_slabs(image, stored) if streamed else _numpy_slabs(image, stored)
    _stream(fits, target, header, slabs, progress, grid.shape[0], ids)


def _image_type(image: Any, grid: Any, overwrite: Any) -> tuple[bool, np.dtype]:
    """Whether `image` is a dask array, and its dtype, once it is checked against `grid`."""
    if not isinstance(grid, Grid):
        raise TypeError(f"grid must be a gorvel.Grid, got {type(grid).__name__}")
    streamed = _is_dask(image)
    if not streamed and (not isinstance(image, np.ndarray) or isinstance(image, np.ma.MaskedArray)):
        raise TypeError(f"image must be a numpy array (not masked) or a dask array, got {type(image).__name__}")
    if not isinstance(overwrite, bool):
        raise TypeError(f"overwrite must be a bool, got {type(overwrite).__name__}")
    if image.ndim != 2 or tuple(image.shape) != grid.shape:
        raise ValueError(f"image has shape {tuple(image.shape)}, grid has shape {grid.shape}")
    dtype = np.dtype(image.dtype)
    if dtype != np.bool_ and dtype.newbyteorder("=") not in _BITPIX:
        raise ValueError(f"image dtype {dtype} has no FITS element type: use float64, float32, int64, "
                         "int32, int16, uint8 or bool (convert with image.astype)")
    if 0 in grid.shape:
        raise ValueError(f"image of shape {grid.shape} is empty: FITS files hold no empty image here")
    return streamed, dtype


def _stream(fits: Any, target: Path, header: Any, slabs: Iterator[np.ndarray],
            progress: Callable[[int, int], None] | None, rows: int, ids: np.ndarray | None) -> None:
    """The slabs (and the segment-id map, if any) written under a temporary name beside `target`,
    renamed to it once complete.

    A ``.gz`` target is gzip-compressed: astropy streams to plain files only,
    so the image is streamed to a second temporary file and compressed from it.
    """
    with _files.replaced(target) as partial:
        if not _files.compressed(target):
            _stream_to(fits, partial, header, slabs, progress, rows, ids)
            return
        plain = partial.with_name(partial.name + ".fits")
        try:
            _stream_to(fits, plain, header, slabs, progress, rows, ids)
            with open(plain, "rb") as source, open(partial, "wb") as raw, _files.gzipped(raw, target) as sink:
                shutil.copyfileobj(source, sink, _SLAB_BYTES)
        finally:
            plain.unlink(missing_ok=True)


def _stream_to(fits: Any, partial: Path, header: Any, slabs: Iterator[np.ndarray],
               progress: Callable[[int, int], None] | None, rows: int, ids: np.ndarray | None) -> None:
    stream = fits.StreamingHDU(partial, header)
    try:
        done = 0
        for slab in slabs:
            stream.write(slab)
            done += slab.shape[0]
            if progress is not None:
                progress(done, rows)
    finally:
        stream.close()
    if ids is not None:
        extension = fits.Header([("EXTNAME", SEGMENTS_EXTENSION, "segment-id map (gorvel.segment_ids)"),
                                 ("BUNIT", "", "segment ids, -1 where no segment covers")])
        fits.append(partial, ids, extension)


# -- reading ---------------------------------------------------------------------

def _hex_card(header: Any, name: str) -> float:
    value = header.get(name)
    if not isinstance(value, str):
        raise ValueError(f"card {name} is missing or not a string: not a gorvel grid header")
    try:
        return float.fromhex(value)
    except ValueError:
        raise ValueError(f"card {name} = {value!r} is not a float.hex string") from None
    except OverflowError:
        raise ValueError(f"card {name} = {value!r} is beyond the range of float64") from None


def _int_card(header: Any, name: str) -> int:
    value = header.get(name)
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"card {name} is missing or not an integer: not a gorvel grid header")
    return int(value)


def grid_from_header(header: Any) -> Grid:
    """The Grid that `write_fits` stored in a FITS header (an ``astropy.io.fits.Header``)."""
    if not callable(getattr(header, "get", None)):
        raise TypeError(f"header must be a FITS header (or a mapping of its cards), got {type(header).__name__}")
    version = header.get("GORVEL")
    if version is None:
        raise ValueError("the header has no GORVEL card: the file was not written by gorvel.io.write_fits")
    if version != FORMAT_VERSION:
        raise ValueError(f"card GORVEL = {version!r}: this gorvel reads grid cards of version {FORMAT_VERSION}")
    if header.get("NAXIS") != 2:
        raise ValueError(f"card NAXIS = {header.get('NAXIS')!r}: a gorvel image has 2 axes")
    shape = (_int_card(header, "NAXIS2"), _int_card(header, "NAXIS1"))
    dudx, dudy, dvdx, dvdy = (_hex_card(header, name) for name in _JACOBIAN_CARDS)
    origin = tuple(_hex_card(header, name) for name in _ORIGIN_CARDS)
    start = tuple(_int_card(header, name) for name in _START_CARDS)
    return Grid(shape, [[dudx, dudy], [dvdx, dvdy]], origin, start)


def _is_bool(header: Any) -> bool:
    """Whether the header's element cards describe a bool image, once they are checked."""
    bitpix = header.get("BITPIX")
    if isinstance(bitpix, bool) or bitpix not in _BITPIX.values():
        raise ValueError(f"card BITPIX = {bitpix!r} is not an element type gorvel writes "
                         f"({', '.join(map(str, _BITPIX.values()))})")
    kind = header.get("GVDTYPE")
    if kind is None:
        return False
    if kind != "bool":
        raise ValueError(f"card GVDTYPE = {kind!r} is unknown: gorvel writes 'bool' or no GVDTYPE card")
    if bitpix != 8:
        raise ValueError(f"card GVDTYPE = 'bool' needs BITPIX = 8 (0/1 bytes), got BITPIX = {bitpix}")
    return True


def _primary_header(fits: Any, source: Path) -> Any:
    """The primary header alone, its cards not yet trusted (astropy's own reading of an image needs them)."""
    with open(source, "rb") as raw:
        magic = raw.read(2)
        raw.seek(0)
        stream = gzip.GzipFile(fileobj=raw, mode="rb") if magic == b"\x1f\x8b" else raw
        try:
            return fits.Header.fromfile(stream)
        except (OSError, ValueError, EOFError) as error:
            raise ValueError(f"{source} is not a FITS file: {error}") from None


class FitsImage(tuple):
    """What `read_fits` gives: it unpacks as ``image, grid``; its attributes tell where the grid came from.

    Attributes
    ----------
    exact : bool
        True when the grid comes from gorvel's exact grid cards; False when it
        is made from another tool's scale card (a file of poppy, say), on the
        tools' own pixels (`read_fits`).
    keywords : dict
        The header cards the grid was made from, with their values as read:
        ``GORVEL`` and the ``GV`` cards, or the scale cards (``PIXELSCL``,
        ``PUPLSCAL``, ``PIXSCALE``) and ``CENTRING`` that the file has (none
        when the scale is read_fits's ``pixelscale`` argument alone).
    diameter : float or None
        The aperture's diameter of the ``DIAM`` card, if the file has one.
    segment_ids : numpy.ndarray or None
        The int32 segment-id map of the ``SEGMENTS`` extension, if any.
    """

    def __new__(cls, image: np.ndarray, grid: Grid, *, exact: bool, keywords: dict[str, Any],
                diameter: float | None, segment_ids: np.ndarray | None) -> FitsImage:
        self = super().__new__(cls, (image, grid))
        self.exact, self.keywords, self.diameter, self.segment_ids = exact, keywords, diameter, segment_ids
        return self

    def __getnewargs_ex__(self) -> tuple[tuple, dict[str, Any]]:
        # A tuple's pickle gives its items alone to __new__; the attributes are keyword-only there.
        return tuple(self), {"exact": self.exact, "keywords": self.keywords, "diameter": self.diameter,
                             "segment_ids": self.segment_ids}

    @property
    def image(self) -> np.ndarray:
        """The image, ``self[0]``."""
        return self[0]

    @property
    def grid(self) -> Grid:
        """Its Grid, ``self[1]``."""
        return self[1]


def _image_grid(fits: Any, header: Any, pixelscale: float | None) -> tuple[Grid, bool, dict[str, Any]]:
    """The grid of a primary header, whether it is gorvel's exact one, and the cards it came from."""
    if "GORVEL" in header:
        grid = grid_from_header(header)
        _peers.check(fits, header, grid)
        _peers.check_pixelscale(grid, pixelscale)
        names = ("GORVEL",) + _JACOBIAN_CARDS + _ORIGIN_CARDS + _START_CARDS
        return grid, True, {name: header[name] for name in names}
    if header.get("NAXIS") != 2:
        raise ValueError(f"card NAXIS = {header.get('NAXIS')!r}: read_fits reads images of 2 axes "
                         "(take one plane of a cube with astropy)")
    shape = (_int_card(header, "NAXIS2"), _int_card(header, "NAXIS1"))
    grid, used = _peers.foreign_grid(fits, header, shape, pixelscale)
    return grid, False, used


def _segment_extension(hdus: Any, source: Path, shape: tuple[int, int]) -> np.ndarray | None:
    if SEGMENTS_EXTENSION not in hdus:
        return None
    ids = hdus[SEGMENTS_EXTENSION].data
    if ids is None or ids.shape != shape or ids.dtype.kind not in "iu":
        raise ValueError(f"{source}: the {SEGMENTS_EXTENSION} extension is not an integer image of the "
                         f"primary image's shape {shape}")
    return ids.astype(np.int32)


def read_fits(path: str | os.PathLike, *, pixelscale: float | None = None) -> FitsImage:
    """The image and the Grid of a FITS file (gzip-compressed or not): one of `write_fits`, or a pupil of
    poppy, hcipy, GalSim or an instrument model.

    A file of `write_fits` gives back its grid exactly from the grid cards;
    its tools' cards (``PIXELSCL``, ``PUPLSCAL``, ``PIXSCALE``, ``GS_SCALE``,
    ``PUPLDIAM``, ``CENTRING``) must agree with them. A file without grid
    cards gets the grid of its scale card (``PIXELSCL``, ``PUPLSCAL`` or
    ``PIXSCALE``; if it has several they must be equal): square pixels of
    that scale, rows along v and columns along u ascending, the axis at the
    array's centre as poppy and hcipy place a pupil (``Grid.from_pitch``), or
    on pixel ``[rows // 2, cols // 2]`` for ``CENTRING = 'PIXEL'``.

    Parameters
    ----------
    path : str or os.PathLike
    pixelscale : float, optional
        The side of a pixel (shape-plane units) for a file that has no scale
        card (a bare array of hcipy's ``write_fits``); where the file has one,
        or grid cards, it must agree with them.

    Returns
    -------
    FitsImage
        Unpacks as ``image, grid``: the image in native byte order and the
        dtype that was written (bool included), every element with the bits
        it had; the Grid equal to the one written (``==``: the same bits of
        every float). Its attributes tell which cards the grid came from
        (``exact``, ``keywords``), the ``DIAM`` card (``diameter``) and the
        segment-id map (``segment_ids``).

    Raises
    ------
    ValueError
        Naming the card, for a header that `write_fits` could not have written,
        whose cards disagree, or that has neither grid cards nor a scale card.

    The file is read into memory and byteswapped in place: the peak memory is
    the image once.
    """
    source = _checks.path("path", path)
    scale = _peers.pixelscale_value(pixelscale)
    fits = _astropy_fits()
    header = _primary_header(fits, source)
    grid, exact, used = _image_grid(fits, header, scale)
    as_bool = exact and _is_bool(header)
    # Read into memory and byteswap there: the image is held once, not mapped and copied. Another
    # tool's file may be scaled (BZERO, BSCALE): its values are the scaled ones, as that tool reads them.
    with fits.open(source, memmap=False, do_not_scale_image_data=exact) as hdus:
        data = hdus[0].data
        if data is None or data.shape != grid.shape:
            raise ValueError(f"{source}: the primary image does not have the header's shape {grid.shape}")
        ids = _segment_extension(hdus, source, grid.shape)
    if as_bool:
        data = data != 0
    elif not data.dtype.isnative:
        data = data.byteswap(inplace=True).view(data.dtype.newbyteorder("="))
    return FitsImage(data, grid, exact=exact, keywords=used, diameter=_peers.diameter_card(header),
                     segment_ids=ids)


def read_cards(path: str | os.PathLike) -> dict[str, Any]:
    """The extra cards of a file written by `write_fits` (all but its structure, the grid and the tools'
    cards of it, and ``BUNIT`` when it is the default ``''``), in order."""
    fits = _astropy_fits()
    header = fits.getheader(_checks.path("path", path))
    return {k: v for k, v in header.items() if k not in RESERVED and not k.startswith("GV")
            and k not in ("COMMENT", "HISTORY", "") and not (k == "BUNIT" and v == DEFAULT_BUNIT)}
