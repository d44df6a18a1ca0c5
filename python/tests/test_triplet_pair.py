"""tripletsim.triplet_pair: the tool's coupled-pair numbers, to the bit,
for a powder spectrum and a direction's table; bad keywords refused."""
import pytest

import tripletsim
from conftest import same_bits, same_printed, tool_error


def test_powder_is_the_tools(tool_csv):
    got = tripletsim.triplet_pair(J=0.5, Db=0.08, frame_b="0,30,0", pair_populations="singlet", orientations=150,
                                  points=201)
    want = tool_csv("triplet-pair", "--J", "0.5", "--Db", "0.08", "--frame-b", "0,30,0", "--pair-populations",
                    "singlet", "--orientations", "150", "--points", "201")
    assert same_bits(got.field, want["field_G"])
    assert same_bits(got.spectrum, want["absorption"])
    assert not got.octant and got.followed > 0


def test_direction_is_the_tools(tool_csv):
    got = tripletsim.triplet_pair(theta=30, phi=20, r=(0, 4, 9), pair_populations="quintet:0,0,1,0,0")
    want = tool_csv("triplet-pair", "--theta", "30", "--phi", "20", "--r", "0,4,9", "--pair-populations",
                    "quintet:0,0,1,0,0", picture=False)
    assert list(got.pair) == want["pair"]
    assert same_printed(got.field, want["field_G"], decimals=4)
    assert same_printed(got.signal, want["signal"])


@pytest.mark.parametrize("keywords,message", [
    (dict(pair_populations="quintet:1,2"), "--pair-populations: 'quintet:1,2' needs 5 populations"),
    (dict(frame_b="1,2"), "--frame-b"),
    (dict(J="x"), "--J"),
])
def test_bad_input_is_the_tools_message(keywords, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        tripletsim.triplet_pair(orientations=100, **keywords)


def test_fit_of_a_pair_solves_its_quintet_populations():
    import numpy as np
    model = dict(D=0.06, E=0.006, J=0.12, width=15, freq=9700, bmin=2600, bmax=4300, orientations=60, points=301)
    sim = tripletsim.triplet_pair(pair_populations="quintet:0,0.5,0,0.5,0", **model)
    rng = np.random.default_rng(5)
    noisy = 2 * sim.spectrum + rng.normal(0.0, 0.02 * np.max(np.abs(sim.spectrum)), sim.spectrum.size)
    data = tripletsim.Spectrum(sim.field, noisy, 9700.0)
    model["width"] = 12
    result = tripletsim.fit(data, vary=("width", "populations"), model="triplet-pair", coarse_orientations=60,
                            **model)
    assert result.status == "converged", result.status_detail
    populations = result.populations
    assert populations["kind"] == "quintet" and list(populations["differences"]) == [
        "P1-P2", "P0-P2", "P-1-P2", "P-2-P2"]
    for name, truth in zip(("P2", "P1", "P0", "P-1", "P-2"), (0, 0.5, 0, 0.5, 0)):
        q = populations["normalised"][name]
        assert abs(q["value"] - truth) < 4 * q["uncertainty"] + 1e-3, (name, q)
    with pytest.raises(ValueError, match="singlet populations have no unknowns but the scale"):
        tripletsim.fit(data, vary=("populations",), model="triplet-pair", pair_populations="singlet", **model)
