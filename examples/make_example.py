#!/usr/bin/env python3
"""Writes the example cw spectrum naphthalene-cw.DSC/.DTA the README fits.

A first-derivative powder spectrum of the naphthalene triplet simulated by
the built tool, as a spectrometer records it: the intensity in arbitrary
units with a sloping baseline, noise of 3 % of the largest value and a
narrow radical line near g = 2, in a BES3T descriptor and its big-endian
data file. The seed is fixed, so the files come out the same each time.

    python3 examples/make_example.py build/release/bin/tripletsim
"""
import pathlib
import subprocess
import sys

import numpy as np

FREQ_HZ = 9.5e9
BMIN, BMAX, POINTS = 2400.0, 4400.0, 2048


def simulated(tool):
    csv = subprocess.run(
        [tool, "powder", "--D", "0.1003", "--E", "0.0137", "--width", "15", "--harmonic", "1",
         "--orientations", "2000", "--bmin", str(BMIN), "--bmax", str(BMAX), "--points", str(POINTS),
         "--freq", str(FREQ_HZ / 1e6), "-o", "-"],
        check=True, capture_output=True, text=True).stdout
    rows = [line for line in csv.splitlines() if line and not line.startswith("#")][1:]  # after the header
    field, spectrum = np.loadtxt(rows, delimiter=",", unpack=True)
    return field, spectrum


def recorded(field, spectrum):
    rng = np.random.default_rng(20261225)
    peak = np.abs(spectrum).max()
    t = (field - field.mean()) / (field[-1] - field[0])
    radical = -(field - 3389.0) * np.exp(-0.5 * ((field - 3389.0) / 2.0) ** 2)
    y = spectrum + 0.04 * peak * (1 + 0.5 * t) + 0.4 * peak * radical / np.abs(radical).max()
    y += rng.normal(0, 0.03 * peak, field.size)
    return 2.0e7 * y / peak   # the spectrometer's arbitrary units


def descriptor(points):
    width = (BMAX - BMIN) / (POINTS - 1) * (points - 1)
    return "\r\n".join([
        "#DESC\t1.2 * DESCRIPTOR INFORMATION ***********************",
        "*",
        "DSRC\tEXP", "BSEQ\tBIG", "IKKF\tREAL", "XTYP\tIDX", "YTYP\tNODATA", "ZTYP\tNODATA",
        "IRFMT\tD", f"XPTS\t{points}", f"XMIN\t{BMIN:.6f}", f"XWID\t{width:.6f}",
        "XNAM\t'Field'", "XUNI\t'G'", "IRNAM\t'Intensity'", "IRUNI\t''",
        "TITL\t'naphthalene triplet in durene, simulated cw spectrum'",
        "*",
        "#SPL\t1.2 * STANDARD PARAMETER LAYER",
        "OPER    xuser", "DATE    12/25/26", "TIME    21:00:00",
        "CMNT    example for the README: D = 0.1003, E = 0.0137 cm-1, width 15 G",
        "SAMP    naphthalene-h8 in durene", "SFOR    ", "STAG    L", "EXPT    CW",
        "OXS1    IADC", "AXS1    B0VL", "AXS2    NONE", "AXS3    ",
        f"MWFQ    {FREQ_HZ:.6e}", "MWPW    2.000e-04", "A1CT    0.34", "A1SW    0.2",
        "AMP1    0.00040", "FRQ1    1.0e+05", "RCAG    60", "RCTC    0.04096",
        "*", "#DSL\t1.0 * DEVICE SPECIFIC LAYER", "*", "",
    ])


def main():
    field, spectrum = simulated(sys.argv[1])
    y = recorded(field, spectrum)
    here = pathlib.Path(__file__).resolve().parent
    (here / "naphthalene-cw.DSC").write_bytes(descriptor(y.size).encode("ascii"))
    (here / "naphthalene-cw.DTA").write_bytes(y.astype(">f8").tobytes())


if __name__ == "__main__":
    main()
