import importlib.util

import pytest

# These tests are about the module _gorvel itself; it is built for CPython 3.12 alone.
if importlib.util.find_spec("_gorvel") is None:
    pytest.skip("_gorvel is built for CPython 3.12 only; the package runs records through its engine here",
                allow_module_level=True)
