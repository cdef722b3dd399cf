// Physical constants and fixed temperatures of the device model, in the
// values the model has always used.
#pragma once

namespace velka {
// Boltzmann constant, J/K.
inline constexpr double kBoltzmann = 1.380622e-23;
// Boltzmann constant over the elementary charge, V/K.
inline constexpr double kBoltzmannOverCharge = 8.617083173188128e-05;
// Degrees Celsius to kelvin.
inline constexpr double kCelsiusToKelvin = 273.15;
// The diodes' reference temperature (25 degrees Celsius) and its reciprocal.
inline constexpr double kReferenceTemperature = 298.15;
inline constexpr double kInverseReferenceTemperature = 0.0033540164346805303;
// Noise reference temperature and its reciprocal; noise densities are given
// in units of 4 k 290 K per hertz.
inline constexpr double kNoiseTemperature = 290.0;
inline constexpr double kInverseNoiseTemperature = 0.0034482758620689655;

}  // namespace velka
