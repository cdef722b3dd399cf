// Tests that run the model's routines in this process (not through the
// plugin) see their messages where the plugin's go: in the substitute host's
// record. The plugin installs the same channels when it boots.
#include "host/host_messages.h"
#include "support/diagnostics.h"

using namespace velka;

namespace {

const bool g_channels_installed = [] {
    install_message_channels(host_error_channel, host_info_channel);
    return true;
}();

}  // namespace
