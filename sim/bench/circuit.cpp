#include "bench/circuit.h"

#include <cmath>
#include <numbers>

namespace sim::bench {

namespace {

// Collects the harmonic-balance callback's node currents and Jacobian: the
// host adds each stamp straight into the evaluation's matrices.
class DcCollector final : public StampSink {
public:
    explicit DcCollector(DcEvaluation& out) {
        flat_.n = kNodeCount;
        flat_.current = out.current.data();
        flat_.charge = out.device_charge.data();
        flat_.g = out.jacobian.data();
        flat_.c = out.charge_jacobian.data();
        flat_nonlinear = &flat_;
    }

private:
    FlatNonlinear flat_;
};

// Collects the AC callback's admittances and the noise callback's
// correlations into long-double matrices.
class SmallSignalCollector final : public StampSink {
public:
    SmallSignalCollector(ComplexMatrix* y, ComplexMatrix* noise) : y_(y), noise_(noise) {}
    void lin_y(int row, int col, double re, double im) override { add(y_, row, col, re, im); }
    void lin_n(int row, int col, double re, double im) override { add(noise_, row, col, re, im); }

private:
    static void add(ComplexMatrix* m, int row, int col, double re, double im) {
        if (m && row >= 0 && row < kNodeCount && col >= 0 && col < kNodeCount)
            (*m)(row, col) += Complex(static_cast<Real>(re), static_cast<Real>(im));
    }
    ComplexMatrix* y_;
    ComplexMatrix* noise_;
};

// Collects the linear callback's admittances at omega = 0 (real part).
class LinearDcCollector final : public StampSink {
public:
    explicit LinearDcCollector(RealMatrix& y) : y_(y) {}
    void lin_y(int row, int col, double re, double) override {
        if (row >= 0 && row < kNodeCount && col >= 0 && col < kNodeCount) y_(row, col) += re;
    }

private:
    RealMatrix& y_;
};

double angular(double freq_hz) { return 2.0 * std::numbers::pi * freq_hz; }

}  // namespace

std::string plugin_error_text(const char* what) {
    const auto& errors = SubstituteHost::instance().errors;
    if (!errors.empty()) {
        std::string text = errors.back();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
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
    circuit.y_linear_dc.setZero();
    SubstituteHost& host = SubstituteHost::instance();
    host.errors.clear();
    host.first_iteration_answer = 1;
    if (call_pre(*device.definition, *device.instance) == 0) {
        error = plugin_error_text("pre-analysis");
        return false;
    }
    host.first_iteration_answer = 0;
    LinearDcCollector collector(circuit.y_linear_dc);
    SinkScope scope(&collector);
    if (call_linear(*device.definition, *device.instance, 0.0) == 0) {
        error = plugin_error_text("linear");
        return false;
    }
    return true;
}

bool evaluate_dc(const Circuit& circuit, const NodeVoltages& v, DcEvaluation& out,
                 std::string& error) {
    out.current.setZero();
    out.jacobian.setZero();
    out.device_charge.setZero();
    out.charge_jacobian.setZero();
    NodeVoltages copy = v;  // the callback receives the host's copy
    DcCollector collector(out);
    {
        SinkScope scope(&collector);
        SubstituteHost& host = SubstituteHost::instance();
        host.delay_mode = DelayMode::kCurrentVoltages;
        if (call_harmonic_balance(*circuit.device.definition, *circuit.device.instance,
                                  copy.data()) == 0) {
            error = plugin_error_text("harmonic-balance");
            return false;
        }
    }
    const Eigen::Map<const RealVector> voltages(v.data());
    out.device_current = out.current;
    out.current_scale = circuit.y_linear_dc.cwiseAbs() * voltages.cwiseAbs() +
                        out.device_current.cwiseAbs();
    out.current += circuit.y_linear_dc * voltages;
    out.jacobian += circuit.y_linear_dc;
    return true;
}

bool small_signal_network(const Circuit& circuit, const NodeVoltages& v, double freq_hz,
                          bool with_noise, NodalNetwork& out, std::string& error) {
    out.y = ComplexMatrix::Zero(kNodeCount, kNodeCount);
    out.noise = ComplexMatrix::Zero(kNodeCount, kNodeCount);
    NodeVoltages copy = v;
    SmallSignalCollector collector(&out.y, &out.noise);
    SinkScope scope(&collector);
    const double omega = angular(freq_hz);
    if (call_ac(*circuit.device.definition, *circuit.device.instance, copy.data(), omega) == 0) {
        error = plugin_error_text("AC");
        return false;
    }
    if (with_noise) {
        copy = v;
        if (call_noise(*circuit.device.definition, *circuit.device.instance, copy.data(),
                       omega) == 0) {
            error = plugin_error_text("noise");
            return false;
        }
    }
    return true;
}

bool linear_network(const Circuit& circuit, double freq_hz, ComplexMatrix& out,
                    std::string& error) {
    out = ComplexMatrix::Zero(kNodeCount, kNodeCount);
    SmallSignalCollector collector(&out, nullptr);
    SinkScope scope(&collector);
    if (call_linear(*circuit.device.definition, *circuit.device.instance, angular(freq_hz)) ==
        0) {
        error = plugin_error_text("linear");
        return false;
    }
    return true;
}

std::vector<int> small_signal_grounded_nodes(const Fixture& fixture) {
    if (fixture.isothermal) return {kSource, kTempRef, kThermal};
    return {kSource, kTempRef};
}

}  // namespace sim::bench
