// One evaluation of the device at the node voltages of a callback: the bias
// point, the temperature state, the element values and the junction currents
// and conductances. Each analysis forms its loads from this one record.
#pragma once

#include <complex>

#include "device/bias_point.h"
#include "device/device_elements.h"
#include "device/temperature_model.h"

namespace velka {
// Currents and conductances of the gate diodes (scaled) and of the
// drain-source breakdown at the bias point.
struct JunctionValues {
    double Igs = 0.0, Igd = 0.0, Ibd = 0.0;  // A
    double ggs = 0.0, ggd = 0.0, gbd = 0.0;  // S
};

struct OperatingPoint {
    BiasPoint bias;
    TemperatureState temperature;
    DeviceElements elements;
    JunctionValues junctions;
    bool valid = false;  // false: the instance's kind gave no element values
};

// Evaluates the device at `node_voltages` with the drain current controlled
// by `ids_control` (V(5) - V(16) one transit delay ago in harmonic balance,
// V(5) - V(7) in transient, V(5) - V(16) in the small-signal load).
// Partials are needed by every load but the currents alone.
OperatingPoint evaluate_operating_point(const DeviceModel& model, const double* node_voltages,
                                        double ids_control, Partials partials);

// Result buffers the loads fill.
struct NodeCurrents {
    double I[kNodes];
};
struct NodeCharges {
    double Q[kNodes];
};
struct DerivativeEntry {
    double g;    // dI/dV, S
    double cap;  // dQ/dV, F
};
struct DerivativeMatrix {
    DerivativeEntry e[kNodes * kNodes];  // row-major, index 21*r + c
    DerivativeEntry& at(int r, int c) { return e[kNodes * r + c]; }
    const DerivativeEntry& at(int r, int c) const { return e[kNodes * r + c]; }
};
struct AdmittanceMatrix {
    std::complex<double> y[kNodes * kNodes];  // row-major
    std::complex<double>& at(int r, int c) { return y[kNodes * r + c]; }
    const std::complex<double>& at(int r, int c) const { return y[kNodes * r + c]; }
};

// Large signal: node currents and charges (all zero without element values).
void large_signal_load(const DeviceModel& model, const OperatingPoint& op, NodeCurrents& currents,
                       NodeCharges& charges);

// Jacobian: conductances (all zero without element values) and charge
// derivatives (thermal and sense-node capacitances) of the node currents.
void jacobian_load(const DeviceModel& model, const OperatingPoint& op, DerivativeMatrix& m);

// Small signal at angular frequency omega: the conductance part with the
// transconductance turned by the transit delay, the capacitances and the
// delay's quadrature part (all zero without element values).
void small_signal_load(const DeviceModel& model, const OperatingPoint& op, double omega,
                       AdmittanceMatrix& y);

// Uncorrelated noise-current sources, in units of 4 k 290 K per hertz.
struct NoiseSource {
    int a, b;        // nodes
    double density;  // two-terminal source between a and b
};
inline constexpr int kMaxNoiseSources = 6;
struct NoiseSources {
    NoiseSource source[kMaxNoiseSources];
    int count = 0;
};

// The noise evaluation of a callback: bias point, temperature state and the
// intrinsic values the sources need.
struct NoisePoint {
    BiasPoint bias;
    TemperatureState temperature;
    NoiseBasis basis;
    bool valid = false;  // false: the instance's kind gave no element values
};
NoisePoint evaluate_noise_point(const DeviceModel& model, const double* node_voltages);

// The thermal sources of Rg, Rd, Rs and, with element values, those of G,
// Ri and the drain-source source with flicker and channel noise.
NoiseSources noise_sources(const DeviceModel& model, const NoisePoint& point, double omega);

}  // namespace velka
