/*
 * Reads the measurement files of an extraction and checks what was read. CSV manifests and I-V
 * tables go through one column-matching CSV reader. A Touchstone file is rewritten in memory, with
 * its 2.0 keyword lines turned into blank lines, and passed to the bench 1.1 reader. read_manifest
 * first parses every row into a BiasSet and only then reads each named Touchstone file, so sweep
 * errors point back to a manifest line. The checks run on those sets, and throughout, biases match
 * within 1 uV and frequencies within a relative 1e-9.
 */
#include "extract/measurements.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "bench/sweep_range.h"
#include "bench/touchstone.h"

namespace sim::extract {

namespace {

constexpr double kBiasTolerance = 1e-6;       // V: two biases are the same
constexpr double kFrequencyTolerance = 1e-9;  // relative: two frequencies are the same

// A line of zero or less drops the ":LINE" part: ("a.csv", 0, "x") gives "a.csv: x", ("a.csv", 7,
// "x") gives "a.csv:7: x".
std::string located(const std::filesystem::path& path, long line, const std::string& why) {
    return path.string() + (line > 0 ? ":" + std::to_string(line) : "") + ": " + why;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    // Strips spaces, tabs and carriage returns at both ends; an all-blank string returns ""
    // because find_first_not_of gives npos.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> split_csv(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ',')) cells.push_back(trim(cell));
    // getline yields no cell after a trailing comma, so it is added here: "1,2," gives "1", "2",
    // "". An empty line gives no cells at all.
    if (!line.empty() && line.back() == ',') cells.push_back("");
    return cells;
}

// "Vg (V)" -> "vg": the column's name without its unit, lower case.
std::string column_key(const std::string& heading) {
    std::string key;
    for (const char c : heading) {
        // Stops at the first space, '(' or '[', so "Id[A]" also becomes "id"; any other unit
        // spelling stays in the key and the column is not found.
        if (c == ' ' || c == '(' || c == '[') break;
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// A CSV table with a heading line that names the wanted columns (in any
// order, others ignored); '#' lines and empty lines are skipped. Calls
// `row` with the cells of each data line in the order of `wanted`.
template <typename RowFn>
bool read_csv(const std::filesystem::path& path, const std::vector<std::string>& wanted,
              RowFn row, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = located(path, 0, "cannot be opened");
        return false;
    }
    // For each wanted name, the position of its column in the heading; it stays empty until the
    // first line that is neither blank nor '#', which is taken as the heading.
    std::vector<int> index;
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        const std::vector<std::string> cells = split_csv(text);
        if (index.empty()) {
            for (const std::string& name : wanted) {
                // If the heading repeats a name, the first matching column is used.
                const auto at = std::find_if(cells.begin(), cells.end(), [&](const std::string& c) {
                    return column_key(c) == name;
                });
                if (at == cells.end()) {
                    std::string names;
                    for (const std::string& w : wanted) names += (names.empty() ? "" : ", ") + w;
                    error = located(path, number, "the heading line has no column '" + name +
                                                      "' (it needs " + names + ")");
                    return false;
                }
                index.push_back(static_cast<int>(at - cells.begin()));
            }
            continue;
        }
        std::vector<std::string> values;
        for (const int i : index) {
            // A line shorter than the heading's wanted columns is refused; cells beyond them are
            // ignored.
            if (i >= static_cast<int>(cells.size())) {
                error = located(path, number, "the line has " + std::to_string(cells.size()) +
                                                  " cells, the heading more");
                return false;
            }
            values.push_back(cells[static_cast<std::size_t>(i)]);
        }
        std::string why;
        // The callback fills only the reason; the file and line are put in front of it here.
        if (!row(values, number, why)) {
            error = located(path, number, why);
            return false;
        }
    }
    // A heading with no data lines still succeeds with no rows, so callers that need data must
    // check for emptiness themselves.
    if (index.empty()) {
        error = located(path, 0, "no heading line and no data");
        return false;
    }
    return true;
}

// `what` names the column in the message, e.g. "Vg 'abc' is not a number".
bool to_number(const std::string& cell, const char* what, double& out, std::string& why) {
    const auto v = bench::parse_decimal(cell);
    if (!v) {
        why = std::string(what) + " '" + cell + "' is not a number";
        return false;
    }
    out = *v;
    return true;
}

// Equal within kBiasTolerance, so -0.5 and -0.5000004 V are one bias.
bool same_bias(double a, double b) { return std::fabs(a - b) <= kBiasTolerance; }


// A Touchstone 2.0 keyword line turned into what the 1.1 reader needs to
// know; returns false with a reason for a keyword this reader cannot use.
struct Version2State {
    bool seen_version = false;
    // Set by [Two-Port Data Order] 12_21; read_touchstone_file then exchanges S12 and S21 of every
    // point.
    bool order_12_21 = false;
    // Once true, every later non-keyword line reaches the 1.1 reader as a blank line.
    bool in_noise = false;
    bool ended = false;
    // A positive value replaces the reference impedance the 1.1 reader reports.
    double reference = 0.0;  // 0: none given
};

// The keyword is the text between '[' and the first ']', lower-cased, and the value the trimmed
// rest: "[Number of Ports] 2" gives "number of ports" and "2". The keywords in the last condition
// are accepted and change nothing.
bool apply_keyword(const std::string& text, Version2State& state, std::string& why) {
    const auto close = text.find(']');
    if (close == std::string::npos) {
        why = "a keyword line without ']'";
        return false;
    }
    std::string keyword = text.substr(1, close - 1);
    std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string value = trim(text.substr(close + 1));
    if (keyword == "version") {
        if (value != "2.0" && value != "2.1") {
            why = "Touchstone version '" + value + "' is not 2.0 or 2.1";
            return false;
        }
        state.seen_version = true;
    } else if (keyword == "number of ports") {
        if (value != "2") {
            why = "[Number of Ports] " + value + ": only two-ports can be extracted";
            return false;
        }
    } else if (keyword == "two-port data order") {
        if (value != "12_21" && value != "21_12") {
            why = "[Two-Port Data Order] must be 12_21 or 21_12";
            return false;
        }
        state.order_12_21 = value == "12_21";
    } else if (keyword == "reference") {
        std::istringstream values(value);
        double first = 0.0, other = 0.0;
        // The impedance must follow on the same line; every further number must equal the first
        // exactly, so "50 50" is accepted and "50 75" refused.
        if (!(values >> first)) {
            why = "[Reference] on its own line is not read: give both impedances after it";
            return false;
        }
        while (values >> other)
            if (other != first) {
                why = "the two ports have different reference impedances";
                return false;
            }
        state.reference = first;
    } else if (keyword == "noise data") {
        state.in_noise = true;
    } else if (keyword == "end") {
        state.ended = true;
    } else if (keyword != "number of frequencies" && keyword != "number of noise frequencies" &&
               keyword != "network data" && keyword != "matrix format" &&
               keyword != "mixed-mode order" && keyword != "begin information" &&
               keyword != "end information") {
        // The message keeps the keyword as written in the file, not lower-cased.
        why = "keyword [" + text.substr(1, close - 1) + "] is not supported";
        return false;
    }
    return true;
}

}  // namespace

// Keyword lines, and every line after [Noise Data] or [End], become "\n"; the rest is kept
// verbatim, so the bench reader's line numbers are the file's.
bool read_touchstone_file(const std::filesystem::path& path, SweepData& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = located(path, 0, "cannot be opened");
        return false;
    }
    // The 2.0 keyword lines become empty lines, so the 1.1 reader keeps the
    // line numbers; the noise block of a 2.0 file is left out.
    std::string text, line;
    Version2State v2;
    long number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line);
        if (!t.empty() && t[0] == '[') {
            std::string why;
            if (!apply_keyword(t, v2, why)) {
                error = located(path, number, why);
                return false;
            }
            text += "\n";
            continue;
        }
        text += (v2.in_noise || v2.ended) ? "\n" : line + "\n";
    }
    std::istringstream converted(text);
    std::vector<bench::TouchstonePoint> points;
    double z0 = 0.0;
    std::string why;
    if (!bench::read_touchstone(converted, points, z0, why)) {
        error = path.string() + ":" + (why.rfind("line ", 0) == 0 ? why.substr(5) : " " + why);
        return false;
    }
    if (v2.reference > 0.0) z0 = v2.reference;
    if (points.empty()) {
        error = located(path, 0, "no S-parameter data");
        return false;
    }
    // out is reset only once parsing has succeeded; a non-finite matrix found later still leaves
    // the points before it in out.
    out = SweepData{};
    out.z0 = z0;
    for (const bench::TouchstonePoint& p : points) {
        Matrix2c s;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const auto v = p.s(i, j);
                // Each entry of the bench point is cast to double part by part.
                s(i, j) = Complex(static_cast<double>(v.real()), static_cast<double>(v.imag()));
            }
        // In 12_21 order the second and third values of a line are S12 and S21, the reverse of the
        // 1.1 order the bench reader assumed.
        if (v2.order_12_21) std::swap(s(0, 1), s(1, 0));
        if (!s.allFinite()) {
            error = located(path, 0, "S-parameters that are not finite");
            return false;
        }
        out.freq_hz.push_back(p.freq_hz);
        out.s.push_back(s);
    }
    return true;
}

