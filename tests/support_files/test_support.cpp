/*
 * Loads the plugin once per process through a function-local static and hands out its definition,
 * aborting the run when loading failed. ScratchDir makes a unique folder with mkdtemp and deletes
 * it on destruction; the file helpers read or write whole files in binary mode.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#ifndef VELKA_PLUGIN_FILE
#define VELKA_PLUGIN_FILE "libvelka.so"
#endif

namespace velka_test {

sim::LoadedPlugin& loaded_plugin() {
    // Initialised on the first call only, so every test shares one load, and later calls return
    // the same object even after a failure.
    static std::unique_ptr<sim::LoadedPlugin> p = sim::load_plugin(VELKA_PLUGIN_FILE);
    return *p;
}

const HostElementDef& plugin() {
    sim::LoadedPlugin& p = loaded_plugin();
    if (!p.ok()) {
        ADD_FAILURE() << "plugin did not load: " << p.error;
        std::abort();
    }
    return *p.definition;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velka-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Owner permissions go back on the folder first so its removal is not blocked; errors land in
    // ec and nothing throws from the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::copy_example(const std::string& name) const {
    const auto target = path_ / name;
    std::filesystem::copy_file(example_path(name), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target.string();
}

std::string ScratchDir::write_file(const std::string& name, const std::string& text) const {
    const auto target = path_ / name;
    std::ofstream out(target, std::ios::binary);
    out << text;
    return target.string();
}

std::string example_path(const std::string& name) {
    return std::string(VELKA_EXAMPLES_DIR) + "/" + name;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace velka_test
