#include "bench/operating_point.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

namespace sim::bench {

namespace {

bool line_starts_with_word(const std::string& line, const char* word) {
    const std::string w(word);
    if (line.compare(0, w.size(), w) != 0) return false;
    return line.size() == w.size() || line[w.size()] == ' ' || line[w.size()] == '\t' ||
           line[w.size()] == '\r' || line[w.size()] == '#';
}

int count_values(const std::string& line) {
    std::istringstream in(line);
    int n = 0;
    double x = 0.0;
    while (in >> x) ++n;
    return n;
}

std::string table_interpolant(int simtype) {
    switch (simtype) {
        case 0: return "analytic function (function-coefficient file)";
        case 1: return "2-D spline of the bias table";
        case 2: return "2-D Fourier series fitted to the bias table";
        case 3: return "smoothed 2-D spline given in the file";
        case 4: return "2-D Fourier series given in the file";
        default: return "none (Simtype outside 0-4)";
    }
}

}  // namespace

bool extract_elements(const Circuit& circuit, const NodeVoltages& v, IntrinsicElements& out,
                      std::string& error) {
    NodalNetwork network;
    if (!small_signal_network(circuit, v, kElementReadFrequencyHz, false, network, error))
        return false;
    const double omega = 2.0 * std::numbers::pi * kElementReadFrequencyHz;
    const auto entry = [&](int r, int c) {
        const Complex y = network.y(r, c);
        return std::complex<double>(static_cast<double>(y.real()), static_cast<double>(y.imag()));
    };
    // The delayed transconductance from V(5) - V(16) to the drain current:
    // entry (6,16) is -gm·exp(-j·omega·tau).
    // gm keeps its sign (that of the real part, the delay turning the phase by
    // far less than a quarter period at the read frequency), and tau is read
    // from the phase of y / sign(gm), which stays within a quarter period and
    // so never jumps by half a period when gm is negative.
    const std::complex<double> gm_delayed = -entry(kIntDrain, kDelay);
    const double gm_sign = gm_delayed.real() < 0.0 ? -1.0 : 1.0;
    out.gm = gm_sign * std::abs(gm_delayed);
    out.tau = out.gm != 0.0 ? -std::arg(gm_sign * gm_delayed) / omega : 0.0;
    // Output conductance: (7,6) is -(gds + breakdown) - j·omega·Cds at DC.
    out.gds = -entry(kIntSource, kIntDrain).real();
    out.cds = -entry(kIntSource, kIntDrain).imag() / omega;
    // Capacitances against the intrinsic gate in the rows of their return nodes.
    out.cgs = -entry(kRiEnd, kIntGate).imag() / omega;
    out.cgd = -entry(kRgdEnd, kIntGate).imag() / omega;
    // Resistances and G from their off-diagonal conductances.
    const double g_ri = -entry(kIntSource, kRiEnd).real();
    const double g_rgd = -entry(kIntDrain, kRgdEnd).real();
    out.ri = g_ri != 0.0 ? 1.0 / g_ri : HUGE_VAL;
    out.rgd = g_rgd != 0.0 ? 1.0 / g_rgd : HUGE_VAL;
    out.g = -entry(kIntDrain, kDispersion).real();
    return true;
}

DataFileSummary summarize_data_file(const std::string& path) {
    DataFileSummary s;
    std::ifstream in(path);
    if (!in) return s;
    s.readable = true;
    std::string line;
    bool in_intrinsic = false;
    while (std::getline(in, line)) {
        if (line_starts_with_word(line, "FILEFORMAT1.2")) s.simulation_file = true;
        if (line_starts_with_word(line, "IDS_TEMP")) s.has_ids_temp = true;
        if (line_starts_with_word(line, "INTRINSIC_SPLINE_3D_SMOOTH")) s.has_smooth_3d = true;
        if (line_starts_with_word(line, "INTRINSIC")) {
            in_intrinsic = true;
            continue;
        }
        if (in_intrinsic && !line.empty() && line[0] != '!' && line[0] != '#') {
            const int n = count_values(line);
            if (n > 0) {
                s.intrinsic_columns = n;
                in_intrinsic = false;
            }
        }
    }
    return s;
}

std::string interpolant_for(const std::string& quantity, const DataFileSummary& file,
                            const Instance& instance) {
    const int simtype = static_cast<int>(instance.value("Simtype"));
    const bool tables = file.simulation_file && simtype != 0;
    if (quantity == "tau") return "constant (DELAY section)";
    if (quantity == "Ids" && tables && file.has_ids_temp) {
        if (simtype == 3 && file.has_smooth_3d) return "smoothed 3-D spline over temperature given in the file";
        return "3-D spline of the IDS_TEMP table over temperature";
    }
    if (quantity == "Rgd") {
        if (!tables || instance.value("Use_Rgd") == 0.0 || file.intrinsic_columns < 9)
            return "constant 0.1 ohm (no Rgd column or Use_Rgd = 0)";
    }
    return table_interpolant(simtype);
}

bool compute_operating_point(const Circuit& circuit, const NodeVoltages& guess,
                             OperatingPoint& op, std::string& error,
                             const SolverOptions& options) {
    op.solution = solve_dc(circuit, guess, options);
    if (!op.solution.converged) {
        error = op.solution.message;
        return false;
    }
    const NodeVoltages& v = op.solution.v;
    op.channel_temperature_c = v[kThermal];
    op.dissipated_power_w = v[kGate] * op.solution.ig + v[kDrain] * op.solution.id;
    op.vgs_intrinsic = v[kIntGate] - v[kIntSource];
    op.vds_intrinsic = v[kIntDrain] - v[kIntSource];
    return extract_elements(circuit, v, op.elements, error);
}

}  // namespace sim::bench
