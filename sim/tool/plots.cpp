/*
 * Draws gnuplot plots of DC sweeps and S-parameter sweeps into a directory. plot_dc_sweep groups
 * the solved points into curve families keyed by one terminal voltage, decides from the point
 * counts which voltage was swept, and renders the output, conductance, temperature, transfer,
 * transconductance and capacitance plots that fit. plot_sp_sweep renders |S| in dB, a Smith chart
 * of S11 and S22 with frequency markers, |h21|, U and MSG/MAG with fT and fmax in the title, and
 * NFmin when the sweep carries noise. Both return at once when gnuplot_ready fails; a failed plot
 * is reported on standard error and the remaining plots are still drawn.
 */
#include "tool/plots.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>

#include "bench/plot.h"

namespace sim::tool {

namespace {

// Caps the curves drawn in one family at bench::kDistinctCurveColours.
constexpr std::size_t kMostCurves = bench::kDistinctCurveColours;

// Curve legend text, e.g. label("Vg", -0.5) gives "Vg = -0.5 V"; a longer result is cut at 47
// characters by snprintf.
std::string label(const char* name, double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s = %g V", name, v);
    return buf;
}

// Points grouped into curves by one voltage, the other on the x axis.
using Curves = std::map<double, std::vector<const bench::DcPoint*>>;

// Unsolved points are dropped. The map orders the keys ascending by exact double value, and it
// holds pointers into sweep.points, so the sweep must outlive the returned Curves.
Curves group_by(const bench::DcSweep& sweep, bool by_vg) {
    Curves curves;
    for (const bench::DcPoint& p : sweep.points)
        if (p.solved) curves[by_vg ? p.vg : p.vd].push_back(&p);
    return curves;
}

// At most kMostCurves curves, evenly spaced over the family.
std::vector<double> chosen_keys(const Curves& curves) {
    std::vector<double> keys;
    for (const auto& [k, _] : curves) keys.push_back(k);
    return evenly_thinned(keys, kMostCurves);
}

using Quantity = std::function<double(const bench::DcPoint&)>;

// One series per kept key. A point with extrapolation notes is also copied into spec.extrapolated,
// so it shows up both in its curve and in that separate set; curves.at cannot throw, because every
// key comes from curves itself.
bench::PlotSpec family(const std::string& name, const std::string& title, const Curves& curves,
                       bool x_is_vd, const std::string& y_label, const Quantity& y) {
    bench::PlotSpec spec{name, title, x_is_vd ? "Vd (V)" : "Vg (V)", y_label, {}, false};
    for (const double key : chosen_keys(curves)) {
        bench::PlotSeries s{label(x_is_vd ? "Vg" : "Vd", key), {}, {}};
        for (const bench::DcPoint* p : curves.at(key)) {
            s.x.push_back(x_is_vd ? p->vd : p->vg);
            s.y.push_back(y(*p));
            if (!p->extrapolated.empty()) {
                spec.extrapolated.x.push_back(s.x.back());
                spec.extrapolated.y.push_back(s.y.back());
            }
        }
        spec.series.push_back(std::move(s));
    }
    return spec;
}

// Reports a failed render on standard error and returns whether it succeeded; callers ignore the
// result, so one failure never stops the other plots.
bool render(const std::string& dir, const bench::PlotSpec& spec) {
    const bench::PlotResult r = bench::render_plot(dir, spec);
    if (!r.ok) std::cerr << "velka-sim: plot " << spec.name << ": " << r.message << "\n";
    return r.ok;
}

// The reason gnuplot is missing comes from bench::gnuplot_available; it is printed once per plot
// call, and the caller skips all plotting.
bool gnuplot_ready() {
    std::string why;
    if (bench::gnuplot_available(&why)) return true;
    std::cerr << "velka-sim: no plots: " << why
              << " (install gnuplot-nox; the analysis results are unaffected)\n";
    return false;
}

constexpr std::size_t kSmithMarkers = 5;

// Up to `most` indices of `count` points, evenly spaced, first and last included.
std::vector<std::size_t> marker_indices(std::size_t count, std::size_t most) {
    std::vector<std::size_t> out;
    if (count == 0) return out;
    const std::size_t n = std::min(count, most);
    // Integer division spreads the picks: count 11, most 5 gives n 5 and indices k*10/4, that is
    // 0, 2, 5, 7, 10; count 3 gives 0, 1, 2.
    for (std::size_t k = 0; k < n; ++k) out.push_back(n == 1 ? 0 : k * (count - 1) / (n - 1));
    return out;
}

double milli(double v) { return 1e3 * v; }
double femto(double v) { return 1e15 * v; }

}  // namespace

// Keys are returned unchanged when they already fit or when most is below 2, since the stride
// formula divides by most - 1.
std::vector<double> evenly_thinned(const std::vector<double>& keys, std::size_t most) {
    if (keys.size() <= most || most < 2) return keys;
    // The smallest stride that leaves at most `most` curves, from the first.
    const std::size_t stride = (keys.size() - 1 + most - 2) / (most - 1);
    std::vector<double> chosen;
    for (std::size_t i = 0; i < keys.size(); i += stride) chosen.push_back(keys[i]);
    return chosen;
}

bool family_fits(std::size_t along, std::size_t across) {
    // With equal counts on both axes, both families fit, and a single point on an axis never makes
    // a family.
    return along >= 2 && (along >= kLeastPointsOfACurve || along >= across);
}

void plot_dc_sweep(const std::string& dir, const bench::DcSweep& sweep) {
    if (!gnuplot_ready()) return;
    const Curves by_vg = group_by(sweep, true);
    const Curves by_vd = group_by(sweep, false);
    // A family along an axis only when that axis makes curves: enough
    // points, or more than the other axis (a transfer sweep at five drain
    // voltages draws no output family).
    const std::size_t vd_points = by_vd.size(), vg_points = by_vg.size();
    const bool vd_swept = family_fits(vd_points, vg_points);
    const bool vg_swept = family_fits(vg_points, vd_points);
    if (vd_swept) {
        render(dir, family("output_family", "Output characteristics", by_vg, true, "Id (mA)",
                           [](const bench::DcPoint& p) { return milli(p.op.solution.id); }));
        render(dir, family("gds", "Output conductance", by_vg, true, "gds (mS)",
                           [](const bench::DcPoint& p) { return milli(p.op.elements.gds); }));
        render(dir, family("channel_temperature", "Channel temperature", by_vg, true,
                           "T channel (degC)",
                           [](const bench::DcPoint& p) { return p.op.channel_temperature_c; }));
    }
    if (vg_swept) {
        render(dir, family("transfer_family", "Transfer characteristics", by_vd, false,
                           "Id (mA)", [](const bench::DcPoint& p) { return milli(p.op.solution.id); }));
        render(dir, family("gm", "Transconductance", by_vd, false, "gm (mS)",
                           [](const bench::DcPoint& p) { return milli(p.op.elements.gm); }));
    }
    // The three capacitances along the swept voltage at the last value of the other.
    const bool x_is_vd = vd_swept && !vg_swept;
    // When both voltages fit, the capacitances run along Vg at the highest Vd; when only Vd fits,
    // they run along Vd at the highest Vg. rbegin gives the largest key because the map is sorted.
    const Curves& curves = x_is_vd ? by_vg : by_vd;
    if (!curves.empty() && (vd_swept || vg_swept)) {
        const auto& [key, points] = *curves.rbegin();
        bench::PlotSpec spec{"capacitances",
                             "Capacitances at " + label(x_is_vd ? "Vg" : "Vd", key),
                             x_is_vd ? "Vd (V)" : "Vg (V)", "C (fF)", {}, false};
        // Pointers to members let one loop draw all three capacitances from the same points.
        const std::pair<const char*, double bench::IntrinsicElements::*> caps[] = {
            {"Cgs", &bench::IntrinsicElements::cgs},
            {"Cgd", &bench::IntrinsicElements::cgd},
            {"Cds", &bench::IntrinsicElements::cds}};
        for (const auto& [name, member] : caps) {
            bench::PlotSeries s{name, {}, {}};
            for (const bench::DcPoint* p : points) {
                s.x.push_back(x_is_vd ? p->vd : p->vg);
                // Scales farads to femtofarads to match the "C (fF)" axis label.
                s.y.push_back(femto(p->op.elements.*member));
                if (!p->extrapolated.empty()) {
                    spec.extrapolated.x.push_back(s.x.back());
                    spec.extrapolated.y.push_back(s.y.back());
                }
            }
            spec.series.push_back(std::move(s));
        }
        render(dir, spec);
    }
}

void plot_sp_sweep(const std::string& dir, const std::vector<bench::SpPoint>& points,
                   const bench::TransitFrequencies& transit, const std::string& bias_label) {
    if (!gnuplot_ready() || points.empty()) return;
    // A zero magnitude gives log10(0), which is negative infinity in the plotted data.
    const auto db = [](const bench::Complex& z) {
        return 20.0 * std::log10(static_cast<double>(std::abs(z)));
    };
    std::vector<double> f_ghz;
    for (const bench::SpPoint& p : points) f_ghz.push_back(p.freq_hz * 1e-9);
    bench::PlotSpec s_db{"s_parameters_db", "|S| at " + bias_label, "f (GHz)", "|S| (dB)", {}, false};
    // Indexed like p.s(i, j) with zero-based ports, so names[1][0] is S21.
    const char* names[2][2] = {{"S11", "S12"}, {"S21", "S22"}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            bench::PlotSeries series{names[i][j], f_ghz, {}};
            for (const bench::SpPoint& p : points) series.y.push_back(db(p.s(i, j)));
            s_db.series.push_back(std::move(series));
        }
    render(dir, s_db);

    std::vector<bench::SmithSeries> smith{{"S11", {}}, {"S22", {}}};
    for (const bench::SpPoint& p : points) {
        smith[0].gamma.emplace_back(static_cast<double>(p.s(0, 0).real()),
                                    static_cast<double>(p.s(0, 0).imag()));
        smith[1].gamma.emplace_back(static_cast<double>(p.s(1, 1).real()),
                                    static_cast<double>(p.s(1, 1).imag()));
    }
    // Frequency markers on both curves: the first and last frequency and up
    // to three between, evenly spaced over the sweep.
    for (const std::size_t i : marker_indices(points.size(), kSmithMarkers)) {
        char text[32];
        // Frequencies print with %g in GHz, e.g. 2.5e9 Hz becomes "2.5 GHz".
        std::snprintf(text, sizeof text, "%g GHz", points[i].freq_hz * 1e-9);
        // Each marker stores the point index and its text, so both curves are marked at the same
        // frequencies.
        for (bench::SmithSeries& s : smith) s.markers.emplace_back(i, text);
    }
    const bench::PlotResult r =
        bench::render_smith_chart(dir, "smith_s11_s22", "S11 and S22 at " + bias_label, smith);
    if (!r.ok) std::cerr << "velka-sim: plot smith_s11_s22: " << r.message << "\n";

    char title[160];
    // The title buffer is 160 characters, so a long bias label is cut off by snprintf.
    std::snprintf(title, sizeof title, "|h21| and U at %s: fT = %.3g GHz, fmax = %.3g GHz",
                  bias_label.c_str(), transit.ft_hz * 1e-9, transit.fmax_hz * 1e-9);
    bench::PlotSpec gains{"ft_fmax", title, "f (GHz)", "gain (dB)", {}, true};
    bench::PlotSeries h21{"|h21|", f_ghz, {}}, u{"U", f_ghz, {}}, msg{"MSG/MAG", f_ghz, {}};
    for (const bench::SpPoint& p : points) {
        h21.y.push_back(p.gains.h21_db);
        // Infinite values of U or MSG/MAG are replaced by NaN, so the series carries no
        // infinities; NaN values stay NaN.
        u.y.push_back(std::isfinite(p.gains.mason_u_db) ? p.gains.mason_u_db : std::nan(""));
        msg.y.push_back(std::isfinite(p.gains.msg_mag_db) ? p.gains.msg_mag_db : std::nan(""));
    }
    gains.series = {h21, u, msg};
    render(dir, gains);

    // Only the first point is checked, and its has_noise flag decides for the whole sweep.
    if (points.front().has_noise) {
        bench::PlotSpec nf{"nfmin", "Minimum noise figure at " + bias_label, "f (GHz)",
                           "NFmin (dB)", {}, false};
        bench::PlotSeries series{"NFmin", f_ghz, {}};
        for (const bench::SpPoint& p : points) series.y.push_back(p.noise.nf_min_db);
        nf.series.push_back(std::move(series));
        render(dir, nf);
    }
}

}  // namespace sim::tool
