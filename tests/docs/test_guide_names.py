"""Every public name of gorvel appears in the user guide's code: its blocks, literals and references."""

import importlib
import os
import re
import sys

import pytest

import gorvel

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from code_blocks import GUIDE, code_text  # noqa: E402

# The public modules whose own functions and classes the guide must show, named through the module
# (``telescopes.vlt``, ``gorvel.io.write_fits``): a bare ``names`` or ``aperture`` could be anything.
MODULES = ("segments", "telescopes", "io", "dask", "modes")


def guide_code() -> str:
    return "\n".join(code_text(page) for page in sorted(GUIDE.glob("*.rst")))


def module_names(name: str) -> list[str]:
    if name == "dask":
        pytest.importorskip("dask.array")
    module = importlib.import_module(f"gorvel.{name}")
    listed = getattr(module, "__all__", None)
    if listed is not None:  # a module that hands on names defined in the package's folders
        return sorted(n for n in listed if callable(getattr(module, n)))
    return sorted(n for n, obj in vars(module).items()
                  if not n.startswith("_") and callable(obj) and getattr(obj, "__module__", None) == module.__name__)


def test_every_name_of_gorvel_all_is_in_the_guide():
    code = guide_code()
    # `Disc(`, `gorvel.io`: the name as an identifier of its own or right after "gorvel.".
    missing = [n for n in gorvel.__all__
               if not re.search(rf"(?:(?<![\w.])|(?<=gorvel\.)){re.escape(n)}(?!\w)", code)]
    assert not missing, f"not in the guide's code: {missing}"


@pytest.mark.parametrize("name", MODULES)
def test_every_function_of_the_public_modules_is_in_the_guide(name):
    code = guide_code()
    names = module_names(name)
    assert names, f"gorvel.{name} has no public functions: the test reads the module wrongly"
    missing = [n for n in names if not re.search(rf"(?<![\w]){name}\.{re.escape(n)}(?!\w)", code)]
    assert not missing, f"not in the guide's code as {name}.<name>: {missing}"
