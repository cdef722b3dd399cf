// velka-sim trace: loads the VELKA plugin exactly as a simulator does
// (dlopen, the registration object VELKA_device, boot), sets up instances
// from a data file and name=value parameters, runs the callbacks the user
// asks for with given node voltages and angular frequency, and prints one
// JSON document with every host call the plugin made, in order, and every
// message per channel.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "bench/circuit.h"
#include "substitute_host.h"
#include "tool/commands.h"
#include "tool/describe.h"
#include "tool/session.h"

namespace sim::tool {

namespace {

using Json = nlohmann::ordered_json;

using bench::kNodeCount;
using enum bench::Node;  // the device's node names

// 2π, used to turn --freq in Hz into the angular frequency the callbacks take: 1 GHz gives about
// 6.283e9 rad/s.
constexpr double kTwoPi = 6.283185307179586;

// Filled by CLI11 while parsing. run_trace reads it and also fills defaults into instance_names
// and analyses.
struct Options {
    std::string plugin = default_plugin_path();
    std::vector<std::string> instance_names;
    std::vector<std::string> assignments;
    std::vector<std::string> analyses;
    // Set only with --bias: VGS first, then VDS, split at the comma.
    std::optional<std::pair<double, double>> bias;
    // Empty unless --voltages is given. When given, it must hold kNodeCount values and takes
    // precedence over bias.
    std::vector<double> voltages;
    double temperature = 25.0;
    // At most one of omega and frequency is set, since --freq excludes --omega; with neither, the
    // callbacks get omega 0.
    std::optional<double> omega;
    std::optional<double> frequency;
    // At least 1, as CLI checks. Only the last repetition is recorded.
    int repeat = 1;
    // Handed to the substitute host, which returns it from first_iteration(); first_frequency is
    // handled the same way.
    int first_iteration = 1;
    int first_frequency = 1;
    bool describe = false;
    bool markdown = false;
};

// Node voltages of a DC point at the given intrinsic bias: the gate side at
// Vgs, the drain side at Vds, the source side at 0, every node joined to one
// of them through a branch without DC current at that voltage, the sense
// nodes at 0 (no time derivative), both temperature nodes at the ambient
// temperature. Drops across the access resistances are not included.
std::vector<double> dc_bias_voltages(double vgs, double vds, double temperature) {
    // Every node not set below stays at 0 V. For example, dc_bias_voltages(-0.3, 3, 25) puts -0.3
    // on three gate-side nodes, 3 on six drain-side nodes and 25 on both temperature nodes.
    std::vector<double> v(kNodeCount, 0.0);
    v[kThermal] = temperature;
    v[kTempRef] = temperature;
    for (int n : {kGate, kIntGate, kGateMid}) v[n] = vgs;
    for (int n : {kDrain, kIntDrain, kDrainMid, kDispersion, kRgdEnd, kCgdCurrent}) v[n] = vds;
    return v;
}


// Names the generic fields a, b, x and y after what each host function passes in them. Any other
// function keeps only a and b, and accepted appears only when it is false.
Json call_to_json(const HostCall& c) {
    Json j = {{"function", c.function}};
    const std::string& f = c.function;
    if (f == "add_lin_y" || f == "add_lin_n") {
        j["row"] = c.a;
        j["col"] = c.b;
        j["re"] = c.x;
        j["im"] = c.y;
    } else if (f == "add_nl_iq" || f == "add_tr_iq") {
        j["node"] = c.a;
        j["current"] = c.x;
        j["charge"] = c.y;
    } else if (f == "add_nl_gc" || f == "add_tr_gc") {
        j["row"] = c.a;
        j["col"] = c.b;
        j["dI_dV"] = c.x;
        j["dQ_dV"] = c.y;
    } else if (f == "add_tr_resistor" || f == "add_tr_inductor" || f == "add_tr_capacitor") {
        j["node1"] = c.a;
        j["node2"] = c.b;
        j["value"] = c.x;
    } else if (f == "get_delay_v") {
        j["node_plus"] = c.a;
        j["node_minus"] = c.b;
        j["delay"] = c.x;
    } else {
        j["a"] = c.a;
        j["b"] = c.b;
    }
    if (!c.accepted) j["accepted"] = false;
    return j;
}

// Non-finite numbers are not JSON: write them as strings.
Json number(double v) {
    // NaN becomes "nan", positive infinity "inf" and negative infinity "-inf".
    if (std::isfinite(v)) return v;
    return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
}

// Walks the whole document and replaces each floating-point value with number's result. Integers,
// strings and booleans stay as they are.
void sanitize(Json& j) {
    if (j.is_number_float()) {
        j = number(j.get<double>());
    } else if (j.is_structured()) {
        for (auto& item : j) sanitize(item);
    }
}

// Dispatches one analysis name to its callback. pre, post and linear take no node voltages. Any
// unmatched name goes to transient, the only accepted name left after CLI's IsMember check.
int run_callback(const std::string& analysis, const HostElementDef& def, Instance& inst,
                 std::vector<double>& v, double omega) {
    if (analysis == "pre") return call_pre(def, inst);
    if (analysis == "post") return call_post(def, inst);
    if (analysis == "linear") return call_linear(def, inst, omega);
    if (analysis == "hb") return call_harmonic_balance(def, inst, v.data());
    if (analysis == "ac") return call_ac(def, inst, v.data(), omega);
    if (analysis == "noise") return call_noise(def, inst, v.data(), omega);
    return call_transient(def, inst, v.data());
}


// Declared ahead so that the subcommand lambda below can call it; the definition follows
// add_trace_command.
int run_trace(Options& opt);

}  // namespace

Command add_trace_command(CLI::App& root) {
    // The options are owned by a shared_ptr that the run lambda captures. They therefore outlive
    // this function, and CLI11 writes the parsed values into them where they live.
    auto holder = std::make_shared<Options>();
    Options& opt = *holder;
    CLI::App& app = *root.add_subcommand(
        "trace",
        "Run the plugin's analysis callbacks on instances at given node voltages and\n"
        "print one JSON document with every host call the plugin made (in order, with\n"
        "its arguments) and every message. This is also what velka-sim does when no\n"
        "command is named.\n\n"
        "Example:\n"
        "  velka-sim trace File=examples/fet_full.sim Simtype=1 --bias=-0.3,3.0 -a pre -a hb\n"
        "  velka-sim trace File=dev.sim -i T1 -i T2 T2.N=8 -a pre -a ac --freq 5e9");
    app.add_option("--plugin", opt.plugin, "Path of the plugin (libvelka.so)")
        ->capture_default_str();
    app.add_option("params", opt.assignments,
                   "Instance parameters as name=value (File=path, Simtype=1, N=4, ...);\n"
                   "INSTANCE.name=value sets a parameter of one instance only");
    app.add_option("-i,--instance", opt.instance_names,
                   "Name of an instance to create (repeatable, one name each; default T1)")
        ->allow_extra_args(false);
    app.add_option("-a,--analysis", opt.analyses,
                   "Callback to run, in order (repeatable): pre, linear, hb, ac, noise,\n"
                   "transient, post. Default with a File: pre then hb; without: describe")
        ->check(CLI::IsMember({"pre", "linear", "hb", "ac", "noise", "transient", "post"}));
    app.add_option("--bias", opt.bias,
                   "Intrinsic bias VGS,VDS in volts: builds the 21 node voltages of a DC\n"
                   "point at that bias (no drops across the access resistances; default 0,0)")
        ->delimiter(',');
    app.add_option("--voltages", opt.voltages,
                   "All 21 node voltages, comma-separated, in node order (overrides --bias)")
        ->delimiter(',');
    app.add_option("--temperature", opt.temperature,
                   "Thermal and reference node voltage in degrees C with --bias")
        ->capture_default_str();
    // Kept so that --freq can be declared to exclude it.
    auto* omega_opt = app.add_option("--omega", opt.omega, "Angular frequency in rad/s");
    app.add_option("--freq", opt.frequency, "Frequency in Hz (omega = 2 pi f)")
        ->excludes(omega_opt);
    app.add_option("--repeat", opt.repeat,
                   "Run each callback N times (reports the time per call and the calls of\n"
                   "the last run only)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--first-iteration", opt.first_iteration,
                   "What the host answers to first_iteration()")
        ->capture_default_str();
    app.add_option("--first-frequency", opt.first_frequency,
                   "What the host answers to first_frequency()")
        ->capture_default_str();
    auto* describe_flag =
        app.add_flag("--describe", opt.describe, "Only show the device the plugin offers");
    app.add_flag("--markdown", opt.markdown,
                 "With --describe: print the instance parameters as a Markdown table\n"
                 "(name, default, unit, meaning; the table in README.md)")
        ->needs(describe_flag);
    return {&app, [holder] { return run_trace(*holder); }};
}

namespace {

// Returns 2 for bad input or a plugin that cannot be loaded, 1 when any callback returned 0, and 0
// otherwise.
int run_trace(Options& opt) {
    // Everything the user typed is checked before the plugin is touched.
    std::vector<Assignment> assignments;
    bool has_file = false;
    // The default T1 is added before the assignments are checked, so T1.name=value is accepted
    // without -i.
    if (opt.instance_names.empty()) opt.instance_names.push_back("T1");
    for (const std::string& text : opt.assignments) {
        std::string error;
        auto a = parse_assignment(text, error);
        if (!a) {
            std::cerr << "velka-sim: " << error << "\n";
            return 2;
        }
        // An INSTANCE. prefix must match an -i name exactly; an unprefixed assignment applies to
        // every instance.
        if (!a->instance.empty() &&
            std::find(opt.instance_names.begin(), opt.instance_names.end(), a->instance) ==
                opt.instance_names.end()) {
            std::cerr << "velka-sim: '" << text << "' names no instance given with --instance\n";
            return 2;
        }
        // A File parameter on any instance is what switches on the default analyses.
        has_file = has_file || a->param == "File";
        assignments.push_back(*a);
    }
    if (!opt.voltages.empty() && opt.voltages.size() != kNodeCount) {
        std::cerr << "velka-sim: --voltages needs exactly 21 values, got " << opt.voltages.size()
                  << "\n";
        return 2;
    }
    // The default pre-then-hb runs only with a data file. With neither a file nor -a, the device
    // description is printed instead of any run.
    if (opt.analyses.empty() && has_file && !opt.describe) opt.analyses = {"pre", "hb"};

    auto plugin = load_plugin(opt.plugin);
    if (!plugin->ok()) {
        std::cerr << "velka-sim: cannot load " << opt.plugin << ": " << plugin->error << "\n";
        return 2;
    }
    const HostElementDef& def = *plugin->definition;
    // Prints only the Markdown table and exits before any JSON or instance is built.
    if (opt.markdown) {
        std::cout << parameter_markdown(def);
        return 0;
    }
    Json out;
    out["device"] = describe_device(def);
    if (opt.describe || opt.analyses.empty()) {
        std::cout << out.dump(2) << "\n";
        return 0;
    }

    std::vector<std::unique_ptr<Instance>> instances;
    // For each instance, the unprefixed assignments and those carrying its name are applied in
    // command-line order; the first failure stops the whole command.
    for (const std::string& name : opt.instance_names) {
        auto inst = std::make_unique<Instance>(name);
        for (const Assignment& a : assignments) {
            if (!a.instance.empty() && a.instance != name) continue;
            std::string error;
            if (!apply_assignment(*inst, a, error)) {
                std::cerr << "velka-sim: " << error << "\n";
                return 2;
            }
        }
        instances.push_back(std::move(inst));
    }

    std::vector<double> voltages = opt.voltages;
    if (voltages.empty()) {
        // Without --bias, the DC point is at 0 V, 0 V.
        const auto [vgs, vds] = opt.bias.value_or(std::make_pair(0.0, 0.0));
        voltages = dc_bias_voltages(vgs, vds, opt.temperature);
    }
    // --omega is used as given. --freq 5e9 gives omega = 2π·5e9 ≈ 3.14e10 rad/s. With neither,
    // omega is 0.
    const double omega = opt.omega ? *opt.omega : (opt.frequency ? kTwoPi * *opt.frequency : 0.0);

    // The substitute host is a single shared object the plugin calls back into. Its answers are
    // set here, before the first callback runs.
    SubstituteHost& host = SubstituteHost::instance();
    host.first_iteration_answer = opt.first_iteration;
    host.first_frequency_answer = opt.first_frequency;

    out["node_voltages"] = voltages;
    out["omega"] = omega;
    Json runs = Json::array();
    Json all_errors = Json::array();
    Json all_infos = Json::array();
    int failures = 0;
    // Runs are ordered by analysis, then instance. With -a pre -a ac and instances T1 and T2, the
    // order is pre T1, pre T2, ac T1, ac T2.
    for (const std::string& analysis : opt.analyses) {
        for (auto& inst : instances) {
            // Cleared for each run, so a run lists only its own calls and messages.
            host.reset_record();
            int result = 0;
            double seconds = 0.0;
            for (int r = 0; r < opt.repeat; ++r) {
                const bool last = r + 1 == opt.repeat;
                // The record is cleared just before the last repetition and calls are recorded
                // only then, so the calls listed are those of the last repetition.
                if (last) host.reset_record();
                host.record_calls = last;
                std::vector<double> v = voltages;  // a callback may not change the host's copy
                // Only the callback is timed; the time is summed over all repetitions and divided
                // by repeat below.
                const auto t0 = std::chrono::steady_clock::now();
                result = run_callback(analysis, def, *inst, v, omega);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                               .count();
            }
            // Switches recording back on for whatever follows the run.
            host.record_calls = true;
            Json calls = Json::array();
            for (const HostCall& c : host.calls) calls.push_back(call_to_json(c));
            Json run = {{"analysis", analysis},
                        {"instance", inst->name()},
                        {"result", result},
                        {"calls", calls},
                        {"errors", host.errors},
                        {"infos", host.infos}};
            if (opt.repeat > 1) {
                run["repeat"] = opt.repeat;
                run["seconds_per_call"] = seconds / opt.repeat;
            }
            for (const auto& e : host.errors) all_errors.push_back(e);
            for (const auto& i : host.infos) all_infos.push_back(i);
            // A callback result of 0 counts as a failure; any nonzero result counts as success.
            if (result == 0) ++failures;
            runs.push_back(std::move(run));
        }
    }
    out["runs"] = std::move(runs);
    out["messages"] = {{"error", all_errors}, {"info", all_infos}};
    // Applied once to the whole document before printing, because NaN or infinity can come from
    // the voltages, omega or recorded arguments.
    sanitize(out);
    std::cout << out.dump(2) << "\n";
    // End the analysis as a simulator does (after the record is printed, so
    // the trace shows only the callbacks asked for): the post-analysis
    // callback releases every data set the plugin loaded.
    if (!instances.empty()) call_post(def, *instances.front());
    // The closing post call does not affect the exit status; only the recorded runs do.
    return failures ? 1 : 0;
}

}  // namespace

}  // namespace sim::tool
