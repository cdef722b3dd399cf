// Closed-form element functions of the transistor model: the limited
// exponential, the two gate diodes, the drain-source breakdown branch and the
// analytic intrinsic quantities of a function-coefficient file (drain current,
// three capacitances, dispersion conductance, charging resistance) with their
// partial derivatives. All are pure functions of their arguments, the current
// model set, the instance parameters and node 1's temperature.
#include "device/element_functions.h"

#include <algorithm>
#include <cmath>

#include "device/evaluation_context.h"
#include "device/physical_constants.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"

namespace {

// Above this argument the exponential continues as a straight line.
constexpr double kLimexpKnee = 80.0;
// Step of the forward difference quotients of the analytic functions.
constexpr double kQuotientStep = 1e-4;
constexpr double kQuotientScale = 1e4;
// The capacitance functions are written in picofarads times 1000 fF/pF.
constexpr double kFemtofaradsPerPicofarad = 1000.0;
constexpr double kFemtofarad = 1e-15;
// The drain-current and charging-resistance functions work in mA and kohm.
constexpr double kMilli = 1000.0;
constexpr double kPerMilli = 0.001;
// Breakdown branch: conductance per unit of the slope factor.
constexpr double kBreakdownConductance = 0.01;
// Near absolute zero the diodes use a fixed small thermal voltage.
constexpr double kMinDiodeTemperature = 1e-6;  // K
constexpr double kMinThermalVoltage = 1e-6;    // V

double tanh_step(double amplitude, double slope, double x, double x0) {
    return amplitude * (1.0 + std::tanh(slope * (x - x0)));
}

double square(double v) { return v * v; }

// Thermal voltage kT/q at node 1's temperature.
double diode_thermal_voltage() {
    const double t = evaluation_context().V[1] + kCelsiusToKelvin;
    return std::fabs(t) >= kMinDiodeTemperature ? t * kBoltzmannOverCharge : kMinThermalVoltage;
}

}  // namespace

double limexp(double z) {
    if (z < kLimexpKnee) return std::exp(z);
    // A NaN argument falls through to here and stays NaN.
    return std::exp(kLimexpKnee) * (z - (kLimexpKnee - 1.0));
}

// ---------------------------------------------------------------------------
// Gate diodes (gate-source and gate-drain share the same functions).
// ---------------------------------------------------------------------------

double diode_current(const HostInstance* inst, double v) {
    if (!current_model_set().config.gate_diodes) return 0.0;
    const double n = param_real(inst, Param::Diode_n);
    const double is = param_real(inst, Param::Diode_Is);
    const double u = v / (n * diode_thermal_voltage());
    return is * (limexp(u) - 1.0);
}

double diode_conductance(const HostInstance* inst, double v) {
    if (!current_model_set().config.gate_diodes) return 0.0;
    const double n = param_real(inst, Param::Diode_n);
    const double is = param_real(inst, Param::Diode_Is);
    const double nvt = n * diode_thermal_voltage();
    return is / nvt * limexp(v / nvt);
}

// ---------------------------------------------------------------------------
// Drain-source breakdown: a straight line above the breakdown voltage.
// ---------------------------------------------------------------------------

double breakdown_current(const HostInstance* inst, double v) {
    const double vbreak = current_model_set().params.vbreak;
    if (!(v > vbreak)) return 0.0;
    return kBreakdownConductance * param_real(inst, Param::Diode_n) * (v - vbreak);
}

double breakdown_conductance(const HostInstance* inst, double v) {
    const double vbreak = current_model_set().params.vbreak;
    if (!(v > vbreak)) return 0.0;
    return kBreakdownConductance * param_real(inst, Param::Diode_n);
}

// ---------------------------------------------------------------------------
// Drain current. Beyond the drain-gate limit c[8] the current continues on a
// parabola of curvature c[9] that touches the limited curve, until its slope
// reaches c[10], then linearly.
// ---------------------------------------------------------------------------

