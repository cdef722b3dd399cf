/*
 * Turns a plot description into a gnuplot data file and script, then runs gnuplot to draw PNG and
 * SVG pictures beside them. render_plot and render_smith_chart check the name and the curves and
 * build DataBlocks, one per curve, with the Smith grid blocks first. They assemble the script from
 * marker_commands, render_commands and the plot line, then pass both texts to write_and_render.
 * write_and_render writes them through temporary names, finds gnuplot on PATH, runs it without a
 * shell in the plot folder under a deadline, and checks that both pictures came out. Every failure
 * comes back as a PlotResult message, never as an exception.
 */
#include "bench/plot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <system_error>

namespace sim::bench {

namespace {

namespace fs = std::filesystem;

// The deadline covers the whole run, reading included. On expiry the child gets SIGKILL, and the
// message reports 60 s from the integer division by 1000.
constexpr int kGnuplotTimeoutMs = 60'000;
// Only about this much of gnuplot's text is kept. The pipe is still drained past it, so the child
// never stalls on a full pipe.
constexpr std::size_t kMessageLimit = 2000;  // of gnuplot's own error text
// Terminal sizes as width,height in pixels. The Smith chart's size is nearly square to suit its
// equal-unit axes.
constexpr const char* kPlotSize = "1000,700";
constexpr const char* kSmithSize = "850,800";
constexpr const char* kFont = "sans,12";

// Smith-chart grid: normalised resistances and reactances of the arcs.
constexpr double kGridResistances[] = {0.0, 0.2, 0.5, 1.0, 2.0, 5.0};
constexpr double kGridReactances[] = {0.2, 0.5, 1.0, 2.0, 5.0};
// Points per grid arc. Resistance circles span pi over 180 steps, one degree each; reactance arcs
// span pi/2, half a degree each.
constexpr int kArcPoints = 181;

// File stems may hold letters, digits, '_', '-' and '.', and start with a
// letter or digit: they appear inside the gnuplot script and on its command
// line, so nothing in them may be read as syntax or as a path.
bool is_safe_stem(const std::string& name) {
    // An empty name, or one longer than 200 characters, is refused.
    if (name.empty() || name.size() > 200) return false;
    // A leading alphanumeric rules out '-', which could be read as an option, and '.', which rules
    // out names such as ".." or hidden files.
    if (!std::isalnum(static_cast<unsigned char>(name.front()))) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.';
    });
}

// A gnuplot single-quoted string: no escapes are processed inside, a quote is
// doubled, and line breaks become spaces, so text can never leave the string.
std::string quoted(const std::string& text) {
    // Example: the text it's becomes 'it''s', and a two-line title becomes one line.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "''";
        else if (c == '\n' || c == '\r') out += ' ';
        else out += c;
    }
    out += '\'';
    return out;
}

