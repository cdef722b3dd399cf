// velka-sim tran: transient analysis of the driven fixture.
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "bench/dc_solver.h"
#include "bench/large_signal_output.h"
#include "bench/limits.h"
#include "bench/output_files.h"
#include "bench/sweep_range.h"
#include "bench/transient.h"
#include "tool/commands.h"
#include "tool/session.h"

namespace sim::tool {

namespace {

using bench::fmt;

// Numeric options kept as text, such as the default stop "10n", are parsed with their unit
// suffixes in run_tran and build_drive. An empty string means the option was not given.
struct TranOptions {
    DeviceOptions device;
    std::string vg = "0";
    std::string vd = "0";
    std::string stop = "10n";
    // "0" lets the largest step follow from the drive.
    std::string max_step = "0";
    std::string method = "trap";
    std::string freq = "1G";
    // Read only together with a sine given by --pav or --amplitude.
    std::string freq2;
    std::string pav;       // dBm
    std::string amplitude; // V
    std::string pulse;     // height,delay,rise,width,fall[,period]
    double z0 = 50.0;
    double reltol = 1e-4;
    // Compared with the least step count, which is computed as a double.
    double max_steps = bench::kDefaultMostSteps;
    bool json = false;
    std::string output = "tran.csv";
    std::string plot_dir;
};

std::optional<double> number(const std::string& text) { return bench::parse_si_number(text); }

// The drive from the options; an error text when they do not fit together.
std::string build_drive(const TranOptions& opt, bench::GateDrive& drive) {
    // Counts how many of --pav and --amplitude are set, from 0 to 2: each bool adds 0 or 1.
    const int given = !opt.pav.empty() + !opt.amplitude.empty();
    // A pulse excludes every sine option, so it is handled first, and the sine options are read
    // only when no pulse is given.
    if (!opt.pulse.empty()) {
        if (given || !opt.freq2.empty()) return "--pulse excludes --pav, --amplitude and --freq2";
        std::vector<double> v;
        std::stringstream list(opt.pulse);
        // Splits at commas. An empty item between two commas goes to the parser like any other,
        // while a trailing comma adds no item.
        for (std::string item; std::getline(list, item, ',');) {
            const auto x = number(item);
            if (!x) return "--pulse: '" + item + "' is not a number";
            v.push_back(*x);
        }
        // For example, "1,0,1n,5n,1n" is a single pulse. A sixth value makes it repeat with that
        // period; without one, period_s is 0.
        if (v.size() != 5 && v.size() != 6)
            return "--pulse takes height,delay,rise,width,fall[,period] (V and s)";
        drive.kind = bench::GateDrive::Kind::kPulse;
        drive.amplitude_v = v[0];
        drive.delay_s = v[1];
        drive.rise_s = v[2];
        drive.width_s = v[3];
        drive.fall_s = v[4];
        drive.period_s = v.size() == 6 ? v[5] : 0.0;
        return {};
    }
    // With neither form, the gate stays at its bias and drive keeps its defaults; --freq and
    // --freq2 are then not read.
    if (given == 0) return {};  // bias only
    if (given == 2) return "give the sine as --pav (available power) or --amplitude, not both";
    const auto f = number(opt.freq);
    if (!f) return "--freq takes one frequency";
    drive.freq_hz = *f;
    if (!opt.pav.empty()) {
        const auto p = number(opt.pav);
        if (!p) return "--pav takes a power in dBm";
        // The available power in dBm becomes a peak source EMF, with --z0 as the source impedance.
        drive.amplitude_v = bench::emf_for_available_power(*p, opt.z0);
    } else {
        const auto a = number(opt.amplitude);
        if (!a) return "--amplitude takes a peak EMF in V";
        drive.amplitude_v = *a;
    }
    drive.kind = bench::GateDrive::Kind::kSine;
    // A second tone turns the sine into a two-tone drive with the same amplitude on each tone.
    if (!opt.freq2.empty()) {
        const auto f2 = number(opt.freq2);
        if (!f2) return "--freq2 takes one frequency";
        drive.freq2_hz = *f2;
        drive.kind = bench::GateDrive::Kind::kTwoTone;
    }
    return {};
}

// Per time point, how far it lies outside the data file's tables (empty
// inside); reported once for the run.
std::vector<std::string> sample_cells(const BenchSession& session, const bench::TranResult& r) {
    // Measures each sample's intrinsic Vgs, Vds and channel temperature against the tables. The
    // cells line up one to one with r.samples, and tran_csv and plot_tran rely on that.
    std::vector<std::string> cells;
    bench::RangeTally tally;
    for (const bench::TranSample& x : r.samples) {
        bench::Excursions range;
        session.measure(session.sample_at(x.vgs_int, x.vds_int, x.t_channel), range);
        cells.push_back(range.cell());
        tally.add(range);
    }
    // The tally is reported once for the whole run, not per sample.
    tally.report("time points");
    return cells;
}

std::string tran_csv(const bench::TranResult& r, const std::vector<std::string>& provenance,
                     const bench::TranSettings& s, const std::vector<std::string>& extrapolated) {
    std::ostringstream out;
    out << "# velka-sim tran: transient of the driven fixture ("
        << (s.method == bench::Integration::kBdf2 ? "BDF2" : "trapezoidal")
        << ", reltol " << fmt(s.reltol) << ")\n";
    for (const std::string& line : provenance) out << "# " << line << "\n";
    out << "# currents flow into the device terminals; intrinsic voltages V(5)-V(7), V(6)-V(7)\n";
    // A run that stopped early still gets a file, with the reason in its header.
    if (!r.completed) out << "# stopped early: " << r.message << "\n";
    out << "t_s,vg_V,vd_V,ig_A,id_A,t_channel_C,vgs_int_V,vds_int_V,"
        << bench::kExtrapolatedColumn << "\n";
    // Indexes extrapolated by the sample's position, so it must hold one cell per sample.
    for (std::size_t i = 0; i < r.samples.size(); ++i) {
        const bench::TranSample& x = r.samples[i];
        out << fmt(x.t) << "," << fmt(x.vg) << "," << fmt(x.vd) << "," << fmt(x.ig) << ","
            << fmt(x.id) << "," << fmt(x.t_channel) << "," << fmt(x.vgs_int) << ","
            << fmt(x.vds_int) << "," << extrapolated[i] << "\n";
    }
    return out.str();
}

void plot_tran(const std::string& dir, const bench::TranResult& r,
               const std::vector<bench::PlotSeries>& static_iv,
               const std::vector<std::string>& extrapolated) {
    // Scales units for the plots: time to ns and currents to mA, so 2.5e-9 s and 0.012 A plot as
    // 2.5 and 12.
    std::vector<double> t_ns, vg, vd, ig, id, vds;
    for (const bench::TranSample& x : r.samples) {
        t_ns.push_back(1e9 * x.t);
        vg.push_back(x.vg);
        vd.push_back(x.vd);
        ig.push_back(1e3 * x.ig);
        id.push_back(1e3 * x.id);
        vds.push_back(x.vds_int);
    }
    bench::report_plot(bench::render_plot(
        dir, {"tran_voltages", "Terminal voltages", "t (ns)", "V", {{"Vg", t_ns, vg}, {"Vd", t_ns, vd}}}));
    bench::report_plot(bench::render_plot(
        dir, {"tran_currents", "Terminal currents", "t (ns)", "mA", {{"Ig", t_ns, ig}, {"Id", t_ns, id}}}));
    std::vector<bench::PlotSeries> load_line = static_iv;
    load_line.push_back({"dynamic load line", vds, id});
    bench::PlotSpec spec{"tran_load_line", "Dynamic load line over the static I-V",
                         "intrinsic Vds (V)", "Id (mA)", load_line};
    // Samples outside the tables are marked a second time on the load line, located through the
    // same index into vds and id.
    for (std::size_t i = 0; i < extrapolated.size(); ++i)
        if (!extrapolated[i].empty()) {
            spec.extrapolated.x.push_back(vds[i]);
            spec.extrapolated.y.push_back(id[i]);
        }
    bench::report_plot(bench::render_plot(dir, spec));
}

// Runs that need at least this many steps show their progress.
constexpr double kProgressFromSteps = 1e5;

// The drive frequencies, z0 and the least number of steps within the
// bench's bounds; empty when they are.
std::string tran_limits_error(const TranOptions& opt, const bench::TranSettings& s,
                              const bench::GateDrive& drive) {
    using K = bench::GateDrive::Kind;
    // Frequency limits apply only to sine and two-tone drives; a pulse has no frequency to check.
    if (drive.kind == K::kSine || drive.kind == K::kTwoTone) {
        if (std::string why = bench::frequency_error("--freq", drive.freq_hz); !why.empty()) return why;
        if (drive.kind == K::kTwoTone)
            if (std::string why = bench::frequency_error("--freq2", drive.freq2_hz); !why.empty()) return why;
    }
    if (std::string why = bench::impedance_error("--z0", s.z0, false); !why.empty()) return why;
    // The step count is a lower bound, stop time over the largest step: 10 ns at 1 ps steps needs
    // 1e4 steps. The !(<=) form also refuses a NaN count.
    const double h = bench::largest_step(s, drive);
    const double steps = s.stop_s / h;
    if (!(steps <= opt.max_steps)) {
        // The message fits in 300 bytes; snprintf cuts anything longer.
        char text[300];
        std::snprintf(text, sizeof text,
                      "--stop %g s at steps of at most %g s needs at least %.3g steps, more than "
                      "the %.3g that --max-steps allows (each step keeps a sample in memory)",
                      s.stop_s, h, steps, opt.max_steps);
        return text;
    }
    return {};
}

// Parsing, drive, settings and limits are all checked before the session is opened, so any
// argument error returns kExitBadArguments before the session starts.
int run_tran(const TranOptions& opt) {
    const auto vg = number(opt.vg);
    const auto vd = number(opt.vd);
    const auto stop = number(opt.stop);
    const auto max_step = number(opt.max_step);
    if (!vg || !vd || !stop || !max_step) {
        report_error("--vg, --vd, --stop and --max-step take one number each (unit suffixes allowed)");
        return kExitBadArguments;
    }
    bench::TranSettings settings;
    settings.stop_s = *stop;
    settings.max_step_s = *max_step;
    settings.z0 = opt.z0;
    settings.reltol = opt.reltol;
    if (opt.method == "trap") settings.method = bench::Integration::kTrapezoidal;
    else if (opt.method == "bdf2") settings.method = bench::Integration::kBdf2;
    else {
        report_error("--method is trap or bdf2");
        return kExitBadArguments;
    }
    bench::GateDrive drive;
    if (std::string why = build_drive(opt, drive); !why.empty()) {
        report_error(why);
        return kExitBadArguments;
    }
    // Checked before tran_limits_error, which divides by largest_step of these settings.
    if (std::string why = bench::check_tran_settings(settings, drive); !why.empty()) {
        report_error(why);
        return kExitBadArguments;
    }
    if (std::string why = tran_limits_error(opt, settings, drive); !why.empty()) {
        report_error(why);
        return kExitBadArguments;
    }
    // Runs of many steps say how far they are.
    settings.show_progress = settings.stop_s / bench::largest_step(settings, drive) > kProgressFromSteps;
    const bench::Fixture fixture{*vg, *vd, opt.device.temp_c, opt.device.isothermal};
    BenchSession session;
    std::string error;
    if (const int status = open_session(opt.device, fixture, session, error,
                                        RunFiles{{{"-o", opt.output}}, opt.plot_dir});
        status != 0) {
        report_error(error);
        return status;
    }
    // The transient starts from the DC point solved at the fixture's Vg and Vd. Without
    // convergence there is no starting state, so nothing is written.
    const bench::DcSolution dc = bench::solve_dc(session.circuit, bench::initial_guess(fixture));
    if (!dc.converged) {
        report_error("operating point: " + dc.message);
        return kExitFailed;
    }
    const bench::TranResult r =
        bench::run_transient(session.circuit, dc.v, dc.ig, dc.id, settings, drive);
    const std::vector<std::string> provenance =
        provenance_lines(session, opt.device, PortFeed{true, settings.z0});
    const std::vector<std::string> extrapolated = sample_cells(session, r);
    // opt.json selects, through table_text, the form in which the CSV text is written.
    if (!bench::write_output(opt.output,
                             table_text(tran_csv(r, provenance, settings, extrapolated), opt.json),
                             error)) {
        report_error(error);
        return kExitFailed;
    }
    if (!opt.plot_dir.empty())
        plot_tran(opt.plot_dir, r, bench::static_output_curves(session.circuit, fixture, dc.v),
                  extrapolated);
    std::printf("%ld steps (%ld rejected), %ld Newton iterations; written: %s\n", r.steps,
                r.rejected, r.newton_iterations, opt.output.c_str());
    // Reported only after the file, the plots and the summary line. An early stop therefore still
    // leaves the partial results, and the exit status is kExitFailed.
    if (!r.completed) {
        report_error("transient " + r.message + "; the results up to there are written");
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

Command add_tran_command(CLI::App& app) {
    // The shared_ptr is captured by the run lambda, so the options stay alive after this function
    // returns and CLI11 fills them in place.
    auto opt = std::make_shared<TranOptions>();
    CLI::App* cmd = app.add_subcommand(
        "tran", "Transient analysis from the solved DC point: bias plus a sine (available\n"
                "power or voltage), a pulse or two tones at the gate; z0 at both ports");
    add_device_options(*cmd, opt->device);
    add_terminal_voltage_options(*cmd, opt->vg, opt->vd, kTerminalBiasHelp);
    cmd->add_option("--stop", opt->stop, "Stop time, s")->capture_default_str();
    cmd->add_option("--max-step", opt->max_step, "Largest step, s (0: from the drive)")
        ->capture_default_str();
    cmd->add_option("--method", opt->method, "Integration: trap or bdf2")->capture_default_str();
    cmd->add_option("--freq", opt->freq, "Sine frequency, Hz")->capture_default_str();
    cmd->add_option("--freq2", opt->freq2, "Second tone, Hz (two-tone drive, equal amplitudes)");
    cmd->add_option("--pav", opt->pav, "Available power of each tone, dBm");
    cmd->add_option("--amplitude", opt->amplitude, "Peak EMF of each tone, V");
    cmd->add_option("--pulse", opt->pulse, "Gate pulse: height,delay,rise,width,fall[,period]");
    cmd->add_option("--z0", opt->z0, "Reference impedance of both ports, ohm")->capture_default_str();
    cmd->add_option("--reltol", opt->reltol, "Relative tolerance of the step control")
        ->capture_default_str();
    cmd->add_option("--max-steps", opt->max_steps, "Most time steps a run may need")
        ->capture_default_str();
    cmd->add_option("-o,--output", opt->output, "CSV of the waveforms")->capture_default_str();
    add_json_flag(*cmd, opt->json);
    cmd->add_option("--plot", opt->plot_dir, "Folder for PNG/SVG plots and their gnuplot scripts");
    return {cmd, [opt] { return run_tran(*opt); }};
}

}  // namespace sim::tool
