"""Field x time data: load gives the whole map, map() the command's looks at it."""
import os

import numpy as np
import pytest

import tripletsim

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data", "transient",
                    "pentacen-transient-field-vs-time.DSC")


def test_load_gives_the_map_or_one_slice():
    m = tripletsim.load(DATA)
    assert isinstance(m, tripletsim.Map)
    assert m.values.shape == (21, 4096)
    assert (m.field[0], m.field[-1], m.time[-1]) == (3200.0, 3400.0, 16380.0)
    assert m.frequency == 9722.0 and m.units["time"] == "ns"
    s = tripletsim.load(DATA, at="2.5us")
    assert isinstance(s, tripletsim.Spectrum)
    k = int(np.argmin(np.abs(m.time - 2500.0)))
    assert np.array_equal(s.intensity, m.values[:, k])


def test_map_matches_its_own_arithmetic():
    m = tripletsim.load(DATA)
    looks = tripletsim.map(m, pretrigger="0:1.4us", traces=[3330, "328mT"], spectra=["2.5us"], window=1000, svd=2)
    before = m.time <= 1400.0
    corrected = m.values - m.values[:, before].mean(axis=1, keepdims=True)
    assert np.allclose(looks.map.values, corrected, rtol=0, atol=1e-9)
    assert list(looks.traces) == [3330.0, 3280.0]
    assert np.array_equal(looks.traces[3330.0], looks.map.values[13])
    window = np.abs(m.time - 2500.0) <= 500.0
    assert np.allclose(looks.spectra[2500.0], looks.map.values[:, window].mean(axis=1), atol=1e-9)
    assert looks.spectral.shape == (2, 21) and looks.temporal.shape == (2, 4096)
    s = np.linalg.svd(looks.map.values, compute_uv=False)
    assert np.allclose(looks.singular, s, rtol=1e-10)
    assert "351 slices" in looks.pretrigger


def test_map_refuses_with_the_option_name():
    m = tripletsim.load(DATA)
    with pytest.raises(ValueError, match="--pretrigger: auto"):
        tripletsim.map(m, pretrigger="auto")
    with pytest.raises(ValueError, match="--traces"):
        tripletsim.map(m, traces=[5000])
    with pytest.raises(ValueError, match="shape"):
        tripletsim.Map(m.field, m.time, m.values.T)


def test_fit_over_time_recovers_the_shared_parameters():
    common = dict(E=0.0137, width=20, harmonic=0, orientations=300, points=201, bmin=2400, bmax=4400, freq=9500)
    basis = [tripletsim.powder(D=0.1003, populations=p, **common) for p in ("xyz:1,0,0", "xyz:0,1,0")]
    time = np.arange(1, 13) * 400.0
    dx, dy = 0.5 * np.exp(-time / 3000.0), 0.2 * np.exp(-time / 8000.0)   # Px - Pz, Py - Pz over time
    values = np.outer(basis[0].spectrum, dx) + np.outer(basis[1].spectrum, dy)
    rng = np.random.default_rng(3)
    values += rng.normal(0.0, 0.02 * np.abs(values).max(), values.shape)
    m = tripletsim.Map(basis[0].field, time, values, 9500.0)
    options = dict(common, D=0.105, E=0.013, width=21, coarse_orientations=300)
    r = tripletsim.fit(m, vary=("D", "E", "width"), **options)
    assert r.status == "converged"
    for name, truth in (("D", 0.1003), ("E", 0.0137), ("width", 20.0)):
        lo, hi = r.parameters[name]["ci95"]
        assert lo <= truth <= hi, (name, r.parameters[name])
    assert np.all(np.abs(r.differences[0] - dx) < 4 * r.difference_uncertainties[0])
    assert r.residual.shape == (201, 12)
    with pytest.raises(ValueError, match="--over"):
        tripletsim.fit(m, over="field")


def test_kinetics_of_the_trajectories():
    common = dict(D=0.1003, E=0.0137, width=20, harmonic=0, orientations=300, points=201, bmin=2400, bmax=4400,
                  freq=9500)
    basis = [tripletsim.powder(populations=p, **common) for p in ("xyz:1,0,0", "xyz:0,1,0")]
    time = np.arange(1, 41) * 175.0
    rates, ratios, tau = np.array([3e5, 1e5, 5e4]), np.array([0.6, 0.3, 0.1]), 150.0
    k = rates * 1e-9
    seen = ratios[:, None] * (np.exp(-k[:, None] * time) - np.exp(-time / tau)) / (1.0 - k[:, None] * tau)
    values = np.outer(basis[0].spectrum, seen[0] - seen[2]) + np.outer(basis[1].spectrum, seen[1] - seen[2])
    rng = np.random.default_rng(5)   # 0.5 %: at 2 % these 40 short slices cannot tell the rates apart
    values += rng.normal(0.0, 0.005 * np.abs(values).max(), values.shape)
    m = tripletsim.Map(basis[0].field, time, values, 9500.0)
    r = tripletsim.fit(m, vary=("width",), kinetics="zero-field", coarse_orientations=300, **common)
    assert r.kinetics["status"] == "converged" and r.kinetics["fitted_to"] == "trajectories"
    for name, truth in zip(("kx", "ky", "kz", "rise"), (*rates, tau)):
        lo, hi = r.kinetics["parameters"][name]["ci95"]
        assert lo <= truth <= hi, (name, r.kinetics["parameters"][name])
    for name, truth in zip(("px", "py", "pz"), ratios):
        lo, hi = r.kinetics["ratios"][name]["ci95"]
        assert lo <= truth <= hi, (name, r.kinetics["ratios"][name])
    assert "kinetics (zero-field" in repr(r)
    with pytest.raises(ValueError, match="--slr: the trajectories"):
        tripletsim.fit(m, vary=("width",), kinetics="zero-field", slr=1e5, **common)