std::string number(double value) {
    if (!std::isfinite(value)) return "NaN";  // gnuplot leaves undefined points out
    char text[40];
    // %.10g keeps ten significant digits, so 0.1 stays "0.1" and 1e-12 prints as "1e-12". Forty
    // bytes holds the longest such text.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// --- finding and running gnuplot --------------------------------------------

// Only absolute PATH entries are searched: an empty or relative entry would
// mean the output folder the child runs in.
fs::path find_on_path(const std::string& program) {
    // With no PATH the result is empty, which callers report as gnuplot not found.
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::stringstream entries(path);
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        if (entry.empty() || entry.front() != '/') continue;
        const fs::path candidate = fs::path(entry) / program;
        // Only an executable regular file counts, so a folder or a non-executable file named
        // gnuplot is passed over. The first match in PATH order wins.
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// started becomes true only after fork succeeds. exit_status is set only on a normal exit, so a
// killed child, including one killed on timeout, leaves it at -1.
struct RunResult {
    bool started = false;
    bool timed_out = false;
    int exit_status = -1;
    std::string output;  // stdout and stderr together
};

// Runs `program args...` in `dir` without a shell, stdin from /dev/null, and
// collects its output; kills it after the timeout.
RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& dir) {
    RunResult result;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        result.output = std::string("cannot create a pipe: ") + std::strerror(errno);
        return result;
    }
    // argv is built before fork, so the child only uses pointers into argv_text, which outlives
    // execv. argv[0] is the full path, which execv runs directly without a PATH search.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    // A failed fork closes both pipe ends and leaves started false; the message in output becomes
    // the caller's message.
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        result.output = std::string("cannot start gnuplot: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        // If /dev/null cannot be opened, the child keeps the inherited stdin.
        if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // Changing into dir makes the script's relative names (data file, .png, .svg) resolve in
        // the plot folder. An empty dir, as gnuplot_available passes, stays in the current folder.
        // Codes 126 and 127 reach the parent as a nonzero exit status.
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    result.started = true;
    // The deadline is fixed once, so the time spent reading counts against the same 60 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGnuplotTimeoutMs);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd fd {pipe_fds[0], POLLIN, 0};
        // poll waits at most the time left. A return of 0 loops back, where the recomputed
        // remainder reaches the kill branch.
        const int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of output: the child closed its side
        // The whole buffer is appended while under the limit, so output can overshoot by up to
        // 4095 bytes; the resize below trims it.
        if (result.output.size() < kMessageLimit) result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // Reaping the child is needed in every case, including after SIGKILL, and waitpid is retried
    // when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (result.output.size() > kMessageLimit) result.output.resize(kMessageLimit);
    return result;
}

// Strips only trailing newlines and spaces, for one-line messages.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// --- writing the data and script --------------------------------------------

// Writes through a temporary name, so an interrupted run leaves no half file.
bool write_file(const fs::path& path, const std::string& content, std::string& error) {
    // The temporary name sits in the same folder, so rename replaces an existing file within one
    // filesystem, in one step.
    const fs::path temporary = path.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        // Flushing before the check makes buffered write errors show in the stream state.
        out.flush();
        if (!out) {
            error = "cannot write " + temporary.string();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    // rename overwrites an existing target, so a previous NAME.dat or NAME.gp is replaced whole.
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot rename " + temporary.string() + " to " + path.string() + ": " + ec.message();
        // The remove result is ignored; the message already holds the rename error.
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

// One data block per curve, separated by two blank lines (gnuplot "index").
// Sixteen colours that stay apart on white, in print and for the common
// colour-vision deficiencies as far as sixteen can.
constexpr const char* kCurveColours[kDistinctCurveColours] = {
    "#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf",
    "#000000", "#bcbd22", "#393b79", "#ad494a", "#637939", "#7b4173", "#e7969c", "#6b6ecf"};

// The style of curve i: its colour and a point type that changes once the
// colours repeat.
std::string curve_style(std::size_t i) {
    // Example: curve 17 takes colour 17 % 16 = 1 and point type 1 + (17 / 16) % 7 = 2. Curves 0 to
    // 15 use type 1, and the types cycle back after 112 curves.
    return "lc rgb '" + curve_colour(i) + "' pt " + std::to_string(1 + (i / kDistinctCurveColours) % 7);
}

// Labelled markers over a plot, as gnuplot labels with a point.
std::string marker_commands(const std::vector<PlotMarker>& markers) {
    std::ostringstream out;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const PlotMarker& m = markers[i];
        // Each marker gets its own tag, i + 1, so a later label cannot replace an earlier one. For
        // right_axis, x is in first coordinates and y in second, the y2 axis.
        out << "set label " << i + 1 << ' ' << quoted(m.label) << " at "
            << (m.right_axis ? "first " : "") << number(m.x) << ',' << (m.right_axis ? "second " : "")
            << number(m.y) << " point pt 7 ps 1.2 lc rgb '#000000' offset "
            << (m.label_below ? "0.8,-1.2" : "0.8,0.8") << " front\n";
    }
    return out.str();
}

// An empty title marks a grid block. has_finite_point skips such blocks and data_text names them
// "grid". The loop in data_text runs over x's size and reads y at the same index.
struct DataBlock {
    std::string title;  // empty for grid lines
    std::vector<double> x;
    std::vector<double> y;
};

// gnuplot's index numbers blocks from 0 in vector order, and the plot lines rely on that: series i
// is index i, and Smith curves follow the grid blocks. The title lines start with '#', so gnuplot
// reads them as comments.
std::string data_text(const std::string& title, const std::vector<DataBlock>& blocks) {
    std::ostringstream out;
    out << "# " << title << '\n';
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (b > 0) out << "\n\n";
        out << "# index " << b << ": " << (blocks[b].title.empty() ? "grid" : blocks[b].title) << '\n';
        for (std::size_t i = 0; i < blocks[b].x.size(); ++i) {
            out << number(blocks[b].x[i]) << ' ' << number(blocks[b].y[i]) << '\n';
        }
    }
    return out.str();
}

// Terminal lines that pick pngcairo where gnuplot has it, plain png
// otherwise, and then draw the same plot again as SVG.
std::string render_commands(const std::string& stem, const char* size, const std::string& plot) {
    std::ostringstream out;
    // The terminal test runs inside gnuplot at draw time. noenhanced makes '_' and '^' in titles
    // print literally. The plot is drawn to PNG, then replot draws it again to SVG. unset output
    // closes the SVG before gnuplot exits.
    out << "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
        << "    set terminal pngcairo size " << size << " noenhanced font '" << kFont << "'\n"
        << "} else {\n"
        << "    set terminal png size " << size << " noenhanced\n"
        << "}\n"
        << "set output " << quoted(stem + ".png") << '\n'
        << plot << '\n'
        << "set terminal svg size " << size << " noenhanced font '" << kFont
        << "' background rgb 'white'\n"
        << "set output " << quoted(stem + ".svg") << '\n'
        << "replot\n"
        << "unset output\n";
    return out.str();
}

std::string script_header(const std::string& stem) {
    // The data variable lets the plot lines name the file as data. The name is relative, so it
    // resolves in the folder gnuplot runs in.
    return "# Plot written by velka-sim. Edit freely and redraw with: gnuplot " + stem +
           ".gp\n# The data is in " + stem + ".dat, one block (index) per curve.\n"
           "data = " + quoted(stem + ".dat") + "\n";
}

// Returns at the first point with finite x and y, and also positive x when positive_x is set for a
// logarithmic axis.
bool has_finite_point(const std::vector<DataBlock>& blocks, bool positive_x) {
    for (const DataBlock& b : blocks) {
        if (b.title.empty()) continue;
        for (std::size_t i = 0; i < b.x.size(); ++i) {
            if (std::isfinite(b.x[i]) && std::isfinite(b.y[i]) && (!positive_x || b.x[i] > 0)) {
                return true;
            }
        }
    }
    return false;
}

// Writes NAME.dat and NAME.gp, then runs gnuplot on the script in `dir`.
PlotResult write_and_render(const fs::path& dir, const std::string& stem, const std::string& data,
                            const std::string& script) {
    // ok stays false until every step succeeds, and each early return carries a message.
    PlotResult result;
    std::error_code ec;
    // create_directories succeeds without change when the folder already exists.
    fs::create_directories(dir, ec);
    if (ec) {
        result.message = "cannot create the plot folder " + dir.string() + ": " + ec.message();
        return result;
    }
    // The data file is written first, and the script is not written if that fails. write_file puts
    // its error straight into result.message.
    if (!write_file(dir / (stem + ".dat"), data, result.message) ||
        !write_file(dir / (stem + ".gp"), script, result.message)) {
        return result;
    }
    std::string why_not;
    const fs::path gnuplot = find_on_path("gnuplot");
    // The .dat and .gp files are already written, so a missing gnuplot still leaves everything
    // needed to draw later.
    if (gnuplot.empty()) {
        result.message = "gnuplot was not found on the PATH (Debian package gnuplot-nox); " + stem +
                         ".png and .svg were not drawn, but " + (dir / (stem + ".gp")).string() +
                         " and its data are written: run gnuplot " + stem + ".gp there later";
        return result;
    }
    // The script name is relative and resolves because run_program changes into dir.
    const RunResult run = run_program(gnuplot, {stem + ".gp"}, dir);
    if (!run.started) {
        result.message = run.output;
        return result;
    }
    if (run.timed_out) {
        result.message = "gnuplot did not finish " + stem + ".gp within " +
                         std::to_string(kGnuplotTimeoutMs / 1000) + " s and was stopped";
        return result;
    }
    if (run.exit_status != 0) {
        result.message = "gnuplot failed on " + (dir / (stem + ".gp")).string() + " (exit status " +
                         std::to_string(run.exit_status) + "): " + trimmed(run.output);
        return result;
    }
    for (const char* suffix : {".png", ".svg"}) {
        const fs::path picture = dir / (stem + suffix);
        // Both pictures must exist and be non-empty. Any error from exists or file_size counts as
        // missing.
        if (!fs::exists(picture, ec) || fs::file_size(picture, ec) == 0) {
            result.message = "gnuplot finished but wrote no " + picture.string();
            return result;
        }
    }
    result.ok = true;
    return result;
}

// ok stays false, so the caller sees a failure with this message.
PlotResult refuse(std::string message) {
    PlotResult r;
    r.message = std::move(message);
    return r;
}

// --- Smith chart grid -------------------------------------------------------

std::complex<double> reflection(std::complex<double> z) { return (z - 1.0) / (z + 1.0); }

// Constant resistance r: the reactance runs over the whole line, x = tan(phi).
DataBlock resistance_circle(double r) {
    // phi runs from -pi/2 to pi/2, so the reactance tan(phi) runs over the whole line. The two
    // ends, where tan would blow up, are set to their limit 1. Example: r = 1, i = 90 gives phi =
    // 0 and z = 1, so the circle passes through the centre; r = 0 gives the unit rim.
    DataBlock b;
    for (int i = 0; i < kArcPoints; ++i) {
        const double phi = std::numbers::pi * (static_cast<double>(i) / (kArcPoints - 1) - 0.5);
        const std::complex<double> g =
            (i == 0 || i == kArcPoints - 1) ? std::complex<double>(1, 0)
                                             : reflection({r, std::tan(phi)});
        b.x.push_back(g.real());
        b.y.push_back(g.imag());
    }
    return b;
}

// Constant reactance x: the resistance runs from 0 to infinity, r = tan(phi).
DataBlock reactance_arc(double x) {
    DataBlock b;
    for (int i = 0; i < kArcPoints; ++i) {
        // Example: x = 1, i = 0 gives r = 0, and (j - 1) / (j + 1) = j, the top of the rim. The
        // last point, at infinite resistance, is set to 1.
        const double phi = 0.5 * std::numbers::pi * static_cast<double>(i) / (kArcPoints - 1);
        const std::complex<double> g =
            i == kArcPoints - 1 ? std::complex<double>(1, 0) : reflection({std::tan(phi), x});
        b.x.push_back(g.real());
        b.y.push_back(g.imag());
    }
    return b;
}

// Order is six resistance circles, the real axis, then a plus and minus arc for each of five
// reactances: 17 blocks, indexes 0 to 16. All have empty titles, so they count as grid.
std::vector<DataBlock> smith_grid() {
    std::vector<DataBlock> grid;
    for (const double r : kGridResistances) grid.push_back(resistance_circle(r));
    grid.push_back(reactance_arc(0.0));  // the real axis
    for (const double x : kGridReactances) {
        grid.push_back(reactance_arc(x));
        grid.push_back(reactance_arc(-x));
    }
    return grid;
}

std::string smith_labels() {
    std::ostringstream out;
    for (const double r : kGridResistances) {
        if (r == 0.0) continue;
        // Each label sits at the real-axis point of z = r, at (r - 1) / (r + 1), nudged up to y =
        // 0.02. Example: r = 1 gives 0 and r = 0.2 gives about -0.667. r = 0 gets no label.
        out << "set label " << quoted(number(r)) << " at " << number((r - 1) / (r + 1))
            << ",0.02 left font ',9' textcolor rgb '#707070'\n";
    }
    for (const double x : kGridReactances) {
        for (const double sign : {1.0, -1.0}) {
            // z = jx lands on the rim, and the factor 1.06 pushes the label just outside it.
            // Example: x = 1 gives the label at (0, 1.06), inside the 1.15 range.
            const std::complex<double> g = reflection({0.0, sign * x}) * 1.06;
            out << "set label " << quoted((sign > 0 ? "+j" : "-j") + number(x)) << " at "
                << number(g.real()) << ',' << number(g.imag())
                << " center font ',9' textcolor rgb '#707070'\n";
        }
    }
    return out.str();
}

}  // namespace