double ids_func(double x, double y) {
    const double* c = current_model_set().func_ids;

    double yorig = 0.0;
    if (y - x > c[8]) {
        yorig = y;
        y = x + c[8];
    }

    double vx = y >= 0.0 ? ((c[5] - y) * c[4] + 1.0) * x : ((c[5] + y) * c[4] + 1.0) * (x - y);
    if (vx < c[7]) vx = c[7];

    const double t1 = c[11] * (1.0 + std::tanh(c[12] * (x - c[13])));
    const double t2 = std::tanh(c[6] * y);
    const double p = c[0] + c[1] * vx + c[2] * vx * vx + c[3] * vx * vx * vx;

    double i = kMilli * (p * t2 + t1 * y);
    if (y >= 0.0 && i < 0.0) i = 0.0;
    if (y < 0.0 && i > 0.0) i = 0.0;

    if (yorig != 0.0) {
        const double g =
            i <= 0.0 ? 0.0
                     : kMilli * ((1.0 - t2 * t2) * p * c[6] -
                                 (c[1] + 2.0 * c[2] * vx + 3.0 * c[3] * vx * vx) * t2 * c[4] * x + t1);
        const double y0 = y - g / (2.0 * c[9]);
        const double i0 = i - c[9] * square(y - y0);
        if (g >= c[10]) {
            i = i + g * (yorig - y);
        } else {
            const double d = yorig - y0;
            if (2.0 * c[9] * d < c[10]) {
                i = i0 + c[9] * d * d;
            } else {
                const double y1 = y0 + c[10] / (2.0 * c[9]);
                i = i0 + c[9] * square(y1 - y0) + c[10] * (yorig - y1);
            }
        }
    }
    return i * kPerMilli;
}

// ---------------------------------------------------------------------------
// Capacitances (the bracketed sums are in picofarads).
// ---------------------------------------------------------------------------

double cgs_func(double x, double y) {
    const double* c = current_model_set().func_cgs;
    const double a = x >= c[1] ? c[0] * square(x - c[1]) : 0.0;
    const double b = c[4] * limexp(c[5] * square(x - c[6]));
    const double d = c[18] + c[12] * limexp(c[13] * square(x - c[14]));
    const double e = c[15] * limexp(c[16] * square(x - c[19]));
    const double h = limexp(tanh_step(c[2], c[3], x, c[17]) * square(y - b));
    double s = a * h + tanh_step(c[7], c[21], x, c[8]) *
                           (1.0 + std::tanh((c[9] * square(x - c[10]) + c[11]) * (y - d)));
    if (y > 0.0) s += e * y;
    return (s + c[20]) * kFemtofaradsPerPicofarad * kFemtofarad;
}

double cgd_func(double x, double y) {
    const double* c = current_model_set().func_cgd;
    const double s1 = tanh_step(c[0], c[1], x, c[18]);
    const double k = c[20] + c[21] * x;
    const double m = std::min(c[15] + c[8] * x, 0.0);
    const double vt = c[17] + tanh_step(c[9], c[16], x, c[10]);
    const double t = limexp((c[19] + tanh_step(c[2], c[3], x, c[4])) * square(y - vt)) *
                         tanh_step(c[5], c[6], x, c[7]) +
                     c[14] + c[11] * std::tanh(c[12] * (x - c[13]));
    const double vk = vt + k;
    const double r = y >= c[22] ? m * (y - c[22] - c[23] * x) : 0.0;

    double xs = 0.0;
    if (!(y >= vk)) {
        const double w = s1 * (y - vk);
        if (w <= 0.05) {
            xs = w;
        } else {
            // Saturation towards 0.1 with the same value and slope at w = 0.05.
            const double slope = s1 == 0.0 ? 1e-6 : s1;
            const double v1 = vk + 0.05 / slope;
            const double e1 = limexp(-20.0 * slope * v1);
            const double kk = e1 == 0.0 ? -50000.0 : -0.05 / e1;
            xs = 0.1 + kk * limexp(-20.0 * slope * y);
        }
    }
    const double sum = xs + r + t;
    // A NaN sum also ends at 0: the capacitance is never negative.
    return (sum > 0.0 ? sum : 0.0) * kFemtofaradsPerPicofarad * kFemtofarad;
}

double cds_func(double x, double y) {
    const double* c = current_model_set().func_cds;
    const double a = tanh_step(c[0], c[1], x, c[2]);
    const double b = c[3] * limexp(c[4] * square(x - c[5]));
    const double yk = c[11] + tanh_step(c[7], c[12], x, c[14]);
    const double d = c[17] + tanh_step(c[14], c[15], x, c[16]);
    const double e = tanh_step(c[8], c[9], x, c[10]);
    if (y >= yk) {
        return (a * limexp(b * square(y - yk)) + d + e * y) * kFemtofaradsPerPicofarad * kFemtofarad;
    }
    const double k = std::fabs(b) > 1.0 ? c[6] * b : -c[6];
    return ((a + d + e * yk) * limexp(k * square(y - yk))) * kFemtofaradsPerPicofarad * kFemtofarad;
}

