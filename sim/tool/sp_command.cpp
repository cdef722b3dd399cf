// velka-sim sp: S-parameters and noise parameters at a solved bias over a
// frequency list, written as Touchstone and CSV with the derived figures.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "bench/operating_point.h"
#include "bench/output_files.h"
#include "bench/sp_sweep.h"
#include "bench/sweep_range.h"
#include "bench/limits.h"
#include "bench/touchstone.h"
#include "tool/commands.h"
#include "tool/plots.h"
#include "tool/session.h"
#include "tool/sp_grid.h"

namespace sim::tool {

namespace {

// The options of one sp run. vg and vd stay as text because grid mode reads them as ranges, while
// single-bias mode parses each as one number.
struct SpOptions {
    DeviceOptions device;
    std::string vg = "0";
    std::string vd = "0";
    std::string freq = "1G:40G:1G";
    // 0 means --log was not given; the option itself accepts only 2 to 1000000.
    int log_points = 0;
    std::string z0 = "50";
    std::string output;      // CSV; standard output when neither output is named
    std::string touchstone;  // .s2p
    std::string format = "ma";
    bool no_noise = false;
    std::string plot_dir;
    // The frequency count is checked against this cap before anything is solved.
    std::size_t max_points = bench::kDefaultMostFrequencies;
    bool json = false;
    std::string manifest;  // bias grid: Touchstone files beside it
    std::string iv;        // bias grid: DC I-V table
};

// 24 column names, in the same order as the cells append_sp_row writes. A column added here needs
// its cell there, or the rows shift.
const char* const kSpColumns =
    "f (Hz),S11_re,S11_im,S21_re,S21_im,S12_re,S12_im,S22_re,S22_im,"
    "S11 (dB),S21 (dB),S12 (dB),S22 (dB),K,mu,MSG_MAG (dB),is_MAG,h21 (dB),U (dB),"
    "NFmin (dB),Gamma_opt_mag,Gamma_opt_ang (deg),Rn (ohm),extrapolated";

// Ten significant digits, the text of printf's %.10g (to_chars gives the same
// digits without the C library's multi-precision conversion, which costs a
// 400-frequency sweep more than its reduction), appended to a row in place.
void append_num(std::string& row, double v) {
    // 32 bytes hold any %.10g-style double. append takes the range up to r.ptr, so no terminator
    // is needed.
    char buf[32];
    const std::to_chars_result r =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
    row.append(buf, r.ptr);
}

void append_cell(std::string& row, double v) {
    // Each cell writes its own leading comma; only the first cell of a row, the frequency, is
    // written without one.
    row += ',';
    append_num(row, v);
}

// 20·log10|z|: |z| = 10 gives 20 dB, |z| = 0.5 gives about -6.02 dB, and |z| = 0 gives -inf.
double db20(const bench::Complex& z) { return 20.0 * std::log10(static_cast<double>(std::abs(z))); }

// Mason's U in dB as the CSV shows it: -inf for a reciprocal network (U = 0);
// where U < 0 (negative resistance once unilateralised) it has no dB value and
// the cell says nan.
double mason_u_db_cell(double u_db) { return u_db == INFINITY ? NAN : u_db; }

// One row of the table, appended to `csv`. `extrapolated`: the bias point's
// place outside the data file's tables (empty inside), the same in every row.
void append_sp_row(std::string& csv, const bench::SpPoint& p, const std::string& extrapolated) {
    append_num(csv, p.freq_hz);
    // Zero-based (row, column) pairs in the order S11, S21, S12, S22, matching the column order;
    // S21 is s(1,0).
    const int order[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& ij : order) {
        append_cell(csv, static_cast<double>(p.s(ij[0], ij[1]).real()));
        append_cell(csv, static_cast<double>(p.s(ij[0], ij[1]).imag()));
    }
    for (const auto& ij : order) append_cell(csv, db20(p.s(ij[0], ij[1])));
    const bench::GainFigures& g = p.gains;
    append_cell(csv, g.k);
    append_cell(csv, g.mu);
    append_cell(csv, g.msg_mag_db);
    // is_MAG is written as 1 or 0, not as a number through append_num.
    csv += g.is_mag ? ",1" : ",0";
    append_cell(csv, g.h21_db);
    append_cell(csv, mason_u_db_cell(g.mason_u_db));
    // Without noise (--no-noise), four nan cells keep every row at 24 columns.
    if (p.has_noise) {
        const double pi = 3.14159265358979323846;
        append_cell(csv, p.noise.nf_min_db);
        append_cell(csv, std::abs(p.noise.gamma_opt));
        // arg gives radians, so a Gamma_opt of 0.5j has an angle of π/2, which is written as 90.
        append_cell(csv, std::arg(p.noise.gamma_opt) * 180.0 / pi);
        append_cell(csv, p.noise.rn_ohm);
    } else {
        csv += ",nan,nan,nan,nan";
    }
    csv += ',';
    // The same extrapolation text ends every row, since the whole sweep shares one bias point.
    csv += extrapolated;
    csv += '\n';
}

std::vector<std::string> sp_header(const std::vector<std::string>& provenance,
                                   const bench::OperatingPoint& op, double z0,
                                   const bench::TransitFrequencies& transit) {
    // The provenance comes first, then the bias, the ports, the noise convention and fT/fmax. The
    // same lines head both the CSV and the Touchstone file.
    std::vector<std::string> lines = provenance;
    char buf[256];
    // The bias shown is the solved terminal voltages and currents, not the option text.
    std::snprintf(buf, sizeof buf,
                  "bias: Vg = %.6g V, Vd = %.6g V; Id = %.6g A, Ig = %.6g A, T channel = %.6g degC",
                  op.solution.v[bench::kGate], op.solution.v[bench::kDrain], op.solution.id,
                  op.solution.ig, op.channel_temperature_c);
    lines.push_back(buf);
    std::snprintf(buf, sizeof buf,
                  "ports: 1 gate, 2 drain, source and node 1 grounded; reference impedance %g ohm",
                  z0);
    lines.push_back(buf);
    lines.push_back(
        "noise: one-sided, reference temperature 290 K; NFmin in dB, Gamma_opt in the reference "
        "impedance, Rn in ohm");
    std::snprintf(buf, sizeof buf,
                  "fT = %.6g Hz, fmax = %.6g Hz (|h21| and U extrapolated at -20 dB/decade; 0 = "
                  "not found)",
                  transit.ft_hz, transit.fmax_hz);
    lines.push_back(buf);
    return lines;
}

// Every argument check exits with kExitBadArguments before a plugin is loaded: z0, then
// frequencies, then grid mode, then the bias.
int run_sp(const SpOptions& opt) {
    const auto z0 = bench::parse_si_number(opt.z0);
    // !(x > 0) also rejects a NaN z0.
    if (!z0 || !(*z0 > 0.0)) {
        report_error("--z0 '" + opt.z0 + "': the reference impedance must be a number > 0 ohm");
        return kExitBadArguments;
    }
    if (const std::string why = bench::impedance_error("--z0", *z0, false); !why.empty()) {
        report_error(why);
        return kExitBadArguments;
    }
    const bench::SweepParse freq = bench::parse_sweep(opt.freq, opt.log_points);
    if (!freq.error.empty()) {
        report_error("--freq " + freq.error);
        return kExitBadArguments;
    }
    // The count is checked before the values, so an oversized list is refused without checking
    // each frequency.
    if (freq.values.size() > opt.max_points) {
        report_error("--freq '" + opt.freq + "' gives " + std::to_string(freq.values.size()) +
                     " frequencies, more than the " + std::to_string(opt.max_points) +
                     " that --max-points allows");
        return kExitBadArguments;
    }
    for (std::size_t i = 0; i < freq.values.size(); ++i) {
        // Each frequency must be positive, accepted by frequency_error, and strictly above the one
        // before it, so a repeated frequency is refused.
        if (!(freq.values[i] > 0.0)) {
            report_error("--freq '" + opt.freq + "': frequencies must be > 0 Hz");
            return kExitBadArguments;
        }
        if (const std::string why = bench::frequency_error("--freq", freq.values[i]); !why.empty()) {
            report_error(why);
            return kExitBadArguments;
        }
        if (i > 0 && !(freq.values[i] > freq.values[i - 1])) {
            report_error("--freq '" + opt.freq + "': frequencies must increase");
            return kExitBadArguments;
        }
    }
    // Only a warning: the run goes on with the values as parsed.
    if (const std::string warning = bench::forgotten_unit_warning(freq.values); !warning.empty())
        report_error("warning: " + warning);
    // "ma" keeps the magnitude-angle default; the option check allows only ri, ma and db.
    bench::TouchstoneFormat format = bench::TouchstoneFormat::kMagnitudeAngle;
    if (opt.format == "ri") format = bench::TouchstoneFormat::kRealImaginary;
    if (opt.format == "db") format = bench::TouchstoneFormat::kDecibelAngle;
    // Grid mode writes its own files, so it refuses every single-bias output and --json.
    if (!opt.manifest.empty() &&
        (!opt.output.empty() || !opt.touchstone.empty() || !opt.plot_dir.empty() || opt.json)) {
        report_error("a bias grid (--manifest) writes one Touchstone file per bias and the manifest; "
                     "-o, --touchstone, --json and --plot belong to a single bias");
        return kExitBadArguments;
    }
    if (!opt.manifest.empty())
        return run_sp_grid({opt.device, opt.vg, opt.vd, freq.values, *z0, !opt.no_noise, format,
                            opt.manifest, opt.iv});
    if (!opt.iv.empty()) {
        report_error("--iv belongs to a bias grid: give --manifest as well");
        return kExitBadArguments;
    }
    const auto vg = bench::parse_si_number(opt.vg);
    const auto vd = bench::parse_si_number(opt.vd);
    if (!vg || !vd) {
        // A colon in either text hints at a range, so the message points to --manifest.
        const bool grid = opt.vg.find(':') != std::string::npos || opt.vd.find(':') != std::string::npos;
        report_error(bias_voltage_error(opt.vg, opt.vd) +
                     (grid ? " (a bias grid needs --manifest)" : ""));
        return kExitBadArguments;
    }

    bench::Fixture fixture{*vg, *vd, opt.device.temp_c, opt.device.isothermal};
    BenchSession session;
    bench::OperatingPoint op;
    // -o and --touchstone are named here so open_session checks their paths before it loads the
    // plugin.
    const RunFiles files{{{"-o", opt.output}, {"--touchstone", opt.touchstone}}, opt.plot_dir};
    if (const int status = open_and_solve(opt.device, fixture, opt.vg, opt.vd, session, op, files);
        status != 0)
        return status;
    bench::Excursions range;
    // The bias point is measured once; its range feeds the tally, the header and the cell in every
    // row.
    session.measure(session.point_of(op), range);
    bench::RangeTally tally;
    tally.add(range);
    tally.report("bias point");
    std::string error;
    bench::SpSweep sweep;
    // Every frequency is solved about the operating point's node voltages.
    if (!bench::run_sp_sweep(session.circuit, op.solution.v, freq.values, *z0, !opt.no_noise,
                             sweep, error)) {
        report_error("S-parameters " + error);
        return kExitFailed;
    }
    std::vector<std::string> header =
        sp_header(provenance_lines(session, opt.device), op, *z0, sweep.transit);
    for (const std::string& s : range.sentences()) header.push_back("outside the data: " + s);
    std::string csv = "# velka-sim sp: S-parameters, gains and noise parameters\n";
    for (const std::string& line : header) csv += "# " + line + "\n";
    csv += std::string(kSpColumns) + "\n";
    const std::string extrapolated = range.cell();
    // 24 × 18 = 432 characters per row, plus the extrapolation text. For 400 frequencies that
    // reserves about 173 kB beyond the header; it is only a capacity hint.
    constexpr std::size_t kRowChars = 24 * 18;  // 24 cells of at most 17 characters and a comma
    csv.reserve(csv.size() + sweep.points.size() * (kRowChars + extrapolated.size()));
    for (const bench::SpPoint& p : sweep.points) append_sp_row(csv, p, extrapolated);

    if (!opt.touchstone.empty()) {
        std::vector<bench::TouchstonePoint> points;
        for (const bench::SpPoint& p : sweep.points)
            points.push_back({p.freq_hz, p.s, p.has_noise, p.noise});
        // The Touchstone text is built in memory first, so an exception from write_touchstone ends
        // the run before write_output runs.
        std::ostringstream text;
        try {
            bench::write_touchstone(text, header, points, format, *z0);
        } catch (const std::exception& e) {
            report_error(std::string("Touchstone: ") + e.what());
            return kExitFailed;
        }
        if (!bench::write_output(opt.touchstone, text.str(), error)) {
            report_error(error);
            return kExitFailed;
        }
    }
    // -o writes the table to a file. With neither -o nor --touchstone it goes to standard output;
    // with --touchstone alone nothing is printed.
    if (!opt.output.empty()) {
        if (!bench::write_output(opt.output, table_text(csv, opt.json), error)) {
            report_error(error);
            return kExitFailed;
        }
    } else if (opt.touchstone.empty()) {
        std::cout << table_text(csv, opt.json);
    }
    if (!opt.plot_dir.empty()) {
        // The plots come after every output is written. Their bias label uses the parsed voltages
        // in %g form.
        char bias[64];
        std::snprintf(bias, sizeof bias, "Vg = %g V, Vd = %g V", *vg, *vd);
        plot_sp_sweep(opt.plot_dir, sweep.points, sweep.transit, bias);
    }
    return kExitOk;
}

}  // namespace

Command add_sp_command(CLI::App& app) {
    // The options live in a shared_ptr that the run callback captures. This keeps the fields CLI11
    // writes into alive after this function returns.
    auto opt = std::make_shared<SpOptions>();
    CLI::App* cmd = app.add_subcommand(
        "sp", "S-parameters and noise parameters at a solved bias (Touchstone and CSV)");
    add_device_options(*cmd, opt->device);
    add_terminal_voltage_options(*cmd, opt->vg, opt->vd, kTerminalVoltageHelp);
    cmd->add_option("--freq", opt->freq,
                    "Frequencies, Hz: a value, start:stop:step, start:stop:decN (points per\n"
                    "decade), or start:stop with --log N; suffixes k M G T")
        ->capture_default_str();
    cmd->add_option("--max-points", opt->max_points, "Most frequencies a sweep may have")
        ->capture_default_str();
    cmd->add_option("--log", opt->log_points, "Number of log-spaced points for --freq start:stop")
        ->check(CLI::Range(2, 1000000));
    cmd->add_option("--z0", opt->z0, "Reference impedance of both ports, ohm")
        ->capture_default_str();
    cmd->add_option("-o,--output", opt->output, "CSV file with S, gains and noise parameters");
    add_json_flag(*cmd, opt->json);
    cmd->add_option("--touchstone", opt->touchstone, "Touchstone 1.1 file (.s2p) with noise block");
    cmd->add_option("--touchstone-format", opt->format, "Number format of the Touchstone file")
        ->check(CLI::IsMember({"ri", "ma", "db"}))
        ->capture_default_str();
    cmd->add_flag("--no-noise", opt->no_noise, "Skip the noise parameters");
    cmd->add_option("--manifest", opt->manifest,
                    "Bias grid (--vg and --vd as start:stop:step): one Touchstone file per bias\n"
                    "beside this manifest CSV (Vg, Vd, path, Id, Ig, fT, fmax)");
    cmd->add_option("--iv", opt->iv, "Bias grid: DC I-V table of the grid (CSV: Vg, Vd, Id, Ig)");
    cmd->add_option("--plot", opt->plot_dir, "Folder for plots (PNG, SVG, data and gnuplot scripts)");
    return {cmd, [opt] { return run_sp(*opt); }};
}

}  // namespace sim::tool