// Runs gnuplot --version in the current folder to check that it starts and exits with status 0. On
// success why_not is cleared.
bool gnuplot_available(std::string* why_not) {
    const fs::path gnuplot = find_on_path("gnuplot");
    if (gnuplot.empty()) {
        if (why_not) *why_not = "gnuplot was not found on the PATH (Debian package gnuplot-nox)";
        return false;
    }
    const RunResult run = run_program(gnuplot, {"--version"}, {});
    if (!run.started || run.timed_out || run.exit_status != 0) {
        if (why_not) {
            *why_not = gnuplot.string() + " does not run: " +
                       (run.output.empty() ? std::string("no output") : trimmed(run.output));
        }
        return false;
    }
    if (why_not) why_not->clear();
    return true;
}

// The modulo maps any index to a colour, so curve 16 reuses the first.
std::string curve_colour(std::size_t i) { return kCurveColours[i % kDistinctCurveColours]; }

PlotResult render_plot(const std::filesystem::path& dir, const PlotSpec& spec) {
    // The name is checked first because it becomes file names and appears inside the script and on
    // gnuplot's command line.
    if (!is_safe_stem(spec.name)) {
        return refuse("plot name \"" + spec.name +
                      "\" must be letters, digits, '_', '-' or '.', starting with a letter or digit");
    }
    if (spec.series.empty()) return refuse("plot " + spec.name + ": no curves to draw");
    std::vector<DataBlock> blocks;
    for (const PlotSeries& s : spec.series) {
        if (s.x.size() != s.y.size()) {
            return refuse("plot " + spec.name + ": curve \"" + s.title + "\" has " +
                          std::to_string(s.x.size()) + " x values but " +
                          std::to_string(s.y.size()) + " y values");
        }
        // An empty title becomes " ", so the curve is not taken for a grid block by
        // has_finite_point and data_text.
        DataBlock b{s.title.empty() ? std::string(" ") : s.title, s.x, s.y};
        if (spec.log_x) {
            for (double& x : b.x) {
                // On a logarithmic axis, x at or below zero becomes NaN and is written as NaN,
                // leaving that point out. The !(x > 0) test also catches NaN.
                if (!(x > 0)) x = std::numeric_limits<double>::quiet_NaN();
            }
        }
        blocks.push_back(std::move(b));
    }
    // The extrapolated points are drawn only when present with matching lengths; otherwise they
    // are left out without a message.
    const bool extrapolated = !spec.extrapolated.x.empty() &&
                              spec.extrapolated.x.size() == spec.extrapolated.y.size();
    // The check runs after the log filter and before the extrapolated block is added, so only the
    // curves' own points count.
    if (!has_finite_point(blocks, spec.log_x)) {
        return refuse("plot " + spec.name + ": no curve has a finite point" +
                      (spec.log_x ? " with positive x for the logarithmic axis" : ""));
    }
    std::ostringstream script;
    script << script_header(spec.name) << "set title " << quoted(spec.title) << '\n'
           << "set xlabel " << quoted(spec.x_label) << '\n'
           << "set ylabel " << quoted(spec.y_label) << '\n'
           << "set grid xtics ytics mxtics mytics lc rgb '#d0d0d0'\n"
           << "set key outside right top box\n"
           << "set mxtics\nset mytics\n";
    // The y2 axis exists only when it has a label. The plot line also needs the label before it
    // draws a right_axis series against y2.
    if (!spec.y2_label.empty())
        script << "set y2label " << quoted(spec.y2_label) << "\nset y2tics\nset ytics nomirror\n";
    script << marker_commands(spec.markers);
    if (spec.log_x) {
        // Decades fitted to the data, ticks with SI prefixes (100M, 1G, 10G).
        script << "set logscale x\nset autoscale xfix\nset format x '%.0s%c'\n";
    }
    std::ostringstream plot;
    plot << "plot";
    for (std::size_t i = 0; i < spec.series.size(); ++i) {
        // Series i reads index i, because blocks were pushed in series order. Points-only series
        // draw open circles in the curve's colour, without a line.
        plot << (i ? ", \\\n    " : " ") << "data index " << i << " using 1:2"
             << (spec.series[i].right_axis && !spec.y2_label.empty() ? " axes x1y2" : "")
             << (spec.series[i].points_only
                     ? " with points pointsize 1.0 linewidth 1.5 lc rgb '" + curve_colour(i) + "' pt 6"
                     : " with linespoints pointsize 0.6 linewidth 2 " + curve_style(i))
             << " title " << quoted(spec.series[i].title);
    }
    if (extrapolated) {
        // Large open circles around the curves' own points.
        blocks.push_back({kExtrapolatedTitle, spec.extrapolated.x, spec.extrapolated.y});
        plot << ", \\\n    data index " << blocks.size() - 1
             << " using 1:2 with points pt 6 pointsize 1.6 linewidth 1.5 lc rgb '#e41a1c' title "
             << quoted(kExtrapolatedTitle);
    }
    // The plot line is placed between the PNG terminal and the SVG replot.
    script << render_commands(spec.name, kPlotSize, plot.str());
    return write_and_render(dir, spec.name, data_text(spec.title, blocks), script.str());
}

