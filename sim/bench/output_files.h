// Output files of the bench: written whole to a temporary name in the same
// folder and then renamed, so a reader never sees a half-written file; the
// SHA-256 of a data file for the provenance header.
#pragma once

#include <filesystem>
#include <string>

namespace sim::bench {

// Writes `content` to `path` atomically. False with a message on failure
// (the temporary file is removed).
bool write_file_atomically(const std::filesystem::path& path, const std::string& content,
                           std::string& error);

// Lower-case hex SHA-256 of a file's bytes; empty with a message on failure.
std::string file_sha256(const std::filesystem::path& path, std::string& error);

}  // namespace sim::bench
