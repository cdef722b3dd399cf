// S-parameters, noise parameters and gain figures of the device in the
// fixture at a solved bias: ports gate (2) and drain (3), source (4) and the
// temperature reference (1) grounded, every other node eliminated.
#pragma once

#include <string>
#include <vector>

#include "bench/circuit.h"
#include "bench/two_port.h"

namespace sim::bench {

struct SpPoint {
    double freq_hz = 0.0;
    Matrix2 s;
    Matrix2 y;
    GainFigures gains;
    bool has_noise = false;
    NoiseParameters noise;
};

// One frequency. False with a message when the plugin refuses or the
// reduction finds no two-port (singular network, bad correlation).
bool sp_point(const Circuit& circuit, const NodeVoltages& v, double freq_hz, double z0,
              bool with_noise, SpPoint& out, std::string& error);

struct SpSweep {
    std::vector<SpPoint> points;
    TransitFrequencies transit;
};

bool run_sp_sweep(const Circuit& circuit, const NodeVoltages& v,
                  const std::vector<double>& freq_hz, double z0, bool with_noise, SpSweep& out,
                  std::string& error);

}  // namespace sim::bench
