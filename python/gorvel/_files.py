"""Files written under a temporary name beside their target and renamed once complete.

An interrupted write (Ctrl-C, a full disk, an error in the middle) then leaves
the target as it was, and no partial file under any name.
"""

from __future__ import annotations

import contextlib
import gzip
import os
from collections.abc import Iterator
from pathlib import Path
from typing import BinaryIO


def partial_name(target: Path) -> Path:
    """The temporary name beside `target` (hidden, and unique to this process)."""
    return target.with_name(f".{target.name}.{os.getpid()}.partial")


@contextlib.contextmanager
def replaced(target: Path) -> Iterator[Path]:
    """A temporary path to write; renamed to `target` when the block ends normally, removed otherwise."""
    partial = partial_name(target)
    try:
        partial.unlink(missing_ok=True)
        yield partial
        os.replace(partial, target)
    finally:
        partial.unlink(missing_ok=True)


def compressed(target: Path) -> bool:
    """Whether the file's suffix asks for gzip compression (``.gz``)."""
    return target.suffix.lower() == ".gz"


def gzipped(raw: BinaryIO, target: Path) -> gzip.GzipFile:
    """A gzip stream over `raw` for the file `target` (``name.gz``), the same bytes on every run."""
    # mtime=0 and the inner name without the directory: nothing of the run ends up in the file.
    return gzip.GzipFile(filename=target.name[:-3], mode="wb", fileobj=raw, mtime=0)


@contextlib.contextmanager
def opened(target: Path) -> Iterator[BinaryIO]:
    """A binary stream to `target`, gzip-compressed when its suffix says so, written as in `replaced`."""
    with replaced(target) as partial, open(partial, "wb") as raw:
        if compressed(target):
            with gzipped(raw, target) as stream:
                yield stream
        else:
            yield raw
