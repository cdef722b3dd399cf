// Extraction of a 20 x 30 bias grid at 200 frequencies, against the floor of
// the same work: taking the extrinsic shell off every bias and frequency
// once. Synthetic measurements: a smooth intrinsic device inside the full
// example's shell, cold sets of the kinds the method reads.
#include <benchmark/benchmark.h>

#include <cmath>

#include "extract/extraction.h"

namespace {

using namespace sim::extract;

constexpr int kVgCount = 20;
constexpr int kVdCount = 30;
constexpr int kFrequencies = 200;

Extrinsics example_shell() {
    Extrinsics e;
    e.rg = 1.2;
    e.rd = 1.5;
    e.rs = 0.8;
    e.lg = 40e-12;
    e.ld = 45e-12;
    e.ls = 8e-12;
    e.cpg = 25e-15;
    e.cpd = 30e-15;
    return e;
}

std::vector<double> frequencies() {
    std::vector<double> f;
    for (int i = 0; i < kFrequencies; ++i) f.push_back(1e9 + 39e9 * i / (kFrequencies - 1));
    return f;
}

BiasSet set_of(double vg, double vd, const std::vector<double>& f, const Extrinsics& shell,
               Matrix2c (*intrinsic)(double vg, double vd, double freq_hz)) {
    BiasSet s;
    s.vg = vg;
    s.vd = vd;
    s.path = "synthetic";
    s.data.freq_hz = f;
    for (const double x : f) s.data.s.push_back(s_from_intrinsic_y(intrinsic(vg, vd, x), x, 50.0, shell));
    return s;
}

Matrix2c hot_device(double vg, double vd, double f) {
    const double on = vg + 1.2;
    const IntrinsicValues v{(100 + 50 * on) * 1e-15, (20 - 2 * vd) * 1e-15, 35e-15, 3.0, 5.0,
                            0.1 * on, 0.005, 2.5e-12, 0.0};
    return intrinsic_y(v, f);
}

Matrix2c pinched_device(double, double, double f) {
    const IntrinsicValues v{20e-15, 20e-15, 0.0, 5.0, 5.0, 0.0, 1e-6, 0.0, 0.0};
    return intrinsic_y(v, f);
}

// Forward gate: two diodes of conductance g (set by the gate current, vg
// stands for it here) from the gate to drain and source, the open channel
// between them.
Matrix2c forward_device(double ig, double, double) {
    const double g = ig / (2 * 0.0257), c = 0.3;
    Matrix2c y;
    y << 2 * g, -g, -g, g + c;
    return y;
}

const ExtractionInputs& measurements() {
    static const ExtractionInputs in = [] {
        ExtractionInputs m;
        const std::vector<double> f = frequencies();
        const Extrinsics shell = example_shell();
        for (int i = 0; i < kVgCount; ++i)
            for (int j = 0; j < kVdCount; ++j) {
                const double vg = -1.0 + 0.05 * i, vd = 0.2 * (j + 1);
                m.hot.push_back(set_of(vg, vd, f, shell, hot_device));
                const double id = 0.05 * (vg + 1.2) * (vg + 1.2) * std::tanh(2 * vd);
                m.iv.push_back({vg, vd, id, 0.0});
            }
        m.cold.pinched.push_back(set_of(-2.0, 0.0, f, shell, pinched_device));
        for (const double ig : {0.1, 0.15, 0.2, 0.25, 0.3}) {
            m.cold.forward.push_back(set_of(ig, 0.0, f, shell, forward_device));
            m.cold_iv.push_back({ig, 0.0, 0.0, ig});
        }
        m.iv_file = "synthetic I-V";
        return m;
    }();
    return in;
}

void BM_Extract_20x30x200(benchmark::State& state) {
    for (auto _ : state) {
        ExtractionInputs in = measurements();
        ExtractionResult r;
        std::string error;
        if (!run_extraction(in, {}, r, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(r.table.data());
    }
}
BENCHMARK(BM_Extract_20x30x200)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DeembedOnly_20x30x200(benchmark::State& state) {
    const ExtractionInputs& in = measurements();
    const Extrinsics shell = example_shell();
    for (auto _ : state) {
        Complex sum = 0.0;
        for (const BiasSet& s : in.hot)
            for (std::size_t i = 0; i < s.data.s.size(); ++i)
                sum += intrinsic_y_from_s(s.data.s[i], s.data.freq_hz[i], 50.0, shell)(1, 0);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DeembedOnly_20x30x200)->Unit(benchmark::kMillisecond);

}  // namespace
