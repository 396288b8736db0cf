"""Every Python code block of the README and of the docs runs, page by page, in the order written.

The blocks of one page share one namespace, as a reader running them one
after the other would; each page runs in a fresh temporary directory, so the
blocks that write files write there. A block that needs a module of an
optional extra (astropy, Pillow, dask, ...) that is not installed skips the
rest of its page.
"""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from code_blocks import ROOT, blocks_of, pages  # noqa: E402

# The top-level modules of the extras (and of peers a page compares with).
# _gorvel too: it is built for CPython 3.12 alone, and its page runs there.
OPTIONAL = {"astropy", "PIL", "dask", "distributed", "photutils", "matplotlib",
            "hcipy", "poppy", "prysm", "galsim", "_gorvel"}


def _missing_extra(error: ImportError) -> str | None:
    name = (error.name or "").split(".")[0]
    if name in OPTIONAL:
        return name
    # gorvel.io and gorvel.dask name their extra when its module is missing.
    if "extra" in str(error) and "pip install" in str(error):
        return str(error)
    return None


PAGES = [p for p in pages() if blocks_of(p)]


def test_the_readme_and_the_guide_have_code_blocks():
    # A guard on the extraction itself: a changed fence or directive would otherwise run nothing.
    names = {p.relative_to(ROOT).as_posix() for p in PAGES}
    assert "README.md" in names
    assert any(n.startswith("docs/guide/") for n in names)


@pytest.mark.parametrize("page", PAGES, ids=[p.relative_to(ROOT).as_posix() for p in PAGES])
def test_code_blocks_run(page, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__docs__"}
    for block in blocks_of(page):
        where = f"{block.path.relative_to(ROOT)}:{block.line}"
        # Blank lines before the code keep the traceback's line numbers those of the page.
        code = compile("\n" * (block.line - 1) + block.code, str(block.path), "exec")
        try:
            exec(code, namespace)
        except ImportError as error:
            extra = _missing_extra(error)
            if extra is None:
                raise
            pytest.skip(f"{where} needs {extra}, which is not installed")
