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
