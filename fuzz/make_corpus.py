#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<export>/.

Each seed is a realistic call or one of the edge cases, encoded the way the
target reads its input (see the comment at the top of each fuzz_<export>.cpp).
Run it again after changing an encoding; the fuzzers find the rest.
"""
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def d(*xs):
    return b"".join(struct.pack("<d", x) for x in xs)


def f(*xs):
    return b"".join(struct.pack("<f", x) for x in xs)


def i32(x):
    return struct.pack("<i", x)


def write(export, name, data):
    folder = os.path.join(HERE, "corpus", export)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def hermitian(n, rng, diagonal=False):
    """Lower triangles of AR and AI, column by column, as dllsefmira's target reads them."""
    out = b""
    for j in range(n):
        for i in range(j, n):
            re = rng.uniform(-1, 1) if (i == j or not diagonal) else 0.0
            out += d(re)
            if i != j:
                out += d(0.0 if diagonal else rng.uniform(-1, 1))
    return out


def sefmira(rng):
    eps = 2.0 ** -52
    order_sel = {n: n for n in range(13)}  # selector below 0xc0: N = sel % 13

    def order(n):
        if n in order_sel:
            return bytes([order_sel[n]])
        return bytes([next(s for s in range(0xc0, 0xf0) if s % 73 == n)])

    write("dllsefmira", "order3", bytes([0]) + order(3) + d(eps) + bytes([0]) + hermitian(3, rng))
    write("dllsefmira", "order9", bytes([0]) + order(9) + d(eps) + bytes([0]) + hermitian(9, rng))
    write("dllsefmira", "order1", bytes([0]) + order(1) + d(eps) + bytes([0]) + d(0.5))
    write("dllsefmira", "diagonal-ivec0",
          bytes([0xc0]) + order(4) + d(eps) + bytes([0]) + hermitian(4, rng, diagonal=True))
    write("dllsefmira", "heap-order70", bytes([0]) + order(70) + d(eps) + bytes([0]))
    write("dllsefmira", "order0", bytes([0]) + order(0) + d(eps) + bytes([0]))
    write("dllsefmira", "negative-null", bytes([0, 0xf0]) + i32(-7) + d(eps) + bytes([1]))
    # Flag 4: the solver routines themselves; bits 4-5 extra rows of the
    # leading dimension, bits 6-7 the columns of HTRIBK (N, N / 2, 0, -1).
    for name, n, flags in (("solver5", 5, 4 | 2 << 4), ("solver9-half", 9, 4 | 1 << 4 | 1 << 6),
                           ("solver3-m0", 3, 4 | 2 << 6), ("solver4-mneg", 4, 4 | 3 << 4 | 3 << 6)):
        write("dllsefmira", name, bytes([0]) + order(n) + d(eps) + bytes([flags]) + hermitian(n, rng))
    write("dllsefmira", "machep0-nan",
          bytes([0]) + order(5) + d(0.0) + bytes([2]) + d(math.nan) + hermitian(5, rng))


def quorlane():
    naphthalene = f(2.003, 2.003, 2.003, 0.1003, 0.0137)
    c = math.cos(math.radians(54.7))
    oblique = f(c, math.sqrt((1 - c * c) / 2), math.sqrt((1 - c * c) / 2))

    def call(params, window, freq, l1, l2, direction, bres=(0.0, 0.0)):
        return bytes([0]) + params + f(*window) + f(freq) + bytes([l1 - 1, l2 - 1]) + direction + f(*bres)

    write("quorlane", "z-12", call(naphthalene, (0, 5000), 9500, 1, 2, f(1, 0, 0)))
    write("quorlane", "x-23", call(naphthalene, (0, 5000), 9500, 2, 3, f(0, 0, 1)))
    write("quorlane", "y-13", call(naphthalene, (0, 5000), 9500, 1, 3, f(0, 1, 0)))
    write("quorlane", "oblique-12", call(naphthalene, (0, 5000), 9500, 1, 2, oblique))
    write("quorlane", "isotropic",
          call(f(2, 2, 2, 0, 0), (3000, 4000), 9500, 1, 2, f(1, 0, 0), (-1, -1)))
    write("quorlane", "reversed", call(naphthalene, (5000, 0), 9500, 1, 2, oblique))
    write("quorlane", "zero-width", call(naphthalene, (3000, 3000), 9500, 1, 2, f(1, 0, 0), (3300, 0)))
    write("quorlane", "freq0-same-level", call(naphthalene, (0, 5000), 0, 1, 1, f(1, 0, 0)))
    write("quorlane", "level-out-of-range",
          bytes([0]) + naphthalene + f(0, 5000, 9500) + bytes([0xe0, 1]) + f(1, 0, 0) + f(3000, 3500))
    grid = [i * 5000 / 31 for i in range(32)]
    fine = [i * 5000 / 1023 - 100 for i in range(0, 1100, 14)]
    levels = f(*grid) + f(*[0.01 * math.sin(x / 900) for x in grid])
    # Spline mode: N selector, flags (1 sort X, 2 sort the points, 4 M < 1),
    # XP, X, Y, the number of points, the points.
    write("quorlane", "spline32",
          bytes([0xe0, 32, 0]) + f(1234.5) + levels + bytes([len(fine)]) + f(*fine))
    write("quorlane", "spline32-unsorted",
          bytes([0xe0, 32, 0]) + f(5000.0) + levels + bytes([8]) + f(9, 4000, 3999, 1e9, -5, 0, 5000, 2500))
    write("quorlane", "spline-n1", bytes([0xe0, 0xc1, 0]) + f(7.0) + f(1.0) + f(2.0) + bytes([2]) + f(1, 3))
    write("quorlane", "spline-n52", bytes([0xe0, 0xc5, 1]) + f(3.0))


