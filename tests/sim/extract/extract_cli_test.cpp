// velka-sim extract as a user runs it: measurements made with the bench's
// own commands (sp over a bias grid, dc), extracted into a file that check
// passes, and bad input refused with exit status 2 and nothing written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "bench/plot.h"
#include "extract/measurements.h"
#include "sim/bench/bench_fixture.h"

namespace sim::bench::testing {
namespace {

namespace fs = std::filesystem;

struct CliRun {
    int status = -1;
    std::string err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

CliRun run(const std::string& args) {
    const fs::path err = scratch_dir() / "extract-cli.err";
    const std::string command =
        std::string(VELKA_SIM_FILE) + " " + args + " >/dev/null 2>" + err.string();
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(err)};
}

// The measurements, once per process, made as a modeller would with the
// bench: hot grid, pinched-off and forward-gate cold sets, DC I-V.
const fs::path& measured() {
    static const fs::path dir = [] {
        const fs::path d = scratch_dir() / "cli-measured";
        fs::create_directories(d);
        const std::string dev = "File=" + example_copy("fet_full.sim") + " --isothermal";
        const std::string freq = " --freq 1G:40G:13G --no-noise";
        const std::string s = (d / "").string();
        EXPECT_EQ(run("sp " + dev + freq + " --vg=-1:-0.2:0.4 --vd 1:4:1.5 --manifest " + s + "hot.csv").status, 0);
        EXPECT_EQ(run("sp " + dev + freq + " --vg=-2 --vd 0 --manifest " + s + "pinched.csv").status, 0);
        EXPECT_EQ(run("sp " + dev + freq + " --vg 1.1:1.6:0.1 --vd 0 --manifest " + s +
                      "forward.csv --iv " + s + "forward_iv.csv").status, 0);
        EXPECT_EQ(run("dc " + dev + " --vg=-1.5:0.2:0.1 --vd 0:4.5:0.25 -o " + s + "iv.csv").status, 0);
        return d;
    }();
    return dir;
}

std::string extract_args(const fs::path& d, const std::string& hot, const std::string& pinched,
                         const fs::path& out) {
    return "extract --hot " + (d / hot).string() + " --cold-pinched " + (d / pinched).string() +
           " --cold-forward " + (d / "forward.csv").string() + " --iv " + (d / "iv.csv").string() +
           " --cold-iv " + (d / "forward_iv.csv").string() + " --Cpg 25 --Cpd 30 -o " + out.string();
}

TEST(ExtractCommand, MeasuredWithTheBenchExtractsToAFileThatChecksClean) {
    const fs::path& d = measured();
    const fs::path out = scratch_dir() / "cli-extracted.sim";
    const fs::path plots = scratch_dir() / "cli-extract-plots";
    const CliRun r = run(extract_args(d, "hot.csv", "pinched.csv", out) + " --plot " + plots.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Rg = "), std::string::npos) << r.err;
    const std::string text = slurp(out);
    EXPECT_NE(text.find("SHA-256"), std::string::npos);
    EXPECT_NE(text.find("outside the measured hull"), std::string::npos);
    const CliRun check = run("check --strict " + out.string());
    EXPECT_EQ(check.status, 0) << check.err;
    if (bench::gnuplot_available()) {
        for (const char* name : {"extract_Cgs.png", "extract_residual_db.png",
                                 "extract_measured_modelled_s21.png"})
            EXPECT_TRUE(fs::exists(plots / name)) << name;
    }
}

// Writes `text` into the measured folder under `name` (the Touchstone paths
// of a manifest are relative to it).
void write(const fs::path& d, const std::string& name, const std::string& text) {
    std::ofstream(d / name) << text;
}

std::string replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(ExtractCommand, BadInputIsRefusedAndNothingIsWritten) {
    const fs::path& d = measured();
    const std::string hot = slurp(d / "hot.csv");
    const std::string pinched = slurp(d / "pinched.csv");
    const std::string pinched_s2p = slurp(d / "pinched_vg-2_vd0.s2p");
    // One bias of the grid left out.
    write(d, "hot_missing.csv", replace(hot, "\n-0.6,2.5,", "\n# -0.6,2.5,"));
    // A hot file in another reference impedance.
    write(d, "hot_vg-1_vd1_75.s2p", replace(slurp(d / "hot_vg-1_vd1.s2p"), "R 50", "R 75"));
    write(d, "hot_z75.csv", replace(hot, "hot_vg-1_vd1.s2p", "hot_vg-1_vd1_75.s2p"));
    // A cold set at other frequencies.
    std::string shifted = pinched_s2p;
    for (const char* f : {"1000000000 ", "14000000000 ", "27000000000 ", "40000000000 "})
        shifted = replace(shifted, std::string("\n") + f, std::string("\n9") + f);
    write(d, "pinched_shifted.s2p", shifted);
    write(d, "pinched_shifted.csv", replace(pinched, "pinched_vg-2_vd0.s2p", "pinched_shifted.s2p"));
    // A cold set that gives out power.
    write(d, "pinched_active.s2p", "# Hz S RI R 50\n"
                                   "1e9 1.5 0 0.1 0 0.1 0 0.9 0\n1.4e10 1.5 0 0.1 0 0.1 0 0.9 0\n"
                                   "2.7e10 1.5 0 0.1 0 0.1 0 0.9 0\n4e10 1.5 0 0.1 0 0.1 0 0.9 0\n");
    write(d, "pinched_active.csv", "Vg,Vd,path\n-2,0,pinched_active.s2p\n");
    // A manifest line that is no number.
    write(d, "hot_text.csv", "Vg (V),Vd (V),path\n-1,1,hot_vg-1_vd1.s2p\nminus one,2.5,x.s2p\n");

    struct Case {
        const char* hot;
        const char* pinched;
        const char* says;
    };
    const Case cases[] = {
        {"hot_missing.csv", "pinched.csv", "1 biases of the 3 x 3 grid are missing: Vg = -0.6 V, Vd = 2.5 V"},
        {"hot_z75.csv", "pinched.csv", "75 ohm in"},
        {"hot.csv", "pinched_shifted.csv", "overlap"},
        {"hot.csv", "pinched_active.csv", "not a passive network"},
        {"hot_text.csv", "pinched.csv", "hot_text.csv:3: Vg 'minus one' is not a number"},
        {"hot.csv", "none.csv", "none.csv: cannot be opened"},
    };
    const fs::path out = scratch_dir() / "cli-refused.sim";
    // A bias grid for sp needs the manifest its files are listed in.
    const CliRun grid = run("sp File=" + example_copy("fet_full.sim") + " --vg=-1:0:0.5 --vd 1");
    EXPECT_EQ(grid.status, 2);
    EXPECT_NE(grid.err.find("a bias grid needs --manifest"), std::string::npos) << grid.err;
    // ...and writes only the files the manifest lists: a single-bias output
    // named beside it is refused, not silently left unwritten.
    const fs::path lost = scratch_dir() / "grid-with-o.csv";
    const CliRun both = run("sp File=" + example_copy("fet_full.sim") + " --vg=-1:0:0.5 --vd 1 --manifest " +
                            (scratch_dir() / "grid-with-o-manifest.csv").string() + " -o " + lost.string());
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("belong to a single bias"), std::string::npos) << both.err;
    EXPECT_FALSE(fs::exists(lost));
    for (const Case& c : cases) {
        const CliRun r = run(extract_args(d, c.hot, c.pinched, out));
        EXPECT_EQ(r.status, 2) << c.hot << " " << c.pinched << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.hot;
    }
}

// A Touchstone 2.0 file reads as the 1.1 file it was made from, in either
// two-port data order; its keywords are checked.
TEST(ExtractCommand, TouchstoneVersionTwoReadsAsVersionOne) {
    const fs::path& d = measured();
    const std::string v1 = slurp(d / "hot_vg-1_vd1.s2p");
    extract::SweepData reference, read;
    std::string error;
    ASSERT_TRUE(extract::read_touchstone_file(d / "hot_vg-1_vd1.s2p", reference, error)) << error;
    const std::string head = "[Version] 2.0\n";
    const std::string body = replace(v1, "\n#", "\n[Number of Ports] 2\n[Two-Port Data Order] 21_12\n"
                                                "[Number of Frequencies] 4\n[Reference] 50 50\n#");
    write(d, "v2.s2p", head + replace(body, "\n1000000000 ", "\n[Network Data]\n1000000000 ") + "[End]\n");
    ASSERT_TRUE(extract::read_touchstone_file(d / "v2.s2p", read, error)) << error;
    ASSERT_EQ(read.s.size(), reference.s.size());
    for (std::size_t i = 0; i < read.s.size(); ++i) EXPECT_EQ(read.s[i], reference.s[i]);

    write(d, "v2_3port.s2p", replace(head + body, "[Number of Ports] 2", "[Number of Ports] 3"));
    EXPECT_FALSE(extract::read_touchstone_file(d / "v2_3port.s2p", read, error));
    EXPECT_NE(error.find("[Number of Ports] 3: only two-ports"), std::string::npos) << error;
}

// The manifest of a bias grid is also a map of the device over bias: fT,
// fmax, and the gain and noise figures at the highest frequency. MAG is
// checked against its closed form from the S-parameters of the bias's own
// Touchstone file, NFmin against the file's noise block.
TEST(ExtractCommand, BiasGridManifestMapsGainAndNoiseOverBias) {
    const fs::path d = scratch_dir() / "map";
    fs::create_directories(d);
    const CliRun r = run("sp File=" + example_copy("fet_full.sim") +
                         " --isothermal --vg=-0.8:-0.2:0.6 --vd 3 --freq 10G:30G:10G --manifest " +
                         (d / "map.csv").string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream manifest(slurp(d / "map.csv"));
    std::string line;
    while (std::getline(manifest, line) && line.rfind('#', 0) == 0) {}
    EXPECT_EQ(line, "Vg (V),Vd (V),path,Id (A),Ig (A),fT (Hz),fmax (Hz),MAG or MSG at 3e+10 Hz (dB),"
                    "K at 3e+10 Hz,NFmin at 3e+10 Hz (dB)");
    int rows = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> cell;
        std::stringstream cells(line);
        for (std::string c; std::getline(cells, c, ',');) cell.push_back(c);
        ASSERT_EQ(cell.size(), 10u) << line;
        ++rows;
        extract::SweepData sweep;
        std::string error;
        ASSERT_TRUE(extract::read_touchstone_file(d / cell[2], sweep, error)) << error;
        const extract::Matrix2c& s = sweep.s.back();
        const double det = std::abs(s(0, 0) * s(1, 1) - s(0, 1) * s(1, 0));
        const double k = (1.0 - std::norm(s(0, 0)) - std::norm(s(1, 1)) + det * det) /
                         (2.0 * std::abs(s(0, 1) * s(1, 0)));
        const double msg = std::abs(s(1, 0) / s(0, 1));
        const double gain = k >= 1.0 ? msg * (k - std::sqrt(k * k - 1.0)) : msg;
        EXPECT_NEAR(std::stod(cell[8]), k, 1e-6 * k) << line;
        EXPECT_NEAR(std::stod(cell[7]), 10.0 * std::log10(gain), 1e-5) << line;
        // The noise block's line at 30 GHz: f, NFmin (dB), |Gamma_opt|, angle, Rn/z0.
        std::istringstream s2p(slurp(d / cell[2]));
        double nf_file = -1.0;
        for (std::string l; std::getline(s2p, l);) {
            std::istringstream in(l);
            std::vector<double> v;
            for (double x; in >> x;) v.push_back(x);
            if (v.size() == 5 && v[0] == 30e9) nf_file = v[1];
        }
        EXPECT_NEAR(std::stod(cell[9]), nf_file, 1e-4) << line;
        EXPECT_GT(nf_file, 0.0);
        EXPECT_LT(nf_file, 3.0);
    }
    EXPECT_EQ(rows, 2);
}

}  // namespace
}  // namespace sim::bench::testing
