"""python -m gorvel pupil: the options' units, errors that name the option, files written whole or not at all."""

import math
import os
import warnings

import numpy as np
import pytest

import gorvel
import gorvel.__main__ as cli
from gorvel.__main__ import main, pupil_setup


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def run(tmp_path, *options, out="a.npy"):
    return main(["pupil", "hst", "--size", "32", "--pitch", "0.1", "--out", str(tmp_path / out), *options])


def test_rotation_is_in_radians_and_rotation_deg_in_degrees(tmp_path):
    assert run(tmp_path, "--rotation", "0.5", out="rad.npy") == 0
    assert run(tmp_path, "--rotation-deg", "30", out="deg.npy") == 0
    for name, radians in (("rad.npy", 0.5), ("deg.npy", math.radians(30.0))):
        region, grid = pupil_setup("hst", 32, pitch=0.1, rotation=radians)
        assert np.array_equal(bits(np.load(tmp_path / name)), bits(gorvel.coverage(grid, region)))


def test_a_rotation_that_looks_like_degrees_warns_and_names_the_degrees_option(tmp_path):
    with pytest.warns(RuntimeWarning, match=r"--rotation = 45.0 looks like degrees: radians expected; "
                                            r"pass --rotation-deg 45.0"):
        assert run(tmp_path, "--rotation", "45") == 0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert run(tmp_path, "--rotation", "6.28", "--overwrite") == 0
        assert run(tmp_path, "--rotation-deg", "45", "--overwrite") == 0


@pytest.mark.parametrize("options, message", [
    (["--size", "1000000"], "--size: an image of shape (1000000, 1000000) needs"),
    (["--shear", "1e300"], "--shear 1e+300: region does not map to finite pixel coordinates"),
    (["--threads", "1000000"], "argument --threads: must be between 1 and 1024, got 1000000"),
    (["--rotation", "1", "--rotation-deg", "1"], "not allowed with argument"),
    (["--rotation-deg", "inf"], "argument --rotation-deg: must be finite"),
])
def test_bad_values_end_in_an_error_naming_the_option(tmp_path, capsys, options, message):
    argv = ["pupil", "hst", "--size", "32", "--out", str(tmp_path / "a.npy")] + options
    with pytest.raises(SystemExit) as stop:
        main(argv)
    assert stop.value.code == 2 and message in capsys.readouterr().err
    assert os.listdir(tmp_path) == []


def test_a_streamed_file_too_big_for_the_disk_names_size(tmp_path, capsys, monkeypatch):
    import shutil

    monkeypatch.setattr(shutil, "disk_usage", lambda path: shutil._ntuple_diskusage(10**6, 10**6, 1000))
    with pytest.raises(SystemExit):
        run(tmp_path, "--chunks", "8")
    assert "--size: an image of shape (32, 32) needs 8,192 bytes on disk, more than the 1,000 free" \
        in capsys.readouterr().err
    assert os.listdir(tmp_path) == []


def interrupt(*args, **kwargs):
    raise KeyboardInterrupt


def part_then_interrupt(self, fp, *args, **kwargs):
    with open(fp, "wb") as f:
        f.write(b"part")
    raise KeyboardInterrupt


@pytest.mark.parametrize("out, chunks", [("a.npy", None), ("a.npy", "8"), ("a.fits", "8"), ("a.fits.gz", None),
                                         ("a.png", None)])
def test_an_interrupted_run_leaves_the_file_as_it_was(tmp_path, monkeypatch, out, chunks):
    pytest.importorskip("astropy")
    import astropy.io.fits
    import PIL.Image

    (tmp_path / out).write_bytes(b"keep")
    # Streamed: Ctrl-C after the first block; whole: while the file is being written.
    monkeypatch.setattr(cli._Progress, "__call__", interrupt)
    monkeypatch.setattr(np.lib.format, "write_array", interrupt)
    monkeypatch.setattr(PIL.Image.Image, "save", part_then_interrupt)
    monkeypatch.setattr(astropy.io.fits.StreamingHDU, "write", interrupt)
    with pytest.raises(KeyboardInterrupt):
        run(tmp_path, "--overwrite", *(["--chunks", chunks] if chunks else []), out=out)
    assert os.listdir(tmp_path) == [out] and (tmp_path / out).read_bytes() == b"keep"


def test_a_fits_gz_out_is_compressed_and_gives_back_the_library_call(tmp_path):
    io = pytest.importorskip("gorvel.io")
    pytest.importorskip("astropy")
    for chunks in ([], ["--chunks", "8"]):
        out = tmp_path / f"hst{len(chunks)}.fits.gz"
        assert main(["pupil", "hst", "--size", "32", "--out", str(out)] + chunks) == 0
        assert out.read_bytes()[:2] == b"\x1f\x8b"
        image, grid = io.read_fits(out)
        region, expected = pupil_setup("hst", 32)
        assert grid == expected and np.array_equal(bits(image), bits(gorvel.coverage(expected, region)))
    assert sorted(os.listdir(tmp_path)) == ["hst0.fits.gz", "hst2.fits.gz"]


def test_a_fits_out_carries_the_catalogue_apertures_diameter_unturned(tmp_path):
    io = pytest.importorskip("gorvel.io")
    pytest.importorskip("astropy")
    from gorvel import telescopes
    from gorvel.regions.values import axis_diameter

    for chunks in ([], ["--chunks", "16"]):
        out = tmp_path / f"jwst{len(chunks)}.fits"
        assert main(["pupil", "jwst", "--size", "32", "--rotation-deg", "30", "--out", str(out)] + chunks) == 0
        found = io.read_fits(out)
        assert found.diameter == axis_diameter(telescopes.jwst()) < axis_diameter(telescopes.jwst().rotated(0.5))
