"""Shared fixtures: the built tool, run as a user would, and its CSV output."""
import csv
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Run by hand from the source tree: the release build's package.
if "PYTHONPATH" not in os.environ:
    sys.path.insert(0, str(ROOT / "build" / "release" / "python"))

TOOL = os.environ.get("TRIPLETSIM_TOOL", str(ROOT / "build" / "release" / "bin" / "tripletsim"))


def run_tool(*args):
    """The tool's exit status, standard output and standard error."""
    done = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout, done.stderr


def tool_error(*args):
    """The message of a command the tool refuses, without its prefix."""
    status, _, err = run_tool(*args)
    assert status != 0, f"the tool accepted {args}"
    prefix = "tripletsim: error: "
    assert err.startswith(prefix), err
    return err[len(prefix):].rstrip("\n")


def read_csv(path):
    """Columns of a CSV the tool wrote, as lists of text, by column name."""
    with open(path, newline="") as f:
        rows = [r for r in csv.reader(line for line in f if not line.startswith("#"))]
    names, body = rows[0], rows[1:]
    return {name: [r[j] for r in body] for j, name in enumerate(names)}


@pytest.fixture
def tool_csv(tmp_path):
    """Runs a tool command that writes a CSV and returns its columns."""
    def run(command, *args, picture=True):
        out = tmp_path / f"{command}.csv"
        extra = ["--picture", "none"] if picture else ["--format", "csv"]
        status, _, err = run_tool(command, *args, "-o", str(out), *extra)
        assert status == 0, err
        return read_csv(out)
    return run


def same_printed(numbers, texts, decimals=None):
    """True when every value prints as the tool printed it: with `decimals`
    fixed decimals (the fields), or as the shortest text of its float (the
    intensities and factors, which the tool prints to single precision)."""
    import numpy as np
    got = np.asarray(numbers, dtype=np.float64)
    if got.shape != (len(texts),):
        return False
    for value, text in zip(got, texts):
        if decimals is not None:
            if f"{value:.{decimals}f}" != text:
                return False
        elif np.float32(value) != np.float32(float(text)):
            return False
    return True


def same_bits(numbers, texts):
    """True when every value is bit for bit the number its text reads as.
    The tool writes a value that is exactly a single-precision number (the
    resonance fields and intensities from quorlane) as the shortest text of
    that float, so such a text is read back as a float."""
    import numpy as np
    got = np.asarray(numbers, dtype=np.float64)
    if got.shape != (len(texts),):
        return False
    for value, text in zip(got, texts):
        want = np.float64(float(text))
        if want.view(np.uint64) == value.view(np.uint64):
            continue
        single = np.float32(value)
        if np.float64(single) != value or np.float32(want).view(np.uint32) != single.view(np.uint32):
            return False
    return True
