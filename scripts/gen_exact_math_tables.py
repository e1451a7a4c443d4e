#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes src/common/exact_math_tables.cpp (the tables) and
src/common/exact_math_constants.h (the small constants): the constants of the
vector exp, log and log10 of common/exact_math (see exact_math_tables.h for
their use).

Every value is computed with Python's decimal module at 60 digits and rounded
once to the nearest double:

  * exp: 2^(j/128) for j = 0 .. 127 as a pair hi + lo (hi the nearest double,
    lo the nearest double to the rest); 128/ln 2; ln 2/128 as the nearest double and the nearest double to the
    rest; the Taylor coefficients 1/n! of exp, n = 3 .. 7.
  * log: the reduced argument z lies in [0x1.69p-1, 0x1.69p0); its bit
    pattern minus that of 0x1.69p-1 is split by its top 7 fraction bits into
    128 intervals of equal width in the pattern. For interval i, invc is the
    double of 8 significant bits near 1 / (midpoint of the interval) that
    keeps |z invc - 1| smallest over the interval, except that the interval
    holding 1.0 (i = 75, [1 - 2^-9, 1 + 2^-8)) takes invc = 1. The script
    checks that z invc - 1 is a double for every z of the interval (so one
    FMA gives it exactly) and |z invc - 1| < 2^-7.4. logc = -log(invc)
    exactly (so c = 1/invc exactly, not rounded) as a pair hi + lo; outside
    the interval holding 1, |log c| is at least 1.3 times every
    |z invc - 1| of the interval, and the vector log's error bound holds
    (the script checks both). ln 2 as a 42-bit head
    (k * head exact for |k| < 2^11) and the rest; the Taylor coefficients
    (-1)^(n+1)/n of log1p, n = 3 .. 9.
  * log10: 1/ln 10 to the nearest double; log10 2 as a head of 40 bits and
    the nearest double to the rest: the three constants the C library's log10
    uses (the script checks their bit patterns).

Usage: scripts/gen_exact_math_tables.py [output directory]
       (default src/common)
