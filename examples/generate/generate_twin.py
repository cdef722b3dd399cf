#!/usr/bin/env python3
"""Closed-form twin of a VELKA device: one data file, one ngspice circuit.

The intrinsic quantities (drain current, Cgs, Cgd, Cds, Ri, G, Rgd, Tauif)
are smooth closed-form functions of the intrinsic gate-source and
drain-source voltages. This script samples them on a fine grid into a
device data file, and writes the same device as an ngspice subcircuit in
which every element is the closed form itself:

  extrinsic   Lg, Rg, Cpg on the gate; Ld, Rd, Cpd on the drain; Rs, Ls on
              the source (temperature-dependent resistances as B-sources)
  intrinsic   Cgs in series with Ri, Cgd in series with Rgd, Cds, the
              dispersion branch G in series with Cdis, all from the intrinsic
              gate to source, gate to drain and drain to source
  delay       Cif from the intrinsic gate to the delay node and
              Rif = Tauif / Cif from there to the source: the drain current
              is controlled by the voltage across Cif, delayed once more by
              tau through a matched lossless line
  drain       a B-source Ids(Vc, Vds, T) from the intrinsic drain to the
              intrinsic source
  thermal     Rth and Cth from the channel-temperature node to the ambient
              node (temperatures in degrees Celsius carried as volts); the
              dissipated power V(drain terminal) * I(Rd) is fed into it
  junctions   (variant "diodes") gate-source and gate-drain diodes

Capacitors whose value depends on the bias are ngspice capacitors with a
value expression (C = 'expression'), which ngspice treats as i = C(v) dv/dt
and linearises at the operating point in an AC analysis, as the device does.
ngspice's transient of such capacitors fails at the first time point
("Timestep too small"), so a second form of the circuit is written for the
transient: each bias-dependent capacitor forms dv/dt in a linear sensing
branch (a VCVS copy of its branch voltage across a fixed capacitor) and a
B-source draws C(v) times that current. Both give i = C(v) dv/dt, the
device's own law (capacitances, not charges).

Two variants, both written by one run:

  twin          a device without gate diodes: the drain current falls with
                the channel temperature through the coefficient IdsT, and
                Rg, Rd, Rs, Ri, Rgd, G and the capacitances carry their own
                temperature coefficients
  twin_diodes   a device with gate diodes: the drain current over
                temperature is given as a table (IDS_TEMP) with the same
                coefficient, so self-heating enters through the channel
                temperature as third table axis

For each variant NAME the output folder receives

  NAME.sim      the data file
  NAME.lib      ngspice subcircuit "NAME" with pins g d s t tref
  NAME_tran.lib the same subcircuit in its transient form (see below)
  NAME.json     instance parameters, element values and closed forms, read
                by the comparison tests and the benchmark

Usage: generate_twin.py OUTDIR [--coarse]   (plain Python 3)
"""

import json
import math
import os
import sys

# ---------------------------------------------------------------------------
# Closed forms. Each is one expression in vgs and vds, written in the common
# subset of Python and ngspice expression syntax (no powers, only tanh, exp,
# log and the helper functions below), so that the data file and the circuit
# are made from the very same text.
# ---------------------------------------------------------------------------

HELPERS = {
    # logistic step from 0 to 1
    "sig": ("x", "0.5*(1+tanh(x))"),
    # smooth max(x, 0) with a rounding of width w
    "softplus": ("x,w", "w*log(1+exp(x/w))"),
    # effective gate drive above a threshold that drops with the drain voltage
    "drive": ("vg,vd", "softplus(vg+1.5+0.05*vd, 0.15)"),
}

# Table units: fF, fF, fF, ohm, mA, mS, ohm, ps (columns 3 to 10).
QUANTITIES = [
    ("Cgs", "90+110*sig(2.5*(vgs+1.2))*(1+0.1*tanh(0.8*vds))"),
    ("Cgd", "18+40*sig(2*(vgs+1.3))*exp(-0.6*vds)/(1+0.2*exp(-0.6*vds))"),
    ("Cds", "30+5*tanh(vgs+1)-2*tanh(0.4*vds)"),
    ("Ri", "3+2*(1-sig(2*(vgs+1)))+0.1*vds"),
    ("Ids", "40*drive(vgs,vds)*drive(vgs,vds)*tanh(1.5*vds/(0.4+0.5*drive(vgs,vds)))*(1+0.02*vds)"),
    ("G", "1.5+sig(2*(vgs+1))*exp(-0.03*(vds-3)*(vds-3))"),
    ("Rgd", "6+2*exp(-0.4*(vds+1))+0.5*(vgs+1)*(vgs+1)"),
    ("Tauif", "2+0.5*tanh(0.5*vds)-0.3*tanh(vgs+1)"),
]

