// gnuplot plots: the files beside each picture, the Smith chart, text that
// tries to break out of the script, bad names, and a missing gnuplot.
#include "bench/plot.h"
#include "tool/plots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>

namespace sim::bench {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the system temp directory, named with the process id and the
// test's name, so concurrent test processes never share one. Anything left from an earlier run is
// removed first, which RefusesBadNamesAndEmptyData needs for its final emptiness check.
fs::path fresh_folder(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() /
                         ("velka_plot_test_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Reads the whole file as raw bytes. A missing file gives an empty string rather than an error, so
// a search in it simply finds nothing and the expectation fails.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Passes only when the file begins with the first six bytes of the PNG signature; rfind with
// position 0 tests a prefix only.
bool is_png(const fs::path& path) { return contents(path).rfind("\x89PNG\r\n", 0) == 0; }

// The series hold 40 points, 1 to 40 GHz in steps of 1 GHz; these whole multiples add up exactly
// in double. Both series fall 20 dB per decade. At 1 GHz, |h21| is 20 log10(80) = 38.0618 dB, the
// value the data check looks for.
PlotSpec gain_plot() {
    PlotSpec spec;
    spec.name = "gain_db";
    spec.title = "Gains over frequency";
    spec.x_label = "Frequency (Hz)";
    spec.y_label = "Gain (dB)";
    spec.log_x = true;
    PlotSeries h21{"|h21|", {}, {}};
    PlotSeries u{"U", {}, {}};
    for (double f = 1e9; f <= 40e9; f += 1e9) {
        h21.x.push_back(f);
        h21.y.push_back(20 * std::log10(80e9 / f));
        u.x.push_back(f);
        u.y.push_back(20 * std::log10(150e9 / f));
    }
    spec.series = {h21, u};
    return spec;
}

// Restores PATH when a test has changed it.
struct PathGuard {
    // PATH is captured when the guard is built. An unset PATH is restored as an empty string, not
    // left unset.
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ~PathGuard() { ::setenv("PATH", saved.c_str(), 1); }
};

TEST(Plot, WritesDataScriptAndBothPictures) {
    std::string why;
    // The pictures need a working gnuplot, so the test is skipped when none is available, and the
    // reason is reported.
    if (!gnuplot_available(&why)) GTEST_SKIP() << why;
    const fs::path dir = fresh_folder("xy");
    const PlotResult r = render_plot(dir, gain_plot());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.message.empty());
    EXPECT_TRUE(is_png(dir / "gain_db.png"));
    const std::string svg = contents(dir / "gain_db.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("Frequency (Hz)"), std::string::npos);
    EXPECT_NE(svg.find("|h21|"), std::string::npos);
    // The script is kept to be edited and reads its data by relative name.
    const std::string script = contents(dir / "gain_db.gp");
    EXPECT_NE(script.find("data = 'gain_db.dat'"), std::string::npos);
    EXPECT_NE(script.find("set logscale x"), std::string::npos);
    const std::string data = contents(dir / "gain_db.dat");
    // Each data row is written as x, then y: the first point is 1e9 as a plain integer and
    // 38.06179974 dB.
    EXPECT_NE(data.find("1000000000 38.06179974"), std::string::npos) << data.substr(0, 200);
    // After a successful run, no file in the folder may carry a ".part" extension.
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().extension().string().find(".part"), std::string::npos)
            << entry.path();
    }
    fs::remove_all(dir);
}

// Titles and labels are user text (file names, instance names): a quote or a
// line break in them must not end the gnuplot string and run commands.
TEST(Plot, TextCannotEscapeIntoTheScript) {
    std::string why;
    if (!gnuplot_available(&why)) GTEST_SKIP() << why;
    const fs::path dir = fresh_folder("inject");
    PlotSpec spec = gain_plot();
    // The title tries to close the single-quoted gnuplot string and call system(). The SVG check
    // below expects it drawn as literal text.
    spec.title = "x' ; system('touch injected_title') ; '";
    spec.x_label = "line\nsystem(\"touch injected_label\")";
    spec.series[0].title = "it's \\ \"quoted\"";
    const PlotResult r = render_plot(dir, spec);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(fs::exists(dir / "injected_title"));
    EXPECT_FALSE(fs::exists(dir / "injected_label"));
    const std::string svg = contents(dir / "gain_db.svg");
    EXPECT_NE(svg.find("system('touch injected_title')"), std::string::npos)
        << "the title is drawn as text";
    fs::remove_all(dir);
}

TEST(Plot, SmithChartOfTwoReflections) {
    std::string why;
    if (!gnuplot_available(&why)) GTEST_SKIP() << why;
    const fs::path dir = fresh_folder("smith");
    SmithSeries s11{"S11", {}}, s22{"S22", {}};
    // Each curve has 41 points, with t running from 0 to 1. S11 shrinks from 0.95 to 0.75 while
    // turning through -162 degrees; S22 shrinks from 0.7 to 0.5 through -72 degrees. Both stay
    // inside the unit circle.
    for (int i = 0; i <= 40; ++i) {
        const double t = i / 40.0;
        s11.gamma.push_back(std::polar(0.95 - 0.2 * t, -std::numbers::pi * 0.9 * t));
        s22.gamma.push_back(std::polar(0.7 - 0.2 * t, -std::numbers::pi * 0.4 * t));
    }
    const PlotResult r = render_smith_chart(dir, "smith_s11_s22", "S11 and S22, 1 to 40 GHz",
                                            {s11, s22});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(is_png(dir / "smith_s11_s22.png"));
    const std::string svg = contents(dir / "smith_s11_s22.svg");
    EXPECT_NE(svg.find("S22"), std::string::npos);
    // The grid's unit circle (r = 0) passes through Gamma = +-j.
    const std::string data = contents(dir / "smith_s11_s22.dat");
    // The point Gamma = +j is written as real part 0 and imaginary part 1 on one line.
    EXPECT_NE(data.find("0 1\n"), std::string::npos);
    fs::remove_all(dir);
}

// Sixteen curves keep sixteen colours; a second y axis carries its series;
// markers (a compression point, frequencies on a Smith chart) are labelled.
TEST(Plot, DistinctColoursSecondAxisAndMarkers) {
    // Comparing each pair once (j < i) proves that all kDistinctCurveColours colours differ from
    // one another.
    for (int i = 0; i < kDistinctCurveColours; ++i)
        for (int j = 0; j < i; ++j) EXPECT_NE(curve_colour(i), curve_colour(j)) << i << " " << j;

    const fs::path dir = fresh_folder("axes");
    PlotSpec spec = gain_plot();
    spec.series[1].right_axis = true;
    spec.y2_label = "PAE (%)";
    spec.markers.push_back({2e9, 31.0, "P1dB: 21 dBm out", false});
    // The result is ignored so this test runs without gnuplot; only the script's text is checked.
    render_plot(dir, spec);  // the script is written with or without gnuplot
    const std::string script = contents(dir / "gain_db.gp");
    EXPECT_NE(script.find("set y2label 'PAE (%)'"), std::string::npos) << script;
    EXPECT_NE(script.find("axes x1y2"), std::string::npos) << script;
    // The marker's x of 2e9 is expected as the integer 2000000000, and its y as 31.
    EXPECT_NE(script.find("set label 1 'P1dB: 21 dBm out' at 2000000000,31"), std::string::npos) << script;
    EXPECT_NE(script.find(curve_colour(1)), std::string::npos);

    // The third member labels point index 1, the second point, with "40 GHz".
    SmithSeries s11{"S11", {std::polar(0.9, -0.5), std::polar(0.8, -1.5)}, {{1, "40 GHz"}}};
    render_smith_chart(dir, "smith", "S11", {s11});
    EXPECT_NE(contents(dir / "smith.gp").find("'40 GHz'"), std::string::npos);
    fs::remove_all(dir);
}

// Families are thinned to evenly spaced curves, and drawn only along an
// axis that makes curves.
TEST(Plot, FamiliesThinEvenlyAndOnlyAlongASweptAxis) {
    std::vector<double> vg;
    for (int i = 0; i <= 50; ++i) vg.push_back(-2.0 + 0.05 * i);
    const std::vector<double> chosen = tool::evenly_thinned(vg, 16);
    ASSERT_EQ(chosen.size(), 13u);  // every fourth: -2.0, -1.8, ..., 0.4
    for (std::size_t i = 1; i < chosen.size(); ++i) EXPECT_NEAR(chosen[i] - chosen[i - 1], 0.2, 1e-12);
    // When there are fewer values than the limit, all of them are kept.
    EXPECT_EQ(tool::evenly_thinned({1, 2, 3}, 16).size(), 3u);
    struct Case {
        std::size_t along, across;
        bool drawn;
    };
    // Each case is the number of points along the drawn axis, the number across it, and whether a
    // family is drawn.
    for (const Case c : {Case{51, 5, true}, Case{5, 51, false}, Case{81, 51, true}, Case{1, 1, false},
                         Case{3, 1, true}, Case{8, 40, true}}) {
        EXPECT_EQ(tool::family_fits(c.along, c.across), c.drawn) << c.along << " x " << c.across;
    }
}

TEST(Plot, MissingGnuplotIsReportedAndTheScriptIsStillWritten) {
    const fs::path dir = fresh_folder("no_gnuplot");
    const fs::path empty_bin = dir / "empty_bin";
    fs::create_directories(empty_bin);
    // The guard is declared before PATH is changed, so its destructor puts PATH back when the test
    // ends and later tests can find gnuplot again.
    PathGuard guard;
    ::setenv("PATH", empty_bin.c_str(), 1);
    std::string why;
    EXPECT_FALSE(gnuplot_available(&why));
    EXPECT_NE(why.find("gnuplot was not found"), std::string::npos) << why;
    const PlotResult r = render_plot(dir, gain_plot());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("gnuplot was not found"), std::string::npos) << r.message;
    EXPECT_TRUE(fs::exists(dir / "gain_db.gp"));
    EXPECT_TRUE(fs::exists(dir / "gain_db.dat"));
    EXPECT_FALSE(fs::exists(dir / "gain_db.png"));
    // A relative entry (here: the output folder itself) is never searched.
    ::setenv("PATH", ".", 1);
    // A null pointer is accepted where no reason is wanted.
    EXPECT_FALSE(gnuplot_available(nullptr));
    fs::remove_all(dir);
}

