// velka-sim tran: transient analysis of the driven fixture.
#include "tool/commands.h"

namespace sim::tool {
void add_tran_command(CLI::App&, int&) {}
}  // namespace sim::tool