# Table grid: covers every intrinsic bias the terminal sweeps reach
# (gate -2 to 0.6 V, drain 0 to 8 V at the terminals).
VGS_GRID = (-3.0, 1.0, 0.05)
VDS_GRID = (-1.0, 10.0, 0.1)
COARSE_VGS_GRID = (-3.0, 1.0, 0.1)
COARSE_VDS_GRID = (-1.0, 10.0, 0.2)
TEMPS = [-25.0, 25.0, 75.0, 125.0, 175.0]  # IDS_TEMP, degrees C

EXTRINSIC = {  # as written in the data file: ohm, pH, fF, Cdis, Cif in F
    "Rg": 1.5, "Rd": 2.0, "Rs": 1.0,
    "Lg": 60.0, "Ld": 50.0, "Ls": 10.0,
    "Cpg": 30.0, "Cpd": 35.0,
    "Cdis": 5.0,
    "Cif": 5e-18,
}
TAU_PS = 3.0
VBREAK = 12.0
TNORM = 25.0
RTH = 40.0      # K/W
CTH = 1e-6      # J/K
IDST = -0.003   # 1/K, drain-current temperature coefficient
# Further temperature coefficients of the variant without gate diodes
# (per kelvin; GT in mS/K as the data file writes it).
TEMP_COEFFS = {"RgT": 0.003, "RdT": 0.004, "RsT": 0.002, "CgsT": 0.001, "CgdT": 0.0008,
               "CdsT": 0.0005, "GT": 0.02, "RiT": 0.01, "RgdT": 0.01}
DIODE_IS = 2e-13
DIODE_N = 1.3
BOLTZMANN_OVER_Q = 8.617083173188128e-05
AMBIENT = 25.0

# Instance parameters both the device and the twin assume.
INSTANCE = {"Simtype": 1, "Use_Rgd": 1, "Use_tauif": 1, "Use_Rd": 0,
            "Diode_Is": DIODE_IS, "Diode_n": DIODE_N}


def _python_namespace():
    ns = {"tanh": math.tanh, "exp": math.exp, "log": math.log}
    for name, (args, body) in HELPERS.items():
        ns[name] = eval("lambda %s: %s" % (args, body), ns)  # noqa: S307 (own text)
    return ns


_NS = _python_namespace()
_FUNCS = {name: eval("lambda vgs, vds: " + expr, _NS) for name, expr in QUANTITIES}  # noqa: S307


def quantity(name, vgs, vds):
    """Closed-form value of a table quantity in the data file's unit."""
    return _FUNCS[name](vgs, vds)


def ids_ma(vgs, vds, temp=TNORM):
    """Drain current in mA at a channel temperature in degrees C."""
    return _FUNCS["Ids"](vgs, vds) * (1.0 + IDST * (temp - TNORM))


def axis(bounds):
    start, stop, step = bounds
    count = int(round((stop - start) / step)) + 1
    return [round(start + i * step, 10) for i in range(count)]


def fmt(v):
    return "%.10g" % v


# ---------------------------------------------------------------------------
# Data file
# ---------------------------------------------------------------------------

def data_file(diodes, vgs_axis, vds_axis):
    out = ["! Closed-form twin device (examples/generate/generate_twin.py).",
           "FILEFORMAT1.2", "", "EXTRINSIC"]
    out += ["%s = %s" % (k, fmt(v)) for k, v in EXTRINSIC.items()]
    out += ["", "STRUCTURE", "device = " + ("hemt" if diodes else "mos"),
            "vbreak = " + fmt(VBREAK), "", "DELAY", "tau = " + fmt(TAU_PS), "",
            "TEMPERATURE", "Tnorm = " + fmt(TNORM), "Rth = " + fmt(RTH), "Cth = " + fmt(CTH)]
    if not diodes:
        out.append("IdsT = " + fmt(IDST))
        out += ["%s = %s" % (k, fmt(v)) for k, v in TEMP_COEFFS.items()]
    out += ["", "INTRINSIC",
            "! Vgs Vds " + " ".join(name for name, _ in QUANTITIES),
            "! V V fF fF fF ohm mA mS ohm ps"]
    for vg in vgs_axis:
        for vd in vds_axis:
            out.append(" ".join(fmt(v) for v in [vg, vd] + [quantity(n, vg, vd) for n, _ in QUANTITIES]))
    out.append("")
    if diodes:
        out += ["IDS_TEMP", "! T/degC Vgs/V Vds/V Ids/mA"]
        for t in TEMPS:
            for vg in vgs_axis:
                for vd in vds_axis:
                    out.append("%s %s %s %s" % (fmt(t), fmt(vg), fmt(vd), fmt(ids_ma(vg, vd, t))))
        out.append("")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# ngspice subcircuit
