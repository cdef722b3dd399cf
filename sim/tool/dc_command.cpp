// velka-sim dc: sweeps of one or two terminal voltages, written as CSV with a
// provenance header, optionally plotted.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "bench/dc_sweep.h"
#include "bench/output_files.h"
#include "bench/plot.h"
#include "bench/sweep_range.h"
#include "tool/commands.h"
#include "tool/plots.h"
#include "tool/session.h"

namespace sim::tool {

namespace {

// Option values as typed. run_dc parses vg and vd as sweeps only after CLI has filled them, so a
// bad sweep is reported by run_dc rather than by the parser.
struct DcOptions {
    DeviceOptions device;
    std::string vg = "0";
    std::string vd = "0";
    std::string outer = "vg";
    std::string output;  // CSV path; standard output when empty
    bool json = false;
    std::string plot_dir;
};

// Nineteen headers, matched by append_dc_row: Vg and Vd, fifteen solved values, then status and
// extrapolated. A column added here needs its value added there in the same place.
const char* const kDcColumns =
    "Vg (V),Vd (V),Id (A),Ig (A),Vgs_int (V),Vds_int (V),T_channel (degC),P_diss (W),"
    "gm (S),gds (S),Cgs (F),Cgd (F),Cds (F),Ri (ohm),Rgd (ohm),tau (s),G (S),status,"
    "extrapolated";

// Significant digits of the CSV's numbers.
constexpr int kCsvDigits = 10;

// Appends v as printf's %.10g writes it (without its cost: a sweep writes
// tens of thousands of numbers).
void append_number(std::string& out, double v) {
    char buf[32];
    // General format with ten digits gives the same text as %.10g, e.g. 0.1 as "0.1" and 1e-12 as
    // "1e-12". 32 bytes hold the longest such number.
    const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, kCsvDigits);
    out.append(buf, end.ptr);
}

std::string csv_number(double v) {
    std::string text;
    append_number(text, v);
    return text;
}

// Writes one CSV line in kDcColumns order. An unsolved point keeps its Vg and Vd, but every solved
// value becomes nan, so the row still has all nineteen cells.
void append_dc_row(std::string& out, const bench::DcPoint& p) {
    append_number(out, p.vg);
    out += ',';
    append_number(out, p.vd);
    const bench::OperatingPoint& op = p.op;
    const bench::IntrinsicElements& e = op.elements;
    const double nan = std::nan("");
    const double values[] = {op.solution.id, op.solution.ig, op.vgs_intrinsic, op.vds_intrinsic,
                             op.channel_temperature_c, op.dissipated_power_w, e.gm, e.gds,
                             e.cgs, e.cgd, e.cds, e.ri, e.rgd, e.tau, e.g};
    for (const double v : values) {
        out += ',';
        append_number(out, p.solved ? v : nan);
    }
    // The status cell is ok or failed. The extrapolated cell, filled for solved points by
    // mark_extrapolated_points, ends the row.
    out += p.solved ? ",ok," : ",failed,";
    out += p.extrapolated;
    out += '\n';
}

std::string dc_csv(const bench::DcSweep& sweep, const std::vector<std::string>& provenance) {
    std::string out = "# velka-sim dc: DC sweep of the terminal voltages\n";
    for (const std::string& line : provenance) out += "# " + line + "\n";
    out += "# currents are positive into the device terminal; T_channel is the thermal node\n";
    out += "# failed points are marked 'failed' with nan values; their messages follow the table\n";
    out += "# extrapolated: how far a point lies outside the data file's tables (intrinsic Vgs, "
           "Vds, channel temperature T, N, W), empty inside\n";
    out += std::string(kDcColumns) + "\n";
    for (const bench::DcPoint& p : sweep.points) append_dc_row(out, p);
    // Failure messages follow the table as '#' lines, so the rows stay rectangular while each
    // failed point keeps its reason.
    for (const bench::DcPoint& p : sweep.points)
        if (!p.solved)
            out += "# failed: Vg = " + csv_number(p.vg) + " V, Vd = " + csv_number(p.vd) +
                   " V: " + p.message + "\n";
    return out;
}

// Marks the solved points that lie outside the data and reports, once, how
// far the sweep went.
void mark_extrapolated_points(const BenchSession& session, bench::DcSweep& sweep) {
    // The tally gathers the excursions of every solved point, so the range report is printed once
    // for the whole sweep rather than once per point.
    bench::RangeTally tally;
    for (bench::DcPoint& p : sweep.points) {
        // An unsolved point has no operating point to measure, so its extrapolated cell is left as
        // it was.
        if (!p.solved) continue;
        bench::Excursions range;
        session.measure(session.point_of(p.op), range);
        p.extrapolated = range.cell();
        tally.add(range);
    }
    tally.report("solved dc points");
}

int run_dc(const DcOptions& opt) {
    const bench::SweepParse vg = bench::parse_sweep(opt.vg);
    const bench::SweepParse vd = bench::parse_sweep(opt.vd);
    // Both sweeps are checked before any session opens. The first bad one names its option and
    // ends the run with status 2.
    for (const auto* parse : {&vg, &vd}) {
        if (!parse->error.empty()) {
            report_error((parse == &vg ? "--vg " : "--vd ") + parse->error);
            return kExitBadArguments;
        }
    }
    // The fixture takes the first value of each sweep as its bias, together with the device
    // temperature and the isothermal choice.
    bench::Fixture fixture{vg.values.front(), vd.values.front(), opt.device.temp_c,
                           opt.device.isothermal};
    BenchSession session;
    std::string error;
    // The output path and plot folder go into open_session with the device. Its non-zero status is
    // returned unchanged, after its message.
    const int status =
        open_session(opt.device, fixture, session, error, RunFiles{{{"-o", opt.output}}, opt.plot_dir});
    if (status != 0) {
        report_error(error);
        return status;
    }
    // The parser admits only "vg" or "vd" for outer. True makes the drain voltage step in the
    // outer loop.
    bench::DcSweep sweep =
        bench::run_dc_sweep(session.circuit, vg.values, vd.values, opt.outer == "vd");
    mark_extrapolated_points(session, sweep);
    // Each failed point is reported on standard error as well as in the CSV's trailing lines.
    for (const bench::DcPoint& p : sweep.points)
        if (!p.solved)
            report_error("dc point Vg = " + csv_number(p.vg) + " V, Vd = " + csv_number(p.vd) +
                         " V: " + p.message);
    const std::string csv = dc_csv(sweep, provenance_lines(session, opt.device));
    // The CSV, or its JSON form with --json, goes to standard output when no -o path was given. A
    // write error ends the run with status 1 before any plot is drawn.
    if (opt.output.empty()) {
        std::cout << table_text(csv, opt.json);
    } else if (!bench::write_output(opt.output, table_text(csv, opt.json), error)) {
        report_error(error);
        return kExitFailed;
    }
    if (!opt.plot_dir.empty()) plot_dc_sweep(opt.plot_dir, sweep);
    // Non-converged points do not stop the output or the plots. They only turn the exit status to
    // 1 afterwards, e.g. "3 of 41 points did not converge".
    if (sweep.failures > 0) {
        report_error(std::to_string(sweep.failures) + " of " +
                     std::to_string(sweep.points.size()) + " points did not converge");
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

Command add_dc_command(CLI::App& app) {
    // Shared ownership keeps the options alive after this function returns. CLI writes into them
    // during the parse, and the run closure holds its own reference.
    auto opt = std::make_shared<DcOptions>();
    CLI::App* cmd = app.add_subcommand(
        "dc", "Sweep the gate and/or drain terminal voltage and write CSV (one row per point)");
    add_device_options(*cmd, opt->device);
    add_terminal_voltage_options(*cmd, opt->vg, opt->vd,
                                 {"Gate voltage: a value or start:stop:step, V (suffixes f p n u "
                                  "m k M G T;\nwrite --vg=-2:0:0.05 for a negative start)",
                                  "Drain voltage: a value or start:stop:step, V"});
    cmd->add_option("--outer", opt->outer, "Which voltage the outer loop steps")
        ->check(CLI::IsMember({"vg", "vd"}))
        ->capture_default_str();
    cmd->add_option("-o,--output", opt->output, "CSV file (default: standard output)");
    add_json_flag(*cmd, opt->json);
    cmd->add_option("--plot", opt->plot_dir, "Folder for plots (PNG, SVG, data and gnuplot scripts)");
    // The closure reads the options only when it is called, which is after the parse.
    return {cmd, [opt] { return run_dc(*opt); }};
}

}  // namespace sim::tool
