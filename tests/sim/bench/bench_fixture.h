// Shared set-up of the bench tests: the plugin loaded once per process, data
// files copied into a scratch folder (caches never land in the source tree),
// and a circuit around one instance.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/circuit.h"
#include "substitute_host.h"

namespace sim::bench::testing {

inline const LoadedPlugin& plugin() {
    static std::unique_ptr<LoadedPlugin> loaded = load_plugin(VELKA_PLUGIN_FILE);
    return *loaded;
}

// A scratch folder for this test process.
inline std::filesystem::path scratch_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("velka-bench-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Copies an example into the scratch folder and returns the copy's path.
inline std::string example_copy(const std::string& name) {
    const auto target = scratch_dir() / name;
    if (!std::filesystem::exists(target))
        std::filesystem::copy_file(std::filesystem::path(VELKA_EXAMPLES_DIR) / name, target);
    return target.string();
}

// An instance and its circuit, ready to solve.
struct BenchDevice {
    std::unique_ptr<Instance> instance;
    Circuit circuit;

    BenchDevice(const std::string& file, const Fixture& fixture, double simtype = 1.0) {
        instance = std::make_unique<Instance>("T1");
        instance->set_file(file);
        instance->set("Simtype", simtype);
        std::string error;
        const bool ok = build_circuit(Device{plugin().definition, instance.get()}, fixture,
                                      circuit, error);
        EXPECT_TRUE(ok) << error;
    }
    // The post-analysis call releases the data the analyses loaded.
    ~BenchDevice() {
        if (instance) call_post(*plugin().definition, *instance);
    }
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;
};

}  // namespace sim::bench::testing
