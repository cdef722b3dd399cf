#!/usr/bin/env python3
"""Writes the malformed data files of malformed/ (test fixtures).

Each file is a small valid simulation or function-coefficient file broken in
one way: cut off inside a section, a wrong number of columns, text where a
number belongs, an absurd count in a header, or no text at all. The reader
must answer each with a clear message and a failed load (a few, named
*_loads.*, are still valid and must load)."""

import os
import random

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "malformed")


def row(vals):
    return " ".join("%g" % v for v in vals)


def table(columns=11, vgs=(-1.0, -0.5, 0.0), vds=(0.0, 1.0, 2.0, 3.0)):
    out = ["INTRINSIC"]
    for g in vgs:
        for d in vds:
            out.append(row([g, d] + [10 * c + 3 * g + 0.5 * d for c in range(3, columns + 1)]))
    return out


HEAD = ["FILEFORMAT1.2", "EXTRINSIC", "Rg = 1.2", "Rd = 1.5", "Rs = 0.8", "Lg = 40",
        "STRUCTURE", "device = hemt", "vbreak = 12", "DELAY", "tau = 2.5",
        "TEMPERATURE", "Tnorm = 25", "Rth = 250", "GT = 0.01"]

IDS_TEMP = ["IDS_TEMP"] + [row([t, g, d, 10 + g + d - 0.01 * t])
                           for t in (0, 50) for g in (-1, 0) for d in (0, 1, 2)]

SCALE = ["SCALE", "default_n = 2", "default_w = 100", "table_n",
         row([1] + [0.5] * 18), row([2] + [1.0] * 18), row([4] + [2.0] * 18), "",
         "table_w", row([50] + [0.5] * 18), row([100] + [1.0] * 18), ""]

FFT2D = ["INTRINSIC_FFT_2D", "Set = 1", "N1, N2 = 1 = 2", "Vgs range = -1 = 0",
         "Vds range = 0 = 3", "Vgs period = -2 = 2", "Vds period = -2 = 6",
         "Base frequencies = 0.25 = 0.125", "! headings", "! i j ..."] + \
        [row([i, j] + [1.0 / (1 + i + j)] * 9) for i in range(2) for j in range(3)]

SMOOTH2D = ["INTRINSIC_SPLINE_2D_SMOOTH", "Smoothed", "Last indices = 1 = 2", "", "", ""] + \
           [row([g, d] + [5 + g + d] * 9) for g in (-1, 0) for d in (0, 1, 2)]

FFT3D = ["INTRINSIC_FFT_3D", "N = 1 = 1 = 1", "x = -1 = 0", "y = 0 = 3", "z = 0 = 50",
         "xp = -2 = 2", "yp = -2 = 6", "zp = -10 = 90", "f = 0.25 = 0.125 = 0.01", "!", "!"] + \
        [row([i, j, k, 1.0 / (1 + i + j + k)]) for i in range(2) for j in range(2) for k in range(2)]

SMOOTH3D = ["INTRINSIC_SPLINE_3D_SMOOTH", "Points = 2 = 2 = 3"] + \
           [row([t, g, d, 10 + g + d]) for t in (0, 50) for g in (-1, 0) for d in (0, 1, 2)]

FULL = HEAD + table() + IDS_TEMP + SCALE + FFT2D + SMOOTH2D + FFT3D + SMOOTH3D


def cut_inside(section_start, lines_into):
    """The full file cut `lines_into` lines after the line that starts with `section_start`."""
    for i, line in enumerate(FULL):
        if line.startswith(section_start):
            return FULL[: i + lines_into]
    raise ValueError(section_start)


def fcf_base():
    out = ["EXTRINSIC", "1 2 3", "1e-12 1e-12 1e-12", "1e-15 1e-15 0", "INTRINSIC", "1", "1",
           "0 0.002"]
    block = ["SPLINE_COEFFS", "1 1 0 1 0 1", "0 0 3 0 3 0 1 0 1", "0", "1", "0", "1"]
    block += ["%g" % (0.5 * k) for k in range(64)]
    for _ in range(6):
        out += block
    out += ["SCALE_N"] + ["1 0"] * 12 + ["FUNC_COEFF_IDS"] + ["0.1"] * 14
    return out


