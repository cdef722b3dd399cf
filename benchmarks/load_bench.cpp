// Load time of the full example device through the simulation-file reader:
// cold (no caches beside the file, every fit computed and the caches written)
// and warm (caches present), and the memory one loaded ModelSet holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "datafile/model_set.h"
#include "datafile/model_set_defaults.h"
#include "datafile/simulation_file_reader.h"
#include "fourier/fourier_fit.h"
#include "substitute_host.h"
#include "support/tracked_alloc.h"

using namespace velka;

namespace {

namespace fs = std::filesystem;

// Loads as an instance with CIF_val unset.
constexpr SimulationReadOptions kBenchRead{kDefaultCif};

// A private copy of the example, so the benchmark never writes into the
// source tree.
class ExampleCopy {
public:
    explicit ExampleCopy(const char* name) {
        std::string pattern = (fs::temp_directory_path() / "velka-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir_ = pattern;
        file_ = (dir_ / name).string();
        fs::copy_file(fs::path(VELKA_EXAMPLES_DIR) / name, file_);
    }
    ~ExampleCopy() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::string& file() const { return file_; }
    void remove_caches() const {
        for (const char* suffix : {".fft2dbin", "3dsplbin", "3doptsplbin", ".spl2dbin"})
            fs::remove(file_ + suffix);
    }

private:
    fs::path dir_;
    std::string file_;
};

void release(ModelSet& set) {
    release_model_set_fields(set);
    release_model_set_fourier(set);
}

// Loads once and reports what the set holds in the two tracked allocators.
void report_set_memory(benchmark::State& state, const std::string& file) {
    release_cosine_tables();
    const AllocatorCounters g0 = guarded_allocator_counters();
    const AllocatorCounters f0 = field_allocator_counters();
    auto set = std::make_unique<ModelSet>();
    if (read_simulation_file(*set, file.c_str(), "bench", kBenchRead) != LoadStatus::kLoaded)
        state.SkipWithError("load failed");
    release_cosine_tables();
    const AllocatorCounters g1 = guarded_allocator_counters();
    const AllocatorCounters f1 = field_allocator_counters();
    state.counters["set_float_bytes"] = g1.live_bytes - g0.live_bytes;
    state.counters["set_float_blocks"] = g1.live_blocks - g0.live_blocks;
    state.counters["set_double_bytes"] = f1.live_bytes - f0.live_bytes;
    state.counters["set_double_blocks"] = f1.live_blocks - f0.live_blocks;
    state.counters["set_total_bytes"] =
        (g1.live_bytes - g0.live_bytes) + (f1.live_bytes - f0.live_bytes);
    release(*set);
}

// Times loads of a copy of the full example; with `cold` the caches are
// removed before each load (untimed), so every load fits afresh.
void time_loads(benchmark::State& state, bool cold) {
    const ExampleCopy copy("fet_full.sim");
    if (!cold) {
        auto set = std::make_unique<ModelSet>();
        if (read_simulation_file(*set, copy.file().c_str(), "bench", kBenchRead) !=
            LoadStatus::kLoaded)
            state.SkipWithError("first load failed");
        release(*set);
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (cold) copy.remove_caches();
        sim::SubstituteHost::instance().reset_record();
        auto set = std::make_unique<ModelSet>();
        state.ResumeTiming();
        const LoadStatus r = read_simulation_file(*set, copy.file().c_str(), "bench", kBenchRead);
        state.PauseTiming();
        if (r != LoadStatus::kLoaded) state.SkipWithError("load failed");
        release(*set);
        state.ResumeTiming();
    }
    report_set_memory(state, copy.file());
}

void BM_ColdLoad(benchmark::State& state) { time_loads(state, true); }
void BM_WarmLoad(benchmark::State& state) { time_loads(state, false); }

// Cold and warm loads in turn, timed by the clock of this process; the
// counter cold_over_warm is how many times faster the warm load is.
void BM_ColdOverWarm(benchmark::State& state) {
    const ExampleCopy copy("fet_full.sim");
    using Clock = std::chrono::steady_clock;
    auto timed_load = [&]() {
        sim::SubstituteHost::instance().reset_record();
        auto set = std::make_unique<ModelSet>();
        const auto start = Clock::now();
        const LoadStatus r = read_simulation_file(*set, copy.file().c_str(), "bench", kBenchRead);
        const std::chrono::duration<double> took = Clock::now() - start;
        if (r != LoadStatus::kLoaded) state.SkipWithError("load failed");
        release(*set);
        return took.count();
    };
    double cold = 0.0, warm = 0.0;
    for (auto _ : state) {
        copy.remove_caches();
        cold += timed_load();
        warm += timed_load();
    }
    state.counters["cold_ms"] = 1e3 * cold / state.iterations();
    state.counters["warm_ms"] = 1e3 * warm / state.iterations();
    state.counters["cold_over_warm"] = warm > 0.0 ? cold / warm : 0.0;
}

}  // namespace

BENCHMARK(BM_ColdOverWarm)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ColdLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmLoad)->Unit(benchmark::kMillisecond);
