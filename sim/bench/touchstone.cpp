/*
 * Writes and reads two-port S-parameter files in Touchstone form. Writing validates every point
 * before emitting anything, then writes the comments, one option line in Hz, a column header and
 * one data line per point. When any point has noise, a noise block follows whose first frequency
 * is at or below the last S frequency. Reading drops comments, takes the single option line for
 * unit, format and reference impedance, and switches to noise lines at the first frequency that
 * does not rise, attaching each one to the S point at the same frequency.
 */
#include "bench/touchstone.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace sim::bench {

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
// Magnitudes below this are written as this in dB, so an ideal zero (an
// isolated two-port's S12) stays a finite number that every reader accepts.
constexpr double kSmallestMagnitude = 1e-30;
constexpr int kSignificantDigits = 12;
constexpr int kTwoPortValues = 9;   // frequency and four complex S-parameters
constexpr int kNoiseValues = 5;     // frequency, NFmin, |Gamma_opt|, angle, Rn/z0

// Two-port data lines list S11, S21, S12, S22 (column-major order).
constexpr int kRow[4] = {0, 1, 0, 1};
// Index k addresses s(kRow[k], kCol[k]), so k = 1 is s(1, 0), which is S21; writer and reader
// share this order.
constexpr int kCol[4] = {0, 0, 1, 1};

// %.12g writes moderate values in plain form and switches to an exponent only for very large or
// small ones, e.g. 2.5e9 becomes "2500000000" and 1e-30 becomes "1e-30".
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", kSignificantDigits, value);
    return text;
}

const char* format_keyword(TouchstoneFormat format) {
    switch (format) {
        case TouchstoneFormat::kRealImaginary: return "RI";
        case TouchstoneFormat::kMagnitudeAngle: return "MA";
        case TouchstoneFormat::kDecibelAngle: return "DB";
    }
    return "MA";
}

const char* column_header(TouchstoneFormat format) {
    switch (format) {
        case TouchstoneFormat::kRealImaginary:
            return "! freq_Hz  re_S11 im_S11  re_S21 im_S21  re_S12 im_S12  re_S22 im_S22";
        case TouchstoneFormat::kMagnitudeAngle:
            return "! freq_Hz  mag_S11 deg_S11  mag_S21 deg_S21  mag_S12 deg_S12  mag_S22 deg_S22";
        case TouchstoneFormat::kDecibelAngle:
            return "! freq_Hz  dB_S11 deg_S11  dB_S21 deg_S21  dB_S12 deg_S12  dB_S22 deg_S22";
    }
    return "";
}

// The angle is std::arg converted to degrees, within ±180; in dB an exact zero is floored to 1e-30
// and written as -600.
std::pair<double, double> encode(std::complex<double> s, TouchstoneFormat format) {
    const double angle = std::arg(s) * kDegreesPerRadian;
    switch (format) {
        case TouchstoneFormat::kRealImaginary: return {s.real(), s.imag()};
        case TouchstoneFormat::kMagnitudeAngle: return {std::abs(s), angle};
        case TouchstoneFormat::kDecibelAngle:
            return {20.0 * std::log10(std::max(std::abs(s), kSmallestMagnitude)), angle};
    }
    return {0.0, 0.0};
}

// Inverts encode; a written -600 dB reads back as 1e-30, not as an exact zero.
std::complex<double> decode(double a, double b, TouchstoneFormat format) {
    switch (format) {
        case TouchstoneFormat::kRealImaginary: return {a, b};
        case TouchstoneFormat::kMagnitudeAngle: return std::polar(a, b / kDegreesPerRadian);
        case TouchstoneFormat::kDecibelAngle:
            return std::polar(std::pow(10.0, a / 20.0), b / kDegreesPerRadian);
    }
    return {};
}

// Each comment line behind "!"; embedded line breaks start new comment lines
// so no comment text can turn into data or an option line.
void write_comments(std::ostream& out, const std::vector<std::string>& comments) {
    for (const std::string& comment : comments) {
        std::string line;
        std::istringstream lines(comment);
        bool any = false;
        while (std::getline(lines, line)) {
            // Carriage returns are dropped so that a CRLF inside a comment leaves no stray \r in
            // the file.
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            out << "! " << line << '\n';
            any = true;
        }
        // An empty comment yields no line from getline, so it still produces a bare "!" line.
        if (!any) out << "!\n";
    }
}