def write(name, lines, raw=None):
    path = os.path.join(OUT, name)
    with open(path, "wb") as f:
        f.write(raw if raw is not None else ("\n".join(lines) + "\n").encode())


def main():
    os.makedirs(OUT, exist_ok=True)
    write("complete_loads.sim", FULL)
    # Cut off inside every section.
    for name, start, n in [("extrinsic", "EXTRINSIC", 3), ("structure", "STRUCTURE", 2),
                           ("delay", "DELAY", 1), ("temperature", "TEMPERATURE", 2),
                           ("intrinsic", "INTRINSIC", 7), ("ids_temp", "IDS_TEMP", 9),
                           ("scale", "SCALE", 5), ("fft2d_header", "INTRINSIC_FFT_2D", 4),
                           ("fft2d_data", "INTRINSIC_FFT_2D", 13),
                           ("smooth2d", "INTRINSIC_SPLINE_2D_SMOOTH", 8),
                           ("fft3d_header", "INTRINSIC_FFT_3D", 6),
                           ("fft3d_data", "INTRINSIC_FFT_3D", 15),
                           ("smooth3d", "INTRINSIC_SPLINE_3D_SMOOTH", 9)]:
        write("truncated_%s.sim" % name, cut_inside(start, n))
    # Cut in the middle of a number of the table's last line.
    text = "\n".join(HEAD + table()) + "\n"
    write("truncated_mid_number.sim", None, text[:-9].encode())
    # A scaling block that ends with the file is complete.
    write("scale_at_end_loads.sim", HEAD + table() + SCALE[:-1])

    # Wrong column counts.
    t = table(8)
    t[5] = t[5] + " 99"
    write("columns_mixed.sim", HEAD + t)
    t = table(8)
    t[2] = " ".join(t[2].split()[:7])
    write("columns_too_few.sim", HEAD + t)
    s = list(SCALE)
    s[5] = row([2] + [1.0] * 10)
    write("scale_row_short.sim", HEAD + table() + s)
    write("ids_temp_six_values.sim", HEAD + table() + [IDS_TEMP[0]] +
          [l + " 1 2" for l in IDS_TEMP[1:]])

    # Text where numbers belong.
    t = table()
    t[4] = t[4].replace(" ", " abc ", 1)
    write("text_in_table.sim", HEAD + t)
    write("text_in_fft_header.sim", HEAD + table() + [FFT2D[0], FFT2D[1], "N1, N2 = ten = 2"] +
          FFT2D[3:])
    f = fcf_base()
    f[12] = "one"
    write("text_in_spline_block.fcf", f)

    # Absurd counts in headers.
    write("huge_fft2d_counts.sim", HEAD + table() + [FFT2D[0], FFT2D[1],
                                                      "N1, N2 = 2147483647 = 2147483647"] + FFT2D[3:])
    write("huge_fft3d_counts.sim", HEAD + table() + [FFT3D[0], "N = 99999999 = 99999999 = 9"] +
          FFT3D[2:])
    write("huge_smooth3d_counts.sim", HEAD + table() + [SMOOTH3D[0], "Points = 4000000000 = 2 = 3"] +
          SMOOTH3D[2:])
    f = fcf_base()
    f[9] = "2000000000 2000000000 0 1 0 1"
    f[10] = "0 0 3 0 3 0 2000000000 0 2000000000"
    write("huge_spline_block.fcf", f)

    # Function-coefficient files cut short.
    base = fcf_base()
    write("function_complete_loads.fcf", base)
    write("function_truncated_extrinsic.fcf", base[:2])
    write("function_truncated_block.fcf", base[:40])
    write("function_truncated_keyword.fcf", base[:-5])

    # No text at all, and binary junk.
    write("empty.sim", None, b"")
    rng = random.Random(4)
    write("binary_junk.bin", None, bytes(rng.randrange(256) for _ in range(4096)))
    write("binary_after_format.sim", None,
          b"FILEFORMAT1.2\nINTRINSIC\n" + bytes(rng.randrange(256) for _ in range(2048)))


if __name__ == "__main__":
    main()
