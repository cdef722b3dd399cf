// velka-sim hb: single-tone harmonic balance with an input power sweep.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <numbers>
#include <sstream>

#include "bench/dc_solver.h"
#include "bench/harmonic_balance.h"
#include "bench/large_signal_output.h"
#include "bench/limits.h"
#include "bench/output_files.h"
#include "bench/plot.h"
#include "bench/sweep_range.h"
#include "tool/commands.h"
#include "tool/session.h"

namespace sim::tool {

namespace {

using bench::fmt;
using bench::fmt_impedance;
using bench::parse_impedance_list;
using bench::power_tag;
using bench::report_plot;
using bench::static_output_curves;

// Option values as typed. vg, vd and freq are text with SI suffixes, parsed in run_hb, and pin is
// a sweep. A samples value of 0 leaves the choice to the rule given in --samples' help.
struct HbOptions {
    DeviceOptions device;
    std::string vg = "0";
    std::string vd = "0";
    std::string freq = "1G";
    int harmonics = bench::kDefaultHarmonics;
    int samples = 0;
    std::string pin = "-20:20:1";
    double z0 = 50.0;
    std::string zs;
    std::string zl;
    // The CSV path also names the waveform files; see waveform_path.
    std::string output = "hb.csv";
    std::string waveforms;
    std::string plot_dir;
    bool bias_through_z0 = false;
    bool json = false;
};

// A lossless termination takes no power: its rounding residue, of either
// sign, is shown as -inf dBm rather than NaN.
double dbm(double watts) { return watts > 0.0 ? 10.0 * std::log10(watts / 1e-3) : -INFINITY; }

// `extrapolated`: per point, how far its waveforms leave the data file's
// tables (empty inside or unsolved).
std::string hb_csv(const std::vector<bench::HbPoint>& points, const bench::HbSettings& s,
                   const std::vector<std::string>& provenance,
                   const bench::CompressionPoint& cp,
                   const std::vector<std::string>& extrapolated) {
    std::ostringstream out;
    out << "# velka-sim hb: single-tone harmonic balance, input power sweep\n";
    for (const std::string& line : provenance) out << "# " << line << "\n";
    out << "# fundamental: " << fmt(s.freq_hz) << " Hz; harmonics: " << s.harmonics
        << "; reference impedance " << fmt(s.z0) << " ohm\n";
    // dc_feed_ohm is set only with --bias-through-z0. Otherwise the header records ideal bias
    // tees.
    if (s.dc_feed_ohm > 0.0)
        out << "# DC feed: through " << fmt(s.dc_feed_ohm) << " ohm from EMFs gate "
            << fmt(s.dc_emf_g) << " V, drain " << fmt(s.dc_emf_d) << " V\n";
    else
        out << "# DC feed: ideal bias tees (terminals at the bias)\n";
    // One line per harmonic 1..K records the source and load impedance as source_impedance and
    // load_impedance return them.
    for (int k = 1; k <= s.harmonics; ++k)
        out << "# harmonic " << k << ": Zs = " << fmt_impedance(bench::source_impedance(s, k))
            << " ohm, Zl = " << fmt_impedance(bench::load_impedance(s, k)) << " ohm\n";
    out << "# powers: available input power; Pout_k into the load at harmonic k; gain = "
           "Pout_1 / Pav (transducer); PAE = (Pout_1 - Pin) / (Vd Id); gamma_in in Zs_1\n";
    out << "# pin_hk_W: net power into the gate at harmonic k (below 0 where the device sends "
           "power back to the source); pdc_W + sum pin_hk_W - sum Pout_k - dissipated_W = 0 "
           "(energy_balance_rel); thermal_input_W: power the model feeds its thermal node\n";
    if (cp.found)
        out << "# P1dB: input " << fmt(cp.pin_dbm) << " dBm, output " << fmt(cp.pout_dbm)
            << " dBm (small-signal gain " << fmt(cp.small_signal_gain_db) << " dB)\n";
    else
        out << "# P1dB: not reached in this sweep\n";
    out << "pav_dBm,converged,iterations,pin_dBm";
    for (int k = 1; k <= s.harmonics; ++k) out << ",pout_h" << k << "_dBm";
    out << ",gain_dB,gamma_in_mag,gamma_in_deg,id_dc_A,ig_dc_A,pdc_W,drain_eff_pct,pae_pct,"
           "t_channel_C,thermal_input_W,dissipated_W,energy_balance_rel";
    for (int k = 1; k <= s.harmonics; ++k) out << ",pin_h" << k << "_W";
    out << "," << bench::kExtrapolatedColumn << "\n";
    // extrapolated must hold one entry per point, matched by index, as point_cells builds it.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bench::HbPoint& p = points[i];
        out << fmt(p.pav_dbm) << "," << (p.converged ? 1 : 0) << "," << p.iterations;
        if (!p.converged) {
            // A failed point keeps the column count. After pav, converged and iterations it writes
            // 2K+13 nan cells (pin, K pout, twelve scalars, K pin_h), e.g. 23 for K = 5, then an
            // empty extrapolated cell.
            for (int c = 0; c < 2 * s.harmonics + 13; ++c) out << ",nan";
            out << ",\n";
            continue;
        }
        // The input power goes through dbm, so a power that is not positive prints as -inf rather
        // than NaN.
        out << "," << fmt(dbm(p.pin_w));
        for (double w : p.pout_w) out << "," << fmt(dbm(w));
        // gamma_in is written as a magnitude and an angle in degrees. The efficiencies are
        // fractions scaled to percent.
        out << "," << fmt(p.gain_db) << "," << fmt(std::abs(p.gamma_in)) << ","
            << fmt(std::arg(p.gamma_in) * 180.0 / std::numbers::pi) << "," << fmt(p.id_dc) << ","
            << fmt(p.ig_dc) << "," << fmt(p.pdc_w) << "," << fmt(100.0 * p.drain_efficiency)
            << "," << fmt(100.0 * p.pae) << "," << fmt(p.channel_temp_c) << ","
            << fmt(p.thermal_input_w) << "," << fmt(p.dissipated_w) << ","
            << fmt(p.energy_balance);
        for (double w : p.pin_harmonic_w) out << "," << fmt(w);
        out << "," << extrapolated[i] << "\n";
    }
    return out.str();
}

// The frequency, the port impedances and the time grid within the bench's
// bounds; empty when they are.
std::string hb_limits_error(const bench::HbSettings& s) {
    // Checks run in order: frequency, z0, each zs, each zl, then samples. The first message found
    // is returned.
    if (std::string why = bench::frequency_error("--freq", s.freq_hz); !why.empty()) return why;
    if (std::string why = bench::impedance_error("--z0", s.z0, false); !why.empty()) return why;
    for (const bench::Phasor& z : s.zs)
        if (std::string why = bench::impedance_error("--zs", z, true); !why.empty()) return why;
    for (const bench::Phasor& z : s.zl)
        if (std::string why = bench::impedance_error("--zl", z, true); !why.empty()) return why;
    // Only the ceiling on samples is checked here. check_hb_settings, called next in run_hb,
    // checks the settings further.
    if (s.samples > bench::kMostSamplesPerPeriod)
        return "--samples " + std::to_string(s.samples) + " exceeds " +
               std::to_string(bench::kMostSamplesPerPeriod) +
               " time samples per period (64 harmonics, the most hb computes, need 258)";
    return {};
}

// The waveform file of one input power, named after the sweep's CSV.
std::string waveform_path(const std::string& output, double pav_dbm) {
    // Drops the CSV's extension and appends the power tag, so "out/hb.csv" becomes "out/hb_wave_"
    // plus power_tag's text plus ".csv".
    return std::filesystem::path(output).replace_extension("").string() + "_wave_" + power_tag(pav_dbm) +
           ".csv";
}

// The samples of a waveform that leave the data file's tables, one cell each.
std::vector<std::string> sample_cells(const BenchSession& session, const bench::HbWaveforms& w) {
    std::vector<std::string> cells;
    // One cell per sample, in the same order as the waveform file's rows.
    for (std::size_t i = 0; i < w.t.size(); ++i) {
        bench::Excursions range;
        session.measure(session.sample_at(w.vgs_int[i], w.vds_int[i], w.temp_c[i]), range);
        cells.push_back(range.cell());
    }
    return cells;
}

std::string waveform_csv(const bench::HbWaveforms& w, double pav_dbm,
                         const std::vector<std::string>& provenance,
                         const std::vector<std::string>& extrapolated) {
    std::ostringstream out;
    out << "# velka-sim hb: waveforms over one period at Pav = " << fmt(pav_dbm) << " dBm\n";
    for (const std::string& line : provenance) out << "# " << line << "\n";
    out << "# currents flow into the device terminals; intrinsic voltages V(5)-V(7), V(6)-V(7)\n";
    out << "t_s,vg_V,vd_V,ig_A,id_A,vgs_int_V,vds_int_V,t_channel_C," << bench::kExtrapolatedColumn
        << "\n";
    for (std::size_t i = 0; i < w.t.size(); ++i)
        out << fmt(w.t[i]) << "," << fmt(w.vg[i]) << "," << fmt(w.vd[i]) << "," << fmt(w.ig[i])
            << "," << fmt(w.id[i]) << "," << fmt(w.vgs_int[i]) << "," << fmt(w.vds_int[i]) << ","
            << fmt(w.temp_c[i]) << "," << extrapolated[i] << "\n";
    return out.str();
}

void plot_sweep(const std::filesystem::path& dir, const std::vector<bench::HbPoint>& points,
                const bench::HbSettings& s, const bench::CompressionPoint& cp,
                const std::vector<std::string>& extrapolated) {
    bench::PlotSeries pout{"Pout (dBm)", {}, {}}, gain{"gain (dB)", {}, {}},
        pae{"PAE (%)", {}, {}, true};
    // One series per harmonic, titled H1..HK. Each is filled only with points whose power is
    // positive.
    std::vector<bench::PlotSeries> harmonics(s.harmonics);
    for (int k = 0; k < s.harmonics; ++k) harmonics[k].title = "H" + std::to_string(k + 1);
    bench::PlotSeries outside;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bench::HbPoint& p = points[i];
        if (!p.converged) continue;
        // Converged points outside the tables are also collected, at their fundamental output
        // power, as the extrapolated overlay of the first plot.
        if (!extrapolated[i].empty()) {
            outside.x.push_back(p.pav_dbm);
            outside.y.push_back(dbm(p.pout_w[0]));
        }
        pout.x.push_back(p.pav_dbm);
        pout.y.push_back(dbm(p.pout_w[0]));
        gain.x.push_back(p.pav_dbm);
        gain.y.push_back(p.gain_db);
        pae.x.push_back(p.pav_dbm);
        pae.y.push_back(100.0 * p.pae);
        for (int k = 0; k < s.harmonics; ++k) {
            // dbm would give -inf for such a point, and -inf cannot be plotted, so the point is
            // skipped.
            if (!(p.pout_w[k] > 0.0)) continue;  // a lossless termination takes no power
            harmonics[k].x.push_back(p.pav_dbm);
            harmonics[k].y.push_back(dbm(p.pout_w[k]));
        }
    }
    bench::PlotSpec pout_gain_pae{"hb_pout_gain_pae", "Pout, gain and PAE",
                                  "available input power (dBm)", "Pout (dBm), gain (dB)",
                                  {pout, gain, pae}};
    pout_gain_pae.y2_label = "PAE (%)";
    pout_gain_pae.extrapolated = outside;
    if (cp.found)
        {
        char label[48];
        std::snprintf(label, sizeof label, "P1dB: %.1f dBm out", cp.pout_dbm);
        pout_gain_pae.markers.push_back({cp.pin_dbm, cp.pout_dbm, label});
    }
    report_plot(bench::render_plot(dir, pout_gain_pae));
    std::vector<bench::PlotSeries> nonempty;
    // Harmonics with no plottable point are dropped before rendering.
    for (auto& h : harmonics)
        if (!h.x.empty()) nonempty.push_back(h);
    report_plot(bench::render_plot(dir, {"hb_harmonics", "Output power per harmonic",
                                         "available input power (dBm)", "Pout (dBm)", nonempty}));
}

