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


def replaced_key(lines, key, value):
    """The lines with the line of `key` set to `value` (added after the
    section header when the key is absent)."""
    out = list(lines)
    for i, line in enumerate(out):
        if line.split(" ")[0] == key:
            out[i] = "%s = %s" % (key, value)
            return out
    raise ValueError(key)


def with_first_vgs(text_value):
    """The table with the first line's Vgs written as `text_value`."""
    t = table()
    parts = t[1].split(" ")
    parts[0] = text_value
    t[1] = " ".join(parts)
    return t


def with_field(lines, index, column, text_value):
    out = list(lines)
    parts = out[index].split(" ")
    parts[column] = text_value
    out[index] = " ".join(parts)
    return out


def write_faults():
    """Files that once gave a crash, a hang, a silent NaN or a misleading
    message: each now gives a clear message or loads."""
    # The first Vgs, from which the grid is counted, is no usable number.
    for name, text in [("nan", "nan"), ("minus_nan", "-nan"), ("upper_nan", "NAN"),
                       ("inf", "inf"), ("overflow", "1e400"), ("3e38", "3e38"),
                       ("hex", "0x1p3")]:
        write("first_vgs_%s.sim" % name, HEAD + with_first_vgs(text))
    # Values that load but would give NaN.
    write("extrinsic_rg_nan.sim", replaced_key(HEAD, "Rg", "nan") + table())
    write("extrinsic_lg_inf.sim", replaced_key(HEAD, "Lg", "inf") + table())
    write("extrinsic_cif_1e300.sim", HEAD[:6] + ["Cif = 1e300"] + HEAD[6:] + table())
    write("delay_tau_nan.sim", replaced_key(HEAD, "tau", "nan") + table())
    write("temperature_cth_1e300.sim", HEAD + ["Cth = 1e300"] + table())
    write("structure_vbreak_inf.sim", replaced_key(HEAD, "vbreak", "inf") + table())
    write("table_ids_3e38.sim", HEAD + with_field(table(), 6, 6, "3e38"))
    write("table_ids_minus_3e38.sim", HEAD + with_field(table(), 6, 6, "-3e38"))
    write("scale_default_n_overflow.sim", HEAD + table() + ["SCALE", "default_n = 1e400"])
    write("scale_default_w_tiny.sim", HEAD + table() + ["SCALE", "default_w = 1e-300"])
    s = list(SCALE)
    s[5] = row([2] + [1.0] * 17 + [float("nan")])
    write("scale_factor_nan.sim", HEAD + table() + s)
    f = fcf_base()
    f[-3] = "1e308"
    write("function_coeff_1e308.fcf", f)
    f = fcf_base()
    f[12] = "0"  # the second Vgs knot of the first block repeats the first
    write("function_knots_repeated.fcf", f)
    f = fcf_base()
    f[f.index("SCALE_N") + 1] = "1e300 0"
    write("function_scale_1e300.fcf", f)
    # Later blocks on another grid than the first.
    t = table()
    t = with_field(t, 6, 1, "1.5")
    write("intrinsic_later_block_other_vds.sim", HEAD + t)
    write("intrinsic_later_block_nan_vds.sim", HEAD + with_field(table(), 10, 1, "nan"))
    write("intrinsic_vgs_repeated.sim", HEAD + table(vgs=(-1.0, 0.0, 0.0)))
    i = IDS_TEMP.index("50 -1 1 9.5")
    write("ids_temp_later_block_other_vds.sim", HEAD + table() + with_field(IDS_TEMP, i, 2, "1.5"))
    write("ids_temp_later_block_other_vgs.sim",
          HEAD + table() + with_field(IDS_TEMP, i, 1, "-0.5"))
    write("ids_temp_line_count.sim", HEAD + table() + IDS_TEMP[:-1])
    i = SMOOTH2D.index(row([0, 1] + [6] * 9))
    write("smooth2d_later_row_other_vds.sim", HEAD + table() + with_field(SMOOTH2D, i, 1, "1.25"))
    i = SMOOTH3D.index(row([50, 0, 2, 12]))
    write("smooth3d_later_block_other_vds.sim",
          HEAD + table() + with_field(SMOOTH3D, i, 2, "2.5"))
    write("intrinsic_line_count.sim", HEAD + table()[:-1])
    # Line ends and encodings of other systems: all read alike.
    text = "\n".join(FULL) + "\n"
    write("line_ends_crlf_loads.sim", None, text.replace("\n", "\r\n").encode())
    write("line_ends_cr_only_loads.sim", None, text.replace("\n", "\r").encode())
    write("byte_order_mark_loads.sim", None, b"\xef\xbb\xbf" + text.encode())
    write("byte_order_mark_cr_only_loads.sim", None,
          b"\xef\xbb\xbf" + text.replace("\n", "\r").encode())
    # Function-coefficient files whose extrinsic heading only begins with E.
    for heading in ("Extrinsic", "EXT", "E"):
        f = fcf_base()
        f[0] = heading
        write("function_heading_%s_loads.fcf" % heading, f)
    # Misspelt keys and headings are reported, and the file still loads.
    h = list(HEAD)
    h[2] = "Rg=1.2"
    h.insert(4, "Rss = 3")
    h[h.index("DELAY")] = "delay"
    write("unknown_keys_loads.sim", h + table())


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

    write_faults()


if __name__ == "__main__":
    main()