// Rows are all checked before any Touchstone file is opened, so a bad number or a repeated bias
// fails without reading sweeps.
bool read_manifest(const std::filesystem::path& path, std::vector<BiasSet>& out,
                   std::string& error) {
    out.clear();
    const std::filesystem::path folder = path.parent_path();
    const bool ok = read_csv(
        path, {"vg", "vd", "path"},
        [&](const std::vector<std::string>& cells, long line, std::string& why) {
            BiasSet set;
            if (!to_number(cells[0], "Vg", set.vg, why) || !to_number(cells[1], "Vd", set.vd, why))
                return false;
            if (cells[2].empty()) {
                why = "the path is empty";
                return false;
            }
            // Each row is compared with every earlier one; the message gives the earlier row's
            // line.
            for (const BiasSet& other : out)
                if (same_bias(other.vg, set.vg) && same_bias(other.vd, set.vd)) {
                    why = "the bias " + bias_text(set.vg, set.vd) + " is given again (first on line " +
                          std::to_string(other.line) + ")";
                    return false;
                }
            const std::filesystem::path file(cells[2]);
            // parent_path of a bare file name is empty, so a relative path then stays relative to
            // the working directory.
            set.path = (file.is_absolute() ? file : folder / file).string();
            set.manifest = path.string();
            set.line = line;
            out.push_back(std::move(set));
            return true;
        },
        error);
    if (!ok) return false;
    if (out.empty()) {
        error = located(path, 0, "names no bias");
        return false;
    }
    for (BiasSet& set : out) {
        std::string why;
        if (!read_touchstone_file(set.path, set.data, why)) {
            // The Touchstone error already names its own file and is put behind the manifest line,
            // e.g. "m.csv:4: a.s2p:12: why".
            error = located(set.manifest, set.line, why);
            return false;
        }
    }
    return true;
}

