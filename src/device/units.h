// Units of the device data and fixed replacements shared by the device
// evaluations. Tables give currents in mA, conductances in mS, capacitances
// in fF and delays in ps; the evaluations work in SI units.
#pragma once

namespace velka {
inline constexpr double kMilli = 1e-3;           // mA to A, mS to S
inline constexpr double kFemto = 1e-15;          // fF to F
inline constexpr double kPico = 1e-12;           // ps to s
inline constexpr double kPerMilli = 1e3;         // A to mA, kohm to ohm

}  // namespace velka
