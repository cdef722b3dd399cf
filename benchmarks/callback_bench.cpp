// Per-call cost of the analysis callbacks on the bundled full example, seen
// from the host: the plugin is loaded with dlopen and called through its
// element definition, against a stub that makes the same 462 host calls with
// zeros. While timing, the host's stamp functions are plain array writes (a
// stamp target, as the bench's solvers install), so the difference to the
// stub is the plugin's own share.
//
// Every benchmark also reports the heap calls (malloc, calloc, realloc, and
// so operator new) made by 200 calls of its callback after set-up: malloc is
// wrapped for the whole program, and the plugin's allocations reach the
// wrapper through the ordinary symbol lookup of the dynamic loader.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "heap_counting.h"
#include "substitute_host.h"

namespace {

// The full example carries the bias table with its temperature and scaling
// data (Simtype 1 and 2); the sections example adds the smoothed splines and
// the ready-made series (Simtype 3 and 4); the function file serves Simtype 0.
constexpr const char* kFullExample = "fet_full.sim";
constexpr const char* kSectionsExample = "fet_sections.sim";
constexpr const char* kFunctionExample = "fet_functions.fcf";

// ---------------------------------------------------------------------------
// The plugin, its instances and their data files
// ---------------------------------------------------------------------------

struct Bench {
    std::unique_ptr<sim::LoadedPlugin> plugin;
    std::filesystem::path folder;
    std::string full_example;
    std::string sections_example;
    std::string function_example;

