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

// The commands in the order the overview lists them, each with its name
// and how it adds itself.
struct CommandEntry {
    const char* name;
    Command (*add)(CLI::App&);
};
constexpr CommandEntry kCommands[] = {
    {"op", sim::tool::add_op_command},       {"dc", sim::tool::add_dc_command},
    {"sp", sim::tool::add_sp_command},       {"hb", sim::tool::add_hb_command},
    {"tran", sim::tool::add_tran_command},   {"trace", sim::tool::add_trace_command},
    {"check", sim::tool::add_check_command}, {"extract", sim::tool::add_extract_command},
};

// Whether `word` names a command.
bool is_command_name(const std::string& word) {
    for (const CommandEntry& entry : kCommands)
        if (word == entry.name) return true;
    return false;
}

// Whether `word` names a command (or asks for the overview); anything else in
// the first place is the start of a trace command line, as before the
// commands existed.
bool names_a_command(const std::string& word) {
    return is_command_name(word) || word == "-h" || word == "--help";
}

// The words after the program name, with "trace" in front when they name no
// command.
std::vector<std::string> command_words(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || !names_a_command(words.front())) words.insert(words.begin(), "trace");
    return words;
}

// The commands the parse needs: the one the first word names, alone, when
// no later word names another command; otherwise (the overview, or a
// command line that names several) all of them, so that the parse and its
// messages are those of the whole application. Building one command's
// options instead of all spares every run most of the parser's set-up.
std::vector<Command> add_commands(CLI::App& app, const std::vector<std::string>& words) {
    bool one = is_command_name(words.front());
    for (std::size_t i = 1; one && i < words.size(); ++i) one = !is_command_name(words[i]);
    std::vector<Command> commands;
    for (const CommandEntry& entry : kCommands)
        if (!one || words.front() == entry.name) commands.push_back(entry.add(app));
    return commands;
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
    const std::vector<std::string> words = command_words(argc, argv);
    const std::vector<Command> commands = add_commands(app, words);
    if (const auto error = parse_command_line(app, words)) return report_parse_error(app, *error);
    return run_chosen_command(commands);
}
