#include "bench/sp_sweep.h"

#include <cstdio>
#include <stdexcept>

namespace sim::bench {

bool sp_point(const Circuit& circuit, const NodeVoltages& v, double freq_hz, double z0,
              bool with_noise, SpPoint& out, std::string& error) {
    NodalNetwork network;
    if (!small_signal_network(circuit, v, freq_hz, with_noise, network, error)) return false;
    try {
        const TwoPort two_port =
            reduce_to_two_port(network, kGate, kDrain, small_signal_grounded_nodes(circuit.fixture),
                               small_signal_unit_capacitors());
        out.freq_hz = freq_hz;
        out.y = two_port.y;
        out.s = s_from_y(two_port.y, static_cast<Real>(z0));
        out.gains = gain_figures(out.s, out.y);
        out.has_noise = with_noise;
        if (with_noise) out.noise = noise_parameters(two_port, z0);
    } catch (const std::exception& e) {
        char at[64];
        std::snprintf(at, sizeof at, "at %.6g Hz: ", freq_hz);
        error = at + std::string(e.what());
        return false;
    }
    return true;
}

bool run_sp_sweep(const Circuit& circuit, const NodeVoltages& v,
                  const std::vector<double>& freq_hz, double z0, bool with_noise, SpSweep& out,
                  std::string& error) {
    out.points.clear();
    std::vector<double> h21_db, u_db;
    for (const double f : freq_hz) {
        SpPoint point;
        if (!sp_point(circuit, v, f, z0, with_noise, point, error)) return false;
        h21_db.push_back(point.gains.h21_db);
        u_db.push_back(point.gains.mason_u_db);
        out.points.push_back(point);
    }
    out.transit = transit_frequencies(freq_hz, h21_db, u_db);
    return true;
}

}  // namespace sim::bench
