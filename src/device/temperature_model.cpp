#include "device/temperature_model.h"

#include <cmath>

#include "device/element_functions.h"
#include "device/physical_constants.h"
#include "device/scaling.h"

namespace velka {
namespace {

// ln(2.72): the diode temperature law takes its logarithm to the base 2.72.
const double kLogBase272 = std::log(2.72);
// Bandgap term of the diode saturation-current temperature law.
constexpr double kDiodeBandgapScale = 2.5670185639872403e-38;

// Without gate diodes: linear resistance coefficients about Tnorm and linear
// multipliers of the drain current and capacitances, all in V(0).
TemperatureState linear_temperature_model(const ModelParams& p, double channel_celsius) {
    TemperatureState s;
    s.tcRg = p.RgT;
    s.tcRd = p.RdT;
    s.tcRs = p.RsT;
    s.tcG = p.GT;
    s.tcRi = p.RiT;
    s.tcRgd = p.RgdT;
    s.Tref = p.Tnorm;
    const double dT = channel_celsius - p.Tnorm;
    s.mCgs = 1.0 + dT * p.CgsT;
    s.mCgd = 1.0 + dT * p.CgdT;
    s.mCds = 1.0 + dT * p.CdsT;
    s.mIds = 1.0 + dT * p.IdsT;
    s.mRi = 1.0;
    return s;
}

// Drain-current multiplier from the piecewise-linear fit over the absolute
// temperature; a NaN temperature matches no range and keeps the multiplier 1.
double drain_current_temperature_fit(const TemperatureFit& fit, double t) {
    const LinearCoefficients* pair = nullptr;
    if (t <= fit.t_low) pair = &fit.pair[0];
    if (fit.t_low < t && t <= fit.t_high) pair = &fit.pair[1];
    if (t > fit.t_high) pair = &fit.pair[2];
    return pair ? linear_factor(*pair, t, true) : 1.0;
}

// With gate diodes: everything follows node 1's temperature T in kelvin. The
// reference of the (zero) linear coefficients is the file's Tnorm.
TemperatureState diode_temperature_model(const ModelSet& set, const DiodeSettings& diode,
                                         double ambient_celsius) {
    TemperatureState s;
    s.Tref = set.params.Tnorm;
    s.tcRg = s.tcRd = s.tcRs = s.tcG = s.tcRi = s.tcRgd = 0.0;
    const double t = ambient_celsius + kCelsiusToKelvin;
    if (t == kReferenceTemperature) return s;
    s.mIds = drain_current_temperature_fit(set.params.temp_fit, t);

    const double n = diode.ideality;
    const double* tp = set.config.temp_params;
    const double r = t * kInverseReferenceTemperature;
    s.mDiode = limexp(log272(r) * tp[0] / n +
                      (r - 1.0) * tp[1] * kDiodeBandgapScale / (t * n * kBoltzmann));

    // Ri follows the temperature as a multiplier, 1 at 25 degrees Celsius.
    const double m = (t - kReferenceTemperature) * tp[2] + 1.0;
    s.mRi = m == 0.0 ? 1.0 : m;
    return s;
}

}  // namespace

double log272(double x) { return std::log(x) / kLogBase272; }

TemperatureState temperature_state(const ModelSet& set, const DiodeSettings& diode,
                                   const BiasPoint& bias) {
    if (!set.config.gate_diodes) return linear_temperature_model(set.params, bias.V[node::kThermal]);
    return diode_temperature_model(set, diode, bias.V[node::kTemperatureRef]);
}

}  // namespace velka
