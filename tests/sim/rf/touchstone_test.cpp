// Touchstone 1.1 files: the exact text of a small file, round trips in every
// data format, and the reader's refusals.
#include "bench/touchstone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace sim::bench {
namespace {

// Arguments follow the Touchstone column order S11, S21, S12, S22, but the comma initializer fills
// row by row, so s21 lands at s(1,0) and s12 at s(0,1).
Matrix2 s_matrix(std::complex<double> s11, std::complex<double> s21, std::complex<double> s12,
                 std::complex<double> s22) {
    Matrix2 s;
    s << Complex(s11), Complex(s12), Complex(s21), Complex(s22);
    return s;
}

// The middle point carries no noise data, so the noise block lists only 1 GHz and 4 GHz. Point c
// copies a, so its S row repeats a's.
std::vector<TouchstonePoint> small_sweep() {
    TouchstonePoint a;
    a.freq_hz = 1e9;
    // In magnitude-angle form these are 0.5 at 180, 2 at 90, 0.125 at 0 and 0.25 at -90: the first
    // expected data line.
    a.s = s_matrix(-0.5, {0, 2}, 0.125, {0, -0.25});
    a.has_noise = true;
    a.noise.nf_min_db = 0.75;
    a.noise.gamma_opt = {0, 0.5};
    // Written as Rn/z0, so 10/50 = 0.2 in both noise rows.
    a.noise.rn_ohm = 10;
    TouchstonePoint b;
    b.freq_hz = 2.5e9;
    // b never sets has_noise, and the expected text has no 2.5 GHz noise row. Its zero S22 prints
    // as magnitude 0, angle 0.
    b.s = s_matrix({0.1, 0}, {-1, 0}, {0, 0.01}, {0, 0});
    TouchstonePoint c = a;
    c.freq_hz = 4e9;
    c.noise.nf_min_db = 1.5;
    // -0.3 is written as magnitude 0.3 at 180 degrees.
    c.noise.gamma_opt = {-0.3, 0};
    return {a, b, c};
}

TEST(Touchstone, WritesTheVersion11LayoutWithTheNoiseBlockLast) {
    std::ostringstream out;
    // The second comment holds a newline, and each piece becomes its own "!" line.
    write_touchstone(out, {"device bench", "bias Vg=-0.3 V\nVd=3 V"}, small_sweep(),
                     TouchstoneFormat::kMagnitudeAngle, 50);
    EXPECT_EQ(out.str(),
              "! device bench\n"
              "! bias Vg=-0.3 V\n"
              "! Vd=3 V\n"
              "# Hz S MA R 50\n"
              "! freq_Hz  mag_S11 deg_S11  mag_S21 deg_S21  mag_S12 deg_S12  mag_S22 deg_S22\n"
              "1000000000  0.5 180  2 90  0.125 0  0.25 -90\n"
              "2500000000  0.1 0  1 180  0.01 90  0 0\n"
              "4000000000  0.5 180  2 90  0.125 0  0.25 -90\n"
              "! Noise parameters (one-sided, T0 = 290 K): Gamma_opt in magnitude and angle, "
              "Rn normalised to 50 ohm\n"
              "! freq_Hz  NFmin_dB  mag_Gamma_opt  deg_Gamma_opt  Rn/z0\n"
              "1000000000  0.75  0.5 90  0.2\n"
              "4000000000  1.5  0.3 180  0.2\n");
}

TEST(Touchstone, DecibelFormatWritesTwentyLogOfTheMagnitude) {
    std::ostringstream out;
    write_touchstone(out, {}, small_sweep(), TouchstoneFormat::kDecibelAngle, 25);
    // With no comments, the option line is the first line and the column header the second.
    std::istringstream lines(out.str());
    std::string option, header, first;
    std::getline(lines, option);
    std::getline(lines, header);
    std::getline(lines, first);
    EXPECT_EQ(option, "# Hz S DB R 25");
    // 20·log10(0.5) = -6.02059991328, 20·log10(2) = 6.02059991328, 20·log10(0.125) = -18.0617997398
    EXPECT_EQ(first, "1000000000  -6.02059991328 180  6.02059991328 90  -18.0617997398 0  "
                     "-12.0411998266 -90");
    // An exact zero stays a finite, very small level.
    std::string second;
    std::getline(lines, second);
    // S22 of the 2.5 GHz point is exactly zero, and it must appear as -600 dB rather than minus
    // infinity.
    EXPECT_NE(second.find("  -600 0"), std::string::npos) << second;
}

TEST(Touchstone, RoundTripsInEveryFormat) {
    std::vector<TouchstonePoint> points;
    for (int i = 0; i < 5; ++i) {
        TouchstonePoint p;
        // The 123.25 Hz offset keeps frequencies off whole numbers, so fractional hertz must
        // survive to 1e-11 relative.
        p.freq_hz = 1e9 * (i + 1) + 123.25;
        // Phase runs from -2.9 to -0.1. At i = 0, 1.3 - phase reaches 4.2 rad, beyond pi, so the
        // checks compare complex values rather than written angles.
        const double phase = 0.7 * i - 2.9;
        p.s = s_matrix(std::polar(0.9 - 0.1 * i, phase), std::polar(4.5 - i, -phase / 2),
                       std::polar(0.03 + 0.01 * i, 1.3 - phase), std::polar(0.6, phase / 3));
        // Point 2 has no noise, so the noise block skips a frequency that lies between two that
        // have noise.
        p.has_noise = i != 2;
        p.noise.nf_min_db = 0.3 + 0.1 * i;
        p.noise.gamma_opt = std::polar(0.7 - 0.05 * i, 0.4 * i - 1);
        p.noise.rn_ohm = 12.5 - i;
        points.push_back(p);
    }
    for (const auto format : {TouchstoneFormat::kRealImaginary, TouchstoneFormat::kMagnitudeAngle,
                              TouchstoneFormat::kDecibelAngle}) {
        std::stringstream file;
        write_touchstone(file, {"round trip"}, points, format, 75);
        std::vector<TouchstonePoint> back;
        // Starts at 0, so the check against 75 shows the reader took the value from the option
        // line.
        double z0 = 0;
        std::string error;
        ASSERT_TRUE(read_touchstone(file, back, z0, error)) << error;
        EXPECT_EQ(z0, 75);
        ASSERT_EQ(back.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(back[i].freq_hz, points[i].freq_hz, 1e-11 * points[i].freq_hz);
            // One tolerance covers all three formats, so converting back from dB and degrees must
            // hold the same 1e-11 bound as real-imaginary.
            EXPECT_LT((back[i].s - points[i].s).cwiseAbs().maxCoeff(), 1e-11L) << i;
            EXPECT_EQ(back[i].has_noise, points[i].has_noise) << i;
            if (!points[i].has_noise) continue;
            EXPECT_NEAR(back[i].noise.nf_min_db, points[i].noise.nf_min_db, 1e-11);
            EXPECT_LT(std::abs(back[i].noise.gamma_opt - points[i].noise.gamma_opt), 1e-11);
            EXPECT_NEAR(back[i].noise.rn_ohm, points[i].noise.rn_ohm, 1e-10);
        }
    }
}

TEST(Touchstone, ReadsOtherFrequencyUnitsAndComments) {
    // Uses a GHz unit, a comment after the option line, a blank line and a CRLF ending. S11
    // decodes to 0.5 at 90 degrees, S21 to 0 dB, and S12 to -40 dB, that is 0.01.
    std::istringstream file(
        "! hand-edited\n"
        "# GHz S DB R 25   ! trailing comment\n"
        "\n"
        "2.5 -6.02059991328 90 0 0 -40 0 -6.02059991328 -90\r\n");
    std::vector<TouchstonePoint> points;
    double z0 = 0;
    std::string error;
    ASSERT_TRUE(read_touchstone(file, points, z0, error)) << error;
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].freq_hz, 2.5e9);
    EXPECT_EQ(z0, 25);
    EXPECT_LT(std::abs(points[0].s(0, 0) - Complex(0, 0.5L)), 1e-11L);
    EXPECT_LT(std::abs(points[0].s(1, 0) - Complex(1)), 1e-11L);
    EXPECT_LT(std::abs(points[0].s(0, 1) - Complex(0.01L)), 1e-11L);
    EXPECT_FALSE(points[0].has_noise);
}

