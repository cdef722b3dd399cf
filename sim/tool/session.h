// What every bench command shares: the instance parameters as the user types
// them (name=value), the fixture options, the loaded plugin with one
// instance, the circuit built around it and the provenance of the run.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/circuit.h"
#include "bench/data_range.h"
#include "bench/operating_point.h"
#include "bench/output_files.h"
#include "substitute_host.h"

namespace sim::tool {

// "name=value" for every instance, or "INSTANCE.name=value" for one.
struct Assignment {
    std::string instance;  // empty: all instances
    std::string param;
    std::string value;
};
std::optional<Assignment> parse_assignment(const std::string& text, std::string& error);
bool apply_assignment(Instance& inst, const Assignment& a, std::string& error);

// Options of op, dc and sp that describe the device and the fixture.
struct DeviceOptions {
    std::string plugin = default_plugin_path();
    std::vector<std::string> assignments;
    double temp_c = 25.0;
    bool isothermal = false;
};
void add_device_options(CLI::App& cmd, DeviceOptions& options);

// --vg and --vd of a bench command, as the user wrote them (each command
// parses them: a single voltage, or a sweep for dc), with the command's help
// text for each.
struct TerminalVoltageHelp {
    const char* vg;
    const char* vd;
};
inline constexpr TerminalVoltageHelp kTerminalVoltageHelp{"Gate terminal voltage, V",
                                                          "Drain terminal voltage, V"};
inline constexpr TerminalVoltageHelp kTerminalBiasHelp{"Gate terminal bias, V",
                                                       "Drain terminal bias, V"};
void add_terminal_voltage_options(CLI::App& cmd, std::string& vg, std::string& vd,
                                  const TerminalVoltageHelp& help);

// A command's table as it writes it: the CSV text, or with --json the same
// table as JSON with the CSV's column names.
std::string table_text(const std::string& csv, bool json);

// Adds --json to a command that writes a CSV table.
void add_json_flag(CLI::App& cmd, bool& json);

// The message for --vg and --vd that are not one decimal voltage each,
// naming the one that is not.
std::string bias_voltage_error(const std::string& vg, const std::string& vd);

// A loaded device in its fixture.
struct BenchSession {
    std::unique_ptr<LoadedPlugin> plugin;
    std::unique_ptr<Instance> instance;
    bench::Circuit circuit;
    // What the plugin says about the data file (interpolants, table spans,
    // unit warnings), asked once the instance is set up.
    bench::DataFileFacts facts;
    // Whether the plugin answered; without an answer the range checks are
    // left out (a plugin that offers no query).
    bool has_facts = false;
    std::string plugin_version;  // from the plugin's banner

    BenchSession() = default;
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;
    // Ends the analysis as a simulator does: the post-analysis callback
    // releases every data set the plugin loaded. The plugin's messages not
    // shown yet are shown first.
    ~BenchSession();

    // Shows the plugin's error and information lines on standard error that
    // have not been shown in this run, each text once.
    void show_plugin_messages();

    // Measures one solved point (or sample) against the data's spans.
    void measure(const bench::DataCoordinates& at, bench::Excursions& into) const;
    // A waveform sample, or a solved operating point, in the data's
    // coordinates, N and W the instance's.
    bench::DataCoordinates sample_at(double vgs, double vds, double temperature_c) const;
    bench::DataCoordinates point_of(const bench::OperatingPoint& op) const {
        return sample_at(op.vgs_intrinsic, op.vds_intrinsic, op.channel_temperature_c);
    }

    // Asks the plugin for `facts` and shows its lines with its other
    // messages (the unit warnings naming the file, as check's do).
    void ask_for_facts();

    // Shows "velka-sim: plugin KIND: TEXT" on standard error unless the
    // same text was shown before in this run.
    void show_message(const char* kind, std::string text);

private:
    std::size_t errors_shown_ = 0;
    std::size_t infos_shown_ = 0;
    std::set<std::string> shown_messages_;
};

// The files a run will write, checked before any work: none may name the
// data file, no two may name the same regular file, and the plot folder
// must be one that can be written.
struct RunFiles {
    std::vector<bench::NamedPath> outputs;  // empty paths are left out
    std::string plot_dir;
};

// Checks the options (exit status 2 and a message for bad ones: each
// instance parameter given once, numbers in decimal form, the run's files),
// loads the plugin and sets up the instance (status 1 when the plugin
// refuses the device). Returns 0 when the session is ready.
int open_session(const DeviceOptions& options, const bench::Fixture& fixture,
                 BenchSession& session, std::string& error, const RunFiles& files = {});

// Opens the session and solves the operating point of the fixture's bias
// from its initial guess (vg_text and vd_text as the user wrote them, for
// the message). Returns 0, or the exit status after reporting why not.
int open_and_solve(const DeviceOptions& options, const bench::Fixture& fixture,
                   const std::string& vg_text, const std::string& vd_text,
                   BenchSession& session, bench::OperatingPoint& op, const RunFiles& files = {});

// How the fixture feeds the gate and drain terminals: from ideal DC sources
// through ideal bias tees (op, dc, sp, hb by default), or from EMFs through
// the reference impedance at every frequency, DC included (tran, hb with its
// bias through z0).
struct PortFeed {
    bool through_reference = false;
    double z0 = 50.0;
};

// Provenance lines (without comment markers): data file and SHA-256, every
// instance parameter, plugin version and path, fixture and temperature.
std::vector<std::string> provenance_lines(const BenchSession& session,
                                          const DeviceOptions& options,
                                          const PortFeed& feed = {});

// Prints "velka-sim: MESSAGE" on standard error.
void report_error(const std::string& message);

}  // namespace sim::tool
