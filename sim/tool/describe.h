// What the loaded plugin offers, for `velka-sim trace --describe`: the device,
// its nodes, callbacks and instance parameters. Names and types of the
// parameters are what the plugin hands over; their defaults, units and
// meanings come from the parameter table, matched by name.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "host/host_interface.h"

namespace sim::tool {

// The device as one JSON object.
nlohmann::ordered_json describe_device(const HostElementDef& def);

// The instance parameters as a Markdown table (# | Name | Default | Unit |
// Meaning), one row each, ending with a newline: README.md's table.
std::string parameter_markdown(const HostElementDef& def);

}  // namespace sim::tool