// Rows need not be unique or ordered; an empty table succeeds with an empty out.
bool read_iv_csv(const std::filesystem::path& path, std::vector<IvPoint>& out, std::string& error) {
    out.clear();
    return read_csv(
        path, {"vg", "vd", "id", "ig"},
        [&](const std::vector<std::string>& cells, long, std::string& why) {
            IvPoint p;
            if (!to_number(cells[0], "Vg", p.vg, why) || !to_number(cells[1], "Vd", p.vd, why) ||
                !to_number(cells[2], "Id", p.id, why) || !to_number(cells[3], "Ig", p.ig, why))
                return false;
            out.push_back(p);
            return true;
        },
        error);
}

// Each axis collects distinct values in first-seen order, then sorted; every grid point is
// searched among the sets. Sets at (0, 1), (0, 2) and (-1, 1) give a 2 x 2 grid with (-1, 2)
// missing. No sets give empty axes and success.
bool check_rectangular_grid(const std::vector<BiasSet>& sets, std::vector<double>& vg_axis,
                            std::vector<double>& vd_axis, std::string& error) {
    vg_axis.clear();
    vd_axis.clear();
    const auto add = [](std::vector<double>& axis, double v) {
        if (std::none_of(axis.begin(), axis.end(), [&](double a) { return same_bias(a, v); }))
            axis.push_back(v);
    };
    for (const BiasSet& s : sets) {
        add(vg_axis, s.vg);
        add(vd_axis, s.vd);
    }
    std::sort(vg_axis.begin(), vg_axis.end());
    std::sort(vd_axis.begin(), vd_axis.end());
    std::string missing;
    int count = 0;
    for (const double vg : vg_axis)
        for (const double vd : vd_axis) {
            const bool found = std::any_of(sets.begin(), sets.end(), [&](const BiasSet& s) {
                return same_bias(s.vg, vg) && same_bias(s.vd, vd);
            });
            if (found) continue;
            // All missing biases are counted but only the first five are listed, followed by ";
            // ..." when there are more.
            if (++count <= 5) missing += (missing.empty() ? "" : "; ") + bias_text(vg, vd);
        }
    if (count == 0) return true;
    error = (sets.empty() ? std::string("the manifest") : sets.front().manifest) + ": " +
            std::to_string(count) + " biases of the " + std::to_string(vg_axis.size()) + " x " +
            std::to_string(vd_axis.size()) + " grid are missing: " + missing +
            (count > 5 ? "; ..." : "");
    return false;
}