// ---------------------------------------------------------------------------
// Dispersion conductance and charging resistance, with analytic derivatives.
// ---------------------------------------------------------------------------

namespace {

// The pieces of the dispersion conductance shared by the value and its slopes.
struct DispersionTerms {
    double a, b, vc, s, th, lu, lv, d, e;
};

DispersionTerms dispersion_terms(const double* c, double x, double y) {
    DispersionTerms t;
    t.th = std::tanh(c[1] * (x - c[2]));
    t.a = c[11] + c[0] * (1.0 + t.th);
    t.lv = limexp(c[4] * square(x - c[5]));
    t.b = c[6] + c[3] * t.lv;
    t.lu = limexp(c[8] * square(x - c[9]));
    t.vc = c[10] + c[7] * t.lu;
    t.s = std::min(c[12] * (x - c[13]), 0.0);
    t.d = y - t.vc;
    t.e = limexp(t.b * t.d * t.d);
    return t;
}

}  // namespace

double g_func(double x, double y) {
    const double* c = current_model_set().func_g;
    const DispersionTerms t = dispersion_terms(c, x, y);
    return t.a * t.e + t.s * (y - c[14]);
}

double g_func_dx(double x, double y) {
    const double* c = current_model_set().func_g;
    const DispersionTerms t = dispersion_terms(c, x, y);
    const double slope_s = c[12] * (x - c[13]) <= 0.0 ? c[12] * (y - c[14]) : 0.0;
    return t.a * t.e *
               (2.0 * c[3] * c[4] * (x - c[5]) * t.lv * t.d * t.d -
                4.0 * c[7] * c[8] * (x - c[9]) * t.lu * t.b * t.d) +
           c[0] * c[1] * (1.0 - t.th * t.th) * t.e + slope_s;
}

double g_func_dy(double x, double y) {
    const double* c = current_model_set().func_g;
    const DispersionTerms t = dispersion_terms(c, x, y);
    return 2.0 * t.a * t.b * t.d * t.e + t.s;
}

double ri_func(double x, double y) {
    const double* c = current_model_set().func_ri;
    return kMilli * (c[4] + tanh_step(c[1], c[2], x, c[3]) + y * (c[7] + tanh_step(c[0], c[5], x, c[6])));
}

double ri_func_dx(double x, double y) {
    const double* c = current_model_set().func_ri;
    const double t5 = std::tanh(c[5] * (x - c[6]));
    const double t2 = std::tanh(c[2] * (x - c[3]));
    return kMilli * (y * c[0] * c[5] * (1.0 - t5 * t5) + c[1] * c[2] * (1.0 - t2 * t2));
}

double ri_func_dy(double x, double /*y*/) {
    const double* c = current_model_set().func_ri;
    return kMilli * (c[7] + tanh_step(c[0], c[5], x, c[6]));
}

// ---------------------------------------------------------------------------
// Forward difference quotients on the caller's unscaled value f0.
// ---------------------------------------------------------------------------

double ids_func_dx(double x, double y, double f0) { return (ids_func(x + kQuotientStep, y) - f0) * kQuotientScale; }
double ids_func_dy(double x, double y, double f0) { return (ids_func(x, y + kQuotientStep) - f0) * kQuotientScale; }
double cgs_func_dx(double x, double y, double f0) { return (cgs_func(x + kQuotientStep, y) - f0) * kQuotientScale; }
double cgs_func_dy(double x, double y, double f0) { return (cgs_func(x, y + kQuotientStep) - f0) * kQuotientScale; }
double cgd_func_dx(double x, double y, double f0) { return (cgd_func(x + kQuotientStep, y) - f0) * kQuotientScale; }
double cgd_func_dy(double x, double y, double f0) { return (cgd_func(x, y + kQuotientStep) - f0) * kQuotientScale; }
double cds_func_dx(double x, double y, double f0) { return (cds_func(x + kQuotientStep, y) - f0) * kQuotientScale; }
double cds_func_dy(double x, double y, double f0) { return (cds_func(x, y + kQuotientStep) - f0) * kQuotientScale; }
