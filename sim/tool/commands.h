// The subcommands of velka-sim. Each adds itself and its options to the
// command-line application and hands back how to run it once the command
// line is parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace sim::tool {

// Exit status of velka-sim.
enum ExitStatus : int {
    kExitOk = 0,            // every analysis or check succeeded
    kExitFailed = 1,        // an analysis failed, or the checker found errors
    kExitBadArguments = 2,  // the command line could not be used
};

// One subcommand: its parser (which the parse fills with the options the
// user gave) and its run, which returns the exit status.
struct Command {
    const CLI::App* parser = nullptr;
    std::function<int()> run;
};

// `velka-sim check FILE`: the data-file checker.
Command add_check_command(CLI::App& app);

// `velka-sim op`: solved operating point.
Command add_op_command(CLI::App& app);

// `velka-sim dc`: DC sweeps to CSV.
Command add_dc_command(CLI::App& app);

// `velka-sim sp`: S-parameters and noise parameters.
Command add_sp_command(CLI::App& app);

// `velka-sim hb`: single-tone harmonic balance with power sweeps.
Command add_hb_command(CLI::App& app);

// `velka-sim tran`: transient analysis.
Command add_tran_command(CLI::App& app);

// `velka-sim extract`: a simulation file from measurements.
Command add_extract_command(CLI::App& app);

// `velka-sim trace`: raw host calls of the callbacks.
Command add_trace_command(CLI::App& app);

}  // namespace sim::tool
