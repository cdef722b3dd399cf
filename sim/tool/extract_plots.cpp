/*
 * Plots an extraction through bench::render_plot after checking once that gnuplot is available.
 * Per-bias values, namely each intrinsic element and then the worst magnitude and phase residual,
 * go through over_bias, which draws one curve per Vd against Vg. measured_against_modelled then
 * overlays measured |S11| and |S21| with those of the fitted elements inside the extracted shell
 * at three biases of the grid. A failed plot is reported on standard error, and the other plots
 * still run.
 */
#include "tool/extract_plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <tuple>

#include "bench/plot.h"

namespace sim::tool {

namespace {

// e.g. label("Vd", 2.5) gives "Vd = 2.5 V".
std::string label(const char* name, double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%s = %g V", name, v);
    return text;
}

void render(const std::string& dir, const bench::PlotSpec& spec) {
    const bench::PlotResult r = bench::render_plot(dir, spec);
    // A failed plot is only reported, so later plots are still tried.
    if (!r.ok) std::cerr << "velka-sim: plot " << spec.name << ": " << r.message << "\n";
}

// One curve per Vd against Vg of a per-bias value.
template <typename Value>
bench::PlotSpec over_bias(const extract::ExtractionResult& r, const std::string& name,
                          const std::string& title, const std::string& y_label, Value value) {
    bench::PlotSpec spec{name, title, "Vg (V)", y_label, {}, false};
    for (std::size_t j = 0; j < r.vd_axis.size(); ++j) {
        bench::PlotSeries s{label("Vd", r.vd_axis[j]), {}, {}};
        for (std::size_t i = 0; i < r.vg_axis.size(); ++i) {
            // Biases are stored Vg-major with Vd varying fastest. With three Vd values, Vg index 2
            // and Vd index 1 lie at 2 * 3 + 1 = 7.
            const extract::BiasResult& b = r.biases[i * r.vd_axis.size() + j];
            s.x.push_back(b.vg);
            s.y.push_back(value(b));
        }
        spec.series.push_back(std::move(s));
    }
    return spec;
}

// The magnitude in dB, 20 log10 |z|: a magnitude of 0.1 gives -20 dB.
double db(const extract::Complex& z) { return 20.0 * std::log10(std::abs(z)); }

// |S11| and |S21| measured and of the fitted elements in the shell at the
// first, middle and last bias of the grid.
void measured_against_modelled(const std::string& dir, const extract::ExtractionInputs& in,
                               const extract::ExtractionResult& r) {
    // One extrinsic shell serves every bias; only the intrinsic fit differs from bias to bias.
    const extract::Extrinsics shell = r.extrinsic.values();
    const std::size_t n = r.biases.size();
    for (const auto& [row, col, name] : {std::tuple{0, 0, "s11"}, std::tuple{1, 0, "s21"}}) {
        bench::PlotSpec spec{std::string("extract_measured_modelled_") + name,
                             std::string("|") + (row == 0 ? "S11" : "S21") +
                                 "| measured and of the extracted elements",
                             "f (GHz)", "dB", {}, false};
        // These are the first, middle and last stored biases. With 5 biases they are 0, 2 and 4.
        // With one bias, the same bias is drawn three times.
        for (const std::size_t k : {std::size_t{0}, n / 2, n - 1}) {
            const extract::BiasResult& b = r.biases[k];
            // The measured set is found by Vg and Vd within 1e-6 V. A bias with no matching set is
            // left out of this plot.
            const auto set = std::find_if(in.hot.begin(), in.hot.end(), [&](const extract::BiasSet& s) {
                return std::fabs(s.vg - b.vg) < 1e-6 && std::fabs(s.vd - b.vd) < 1e-6;
            });
            if (set == in.hot.end()) continue;
            char bias[64];
            std::snprintf(bias, sizeof bias, "Vg %g V, Vd %g V", b.vg, b.vd);
            bench::PlotSeries measured{std::string(bias) + " measured", {}, {}};
            measured.points_only = true;  // the model's line runs through them
            bench::PlotSeries modelled{std::string(bias) + " model", {}, {}};
            for (std::size_t i = 0; i < set->data.freq_hz.size(); ++i) {
                const double f = set->data.freq_hz[i];
                // The model is computed at each measured frequency with the set's own z0, so both
                // curves share the same x values.
                const extract::Matrix2c model = extract::s_from_intrinsic_y(
                    extract::intrinsic_y(b.fit.value, f), f, set->data.z0, shell);
                measured.x.push_back(f * 1e-9);
                measured.y.push_back(db(set->data.s[i](row, col)));
                modelled.x.push_back(f * 1e-9);
                modelled.y.push_back(db(model(row, col)));
            }
            spec.series.push_back(std::move(measured));
            spec.series.push_back(std::move(modelled));
        }
        render(dir, spec);
    }
}

}  // namespace

void plot_extraction(const std::string& dir, const extract::ExtractionInputs& inputs,
                     const extract::ExtractionResult& result) {
    std::string why;
    if (!bench::gnuplot_available(&why)) {
        std::cerr << "velka-sim: no plots: " << why
                  << " (install gnuplot-nox; the extraction is unaffected)\n";
        return;
    }
    // Without the delay branch the loop stops before index kTauif, leaving that element out of the
    // plots.
    const int elements = result.with_delay_branch ? extract::kIntrinsicCount : extract::kTauif;
    for (int q = 0; q < elements; ++q) {
        const extract::IntrinsicName& n = extract::kIntrinsicNames[static_cast<std::size_t>(q)];
        render(dir, over_bias(result, std::string("extract_") + n.name,
                              std::string(n.name) + " extracted at each measured bias",
                              std::string(n.name) + " (" + n.unit + ")",
                              [&](const extract::BiasResult& b) {
                                  return b.fit.value[static_cast<std::size_t>(q)] * n.per_si;
                              }));
    }
    render(dir, over_bias(result, "extract_residual_db",
                          "Largest |S| residual of the fitted elements over the band", "dB",
                          [](const extract::BiasResult& b) { return b.fit.worst_db; }));
    render(dir, over_bias(result, "extract_residual_deg",
                          "Largest S phase residual of the fitted elements over the band", "deg",
                          [](const extract::BiasResult& b) { return b.fit.worst_deg; }));
    measured_against_modelled(dir, inputs, result);
}

}  // namespace sim::tool