TEST(Touchstone, ReaderRefusesWhatItDoesNotWrite) {
    // A complete S row at 1 GHz with S21 = S12 = 1. It is reused as the valid prefix of the noise
    // cases.
    const std::string s_line = "1e9 0 0 1 0 1 0 0 0\n";
    struct Case {
        const char* what;
        std::string text;
        const char* message_part;
    };
    // In the last noise cases the S rows sit at 1 and 2 GHz. A 1.5 GHz noise row matches neither,
    // and 2 GHz followed by 1 GHz runs backwards.
    const Case cases[] = {
        {"empty", "", "no option line"},
        {"data first", s_line + "# Hz S RI R 50\n", "before the option line"},
        {"two option lines", "# Hz S RI R 50\n# Hz S RI R 50\n", "second option line"},
        {"admittance file", "# Hz Y RI R 50\n", "only S-parameter"},
        {"bad reference", "# Hz S RI R -5\n", "positive"},
        {"missing reference", "# Hz S RI R\n", "positive"},
        {"unknown option", "# Hz S XY R 50\n", "unknown option"},
        {"short S line", "# Hz S RI R 50\n1e9 0 0 1 0\n", "9 numbers"},
        {"word in data", "# Hz S RI R 50\n1e9 0 0 one 0 1 0 0 0\n", "\"one\""},
        {"nan in data", "# Hz S RI R 50\n1e9 0 0 nan 0 1 0 0 0\n", "\"nan\""},
        {"zero frequency", "# Hz S RI R 50\n0 0 0 1 0 1 0 0 0\n", "not positive"},
        {"short noise line", "# Hz S RI R 50\n" + s_line + "1e9 0.5 0.5 30\n", "5 numbers"},
        {"noise without S", "# Hz S RI R 50\n" + s_line + "2e9 0 0 1 0 1 0 0 0\n1.5e9 0.5 0.5 30 0.2\n",
         "no S-parameter point"},
        {"noise not increasing",
         "# Hz S RI R 50\n" + s_line + "2e9 0 0 1 0 1 0 0 0\n2e9 0.5 0.5 30 0.2\n1e9 0.5 0.5 30 0.2\n",
         "must increase"},
        {"negative Rn", "# Hz S RI R 50\n" + s_line + "1e9 0.5 0.5 30 -0.2\n", "negative"},
    };
    for (const Case& c : cases) {
        std::istringstream file(c.text);
        // Seeded with one point, so the emptiness check shows that a failed read clears the
        // output.
        std::vector<TouchstonePoint> points(1);
        double z0 = 0;
        std::string error;
        EXPECT_FALSE(read_touchstone(file, points, z0, error)) << c.what;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << c.what << ": " << error;
        // Every message, even for empty input, must start with "line ".
        EXPECT_EQ(error.rfind("line ", 0), 0u) << c.what << ": " << error;
        EXPECT_TRUE(points.empty()) << c.what;
    }
}

TEST(Touchstone, WriterRefusesWhatNoFileCanHold) {
    auto points = small_sweep();
    std::ostringstream out;
    EXPECT_THROW(write_touchstone(out, {}, points, TouchstoneFormat::kRealImaginary, 0),
                 std::invalid_argument);
    auto unordered = points;
    // The swap puts 2.5 GHz ahead of 1 GHz.
    std::swap(unordered[0], unordered[1]);
    EXPECT_THROW(write_touchstone(out, {}, unordered, TouchstoneFormat::kRealImaginary, 50),
                 std::invalid_argument);
    auto with_nan = points;
    // The NaN is in the middle point, which follows a valid first point.
    with_nan[1].s(1, 0) = Complex(std::numeric_limits<Real>::quiet_NaN());
    EXPECT_THROW(write_touchstone(out, {}, with_nan, TouchstoneFormat::kRealImaginary, 50),
                 std::invalid_argument);
    // None of the three refusals writes anything, so every check runs before the first output.
    EXPECT_TRUE(out.str().empty()) << "nothing half-written";
}

}  // namespace
}  // namespace sim::bench
