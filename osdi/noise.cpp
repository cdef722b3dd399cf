// Noise: the plugin's noise callback at the operating point of the last
// evaluation, its correlation matrix split into the descriptor's
// two-terminal sources.
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>

#include "osdi/entry_points.h"
#include "osdi/host_bridge.h"
#include "osdi/noise_sources.h"

namespace velka_osdi {
namespace {

// The plugin's densities are in units of 4 k T0 per hertz, T0 = 290 K.
constexpr double kBoltzmann = 1.380622e-23;
constexpr double kNoiseUnit = 4.0 * kBoltzmann * 290.0;

struct SourceNames {
    std::string text[kNoiseSources];
};

NoiseSourceTable make_sources(SourceNames& names) {
    NoiseSourceTable t{};
    int k = 0;
    for (int a = 0; a < kPluginNodes; ++a) {
        names.text[k] = "n_" + std::to_string(a);
        t.source[k] = OsdiNoiseSource{names.text[k].c_str(), {static_cast<std::uint32_t>(a), osdi::kNone}};
        ++k;
        for (int b = a + 1; b < kPluginNodes; ++b) {
            names.text[k] = "n_" + std::to_string(a) + "_" + std::to_string(b);
            t.source[k] = OsdiNoiseSource{names.text[k].c_str(),
                                          {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)}};
            ++k;
        }
    }
    return t;
}

SourceNames g_source_names;

}  // namespace

const NoiseSourceTable kNoiseSourceTable = make_sources(g_source_names);

int noise_source_index(int a, int b) {
    if (b >= 0 && b < a) std::swap(a, b);
    if (a < 0 || a >= kPluginNodes || b >= kPluginNodes) return -1;
    // Sources of node a start after those of nodes 0..a-1 (n - k sources each).
    const int start = a * kPluginNodes - a * (a - 1) / 2;
    return b < 0 ? start : start + (b - a);
}

void load_noise(void* inst_, void*, double freq, double* noise_dens, double* ln_noise_dens) {
    InstanceData& inst = *static_cast<InstanceData*>(inst_);
    for (int k = 0; k < kNoiseSources; ++k) {
        noise_dens[k] = 0.0;
        if (ln_noise_dens) ln_noise_dens[k] = -INFINITY;
    }
    if (!inst.ready) return;
    const std::lock_guard<std::mutex> lock(plugin_mutex());
    static LinearStamps stamps;
    stamps.count = 0;
    stamps.overflow = false;
    StampTarget target;
    target.noise = &stamps;
    double voltages[kUnknowns];
    for (int u = 0; u < kPluginNodes; ++u) voltages[u] = inst.voltages[u];
    {
        const TargetScope scope(target);
        if (!element_definition()->nonlinear->noise(&inst.record, voltages, 2.0 * std::numbers::pi * freq)) return;
    }
    // Two-terminal sources: the diagonal entries carry each source; an
    // off-diagonal entry -S between a and b moves S from the two grounded
    // sources of a and b to the source between them.
    double to_ground[kPluginNodes] = {};
    for (int i = 0; i < stamps.count; ++i) {
        const LinearStamp& s = stamps.stamp[i];
        if (s.row < 0 || s.row >= kPluginNodes || s.col < 0 || s.col >= kPluginNodes) continue;
        if (s.row == s.col) {
            to_ground[s.row] += s.value.real();
        } else if (s.row < s.col) {
            const double density = -s.value.real();
            noise_dens[noise_source_index(s.row, s.col)] += density * kNoiseUnit;
            to_ground[s.row] -= density;
            to_ground[s.col] -= density;
        }
    }
    for (int a = 0; a < kPluginNodes; ++a) noise_dens[noise_source_index(a, -1)] += to_ground[a] * kNoiseUnit;
    if (ln_noise_dens)
        for (int k = 0; k < kNoiseSources; ++k)
            ln_noise_dens[k] = noise_dens[k] > 0.0 ? std::log(noise_dens[k]) : -INFINITY;
}

}  // namespace velka_osdi
