// velka-sim: the bench of the VELKA device-model plugin. It loads libvelka.so
// exactly as a simulator does and either solves the device in a standard
// two-port fixture (op, dc, sp) or traces the raw host calls of its
// callbacks (trace, also the default when no command is named).
//
// main() parses the command line, runs the command it names and reports
// what the parse itself rejects (or the help asked for).
#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "tool/commands.h"
#include "tool/process_memory.h"

namespace {

using sim::tool::Command;

constexpr const char* kOverview =
    "velka-sim: the bench of the VELKA device-model plugin.\n"
    "  op     solved DC operating point with the small-signal elements\n"
    "  dc     DC sweeps of the terminal voltages (CSV)\n"
    "  sp     S-parameters and noise parameters at a solved bias (Touchstone, CSV)\n"
    "  hb     single-tone harmonic balance with input power sweeps\n"
    "  tran   transient analysis of the driven fixture\n"
    "  trace  raw host calls of the callbacks (the default without a command)\n"
    "  check  the data-file checker: errors, warnings and fit notes of a data file\n"
    "  extract  a simulation file from measured S-parameters, cold-FET sets and DC I-V\n"
    "Run velka-sim COMMAND --help for the options of each.";

std::vector<Command> add_commands(CLI::App& app) {
    return {
        sim::tool::add_op_command(app),    sim::tool::add_dc_command(app),
        sim::tool::add_sp_command(app),    sim::tool::add_hb_command(app),
        sim::tool::add_tran_command(app),  sim::tool::add_trace_command(app),
        sim::tool::add_check_command(app),
        sim::tool::add_extract_command(app),
    };
}

// Whether `word` names a command (or asks for the overview); anything else in
// the first place is the start of a trace command line, as before the
// commands existed.
bool names_a_command(const std::vector<Command>& commands, const std::string& word) {
    for (const Command& command : commands)
        if (word == command.parser->get_name()) return true;
    return word == "-h" || word == "--help";
}

// The words after the program name, with "trace" in front when they name no
// command.
std::vector<std::string> command_words(const std::vector<Command>& commands, int argc,
                                       char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || !names_a_command(commands, words.front()))
        words.insert(words.begin(), "trace");
    return words;
}

// Parse: fills the chosen command's option record. What the parse rejects,
// and a request for help, comes back as the parse error.
std::optional<CLI::ParseError> parse_command_line(CLI::App& app,
                                                  const std::vector<std::string>& words) {
    std::vector<const char*> argv{"velka-sim"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return e;
    }
    return std::nullopt;
}

// Report: the help on standard output (exit 0), or the argument error on
// standard error (exit 2).
int report_parse_error(const CLI::App& app, const CLI::ParseError& error) {
    return app.exit(error) == 0 ? sim::tool::kExitOk : sim::tool::kExitBadArguments;
}

// Run: the one command the parse chose; its exit status.
int run_chosen_command(const std::vector<Command>& commands) {
    for (const Command& command : commands)
        if (command.parser->parsed()) return command.run();
    return sim::tool::kExitBadArguments;  // the parse requires one command
}

}  // namespace

int main(int argc, char** argv) {
    sim::tool::prepare_process_heap();
    CLI::App app{kOverview};
    app.require_subcommand(1);
    const std::vector<Command> commands = add_commands(app);
    if (const auto error = parse_command_line(app, command_words(commands, argc, argv)))
        return report_parse_error(app, *error);
    return run_chosen_command(commands);
}
