#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/output_files.h"
#include "bench_fixture.h"

namespace sim::bench::testing {
namespace {

TEST(OutputFiles, Sha256OfKnownTexts) {
    // FIPS 180-2 test vectors.
    const auto path = scratch_dir() / "sha_input.txt";
    std::string error;
    struct Case { std::string text; const char* digest; };
    for (const Case& c : {Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                          Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}) {
        std::ofstream(path, std::ios::binary) << c.text;
        EXPECT_EQ(file_sha256(path, error), c.digest);
    }
    EXPECT_EQ(file_sha256(scratch_dir() / "missing", error), "");
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST(OutputFiles, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
    const auto dir = scratch_dir() / "atomic";
    std::filesystem::create_directories(dir);
    const auto path = dir / "out.csv";
    std::string error;
    ASSERT_TRUE(write_file_atomically(path, "old\n", error)) << error;
    ASSERT_TRUE(write_file_atomically(path, "new content\n", error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "new content\n");
    EXPECT_FALSE(write_file_atomically(dir / "no" / "such" / "out.csv", "x", error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace sim::bench::testing
