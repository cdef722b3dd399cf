// velka-sim: loads the VELKA plugin as a simulator does and shows what it
// offers.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>

#include "substitute_host.h"

namespace {

nlohmann::ordered_json describe(const HostElementDef& def) {
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    for (int i = 0; i < def.num_params; ++i)
        params.push_back({{"name", def.params[i].name}, {"type", def.params[i].type}});
    const HostNonlinearDef* nl = def.nonlinear;
    const HostTransientDef* tr = def.transient;
    return {
        {"device", def.name},
        {"external_nodes", def.num_external_nodes},
        {"internal_nodes", nl ? nl->num_internal_nodes : 0},
        {"parameters", params},
        {"callbacks",
         {{"pre_analysis", def.pre_analysis != nullptr},
          {"post_analysis", def.post_analysis != nullptr},
          {"linear", nl && nl->linear},
          {"harmonic_balance", nl && nl->harmonic_balance},
          {"ac", nl && nl->ac},
          {"noise", nl && nl->noise},
          {"transient", tr && tr->transient}}},
        {"transient_elements",
         {{"capacitors", tr ? tr->num_capacitors : 0}, {"inductors", tr ? tr->num_inductors : 0}}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"velka-sim: run the VELKA device model through a substitute host"};
    std::string plugin_path = sim::default_plugin_path();
    app.add_option("--plugin", plugin_path, "Path of libvelka.so")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    auto plugin = sim::load_plugin(plugin_path);
    if (!plugin->ok()) {
        std::cerr << "velka-sim: cannot load " << plugin_path << ": " << plugin->error << "\n";
        return 2;
    }
    std::cout << describe(*plugin->definition).dump(2) << "\n";
    return 0;
}
