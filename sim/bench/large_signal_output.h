// Pieces shared by the large-signal commands (hb, tran): number and
// impedance formats, impedance lists as the user types them, plot reporting
// and the static output curves that a dynamic load line is drawn over.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "bench/circuit.h"
#include "bench/plot.h"

namespace sim::bench {

// A number with ten significant digits (CSV cells).
std::string fmt(double v);
// "R+Xj" with ten significant digits.
std::string fmt_impedance(std::complex<double> z);

// "50", "30+10j", "12.5-3j", "j20", "-j5": one impedance in ohm; nullopt-like
// false with a message for anything else.
bool parse_impedance(const std::string& text, std::complex<double>& z, std::string& error);
// A comma-separated list of impedances (empty text: empty list).
bool parse_impedance_list(const std::string& text, std::vector<std::complex<double>>& out,
                          std::string& error);

// A power in dBm as a file-name part: "m3.5dBm", "10dBm".
std::string power_tag(double dbm);

// Prints why a plot was not made (gnuplot missing ...) on standard error.
void report_plot(const PlotResult& result);

// Drain current against intrinsic Vds at a few gate voltages around the
// bias (the DC solution at each point, isothermal as the fixture says), in
// mA, for drawing a dynamic load line over them.
std::vector<PlotSeries> static_output_curves(const Circuit& circuit, const Fixture& fixture,
                                             const NodeVoltages& start);

}  // namespace sim::bench
