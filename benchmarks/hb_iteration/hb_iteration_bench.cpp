// Cost of one harmonic-balance Newton iteration against the floor of its
// work, for K = 1, 3, 7, 15 and 31: the floor is the device's evaluations at
// the time samples plus one factorization and solution of the harmonic
// Jacobian (the faster of a dense and a sparse LU on the very matrix the
// iteration builds). Isothermal fixture of the full example at 2 GHz,
// driven at 10 dBm, as the bench's power sweeps see it.
//
// Everything runs in one process, side by side, in processor time; the
// summary prints the ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <string>

#include "bench/dc_solver.h"
#include "bench/harmonic_balance.h"
#include "host/host_messages.h"
#include "substitute_host.h"
#include "support/diagnostics.h"

namespace {

using namespace sim::bench;
using sim::Instance;
using sim::StampScope;
using sim::StampTarget;

constexpr double kFreqHz = 2e9;
constexpr double kDriveDbm = 10.0;
constexpr int kHarmonicCounts[] = {1, 3, 7, 15, 31};
constexpr double kGoal = 2.0;

// The plugin, one instance on a scratch copy of the full example, its DC
// point, and a harmonic-balance solver per harmonic count.
struct Setup {
    std::unique_ptr<sim::LoadedPlugin> plugin;
    std::filesystem::path folder;
    std::unique_ptr<Instance> instance;
    Circuit circuit;
    DcSolution dc;
    std::map<int, std::unique_ptr<HarmonicBalance>> hb;
    std::map<int, HbPoint> solved;

