// `velka-sim check FILE`: the command-line side of the data-file checker.
#include <iostream>
#include <memory>

#include "check/check.h"
#include "tool/commands.h"

namespace sim::tool {
namespace {

// Parsed command-line values; the CLI options below write into these fields.
struct CheckArguments {
    std::string file;
    std::string format = "gnu";
    bool strict = false;
    bool no_notes = false;
};

// Checks the file and prints the report in the asked form.
int run_check(const CheckArguments& args) {
    // The flag is inverted here: without --no-notes the fit and range notes are included. `strict`
    // is also passed to the exit status below, so warnings count as failures only with --strict.
    const check::CheckOptions options{args.file, args.strict, !args.no_notes};
    const check::CheckReport report = check::check_data_file(options);
    // Any format other than "json" prints the gnu form; the option check limits the value to these
    // two.
    std::cout << (args.format == "json" ? check::format_json(report)
                                        : check::format_gnu(report));
    return check::check_exit_status(report, args.strict) == 0 ? kExitOk : kExitFailed;
}

}  // namespace

Command add_check_command(CLI::App& app) {
    // Held in a shared_ptr because the options bind to its fields, and the returned runner reads
    // them after parsing, when this function has returned.
    auto args = std::make_shared<CheckArguments>();
    CLI::App* cmd = app.add_subcommand(
        "check",
        "Check a device data file before use: load it through the model's own readers and\n"
        "report errors, suspicious values and fit quality as file:line: severity: message.\n"
        "Exit status: 0 clean, 1 errors (or warnings with --strict), 2 bad arguments.");
    cmd->add_option("FILE", args->file, "Simulation file or function-coefficient file")
        ->required();
    cmd->add_option("--format", args->format, "Output form: gnu (file:line: ...) or json")
        ->check(CLI::IsMember({"gnu", "json"}))
        ->capture_default_str();
    cmd->add_flag("--strict", args->strict, "Warnings fail the check as well");
    cmd->add_flag("--no-notes", args->no_notes,
                  "Leave out the notes on fit deviations and data ranges");
    // The lambda's copy of `args` keeps the parsed values alive until the command runs.
    return {cmd, [args] { return run_check(*args); }};
}

}  // namespace sim::tool
