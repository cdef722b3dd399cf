// Closed-form element functions of the transistor model: the limited
// exponential, the two gate diodes, the drain-source breakdown branch and the
// analytic intrinsic quantities of a function-coefficient file (drain current,
// three capacitances, dispersion conductance, charging resistance) with their
// partial derivatives. All are pure functions of their arguments: the
// coefficients of the set, the instance's diode settings and the thermal
// voltage.
#include "device/element_functions.h"

#include <algorithm>
#include <cmath>

#include "device/physical_constants.h"
#include "device/units.h"

namespace velka {
namespace {

// Above this argument the exponential continues as a straight line.
constexpr double kLimexpKnee = 80.0;
// Step of the forward difference quotients of the analytic functions.
constexpr double kQuotientStep = 1e-4;
constexpr double kQuotientScale = 1e4;
// The capacitance functions are written in picofarads times 1000 fF/pF.
constexpr double kFemtofaradsPerPicofarad = 1000.0;
constexpr double kFemtofarad = 1e-15;
// Breakdown branch: conductance per unit of the slope factor.
constexpr double kBreakdownConductance = 0.01;
// Near absolute zero the diodes use a fixed small thermal voltage.
constexpr double kMinDiodeTemperature = 1e-6;  // K
constexpr double kMinThermalVoltage = 1e-6;    // V

double tanh_step(double amplitude, double slope, double x, double x0) {
    return amplitude * (1.0 + std::tanh(slope * (x - x0)));
}

double square(double v) { return v * v; }

}  // namespace

double diode_thermal_voltage(double ambient_celsius) {
    const double t = ambient_celsius + kCelsiusToKelvin;
    return std::fabs(t) >= kMinDiodeTemperature ? t * kBoltzmannOverCharge : kMinThermalVoltage;
}

double limexp(double z) {
    if (z < kLimexpKnee) return std::exp(z);
    // A NaN argument falls through to here and stays NaN.
    return std::exp(kLimexpKnee) * (z - (kLimexpKnee - 1.0));
}

// ---------------------------------------------------------------------------
// Gate diodes (gate-source and gate-drain share the same functions).
// ---------------------------------------------------------------------------

double diode_current(const DiodeSettings& d, double thermal_voltage, double v) {
    const double u = v / (d.ideality * thermal_voltage);
    return d.saturation_current * (limexp(u) - 1.0);
}

double diode_conductance(const DiodeSettings& d, double thermal_voltage, double v) {
    const double nvt = d.ideality * thermal_voltage;
    return d.saturation_current / nvt * limexp(v / nvt);
}

// ---------------------------------------------------------------------------
// Drain-source breakdown: a straight line above the breakdown voltage.
// ---------------------------------------------------------------------------

double breakdown_current(double vbreak, const DiodeSettings& d, double v) {
    if (!(v > vbreak)) return 0.0;
    return kBreakdownConductance * d.ideality * (v - vbreak);
}

double breakdown_conductance(double vbreak, const DiodeSettings& d, double v) {
    if (!(v > vbreak)) return 0.0;
    return kBreakdownConductance * d.ideality;
}

// ---------------------------------------------------------------------------
// Drain current. Beyond the drain-gate limit c[8] the current continues on a
// parabola of curvature c[9] that touches the limited curve, until its slope
// reaches c[10], then linearly.
// ---------------------------------------------------------------------------

double ids_func(const double* c, double x, double y) {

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

    double i = kPerMilli * (p * t2 + t1 * y);
    if (y >= 0.0 && i < 0.0) i = 0.0;
    if (y < 0.0 && i > 0.0) i = 0.0;

    if (yorig != 0.0) {
        const double g =
            i <= 0.0 ? 0.0
                     : kPerMilli * ((1.0 - t2 * t2) * p * c[6] -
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
    return i * kMilli;
}

// ---------------------------------------------------------------------------
// Capacitances (the bracketed sums are in picofarads).
// ---------------------------------------------------------------------------

double cgs_func(const double* c, double x, double y) {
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

double cgd_func(const double* c, double x, double y) {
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

double cds_func(const double* c, double x, double y) {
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

double g_func(const double* c, double x, double y) {
    const DispersionTerms t = dispersion_terms(c, x, y);
    return t.a * t.e + t.s * (y - c[14]);
}

double g_func_dx(const double* c, double x, double y) {
    const DispersionTerms t = dispersion_terms(c, x, y);
    const double slope_s = c[12] * (x - c[13]) <= 0.0 ? c[12] * (y - c[14]) : 0.0;
    return t.a * t.e *
               (2.0 * c[3] * c[4] * (x - c[5]) * t.lv * t.d * t.d -
                4.0 * c[7] * c[8] * (x - c[9]) * t.lu * t.b * t.d) +
           c[0] * c[1] * (1.0 - t.th * t.th) * t.e + slope_s;
}

double g_func_dy(const double* c, double x, double y) {
    const DispersionTerms t = dispersion_terms(c, x, y);
    return 2.0 * t.a * t.b * t.d * t.e + t.s;
}

double ri_func(const double* c, double x, double y) {
    return kPerMilli * (c[4] + tanh_step(c[1], c[2], x, c[3]) + y * (c[7] + tanh_step(c[0], c[5], x, c[6])));
}

double ri_func_dx(const double* c, double x, double y) {
    const double t5 = std::tanh(c[5] * (x - c[6]));
    const double t2 = std::tanh(c[2] * (x - c[3]));
    return kPerMilli * (y * c[0] * c[5] * (1.0 - t5 * t5) + c[1] * c[2] * (1.0 - t2 * t2));
}

double ri_func_dy(const double* c, double x, double /*y*/) {
    return kPerMilli * (c[7] + tanh_step(c[0], c[5], x, c[6]));
}

// ---------------------------------------------------------------------------
// Forward difference quotients on the caller's unscaled value f0.
// ---------------------------------------------------------------------------

double ids_func_dx(const double* c, double x, double y, double f0) { return (ids_func(c, x + kQuotientStep, y) - f0) * kQuotientScale; }
double ids_func_dy(const double* c, double x, double y, double f0) { return (ids_func(c, x, y + kQuotientStep) - f0) * kQuotientScale; }
double cgs_func_dx(const double* c, double x, double y, double f0) { return (cgs_func(c, x + kQuotientStep, y) - f0) * kQuotientScale; }
double cgs_func_dy(const double* c, double x, double y, double f0) { return (cgs_func(c, x, y + kQuotientStep) - f0) * kQuotientScale; }
double cgd_func_dx(const double* c, double x, double y, double f0) { return (cgd_func(c, x + kQuotientStep, y) - f0) * kQuotientScale; }
double cgd_func_dy(const double* c, double x, double y, double f0) { return (cgd_func(c, x, y + kQuotientStep) - f0) * kQuotientScale; }
double cds_func_dx(const double* c, double x, double y, double f0) { return (cds_func(c, x + kQuotientStep, y) - f0) * kQuotientScale; }
double cds_func_dy(const double* c, double x, double y, double f0) { return (cds_func(c, x, y + kQuotientStep) - f0) * kQuotientScale; }

}  // namespace velka