    Setup() {
        plugin = sim::load_plugin(VELKA_PLUGIN_FILE);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velka-hb-bench-XXXXXX").string();
        if (!plugin || !plugin->ok() || !mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        const auto file = folder / "fet_full.sim";
        std::filesystem::copy_file(std::filesystem::path(VELKA_EXAMPLES_DIR) / "fet_full.sim", file);
        instance = std::make_unique<Instance>("T1");
        instance->set_file(file.string());
        instance->set("Simtype", 1.0);
        const Fixture fixture{-0.3, 3.0, 25.0, true};
        std::string error;
        if (!build_circuit(Device{plugin->definition, instance.get()}, fixture, circuit, error))
            std::abort();
        dc = solve_dc(circuit, initial_guess(fixture));
        if (!dc.converged) std::abort();
    }
    ~Setup() {
        hb.clear();
        call_post(*plugin->definition, *instance);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    HarmonicBalance& at(int k) {
        auto& slot = hb[k];
        if (!slot) {
            HbSettings s;
            s.freq_hz = kFreqHz;
            s.harmonics = k;
            slot = std::make_unique<HarmonicBalance>(circuit, s);
            std::string error;
            if (!slot->prepare(error)) std::abort();
            solved[k] = slot->solve(kDriveDbm, slot->state_from_dc(dc.v));
            if (!solved[k].converged) std::abort();
        }
        return *slot;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// A Newton solve of the driven point from the DC point, per iteration.
void BM_HbIteration(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    HarmonicBalance& hb = setup().at(k);
    const HbState start = hb.state_from_dc(setup().dc.v);
    int iterations = 0;
    long evaluations = 0;
    for (auto _ : state) {
        const long before = hb.evaluations_done();
        const HbPoint p = hb.solve(kDriveDbm, start);
        iterations = p.iterations;
        evaluations = hb.evaluations_done() - before;
        benchmark::DoNotOptimize(p.residual);
    }
    state.counters["newton_iterations"] = iterations;
    // Samplings of the period per solve: one per iteration, one at the
    // start, and one more for every step the line search shortens.
    state.counters["evaluations"] = static_cast<double>(evaluations);
}

// The device's callback at every time sample of the solved point's
// waveforms, stamps collected into arrays.
void BM_HbSamples(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    HarmonicBalance& hb = setup().at(k);
    const HbState& solved = setup().solved[k].state;
    const int n = hb.samples();
    std::vector<NodeVoltages> voltages(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t)
        for (int node = 0; node < kNodeCount; ++node) {
            double v = solved.v(node, 0).real();
            for (int h = 1; h <= k; ++h)
                v += (solved.v(node, h) * std::polar(1.0, 2.0 * std::numbers::pi * h * t / n)).real();
            voltages[static_cast<std::size_t>(t)][node] = v;
        }
    std::array<double, kNodeCount> i{}, q{};
    std::array<double, kNodeCount * kNodeCount> g{}, c{};
    for (auto _ : state) {
        for (int t = 0; t < n; ++t) {
            StampTarget target = StampTarget::for_device(kNodeCount, i.data(), q.data(), g.data(),
                                                         c.data(), 0.0, false);
            StampScope scope(&target);
            NodeVoltages v = voltages[static_cast<std::size_t>(t)];
            call_harmonic_balance(*setup().plugin->definition, *setup().instance, v.data());
        }
        benchmark::DoNotOptimize(i.data());
    }
}

// Factorization and solution of the converged point's harmonic Jacobian.
void BM_HbDenseLu(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const Eigen::MatrixXd a = setup().at(k).free_jacobian();
    const Eigen::VectorXd b = Eigen::VectorXd::Ones(a.rows());
    Eigen::PartialPivLU<Eigen::MatrixXd> lu(a.rows());
    Eigen::VectorXd x(a.rows());
    for (auto _ : state) {
        lu.compute(a);
        x.noalias() = lu.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

void BM_HbSparseLu(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    Eigen::SparseMatrix<double> a = setup().at(k).free_jacobian().sparseView();
    a.makeCompressed();
    const Eigen::VectorXd b = Eigen::VectorXd::Ones(a.rows());
    Eigen::SparseLU<Eigen::SparseMatrix<double>> lu;
    lu.analyzePattern(a);  // the pattern stays from iteration to iteration
    Eigen::VectorXd x(a.rows());
    for (auto _ : state) {
        lu.factorize(a);
        x = lu.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

void harmonic_counts(benchmark::internal::Benchmark* b) {
    for (const int k : kHarmonicCounts) b->Arg(k);
    b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(3);
}

BENCHMARK(BM_HbIteration)->Apply(harmonic_counts);
BENCHMARK(BM_HbSamples)->Apply(harmonic_counts);
BENCHMARK(BM_HbDenseLu)->Apply(harmonic_counts);
BENCHMARK(BM_HbSparseLu)->Apply(harmonic_counts);

// Processor time per benchmark iteration (the fastest repetition) and the
// Newton iterations of the solve.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.benchmark_name();
            name = name.substr(0, std::min(name.find("/repeats"), name.find("/process_time")));
            const double t = run.GetAdjustedCPUTime();  // in the benchmark's unit (ms)
            auto [it, fresh] = times.emplace(name, t);
            if (!fresh) it->second = std::min(it->second, t);
            const auto c = run.counters.find("newton_iterations");
            if (c != run.counters.end()) newton[name] = c->second.value;
            const auto e = run.counters.find("evaluations");
            if (e != run.counters.end()) evaluations[name] = e->second.value;
        }
    }
    double time(const std::string& name) const {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> times, newton, evaluations;
};

}  // namespace

int main(int argc, char** argv) {
    velka::install_message_channels(velka::host_error_channel, velka::host_info_channel);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector r;
    benchmark::RunSpecifiedBenchmarks(&r);
    std::printf("\nHarmonic-balance Newton iteration against the floor of its work "
                "(processor time, ms):\n");
    std::printf("   K  unknowns  iteration   samples  dense LU  sparse LU   floor  iteration/floor\n");
    std::string solves;
    for (const int k : kHarmonicCounts) {
        const std::string arg = "/" + std::to_string(k);
        const double solve = r.time("BM_HbIteration" + arg);
        const double iterations = r.newton.count("BM_HbIteration" + arg)
                                      ? r.newton.at("BM_HbIteration" + arg) : 0.0;
        const double samples = r.time("BM_HbSamples" + arg);
        const double dense = r.time("BM_HbDenseLu" + arg);
        const double sparse = r.time("BM_HbSparseLu" + arg);
        if (solve <= 0.0 || iterations <= 0.0 || samples <= 0.0 || dense <= 0.0 || sparse <= 0.0) {
            std::printf("  %2d  not measured\n", k);
            continue;
        }
        const double per_iteration = solve / iterations;
        const double floor = samples + std::min(dense, sparse);
        const double ratio = per_iteration / floor;
        std::printf("  %2d  %8d  %9.3f  %8.3f  %8.3f  %9.3f  %6.3f  %6.2fx (goal at most %gx: %s)\n",
                    k, static_cast<int>(setup().at(k).free_jacobian().rows()), per_iteration, samples, dense, sparse, floor, ratio, kGoal,
                    ratio <= kGoal ? "met" : "NOT met");
        // The whole solve, so that a cheaper iteration bought with more
        // iterations shows.
        const double evaluations = r.evaluations.count("BM_HbIteration" + arg)
                                       ? r.evaluations.at("BM_HbIteration" + arg) : 0.0;
        char line[160];
        std::snprintf(line, sizeof line, "  %2d  %10.3f  %10d  %11d  %15.2f\n", k, solve,
                      static_cast<int>(iterations), static_cast<int>(evaluations),
                      evaluations / iterations);
        solves += line;
    }
    std::printf("\nThe solve from the DC point at %g dBm (processor time, ms):\n", kDriveDbm);
    std::printf("   K       solve  iterations  evaluations  per iteration\n%s", solves.c_str());
    benchmark::Shutdown();
    return 0;
}