void plot_waveforms(const std::filesystem::path& dir, const bench::HbWaveforms& w,
                    double pav_dbm, const std::vector<bench::PlotSeries>& static_iv,
                    const std::vector<std::string>& extrapolated) {
    const std::string tag = power_tag(pav_dbm);
    // Time goes to picoseconds here, and the currents below go to milliamperes.
    std::vector<double> t_ps;
    for (double t : w.t) t_ps.push_back(t * 1e12);
    report_plot(bench::render_plot(
        dir, {"hb_voltages_" + tag, "Terminal voltages at Pav = " + fmt(pav_dbm) + " dBm",
              "t (ps)", "V", {{"Vg", t_ps, w.vg}, {"Vd", t_ps, w.vd}, {"Vgs intrinsic", t_ps, w.vgs_int},
                              {"Vds intrinsic", t_ps, w.vds_int}}}));
    std::vector<double> ig_ma, id_ma;
    for (double i : w.ig) ig_ma.push_back(1e3 * i);
    for (double i : w.id) id_ma.push_back(1e3 * i);
    report_plot(bench::render_plot(
        dir, {"hb_currents_" + tag, "Terminal currents at Pav = " + fmt(pav_dbm) + " dBm",
              "t (ps)", "mA", {{"Ig", t_ps, ig_ma}, {"Id", t_ps, id_ma}}}));
    std::vector<bench::PlotSeries> load_line = static_iv;
    // The dynamic load line, intrinsic Vds against Id, is drawn over the static I-V curves that
    // run_hb computes for the plot folder.
    load_line.push_back({"dynamic load line", w.vds_int, id_ma});
    bench::PlotSpec spec{"hb_load_line_" + tag,
                         "Load line at Pav = " + fmt(pav_dbm) + " dBm over the static I-V",
                         "intrinsic Vds (V)", "Id (mA)", load_line};
    // Samples outside the tables are overlaid on the load line.
    for (std::size_t i = 0; i < extrapolated.size(); ++i)
        if (!extrapolated[i].empty()) {
            spec.extrapolated.x.push_back(w.vds_int[i]);
            spec.extrapolated.y.push_back(id_ma[i]);
        }
    report_plot(bench::render_plot(dir, spec));
}

