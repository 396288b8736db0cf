"""The catalogue against hcipy's catalogue of the same telescopes, with every difference stated and its source.

hcipy's apertures are sampled functions: ``make_pupil_grid(n, D)`` puts its
pixel centres at ``(k - (n - 1) / 2) * D / n``, x along columns and y along
rows from the lowest, as ``gorvel.Grid.from_pitch((n, n), D / n)`` does, and
``evaluate_supersampled(aperture, grid, 4)`` gives each pixel the mean of
4 x 4 samples. The two images then differ by a sixteenth of a pixel or so along
every edge; a pixel whose values differ by more than one half marks a
difference of geometry. The table bounds, per telescope, the relative area
difference (gorvel's area over hcipy's, less 1) and the share of the
aperture's pixels that differ by more than one half, and says why they differ.
"""

import numpy as np
import pytest

import gorvel
from gorvel import telescopes

hcipy = pytest.importorskip("hcipy")

N = 128  # pixels across; every pair below takes under half a second

# (gorvel name, its options, hcipy function, its options, area bound, pixel bound, why they differ)
PAIRS = [
    ("vlt", {}, "make_vlt_aperture", {}, (0.050, 0.054), 0.05,
     "the same spiders of the ERIS documentation (VLT-SPE-AES-11310-0006); gorvel keeps ESO's 8.2 m "
     "primary where hcipy's UT3 takes that document's 8.0 m pupil, a ring of rim pixels"),
    ("subaru", {"style": "nasmyth_ir"}, "make_subaru_aperture", {}, (-0.001, 0.001), 0.001,
     "the same Nasmyth-IR pupil (J. Lozi)"),
    ("magellan", {}, "make_magellan_aperture", {}, (0.0, 0.008), 0.035,
     "hcipy cites no source: its spiders leave (0, ±0.34 m), 0.019 and 0.038 m wide, about a 0.29 D "
     "obscuration; gorvel's radial 0.04 m arms and 1.8 m secondary follow lco.cl and its own figures"),
    ("hale", {}, "make_hale_aperture", {}, (-0.003, 0.0), 0.001,
     "the same pupil of Galicher et al. 2019; the rest is edge sampling"),
    ("hst", {}, "make_hst_aperture", {}, (0.0, 0.005), 0.001,
     "the same TinyTim pupil (Krist et al. 2011); hcipy's 4 x 4 samples widen its thin spiders by a "
     "fraction of an edge pixel, no pixel differs by half"),
    ("jwst", {}, "make_jwst_aperture", {}, (0.008, 0.013), 0.001,
     "hcipy tabulates the drawings' vertices: its outer ring lies up to 12 mm nearer the axis than "
     "gorvel's regular lattice, and its vertical strut carries bumps"),
    ("keck", {}, "make_keck_aperture", {"gap_padding": 1}, (-0.005, 0.0), 0.001,
     "the same pupil of van Kooten et al. 2022 (hcipy pads the gaps tenfold by default; padding 1 here)"),
    ("luvoir_a", {}, "make_luvoir_a_aperture", {}, (-0.004, 0.0), 0.001,
     "the same dimensions of M. Bolcar; hcipy adds the 6 mm gap to the 1.2225 m segment where gorvel "
     "takes the 1.2285 m pitch less the gap"),
    ("luvoir_b", {}, "make_luvoir_b_aperture", {}, (-0.002, 0.0), 0.001,
     "the same figures of the final report (0.955 m segments, 6 mm gaps); the rest is edge sampling"),
    ("habex", {}, "make_habex_aperture", {}, (-0.001, 0.001), 0.001, "the same 4 m disc"),
    ("gmt", {}, "make_gmt_aperture", {}, (0.006, 0.011), 0.005,
     "hcipy trims the segments after GMTO's internal files (central 8.293 m, outer 8.350 m, a 3.495 m "
     "central hole); gorvel keeps GMT-REQ-03215's 8.365 m and the 3.2 m secondary"),
    ("tmt", {}, "make_tmt_aperture", {}, (-0.006, -0.002), 0.001,
     "the same secondary and spiders (Jensen-Clem et al. 2021) and segment sites; hcipy's 1.44 m "
     "segments have the 2.5 mm gap beside them where gorvel takes it out"),
    ("elt", {}, "make_elt_aperture", {}, (-0.018, -0.013), 0.001,
     "the same segment map (Construction Proposal, Figure 3.66); hcipy's 1.45 m segments have the 4 mm "
     "gap beside them where gorvel takes it out, and its spiders are 0.4 m wide against the 0.5 m "
     "that the ELT's differential-piston paper gives"),
]


def images(name, options, maker, maker_options):
    region = telescopes.aperture(name, **options)
    umin, vmin, umax, vmax = region.bounds
    side = 2.2 * max(abs(umin), abs(umax), abs(vmin), abs(vmax))
    theirs = hcipy.evaluate_supersampled(getattr(hcipy, maker)(**maker_options), hcipy.make_pupil_grid(N, side), 4)
    ours = gorvel.coverage(gorvel.Grid.from_pitch((N, N), side / N), region)
    return ours, np.asarray(theirs, dtype=np.float64).reshape(N, N)


@pytest.mark.parametrize("name, options, maker, maker_options, area, pixels, why", PAIRS,
                         ids=[p[0] for p in PAIRS])
def test_differences_from_hcipy_are_those_stated(name, options, maker, maker_options, area, pixels, why):
    ours, theirs = images(name, options, maker, maker_options)
    low, high = area
    assert low <= ours.sum() / theirs.sum() - 1.0 <= high, why
    differing = np.count_nonzero(np.abs(ours - theirs) > 0.5)
    assert differing <= pixels * np.count_nonzero(ours > 0.5), why


def test_every_shared_telescope_is_compared():
    """hcipy's ``make_<name>_aperture`` for each catalogue name it has: every one is in the table."""
    shared = {name for name in telescopes.names() if hasattr(hcipy, f"make_{name}_aperture")}
    assert shared <= {p[0] for p in PAIRS}
