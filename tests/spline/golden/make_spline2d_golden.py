#!/usr/bin/python3
"""Golden coefficients of the bicubic Hermite surface on a non-uniform grid.

Computed with numpy from the construction rule alone: node slopes are the
mean of the neighbouring secants (one secant at the ends), stored in single
precision; every coefficient is rounded to single precision as soon as it is
formed, and later formulas read the rounded values. Writes a C++ header with
the knots, the table and the 16 coefficients of every node as float bit
patterns, so that the test compares exactly.

Run: /usr/bin/python3 make_spline2d_golden.py > spline2d_nonuniform_golden.h
"""
import numpy as np

f32 = np.float32


def r(v):
    """Rounded to single precision, carried on in double."""
    return float(f32(v))


X = np.array([-1.3, -0.9, -0.71, -0.2, 0.33], dtype=f32)
Y = np.array([0.0, 0.07, 0.31, 0.9, 1.7, 2.9], dtype=f32)
NX, NY = len(X) - 1, len(Y) - 1

xs = X.astype(np.float64)[:, None]
ys = Y.astype(np.float64)[None, :]
Z = (50.0 * (1.0 + np.tanh(2.0 * (xs + 0.8))) * np.tanh(2.0 * ys) + 3.1 * xs * ys).astype(f32)


def slopes(u, t):
    """Secant-mean estimate along one line, in double, stored as float."""
    u = u.astype(np.float64)
    t = t.astype(np.float64)
    s = [(u[m + 1] - u[m]) / (t[m + 1] - t[m]) for m in range(len(u) - 1)]
    d = [s[0]] + [0.5 * (s[m - 1] + s[m]) for m in range(1, len(s))] + [s[-1]]
    return np.array(d).astype(f32)


P = np.stack([slopes(Z[:, j], X) for j in range(NY + 1)], axis=1)
Q = np.stack([slopes(Z[i, :], Y) for i in range(NX + 1)], axis=0)
R = np.stack([slopes(P[i, :], Y) for i in range(NX + 1)], axis=0)


def hermite(u0, u1, s0, s1, h):
    c3 = r((s1 * h / 2 + s0 * h / 2 + u0 - u1) / (h ** 3 / 2))
    c2 = r((s1 - s0 - 3 * c3 * h * h) / (2 * h))
    return c2, c3


def node(i, j):
    z, p, q, rr = (float(A[i, j]) for A in (Z, P, Q, R))
    c = np.zeros((4, 4))
    c[0, 0], c[1, 0], c[0, 1], c[1, 1] = r(z), r(p), r(q), r(rr)
    if i < NX:
        hx = float(X[i + 1]) - float(X[i])
        c[2, 0], c[3, 0] = hermite(z, float(Z[i + 1, j]), p, float(P[i + 1, j]), hx)
        c[2, 1], c[3, 1] = hermite(q, float(Q[i + 1, j]), rr, float(R[i + 1, j]), hx)
    if j < NY:
        hy = float(Y[j + 1]) - float(Y[j])
        c[0, 2], c[0, 3] = hermite(z, float(Z[i, j + 1]), q, float(Q[i, j + 1]), hy)
        c[1, 2], c[1, 3] = hermite(p, float(P[i, j + 1]), rr, float(R[i, j + 1]), hy)
    if i < NX and j < NY:
        known = [(k, l) for k in range(4) for l in range(4) if k < 2 or l < 2]
        s00 = sum(c[k, l] * hx ** k * hy ** l for k, l in known)
        s10 = sum(k * c[k, l] * hx ** (k - 1) * hy ** l for k, l in known if k >= 1)
        s01 = sum(l * c[k, l] * hx ** k * hy ** (l - 1) for k, l in known if l >= 1)
        s11 = sum(k * l * c[k, l] * hx ** (k - 1) * hy ** (l - 1)
                  for k, l in known if k >= 1 and l >= 1)
        r00 = (float(Z[i + 1, j + 1]) - s00) / (hx * hx * hy * hy)
        r10 = (float(P[i + 1, j + 1]) - s10) / (hx * hy * hy)
        r01 = (float(Q[i + 1, j + 1]) - s01) / (hx * hx * hy)
        r11 = (float(R[i + 1, j + 1]) - s11) / (hx * hy)
        c[3, 3] = r((r11 + 4 * r00 - 2 * r10 - 2 * r01) / (hx * hy))
        c[3, 2] = r((r10 - 2 * r00 - c[3, 3] * hx * hy) / hx)
        c[2, 3] = r((r01 - 2 * r00 - c[3, 3] * hx * hy) / hy)
        c[2, 2] = r(r00 - c[3, 2] * hx - c[2, 3] * hy - c[3, 3] * hx * hy)
    return c


def bits(v):
    return "0x%08xu" % int(np.array(v, dtype=f32).view(np.uint32))


def defined(k, l, i, j):
    return not ((k >= 2 and i == NX) or (l >= 2 and j == NY))


out = []
out.append("// Written by make_spline2d_golden.py (numpy, single-precision rounding);")
out.append("// do not edit. Float values are given as bit patterns.")
out.append("#pragma once")
out.append("#include <cstdint>")
out.append("namespace spline2d_golden {")
out.append(f"inline constexpr int kNx = {NX}, kNy = {NY};")
out.append("inline constexpr std::uint32_t kX[] = {" + ", ".join(bits(v) for v in X) + "};")
out.append("inline constexpr std::uint32_t kY[] = {" + ", ".join(bits(v) for v in Y) + "};")
out.append("// z[i][j], row by row")
out.append("inline constexpr std::uint32_t kZ[] = {")
for i in range(NX + 1):
    out.append("    " + ", ".join(bits(Z[i, j]) for j in range(NY + 1)) + ",")
out.append("};")
out.append("struct Coefficient { int k, l, i, j; std::uint32_t bits; };")
out.append("inline constexpr Coefficient kCoefficients[] = {")
for i in range(NX + 1):
    for j in range(NY + 1):
        c = node(i, j)
        for k in range(4):
            for l in range(4):
                if defined(k, l, i, j):
                    out.append(f"    {{{k}, {l}, {i}, {j}, {bits(c[k, l])}}},")
out.append("};")
out.append("}  // namespace spline2d_golden")
print("\n".join(out))