// Per point of the sweep, how far its waveforms (at the solver's own time
// samples) leave the data file's tables; reported once for the run.
std::vector<std::string> point_cells(const BenchSession& session, const bench::HarmonicBalance& hb,
                                     const std::vector<bench::HbPoint>& points) {
    // A cell stays empty for an unsolved point. A solved point's cell covers every sample of its
    // waveform at hb.samples(), rather than the 201 samples of the waveform files.
    std::vector<std::string> cells(points.size());
    bench::RangeTally tally;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!points[i].converged) continue;
        const bench::HbWaveforms w = hb.waveforms(points[i].state, hb.samples());
        bench::Excursions range;
        for (std::size_t k = 0; k < w.t.size(); ++k)
            session.measure(session.sample_at(w.vgs_int[k], w.vds_int[k], w.temp_c[k]), range);
        cells[i] = range.cell();
        tally.add(range);
    }
    tally.report("solved input powers");
    return cells;
}

int run_hb(const HbOptions& opt) {
    // The bias voltages and the frequency are single values here, not sweeps.
    const auto vg = bench::parse_si_number(opt.vg);
    const auto vd = bench::parse_si_number(opt.vd);
    const auto freq = bench::parse_si_number(opt.freq);
    if (!vg || !vd) {
        report_error(bias_voltage_error(opt.vg, opt.vd));
        return kExitBadArguments;
    }
    if (!freq) {
        report_error("--freq takes one frequency (e.g. 5G)");
        return kExitBadArguments;
    }
    bench::HbSettings settings;
    settings.freq_hz = *freq;
    settings.harmonics = opt.harmonics;
    settings.samples = opt.samples;
    settings.z0 = opt.z0;
    std::string error;
    // A failing list leaves parse_impedance_list's message in error, and the run ends with status
    // 2.
    if (!parse_impedance_list(opt.zs, settings.zs, error) ||
        !parse_impedance_list(opt.zl, settings.zl, error)) {
        report_error(error);
        return kExitBadArguments;
    }
    if (const std::string why = hb_limits_error(settings); !why.empty()) {
        report_error(why);
        return kExitBadArguments;
    }
    if (const std::string why = bench::check_hb_settings(settings); !why.empty()) {
        report_error(why);
        return kExitBadArguments;
    }
    // Every argument, the power sweep and the waveform list included, is checked before
    // open_session is called, so bad input ends with status 2 first.
    const bench::SweepParse powers = bench::parse_sweep(opt.pin);
    if (!powers.error.empty()) {
        report_error("--pin: " + powers.error);
        return kExitBadArguments;
    }
    std::vector<double> wave_powers;
    if (!opt.waveforms.empty()) {
        std::stringstream list(opt.waveforms);
        // --waveforms is a comma-separated list, and each item is read with SI suffixes, e.g.
        // "-10,0,5" gives three powers.
        for (std::string item; std::getline(list, item, ',');) {
            const auto value = bench::parse_si_number(item);
            if (!value) {
                report_error("--waveforms: '" + item + "' is not a power in dBm");
                return kExitBadArguments;
            }
            wave_powers.push_back(*value);
        }
    }

    RunFiles files{{{"-o", opt.output}}, opt.plot_dir};
    // Every waveform file joins the outputs handed to open_session, alongside -o.
    for (const double pw : wave_powers) files.outputs.push_back({"--waveforms", waveform_path(opt.output, pw)});
    const bench::Fixture fixture{*vg, *vd, opt.device.temp_c, opt.device.isothermal};
    BenchSession session;
    const int status = open_session(opt.device, fixture, session, error, files);
    if (status != 0) {
        report_error(error);
        return status;
    }
    // The sweep starts from a solved DC point at the fixture's bias. Without one there is nothing
    // to sweep, and the run ends with status 1.
    const bench::DcSolution dc = bench::solve_dc(session.circuit, bench::initial_guess(fixture));
    if (!dc.converged) {
        report_error("operating point at Vg = " + opt.vg + " V, Vd = " + opt.vd + " V: " + dc.message);
        return kExitFailed;
    }
    // The EMFs are chosen so that the DC current through z0 still leaves the terminals at the
    // bias. With Vd = 5 V, Id = 0.1 A and z0 = 50 ohm, the drain EMF is 5 + 0.1 * 50 = 10 V.
    if (opt.bias_through_z0) {
        settings.dc_feed_ohm = settings.z0;
        settings.dc_emf_g = fixture.vg + dc.ig * settings.z0;
        settings.dc_emf_d = fixture.vd + dc.id * settings.z0;
    }
    bench::HarmonicBalance hb(session.circuit, settings);
    if (!hb.prepare(error)) {
        report_error("harmonic balance set-up: " + error);
        return kExitFailed;
    }
    // The DC node voltages seed the sweep's first state.
    const std::vector<bench::HbPoint> points = hb.sweep(powers.values, hb.state_from_dc(dc.v));
    // When no P1dB is found, both the CSV header and the summary say it was not reached.
    const bench::CompressionPoint cp = bench::find_p1db(points);
    // Computed once and shared by the CSV and the sweep plot.
    const std::vector<std::string> extrapolated = point_cells(session, hb, points);
    const std::vector<std::string> provenance =
        provenance_lines(session, opt.device, PortFeed{opt.bias_through_z0, settings.z0});

    // failed counts the non-converged points and, further down, the waveform powers with no solved
    // point. Either makes the exit status 1, but the CSV and the other files are still written.
    int failed = 0;
    for (const bench::HbPoint& p : points)
        if (!p.converged) {
            ++failed;
            report_error("Pav = " + fmt(p.pav_dbm) + " dBm failed: " + p.message);
        }
    // The sweep CSV is written even when some points failed. A write error ends the run with
    // status 1.
    if (!bench::write_output(opt.output, table_text(hb_csv(points, settings, provenance, cp, extrapolated), opt.json), error)) {
        report_error(error);
        return kExitFailed;
    }
    std::vector<bench::PlotSeries> static_iv;
    if (!opt.plot_dir.empty()) {
        plot_sweep(opt.plot_dir, points, settings, cp, extrapolated);
        // The static I-V curves serve only the load-line plots, so they are computed only when a
        // plot folder is given.
        static_iv = static_output_curves(session.circuit, fixture, dc.v);
    }
    for (const double pw : wave_powers) {
        const bench::HbPoint* found = nullptr;
        // A requested power must match a converged sweep point within 1e-9 dBm. With duplicates,
        // the last match wins.
        for (const bench::HbPoint& p : points)
            if (p.converged && std::abs(p.pav_dbm - pw) < 1e-9) found = &p;
        if (!found) {
            report_error("--waveforms: no solved point at " + fmt(pw) + " dBm in the sweep");
            ++failed;
            continue;
        }
        // Waveform files always use 201 samples per period, whatever --samples says.
        const bench::HbWaveforms w = hb.waveforms(found->state, 201);
        const std::vector<std::string> cells = sample_cells(session, w);
        if (!bench::write_output(waveform_path(opt.output, pw),
                                 table_text(waveform_csv(w, pw, provenance, cells), opt.json),
                                 error)) {
            report_error(error);
            return kExitFailed;
        }
        if (!opt.plot_dir.empty()) plot_waveforms(opt.plot_dir, w, pw, static_iv, cells);
    }

    // The summary table goes to standard output, and fixed widths keep its columns aligned.
    std::printf("%9s %9s %8s %9s %9s %7s %9s\n", "Pav(dBm)", "Pout(dBm)", "gain(dB)", "H2(dBc)",
                "Id(mA)", "PAE(%)", "Tch(C)");
    for (const bench::HbPoint& p : points) {
        if (!p.converged) {
            std::printf("%9.2f    failed\n", p.pav_dbm);
            continue;
        }
        // H2 in dBc is the second harmonic's dBm minus the fundamental's. It is -inf when there is
        // no second harmonic or when either power is not positive.
        const double h2 = p.pout_w.size() > 1 && p.pout_w[1] > 0.0 && p.pout_w[0] > 0.0
                              ? dbm(p.pout_w[1]) - dbm(p.pout_w[0])
                              : -INFINITY;
        std::printf("%9.2f %9.3f %8.3f %9.2f %9.3f %7.2f %9.2f\n", p.pav_dbm, dbm(p.pout_w[0]),
                    p.gain_db, h2, 1e3 * p.id_dc, 100.0 * p.pae, p.channel_temp_c);
    }
    if (cp.found)
        std::printf("P1dB: input %.2f dBm, output %.2f dBm\n", cp.pin_dbm, cp.pout_dbm);
    else
        std::printf("P1dB: not reached in this sweep\n");
    std::printf("written: %s\n", opt.output.c_str());
    return failed ? kExitFailed : kExitOk;
}

}  // namespace

