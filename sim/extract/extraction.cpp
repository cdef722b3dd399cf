#include "extract/extraction.h"

#include <algorithm>
#include <cmath>

namespace sim::extract {

const std::array<TableColumnName, kTableColumns> kTableColumnNames{{
    {"Cgs", "fF"},
    {"Cgd", "fF"},
    {"Cds", "fF"},
    {"Ri", "ohm"},
    {"Ids", "mA"},
    {"G", "mS"},
    {"Rgd", "ohm"},
    {"Tauif", "ps"},
}};

namespace {

constexpr double kMilli = 1e3;
constexpr double kFemto = 1e15;

// Inputs fit for the work: a full hot grid, shared frequencies and one
// reference impedance over every set, passive cold sets.
bool check_inputs(ExtractionInputs& in, ExtractionResult& out, std::string& error) {
    if (in.hot.empty()) {
        error = "no hot biases to extract";
        return false;
    }
    if (!check_rectangular_grid(in.hot, out.vg_axis, out.vd_axis, error)) return false;
    if (out.vg_axis.size() < 2 || out.vd_axis.size() < 2) {
        error = in.hot.front().manifest + ": the hot biases need at least two Vg and two Vd values";
        return false;
    }
    std::vector<BiasSet*> all;
    for (BiasSet& s : in.hot) all.push_back(&s);
    for (BiasSet& s : in.cold.pinched) all.push_back(&s);
    for (BiasSet& s : in.cold.forward) all.push_back(&s);
    if (!align_frequencies(all, error)) return false;
    for (const BiasSet& s : in.cold.pinched)
        if (!check_passive(s, error)) return false;
    for (const BiasSet& s : in.cold.forward)
        if (!check_passive(s, error)) return false;
    const SweepData& first = in.hot.front().data;
    out.frequencies = first.freq_hz.size();
    out.f_low = first.freq_hz.front();
    out.f_high = first.freq_hz.back();
    return true;
}

// The I-V table as a terminal grid with its currents (A) as fields.
struct IvGrid {
    TerminalGrid grid;
    std::vector<double> id, ig;
};

bool build_iv_grid(const ExtractionInputs& in, IvGrid& out, std::string& error) {
    std::vector<BiasSet> as_sets;
    for (const IvPoint& p : in.iv) {
        BiasSet s;
        s.vg = p.vg;
        s.vd = p.vd;
        s.manifest = in.iv_file;
        as_sets.push_back(s);
    }
    if (as_sets.empty()) {
        error = in.iv_file + ": no I-V points";
        return false;
    }
    if (!check_rectangular_grid(as_sets, out.grid.vg, out.grid.vd, error)) return false;
    if (out.grid.vg.size() < 2 || out.grid.vd.size() < 2) {
        error = in.iv_file + ": the I-V table needs at least two Vg and two Vd values";
        return false;
    }
    const std::size_t n = out.grid.vg.size() * out.grid.vd.size();
    out.id.assign(n, 0.0);
    out.ig.assign(n, 0.0);
    for (std::size_t i = 0; i < out.grid.vg.size(); ++i)
        for (std::size_t j = 0; j < out.grid.vd.size(); ++j) {
            IvPoint p;
            iv_at(in.iv, out.grid.vg[i], out.grid.vd[j], p);
            out.id[out.grid.index(i, j)] = p.id;
            out.ig[out.grid.index(i, j)] = p.ig;
        }
    return true;
}

// Intrinsic bias from the terminal bias and the DC currents.
void intrinsic_bias(double vg, double vd, double id, double ig, const Extrinsics& e, double& vgs,
                    double& vds) {
    const double source_drop = (id + ig) * e.rs;
    vgs = vg - ig * e.rg - source_drop;
    vds = vd - id * e.rd - source_drop;
}

bool forward_gate_currents(ExtractionInputs& in, std::string& error) {
    in.cold.forward_ig.clear();
    in.cold.forward_id.clear();
    for (const BiasSet& s : in.cold.forward) {
        IvPoint p;
        if (!iv_at(in.cold_iv, s.vg, s.vd, p) && !iv_at(in.iv, s.vg, s.vd, p)) {
            error = s.manifest + ":" + std::to_string(s.line) + ": the forward-gate set at " +
                    bias_text(s.vg, s.vd) + " has no gate current in the I-V tables";
            return false;
        }
        in.cold.forward_ig.push_back(p.ig);
        in.cold.forward_id.push_back(p.id);
    }
    return true;
}

bool extract_biases(const ExtractionInputs& in, const IvGrid& iv, bool with_delay_branch,
                    ExtractionResult& out, std::string& error) {
    const Extrinsics e = out.extrinsic.values();
    const TerminalGrid& g = iv.grid;
    for (std::size_t i = 0; i < out.vg_axis.size(); ++i)
        for (std::size_t j = 0; j < out.vd_axis.size(); ++j) {
            const auto set = std::find_if(in.hot.begin(), in.hot.end(), [&](const BiasSet& s) {
                return std::fabs(s.vg - out.vg_axis[i]) <= 1e-6 &&
                       std::fabs(s.vd - out.vd_axis[j]) <= 1e-6;
            });
            BiasResult b;
            b.vg = set->vg;
            b.vd = set->vd;
            if (b.vg < g.vg.front() - 1e-6 || b.vg > g.vg.back() + 1e-6 ||
                b.vd < g.vd.front() - 1e-6 || b.vd > g.vd.back() + 1e-6) {
                error = set->manifest + ":" + std::to_string(set->line) + ": the bias " +
                        bias_text(b.vg, b.vd) + " lies outside the I-V table " + in.iv_file;
                return false;
            }
            b.id = g.at(iv.id, b.vg, b.vd);
            b.ig = g.at(iv.ig, b.vg, b.vd);
            intrinsic_bias(b.vg, b.vd, b.id, b.ig, e, b.vgs, b.vds);
            b.fit = fit_intrinsic(set->data, e, with_delay_branch);
            for (const double v : b.fit.value)
                if (!std::isfinite(v)) {
                    error = set->manifest + ":" + std::to_string(set->line) +
                            ": the intrinsic elements at " + bias_text(b.vg, b.vd) +
                            " are not finite (is the extrinsic shell right?)";
                    return false;
                }
            out.biases.push_back(b);
        }
    return true;
}

// One delay for the device: the mean of the biases' delays weighted by
// gm^2 (the delay is read from the phase of gm, so it is sharpest where gm
// is large).
void device_delay(ExtractionResult& out) {
    double sw = 0.0, swx = 0.0;
    for (const BiasResult& b : out.biases) {
        const double w = b.fit.value[kGm] * b.fit.value[kGm];
        sw += w;
        swx += w * b.fit.value[kTau];
    }
    out.tau = sw > 0.0 ? swx / sw : 0.0;
    double var = 0.0;
    for (const BiasResult& b : out.biases) {
        const double d = b.fit.value[kTau] - out.tau;
        var += b.fit.value[kGm] * b.fit.value[kGm] * d * d;
    }
    out.tau_spread = sw > 0.0 ? std::sqrt(var / sw) : 0.0;
}

// The dispersion branch (G in series with Cdis, drain to source) seen over
// the band: what the intrinsic output conductance has beyond the DC slope,
// r(w) = Re(Y22 + Y12) - gds_dc = G·(wCdis)^2 / (G^2 + (wCdis)^2), rises
// with frequency when the branch's corner G/(2·pi·Cdis) lies in or near the
// band; then 1/r = 1/G + (G/Cdis^2)/w^2 is a line in 1/w^2. Cdis is one
// value for the device: the G^2-weighted geometric mean over the biases
// whose r rises by more than kDispersionRise over the band, taken only when
// those biases agree on it (their spread of ln Cdis below
// kDispersionAgreement): noise makes r wander, but not the same way at
// every bias.
constexpr double kDispersionRise = 0.2;
constexpr double kDispersionAgreement = 0.1;
constexpr int kConductanceSearchSteps = 200;

struct OutputBranch {
    std::vector<double> w;
    std::vector<Complex> yo;  // Y22 + Y12 of the intrinsic admittances
};

OutputBranch output_branch(const BiasSet& set, const Extrinsics& e) {
    OutputBranch o;
    for (std::size_t i = 0; i < set.data.freq_hz.size(); ++i) {
        const Matrix2c y = intrinsic_y_from_s(set.data.s[i], set.data.freq_hz[i], set.data.z0, e);
        o.w.push_back(omega_of(set.data.freq_hz[i]));
        o.yo.push_back(y(1, 1) + y(0, 1));
    }
    return o;
}

double branch_conductance(double g, double cdis, double w) {
    const double b = w * cdis;
    return g * b * b / (g * g + b * b);
}

double branch_capacitance(double g, double cdis, double w) {
    const double b = w * cdis;
    return cdis * g * g / (g * g + b * b);
}

// G of one bias for a known Cdis: least squares of r over the band, by a
// search on log G (r is not monotonic in G).
double conductance_for(const OutputBranch& o, double gds_dc, double cdis) {
    double best_g = 0.0, best_cost = INFINITY;
    for (int k = 0; k <= kConductanceSearchSteps; ++k) {
        const double g = 1e-7 * std::pow(1e7, static_cast<double>(k) / kConductanceSearchSteps);
        double cost = 0.0;
        for (std::size_t i = 0; i < o.w.size(); ++i) {
            const double d = o.yo[i].real() - gds_dc - branch_conductance(g, cdis, o.w[i]);
            cost += d * d;
        }
        if (cost < best_cost) {
            best_cost = cost;
            best_g = g;
        }
    }
    // Refine around the best grid value by golden sections on log G.
    double lo = std::log(best_g) - std::log(1e7) / kConductanceSearchSteps;
    double hi = std::log(best_g) + std::log(1e7) / kConductanceSearchSteps;
    const auto cost_at = [&](double log_g) {
        double cost = 0.0;
        for (std::size_t i = 0; i < o.w.size(); ++i) {
            const double d = o.yo[i].real() - gds_dc - branch_conductance(std::exp(log_g), cdis, o.w[i]);
            cost += d * d;
        }
        return cost;
    };
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int it = 0; it < 60; ++it) {
        const double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
        if (cost_at(a) < cost_at(b)) hi = b; else lo = a;
    }
    return std::exp(0.5 * (lo + hi));
}

// Cdis from the biases whose output conductance rises over the band; 0 when
// none does (the corner lies far below the band).
double dispersion_capacitance(const std::vector<OutputBranch>& branches,
                              const std::vector<double>& gds_dc) {
    std::vector<double> weights, log_cdis;
    for (std::size_t k = 0; k < branches.size(); ++k) {
        const OutputBranch& o = branches[k];
        std::vector<double> r;
        for (const Complex& y : o.yo) r.push_back(y.real() - gds_dc[k]);
        const double r_low = r.front(), r_high = r.back();
        if (!(r_low > 0.0) || !(r_high > 0.0) || (r_high - r_low) < kDispersionRise * r_high) continue;
        if (std::any_of(r.begin(), r.end(), [](double x) { return !(x > 0.0); })) continue;
        // Weighted line of 1/r over 1/w^2, weights r^2 (relative errors).
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, t0 = 0.0, t1 = 0.0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const double wt = r[i] * r[i], x = 1.0 / (o.w[i] * o.w[i]), y = 1.0 / r[i];
            s0 += wt; s1 += wt * x; s2 += wt * x * x; t0 += wt * y; t1 += wt * x * y;
        }
        const double det = s0 * s2 - s1 * s1;
        if (!(det > 0.0)) continue;
        const double a = (s2 * t0 - s1 * t1) / det, b = (s0 * t1 - s1 * t0) / det;
        if (!(a > 0.0) || !(b > 0.0)) continue;
        const double g = 1.0 / a;
        weights.push_back(g * g);
        log_cdis.push_back(std::log(std::sqrt(g / b)));
    }
    double sw = 0.0, swx = 0.0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        sw += weights[k];
        swx += weights[k] * log_cdis[k];
    }
    if (!(sw > 0.0)) return 0.0;
    const double mean = swx / sw;
    double var = 0.0;
    for (std::size_t k = 0; k < weights.size(); ++k)
        var += weights[k] * (log_cdis[k] - mean) * (log_cdis[k] - mean);
    return std::sqrt(var / sw) < kDispersionAgreement ? std::exp(mean) : 0.0;
}

