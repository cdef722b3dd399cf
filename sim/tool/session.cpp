/*
 * Sets up and tears down the session that the bench commands share. open_session parses name=value
 * assignments into the one instance, T1, and checks the temperature, the data file and the run's
 * output files. It then loads the plugin, builds the circuit and asks the plugin for facts about
 * the data file; open_and_solve adds the operating-point solve. BenchSession counts how many of
 * the host's error and information lines it has shown and remembers each text it has shown, so
 * every message appears once across calls, the destructor's included. provenance_lines collects
 * the file, its hash, the parameters, the plugin and the fixture for output headers.
 */
#include "tool/session.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>

#include "bench/json_table.h"
#include "bench/output_files.h"
#include "bench/sweep_range.h"
#include "tool/commands.h"

namespace sim::tool {

namespace {

// On failure `value` is left as it was and false is returned.
bool parse_number(const std::string& text, double& value) {
    const std::optional<double> v = bench::parse_decimal(text);
    if (v) value = *v;
    return v.has_value();
}

std::string banner_version() {
    // Scans the host's information lines in order and takes the first one holding the marker. It
    // returns the text after the 8-character "VELKA V " up to the first CR or LF.
    for (const std::string& info : SubstituteHost::instance().infos) {
        const auto at = info.find("VELKA V ");
        if (at == std::string::npos) continue;
        std::string version = info.substr(at + 8);
        const auto end = version.find_first_of("\r\n");
        // With no line break, find_first_of gives npos and substr keeps the rest of the line.
        return version.substr(0, end);
    }
    return "unknown";
}

std::string format_number(double v) {
    char buf[40];
    // Ten significant digits, so 0.1 prints as "0.1" and 1e-12 as "1e-12".
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

}  // namespace

std::optional<Assignment> parse_assignment(const std::string& text, std::string& error) {
    // The split is at the first '=', so "File=a=b" gives the value "a=b". A text with no '=', or
    // one starting with '=', is refused.
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "expected name=value, got '" + text + "'";
        return std::nullopt;
    }
    Assignment a;
    std::string key = text.substr(0, eq);
    a.value = text.substr(eq + 1);
    const auto dot = key.find('.');
    // Only the key is searched for a dot. "T1.N=4" gives instance "T1", parameter "N" and value
    // "4".
    if (dot != std::string::npos) {
        a.instance = key.substr(0, dot);
        key = key.substr(dot + 1);
    }
    a.param = key;
    return a;
}

bool apply_assignment(Instance& inst, const Assignment& a, std::string& error) {
    // File takes its text as a path and is not parsed as a number.
    if (a.param == "File") return inst.set_file(a.value);
    double value = 0.0;
    if (!parse_number(a.value, value)) {
        error = "parameter " + a.param + ": '" + a.value + "' is not a number";
        return false;
    }
    // set returns false for a name the instance does not know.
    if (!inst.set(a.param, value)) {
        error = "unknown parameter '" + a.param + "'";
        return false;
    }
    return true;
}

void add_device_options(CLI::App& cmd, DeviceOptions& options) {
    cmd.add_option("params", options.assignments,
                   "Instance parameters as name=value: File=path (required), Simtype=1, N=4, ...");
    cmd.add_option("--plugin", options.plugin, "Path of the plugin (libvelka.so)")
        ->capture_default_str();
    cmd.add_option("--temp", options.temp_c, "Ambient temperature (node 1), degrees C")
        ->capture_default_str();
    cmd.add_flag("--isothermal", options.isothermal,
                 "Tie the thermal node to the ambient temperature (no self-heating)");
}

std::string table_text(const std::string& csv, bool json) { return json ? bench::csv_to_json(csv) : csv; }

void add_json_flag(CLI::App& cmd, bool& json) {
    cmd.add_flag("--json", json,
                 "Write the table as JSON (comments, columns, one object per row) instead of CSV");
}

// --vg is named whenever its text fails to parse, so when both voltages are bad only --vg is
// reported.
std::string bias_voltage_error(const std::string& vg, const std::string& vd) {
    const bool vg_bad = !bench::parse_si_number(vg);
    return std::string(vg_bad ? "--vg '" + vg : "--vd '" + vd) +
           "' is not one voltage in decimal form (e.g. -0.3, 3 or 300m)";
}

void add_terminal_voltage_options(CLI::App& cmd, std::string& vg, std::string& vd,
                                  const TerminalVoltageHelp& help) {
    cmd.add_option("--vg", vg, help.vg)->capture_default_str();
    cmd.add_option("--vd", vd, help.vd)->capture_default_str();
}

// The run's outputs against its data file and each other, then its plot
// folder.
bool check_run_files(const std::string& data_file, const RunFiles& files, std::string& error) {
    std::vector<bench::NamedPath> outputs;
    // An output with an empty path was not asked for and takes no part in the clash checks.
    for (const bench::NamedPath& out : files.outputs)
        if (!out.path.empty()) outputs.push_back(out);
    // The data file is passed under the name "File=", so a clash reads as the parameter the user
    // typed.
    if (!bench::check_output_names(outputs, {{"File=", data_file}}, error)) return false;
    return files.plot_dir.empty() || bench::prepare_plot_folder(files.plot_dir, error);
}

int open_session(const DeviceOptions& options, const bench::Fixture& fixture,
                 BenchSession& session, std::string& error, const RunFiles& files) {
    session.instance = std::make_unique<Instance>("T1");
    std::set<std::string> given;
    // Assignments are applied in the order given, each checked as soon as it is read.
    for (const std::string& text : options.assignments) {
        const auto a = parse_assignment(text, error);
        if (!a) return 2;
        if (!a->instance.empty() && a->instance != "T1") {
            error = "'" + text + "': the bench has one instance, T1";
            return 2;
        }
        // Duplicates are found by parameter name alone, so "N=4 T1.N=2" is refused.
        if (!given.insert(a->param).second) {
            error = "'" + text + "': " + a->param + " is given more than once";
            return 2;
        }
        if (!apply_assignment(*session.instance, *a, error)) return 2;
    }
    if (!session.instance->has_file()) {
        error = "no data file: give File=path";
        return 2;
    }
    // NaN fails isfinite, and exactly -273.15 is refused as well.
    if (!std::isfinite(fixture.ambient_c) || fixture.ambient_c <= -273.15) {
        error = "--temp must be a temperature above absolute zero in degrees C";
        return 2;
    }
    std::error_code ec;
    // The error_code overload does not throw. A missing path, or one that is not a regular file,
    // gives false.
    if (!std::filesystem::is_regular_file(session.instance->file(), ec)) {
        error = "data file '" + session.instance->file() + "' does not exist or is not a file";
        return 2;
    }
    // Output names are checked before the plugin loads, so a bad file name fails without loading
    // anything.
    if (!check_run_files(session.instance->file(), files, error)) return 2;
    session.plugin = load_plugin(options.plugin);
    if (!session.plugin->ok()) {
        error = "cannot load " + options.plugin + ": " + session.plugin->error;
        return 2;
    }
    SubstituteHost::instance().reset_record();
    const bench::Device device{session.plugin->definition, session.instance.get()};
    if (!bench::build_circuit(device, fixture, session.circuit, error)) {
        error = "the device could not be set up: " + error;
        // Status 1 rather than 2: the options passed their checks, but the device could not be set
        // up.
        return 1;
    }
    // The version is read after the circuit is built, from the information lines the host has
    // recorded by then.
    session.plugin_version = banner_version();
    session.show_plugin_messages();
    session.ask_for_facts();
    return 0;
}

void BenchSession::show_message(const char* kind, std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The banner's version is in every output's provenance.
    if (text.empty() || text.find("VELKA V ") != std::string::npos) return;
    // insert reports false for a text already shown, and that text is then skipped whatever its
    // kind.
    if (shown_messages_.insert(text).second)
        std::fprintf(stderr, "velka-sim: plugin %s: %s\n", kind, text.c_str());
}

void BenchSession::show_plugin_messages() {
    const SubstituteHost& host = SubstituteHost::instance();
    // The counters persist between calls, so each call starts at the first host line not yet
    // considered.
    for (; errors_shown_ < host.errors.size(); ++errors_shown_)
        show_message("error", host.errors[errors_shown_]);
    for (; infos_shown_ < host.infos.size(); ++infos_shown_)
        show_message("information", host.infos[infos_shown_]);
}

void BenchSession::ask_for_facts() {
    std::string error;
    // When the query fails, has_facts stays false and the facts are not shown. measure then adds
    // nothing, and the report rows name no interpolant.
    has_facts = bench::query_data_file(*plugin, *instance, facts, error);
    if (!has_facts) {
        std::fprintf(stderr, "velka-sim: warning: no range or unit checks: %s\n", error.c_str());
        return;
    }
    for (const std::string& line : facts.errors) show_message("error", line);
    for (const std::string& line : facts.infos) show_message("information", line);
    for (const std::string& line : facts.unit_warnings)
        show_message("warning", instance->file() + ": INTRINSIC: " + line);
}

void BenchSession::measure(const bench::DataCoordinates& at, bench::Excursions& into) const {
    // Without facts, `into` is left unchanged, so the command reports no excursions.
    if (has_facts) into.add(facts.spans, at);
}

bench::DataCoordinates BenchSession::sample_at(double vgs, double vds, double temperature_c) const {
    // N and W are read from the instance at each call.
    return {vgs, vds, temperature_c, instance->value("N"), instance->value("W")};
}

std::vector<std::string> provenance_lines(const BenchSession& session,
                                          const DeviceOptions& options, const PortFeed& feed) {
    std::vector<std::string> lines;
    const Instance& inst = *session.instance;
    std::string error;
    // A failed hash does not stop provenance; the line says "unavailable" and gives the reason.
    const std::string sha = bench::file_sha256(inst.file(), error);
    lines.push_back("data file: " + inst.file());
    lines.push_back("data file SHA-256: " + (sha.empty() ? "unavailable (" + error + ")" : sha));
    std::string params = "instance parameters:";
    const auto& names = Instance::parameter_names();
    // Starts at index 1, leaving the first of the parameter names out of this line. Each value is
    // printed with ten significant digits.
    for (std::size_t i = 1; i < names.size(); ++i)
        params += std::string(" ") + names[i] + "=" + format_number(inst.value(names[i]));
    lines.push_back(params);
    lines.push_back("plugin: VELKA V " + session.plugin_version + " (" + options.plugin + ")");
    const bench::Fixture& f = session.circuit.fixture;
    // The port text depends on feed.through_reference; z0 appears only in the through-reference
    // form.
    const std::string ports =
        feed.through_reference
            ? "gate (2) and drain (3) from EMFs through " + format_number(feed.z0) +
                  " ohm at every frequency, DC included (the EMFs' DC parts put the DC point "
                  "at the bias)"
            : "gate (2) and drain (3) from ideal DC sources through ideal bias tees";
    lines.push_back(
        "fixture: source (node 4) grounded; " + ports + "; node 1 at the ambient temperature; " +
        std::string(f.isothermal ? "node 0 tied to node 1 (isothermal)"
                                 : "node 0 solved (self-heating)"));
    lines.push_back("ambient temperature: " + format_number(f.ambient_c) + " degC");
    return lines;
}

BenchSession::~BenchSession() {
    // Nothing is done when no plugin was loaded, when it failed to load, or when there is no
    // instance, as after an early return from open_session. Pending messages are shown before the
    // post-analysis call.
    if (!plugin || !plugin->ok() || !instance) return;
    show_plugin_messages();
    call_post(*plugin->definition, *instance);
}

int open_and_solve(const DeviceOptions& options, const bench::Fixture& fixture,
                   const std::string& vg_text, const std::string& vd_text,
                   BenchSession& session, bench::OperatingPoint& op, const RunFiles& files) {
    std::string error;
    // open_session's status, 2 or 1, is passed on after its message is reported.
    if (const int status = open_session(options, fixture, session, error, files); status != 0) {
        report_error(error);
        return status;
    }
    // The solve starts from the fixture's initial guess. On failure the message quotes the
    // voltages as the user wrote them.
    if (!bench::compute_operating_point(session.circuit, bench::initial_guess(fixture), op,
                                        error)) {
        report_error("operating point at Vg = " + vg_text + " V, Vd = " + vd_text + " V: " +
                     error);
        return kExitFailed;
    }
    return 0;
}

// Every tool error goes to standard error with the "velka-sim: " prefix.
void report_error(const std::string& message) { std::cerr << "velka-sim: " << message << "\n"; }

}  // namespace sim::tool
