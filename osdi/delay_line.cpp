#include "osdi/delay_line.h"

#include <array>
#include <complex>

namespace velka_osdi {
namespace {

// Denominator P(s) = sum p_k (s tau)^k of the Pade approximant
// exp(-s tau) ~ P(-s) / P(s): p_k = (2n - k)! n! / ((2n)! k! (n - k)!).
constexpr std::array<double, kDelayOrder + 1> pade_coefficients() {
    std::array<double, kDelayOrder + 1> p{};
    p[0] = 1.0;
    constexpr int n = kDelayOrder;
    for (int k = 1; k <= n; ++k)
        p[k] = p[k - 1] * static_cast<double>(n - k + 1) / (static_cast<double>(2 * n - k + 1) * k);
    return p;
}

constexpr std::array<double, kDelayOrder + 1> kP = pade_coefficients();

// Output y = sum c_k z_k + d u with d = (-1)^n and c_k = p_k ((-1)^k - d),
// so that Y / U = P(-s) / P(s) for the states of the controllable form
// z_1 = U / P(s), z_(k+1) = s tau z_k.
constexpr double kD = (kDelayOrder % 2 == 0) ? 1.0 : -1.0;
constexpr double output_weight(int k) { return kP[k] * ((k % 2 == 0 ? 1.0 : -1.0) - kD); }

}  // namespace

void stamp_delay_line(const DelayLine& line, const double* x, double* f, double* q, double* jr,
                      double* jc) {
    constexpr double g0 = kDelayConductance;
    const double u = x[line.plus] - x[line.minus];
    const int z0 = kFirstDelayState, last = kFirstDelayState + kDelayOrder - 1;
    // tau dz_k/dt = z_(k+1) for all but the last state.
    for (int s = z0; s < last; ++s) {
        f[s] += -g0 * x[s + 1];
        q[s] += g0 * line.tau * x[s];
        jr[at(s, s + 1)] += -g0;
        jc[at(s, s)] += g0 * line.tau;
    }
    // p_n tau dz_n/dt = u - sum p_k z_(k+1).
    double sum = 0.0;
    for (int k = 0; k < kDelayOrder; ++k) {
        sum += kP[k] * x[z0 + k];
        jr[at(last, z0 + k)] += g0 * kP[k];
    }
    f[last] += g0 * (sum - u);
    q[last] += g0 * line.tau * kP[kDelayOrder] * x[last];
    jc[at(last, last)] += g0 * line.tau * kP[kDelayOrder];
    jr[at(last, line.plus)] -= g0;
    jr[at(last, line.minus)] += g0;
    // y = sum c_k z_(k+1) + d u.
    double y = kD * u;
    for (int k = 0; k < kDelayOrder; ++k) {
        y += output_weight(k) * x[z0 + k];
        jr[at(kDelayOutput, z0 + k)] -= g0 * output_weight(k);
    }
    f[kDelayOutput] += g0 * (x[kDelayOutput] - y);
    jr[at(kDelayOutput, kDelayOutput)] += g0;
    jr[at(kDelayOutput, line.plus)] -= g0 * kD;
    jr[at(kDelayOutput, line.minus)] += g0 * kD;
}

void stamp_unused(int unknown, const double* x, double* f, double* jr) {
    constexpr double g0 = kDelayConductance;
    f[unknown] += g0 * x[unknown];
    jr[at(unknown, unknown)] += g0;
}

double delay_phase_error(double x) {
    std::complex<double> num = 0.0, den = 0.0, s_power = 1.0;
    const std::complex<double> s(0.0, x);
    for (int k = 0; k <= kDelayOrder; ++k) {
        den += kP[k] * s_power;
        num += kP[k] * s_power * (k % 2 == 0 ? 1.0 : -1.0);
        s_power *= s;
    }
    return std::arg((num / den) * std::polar(1.0, x));
}

}  // namespace velka_osdi
