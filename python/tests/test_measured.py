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
    assert list(result.result) == ["parameters", "correlation", "rmsd", "points", "degrees_of_freedom",
                                   "t_quantile", "scale", "baseline", "population_normalisation", "interpolated",
                                   "orientations", "evaluations", "coarse_evaluations", "seconds", "field", "data",
                                   "fit", "residual", "masked"]
    assert result.result["correlation"]["names"] == ["D", "E"]
    assert set(result.parameters["D"]) >= {"value", "unit", "uncertainty", "ci95", "start", "bounds", "at_bound"}


def test_fit_refuses_an_unknown_parameter():
    data = tripletsim.Spectrum(np.linspace(0, 5000, 201), np.zeros(201), 9500.0)
    with pytest.raises(ValueError, match="--vary"):
        tripletsim.fit(data, vary=("Q",))
