"""Measured spectra: load reads a file the test writes; fit recovers a simulated triplet."""
import numpy as np
import pytest

import tripletsim


def test_load_reads_a_text_spectrum(tmp_path):
    path = tmp_path / "spectrum.csv"
    path.write_text("# a measured spectrum\nB_mT,intensity\n330,1\n331,2.5\n332,-1\n")
    s = tripletsim.load(path)
    assert list(s.field) == [3300.0, 3310.0, 3320.0]
    assert list(s.intensity) == [1.0, 2.5, -1.0]
    assert np.isnan(s.frequency)


def test_load_names_the_file_it_cannot_read(tmp_path):
    with pytest.raises(ValueError, match="missing.DSC"):
        tripletsim.load(tmp_path / "missing.DSC")


def test_fit_recovers_a_simulated_triplet():
    truth = dict(D=0.1003, E=0.0137, width=25, harmonic=1, orientations=1000, points=801)
    sim = tripletsim.powder(**truth)
    rng = np.random.default_rng(7)
    noisy = sim.spectrum + rng.normal(0.0, 0.01 * np.max(np.abs(sim.spectrum)), sim.spectrum.size)
    data = tripletsim.Spectrum(sim.field, noisy, 9500.0)
    result = tripletsim.fit(data, vary=("D", "E"), D=0.095, E=0.015, width=25, harmonic=1,
                            orientations=1000, coarse_orientations=200, points=801)
    for name in ("D", "E"):
        p = result.parameters[name]
        assert abs(p["value"] - truth[name]) < max(4 * p["uncertainty"], 2e-4), (name, p)
    assert result.evaluations > 0 and result.rmsd > 0
    # One shape with `tripletsim fit --format json` and the page's API.
    assert list(result.result) == ["status", "status_detail", "undetermined", "warnings", "parameters", "correlation", "rmsd",
                                   "points", "degrees_of_freedom", "t_quantile", "scale", "baseline", "spectra", "populations",
                                   "interpolated",
                                   "orientations", "evaluations", "coarse_evaluations", "seconds", "field", "data",
                                   "fit", "residual", "masked"]
    assert result.result["correlation"]["names"] == ["D", "E"]
    assert set(result.parameters["D"]) >= {"value", "unit", "uncertainty", "ci95", "start", "bounds", "at_bound"}


def test_fit_from_no_start_populations_and_a_failed_fit():
    # A spin-polarised spectrum (emission and absorption) fitted with the
    # populations as linear unknowns; the same data without them leave the
    # scale at 0: FitError with the reason, no result.
    truth = dict(D=0.025, E=0.0045, width=10, bmin=3050, bmax=3900, freq=9650, orientations=300,
                 points=1024, populations="xyz:0,0.3,0.7")
    sim = tripletsim.powder(**truth)
    rng = np.random.default_rng(3)
    noisy = sim.spectrum + rng.normal(0.0, 0.01 * np.max(np.abs(sim.spectrum)), sim.spectrum.size)
    data = tripletsim.Spectrum(sim.field, noisy, 9650.0)
    result = tripletsim.fit(data, vary=("D", "E", "populations"), D=0.022, E=0.005, width=10, orientations=300,
                            coarse_orientations=100)
    assert result.status == "converged", result.status_detail
    normalised = result.populations["normalised"]
    assert abs(normalised["Py"]["value"] - 0.3) < 4 * normalised["Py"]["uncertainty"] + 1e-3
    assert result.populations["mirror"]["D"] == -result.parameters["D"]["value"]
    with pytest.raises(tripletsim.FitError, match="fit failed: the best scale is 0"):
        tripletsim.fit(tripletsim.Spectrum(sim.field, -np.abs(noisy), 9650.0), vary=("D",), D=0.025, E=0.0045,
                       width=10, orientations=300, coarse_orientations=100, baseline="none")


def test_fit_of_two_spectra_with_a_radical():
    # X band first derivative and Q band absorption of one triplet with a
    # radical beside it: D shared, each its own scale and radical weight.
    common = dict(D=0.05, E=0.005, width=15, orientations=300, points=400)
    x = tripletsim.powder(bmin=2800, bmax=4000, harmonic=1, components=["radical:g=2.005,width=6G,weight=0.02"],
                          **common)
    q = tripletsim.powder(freq=34000, bmin=11500, bmax=12800, components=["radical:g=2.005,width=6G,weight=0.02"],
                          **common)
    rng = np.random.default_rng(5)
    spectra = [tripletsim.Spectrum(s.field, s.spectrum + rng.normal(0, 0.01 * np.abs(s.spectrum).max(), len(s.field)),
                                   f) for s, f in ((x, 9500.0), (q, 34000.0))]
    result = tripletsim.fit(spectra, vary=("D", "E"), D=0.052, E=0.0048, width=15, harmonic=[1, 0],
                            orientations=300, coarse_orientations=100,
                            components=[{"kind": "radical", "g": 2.005, "width": "6G"}])
    assert [s["name"] for s in result.spectra] == ["spectrum 1", "spectrum 2"]
    assert [s["harmonic"] for s in result.spectra] == [1, 0]
    for s in result.spectra:
        assert abs(s["linear"][f"radical[{result.spectra.index(s) + 1}]"] /
                   s["linear"][f"scale[{result.spectra.index(s) + 1}]"] - 0.02) < 0.002
    assert abs(result.parameters["D"]["value"] - 0.05) < 4 * result.parameters["D"]["uncertainty"] + 1e-5


def test_fit_refuses_an_unknown_parameter():
    data = tripletsim.Spectrum(np.linspace(0, 5000, 201), np.zeros(201), 9500.0)
    with pytest.raises(ValueError, match="--vary"):
        tripletsim.fit(data, vary=("Q",))
