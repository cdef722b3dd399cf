#!/usr/bin/python3
"""Golden two-port gain and stability figures for the bench tests.

Independent of the bench code: converts S to Y in numpy and evaluates the
textbook definitions (Rollett K, Edwards-Sinsky mu, MSG/MAG, h21 = Y21/Y11,
Mason's U) directly. Run with the Debian interpreter:
    /usr/bin/python3 tests/sim/rf/gain_golden.py
and paste the printed rows into two_port_test.cpp.
"""
import numpy as np

Z0 = 50.0


def polar(mag, deg):
    return mag * np.exp(1j * np.deg2rad(deg))


CASES = {
    # A FET around 10 GHz: potentially unstable (MSG).
    "fet_10ghz": [[polar(0.85, -70), polar(0.05, 40)], [polar(3.5, 100), polar(0.60, -35)]],
    # Same device at 30 GHz: unconditionally stable (MAG).
    "fet_30ghz": [[polar(0.70, 170), polar(0.12, 10)], [polar(1.2, 30), polar(0.50, -120)]],
    # A matched 6 dB attenuator with some phase (passive, reciprocal).
    "attenuator": [[polar(0.05, 40), polar(0.5, -35)], [polar(0.5, -35), polar(0.10, -80)]],
}


def figures(s):
    s = np.array(s, dtype=complex)
    s11, s12, s21, s22 = s[0, 0], s[0, 1], s[1, 0], s[1, 1]
    delta = np.linalg.det(s)
    k = (1 - abs(s11) ** 2 - abs(s22) ** 2 + abs(delta) ** 2) / (2 * abs(s12 * s21))
    mu = (1 - abs(s11) ** 2) / (abs(s22 - delta * np.conj(s11)) + abs(s12 * s21))
    if k >= 1 and abs(delta) < 1:
        b1 = 1 + abs(s11) ** 2 - abs(s22) ** 2 - abs(delta) ** 2
        gain = abs(s21 / s12) * (k - np.sign(b1) * np.sqrt(k * k - 1))
        is_mag = True
    else:
        gain = abs(s21 / s12)
        is_mag = False
    eye = np.eye(2)
    y = (eye - s) @ np.linalg.inv(eye + s) / Z0
    h21 = y[1, 0] / y[0, 0]
    u = abs(y[1, 0] - y[0, 1]) ** 2 / (
        4 * (y[0, 0].real * y[1, 1].real - y[0, 1].real * y[1, 0].real))
    # A reciprocal two-port has no unilateral gain (U = 0, -inf dB); numpy's
    # rounding leaves ~1e-32 there, which would be a meaningless golden value.
    u_db = 10 * np.log10(u) if abs(y[1, 0] - y[0, 1]) > 1e-12 * abs(y[1, 0]) else -np.inf
    return s, y, k, mu, 10 * np.log10(gain), is_mag, 20 * np.log10(abs(h21)), u_db


def cpp(z):
    return "{%.17g, %.17g}" % (z.real, z.imag)


for name, s in CASES.items():
    s, y, k, mu, g_db, is_mag, h21_db, u_db = figures(s)
    print("    {\"%s\"," % name)
    print("     {%s, %s, %s, %s}," % tuple(cpp(v) for v in s.flatten()))
    print("     {%s, %s, %s, %s}," % tuple(cpp(v) for v in y.flatten()))
    u_text = "-kInf" if np.isinf(u_db) else "%.17g" % u_db
    print("     %.17g, %.17g, %.17g, %s, %.17g, %s}," % (
        k, mu, g_db, "true" if is_mag else "false", h21_db, u_text))