# ---------------------------------------------------------------------------
# Node names and the device nodes they stand for:
#   g d s = 2 3 4, t = 0 (channel temperature), tref = 1 (ambient)
#   g1 = 8, d1 = 9, s1 = 17, gi = 5, di = 6, si = 7, ri = 10, rgd = 15,
#   disp = 14, dl = 16; dout is the delayed control voltage.

# Sensing capacitance of the transient form: a copy of a capacitor's branch
# voltage across it gives a current SENSE_C * dv/dt of the size of the device
# currents, which the capacitor's value then scales.
SENSE_C = 1e-12


def capacitor(tag, plus, minus, value, transient, unit_network=None):
    """A bias-dependent capacitor between plus and minus, i = C(v) dv/dt.

    The plain form is an ngspice capacitor with a value expression, which the
    AC analysis linearises at the operating point. The transient form forms
    dv/dt in a linear sensing branch (a VCVS copy of the branch voltage across
    a fixed capacitor, measured by a 0 V source) and draws C(v) times it from
    a B-source, so the time integration only ever sees a fixed capacitor.

    With unit_network = (unit capacitance, auxiliary inductance) the current
    takes the road the device's transient network gives it: drawn from a
    node joined to plus by the unit capacitor and to minus by the auxiliary
    inductor, and returned at minus."""
    if not transient:
        return ["C%s %s %s C='%s'" % (tag, plus, minus, value)]
    sense = "V%ss" % tag
    source = plus
    lines = ["E%ss %ss1 s %s %s 1" % (tag, tag, plus, minus),
             "%s %ss1 %ss2 0" % (sense, tag, tag),
             "C%ss %ss2 s %s" % (tag, tag, fmt(SENSE_C))]
    if unit_network:
        unit_c, aux_l = unit_network
        source = tag + "u"
        lines += ["C%su %s %s %s" % (tag, plus, source, fmt(unit_c)),
                  "L%su %s %s %s" % (tag, source, minus, fmt(aux_l))]
    lines.append("B%s %s %s I=(%s)*%s*i(%s)" % (tag, source, minus, value, fmt(1 / SENSE_C), sense))
    return lines


