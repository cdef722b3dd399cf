// velka-sim op: the solved DC operating point as a table or JSON.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "bench/sweep_range.h"
#include "tool/commands.h"
#include "tool/report.h"
#include "tool/session.h"

namespace sim::tool {

namespace {

struct OpOptions {
    DeviceOptions device;
    std::string vg = "0";
    std::string vd = "0";
    bool json = false;
};

int run_op(const OpOptions& opt) {
    const auto vg = bench::parse_si_number(opt.vg);
    const auto vd = bench::parse_si_number(opt.vd);
    if (!vg || !vd) {
        report_error(bias_voltage_error(opt.vg, opt.vd));
        return kExitBadArguments;
    }
    bench::Fixture fixture{*vg, *vd, opt.device.temp_c, opt.device.isothermal};
    BenchSession session;
    bench::OperatingPoint op;
    if (const int status = open_and_solve(opt.device, fixture, opt.vg, opt.vd, session, op);
        status != 0)
        return status;
    const std::vector<ReportRow> rows = operating_point_rows(op, session);
    bench::Excursions range;
    session.measure(session.point_of(op), range);
    bench::RangeTally tally;
    tally.add(range);
    tally.report("operating point");
    if (opt.json) {
        std::cout << operating_point_json(op, rows, provenance_lines(session, opt.device), range)
                         .dump(2)
                  << "\n";
    } else {
        std::cout << operating_point_table(op, rows, session, range);
    }
    return kExitOk;
}

}  // namespace

Command add_op_command(CLI::App& app) {
    auto opt = std::make_shared<OpOptions>();
    CLI::App* cmd = app.add_subcommand(
        "op", "Solve the DC operating point in the fixture and show voltages, currents,\n"
              "temperature, power and the small-signal elements");
    add_device_options(*cmd, opt->device);
    add_terminal_voltage_options(
        *cmd, opt->vg, opt->vd,
        {"Gate terminal voltage, V (unit suffixes: m, u, ...)", kTerminalVoltageHelp.vd});
    cmd->add_flag("--json", opt->json, "Print JSON instead of the table");
    return {cmd, [opt] { return run_op(*opt); }};
}

}  // namespace sim::tool