void resample_table(const std::vector<BiasSet>& hot_sets, const IvGrid& iv,
                    const ExtractionOptions& options, ExtractionResult& out) {
    const Extrinsics e = out.extrinsic.values();
    TerminalGrid hot;
    hot.vg = out.vg_axis;
    hot.vd = out.vd_axis;
    std::array<std::vector<double>, kIntrinsicCount> fields;
    for (const BiasResult& b : out.biases) {
        hot.vgs.push_back(b.vgs);
        hot.vds.push_back(b.vds);
        for (int q = 0; q < kIntrinsicCount; ++q)
            fields[static_cast<std::size_t>(q)].push_back(b.fit.value[static_cast<std::size_t>(q)]);
    }
    TerminalGrid dc = iv.grid;
    dc.vgs.clear();
    dc.vds.clear();
    for (std::size_t k = 0; k < iv.id.size(); ++k) {
        double vgs = 0.0, vds = 0.0;
        intrinsic_bias(dc.vg[k / dc.vd.size()], dc.vd[k % dc.vd.size()], iv.id[k], iv.ig[k], e,
                       vgs, vds);
        dc.vgs.push_back(vgs);
        dc.vds.push_back(vds);
    }
    out.grid_vgs = options.grid_vgs.empty() ? iv.grid.vg : options.grid_vgs;
    out.grid_vds = options.grid_vds.empty() ? iv.grid.vd : options.grid_vds;
    out.table.clear();
    out.outside_count = 0;
    for (const double vgs : out.grid_vgs) {
        for (const double vds : out.grid_vds) {
            TableRow row;
            row.vgs = vgs;
            row.vds = vds;
            const InverseBias at_hot = invert_bias(hot, vgs, vds);
            const InverseBias at_dc = invert_bias(dc, vgs, vds);
            row.outside = !at_hot.inside || !at_dc.inside;
            row.values[kColCgs] = resample(hot, fields[kCgs], at_hot) * kFemto;
            row.values[kColCgd] = resample(hot, fields[kCgd], at_hot) * kFemto;
            row.values[kColCds] = resample(hot, fields[kCds], at_hot) * kFemto;
            row.values[kColRi] = resample(hot, fields[kRi], at_hot);
            row.values[kColRgd] = resample(hot, fields[kRgd], at_hot);
            row.values[kColTauif] = resample(hot, fields[kTauif], at_hot) * 1e12;
            row.values[kColIds] = resample(dc, iv.id, at_dc) * kMilli;
            if (row.outside) ++out.outside_count;
            out.table.push_back(row);
        }
    }
    // G at each hot bias: the RF output conductance less the slope that the
    // device model will take from the Ids table just written, so that the
    // two add up to the measured conductance; then resampled like the rest.
    std::vector<double> ids;
    for (const TableRow& row : out.table) ids.push_back(row.values[kColIds]);
    std::vector<double> g_hot, gds_dc;
    for (const BiasResult& b : out.biases) {
        gds_dc.push_back(table_slope_y(out.grid_vgs, out.grid_vds, ids, b.vgs, b.vds) / kMilli);
        g_hot.push_back((b.fit.value[kGds] - gds_dc.back()) * kMilli);
    }
    // Where the band shows the dispersion corner, G is the branch's own
    // conductance for the device's Cdis, and Cds is what remains of the
    // output capacitance once the branch's share is taken off.
    std::vector<OutputBranch> branches;
    for (const BiasResult& b : out.biases) {
        const auto set = std::find_if(hot_sets.begin(), hot_sets.end(), [&](const BiasSet& s) {
            return std::fabs(s.vg - b.vg) <= 1e-6 && std::fabs(s.vd - b.vd) <= 1e-6;
        });
        branches.push_back(output_branch(*set, e));
    }
    out.cdis = dispersion_capacitance(branches, gds_dc);
    if (out.cdis > 0.0) {
        for (std::size_t k = 0; k < out.biases.size(); ++k) {
            const double g = conductance_for(branches[k], gds_dc[k], out.cdis);
            g_hot[k] = g * kMilli;
            double sw = 0.0, swc = 0.0;
            for (const double w : branches[k].w) {
                sw += w * w;
                swc += w * w * branch_capacitance(g, out.cdis, w);
            }
            fields[kCds][k] -= swc / sw;
            out.biases[k].dispersion_g = g;
        }
        for (TableRow& row : out.table)
            row.values[kColCds] = resample(hot, fields[kCds], invert_bias(hot, row.vgs, row.vds)) * kFemto;
    }
    for (TableRow& row : out.table)
        row.values[kColG] = resample(hot, g_hot, invert_bias(hot, row.vgs, row.vds));
}

}  // namespace

bool run_extraction(ExtractionInputs& in, const ExtractionOptions& options,
                    ExtractionResult& out, std::string& error) {
    out = ExtractionResult{};
    if (!check_inputs(in, out, error)) return false;
    IvGrid iv;
    if (!build_iv_grid(in, iv, error)) return false;
    if (!forward_gate_currents(in, error)) return false;
    if (!extract_extrinsics(in.cold, options.overrides, out.extrinsic, error)) return false;
    out.with_delay_branch = options.with_delay_branch;
    if (!extract_biases(in, iv, options.with_delay_branch, out, error)) return false;
    device_delay(out);
    resample_table(in.hot, iv, options, out);
    return true;
}

}  // namespace sim::extract
