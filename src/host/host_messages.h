// The host's message windows as the channels of the lower layers.
#pragma once

namespace velka {
// Forward one message to the host's error and information windows.
void host_error_channel(const char* text);
void host_info_channel(const char* text);

// Installs the host's windows as the error and information channels, and the
// error window as the internal diagnostic sink with the fatal threshold of a
// running simulator. Called at boot and again by every set-up, so that
// nothing that ran in between keeps another channel installed.
void install_host_reporting();

}  // namespace velka
