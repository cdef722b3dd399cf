/*
 * Computes the small-signal two-port of the fixture at a given operating point. The circuit's AC
 * admittances, and its noise correlations when asked, are stamped into a TwoPortReducer, which
 * reduces them to the gate-drain Y matrix; S-parameters, gain figures and noise parameters are
 * then derived from it. A sweep builds a single reduction and refills it at each frequency, then
 * derives transit frequencies from the collected h21 and Mason U values. Failures come back as
 * false with a message, including exceptions thrown by the reduction.
 */
#include "bench/sp_sweep.h"

#include <cstdio>
#include <stdexcept>

namespace sim::bench {

namespace {

// The reduction of the fixture's network to the gate-drain two-port, set up
// once for a sweep. The plugin's AC and noise stamps go straight into it.
struct SpReduction {
    // The sinks hold the address of this object's own reducer member, so an SpReduction must stay
    // where it was built; a copy's sinks would still point at the original reducer.
    explicit SpReduction(const Circuit& circuit)
        : reducer(kNodeCount, kGate, kDrain, small_signal_grounded_nodes(circuit.fixture),
                  small_signal_unit_capacitors()) {
        target.n = kNodeCount;
        target.y_sink = {&TwoPortReducer::add_admittance, &reducer};
        target.noise_sink = {&TwoPortReducer::add_noise, &reducer};
    }
    TwoPortReducer reducer;
    StampTarget target;
};

// The AC callback's admittances and, when asked, the noise callback's
// correlations at one frequency, collected into the reducer.
bool collect_small_signal(SpReduction& reduction, const Circuit& circuit, const NodeVoltages& v,
                          double freq_hz, bool with_noise, std::string& error) {
    reduction.reducer.start_collecting();
    return stamp_small_signal(circuit, v, freq_hz, with_noise, reduction.target, error);
}

bool sp_point_with(SpReduction& reduction, const Circuit& circuit, const NodeVoltages& v,
                   double freq_hz, double z0, bool with_noise, SpPoint& out,
                   std::string& error) {
    if (!collect_small_signal(reduction, circuit, v, freq_hz, with_noise, error)) return false;
    try {
        const TwoPort two_port = reduction.reducer.reduce_collected();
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

}  // namespace

bool sp_point(const Circuit& circuit, const NodeVoltages& v, double freq_hz, double z0,
              bool with_noise, SpPoint& out, std::string& error) {
    SpReduction reduction(circuit);
    return sp_point_with(reduction, circuit, v, freq_hz, z0, with_noise, out, error);
}

bool run_sp_sweep(const Circuit& circuit, const NodeVoltages& v,
                  const std::vector<double>& freq_hz, double z0, bool with_noise, SpSweep& out,
                  std::string& error) {
    // On failure, out keeps the points computed before the failing frequency, and its transit is
    // left unchanged.
    out.points.clear();
    out.points.reserve(freq_hz.size());
    std::vector<double> h21_db, u_db;
    h21_db.reserve(freq_hz.size());
    u_db.reserve(freq_hz.size());
    SpReduction reduction(circuit);
    for (const double f : freq_hz) {
        SpPoint point;
        if (!sp_point_with(reduction, circuit, v, f, z0, with_noise, point, error)) return false;
        h21_db.push_back(point.gains.h21_db);
        u_db.push_back(point.gains.mason_u_db);
        out.points.push_back(point);
    }
    out.transit = transit_frequencies(freq_hz, h21_db, u_db);
    return true;
}

}  // namespace sim::bench
