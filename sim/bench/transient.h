// Transient analysis of the bench circuit through the plugin's transient
// callback: its node currents, charges and Jacobian, plus the resistors,
// inductors and capacitors it adds on every call, integrated as companion
// models (trapezoidal, or BDF2), with local-truncation-error step control
// and Newton's method at every step from a polynomial predictor.
//
// Fixture: every port sees the reference impedance z0 at every frequency,
// DC included: gate and drain are fed from EMFs through z0, the DC parts of
// which are set so that the solved DC point has the requested terminal
// voltages (EMF = bias + I_dc·z0). The gate EMF adds the drive. Node 1 is
// held at the ambient temperature, node 4 grounded; node 0 is solved unless
// the fixture is isothermal.
#pragma once

#include <string>
#include <vector>

#include "bench/circuit.h"

namespace sim::bench {

enum class Integration { kTrapezoidal, kBdf2 };

// The drive added to the gate EMF (volts, peak values).
struct GateDrive {
    enum class Kind { kNone, kSine, kPulse, kTwoTone } kind = Kind::kNone;
    double freq_hz = 1e9;       // sine, first tone
    double freq2_hz = 0.0;      // second tone
    double amplitude_v = 0.0;   // EMF peak of each tone (pulse: its height)
    // Pulse: delay, rise, width at the top, fall, period (s).
    double delay_s = 0.0, rise_s = 0.0, width_s = 0.0, fall_s = 0.0, period_s = 0.0;

    double value(double t) const;
};

// EMF peak of a tone for an available power (dBm) into z0.
double emf_for_available_power(double dbm, double z0);

struct TranSettings {
    double stop_s = 1e-9;
    double max_step_s = 0.0;     // 0: a 200th of the shortest drive period or edge
    double first_step_s = 0.0;   // 0: a hundredth of the largest step
    double min_step_s = 1e-18;
    Integration method = Integration::kTrapezoidal;
    double reltol = 1e-4;
    double voltage_abstol = 1e-6;  // V and degrees C
    double current_abstol = 1e-9;  // A (inductor currents)
    int max_newton = 40;
    double z0 = 50.0;
    bool show_progress = false;  // a line on standard error at every tenth of the run
};

// The largest step the run takes: --max-step, or else a 200th of the
// shortest drive period, a tenth of a pulse edge and a 50th of the run.
double largest_step(const TranSettings& s, const GateDrive& drive);

// Checks the settings; empty when usable.
std::string check_tran_settings(const TranSettings& s, const GateDrive& drive);

struct TranSample {
    double t = 0.0;
    double vg = 0.0, vd = 0.0;    // terminal voltages
    double ig = 0.0, id = 0.0;    // currents into the terminals
    double t_channel = 0.0;       // V(0)
    double vgs_int = 0.0, vds_int = 0.0;  // V(5)-V(7), V(6)-V(7)
};

struct TranResult {
    std::vector<TranSample> samples;  // every accepted time point
    bool completed = false;           // reached stop_s
    std::string message;              // why it stopped early
    long steps = 0;
    long rejected = 0;
    long newton_iterations = 0;
};

// Runs from the DC point `dc` (solved by solve_dc for the same fixture; its
// terminal currents set the DC part of the EMFs).
TranResult run_transient(const Circuit& circuit, const NodeVoltages& dc, double ig_dc,
                         double id_dc, const TranSettings& settings, const GateDrive& drive);

// Complex peak phasor of harmonic k of a sampled signal over [t0, t0 + T]
// (T one period of f), from the samples resampled uniformly by linear
// interpolation on `points` points.
std::complex<double> harmonic_phasor(const std::vector<double>& t, const std::vector<double>& y,
                                     double freq_hz, int k, double t0, int points = 1024);

}  // namespace sim::bench
