"""The module's numbers are the tool's, to the bit, for the same inputs."""
import numpy as np
import pytest

import tripletsim
from conftest import same_bits, same_printed

POWDER_CASES = [
    # keywords, the same on the command line
    (dict(orientations=400, points=301),
     ["--orientations", "400", "--points", "301"]),
    (dict(g=(2.003, 2.002, 2.001), D="3007MHz", E=0.0137, shape="lorentzian", harmonic=1, width=12.5,
          orientations=300, points=257, threads=3),
     ["--g", "2.003", "2.002", "2.001", "--D", "3007MHz", "--E", "0.0137", "--shape", "lorentzian",
      "--harmonic", "1", "--width", "12.5", "--orientations", "300", "--points", "257", "--threads", "3"]),
    (dict(mode="parallel", freq=np.float64(9600.5), bmin="100mT", bmax=4200, resolution=2, orientations=200,
          points=101),
     ["--mode", "parallel", "--freq", "9600.5", "--bmin", "100mT", "--bmax", "4200", "--resolution", "2",
      "--orientations", "200", "--points", "101"]),
]


@pytest.mark.parametrize("keywords,args", POWDER_CASES)
def test_powder_is_the_tools(keywords, args, tool_csv):
    got = tripletsim.powder(**keywords)
    want = tool_csv("powder", *args)
    column = "first_derivative" if keywords.get("harmonic") == 1 else "absorption"
    assert same_bits(got.field, want["field_G"])
    assert same_bits(got.spectrum, want[column])
    assert np.any(got.spectrum != 0)


def test_powder_components_are_the_tools(tool_csv):
    got = tripletsim.powder(D=0.05, E=0.005, bmin=3000, bmax=3800, orientations=300, points=401,
                            components=["radical:g=2.0030,width=8G,weight=0.3",
                                        {"kind": "triplet", "D": 0.03, "E": 0.002, "D_strain": 0.001, "weight": -0.5}])
    want = tool_csv("powder", "--D", "0.05", "--E", "0.005", "--bmin", "3000", "--bmax", "3800", "--orientations",
                    "300", "--points", "401", "--add", "radical:g=2.0030,width=8G,weight=0.3",
                    "--add", "triplet:D=0.03,E=0.002,D-strain=0.001,weight=-0.5", "--components")
    assert same_bits(got.spectrum, want["absorption"])
    assert list(got.components) == ["triplet", "radical", "triplet2"]
    for name, part in got.components.items():
        assert same_bits(part, want[name])


FIELDS_CASES = [
    (dict(), []),
    (dict(dir=[1, 1, 0], freq="9.5GHz"), ["--dir", "1,1,0", "--freq", "9.5GHz"]),
    (dict(theta=54.7356, phi=30, g=[2.0, 2.01, 2.02], pairs="2-3,1-3", bmax=8000),
     ["--theta", "54.7356", "--phi", "30", "--g", "2.0,2.01,2.02", "--pairs", "2-3,1-3", "--bmax", "8000"]),
    (dict(D=0.3, E=0.0, freq=35000, bmax=20000), ["--D", "0.3", "--E", "0.0", "--freq", "35000", "--bmax", "20000"]),
    (dict(bmin=10, bmax=20), ["--bmin", "10", "--bmax", "20"]),  # nothing in the window
]


@pytest.mark.parametrize("keywords,args", FIELDS_CASES)
def test_fields_are_the_tools(keywords, args, tool_csv):
    got = tripletsim.fields(**keywords)
    want = tool_csv("fields", *args, picture=False)
    assert len(got) == len(want["pair"])
    assert got.pair.dtype.kind == "U" and list(got.pair) == want["pair"]
    # The tool prints exact fields to 1e-4 G and the factors to single precision.
    assert same_printed(got.field, want["field_G"], decimals=4)
    for column in ["perpendicular", "parallel", "field_factor", "population_difference"]:
        assert same_printed(getattr(got, column), want[column]), column


def test_rotation_is_the_tools(tool_csv):
    got = tripletsim.rotation(from_="1,1,0", to="z", start=-10, stop=100, steps=12, resolution=1)
    want = tool_csv("rotation", "--from", "1,1,0", "--to", "z", "--start", "-10", "--stop", "100",
                    "--steps", "12", "--resolution", "1")
    assert list(got.pair) == want["pair"]
    assert same_bits(got.angle, want["angle_deg"])
    assert same_printed(got.field, want["field_G"], decimals=4)
    for column in ["perpendicular", "parallel", "signal"]:
        assert same_printed(getattr(got, column), want[column]), column


def test_pair_is_the_tools(tool_csv):
    got = tripletsim.pair(distance=8, r_theta=40, r_phi=10, gb=(2.0, 2.01, 2.02), bmax=4000, step=2,
                          min_intensity=0.01)
    want = tool_csv("pair", "--distance", "8", "--r-theta", "40", "--r-phi", "10", "--gb", "2.0,2.01,2.02",
                    "--bmax", "4000", "--step", "2", "--min-intensity", "0.01", picture=False)
    assert len(got) == len(want["field_G"]) > 0
    assert list(got.level1) == [int(t) for t in want["level1"]]
    assert list(got.level2) == [int(t) for t in want["level2"]]
    for mine, theirs in [("field", "field_G"), ("perpendicular", "perpendicular"), ("parallel", "parallel")]:
        assert same_bits(getattr(got, mine), want[theirs]), mine
    assert got.level_energy.shape == (len(got.level_field), 9)


@pytest.mark.parametrize("m", [1, 7, 64, 1000])
def test_resample_is_the_tools(m, tmp_path, tool_csv):
    values = np.random.default_rng(7).normal(size=50) * 1e3
    path = tmp_path / "values.txt"
    path.write_text("".join(repr(float(v)) + "\n" for v in values))
    got = tripletsim.resample(values, m)
    want = tool_csv("resample", str(path), "-m", str(m), picture=False)
    assert same_bits(got, want["value"])


def test_keyword_types_give_the_same_text():
    """Numbers go to the tool's readers as their shortest round-trip text."""
    as_text = tripletsim.fields(D="0.1", g="2.0023,2.0023,2.0023", bmax="6000")
    as_numbers = tripletsim.fields(D=0.1, g=np.array([2.0023] * 3),
                                   bmax=6000)
    assert np.array_equal(as_text.field, as_numbers.field)



def test_unit_mT_powder_is_the_tools(tool_csv):
    # A bare field is in the unit; one with a suffix in its own.
    got = tripletsim.powder(unit="mT", bmax=450, width="20G", orientations=300, points=301)
    want = tool_csv("powder", "--unit", "mT", "--bmax", "450", "--width", "20G", "--orientations", "300",
                    "--points", "301")
    assert same_bits(got.field, want["field_mT"])
    assert got.field[-1] == 450


def test_unit_mT_fields_are_the_tools(tool_csv):
    got = tripletsim.fields(unit="mT", dir="x")
    want = tool_csv("fields", "--unit", "mT", "--dir", "x", picture=False)
    assert same_printed(got.field, want["field_mT"], decimals=5)
