#!/usr/bin/env python3
"""Writes the example spectra the documentation fits.

naphthalene-cw.DSC/.DTA (the README's): a first-derivative powder spectrum
of the naphthalene triplet simulated by the built tool, as a spectrometer
records it: the intensity in arbitrary units with a sloping baseline, noise
of 3 % of the largest value and a narrow radical line near g = 2, in a
BES3T descriptor and its big-endian data file.

polarised-tr.DSC/.DTA (docs/fitting.md's): the transient spectrum of a
photoexcited triplet in direct detection at 80 K, spin-polarised (emission
at low field, absorption at high field) by zero-field populations
Px, Py, Pz = 0.35, 0.65, 0 (D = 0.0265, E = 0.0055 cm^-1, Gaussian lines of
12 G), with an offset, noise of 3 % of the largest value and a field axis
0.8 G off (the spectrometer's calibration).

The seeds are fixed, so the files come out the same each time.

    python3 examples/make_example.py build/release/bin/tripletsim
"""
import pathlib
import subprocess
import sys

import numpy as np

FREQ_HZ = 9.5e9
BMIN, BMAX, POINTS = 2400.0, 4400.0, 2048
TR_FREQ_HZ = 9.70e9
TR_BMIN, TR_BMAX, TR_POINTS = 3050.0, 3900.0, 1024
TR_OFFSET_G = 0.8


def simulated(tool, model, bmin, bmax, points, freq_hz):
    csv = subprocess.run(
        [tool, "powder", *model, "--orientations", "2000", "--bmin", str(bmin), "--bmax", str(bmax),
         "--points", str(points), "--freq", str(freq_hz / 1e6), "-o", "-"],
        check=True, capture_output=True, text=True).stdout
    rows = [line for line in csv.splitlines() if line and not line.startswith("#")][1:]  # after the header
    field, spectrum = np.loadtxt(rows, delimiter=",", unpack=True)
    return field, spectrum


def recorded_transient(spectrum):
    rng = np.random.default_rng(20261226)
    peak = np.abs(spectrum).max()
    y = spectrum + 0.05 * peak + rng.normal(0, 0.03 * peak, spectrum.size)
    return 1.0e4 * y / peak


def recorded(field, spectrum):
    rng = np.random.default_rng(20261225)
    peak = np.abs(spectrum).max()
    t = (field - field.mean()) / (field[-1] - field[0])
    radical = -(field - 3389.0) * np.exp(-0.5 * ((field - 3389.0) / 2.0) ** 2)
    y = spectrum + 0.04 * peak * (1 + 0.5 * t) + 0.4 * peak * radical / np.abs(radical).max()
    y += rng.normal(0, 0.03 * peak, field.size)
    return 2.0e7 * y / peak   # the spectrometer's arbitrary units


def descriptor(points, bmin=BMIN, bmax=BMAX, simulated_points=POINTS, freq_hz=FREQ_HZ,
               title="naphthalene triplet in durene, simulated cw spectrum",
               comment="example for the README: D = 0.1003, E = 0.0137 cm-1, width 15 G",
               sample="naphthalene-h8 in durene", experiment="CW"):
    width = (bmax - bmin) / (simulated_points - 1) * (points - 1)
    return "\r\n".join([
        "#DESC\t1.2 * DESCRIPTOR INFORMATION ***********************",
        "*",
        "DSRC\tEXP", "BSEQ\tBIG", "IKKF\tREAL", "XTYP\tIDX", "YTYP\tNODATA", "ZTYP\tNODATA",
        "IRFMT\tD", f"XPTS\t{points}", f"XMIN\t{bmin:.6f}", f"XWID\t{width:.6f}",
        "XNAM\t'Field'", "XUNI\t'G'", "IRNAM\t'Intensity'", "IRUNI\t''",
        f"TITL\t'{title}'",
        "*",
        "#SPL\t1.2 * STANDARD PARAMETER LAYER",
        "OPER    xuser", "DATE    12/25/26", "TIME    21:00:00",
        f"CMNT    {comment}",
        f"SAMP    {sample}", "SFOR    ", "STAG    L", f"EXPT    {experiment}",
        "OXS1    IADC", "AXS1    B0VL", "AXS2    NONE", "AXS3    ",
        f"MWFQ    {freq_hz:.6e}", "MWPW    2.000e-04", "A1CT    0.34", "A1SW    0.2",
        "AMP1    0.00040", "FRQ1    1.0e+05", "RCAG    60", "RCTC    0.04096",
        "*", "#DSL\t1.0 * DEVICE SPECIFIC LAYER", "*", "",
    ])


def main():
    here = pathlib.Path(__file__).resolve().parent
    field, spectrum = simulated(sys.argv[1], ["--D", "0.1003", "--E", "0.0137", "--width", "15", "--harmonic", "1"],
                                BMIN, BMAX, POINTS, FREQ_HZ)
    y = recorded(field, spectrum)
    (here / "naphthalene-cw.DSC").write_bytes(descriptor(y.size).encode("ascii"))
    (here / "naphthalene-cw.DTA").write_bytes(y.astype(">f8").tobytes())

    # The transient spectrum, simulated on the window shifted by the offset
    # and recorded on the unshifted axis.
    _, spectrum = simulated(sys.argv[1], ["--D", "0.0265", "--E", "0.0055", "--width", "12", "--harmonic", "0",
                                          "--populations", "xyz:0.35,0.65,0"],
                            TR_BMIN - TR_OFFSET_G, TR_BMAX - TR_OFFSET_G, TR_POINTS, TR_FREQ_HZ)
    y = recorded_transient(spectrum)
    text = descriptor(y.size, TR_BMIN, TR_BMAX, TR_POINTS, TR_FREQ_HZ,
                      "photoexcited triplet at 80 K, simulated transient spectrum",
                      "example for docs/fitting.md: D = 0.0265, E = 0.0055 cm-1, width 12 G, "
                      "Px Py Pz = 0.35 0.65 0, field 0.8 G off",
                      "porphyrin-like triplet in frozen toluene", "TRANSIENT")
    (here / "polarised-tr.DSC").write_bytes(text.encode("ascii"))
    (here / "polarised-tr.DTA").write_bytes(y.astype(">f8").tobytes())


if __name__ == "__main__":
    main()
