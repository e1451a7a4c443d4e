#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Prints the literal rows of the two constant tables of the analysis stage.

  scalefactor: the 63 scale factors of Table B.1 of ISO/IEC 11172-3,
               2^(1 - i/3) rounded half up to 14 decimals, for
               src/common/scalefactor_table.cpp.
  window PATH: the 512 analysis window coefficients of Table C.1 read from
               PATH (one a line, C[0] first), four a row, for
               src/analysis/filterbank_tables.cpp.

The output is pasted into the sources once; the build does not run this.
"""
import sys
from decimal import Decimal, ROUND_HALF_UP

import mpmath


def scalefactor_rows():
    mpmath.mp.dps = 60
    values = []
    for i in range(63):
        exact = mpmath.power(2, mpmath.mpf(3 - i) / 3)  # 2^(1 - i/3)
        text = mpmath.nstr(exact, 50, strip_zeros=False)
        values.append(Decimal(text).quantize(Decimal("1e-14"), rounding=ROUND_HALF_UP))
    for row in range(0, 63, 3):
        print("    " + " ".join(f"{v:.14f}," for v in values[row:row + 3]) + f"  // {row}")


def window_rows(path):
    with open(path) as f:
        values = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    assert len(values) == 512
    for row in range(0, 512, 4):
        print("    " + " ".join(v + "," for v in values[row:row + 4]) + f"  // {row}")


if __name__ == "__main__":
    if sys.argv[1] == "scalefactor":
        scalefactor_rows()
    else:
        window_rows(sys.argv[2])
