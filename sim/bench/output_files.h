// Output files of the bench: a regular file is written whole to a temporary
// name in the same folder and then renamed, so a reader never sees a
// half-written file; a FIFO, a device or standard output is written to
// directly and never replaced. Also the checks of a run's outputs before it
// starts, and the SHA-256 of a data file for the provenance header.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace sim::bench {

// Writes `content` to `path` atomically. False with a message on failure
// (the temporary file is removed).
bool write_file_atomically(const std::filesystem::path& path, const std::string& content,
                           std::string& error);

// Writes an output the user named: "-" is standard output; a symlink is
// followed to its target; an existing FIFO, device or other non-regular file
// is opened and written to (a FIFO without a reader is an error, not a
// wait); a regular file or a new name is written atomically. False with a
// message on failure.
bool write_output(const std::string& name, const std::string& content, std::string& error);

// A file a run reads or writes, with the option that names it.
struct NamedPath {
    std::string option;  // e.g. "-o", "--touchstone", "File="
    std::string path;
};

// Before any work: refuses an output that names one of the inputs, or a
// regular file (or new name) that another output of the run also names.
// Standard output and non-regular files such as /dev/null may be named more
// than once. False with a message naming both options.
bool check_output_names(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs,
                        std::string& error);

// Makes sure plots can be written into `dir` before the run: creates it
// when missing; refuses an existing non-folder and a folder that cannot be
// written. False with a message.
bool prepare_plot_folder(const std::string& dir, std::string& error);

// Lower-case hex SHA-256 of a file's bytes; empty with a message on failure.
std::string file_sha256(const std::filesystem::path& path, std::string& error);

}  // namespace sim::bench