def vantrel():
    n = (0.6, 0.48, 0.64)
    gb2 = (2, 0, 0, 0, 2, 0, 0, 0, 2)
    write("dllvantrel", "dipole-z", d(0, 0, 1, 0.1, 0.01, 2, 2, 2, *gb2, 0, 0, 10, 10))
    write("dllvantrel", "oblique", d(*n, 0.05, 0.01, 2.0023, 2.0031, 2.0027,
                                     2.01, 0.02, -0.01, 0.02, 1.99, 0.03, -0.01, 0.03, 2.02,
                                     3.1, -4.2, 5.3, math.sqrt(3.1 ** 2 + 4.2 ** 2 + 5.3 ** 2)))
    write("dllvantrel", "rdist0", d(0, 1, 0, 0.1, 0.01, 2, 2, 2, *gb2, 1, 2, 3, 0))


def morquist(rng):
    def identity_columns(levels):
        out = b""
        for level in sorted(set(levels)):
            for i in range(1, 10):
                out += d(1.0 if i == level else 0.0, 0.0)
        return out

    def call(l1, l2, direction, columns):
        return bytes([l1 - 1, l2 - 1]) + d(*direction) + d(2, 2, 2) + columns

    write("dllmorquist", "identity-14-z", call(1, 4, (0, 0, 1), identity_columns((1, 4))))
    write("dllmorquist", "identity-11-x", call(1, 1, (1, 0, 0), identity_columns((1,))))
    vectors = b""
    for _ in range(2):
        v = [complex(rng.gauss(0, 1), rng.gauss(0, 1)) for _ in range(9)]
        norm = math.sqrt(sum(abs(z) ** 2 for z in v))
        vectors += b"".join(d(z.real / norm, z.imag / norm) for z in v)
    write("dllmorquist", "random-27", call(2, 7, (0.6, 0.48, 0.64), vectors))
    write("dllmorquist", "level-out-of-range",
          bytes([0xd8, 3]) + d(0, 0, 1) + d(2, 2, 2) + identity_columns((4,)))


def tesmaro():
    def counts(n, m):
        return bytes([n, m])  # selector below 0x80: the count itself (0..16)

    write("dlltesmaro", "up-4-7", counts(4, 7) + d(1, 4, 9, 16))
    write("dlltesmaro", "down-7-4", counts(7, 4) + d(1, 4, 9, 16, 25, 36, 49))
    write("dlltesmaro", "single-step-3-4", counts(3, 4) + d(0, 0, 3))
    write("dlltesmaro", "n1-m5", counts(1, 5) + d(2.5))
    write("dlltesmaro", "infinity-3-3", counts(3, 3) + d(1, 2, math.inf))
    write("dlltesmaro", "n0", counts(0, 5))
    write("dlltesmaro", "medium", bytes([0x80]) + struct.pack("<H", 999) + bytes([0x80]) +
          struct.pack("<H", 2999))
    write("dlltesmaro", "n-2to24-plus-1", bytes([0xc4, 3]))
    write("dlltesmaro", "n-2to24", bytes([0xe0, 0, 9]) + d(1.0, 2.0))
    write("dlltesmaro", "n-m-folded", bytes([0xe0, 0, 0xe0, 0]) + d(1.0, 2.0))


SEP = b"@@@@"


def packed(fmt, big, values):
    """Values in a BES3T number format letter and byte order."""
    code = {"C": "b", "S": "h", "I": "i", "F": "f", "D": "d"}[fmt]
    return b"".join(struct.pack((">" if big else "<") + code, v) for v in values)


def descriptor(**keys):
    lines = ["#DESC\t1.2 * DESCRIPTOR INFORMATION ****", "*"]
    lines += ["%s\t%s" % kv for kv in keys.items()]
    return ("\n".join(lines) + "\n").encode()