// Throws std::invalid_argument at the first problem. z0 must be finite and positive, and
// frequencies must rise strictly from above 0 because previous starts at 0. S entries must be
// finite, and noise values are checked only where has_noise is set; a NaN fails the negated
// comparisons.
void check_points(const std::vector<TouchstonePoint>& points, double z0) {
    if (!(z0 > 0.0) || !std::isfinite(z0)) {
        throw std::invalid_argument("Touchstone: the reference impedance must be a positive "
                                    "number of ohms, not " + number(z0));
    }
    double previous = 0.0;
    for (const TouchstonePoint& p : points) {
        if (!(p.freq_hz > previous) || !std::isfinite(p.freq_hz)) {
            throw std::invalid_argument("Touchstone: frequencies must be positive and increasing; " +
                                        number(p.freq_hz) + " Hz follows " + number(previous) +
                                        " Hz");
        }
        previous = p.freq_hz;
        for (int k = 0; k < 4; ++k) {
            const Complex s = p.s(kRow[k], kCol[k]);
            if (!std::isfinite(s.real()) || !std::isfinite(s.imag())) {
                throw std::invalid_argument("Touchstone: S-parameter at " + number(p.freq_hz) +
                                            " Hz is not a finite number");
            }
        }
        if (p.has_noise &&
            (!std::isfinite(p.noise.nf_min_db) || !std::isfinite(std::abs(p.noise.gamma_opt)) ||
             !std::isfinite(p.noise.rn_ohm))) {
            throw std::invalid_argument("Touchstone: noise parameters at " + number(p.freq_hz) +
                                        " Hz are not finite numbers");
        }
    }
}

// --- reading ---------------------------------------------------------------

struct OptionLine {
    double freq_multiplier = 1e9;  // the Touchstone default unit is GHz
    TouchstoneFormat format = TouchstoneFormat::kMagnitudeAngle;
    double z0 = 50.0;
};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Reads the text after '#'. Tokens are case-insensitive and may come in any order, and a later
// token overrides an earlier one; "S" is accepted and ignored because only S data is read.
bool parse_option_line(const std::string& text, OptionLine& options, std::string& error) {
    std::istringstream tokens(text.substr(1));
    std::string token;
    while (tokens >> token) {
        const std::string key = upper(token);
        if (key == "HZ") options.freq_multiplier = 1.0;
        else if (key == "KHZ") options.freq_multiplier = 1e3;
        else if (key == "MHZ") options.freq_multiplier = 1e6;
        else if (key == "GHZ") options.freq_multiplier = 1e9;
        else if (key == "S") continue;
        else if (key == "RI") options.format = TouchstoneFormat::kRealImaginary;
        else if (key == "MA") options.format = TouchstoneFormat::kMagnitudeAngle;
        else if (key == "DB") options.format = TouchstoneFormat::kDecibelAngle;
        else if (key == "R") {
            std::string value;
            char* end = nullptr;
            // R must be followed by a token that strtod consumes entirely, so "50ohm" leaves end
            // on 'o' and fails; a missing token sets z0 to 0 before failing.
            const bool read = static_cast<bool>(tokens >> value);
            options.z0 = read ? std::strtod(value.c_str(), &end) : 0.0;
            if (!read || *end != '\0' || !(options.z0 > 0.0) || !std::isfinite(options.z0)) {
                error = "the reference impedance after R must be a positive number";
                return false;
            }
        } else if (key == "Y" || key == "Z" || key == "G" || key == "H") {
            error = "only S-parameter files are read, not " + token;
            return false;
        } else {
            error = "unknown option " + token;
            return false;
        }
    }
    return true;
}

// Each whitespace-separated token must be consumed fully by strtod and be finite; values is
// cleared first so it holds only this line's numbers.
bool parse_numbers(const std::string& text, std::vector<double>& values, std::string& error) {
    values.clear();
    std::istringstream tokens(text);
    std::string token;
    while (tokens >> token) {
        char* end = nullptr;
        const double v = std::strtod(token.c_str(), &end);
        if (end == token.c_str() || *end != '\0' || !std::isfinite(v)) {
            error = "\"" + token + "\" is not a finite number";
            return false;
        }
        values.push_back(v);
    }
    return true;
}