    Bench() {
        plugin = sim::load_plugin(VELKA_PLUGIN_FILE);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velka-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        full_example = copy(kFullExample);
        sections_example = copy(kSectionsExample);
        function_example = copy(kFunctionExample);
    }
    ~Bench() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string copy(const char* name) const {
        const auto target = folder / name;
        std::filesystem::copy_file(std::string(VELKA_EXAMPLES_DIR) + "/" + name, target,
                                   std::filesystem::copy_options::overwrite_existing);
        return target.string();
    }
    const HostElementDef& def() const { return *plugin->definition; }
};

Bench& bench() {
    static Bench b;
    return b;
}

// A saturated interior bias: Vgs = -0.3 V, Vds = 3 V at the intrinsic nodes,
// a warm channel and small sense voltages, so that every branch works.
void bias(double* v) {
    for (int k = 0; k < 21; ++k) v[k] = 0.0;
    v[0] = 45.0;
    v[1] = 25.0;
    v[2] = -0.32;
    v[3] = 3.1;
    v[5] = -0.28;
    v[6] = 3.0;
    v[7] = 0.02;
    v[8] = -0.31;
    v[9] = 3.05;
    v[10] = -0.1;
    v[11] = 1e-3;
    v[12] = -5e-4;
    v[13] = 2e-4;
    v[14] = 2.5;
    v[15] = 1.0;
    v[16] = 0.02;
    v[17] = 0.01;
    v[18] = -0.28;
    v[19] = -0.28;
    v[20] = 3.0;
}

const std::string& data_file(const Bench& b, int simtype) {
    if (simtype == 0) return b.function_example;
    if (simtype >= 3) return b.sections_example;
    return b.full_example;
}

// Sets up an instance (outside the timing) and switches the host to quiet
// mode: no recording, and no first-iteration answer that would re-run set-up.
class Session {
public:
    explicit Session(int simtype) : inst_("T1") {
        Bench& b = bench();
        inst_.set_file(data_file(b, simtype));
        inst_.set("Simtype", simtype);
        inst_.set("Use_tauif", 1);
        inst_.set("Use_Rgd", 1);
        inst_.set("Use_Rd", 1);
        bias(v_);
        sim::SubstituteHost& host = sim::SubstituteHost::instance();
        host.reset_record();
        host.first_iteration_answer = 1;
        ok_ = b.plugin->ok() && sim::call_pre(b.def(), inst_) == 1;
        host.first_iteration_answer = 0;
        host.first_frequency_answer = 0;
        host.record_calls = false;
        target_.n = 21;
        target_.in_column_order();
        target_.current = i_.data();
        target_.charge = q_.data();
        target_.g = g_.data();
        target_.c = c_.data();
        target_.y = y_.data();
        target_.noise = noise_.data();
        scope_ = std::make_unique<sim::StampScope>(&target_);
    }
    ~Session() {
        scope_.reset();
        sim::SubstituteHost& host = sim::SubstituteHost::instance();
        host.record_calls = true;
        host.first_iteration_answer = 1;
        sim::call_post(bench().def(), inst_);
        host.reset_record();
    }
    bool ok() const { return ok_; }
    sim::Instance& inst() { return inst_; }
    double* v() { return v_; }

private:
    sim::Instance inst_;
    double v_[21];
    bool ok_ = false;
    // Where the stamps go while timing.
    std::array<double, 21> i_{}, q_{};
    std::array<double, 441> g_{}, c_{};
    std::array<std::complex<long double>, 441> y_{}, noise_{};
    sim::StampTarget target_;
    std::unique_ptr<sim::StampScope> scope_;
};

// Heap calls of 200 callback calls, counted before the timing starts (the
// benchmark loop itself may allocate for its own bookkeeping), then the timed
// calls.
constexpr int kCountedCalls = 200;

template <typename Call>
void timed_loop(benchmark::State& state, Call call) {
    // One call first: the substitute host files each function name it meets
    // for the first time, which is the host's allocation, not the device's.
    int failures = call() == 0;
    g_heap_calls = 0;
    g_counting = true;
    for (int k = 0; k < kCountedCalls; ++k) failures += call() == 0;
    g_counting = false;
    state.counters["heap_calls_in_200_calls"] = static_cast<double>(g_heap_calls);
    for (auto _ : state) failures += call() == 0;
    if (failures) state.SkipWithError("a callback reported failure");
}

// ---------------------------------------------------------------------------
// The stub: 21 node entries and 441 derivatives of zeros, as harmonic balance
// hands them over.
// ---------------------------------------------------------------------------

int stub_callback(HostInstance* inst, double*) {
    for (int k = 0; k < 21; ++k)
        if (add_nl_iq(inst, k, 0.0, 0.0) == 0) return 0;
    for (int r = 0; r < 21; ++r)
        for (int c = 0; c < 21; ++c)
            if (add_nl_gc(inst, r, c, 0.0, 0.0) == 0) return 0;
    return 1;
}

void BM_StubCallback(benchmark::State& state) {
    Session s(1);
    timed_loop(state, [&] { return stub_callback(s.inst().get(), s.v()); });
}
BENCHMARK(BM_StubCallback);

void BM_HarmonicBalance(benchmark::State& state) {
    const int simtype = static_cast<int>(state.range(0));
    Session s(simtype);
    if (!s.ok()) return state.SkipWithError("set-up failed");
    const HostElementDef& def = bench().def();
    timed_loop(state, [&] { return sim::call_harmonic_balance(def, s.inst(), s.v()); });
}
BENCHMARK(BM_HarmonicBalance)->DenseRange(0, 4);

void BM_Transient(benchmark::State& state) {
    const int simtype = static_cast<int>(state.range(0));
    Session s(simtype);
    if (!s.ok()) return state.SkipWithError("set-up failed");
    const HostElementDef& def = bench().def();
    timed_loop(state, [&] { return sim::call_transient(def, s.inst(), s.v()); });
}
BENCHMARK(BM_Transient)->DenseRange(0, 4);

void BM_Ac(benchmark::State& state) {
    const int simtype = static_cast<int>(state.range(0));
    Session s(simtype);
    if (!s.ok()) return state.SkipWithError("set-up failed");
    const HostElementDef& def = bench().def();
    timed_loop(state, [&] { return sim::call_ac(def, s.inst(), s.v(), 6.283185307179586e10); });
}
BENCHMARK(BM_Ac)->Arg(1)->Arg(2);

void BM_Noise(benchmark::State& state) {
    const int simtype = static_cast<int>(state.range(0));
    Session s(simtype);
    if (!s.ok()) return state.SkipWithError("set-up failed");
    const HostElementDef& def = bench().def();
    timed_loop(state, [&] { return sim::call_noise(def, s.inst(), s.v(), 6.283185307179586e10); });
}
BENCHMARK(BM_Noise)->Arg(1)->Arg(2);

}  // namespace

// The suite's main() lives in one file of its own; this one only registers.
