// velka-sim: the bench of the VELKA device-model plugin. It loads libvelka.so
// exactly as a simulator does and either solves the device in a standard
// two-port fixture (op, dc, sp) or traces the raw host calls of its
// callbacks (trace, also the default when no command is named).
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tool/commands.h"

namespace {

// The commands velka-sim knows; anything else in the first place is the
// start of a trace command line, as before the commands existed.
bool names_a_command(const std::string& word) {
    for (const char* command : {"op", "dc", "sp", "hb", "tran", "trace", "check"})
        if (word == command) return true;
    return word == "-h" || word == "--help";
}

// Parse: the command line into the subcommands' option records.
// Run: the chosen subcommand's callback (it stores its exit status).
int parse_and_run(CLI::App& app, std::vector<std::string> args, const int& status) {
    if (args.empty() || !names_a_command(args.front())) args.insert(args.begin(), "trace");
    std::vector<const char*> argv{"velka-sim"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        // --help exits 0; every argument error exits 2.
        return app.exit(e) == 0 ? sim::tool::kExitOk : sim::tool::kExitBadArguments;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    int status = sim::tool::kExitOk;
    CLI::App app{
        "velka-sim: the bench of the VELKA device-model plugin.\n"
        "  op     solved DC operating point with the small-signal elements\n"
        "  dc     DC sweeps of the terminal voltages (CSV)\n"
        "  sp     S-parameters and noise parameters at a solved bias (Touchstone, CSV)\n"
        "  hb     single-tone harmonic balance with input power sweeps\n"
        "  tran   transient analysis of the driven fixture\n"
        "  trace  raw host calls of the callbacks (the default without a command)\n"
        "  check  the data-file checker: errors, warnings and fit notes of a data file\n"
        "Run velka-sim COMMAND --help for the options of each."};
    app.require_subcommand(1);
    sim::tool::add_op_command(app, status);
    sim::tool::add_dc_command(app, status);
    sim::tool::add_sp_command(app, status);
    sim::tool::add_hb_command(app, status);
    sim::tool::add_tran_command(app, status);
    sim::tool::add_trace_command(app, status);
    sim::tool::add_check_command(app, status);
    return parse_and_run(app, std::vector<std::string>(argv + 1, argv + argc), status);
}
