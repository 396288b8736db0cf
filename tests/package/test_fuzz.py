"""tools/fuzz.py keeps working: a short run of both surfaces is clean, and its pool reports a crash and a hang
with the case that caused them."""

import os
import subprocess
import sys

from helpers import ROOT

FUZZ = [sys.executable, os.path.join(ROOT, "tools", "fuzz.py"), "--workers", "2"]


def fuzz(*args, timeout=240):
    done = subprocess.run([*FUZZ, *args], capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout


def test_a_short_run_of_both_surfaces_finds_nothing():
    status, out = fuzz("--cases", "200", "--seed", "7", "--surface", "all")
    assert status == 0, out
    assert "200 cases" in out and ", crash 0, sanitizer 0, hang 0, foreign 0, unnamed 0, wrong 0" in out


def test_a_crash_and_a_hang_are_caught_with_their_case():
    status, out = fuzz("--source", "os.abort()")
    assert status == 1 and "crash 1" in out and "[crash]" in out and "os.abort()" in out, out
    status, out = fuzz("--source", "time.sleep(60)", "--timeout", "2")
    assert status == 1 and "hang 1" in out and "time.sleep(60)" in out, out