def bes3t():
    one_d = descriptor(BSEQ="BIG", IKKF="REAL", XTYP="IDX", YTYP="NODATA", IRFMT="D", XPTS=4,
                       XMIN=3400.0, XWID=30.0, XNAM="'Field'", XUNI="'G'", MWFQ="9.5e9")
    write("bes3t", "real-1d-double-big", one_d + SEP + packed("D", True, (1.0, -2.0, 0.5, 0.0)))
    for fmt, big, values in (("C", True, (1, -1, 127)), ("S", False, (300, -300, 7)),
                             ("I", True, (1 << 20, -5, 0)), ("F", False, (0.5, -1.5, 2.0))):
        dsc = descriptor(BSEQ="BIG" if big else "LIT", IKKF="REAL", XTYP="IDX", IRFMT=fmt, XPTS=3,
                         XMIN=330, XWID=2, XUNI="mT")
        write("bes3t", "real-1d-%s-%s" % (fmt, "big" if big else "lit"), dsc + SEP + packed(fmt, big, values))
    # Transient: time along x (IDX), field along y (IGD, doubles), complex int16.
    transient = descriptor(BSEQ="LIT", IKKF="CPLX", IRFMT="S", IIFMT="S", XTYP="IDX", XPTS=3, XMIN=0, XWID=200,
                           XUNI="'ns'", YTYP="IGD", YPTS=2, YFMT="D", YUNI="'mT'", YNAM="'Field'")
    write("bes3t", "cplx-2d-time-field", transient + SEP + packed("S", False, range(12)) + SEP + SEP +
          packed("D", False, (350.0, 340.0)))
    # Tabulated x in float32, CRLF and quoted keys.
    crlf = (b"#DESC\r\n'BSEQ' BIG \r\n'IKKF'\tREAL\r\nXTYP IGD\r\nXFMT F\r\nIRFMT 'I'\r\nXPTS 2\r\n"
            b"XUNI G\r\n#MHL\r\nProgram 'a \\\r\nb'\r\n")
    write("bes3t", "igd-crlf-quoted", crlf + SEP + packed("I", True, (9, -9)) + SEP + packed("F", True, (3400, 3410)))


def esp():
    write("esp", "esp-gst", b"JSS 0\nGST 3300\nGSI 200\nANZ 3\nMF 9.75\n" + SEP + packed("I", True, (5, -5, 65536)))
    write("esp", "winepr-hcf-cr", b"DOS  Format\rHCF 3400\rHSW 100\r" + SEP + packed("F", False, (1.0, -10.0)))
    write("esp", "esp-2d", b"GST 3000\r\nGSI 10\r\nSSX 2\r\nSSY 3\r\n" + SEP + packed("I", True, range(6)))
    write("esp", "size-only", b"GST 3000\nGSI 10\n" + SEP + packed("I", True, (1, 2, 3, 4)))


def text_data():
    # First byte: the field unit argument ("", G, mT, T, a wrong one).
    write("text_data", "whitespace", b"\x00" + b"3400 1\n3401\t-2\n3402 0.5\n")
    write("text_data", "csv-header", b"\x00" + b"field_G,intensity\n3400,1.5\n3401,2\n")
    write("text_data", "bom-bracket-crlf", b"\x00" + b"\xef\xbb\xbf\"Field [mT]\",\"S\"\r\n340,1\r\n339,2\r\n")
    write("text_data", "semicolon", b"\x03" + b"# comment\nB/T;I\n0,34;1,25\n0,35;-2\n")
    write("text_data", "bad-unit", b"\x04" + b"3400 1\n")


def transient_text():
    header = ("% Start field        = 3400.00000 G\n% End field          = 3408.00000 G\n"
              "% Field step width   = 4.00000000 G\n% Number of points   = 4\n"
              "% Trigger position   = 1\n% Slice length       = 0.4 us\n"
              "% MW frequency       = 9.69237000 GHz\n% Temperature        = 80 K\n")
    values = "".join("%g\n" % (10 * f + k) for f in range(3) for k in range(4))
    write("transient_text", "three-fields", (header + values).encode())
    write("transient_text", "crlf-descending-mt",
          (header.replace("3400.00000 G", "340.800 mT").replace("3408.00000 G", "340.000 mT")
           .replace("4.00000000 G", "0.4 mT") + values).replace("\n", "\r\n").encode())
    write("transient_text", "truncated", (header + values[:-4]).encode())
    write("transient_text", "lying-count", (header.replace("= 4\n", "= 4000000000000\n") + values).encode())
    write("transient_text", "one-field-no-trigger",
          b"% Start field = 3400 G\n% End field = 3400 G\n% Field step width = 1 G\n"
          b"% Number of points = 3\n% Trigger position = 0\n% Slice length = 300 ns\n1\n2\n3\n")


def main():
    rng = random.Random(20261222)
    sefmira(rng)
    quorlane()
    vantrel()
    morquist(rng)
    tesmaro()
    bes3t()
    esp()
    text_data()
    transient_text()


if __name__ == "__main__":
    main()