def ngspice_library(name, diodes, transient=False, unit_network=None):
    """The twin as an ngspice subcircuit; unit_network (transient form only)
    routes the intrinsic capacitance currents through the device's unit
    capacitors and auxiliary inductors of the given values."""
    x = EXTRINSIC
    lines = ["* Closed-form twin '%s'%s (examples/generate/generate_twin.py)."
             % (name, ", transient form" if transient else "")]
    for fname, (args, body) in HELPERS.items():
        lines.append(".func %s(%s) {%s}" % (fname, args, body))
    for qname, expr in QUANTITIES:
        lines.append(".func q_%s(vgs,vds) {%s}" % (qname.lower(), expr))
    lines.append(".subckt %s g d s t tref" % name)

    vgs, vds = "V(gi,si)", "V(di,si)"
    # Channel temperature over Tnorm: the thermal node carries degrees C as
    # volts against the source, which the fixture grounds.
    dt = "(V(t,s)-%s)" % fmt(TNORM)
    tc = TEMP_COEFFS if not diodes else {k: 0.0 for k in TEMP_COEFFS}

    def resistance(base, coeff):
        return "(%s+%s*%s)" % (base, fmt(coeff), dt) if coeff else "(%s)" % base

    def capacitance(qname, coeff):
        c = "1e-15*q_%s(%s,%s)" % (qname, vgs, vds)
        return "%s*(1+%s*%s)" % (c, fmt(coeff), dt) if coeff else c

    rd = resistance(fmt(x["Rd"]), tc["RdT"])
    lines += [
        "Lg g g1 %sp" % fmt(x["Lg"]),
        "Cpg g1 s %sf" % fmt(x["Cpg"]),
        "Brg g1 gi I=V(g1,gi)/%s" % resistance(fmt(x["Rg"]), tc["RgT"]),
        "Ld d d1 %sp" % fmt(x["Ld"]),
        "Cpd d1 s %sf" % fmt(x["Cpd"]),
        "Brd d1 di I=V(d1,di)/%s" % rd,
        "Brs si s1 I=V(si,s1)/%s" % resistance(fmt(x["Rs"]), tc["RsT"]),
        "Ls s1 s %sp" % fmt(x["Ls"]),
    ]
    # Cgs in series with Ri, Cgd in series with Rgd, Cds
    lines += capacitor("cgs", "gi", "ri", capacitance("cgs", tc["CgsT"]), transient, unit_network)
    lines.append("Bri ri si I=V(ri,si)/%s" % resistance("q_ri(%s,%s)" % (vgs, vds), tc["RiT"]))
    lines += capacitor("cgd", "gi", "rgd", capacitance("cgd", tc["CgdT"]), transient, unit_network)
    lines.append("Brgd rgd di I=V(rgd,di)/%s" % resistance("q_rgd(%s,%s)" % (vgs, vds), tc["RgdT"]))
    lines += capacitor("cds", "di", "si", capacitance("cds", tc["CdsT"]), transient, unit_network)
    lines += [
        # dispersion: G in series with Cdis
        "Bg di disp I=V(di,disp)*(1e-3*q_g(%s,%s)+%s*%s)" % (vgs, vds, fmt(tc["GT"] * 1e-3), dt),
    ]
    # Cdis, a DC block of millifarads: the transient integrates it only in
    # the sensing form as well (as a plain capacitor the first time step fails)
    cdis = fmt(x["Cdis"] * 1e-3)
    lines += capacitor("dis", "disp", "si", cdis, True) if transient else ["Cdis disp si " + cdis]
    lines += [
        # delay branch: Cif and Rif = Tauif / Cif (at least 1e5 ohm)
        "Cif gi dl %s" % fmt(x["Cif"]),
        "Brif dl si I=V(dl,si)/max(1e5,1e-12*q_tauif(%s,%s)/%s)" % (vgs, vds, fmt(x["Cif"])),
        # transit delay of the control voltage: a matched lossless line
        "Edel din s gi dl 2",
        "Rdin din dtl 50",
        "Tdel dtl s dout s Z0=50 TD=%sp" % fmt(TAU_PS),
        "Rdout dout s 50",
    ]
    ids = "1e-3*q_ids(V(dout,s),%s)*(1+(%s)*%s)" % (vds, fmt(IDST), dt)
    lines += [
        "Bids di si I=%s" % ids,
        # breakdown beyond vbreak, slope 0.01 * Diode_n
        "Bbd di si I=(%s>%s) ? %s*(%s-%s) : 0" % (vds, fmt(VBREAK), fmt(0.01 * DIODE_N), vds, fmt(VBREAK)),
        # self-heating
        "Rth t tref %s" % fmt(RTH),
        "Cth t tref %s" % fmt(CTH),
        "Bpow t s I=V(d,s)*V(di,d1)/%s" % rd,
    ]
    if diodes:
        nvt = DIODE_N * (AMBIENT + 273.15) * BOLTZMANN_OVER_Q
        for tag, other in (("gs", "si"), ("gd", "di")):
            lines.append("Bd%s gi %s I=%s*(exp(V(gi,%s)/%s)-1)" % (tag, other, fmt(DIODE_IS), other,
                                                                repr(nvt)))
    lines += [".ends %s" % name, ""]
    return "\n".join(lines)


def tran_library_name(name):
    return name + "_tran.lib"


def description(name, diodes, data_name, lib_name):
    return {
        "name": name,
        "data_file": data_name,
        "ngspice_library": lib_name,
        "ngspice_tran_library": tran_library_name(name),
        "subckt": name,
        "pins": ["g", "d", "s", "t", "tref"],
        "instance": dict(INSTANCE),
        "ambient_c": AMBIENT,
        "diodes": diodes,
        "extrinsic": dict(EXTRINSIC),
        "tau_ps": TAU_PS,
        "rth": RTH,
        "tnorm": TNORM,
        "idst": IDST,
        "temp_coeffs": {} if diodes else dict(TEMP_COEFFS),
        "helpers": {k: list(v) for k, v in HELPERS.items()},
        "quantities": dict(QUANTITIES),
    }


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        sys.stderr.write("usage: generate_twin.py OUTDIR [--coarse]\n")
        return 2
    outdir = argv[1]
    coarse = "--coarse" in argv[2:]
    os.makedirs(outdir, exist_ok=True)
    vgs_axis = axis(COARSE_VGS_GRID if coarse else VGS_GRID)
    vds_axis = axis(COARSE_VDS_GRID if coarse else VDS_GRID)
    for name, diodes in (("twin", False), ("twin_diodes", True)):
        data_name, lib_name = name + ".sim", name + ".lib"
        write_if_changed(os.path.join(outdir, data_name), data_file(diodes, vgs_axis, vds_axis))
        write_if_changed(os.path.join(outdir, lib_name), ngspice_library(name, diodes))
        write_if_changed(os.path.join(outdir, tran_library_name(name)),
                         ngspice_library(name, diodes, transient=True))
        desc = description(name, diodes, data_name, lib_name)
        desc["grid"] = {"vgs": [vgs_axis[0], vgs_axis[-1], len(vgs_axis)],
                        "vds": [vds_axis[0], vds_axis[-1], len(vds_axis)],
                        "temps": TEMPS if diodes else []}
        write_if_changed(os.path.join(outdir, name + ".json"), json.dumps(desc, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
