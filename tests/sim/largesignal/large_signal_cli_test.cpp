// The large-signal commands refuse unusable command lines with status 2 and
// a reason, and write nothing then.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/bench/bench_fixture.h"

namespace sim::bench {
namespace {

int run_sim(const std::string& args) {
    const std::string command = std::string(VELKA_SIM_FILE) + " " + args + " >/dev/null 2>&1";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(LargeSignalCommands, BadArgumentsExitTwoAndWriteNothing) {
    const std::string file = testing::example_copy("fet_full.sim");
    const auto out = testing::scratch_dir() / "refused.csv";
    const std::string common = " File=" + file + " --vg -0.3 --vd 3 -o " + out.string();
    const char* cases[] = {
        "hb --harmonics 0",        "hb --freq 0",          "hb --zl=-5",
        "hb --zs 10+5j,-1-1j",      "hb --zl 50,abc",       "hb --pin 0:x:1",
        "hb --samples 4",          "hb --z0 0",            "tran --stop 0",
        "tran --method euler",     "tran --pav 0 --amplitude 1", "tran --pulse 1,2,3",
        // beyond the bench's bounds: overflow, an FFT of 2^31 points, a 60-hour run
        "hb --samples 2147483647", "hb --freq 1e300",     "hb --zs 1e-300",
        "hb --z0 1e300",           "hb --zl 50,1e12",     "tran --freq 1e300 --pav 0",
        "tran --stop 1m --freq 10G --pav 0",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(run_sim(std::string(c) + common), 2);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// The header of a CSV names the fixture the run solved: the transient and
// harmonic balance with its bias through z0 feed both ports through z0 at DC
// too; plain harmonic balance uses ideal bias tees.
TEST(LargeSignalCommands, CsvHeaderDescribesTheRunsOwnFixture) {
    const std::string file = testing::example_copy("fet_full.sim");
    struct Case {
        const char* args;
        const char* fixture;
    };
    const Case cases[] = {
        {"tran --stop 20p --z0 25", "from EMFs through 25 ohm at every frequency, DC included"},
        {"hb --pin 0 --bias-through-z0", "from EMFs through 50 ohm at every frequency, DC included"},
        {"hb --pin 0", "from ideal DC sources through ideal bias tees"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto out = testing::scratch_dir() / "fixture.csv";
        ASSERT_EQ(run_sim(std::string(c.args) + " File=" + file + " --vg -0.3 --vd 3 -o " + out.string()), 0);
        std::ifstream in(out);
        std::string line, fixture_line;
        while (std::getline(in, line))
            if (line.rfind("# fixture: ", 0) == 0) fixture_line = line;
        EXPECT_NE(fixture_line.find(c.fixture), std::string::npos) << fixture_line;
        std::filesystem::remove(out);
    }
}

TEST(LargeSignalCommands, MissingDeviceFileExitsTwo) {
    EXPECT_EQ(run_sim("hb File=/nonexistent/dev.sim --vg -0.3 --vd 3"), 2);
    EXPECT_EQ(run_sim("tran File=/nonexistent/dev.sim --vg -0.3 --vd 3"), 2);
}

}  // namespace
}  // namespace sim::bench
