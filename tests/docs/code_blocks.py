"""The Python code blocks of the README (```python fences) and of the docs (``.. code-block:: python``)."""

import re
import textwrap
from pathlib import Path
from typing import NamedTuple

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
DOCS = ROOT / "docs"
GUIDE = DOCS / "guide"


class Block(NamedTuple):
    path: Path
    line: int  # 1-based line of the block's first line of code
    code: str


_FENCE = re.compile(r"^```python[ \t]*\n(.*?)^```[ \t]*$", re.MULTILINE | re.DOTALL)
_DIRECTIVE = re.compile(r"^([ \t]*)\.\. code-block::[ \t]*python[ \t]*$")


def markdown_blocks(path: Path) -> list[Block]:
    text = path.read_text(encoding="utf-8")
    return [Block(path, text.count("\n", 0, m.start(1)) + 1, m.group(1)) for m in _FENCE.finditer(text)]


def rst_blocks(path: Path) -> list[Block]:
    """Each ``.. code-block:: python`` directive's body: the lines indented deeper than the directive,
    after its options (``:caption:`` and the like) and the blank line that ends them."""
    lines = path.read_text(encoding="utf-8").split("\n")
    blocks = []
    k = 0
    while k < len(lines):
        match = _DIRECTIVE.match(lines[k])
        k += 1
        if not match:
            continue
        indent = len(match.group(1).expandtabs())
        while k < len(lines) and lines[k].strip().startswith(":") and _indent(lines[k]) > indent:
            k += 1
        first = k
        body = []
        while k < len(lines) and (not lines[k].strip() or _indent(lines[k]) > indent):
            body.append(lines[k])
            k += 1
        while body and not body[0].strip():
            body.pop(0)
            first += 1
        code = textwrap.dedent("\n".join(body)).strip("\n")
        if code:
            blocks.append(Block(path, first + 1, code + "\n"))
    return blocks


def _indent(line: str) -> int:
    return len(line.expandtabs()) - len(line.expandtabs().lstrip())


def pages() -> list[Path]:
    """The README and every reStructuredText page of the docs."""
    return [README] + sorted(DOCS.rglob("*.rst"))


def blocks_of(path: Path) -> list[Block]:
    return markdown_blocks(path) if path.suffix == ".md" else rst_blocks(path)


# reStructuredText roles and literals whose text is code: ``literal``, `reference`, :role:`target`.
_INLINE = re.compile(r"``(.+?)``|(?<![`\w])`([^`]+?)`(?!`)")


def code_text(path: Path) -> str:
    """The code of a page: its code blocks and its inline literals and references, one per line."""
    text = path.read_text(encoding="utf-8")
    parts = [b.code for b in blocks_of(path)]
    parts += [m.group(1) or m.group(2) for m in _INLINE.finditer(text)]
    return "\n".join(parts)
