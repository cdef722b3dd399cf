// Touchstone 1.1 two-port files (.s2p) with the noise-parameter block.
#pragma once

#include <complex>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "bench/two_port.h"

namespace sim::bench {

enum class TouchstoneFormat { kRealImaginary, kMagnitudeAngle, kDecibelAngle };

struct TouchstonePoint {
    double freq_hz = 0.0;
    Matrix2 s;
    bool has_noise = false;
    NoiseParameters noise;
};

// Comment lines (each written behind "!") carry the provenance. The S block
// comes first; the noise block (points with has_noise) follows it, its
// first frequency at or below the last S frequency as version 1.1 asks, with
// NFmin in dB, Gamma_opt as magnitude and angle (deg) and Rn normalised to z0.
// Throws std::invalid_argument for z0 <= 0, frequencies that are not positive
// and increasing, or values that are not finite.
void write_touchstone(std::ostream& out, const std::vector<std::string>& comments,
                      const std::vector<TouchstonePoint>& points, TouchstoneFormat format,
                      double z0);

// Reads back what write_touchstone writes (S block and noise block); false
// with a message for anything else.
bool read_touchstone(std::istream& in, std::vector<TouchstonePoint>& points, double& z0,
                     std::string& error);

}  // namespace sim::bench
