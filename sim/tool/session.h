// What every bench command shares: the instance parameters as the user types
// them (name=value), the fixture options, the loaded plugin with one
// instance, the circuit built around it and the provenance of the run.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/circuit.h"
#include "bench/operating_point.h"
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

// A loaded device in its fixture.
struct BenchSession {
    std::unique_ptr<LoadedPlugin> plugin;
    std::unique_ptr<Instance> instance;
    bench::Circuit circuit;
    // What the data file holds that names the interpolants; read on first
    // use, so that only the commands that show it scan the file.
    const bench::DataFileSummary& file_summary() const;
    std::string plugin_version;  // from the plugin's banner

    BenchSession() = default;
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;
    // Ends the analysis as a simulator does: the post-analysis callback
    // releases every data set the plugin loaded.
    ~BenchSession();

private:
    mutable std::optional<bench::DataFileSummary> file_summary_;
};

// Checks the options (exit status 2 and a message for bad ones), loads the
// plugin and sets up the instance (status 1 when the plugin refuses the
// device). Returns 0 when the session is ready.
int open_session(const DeviceOptions& options, const bench::Fixture& fixture,
                 BenchSession& session, std::string& error);

// Opens the session and solves the operating point of the fixture's bias
// from its initial guess (vg_text and vd_text as the user wrote them, for
// the message). Returns 0, or the exit status after reporting why not.
int open_and_solve(const DeviceOptions& options, const bench::Fixture& fixture,
                   const std::string& vg_text, const std::string& vd_text,
                   BenchSession& session, bench::OperatingPoint& op);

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
