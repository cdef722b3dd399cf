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

void resample_table(const IvGrid& iv, const ExtractionOptions& options, ExtractionResult& out) {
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
    std::vector<double> g_hot;
    for (const BiasResult& b : out.biases)
        g_hot.push_back(b.fit.value[kGds] * kMilli -
                        table_slope_y(out.grid_vgs, out.grid_vds, ids, b.vgs, b.vds));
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
    resample_table(iv, options, out);
    return true;
}

}  // namespace sim::extract
