#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/host_interface.h"
#include "support/diagnostics.h"

using namespace velka;

// The host's message channels: the fuzz targets have no host, and the
// messages are not looked at.
int send_error_to_scn(const char*) { return 1; }
int send_info_to_scn(const char*) { return 1; }

namespace velka_fuzz {

namespace {

bool report(const char* text) {
    std::fputs(text, stderr);
    return true;
}

void drop_message(const char*) {}

const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velka-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace

std::string scratch_path(const char* name) { return (scratch_folder() / name).string(); }

void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

void remove_file(const std::string& path) { std::remove(path.c_str()); }

void prepare_process() {
    static bool done = false;
    if (done) return;
    done = true;
    // Level 3 ends the process, as under the simulator: a data file must never get there.
    install_error_sink(report, kDefaultFatalThreshold);
    install_message_channels(drop_message, drop_message);
}

}  // namespace velka_fuzz
