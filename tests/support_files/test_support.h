// Shared helpers for the tests: the plugin loaded once per test process, a
// scratch folder, and small file utilities.
#pragma once

#include <filesystem>
#include <string>

#include "substitute_host.h"

namespace velka_test {

// The built plugin, loaded and booted once per process.
const HostElementDef& plugin();
sim::LoadedPlugin& loaded_plugin();

// A fresh folder under the system temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    // Copies examples/<name> into the folder and returns the copy's path.
    std::string copy_example(const std::string& name) const;
    std::string write_file(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

std::string example_path(const std::string& name);
std::string read_text(const std::string& path);

}  // namespace velka_test
