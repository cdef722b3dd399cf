/*
 * Tests the output-file helpers: SHA-256 digests of files from empty to a million bytes, replacing
 * a regular file whole, writing FIFOs and character devices in place, refusing output names that
 * clash with an input or with each other, and creating a plot folder. Each test works in its own
 * subfolder of scratch_dir(), so their files never meet. The error string is shared across calls
 * within a test and is checked only after a call that fails.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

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
        // The temporary ofstream is destroyed at the end of this statement, so the text is flushed
        // and closed before file_sha256 reads the file.
        std::ofstream(path, std::ios::binary) << c.text;
        EXPECT_EQ(file_sha256(path, error), c.digest);
    }
    // A missing file gives an empty digest and an error that names the failed read.
    EXPECT_EQ(file_sha256(scratch_dir() / "missing", error), "");
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST(OutputFiles, Sha256OfLongTexts) {
    // FIPS 180-2 vectors: two blocks, and a million bytes over many read
    // chunks; an empty file that is not a regular one.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string million(1000000, 'a');
    std::string error;
    for (const auto& [name, text, digest] :
         {std::tuple{"sha_two_blocks.txt", two_blocks,
                     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
          std::tuple{"sha_million.txt", million,
                     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}}) {
        const auto path = scratch_dir() / name;
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_EQ(file_sha256(path, error), digest) << name;
    }
    // /dev/null is not a regular file but reads as empty, so it must give the same digest as the
    // empty text in the test above.
    EXPECT_EQ(file_sha256("/dev/null", error),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(OutputFiles, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
    const auto dir = scratch_dir() / "atomic";
    std::filesystem::create_directories(dir);
    const auto path = dir / "out.csv";
    std::string error;
    // The first call creates the file and the second replaces it; the read-back checks that
    // nothing of the old text survives.
    ASSERT_TRUE(write_file_atomically(path, "old\n", error)) << error;
    ASSERT_TRUE(write_file_atomically(path, "new content\n", error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "new content\n");
    // Missing parent folders are not created, so the write fails with a "cannot create" reason.
    EXPECT_FALSE(write_file_atomically(dir / "no" / "such" / "out.csv", "x", error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    // Exactly one entry means the two writes into dir left only out.csv and no temporary file
    // beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// Special files are written in place and never replaced: a FIFO with a
// reader receives the text, a FIFO without one is an error at once (no
// wait), a character device (a private copy of /dev/null) stays a device.
TEST(OutputFiles, SpecialFilesAreWrittenInPlace) {
    const auto dir = scratch_dir() / "special";
    std::filesystem::create_directories(dir);
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(write_output(fifo.string(), "nobody reads\n", error));
    EXPECT_NE(error.find("no process reads it"), std::string::npos) << error;

    std::string received;
    // Opening a FIFO for reading blocks until a writer opens it, so the reader runs on its own
    // thread while the main thread writes.
    std::thread reader([&] {
        std::ifstream in(fifo);
        std::getline(in, received);
    });
    // The reader opens its end; retry until it has.
    bool written = false;
    // write_output fails until the reader's end is open; 2000 tries 1 ms apart give the reader
    // about two seconds.
    for (int i = 0; i < 2000 && !written; ++i) {
        written = write_output(fifo.string(), "through the fifo\n", error);
        if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // received is written on the reader thread, so it is read only after the join.
    reader.join();
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(received, "through the fifo");
    // The FIFO must still be a FIFO afterwards, not a regular file put in its place.
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);

    const auto null_copy = dir / "null";
    // mknod commonly needs privilege; when it fails, the character-device check is skipped rather
    // than failed.
    if (::mknod(null_copy.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_TRUE(write_output(null_copy.string(), "discarded\n", error)) << error;
        EXPECT_EQ(std::filesystem::status(null_copy).type(), std::filesystem::file_type::character);
    }
}

TEST(OutputFiles, OutputNamesCheckedAgainstInputsAndEachOther) {
    const auto dir = scratch_dir() / "names";
    std::filesystem::create_directories(dir);
    const std::string data = (dir / "dev.sim").string();
    std::ofstream(data) << "data\n";
    const std::vector<NamedPath> inputs{{"File=", data}};
    struct Case {
        std::vector<NamedPath> outputs;
        bool accepted;
    };
    // Distinct files pass; "-" and /dev/null may be shared by several outputs; an output naming
    // the input, even through "..", or two outputs naming one file, are refused.
    const Case cases[] = {
        {{{"-o", (dir / "a.csv").string()}, {"--touchstone", (dir / "b.s2p").string()}}, true},
        {{{"-o", "-"}, {"--touchstone", "-"}}, true},
        {{{"-o", "/dev/null"}, {"--touchstone", "/dev/null"}}, true},
        {{{"-o", data}}, false},
        {{{"-o", (dir / ".." / "names" / "dev.sim").string()}}, false},
        {{{"-o", (dir / "a.csv").string()}, {"--touchstone", (dir / "a.csv").string()}}, false},
    };
    for (const Case& c : cases) {
        std::string error;
        // The first output's path and the error tell the failing case apart.
        EXPECT_EQ(check_output_names(c.outputs, inputs, error), c.accepted)
            << c.outputs.front().path << ": " << error;
    }
}

TEST(OutputFiles, PlotFolderIsCreatedOrRefused) {
    const auto dir = scratch_dir() / "plot_folders";
    std::string error;
    // Several missing levels are created in one call.
    EXPECT_TRUE(prepare_plot_folder((dir / "new" / "nested").string(), error)) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "new" / "nested"));
    std::ofstream(dir / "file") << "x";
    // An existing regular file in the folder's place is refused, not replaced.
    EXPECT_FALSE(prepare_plot_folder((dir / "file").string(), error));
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace sim::bench::testing
