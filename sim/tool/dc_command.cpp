// velka-sim dc: placeholder until the sweep lands.
#include "tool/commands.h"
namespace sim::tool {
void add_dc_command(CLI::App&, int&) {}
void add_sp_command(CLI::App&, int&) {}
}  // namespace sim::tool
