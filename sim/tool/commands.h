// The subcommands of velka-sim. Each adds itself to the command-line
// application; when it runs it stores its exit status.
#pragma once

#include <CLI/CLI.hpp>

namespace sim::tool {

// Exit status of velka-sim.
enum ExitStatus : int {
    kExitOk = 0,            // every analysis or check succeeded
    kExitFailed = 1,        // an analysis failed, or the checker found errors
    kExitBadArguments = 2,  // the command line could not be used
};

// `velka-sim check FILE`: the data-file checker.
void add_check_command(CLI::App& app, int& exit_status);

// `velka-sim op`: solved operating point.
void add_op_command(CLI::App& app, int& exit_status);

// `velka-sim dc`: DC sweeps to CSV.
void add_dc_command(CLI::App& app, int& exit_status);

// `velka-sim sp`: S-parameters and noise parameters.
void add_sp_command(CLI::App& app, int& exit_status);

// `velka-sim hb`: single-tone harmonic balance with power sweeps.
void add_hb_command(CLI::App& app, int& exit_status);

// `velka-sim tran`: transient analysis.
void add_tran_command(CLI::App& app, int& exit_status);

// `velka-sim trace`: raw host calls of the callbacks.
void add_trace_command(CLI::App& app, int& exit_status);

}  // namespace sim::tool
