// The corpus of malformed data files (tests/data/malformed, written by
// tests/data/make_malformed.py): each is loaded as the registry loads a file,
// and must give a clear message and a failed load, or load where the file is
// still valid, without leaving storage behind.
#include <filesystem>

#include "datafile_fixture.h"
#include "fourier/fourier_fit.h"

namespace {

using namespace datafile_test;
namespace fs = std::filesystem;

class MalformedFiles : public DataFileTest {
protected:
    // Simulation file first, function-coefficient file when it is none.
    int load_like_the_registry(const std::string& path) {
        HeldSet set;
        int r = read_simulation_file(*set, path.c_str(), "dut");
        if (r == 3) r = read_function_file(*set, path.c_str(), "dut");
        return r;
    }
};

TEST_F(MalformedFiles, EachFailsCleanlyOrLoads) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(VELKA_TEST_DATA_DIR) / "malformed")) {
        const std::string name = entry.path().filename().string();
        const std::string path = (dir.path() / name).string();
        fs::copy_file(entry.path(), path);
        clear_messages();
        release_cosine_tables();
        const AllocatorCounters g0 = guarded_allocator_counters();
        const AllocatorCounters f0 = field_allocator_counters();
        const int r = load_like_the_registry(path);
        release_cosine_tables();
        if (name.find("_loads") != std::string::npos) {
            EXPECT_EQ(r, 1) << name << ": " << all_errors();
        } else {
            EXPECT_EQ(r, 0) << name;
            EXPECT_FALSE(errors().empty()) << name;
        }
        EXPECT_EQ(guarded_allocator_counters().live_blocks, g0.live_blocks) << name;
        EXPECT_EQ(field_allocator_counters().live_blocks, f0.live_blocks) << name;
        ++checked;
    }
    EXPECT_GE(checked, 30);
}

TEST_F(MalformedFiles, DirectoryOrMissingFile) {
    fs::create_directory(dir.path() / "dev.sim");
    for (const fs::path& p : {dir.path() / "dev.sim", dir.path() / "missing.sim"}) {
        clear_messages();
        EXPECT_EQ(load_like_the_registry(p.string()), 0);
        EXPECT_EQ(errors(), std::vector<std::string>{"dut: Cannot open simulation file: " +
                                                     p.string() + "."});
    }
}

}  // namespace
