"""examples/segmented_psf.py: the Strehl ratio of ELT with segment errors agrees with the Marechal estimate."""

import pathlib
import runpy
import types

PATH = pathlib.Path(__file__).parents[2] / "examples" / "segmented_psf.py"
# The script as a module of its own, its main() not run.
example = types.SimpleNamespace(**runpy.run_path(str(PATH), run_name="segmented_psf"))


def test_the_example_runs_and_its_strehl_ratio_is_marechals(tmp_path, capsys):
    assert example.main(["--size", "256", "--out-dir", str(tmp_path)]) == 0
    line = next(t for t in capsys.readouterr().out.splitlines() if "Strehl" in t)
    strehl, marechal = float(line.split()[1].rstrip(",")), float(line.split()[4])
    assert abs(strehl - marechal) < 0.01
    assert sorted(p.name for p in tmp_path.iterdir()) == ["elt_segment_errors_phase.png", "elt_segment_errors_psf.png",
                                                          "jwst_hexike_11.png", "jwst_hexike_3.png"]