Command add_hb_command(CLI::App& app) {
    // The options are shared with the run closure, as in the other commands, so they outlive this
    // function.
    auto opt = std::make_shared<HbOptions>();
    CLI::App* cmd = app.add_subcommand(
        "hb", "Single-tone harmonic balance: an input power sweep at a solved bias with\n"
              "Pout per harmonic, gain, compression, efficiency, PAE and waveforms");
    add_device_options(*cmd, opt->device);
    add_terminal_voltage_options(*cmd, opt->vg, opt->vd, kTerminalBiasHelp);
    cmd->add_option("--freq", opt->freq, "Fundamental frequency, Hz (unit suffixes: 5G)")
        ->capture_default_str();
    cmd->add_option("--harmonics", opt->harmonics, "Number of harmonics K")->capture_default_str();
    // By the help's rule, K = 5 needs at least 4 * 5 + 2 = 22 points, so 0 gives 32.
    cmd->add_option("--samples", opt->samples,
                    "Time points per period (0: smallest power of two >= 4K+2)")
        ->capture_default_str();
    cmd->add_option("--pin", opt->pin, "Available input power sweep, dBm (start:stop:step)")
        ->capture_default_str();
    cmd->add_option("--z0", opt->z0, "Reference impedance, ohm")->capture_default_str();
    cmd->add_option("--zs", opt->zs,
                    "Source impedances at harmonics 1, 2, ... (comma-separated, e.g. 50,20+10j); "
                    "harmonics not given see z0");
    cmd->add_option("--zl", opt->zl, "Load impedances at harmonics 1, 2, ... likewise");
    // With this flag, run_hb sets the DC feed and its EMFs from the solved operating point.
    cmd->add_flag("--bias-through-z0", opt->bias_through_z0,
                  "Feed the bias through z0 as well (the transient fixture's DC view), from EMFs "
                  "that give the bias at the DC point");
    cmd->add_option("-o,--output", opt->output, "CSV of the sweep")->capture_default_str();
    add_json_flag(*cmd, opt->json);
    cmd->add_option("--waveforms", opt->waveforms,
                    "Input powers (dBm, points of the sweep) whose waveforms are written");
    cmd->add_option("--plot", opt->plot_dir, "Folder for PNG/SVG plots and their gnuplot scripts");
    return {cmd, [opt] { return run_hb(*opt); }};
}

}  // namespace sim::tool
