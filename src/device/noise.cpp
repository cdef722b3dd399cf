// Noise sources: the device's uncorrelated noise currents at the operating
// point. Thermal noise of Rg, Rd, Rs, of the dispersion conductance G and of
// Ri, and one drain-source source with flicker and channel noise. Densities
// are in units of 4 k 290 K per hertz: a conductance g at temperature T gives
// g T/290.
#include <cmath>

#include "device/operating_point.h"
#include "device/physical_constants.h"

namespace velka {
namespace {

constexpr double kShortedConductance = 1e6;    // S, for an extrinsic resistance of 0
constexpr double kMinNoiseResistance = 1e-6;   // ohm, for Ri of 0
constexpr double kInverseTwoPi = 0.15915494309189535;
// 1 / (4 k 290 K): flicker noise in A^2/Hz expressed in the density unit.
constexpr double kInverseNoiseUnit = 6.2440622090423116e+19;
constexpr double kChannelNoiseFactor = 0.6666666666666666;

// The noise parameters of a set, by meaning.
struct NoiseParams {
    double af;   // exponent of the drain current in the flicker noise
    double kf;   // flicker coefficient
    double ffe;  // frequency exponent
    double ge;   // exponent of the transconductance in the channel noise
    double p;    // channel-noise factor
};

NoiseParams noise_params(const DeviceConfig& cfg) {
    const double* n = cfg.noise_params;
    return NoiseParams{n[0], n[1], n[2], n[3], n[4]};
}

// Conductance of an extrinsic resistance, shorted when the set's value is 0.
double extrinsic_conductance(double factor, double r) {
    return r == 0.0 ? kShortedConductance : 1.0 / (factor * r);
}

void add(NoiseSources& n, int a, int b, double density) { n.source[n.count++] = NoiseSource{a, b, density}; }

// Flicker noise of the drain current at omega (0 without flicker
// coefficient, current or frequency).
double flicker_noise(const NoiseParams& np, double ids, double omega) {
    if (!(np.kf > 0.0 && ids > 0.0 && omega > 0.0)) return 0.0;
    return std::pow(omega * kInverseTwoPi, -np.ffe) * std::pow(ids, np.af) * np.kf * kInverseNoiseUnit;
}

}  // namespace

NoiseSources noise_sources(const DeviceModel& model, const NoisePoint& op, double omega) {
    NoiseSources n;
    const DeviceConfig& cfg = model.set->config;
    const ExtrinsicFactors& fe = model.extrinsic;
    const double tn = (op.bias.V[node::kTemperatureRef] + kCelsiusToKelvin) * kInverseNoiseTemperature;

    using namespace node;
    add(n, kGateInner, kIntrinsicGate, tn * extrinsic_conductance(fe.Rg, cfg.Rg));
    add(n, kDrainInner, kIntrinsicDrain, tn * extrinsic_conductance(fe.Rd, cfg.Rd));
    add(n, kIntrinsicSource, kSourceInner, tn * extrinsic_conductance(fe.Rs, cfg.Rs));
    if (!op.valid) return n;  // no intrinsic elements to be noisy

    const NoiseBasis& b = op.basis;
    const double mIds = op.temperature.mIds;
    const double ids = mIds * b.Ids;
    const double gm = mIds * b.gm;
    const double ri = b.Ri == 0.0 ? kMinNoiseResistance : b.Ri;

    add(n, kIntrinsicDrain, kDispersion, tn * b.G);
    add(n, kRiEnd, kIntrinsicSource, tn / ri);

    const NoiseParams np = noise_params(cfg);
    const double channel = std::pow(gm, np.ge) * np.p * tn * kChannelNoiseFactor;
    add(n, kIntrinsicDrain, kIntrinsicSource, channel + flicker_noise(np, ids, omega));
    return n;
}

}  // namespace velka