TEST(Plot, RefusesBadNamesAndEmptyData) {
    const fs::path dir = fresh_folder("refuse");
    struct Case {
        const char* what;
        PlotSpec spec;
        const char* message_part;
    };
    auto with_name = [](std::string name) {
        PlotSpec s = gain_plot();
        s.name = std::move(name);
        return s;
    };
    // Dropping the last y of the second series leaves 40 x values against 39 y values, the numbers
    // the expected message names.
    PlotSpec mismatched = gain_plot();
    mismatched.series[1].y.pop_back();
    PlotSpec no_curves = gain_plot();
    no_curves.series.clear();
    PlotSpec all_nan = gain_plot();
    // Every y becomes NaN, so no curve has a finite point left to draw.
    for (auto& s : all_nan.series) std::fill(s.y.begin(), s.y.end(), std::nan(""));
    PlotSpec negative_log = gain_plot();
    // gain_plot sets a log x axis, so x = -1 cannot be placed on it.
    for (auto& s : negative_log.series) std::fill(s.x.begin(), s.x.end(), -1.0);
    const Case cases[] = {
        {"path in name", with_name("../escape"), "must be letters"},
        {"space", with_name("a b"), "must be letters"},
        {"hidden", with_name(".hidden"), "must be letters"},
        {"option-like", with_name("-persist"), "must be letters"},
        {"empty name", with_name(""), "must be letters"},
        {"quote", with_name("a'b"), "must be letters"},
        {"sizes", mismatched, "40 x values but 39 y values"},
        {"no curves", no_curves, "no curves"},
        {"no finite point", all_nan, "no curve has a finite point"},
        {"log axis", negative_log, "positive x"},
    };
    for (const Case& c : cases) {
        const PlotResult r = render_plot(dir, c.spec);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << c.what << ": " << r.message;
    }
    // A Smith chart is refused when it has no series or when its name contains a slash.
    EXPECT_FALSE(render_smith_chart(dir, "s", "t", {}).ok);
    EXPECT_FALSE(render_smith_chart(dir, "a/b", "t", {{"S11", {{0.1, 0.2}}}}).ok);
    // Every case above must be refused before any file is created, so the folder stays empty.
    EXPECT_TRUE(fs::is_empty(dir)) << "nothing is written for a refused plot";
    // Had "../escape" been accepted, its script would have landed in the parent folder as
    // escape.gp.
    EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.gp"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace sim::bench
