// Noise load: the device's uncorrelated noise-current sources at the operating
// point given by the host, stamped into the host's noise-correlation matrix.
// Thermal noise of Rg, Rd, Rs, of the dispersion conductance G and of Ri, and
// one drain-source source with flicker and channel noise. Densities are in
// units of 4 k 290 K per hertz: a conductance g at temperature T gives g T/290.
#include <cmath>

#include "device/device_elements.h"
#include "device/element_functions.h"
#include "device/evaluation_context.h"
#include "device/physical_constants.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"
#include "host/registry_storage.h"
#include "spline/spline3d.h"
#include "support/diagnostics.h"

namespace {

constexpr double kMilli = 0.001;               // table units mA, mS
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

// Two-terminal source of density s between nodes a and b; false at the first
// entry the host refuses.
bool stamp_source(HostInstance* inst, int a, int b, double s) {
    return add_lin_n(inst, a, a, s, 0.0) && add_lin_n(inst, b, b, s, 0.0) &&
           add_lin_n(inst, a, b, -s, 0.0) && add_lin_n(inst, b, a, -s, 0.0);
}

// Conductance of an extrinsic resistance, shorted when the set's value is 0.
double extrinsic_conductance(double factor, double r) {
    return r == 0.0 ? kShortedConductance : 1.0 / (factor * r);
}

// Intrinsic values the noise sources need, at (Vgs, Vds) without any
// temperature coefficient.
struct NoiseElements {
    double G = 0.0;
    double Ids = 0.0;
    double gm = 0.0;
    double Ri = 0.0;
};

NoiseElements noise_elements(int simtype, const IntrinsicFactors& fi) {
    const EvaluationContext& c = evaluation_context();
    const ModelSet& set = current_model_set();
    const double x = c.Vgs;
    const double y = c.Vds;
    NoiseElements n;

    if (simtype == 0) {
        n.G = g_func(x, y) * fi.G;
        const double f0 = ids_func(x, y);
        n.Ids = f0 * fi.Ids;
        n.gm = ids_func_dx(x, y, f0) * fi.Ids;
        n.Ri = ri_func(x, y) * fi.Ri;
    } else {
        const bool fourier = uses_fourier(simtype);
        auto value = [&](TableQuantity q) {
            return fourier ? c.fourier_value_slot(x, y, c.fourier[q], c.wx, c.wy)
                           : c.spline_value_slot(x, y, c.spline[q], c.wx, c.wy);
        };
        auto slope_x = [&](TableQuantity q) {
            return fourier ? c.fourier_dx_slot(x, y, c.fourier[q], c.wx, c.wy)
                           : c.spline_dx_slot(x, y, c.spline[q], c.wx, c.wy);
        };
        n.G = value(kG) * fi.G * kMilli;
        const double ids_scale = fi.Ids * kMilli;
        if (set.config.has_idsT) {
            n.Ids = spline3d_value(x, y, c.V[0], c.idsT) * ids_scale;
            n.gm = spline3d_dx(x, y, c.V[0], c.idsT) * ids_scale;
        } else {
            n.Ids = value(kIds) * ids_scale;
            n.gm = slope_x(kIds) * ids_scale;
        }
        n.Ri = value(kRi) * fi.Ri;
    }
    if (n.Ri == 0.0) n.Ri = kMinNoiseResistance;
    return n;
}

// Thermal sources of the extrinsic resistances, then (when the instance's
// interpolation kind has element values) the intrinsic sources. False at the
// first refusal of the host.
bool stamp_noise_sources(HostInstance* inst, double omega) {
    const EvaluationContext& c = evaluation_context();
    const ModelSet& set = current_model_set();
    const DeviceConfig& cfg = set.config;
    const IntrinsicFactors& fi = evaluation_intrinsic_factors(inst);
    const ExtrinsicFactors& fe = evaluation_extrinsic_factors(inst);

    const double tn = (c.V[1] + kCelsiusToKelvin) * kInverseNoiseTemperature;

    if (!stamp_source(inst, 8, 5, tn * extrinsic_conductance(fe.Rg, cfg.Rg))) return false;
    if (!stamp_source(inst, 9, 6, tn * extrinsic_conductance(fe.Rd, cfg.Rd))) return false;
    if (!stamp_source(inst, 7, 17, tn * extrinsic_conductance(fe.Rs, cfg.Rs))) return false;

    const int simtype = simtype_of(inst);
    if (!device_tables_ready(simtype)) return true;  // no intrinsic elements to be noisy

    const NoiseElements n = noise_elements(simtype, fi);
    const double ids = c.mIds * n.Ids;
    const double gm = c.mIds * n.gm;

    if (!stamp_source(inst, 6, 14, tn * n.G)) return false;
    if (!stamp_source(inst, 10, 7, tn / n.Ri)) return false;

    const NoiseParams np = noise_params(cfg);
    double flicker = 0.0;
    if (np.kf > 0.0 && ids > 0.0 && omega > 0.0) {
        flicker = std::pow(omega * kInverseTwoPi, -np.ffe) * std::pow(ids, np.af) * np.kf * kInverseNoiseUnit;
    }
    const double channel = std::pow(gm, np.ge) * np.p * tn * kChannelNoiseFactor;
    return stamp_source(inst, 6, 7, channel + flicker);
}

// Makes the instance's set current, loading its file when no loaded set has
// its name. 0: the load failed; -1: a parameter check failed (reported by the
// preamble); 1: ready.
int select_model_set(HostInstance* inst) {
    if (find_model_set(param_file(inst)) == 0 && setup_instance(inst) == 0) return 0;
    return callback_preamble(inst, PreambleStep::kNone) != 0 ? 1 : -1;
}

int noise_failed(const HostInstance* inst) {
    send_error_message("lin_noise error: %s!", instance_name(inst));
    return 0;
}

}  // namespace

int evaluate_noise(HostInstance* inst, const double* node_voltages, double omega) {
    const int selected = select_model_set(inst);
    if (selected == 0) return noise_failed(inst);
    if (selected < 0) return 0;

    prepare_evaluation(node_voltages, inst);
    evaluation_intrinsic_factors(inst);
    evaluation_extrinsic_factors(inst);
    update_temperature_state(inst);

    if (!current_model_set().config.noise_on) return 1;
    if (!stamp_noise_sources(inst, omega)) return noise_failed(inst);
    return 1;
}
