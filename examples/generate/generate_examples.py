#!/usr/bin/env python3
"""Writes the example device data files of this folder's parent.

The device is a smooth FET-like model of a 2 x 100 um HEMT: drain current
with pinch-off, knee and saturation, bias-dependent capacitances, charging
resistance, dispersion conductance and the optional columns Rgd, Tauif, Rd.
Run it from anywhere; it writes

    fet_full.sim       41 Vgs x 61 Vds table, all 11 columns, STRUCTURE,
                       DELAY, TEMPERATURE, IDS_TEMP over 5 temperatures,
                       SCALE with default_n, default_w, table_n, table_w
    fet_sections.sim   a smaller table followed by ready-made Fourier
                       coefficients, smoothed 2-D and 3-D tables and 3-D
                       Fourier coefficients
    fet_small8.sim     a small table with the 8 mandatory columns
    fet_functions.fcf  a function-coefficient file with six spline blocks
                       and every keyword block

Plain Python 3, no other packages.
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.dirname(HERE)


# ---------------------------------------------------------------------------
# The device
# ---------------------------------------------------------------------------

IDSS = 120.0      # mA at Vgs = 0, Vds in saturation
V_PINCH = -1.5    # V
ALPHA = 2.2       # 1/V, knee sharpness
LAMBDA = 0.02     # 1/V, output conductance
DIBL = 0.04       # V/V, pinch-off shift with Vds


def ids(vgs, vds, temp=25.0):
    """Drain current in mA; falls by 0.15 %/K above 25 degrees C."""
    vp = V_PINCH - DIBL * vds
    u = (vgs - vp) / -vp
    # Smooth pinch-off: softplus instead of a hard square-law cut.
    drive = 0.08 * math.log1p(math.exp(u / 0.08))
    current = IDSS * drive * drive * math.tanh(ALPHA * vds / (0.4 + drive)) * (1 + LAMBDA * vds)
    return current * (1.0 - 0.0015 * (temp - 25.0))


def cgs(vgs, vds):
    """fF: rises from depletion to the open channel, and with Vds."""
    return 60.0 + 120.0 * (1 + math.tanh(2.0 * (vgs + 1.0))) / 2 * (1 + 0.15 * math.tanh(vds))


def cgd(vgs, vds):
    """fF: large in the linear region, small in saturation."""
    return 15.0 + 45.0 * math.exp(-1.2 * vds) * (1 + math.tanh(2.0 * (vgs + 1.2))) / 2


def cds(vgs, vds):
    return 38.0 + 4.0 * math.tanh(vgs + 1.0) - 1.5 * math.tanh(0.5 * vds)


def ri(vgs, vds):
    """Charging resistance, ohm."""
    return 2.0 + 1.5 * (1 - math.tanh(2.0 * (vgs + 1.0))) / 2 + 0.05 * vds


def g_disp(vgs, vds):
    """Dispersion conductance, mS."""
    return 2.0 + 1.5 * (1 + math.tanh(2.0 * (vgs + 1.0))) / 2 * math.exp(-0.02 * (vds - 2.0) ** 2)


def rgd(vgs, vds):
    return 4.0 + 2.0 * math.exp(-vds) + 0.5 * (vgs + 1.0) ** 2


def tauif(vgs, vds):
    """ps"""
    return 1.5 + 0.8 * math.tanh(0.5 * vds) - 0.3 * math.tanh(vgs + 1.0)


def rd_int(vgs, vds):
    return 0.6 + 0.2 * math.tanh(vds - 2.0) + 0.1 * (vgs + 1.0) ** 2


# Table columns 3..11.
QUANTITIES = [cgs, cgd, cds, ri, ids, g_disp, rgd, tauif, rd_int]


def grid(start, stop, count):
    step = (stop - start) / (count - 1)
    return [round(start + i * step, 10) for i in range(count)]


def fmt(v):
    return "%.7g" % v


# ---------------------------------------------------------------------------
# Simulation-file sections
# ---------------------------------------------------------------------------

def head(extrinsic=True, structure=True, delay=True, temperature=True, device="hemt"):
    out = ["! Example device: 2 x 100 um HEMT, smooth model (examples/generate).",
           "FILEFORMAT1.2", ""]
    if extrinsic:
        out += ["EXTRINSIC",
                "Rg = 1.2      ! ohm",
                "Rd = 1.5",
                "Rs = 0.8",
                "Lg = 40       ! pH",
                "Ld = 45",
                "Ls = 8",
                "Cpg = 25      ! fF",
                "Cpd = 30",
                "Cdis = 2", ""]
    if structure:
        out += ["STRUCTURE", "device = " + device, "vbreak = 12     ! V", ""]
    if delay:
        out += ["DELAY", "tau = 2.5      ! ps", ""]
    if temperature:
        out += ["TEMPERATURE",
                "Tnorm = 25",
                "Rth = 250",
                "Cth = 1e-9",
                "IdsT = -0.0015",
                "RgT = 0.002",
                "RdT = 0.001",
                "RsT = 0.001",
                "CgsT = 0.0005",
                "CgdT = 0.0003",
                "CdsT = 0.0002",
                "GT = 0.01",
                "RiT = 0.003",
                "RgdT = 0.001", ""]
    return out


def intrinsic(vgs_values, vds_values, columns=11):
    names = ["Vgs", "Vds", "Cgs", "Cgd", "Cds", "Ri", "Ids", "G", "Rgd", "Tauif", "Rd"]
    out = ["INTRINSIC",
           "! " + " ".join(names[:columns]),
           "! V V fF fF fF ohm mA mS ohm ps ohm"[: 2 + 4 * columns]]
    for vg in vgs_values:
        for vd in vds_values:
            row = [vg, vd] + [f(vg, vd) for f in QUANTITIES[: columns - 2]]
            out.append(" ".join(fmt(v) for v in row))
    out.append("")
    return out


def ids_temp(temps, vgs_values, vds_values):
    out = ["IDS_TEMP", "! T/degC  Vgs/V  Vds/V  Ids/mA"]
    for t in temps:
        for vg in vgs_values:
            for vd in vds_values:
                out.append("%s %s %s %s" % (fmt(t), fmt(vg), fmt(vd), fmt(ids(vg, vd, t))))
    out.append("")
    return out


def scale_rows(values, reference, factors):
    rows = []
    for v in values:
        r = v / reference
        rows.append(" ".join(fmt(x) for x in [v] + factors(r)))
    return rows


def n_factors(r):
    # Rth Cth Cgs Cgd Cds Ri Ids G Rgd Tauif Rg Rd Rs Lg Ld Ls Cpg Cpd
    return [r ** -0.9, r, r, r, r, 1 / r, r, r, 1 / r, 1.0,
            1 / r, 1 / r, 1 / r, 1.0, 1.0, 1 / r, (1 + r) / 2, (1 + r) / 2]


def w_factors(s):
    return [s ** -0.8, s, s, s, s, 1 / s, s, s, 1 / s, 1.0,
            s, 1 / s, 1 / s, 1.0, 1.0, 1.0, 1.0, 1.0]


def scale_section():
    out = ["SCALE",
           "default_n = 2",
           "default_w = 100",
           "table_n",
           "! N Rth Cth Cgs Cgd Cds Ri Ids G Rgd Tauif Rg Rd Rs Lg Ld Ls Cpg Cpd"]
    out += scale_rows([1, 2, 4, 6, 8], 2.0, n_factors)
    out += ["", "table_w", "! W Rth Cth Cgs Cgd Cds Ri Ids G Rgd Tauif Rg Rd Rs Lg Ld Ls Cpg Cpd"]
    out += scale_rows([50, 75, 100, 150, 200], 100.0, w_factors)
    out.append("")
    return out


# ---------------------------------------------------------------------------
# Cosine series (the fit the model itself makes from a table)
# ---------------------------------------------------------------------------

def periodic_axis(a, b, n):
    """Sample positions over [a - e, b + e] with n steps and the period end."""
    h = (b - a) / (n - 10)        # the table spans n - 10 steps, 5 on each side spare
    x0 = a - 5 * h
    x1 = x0 + (2 * n + 1) * h
    return x0, x1, h


def cosine_coefficients(samples, counts, keep):
    """Coefficients a[k...] of the even periodic continuation of `samples`.

    samples: dict from index tuple to value, indices 0..n on each axis.
    counts:  n per axis; keep: highest harmonic kept per axis."""
    dims = len(counts)
    periods = [2 * n + 1 for n in counts]

    def mirrored(index):
        return tuple(i if i <= n else 2 * n + 1 - i for i, n in zip(index, counts))

    def all_indices(limits):
        if not limits:
            yield ()
            return
        for i in range(limits[0]):
            for rest in all_indices(limits[1:]):
                yield (i,) + rest

    cos_tables = [[[math.cos(2 * math.pi * k * m / p) for m in range(p)]
                   for k in range(kk + 1)] for p, kk in zip(periods, keep)]
    coefficients = {}
    full = list(all_indices(periods))
    values = [samples[mirrored(idx)] for idx in full]
    norm = 1.0
    for p in periods:
        norm *= p
    for k in all_indices([kk + 1 for kk in keep]):
        s = 0.0
        for idx, v in zip(full, values):
            c = v
            for d in range(dims):
                c *= cos_tables[d][k[d]][idx[d]]
            s += c
        weight = 1.0
        for d in range(dims):
            if k[d] > 0:
                weight *= 2.0
        coefficients[k] = weight * s / norm
    return coefficients


def fft2d_section(vgs_range, vds_range, n, keep):
    x0, x1, hx = periodic_axis(vgs_range[0], vgs_range[1], n)
    y0, y1, hy = periodic_axis(vds_range[0], vds_range[1], n)
    per_quantity = []
    for f in QUANTITIES:
        samples = {(i, j): f(x0 + i * hx, max(y0 + j * hy, -0.5))
                   for i in range(n + 1) for j in range(n + 1)}
        per_quantity.append(cosine_coefficients(samples, [n, n], [keep, keep]))
    out = ["INTRINSIC_FFT_2D",
           "Set = 1",
           "Highest harmonics N1, N2 = %d = %d" % (keep, keep),
           "Vgs range = %s = %s" % (fmt(vgs_range[0]), fmt(vgs_range[1])),
           "Vds range = %s = %s" % (fmt(vds_range[0]), fmt(vds_range[1])),
           "Vgs period = %.10g = %.10g" % (x0, x1),
           "Vds period = %.10g = %.10g" % (y0, y1),
           "Base frequencies = %.10g = %.10g" % (1 / (x1 - x0), 1 / (y1 - y0)),
           "! harmonics and coefficients of the table columns",
           "! i j Cgs Cgd Cds Ri Ids G Rgd Tauif Rd"]
    for i in range(keep + 1):
        for j in range(keep + 1):
            out.append(" ".join([str(i), str(j)] +
                                ["%.9g" % c[(i, j)] for c in per_quantity]))
    out.append("")
    return out


def spline2d_smooth_section(vgs_values, vds_values):
    out = ["INTRINSIC_SPLINE_2D_SMOOTH",
           "Smoothed tables",
           "Last point indices = %d = %d" % (len(vgs_values) - 1, len(vds_values) - 1),
           "! smoothing: none needed, the model is smooth",
           "! columns as in the INTRINSIC table",
           "! Vgs Vds Cgs Cgd Cds Ri Ids G Rgd Tauif Rd"]
    for vg in vgs_values:
        for vd in vds_values:
            out.append(" ".join(fmt(v) for v in [vg, vd] + [f(vg, vd) for f in QUANTITIES]))
    out.append("")
    return out


def fft3d_section(vgs_range, vds_range, t_range, n, keep):
    x0, x1, hx = periodic_axis(vgs_range[0], vgs_range[1], n[0])
    y0, y1, hy = periodic_axis(vds_range[0], vds_range[1], n[1])
    z0, z1, hz = periodic_axis(t_range[0], t_range[1], n[2])
    samples = {(i, j, k): ids(x0 + i * hx, max(y0 + j * hy, -0.5), z0 + k * hz)
               for i in range(n[0] + 1) for j in range(n[1] + 1) for k in range(n[2] + 1)}
    c = cosine_coefficients(samples, n, keep)
    out = ["INTRINSIC_FFT_3D",
           "Highest harmonics = %d = %d = %d" % tuple(keep),
           "Vgs range = %s = %s" % (fmt(vgs_range[0]), fmt(vgs_range[1])),
           "Vds range = %s = %s" % (fmt(vds_range[0]), fmt(vds_range[1])),
           "Temperature range = %s = %s" % (fmt(t_range[0]), fmt(t_range[1])),
           "Vgs period = %.10g = %.10g" % (x0, x1),
           "Vds period = %.10g = %.10g" % (y0, y1),
           "Temperature period = %.10g = %.10g" % (z0, z1),
           "Base frequencies = %.10g = %.10g = %.10g" % (1 / (x1 - x0), 1 / (y1 - y0), 1 / (z1 - z0)),
           "! drain current in mA",
           "! i j k coefficient"]
    for i in range(keep[0] + 1):
        for j in range(keep[1] + 1):
            for k in range(keep[2] + 1):
                out.append("%d %d %d %.9g" % (i, j, k, c[(i, j, k)]))
    out.append("")
    return out


def spline3d_smooth_section(temps, vgs_values, vds_values):
    out = ["INTRINSIC_SPLINE_3D_SMOOTH",
           "Points nT, nVgs, nVds = %d = %d = %d" % (len(temps), len(vgs_values), len(vds_values))]
    for t in temps:
        for vg in vgs_values:
            for vd in vds_values:
                out.append("%s %s %s %s" % (fmt(t), fmt(vg), fmt(vd), fmt(ids(vg, vd, t))))
    out.append("")
    return out


# ---------------------------------------------------------------------------
# Function-coefficient file
# ---------------------------------------------------------------------------

def slopes(t, u):
    """Node derivative estimate: mean of neighbouring secants, one secant at the ends."""
    n = len(t) - 1
    s = [(u[m + 1] - u[m]) / (t[m + 1] - t[m]) for m in range(n)]
    return [s[0]] + [0.5 * (s[m - 1] + s[m]) for m in range(1, n)] + [s[n - 1]]


def bicubic_coefficients(xs, ys, z):
    """c[k][l][i][j] of the bicubic Hermite surface through the table z[i][j]."""
    nx, ny = len(xs) - 1, len(ys) - 1
    p = [[0.0] * (ny + 1) for _ in range(nx + 1)]
    for j in range(ny + 1):
        col = slopes(xs, [z[i][j] for i in range(nx + 1)])
        for i in range(nx + 1):
            p[i][j] = col[i]
    q = [slopes(ys, z[i]) for i in range(nx + 1)]
    r = [slopes(ys, p[i]) for i in range(nx + 1)]
    c = [[[[100.0] * (ny + 1) for _ in range(nx + 1)] for _ in range(4)] for _ in range(4)]
    for i in range(nx + 1):
        for j in range(ny + 1):
            c[0][0][i][j] = z[i][j]
            c[1][0][i][j] = p[i][j]
            c[0][1][i][j] = q[i][j]
            c[1][1][i][j] = r[i][j]
            if i < nx:
                hx = xs[i + 1] - xs[i]
                c[3][0][i][j] = (p[i + 1][j] * hx / 2 + p[i][j] * hx / 2 + z[i][j] - z[i + 1][j]) / (hx ** 3 / 2)
                c[2][0][i][j] = (p[i + 1][j] - p[i][j] - 3 * c[3][0][i][j] * hx ** 2) / (2 * hx)
                c[3][1][i][j] = (r[i + 1][j] * hx / 2 + r[i][j] * hx / 2 + q[i][j] - q[i + 1][j]) / (hx ** 3 / 2)
                c[2][1][i][j] = (r[i + 1][j] - r[i][j] - 3 * c[3][1][i][j] * hx ** 2) / (2 * hx)
            if j < ny:
                hy = ys[j + 1] - ys[j]
                c[0][3][i][j] = (q[i][j + 1] * hy / 2 + q[i][j] * hy / 2 + z[i][j] - z[i][j + 1]) / (hy ** 3 / 2)
                c[0][2][i][j] = (q[i][j + 1] - q[i][j] - 3 * c[0][3][i][j] * hy ** 2) / (2 * hy)
                c[1][3][i][j] = (r[i][j + 1] * hy / 2 + r[i][j] * hy / 2 + p[i][j] - p[i][j + 1]) / (hy ** 3 / 2)
                c[1][2][i][j] = (r[i][j + 1] - r[i][j] - 3 * c[1][3][i][j] * hy ** 2) / (2 * hy)
            if i < nx and j < ny:
                hx = xs[i + 1] - xs[i]
                hy = ys[j + 1] - ys[j]
                known = [(k, l) for k in range(4) for l in range(4) if k < 2 or l < 2]
                r00 = (z[i + 1][j + 1] - sum(c[k][l][i][j] * hx ** k * hy ** l for k, l in known)) / (hx ** 2 * hy ** 2)
                r10 = (p[i + 1][j + 1] - sum(k * c[k][l][i][j] * hx ** (k - 1) * hy ** l
                                            for k, l in known if k > 0)) / (hx * hy ** 2)
                r01 = (q[i + 1][j + 1] - sum(l * c[k][l][i][j] * hx ** k * hy ** (l - 1)
                                            for k, l in known if l > 0)) / (hx ** 2 * hy)
                r11 = (r[i + 1][j + 1] - sum(k * l * c[k][l][i][j] * hx ** (k - 1) * hy ** (l - 1)
                                            for k, l in known if k > 0 and l > 0)) / (hx * hy)
                c33 = (r11 + 4 * r00 - 2 * r10 - 2 * r01) / (hx * hy)
                c32 = (r10 - 2 * r00 - c33 * hx * hy) / hx
                c23 = (r01 - 2 * r00 - c33 * hx * hy) / hy
                c22 = r00 - c32 * hx - c23 * hy - c33 * hx * hy
                c[3][3][i][j], c[3][2][i][j], c[2][3][i][j], c[2][2][i][j] = c33, c32, c23, c22
    return c


def spline_block(name, f, xs, ys):
    z = [[f(x, y) for y in ys] for x in xs]
    c = bicubic_coefficients(xs, ys, z)
    nx, ny = len(xs) - 1, len(ys) - 1
    out = ["SPLINE_COEFFS " + name,
           "%d  %d  %s  %s  %s  %s" % (nx, ny, fmt(xs[0]), fmt(xs[-1]), fmt(ys[0]), fmt(ys[-1])),
           "0  0  3  0  3  0  %d  0  %d" % (nx, ny)]
    out += [fmt(x) for x in xs]
    out += [fmt(y) for y in ys]
    for k in range(4):
        for l in range(4):
            for i in range(nx + 1):
                for j in range(ny + 1):
                    out.append("%.8g" % c[k][l][i][j])
    return out


# Closed-form coefficients (their meaning is that of the analytic element
# functions): about the same device as the tables.
FUNC_IDS = [0.12, 0.16, 0.0533333, 0.0, 0.02, 3.0, 2.0, -1.5, 10.0, 0.01, 0.05, 0.002, 2.0, -0.8]
FUNC_CGS = [0, 0, 0, 0, 0, 0, 0, 0.06, -1.0, 0, 0, 2.0, 0, 0, 0, 0, 0, 0, 0.3, 0, 0.05, 2.0]
FUNC_G = [0.0015, 2.0, -1.0, 0, 0, 0, -0.02, 0, 0, 0, 2.0, 0.002, 0, 0, 0]
FUNC_CGD = [0, 0, 0, 0, 0, 0.05, 2.0, -1.0, 0, 0, 0, 0, 0, 0, 0.015, 0, 0, 0, 0, -0.5, 0, 0, 0, 0]
FUNC_CDS = [0.005, 1.0, -1.0, -0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.04]
FUNC_RI = [0, 0.0005, -2.0, -1.0, 0.002, 0, 0, 0.0001]


def function_file():
    xs = grid(-2.0, 0.4, 7)
    ys = grid(0.0, 6.0, 9)
    out = ["! Example function-coefficient file (examples/generate).",
           "! Same 2 x 100 um HEMT as the simulation files.",
           "EXTRINSIC",
           "! Rg Rd Rs / ohm",
           "1.2  1.5  0.8",
           "! Lg Ld Ls / H",
           "40e-12  45e-12  8e-12",
           "! Cpg Cpd / F, unused",
           "25e-15  30e-15  0",
           "",
           "INTRINSIC",
           "! two values the model does not use, then an unused value and Cdis",
           "1.0",
           "1.0",
           "0.0   0.002",
           ""]
    for name, f in [("Cgs", cgs), ("Cgd", cgd), ("Ids", ids), ("Cds", cds), ("Ri", ri),
                    ("G", g_disp)]:
        out += spline_block(name, f, xs, ys)
        out.append("")
    out += ["DEFAULT_N", "2", "", "DEFAULT_W", "100", ""]
    # Pairs (a, b) of a*x + b for Rg Rd Rs Lg Ld Ls Cgs Cgd Cds Ri G Ids.
    scale_n = [(0.5, 0), (0.5, 0), (0.5, 0), (0, 1), (0, 1), (0, 1),
               (0.5, 0), (0.5, 0), (0.5, 0), (0.5, 0), (0.5, 0), (0.5, 0)]
    scale_w = [(0, 1), (0.01, 0), (0.01, 0), (0, 1), (0, 1), (0, 1),
               (0.01, 0), (0.01, 0), (0.01, 0), (0.01, 0), (0.01, 0), (0.01, 0)]
    for keyword, pairs in [("SCALE_N", scale_n), ("SCALE_W", scale_w)]:
        out.append(keyword)
        out += ["%s %s" % (fmt(a), fmt(b)) for a, b in pairs[:6]]
        out.append("! intrinsic elements")
        out += ["%s %s" % (fmt(a), fmt(b)) for a, b in pairs[6:]]
        out.append("")
    out += ["SCALE_T",
            "0.000934869 0.702669",
            "0.00145728 0.571338",
            "0.000644915 0.841017",
            "253.0",
            "333.0",
            "",
            "NOISE_PARAMS",
            "0.8", "1e-10", "1.0", "1.0", "1.0", "1", ""]
    for keyword, values in [("FUNC_COEFF_IDS", FUNC_IDS), ("FUNC_COEFF_CGS", FUNC_CGS),
                            ("FUNC_COEFF_G", FUNC_G), ("FUNC_COEFF_CGD", FUNC_CGD),
                            ("FUNC_COEFF_CDS", FUNC_CDS), ("FUNC_COEFF_Ri", FUNC_RI)]:
        out.append(keyword)
        out += [fmt(v) for v in values]
        out.append("")
    out += ["TEMP_PARAMS", "1.11", "3.0", "0.01", ""]
    return out


# ---------------------------------------------------------------------------

def write(name, lines):
    path = os.path.join(OUT, name)
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %s (%d lines)" % (path, len(lines)))


def main():
    vgs41 = grid(-2.0, 0.0, 41)
    vds61 = grid(0.0, 6.0, 61)
    full = head() + intrinsic(vgs41, vds61)
    full += ids_temp([-40.0, 0.0, 25.0, 85.0, 125.0], vgs41, vds61)
    full += scale_section()
    write("fet_full.sim", full)

    sections = head() + intrinsic(grid(-2.0, 0.0, 11), grid(0.0, 6.0, 16))
    sections += ["SCALE", "default_n = 2", "default_w = 100", ""]
    sections += fft2d_section((-2.0, 0.0), (0.0, 6.0), 20, 20)
    sections += spline2d_smooth_section(grid(-2.0, 0.0, 13), grid(0.0, 6.0, 17))
    sections += fft3d_section((-2.0, 0.0), (0.0, 6.0), (-40.0, 125.0), [14, 14, 12], [6, 6, 2])
    sections += spline3d_smooth_section([-40.0, 25.0, 125.0], grid(-2.0, 0.0, 9),
                                        grid(0.0, 6.0, 11))
    write("fet_sections.sim", sections)

    small = head(temperature=False) + intrinsic(grid(-2.0, 0.0, 9), grid(0.0, 6.0, 13), columns=8)
    write("fet_small8.sim", small)

    write("fet_functions.fcf", function_file())


if __name__ == "__main__":
    main()
