// Runs the whole benchmark suite and then prints the speed ratios the
// project tracks, each against its goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/host_messages.h"
#include "support/diagnostics.h"

using namespace velka;

double tricubic_literal_sample_scale();

namespace {

// Console output as usual, and the processor time per iteration of every
// benchmark kept by name for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            // With repetitions the fastest one counts: it is the least
            // disturbed by other work on the machine.
            const std::string name = run.benchmark_name();
            const auto [it, fresh] = times.emplace(name, run.GetAdjustedCPUTime());
            if (!fresh) it->second = std::min(it->second, run.GetAdjustedCPUTime());
            for (const auto& [counter, value] : run.counters) {
                const auto [c, first] = counters.emplace(name + ":" + counter, value.value);
                if (!first) c->second = std::min(c->second, value.value);
            }
        }
    }
    // Time of a benchmark by its full name, or by its name with any suffix
    // of repetitions removed.
    const double* find(const std::string& name) const {
        for (const auto& [key, value] : times)
            if (key == name || key.rfind(name + "/repeats:", 0) == 0) return &value;
        return nullptr;
    }
    std::map<std::string, double> times;
    std::map<std::string, double> counters;  // "name:counter", fastest repetition
};

void print_ratio(const RatioReporter& r, const char* what, const char* baseline, double scale,
                 const char* ours, double goal, bool at_most) {
    const double* b = r.find(baseline);
    const double* o = r.find(ours);
    if (!b || !o || *o <= 0.0 || *b <= 0.0) {
        std::printf("  %-56s not measured\n", what);
        return;
    }
    if (at_most) {
        const double ratio = *o / (*b * scale);
        std::printf("  %-56s %8.2fx  (goal at most %gx: %s)\n", what, ratio, goal,
                    ratio <= goal ? "met" : "NOT met");
    } else {
        const double ratio = *b * scale / *o;
        std::printf("  %-56s %8.1fx  (goal at least %gx: %s)\n", what, ratio, goal,
                    ratio >= goal ? "met" : "NOT met");
    }
}

// A ratio that a benchmark measured itself and keeps as a counter.
// `name` is the benchmark's name without any "/iterations:" or
// "/repeats:" suffix.
void print_counter_ratio(const RatioReporter& r, const char* what, const std::string& name,
                         const std::string& counter, double goal) {
    const std::string tail = ":" + counter;
    for (const auto& [key, value] : r.counters) {
        if (key.rfind(name, 0) != 0 || key.size() < tail.size() ||
            key.compare(key.size() - tail.size(), tail.size(), tail) != 0 || value <= 0.0)
            continue;
        std::printf("  %-56s %8.2fx  (goal at most %gx: %s)\n", what, value, goal,
                    value <= goal ? "met" : "NOT met");
        return;
    }
    std::printf("  %-56s not measured\n", what);
}

// The plugin's own share of a callback: its time less that of the stub,
// which makes the same host calls into the same array-writing host (the
// reporter keeps times in nanoseconds).
void print_own_share(const RatioReporter& r, const char* what, const char* stub,
                     const char* callback) {
    const double* s = r.find(stub);
    const double* c = r.find(callback);
    if (!s || !c) {
        std::printf("  %-56s not measured\n", what);
        return;
    }
    std::printf("  %-56s %8.2f us (stub host %.2f us)\n", what, 1e-3 * (*c - *s), 1e-3 * *s);
}

}  // namespace

int main(int argc, char** argv) {
    // The in-process loads report to the substitute host's record, as the
    // plugin reports to its host.
    install_message_channels(host_error_channel, host_info_channel);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSpeed ratios (processor time per iteration):\n");
    print_ratio(reporter, "2-D spline value + slopes, one call: GSL bicubic / ours",
                "BM_SplineEval_Gsl", 1.0, "BM_SplineEvalCombined_Ours", 3.0, false);
    print_ratio(reporter, "2-D spline value + slopes, three calls: GSL bicubic / ours",
                "BM_SplineEval_Gsl", 1.0, "BM_SplineEval_Ours", 3.0, false);
    print_ratio(reporter, "cosine series value + slopes: per-term sum / ours",
                "BM_SeriesEval_Literal", 1.0, "BM_SeriesEval_Ours", 10.0, false);
    print_ratio(reporter, "tricubic fit 5x41x61: per-cell inversion / ours",
                "BM_TricubicFit_LiteralSample", tricubic_literal_sample_scale(),
                "BM_TricubicFit_Ours", 100.0, false);
    print_ratio(reporter, "cosine-series fit 41x61: O(n^4) sum / ours", "BM_SeriesFit_Literal", 1.0,
                "BM_SeriesFit_Ours", 30.0, false);
    print_ratio(reporter, "load of the full example: cold / warm", "BM_ColdLoad", 1.0,
                "BM_WarmLoad", 20.0, false);
    print_counter_ratio(reporter, "warm load of the full example / bare parse of its numbers",
                        "BM_WarmLoadOverParse", "warm_over_parse", 1.3);
    print_ratio(reporter, "harmonic balance Simtype 1 / stub", "BM_StubCallback", 1.0,
                "BM_HarmonicBalance/1", 3.0, true);
    print_ratio(reporter, "harmonic balance Simtype 2 / stub", "BM_StubCallback", 1.0,
                "BM_HarmonicBalance/2", 8.0, true);
    print_ratio(reporter, "extraction 20x30 biases x 200 f / de-embedding alone",
                "BM_DeembedOnly_20x30x200", 1.0, "BM_Extract_20x30x200/iterations:2", 20.0, true);
    // Both extraction benchmarks report in milliseconds.
    if (const double* t = reporter.find("BM_Extract_20x30x200/iterations:2"))
        std::printf("  %-56s %8.2f s  (goal a few seconds)\n",
                    "extraction 20x30 biases x 200 frequencies", 1e-3 * *t);
    std::printf("\nThe plugin's own share per call (host stamps are array writes):\n");
    print_own_share(reporter, "harmonic balance Simtype 1", "BM_StubCallback",
                    "BM_HarmonicBalance/1");
    print_own_share(reporter, "harmonic balance Simtype 2", "BM_StubCallback",
                    "BM_HarmonicBalance/2");
    benchmark::Shutdown();
    return 0;
}
