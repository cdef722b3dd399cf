// Plots with gnuplot: each plot writes its data and an editable gnuplot
// script beside the pictures (NAME.dat, NAME.gp) and renders NAME.png and
// NAME.svg. A missing gnuplot is reported, never fatal to the analysis that
// asked for the plot.
#pragma once

#include <complex>
#include <filesystem>
#include <string>
#include <vector>

namespace sim::bench {

struct PlotSeries {
    std::string title;
    std::vector<double> x;
    std::vector<double> y;
    bool right_axis = false;  // drawn against the second y axis (PlotSpec::y2_label)
    bool points_only = false;  // open points without a line (measurements under a model)
};

// A labelled point drawn over the curves (a compression point, a frequency).
struct PlotMarker {
    double x = 0.0;
    double y = 0.0;
    std::string label;
    bool right_axis = false;
    bool label_below = false;  // the label under the point instead of above it
};

struct PlotSpec {
    std::string name;    // file stem inside the plot folder
    std::string title;
    std::string x_label;  // with unit, e.g. "Vds (V)"
    std::string y_label;
    std::vector<PlotSeries> series;
    bool log_x = false;
    std::string y2_label{};  // the second y axis, for series with right_axis
    std::vector<PlotMarker> markers{};
    // Points of the curves that lie outside the data file's tables, drawn
    // over them in a style of their own (left axis).
    PlotSeries extrapolated{};
};

// The legend entry of the extrapolated points.
inline constexpr const char* kExtrapolatedTitle = "outside the data (extrapolated)";

// The colours of curve i (0-based): 16 distinct ones, then repeated with
// another point type.
inline constexpr int kDistinctCurveColours = 16;
std::string curve_colour(std::size_t i);

struct PlotResult {
    bool ok = false;
    std::string message;  // why it failed (empty on success)
};

// True when a usable gnuplot is on the PATH; otherwise why not.
bool gnuplot_available(std::string* why_not = nullptr);

PlotResult render_plot(const std::filesystem::path& dir, const PlotSpec& spec);

// Smith chart (unit circle with constant-resistance and -reactance arcs) of
// reflection coefficients, one curve per series.
struct SmithSeries {
    std::string title;
    std::vector<std::complex<double>> gamma;
    // Points labelled on the chart (index into gamma, label), e.g. frequencies.
    std::vector<std::pair<std::size_t, std::string>> markers{};
};
PlotResult render_smith_chart(const std::filesystem::path& dir, const std::string& name,
                              const std::string& title, const std::vector<SmithSeries>& series);

}  // namespace sim::bench
