// Shared by the fuzz targets: a private scratch folder, writing an input to a
// file there, the host's message channels (messages are dropped), and
// internal diagnostics that end the run, so that the fuzzer reports any input
// that reaches one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velka_fuzz {

// Path of `name` inside this process's scratch folder.
std::string scratch_path(const char* name);
// Writes the input to the file (replacing it).
void write_input(const std::string& path, const std::uint8_t* data, std::size_t size);
// Removes the file if it exists.
void remove_file(const std::string& path);
// Installs the diagnostics sink with the fatal level the simulator uses, and
// message channels that drop the readers' messages.
void prepare_process();

}  // namespace velka_fuzz