// The first set's frequencies start the shared list; each set, the first included, narrows it to
// the frequencies within a relative 1e-9 of one of its own. Sweeps at 1-4 GHz and 2-5 GHz in 1 GHz
// steps share 2, 3 and 4 GHz, just enough for kMinSharedFrequencies.
bool align_frequencies(std::vector<BiasSet*>& sets, std::string& error) {
    if (sets.empty()) return true;
    const BiasSet& first = *sets.front();
    std::vector<double> shared = first.data.freq_hz;
    for (const BiasSet* set : sets) {
        // Reference impedances are compared relative to the first set's, to within 1e-9 of it.
        if (std::fabs(set->data.z0 - first.data.z0) > 1e-9 * first.data.z0) {
            char text[160];
            std::snprintf(text, sizeof text,
                          ": reference impedance %g ohm, but %g ohm in %s: all sets must share one "
                          "reference impedance",
                          set->data.z0, first.data.z0, first.path.c_str());
            error = located(set->manifest, set->line, set->path + text);
            return false;
        }
        std::vector<double> kept;
        for (const double f : shared)
            if (std::any_of(set->data.freq_hz.begin(), set->data.freq_hz.end(), [&](double g) {
                    return std::fabs(f - g) <= kFrequencyTolerance * f;
                }))
                kept.push_back(f);
        // Checked after each narrowing, so the set named is the one that took the count below the
        // minimum.
        if (kept.size() < kMinSharedFrequencies) {
            error = located(set->manifest, set->line,
                            set->path + ": its frequencies overlap those of " + first.path +
                                " in " + std::to_string(kept.size()) + " points; at least " +
                                std::to_string(kMinSharedFrequencies) + " are needed");
            return false;
        }
        shared = std::move(kept);
    }
    for (BiasSet* set : sets) {
        SweepData cut;
        cut.z0 = set->data.z0;
        // Each sweep keeps its own points in their own order, those within tolerance of any shared
        // frequency.
        for (std::size_t i = 0; i < set->data.freq_hz.size(); ++i) {
            const double f = set->data.freq_hz[i];
            if (std::any_of(shared.begin(), shared.end(),
                            [&](double g) { return std::fabs(f - g) <= kFrequencyTolerance * f; })) {
                cut.freq_hz.push_back(f);
                cut.s.push_back(set->data.s[i]);
            }
        }
        set->data = std::move(cut);
    }
    return true;
}

bool check_passive(const BiasSet& set, std::string& error) {
    for (std::size_t i = 0; i < set.data.s.size(); ++i) {
        const Matrix2c& s = set.data.s[i];
        const Matrix2c loss = Matrix2c::Identity() - s.adjoint() * s;
        // I - S^H S is Hermitian, so its eigenvalues are real; a negative one means some incident
        // wave comes back with more power than it brought.
        const Eigen::SelfAdjointEigenSolver<Matrix2c> eig(loss);
        const double lowest = eig.eigenvalues().minCoeff();
        // Only the first frequency where this happens is reported.
        if (lowest < -kPassivityTolerance) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "%s: the cold set gives out power at %g Hz (lowest eigenvalue of I - "
                          "S^H S is %.3g): not a passive network",
                          set.path.c_str(), set.data.freq_hz[i], lowest);
            error = located(set.manifest, set.line, text);
            return false;
        }
    }
    return true;
}

std::string bias_text(double vg, double vd) {
    char text[80];
    std::snprintf(text, sizeof text, "Vg = %g V, Vd = %g V", vg, vd);
    return text;
}

// Linear scan that returns the first matching row.
bool iv_at(const std::vector<IvPoint>& iv, double vg, double vd, IvPoint& out) {
    for (const IvPoint& p : iv)
        if (same_bias(p.vg, vg) && same_bias(p.vd, vd)) {
            out = p;
            return true;
        }
    return false;
}

}  // namespace sim::extract
