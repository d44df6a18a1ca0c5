"""Bad input is refused with the tool's words; missing libraries name the file."""
import pytest

import tripletsim
from conftest import tool_error

BAD_INPUTS = [
    # calculation, keywords, the same on the command line
    ("powder", dict(freq=-1), ["--freq", "-1"]),
    ("powder", dict(orientations=2), ["--orientations", "2"]),
    ("powder", dict(width="abc"), ["--width", "abc"]),
    ("powder", dict(bmin=5000, bmax=100), ["--bmin", "5000", "--bmax", "100"]),
    ("powder", dict(g=(2, 2)), ["--g", "2", "2"]),
    ("powder", dict(D=float("inf")), ["--D", "inf"]),
    ("fields", dict(pairs="1-4"), ["--pairs", "1-4"]),
    ("fields", dict(dir=(0, 0, 0)), ["--dir", "0,0,0"]),
    ("fields", dict(phi=10), ["--phi", "10"]),
    ("rotation", dict(plane="ab"), ["--plane", "ab"]),
    ("rotation", dict(from_="x"), ["--from", "x"]),
    ("rotation", dict(mode="sideways"), ["--mode", "sideways"]),
    ("pair", dict(), []),
    ("pair", dict(distance=10, min_intensity=2), ["--distance", "10", "--min-intensity", "2"]),
    ("pair", dict(r="0,0", bmax=100), ["--r", "0,0", "--bmax", "100"]),
    ("pair", dict(r=(0, 0, 5), gb=(2, 2)), ["--r", "0,0,5", "--gb", "2", "2"]),
]


@pytest.mark.parametrize("calculation,keywords,args", BAD_INPUTS)
def test_bad_input_raises_the_tools_message(calculation, keywords, args, tmp_path):
    out = ["-o", str(tmp_path / "out.csv")] + (["--picture", "none"] if calculation in ("powder", "rotation") else [])
    message = tool_error(calculation, *args, *out)
    with pytest.raises(ValueError) as raised:
        getattr(tripletsim, calculation)(**keywords)
    assert str(raised.value) == message


@pytest.mark.parametrize("m,args", [(0, ["-m", "0"]), (2.5, ["-m", "2.5"]), (2**24 + 1, ["-m", "16777217"])])
def test_resample_refuses_the_tools_counts(m, args, tmp_path):
    path = tmp_path / "values.txt"
    path.write_text("1\n2\n")
    message = tool_error("resample", str(path), *args)
    with pytest.raises(ValueError) as raised:
        tripletsim.resample([1.0, 2.0], m)
    assert str(raised.value) == message


@pytest.mark.parametrize("values,message", [([], "no values"), ([[1.0, 2.0]], "one-dimensional"),
                                            # was pybind11's "incompatible function arguments" and signature
                                            ("abc", "the values must be numbers, not 'abc'"),
                                            ([1.0, "x"], "the values must be numbers")])
def test_resample_refuses_values_it_cannot_use(values, message):
    with pytest.raises(ValueError, match=message):
        tripletsim.resample(values, 3)


@pytest.mark.parametrize("calculation", ["fields", "rotation", "powder", "pair"])
def test_unknown_keyword_is_named(calculation):
    with pytest.raises(TypeError, match="unknown option 'widht'"):
        getattr(tripletsim, calculation)(widht=3)


@pytest.mark.parametrize("value", [True, None, {"a": 1}])
def test_value_of_no_known_kind_is_refused(value):
    with pytest.raises(TypeError, match="width"):
        tripletsim.powder(width=value)


def test_wrong_libdir_gives_the_loaders_message(tmp_path):
    missing = tmp_path / "nothing here"
    message = tool_error("--libdir", str(missing), "fields")
    with pytest.raises(tripletsim.LoadError) as raised:
        tripletsim.fields(libdir=missing)
    assert isinstance(raised.value, OSError)
    assert str(raised.value) == message
    assert "libquorlane.so" in message

    tripletsim.set_libdir(missing)
    try:
        with pytest.raises(OSError, match="libtesmaro.so"):
            tripletsim.resample([1.0, 2.0], 3)
    finally:
        tripletsim.set_libdir(None)
    assert len(tripletsim.resample([1.0, 2.0], 3)) == 3


def test_input_is_checked_before_the_libraries_are_looked_for(tmp_path):
    with pytest.raises(ValueError, match="--freq"):
        tripletsim.powder(freq=0, libdir=tmp_path)
