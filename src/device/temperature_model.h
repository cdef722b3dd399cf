// The temperature model: from the channel temperature (node 0) and the
// ambient temperature (node 1) to the coefficients and multipliers that the
// element values take.
//
// Without gate diodes the resistances follow linear coefficients about the
// file's Tnorm, and the drain current and capacitances linear multipliers,
// all in V(0). With gate diodes everything follows node 1's temperature:
// the drain current by a piecewise-linear fit over the absolute temperature,
// the diode currents by the saturation-current law and Ri by a multiplier.
#pragma once

#include "datafile/model_set.h"
#include "device/bias_point.h"
#include "device/instance_config.h"

namespace velka {
struct TemperatureState {
    double Tref = 0.0;  // reference of the linear coefficients (deg C)
    double tcRg = 0.0, tcRd = 0.0, tcRs = 0.0, tcG = 0.0, tcRi = 0.0, tcRgd = 0.0;
    double mIds = 1.0, mDiode = 1.0, mCgs = 1.0, mCgd = 1.0, mCds = 1.0;
    // Multiplier of the charging resistance Ri with the gate-diode model:
    // 1 + (T - 298.15 K) * temp_params[2] (0 becomes 1); 1.0 otherwise.
    double mRi = 1.0;
};

TemperatureState temperature_state(const ModelSet& set, const DiodeSettings& diode,
                                   const BiasPoint& bias);

// Logarithm to the base 2.72, as the diode temperature law takes it.
double log272(double x);

}  // namespace velka
