"""gorvel.interop imports no peer until one of its modules is asked for, and names the extra a missing one needs."""

import subprocess
import sys

import pytest

PEERS = {"hcipy": "hcipy", "poppy": "poppy", "prysm": "prysm", "galsim": "galsim"}
# Modules named by their peer's extra: module -> (import path, the peer, the extra).
EXTRAS = {f"interop.{m}": (f"gorvel.interop.{m}", peer, m) for m, peer in PEERS.items()} | {
    "jax": ("gorvel.jax", "jax", "jax")}


def _run(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)


def test_importing_gorvel_imports_no_peer():
    done = _run("import sys, gorvel, gorvel.interop, gorvel.dask, gorvel.io\n"
                f"print(sorted(set({sorted([*PEERS, 'jax'])!r}) & set(sys.modules)))")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[]"


@pytest.mark.parametrize("path, peer, extra", EXTRAS.values(), ids=EXTRAS.keys())
def test_a_missing_peer_names_its_extra(path, peer, extra):
    # None in sys.modules makes `import peer` fail as if it were not installed.
    done = _run(f"import sys; sys.modules[{peer!r}] = None\n"
                "try:\n"
                f"    import {path}\n"
                "except ImportError as error:\n"
                "    print(error)\n")
    assert done.returncode == 0, done.stderr
    assert f'pip install "gorvel[{extra}]"' in done.stdout