// Drops everything from the first '!' on, plus carriage returns and surrounding blanks and tabs; a
// blank line becomes empty and the reader skips it.
std::string strip_comment(const std::string& line) {
    std::string text = line.substr(0, line.find('!'));
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// check_points throws before anything is written. The option line always says Hz, so frequencies
// are written unscaled.
void write_touchstone(std::ostream& out, const std::vector<std::string>& comments,
                      const std::vector<TouchstonePoint>& points, TouchstoneFormat format,
                      double z0) {
    check_points(points, z0);
    write_comments(out, comments);
    out << "# Hz S " << format_keyword(format) << " R " << number(z0) << '\n';
    out << column_header(format) << '\n';
    for (const TouchstonePoint& p : points) {
        out << number(p.freq_hz);
        for (int k = 0; k < 4; ++k) {
            const Complex s = p.s(kRow[k], kCol[k]);
            const auto [a, b] = encode({static_cast<double>(s.real()), static_cast<double>(s.imag())},
                                       format);
            out << "  " << number(a) << ' ' << number(b);
        }
        out << '\n';
    }
    const bool any_noise =
        std::any_of(points.begin(), points.end(), [](const TouchstonePoint& p) { return p.has_noise; });
    if (!any_noise) return;
    // The noise block starts where the frequency no longer increases; its
    // points are a subset of the S points, so the first one is at or below
    // the last S frequency.
    out << "! Noise parameters (one-sided, T0 = 290 K): Gamma_opt in magnitude and angle, "
           "Rn normalised to "
        << number(z0) << " ohm\n";
    out << "! freq_Hz  NFmin_dB  mag_Gamma_opt  deg_Gamma_opt  Rn/z0\n";
    // Rn is written divided by z0, which the reader multiplies back by the file's R; Gamma_opt is
    // always written as magnitude and degrees, whatever the S format.
    for (const TouchstonePoint& p : points) {
        if (!p.has_noise) continue;
        out << number(p.freq_hz) << "  " << number(p.noise.nf_min_db) << "  "
            << number(std::abs(p.noise.gamma_opt)) << ' '
            << number(std::arg(p.noise.gamma_opt) * kDegreesPerRadian) << "  "
            << number(p.noise.rn_ohm / z0) << '\n';
    }
}

// On failure, points is cleared and error starts with the 1-based line number; z0 is set only on
// success.
bool read_touchstone(std::istream& in, std::vector<TouchstonePoint>& points, double& z0,
                     std::string& error) {
    points.clear();
    OptionLine options;
    bool have_options = false;
    bool in_noise_block = false;
    double last_noise_freq = 0.0;
    std::string line;
    std::vector<double> values;
    int line_number = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(line_number) + ": " + why;
        points.clear();
        return false;
    };
    while (std::getline(in, line)) {
        ++line_number;
        const std::string text = strip_comment(line);
        if (text.empty()) continue;
        if (text[0] == '#') {
            if (have_options) return fail("a second option line");
            if (!points.empty()) return fail("the option line must come before the data");
            std::string why;
            if (!parse_option_line(text, options, why)) return fail(why);
            have_options = true;
            continue;
        }
        if (!have_options) return fail("data before the option line (\"# Hz S MA R 50\")");
        std::string why;
        if (!parse_numbers(text, values, why)) return fail(why);
        // The text is nonempty and trimmed, so it holds at least one token and front() exists; the
        // file's unit scales it, e.g. "2.5" under GHz gives 2.5e9 Hz.
        const double freq = values.front() * options.freq_multiplier;
        if (!(freq > 0.0)) return fail("frequency " + number(freq) + " Hz is not positive");
        // Once a frequency fails to rise above the last S point, every later line is read as
        // noise; e.g. S lines at 1, 2 and 3 GHz followed by a line at 1 GHz start the noise block.
        // A noise block that starts above the last S frequency is read as S data and fails the
        // 9-number check.
        if (!in_noise_block && !points.empty() && freq <= points.back().freq_hz) {
            in_noise_block = true;
        }
        if (!in_noise_block) {
            if (values.size() != kTwoPortValues) {
                return fail("a two-port S line has 9 numbers, this one " +
                            std::to_string(values.size()));
            }
            TouchstonePoint p;
            p.freq_hz = freq;
            for (int k = 0; k < 4; ++k) {
                const std::complex<double> s =
                    decode(values[1 + 2 * k], values[2 + 2 * k], options.format);
                p.s(kRow[k], kCol[k]) = Complex(s.real(), s.imag());
            }
            points.push_back(p);
            continue;
        }
        if (values.size() != kNoiseValues) {
            return fail("a noise-parameter line has 5 numbers, this one " +
                        std::to_string(values.size()));
        }
        // last_noise_freq starts at 0, so the first noise line only needs the positive frequency
        // already checked above.
        if (!(freq > last_noise_freq)) return fail("noise frequencies must increase");
        last_noise_freq = freq;
        // A relative tolerance of 1e-9 keeps the match despite 12-digit printing and unit scaling;
        // the first point within it wins.
        const auto match = std::find_if(points.begin(), points.end(), [&](const TouchstonePoint& p) {
            return std::abs(p.freq_hz - freq) <= 1e-9 * freq;
        });
        if (match == points.end()) {
            return fail("noise frequency " + number(freq) + " Hz has no S-parameter point");
        }
        if (values[2] < 0.0) return fail("|Gamma_opt| is negative");
        if (values[4] < 0.0) return fail("the normalised noise resistance is negative");
        match->has_noise = true;
        match->noise.nf_min_db = values[1];
        match->noise.gamma_opt = std::polar(values[2], values[3] / kDegreesPerRadian);
        // The normalised value is scaled by the file's R, e.g. 0.4 with R 50 gives 20 ohm.
        match->noise.rn_ohm = values[4] * options.z0;
    }
    // Only bad() counts as a read error; reaching end of file sets eof and fail, which are normal
    // here.
    if (in.bad()) return fail("read error");
    if (!have_options) {
        line_number = std::max(line_number, 1);
        return fail("no option line (\"# Hz S MA R 50\"): not a Touchstone file");
    }
    z0 = options.z0;
    error.clear();
    return true;
}

}  // namespace sim::bench
