"""Sphinx configuration of the API reference: ``make docs`` builds it into build/docs."""

import re

import gorvel

project = "gorvel"
release = gorvel.__version__
extensions = ["sphinx.ext.autodoc", "sphinx.ext.napoleon"]
# Docstrings are numpy-style; `name` in them refers to a Python object.
napoleon_google_docstring = False
napoleon_numpy_docstring = True
default_role = "py:obj"
# A short name such as `u` or `shape` is an attribute of several classes: it
# links to the first one found rather than failing the build.
suppress_warnings = ["ref.python"]
autodoc_default_options = {"members": True, "undoc-members": False}
autodoc_member_order = "bysource"
html_theme = "alabaster"

# Docstrings write |x| for an absolute value, never a reStructuredText substitution.
_ABSOLUTE = re.compile(r"(?<![\w`|\\])\|([^|`\s][^|`]*?)\|(?![\w`|])")


def _absolute_values(app, what, name, obj, options, lines):
    lines[:] = [_ABSOLUTE.sub(r"\\|\1\\|", line) for line in lines]


def setup(app):
    app.connect("autodoc-process-docstring", _absolute_values)
