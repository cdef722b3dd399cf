/*
 * Checks user-given frequencies and impedances against the bench's limits, and builds a warning
 * for frequencies that look like a forgotten unit. Each function returns an empty string when the
 * input passes, else a message naming the option, the value and the bounds, printed with %g.
 */
#include "bench/limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim::bench {

namespace {

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::string frequency_error(const std::string& option, double hz) {
    // Both bounds are inclusive; NaN and infinite values fail this test and get the message.
    if (std::isfinite(hz) && hz >= kLowestFrequencyHz && hz <= kHighestFrequencyHz) return {};
    return option + " " + number(hz) + " Hz lies outside " + number(kLowestFrequencyHz) + " to " +
           number(kHighestFrequencyHz) + " Hz";
}

std::string impedance_error(const std::string& option, std::complex<double> z, bool short_allowed) {
    const double m = std::abs(z);
    if (!std::isfinite(m)) return option + ": impedances must be finite";
    // A magnitude of exactly 0 passes only when a short is allowed; otherwise it falls below the
    // smallest magnitude and is refused.
    if (m == 0.0 && short_allowed) return {};
    if (m >= kSmallestImpedanceOhm && m <= kLargestImpedanceOhm) return {};
    return option + ": |Z| = " + number(m) + " ohm lies outside " + number(kSmallestImpedanceOhm) +
           " to " + number(kLargestImpedanceOhm) + " ohm" + (short_allowed ? " (0 is a short)" : "");
}

std::string forgotten_unit_warning(const std::vector<double>& freqs_hz) {
    if (freqs_hz.empty()) return {};
    const double highest = *std::max_element(freqs_hz.begin(), freqs_hz.end());
    // Only the highest frequency counts, so a single point at 1 kHz or above silences the warning.
    if (highest >= kForgottenUnitBelowHz) return {};
    return "every frequency is below " + number(kForgottenUnitBelowHz) + " Hz (the highest is " +
           number(highest) + " Hz): for GHz write the suffix, as in --freq 1G:40G:1G";
}

}  // namespace sim::bench
