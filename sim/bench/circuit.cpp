/*
 * Builds the bench circuit record and evaluates it through the plugin's callbacks, each time
 * pointing a StampTarget at the arrays the stamps should land in and keeping it active with a
 * StampScope for the length of the call. build_circuit runs the pre-analysis callback and then
 * stamps the linear network at omega 0 into y_linear_dc. evaluate_dc_system adds that stored
 * matrix to every harmonic-balance evaluation, so build_circuit must succeed before any DC
 * evaluation. The small-signal routines stamp the AC and noise callbacks, or the linear callback
 * alone, into complex matrices. A failing callback always yields false plus the last error text
 * held by the shared SubstituteHost.
 */
#include "bench/circuit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim::bench {

namespace {

// A target that collects admittances (and noise correlations) into
// long-double matrices.
StampTarget small_signal_target(ComplexMatrix* y, ComplexMatrix* noise) {
    // A null matrix leaves its destination pointer null; linear_network passes null for noise.
    StampTarget t;
    t.n = kNodeCount;
    t.in_column_order();
    t.y = y ? y->data() : nullptr;
    t.noise = noise ? noise->data() : nullptr;
    return t;
}

// Hz to rad/s: 1 GHz gives about 6.283e9.
double angular(double freq_hz) { return 2.0 * std::numbers::pi * freq_hz; }

}  // namespace