"""
import os
import shutil
import struct
import subprocess
import sys
from decimal import Decimal, getcontext

getcontext().prec = 60

LN2 = Decimal(2).ln()
LN10 = Decimal(10).ln()


def bits(d):
    return struct.unpack("<Q", struct.pack("<d", d))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def nearest(v):
    # float(str) rounds correctly to the nearest double.
    return float(str(v))


def truncated(v, nbits):
    """v (positive) cut to its leading nbits significant bits."""
    e = 0
    while Decimal(2) ** (e + 1) <= v:
        e += 1
    while Decimal(2) ** e > v:
        e -= 1
    scale = Decimal(2) ** (nbits - 1 - e)
    m = int(v * scale)  # floor for positive v
    out = float(m) * float(Decimal(2) ** (e - nbits + 1))
    assert Decimal(out) <= v and v - Decimal(out) < Decimal(2) ** (e - nbits + 1)
    return out


def pair(v):
    hi = nearest(v)
    lo = nearest(v - Decimal(hi))
    return hi, lo


def hexd(d):
    return d.hex() if d != 0 else "0.0"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "src", "common")

    exp_tab = [pair((Decimal(j) / 128 * LN2).exp()) for j in range(128)]
    inv_ln2_n = nearest(128 / LN2)
    ln2_n_hi = nearest(LN2 / 128)
    ln2_n_lo = nearest(LN2 / 128 - Decimal(ln2_n_hi))
    fact = 1
    exp_poly = []
    for n in range(1, 8):
        fact *= n
        if n >= 3:
            exp_poly.append(nearest(Decimal(1) / fact))

    off = 0x3FE6900000000000
    log_tab = []
    max_r = Decimal(0)
    for i in range(128):
        zlo = Decimal(from_bits(off + (i << 45)))
        zhi = Decimal(from_bits(off + ((i + 1) << 45)))

        def interval_r(inv):
            # z invc - 1 is monotonic in z: its largest size is at an end.
            return max(abs(z * Decimal(inv) - 1) for z in (zlo, zhi))

        if i == 75:
            assert zlo < 1 < zhi
            invc = 1.0
        else:
            # The 8-bit invc nearest 1 / (midpoint) or a neighbour, whichever
            # gives the smallest |z invc - 1| over the interval.
            t = 2 / (zlo + zhi)
            e = 0
            while Decimal(2) ** e > t:
                e -= 1
            unit = Decimal(2) ** (e - 7)
            m = int(t / unit)
            invc = min((float(j * unit) for j in range(m - 2, m + 4)), key=interval_r)
        r = interval_r(invc)
        max_r = max(max_r, r)
        # z invc - 1 is a multiple of ulp(zlo) times the lowest bit of invc;
        # below 2^53 of those it is a double: the FMA forms it exactly.
        z_unit = Decimal(2) ** -53 if zlo < 1 else Decimal(2) ** -52
        invc_unit = Decimal(1) / Decimal(invc.as_integer_ratio()[1])
        assert r < 2**53 * z_unit * invc_unit, i
        hi, lo = pair(-Decimal(invc).ln())
        # Where k = 0, log c + (r - r^2/2) is a fast two-sum.
        assert i == 75 or abs(Decimal(hi)) >= Decimal("1.3") * r, i
        # The vector log's error bound where k = 0 and c != 1: its tail's
        # error relative to the least |log z| of the interval.
        if i != 75:
            least = min(abs(zlo.ln()), abs(zhi.ln()))
            err = Decimal(2) ** Decimal("-49.5") * r**3 / 3 + r**10 / 10 + Decimal(2) ** -83
            assert err / least < Decimal(2) ** Decimal("-64.2"), i
        log_tab.append((invc, hi, lo))
    assert max_r < Decimal(2) ** Decimal("-7.4"), max_r
    ln2_hi = truncated(LN2, 42)
    ln2_lo = nearest(LN2 - Decimal(ln2_hi))
    log_poly = [nearest(Decimal((-1) ** (n + 1)) / n) for n in range(3, 10)]

    ivln10 = nearest(1 / LN10)
    log10_2 = LN2 / LN10
    log10_2hi = truncated(log10_2, 40)
    log10_2lo = nearest(log10_2 - Decimal(log10_2hi))
    assert bits(ivln10) == 0x3FDBCB7B1526E50E
    assert bits(log10_2hi) == 0x3FD34413509F6000
    assert bits(log10_2lo) == 0x3D59FEF311F12B36

    def write(name, lines):
        path = os.path.join(out, name)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        fmt = shutil.which("clang-format")
        if fmt:
            subprocess.run([fmt, "-i", path], check=True)

    # The small constants in a header, so that the kernels see their values.
    lines = []
    w = lines.append
    w("// Generated by scripts/gen_exact_math_tables.py; do not edit.")
    w("// The small constants of exact_math_tables.h.")
    w("#pragma once")
    w("")
    w("namespace mpaenc::exact_math_tables {")
    w("")
    w(f"inline constexpr double exp_inv_ln2_n = {hexd(inv_ln2_n)};")
    w(f"inline constexpr double exp_ln2_n_hi = {hexd(ln2_n_hi)};")
    w(f"inline constexpr double exp_ln2_n_lo = {hexd(ln2_n_lo)};")
    w("inline constexpr double exp_poly[5] = {" + ", ".join(hexd(c) for c in exp_poly) + "};")
    w("")
    w(f"inline constexpr double log_ln2_hi = {hexd(ln2_hi)};")
    w(f"inline constexpr double log_ln2_lo = {hexd(ln2_lo)};")
    w("inline constexpr double log_poly[7] = {" + ", ".join(hexd(c) for c in log_poly) + "};")
    w("")
    w(f"inline constexpr double log10_inv_ln10 = {hexd(ivln10)};")
    w(f"inline constexpr double log10_2_hi = {hexd(log10_2hi)};")
    w(f"inline constexpr double log10_2_lo = {hexd(log10_2lo)};")
    w("")
    w("}  // namespace mpaenc::exact_math_tables")
    write("exact_math_constants.h", lines)

    lines = []
    w = lines.append
    w("// Generated by scripts/gen_exact_math_tables.py; do not edit.")
    w('#include "common/exact_math_tables.h"')
    w("")
    w("namespace mpaenc::exact_math_tables {")
    w("")
    w("constexpr double exp_table[256] = {")
    for hi, lo in exp_tab:
        w(f"    {hexd(hi)}, {hexd(lo)},")
    w("};")
    w("")
    w("constexpr double log_table[512] = {")
    for invc, hi, lo in log_tab:
        w(f"    {hexd(invc)}, {hexd(hi)}, {hexd(lo)}, 0.0,")
    w("};")
    w("")
    w("}  // namespace mpaenc::exact_math_tables")
    write("exact_math_tables.cpp", lines)


if __name__ == "__main__":
    main()
