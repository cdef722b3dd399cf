/*
 * Routes the lower layers' error, information and diagnostic output to the host's message windows,
 * and install_host_reporting installs the channels and the sink together.
 */
#include "host/host_messages.h"

#include "host/host_interface.h"
#include "support/diagnostics.h"

namespace velka {
namespace {

// Internal diagnostics go to the host's error window.
bool host_diagnostic_sink(const char* text) {
    send_error_to_scn(text);
    // The result of send_error_to_scn is ignored, so every diagnostic counts as delivered.
    return true;
}

}  // namespace

void host_error_channel(const char* text) { send_error_to_scn(text); }

void host_info_channel(const char* text) { send_info_to_scn(text); }

void install_host_reporting() {
    install_message_channels(host_error_channel, host_info_channel);
    install_error_sink(host_diagnostic_sink, kDefaultFatalThreshold);
}

}  // namespace velka