std::string plugin_error_text(const char* what) {
    const auto& errors = SubstituteHost::instance().errors;
    if (!errors.empty()) {
        // Only the newest message is used, with trailing newlines and spaces trimmed.
        std::string text = errors.back();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    // For example, what = "AC" gives "the plugin's AC callback failed".
    return std::string("the plugin's ") + what + " callback failed";
}

HeldNodes held_nodes(const Fixture& fixture, double source_scale) {
    HeldNodes h;
    h.held[kTempRef] = true;
    h.value[kTempRef] = fixture.ambient_c;
    h.held[kGate] = true;
    h.value[kGate] = source_scale * fixture.vg;
    h.held[kDrain] = true;
    h.value[kDrain] = source_scale * fixture.vd;
    h.held[kSource] = true;
    h.value[kSource] = 0.0;
    if (fixture.isothermal) {
        h.held[kThermal] = true;
        h.value[kThermal] = fixture.ambient_c;
    }
    return h;
}

bool build_circuit(const Device& device, const Fixture& fixture, Circuit& circuit,
                   std::string& error) {
    circuit.device = device;
    circuit.fixture = fixture;
    // Starts from zero, so the matrix holds only this build's linear stamps.
    circuit.y_linear_dc.setZero();
    SubstituteHost& host = SubstituteHost::instance();
    // Cleared so that plugin_error_text reports only messages from this build.
    host.errors.clear();
    host.first_iteration_answer = 1;
    if (call_pre(*device.definition, *device.instance) == 0) {
        error = plugin_error_text("pre-analysis");
        return false;
    }
    // first_iteration_answer is 1 only while the pre-analysis callback runs.
    host.first_iteration_answer = 0;
    StampTarget target;
    target.n = kNodeCount;
    target.in_column_order();
    // Only the real admittance destination is set, so the omega-0 linear stamps go into
    // y_linear_dc.
    target.y_real = circuit.y_linear_dc.data();
    StampScope scope(&target);
    if (call_linear(*device.definition, *device.instance, 0.0) == 0) {
        error = plugin_error_text("linear");
        return false;
    }
    return true;
}

bool evaluate_dc_system(const Circuit& circuit, const double* v, double* current,
                        double* jacobian, double* scale, std::string& error,
                        double* device_current) {
    constexpr std::size_t n = kNodeCount;
    std::fill(current, current + n, 0.0);
    if (jacobian) std::fill(jacobian, jacobian + n * n, 0.0);
    // The copy is mutable, so the callback never writes into the caller's v.
    NodeVoltages copy;  // the callback receives the host's copy
    std::copy(v, v + n, copy.begin());
    StampTarget target;
    target.n = kNodeCount;
    target.in_column_order();  // Eigen's layout
    target.current = current;
    target.g = jacobian;
    {
        StampScope scope(&target);
        if (call_harmonic_balance(*circuit.device.definition, *circuit.device.instance,
                                  copy.data()) == 0) {
            error = plugin_error_text("harmonic-balance");
            return false;
        }
    }
    // The linear network, column by column (only its nonzero entries).
    const RealMatrix& y = circuit.y_linear_dc;
    // Copied before the linear terms are added, so it holds the harmonic-balance part alone.
    if (device_current) std::copy(current, current + n, device_current);
    // Each node's scale starts as the magnitude of the device's total, and every linear term's
    // magnitude is added below.
    if (scale)
        for (std::size_t k = 0; k < n; ++k) scale[k] = std::abs(current[k]);
    // Example: with y(2,3) = 1e-3 S and v[3] = 2 V, current[2] gains 2e-3 A, scale[2] gains 2e-3,
    // and jacobian[3*21+2] gains 1e-3, because column c starts at c*n.
    for (std::size_t c = 0; c < n; ++c) {
        const double vc = v[c];
        for (std::size_t r = 0; r < n; ++r) {
            const double yrc = y(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
            if (yrc == 0.0) continue;
            current[r] += yrc * vc;
            if (scale) scale[r] += std::abs(yrc * vc);
            if (jacobian) jacobian[c * n + r] += yrc;
        }
    }
    return true;
}

bool evaluate_dc(const Circuit& circuit, const NodeVoltages& v, DcEvaluation& out,
                 std::string& error) {
    return evaluate_dc_system(circuit, v.data(), out.current.data(), out.jacobian.data(),
                              out.current_scale.data(), error, out.device_current.data());
}

bool stamp_small_signal(const Circuit& circuit, const NodeVoltages& v, double freq_hz,
                        bool with_noise, StampTarget& target, std::string& error) {
    // Both callbacks work on this copy, never on v.
    NodeVoltages copy = v;  // the callbacks receive the host's copy
    StampScope scope(&target);
    const double omega = angular(freq_hz);
    if (call_ac(*circuit.device.definition, *circuit.device.instance, copy.data(), omega) == 0) {
        error = plugin_error_text("AC");
        return false;
    }
    if (with_noise) {
        // Restored so the noise callback starts from v again, not from what the AC callback left
        // in the copy.
        copy = v;
        if (call_noise(*circuit.device.definition, *circuit.device.instance, copy.data(),
                       omega) == 0) {
            error = plugin_error_text("noise");
            return false;
        }
    }
    return true;
}

bool small_signal_network(const Circuit& circuit, const NodeVoltages& v, double freq_hz,
                          bool with_noise, NodalNetwork& out, std::string& error) {
    out.y = ComplexMatrix::Zero(kNodeCount, kNodeCount);
    // Zeroed even without noise, so the matrix then stays all zero.
    out.noise = ComplexMatrix::Zero(kNodeCount, kNodeCount);
    StampTarget target = small_signal_target(&out.y, &out.noise);
    return stamp_small_signal(circuit, v, freq_hz, with_noise, target, error);
}

bool linear_network(const Circuit& circuit, double freq_hz, ComplexMatrix& out,
                    std::string& error) {
    out = ComplexMatrix::Zero(kNodeCount, kNodeCount);
    StampTarget target = small_signal_target(&out, nullptr);
    StampScope scope(&target);
    // Only admittances are collected at this omega; no noise destination is given.
    if (call_linear(*circuit.device.definition, *circuit.device.instance, angular(freq_hz)) ==
        0) {
        error = plugin_error_text("linear");
        return false;
    }
    return true;
}

std::vector<int> small_signal_grounded_nodes(const Fixture& fixture) {
    // The thermal node joins ground only when it is tied to the temperature reference.
    if (fixture.isothermal) return {kSource, kTempRef, kThermal};
    return {kSource, kTempRef};
}

std::vector<UnitCapacitorPair> small_signal_unit_capacitors() {
    return {{kCgsCurrent, kIntGate}, {kCgdCurrent, kIntGate}, {kCdsCurrent, kIntDrain}};
}

std::optional<GateDiodes> gate_diodes(const Circuit& circuit) {
    constexpr double kBoltzmannOverCharge = 8.617333262e-5;  // V/K
    constexpr double kCelsiusToKelvin = 273.15;
    const Instance& inst = *circuit.device.instance;
    const double n = inst.value("Diode_n");
    const double is = inst.value("Diode_Is");
    const double kelvin = circuit.fixture.ambient_c + kCelsiusToKelvin;
    // The negated tests also reject NaN parameters and temperatures at or below absolute zero.
    if (!(is > 0.0) || !(n > 0.0) || !(kelvin > 0.0)) return std::nullopt;
    // Example: n = 1 at 25 degC gives 298.15 K and a thermal voltage of about 0.02569 V.
    const GateDiodes diodes{is, n * kBoltzmannOverCharge * kelvin};
    // Rejects a product that overflows to infinity.
    if (!std::isfinite(diodes.thermal_v)) return std::nullopt;
    return diodes;
}

}  // namespace sim::bench
