// What a bench run may be asked for: the physical ranges beyond which the
// arithmetic overflows or an answer means nothing, and the work limits that
// keep a run within time and memory. Every refusal names the value, the
// bound and, for a work limit, the option that raises it.
#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

namespace sim::bench {

inline constexpr double kLowestFrequencyHz = 1e-3;
inline constexpr double kHighestFrequencyHz = 1e13;
// A port impedance is 0 (a short) or of magnitude within these.
inline constexpr double kSmallestImpedanceOhm = 1e-6;
inline constexpr double kLargestImpedanceOhm = 1e9;
// Harmonic balance: time samples per period (64 harmonics need 258).
inline constexpr int kMostSamplesPerPeriod = 65536;
// Defaults of the work limits the user may raise.
inline constexpr std::size_t kDefaultMostFrequencies = 100000;  // sp --max-points
inline constexpr double kDefaultMostSteps = 2e6;                // tran --max-steps
// Below this highest frequency an S-parameter sweep looks like GHz forgotten.
inline constexpr double kForgottenUnitBelowHz = 1e3;

// Empty when `hz` is a frequency the bench computes at; else why not,
// naming `option`.
std::string frequency_error(const std::string& option, double hz);

// Empty when `z` is a usable port impedance (0 counts as a short when
// `short_allowed`); else why not, naming `option`.
std::string impedance_error(const std::string& option, std::complex<double> z, bool short_allowed);

// The warning for frequencies that look like a forgotten unit (all below
// 1 kHz), empty when they do not.
std::string forgotten_unit_warning(const std::vector<double>& freqs_hz);

}  // namespace sim::bench