PlotResult render_smith_chart(const std::filesystem::path& dir, const std::string& name,
                              const std::string& title, const std::vector<SmithSeries>& series) {
    if (!is_safe_stem(name)) {
        return refuse("plot name \"" + name +
                      "\" must be letters, digits, '_', '-' or '.', starting with a letter or digit");
    }
    if (series.empty()) return refuse("Smith chart " + name + ": no curves to draw");
    // The grid takes the first indexes, so curve i is block grid_blocks + i.
    std::vector<DataBlock> blocks = smith_grid();
    const std::size_t grid_blocks = blocks.size();
    for (const SmithSeries& s : series) {
        DataBlock b{s.title.empty() ? std::string(" ") : s.title, {}, {}};
        for (const std::complex<double> g : s.gamma) {
            b.x.push_back(g.real());
            b.y.push_back(g.imag());
        }
        blocks.push_back(std::move(b));
    }
    // Grid blocks are skipped, so only the curves' own reflection points decide.
    if (!has_finite_point(blocks, false)) {
        return refuse("Smith chart " + name + ": no curve has a finite point");
    }
    std::ostringstream script;
    // size ratio -1 gives both axes equal units, so the circles stay round. The 1.15 range leaves
    // room for the rim labels at 1.06.
    script << script_header(name) << "set title " << quoted(title) << '\n'
           << "# Normalised to the reference impedance: arcs of constant resistance and\n"
           << "# reactance, labelled r and +-jx.\n"
           << "set size ratio -1\nset xrange [-1.15:1.15]\nset yrange [-1.15:1.15]\n"
           << "unset border\nunset xtics\nunset ytics\n"
           << "set key outside right top box\n"
           << smith_labels();
    std::vector<PlotMarker> markers;
    // Labels of alternate curves go above and below their points, so two
    // curves that run close keep their labels apart.
    for (std::size_t c = 0; c < series.size(); ++c)
        for (const auto& [index, label] : series[c].markers)
            if (index < series[c].gamma.size())
                markers.push_back({series[c].gamma[index].real(), series[c].gamma[index].imag(), label,
                                   false, c % 2 == 1});
    script << marker_commands(markers);
    std::ostringstream plot;
    // All grid blocks are drawn by one plot element through the index range 0:16 in grey. notitle
    // keeps them out of the key.
    plot << "plot data index 0:" << grid_blocks - 1
         << " using 1:2 with lines lc rgb '#b0b0b0' linewidth 1 notitle";
    for (std::size_t i = 0; i < series.size(); ++i) {
        // curve_style takes the curve number, not the block index, so Smith curves get the same
        // colours as the first curves of render_plot.
        plot << ", \\\n    data index " << grid_blocks + i
             << " using 1:2 with linespoints pointsize 0.6 linewidth 2 " << curve_style(i) << " title "
             << quoted(series[i].title);
    }
    script << render_commands(name, kSmithSize, plot.str());
    return write_and_render(dir, name, data_text(title, blocks), script.str());
}

}  // namespace sim::bench
