// Single-tone harmonic balance of the bench circuit.
//
// The fixture is the small-signal one driven hard: at DC the gate and drain
// terminals sit at their bias sources (ideal bias tees); at the fundamental
// and every harmonic the gate sees a Thevenin source with impedance Zs_k and
// the drain a load Zl_k (both default to the reference impedance z0). Only
// the fundamental of the source is non-zero; its EMF is set by the available
// power Pav = |Vs|^2 / (8 Re Zs_1), Vs a peak phasor.
//
// Unknowns: every node voltage as Fourier coefficients up to harmonic K. The
// device is evaluated through its harmonic-balance callback on an oversampled
// time grid (FFTW); the Jacobian is the harmonic-domain convolution form of
// the sampled dI/dV and dQ/dV. The bench answers the drain-current control
// voltage itself, V(5) - V(16) delayed by the set's tau (a phase k·omega·tau
// on harmonic k), and separates the delayed part of the plugin's Jacobian by
// perturbing that answer.
//
// Conventions: phasors are peak values, V(t) = V_0 + Re sum_k V_k e^{jk omega t};
// powers are time averages in watts; currents at a port flow into the device.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "bench/circuit.h"
#include "bench/dc_solver.h"

namespace sim::bench {

using Phasor = std::complex<double>;

constexpr int kDefaultHarmonics = 7;

struct HbSettings {
    double freq_hz = 1e9;
    int harmonics = kDefaultHarmonics;
    int samples = 0;                 // time points per period; 0: smallest power of two >= 4K+2
    double z0 = 50.0;                // reference impedance, ohm
    std::vector<Phasor> zs;          // source impedance at harmonic k = index + 1 (missing: z0)
    std::vector<Phasor> zl;          // load impedance likewise
    // DC feed of the ports: 0 for ideal bias tees (the terminals sit at the
    // bias); otherwise the ports see this resistance at DC too, fed from
    // the EMFs below (the transient fixture's view: z0 at every frequency).
    double dc_feed_ohm = 0.0;
    double dc_emf_g = 0.0;
    double dc_emf_d = 0.0;
    int max_iterations = 40;         // Newton iterations per attempt
    double voltage_tol = 1e-9;       // V, absolute update tolerance per coefficient
    double relative_tol = 1e-9;      // relative update tolerance
    double current_tol = 1e-12;      // A, absolute residual tolerance
    double relative_current_tol = 1e-10;  // residual tolerance relative to the device's current scale
    double max_step_v = 1.0;         // largest change of one electrical coefficient per iteration
    double max_step_c = 50.0;        // largest change of a thermal coefficient per iteration
    int max_backtracks = 8;          // halvings of a Newton step that raises the residual
    int max_halvings = 6;            // step halvings of the input power after a failed point
    bool thermal_column_by_difference = true;  // see SolverOptions
};

// Checks the settings; an empty string when they can be used.
std::string check_hb_settings(const HbSettings& settings);

// Source (or load) impedance at harmonic k >= 1.
Phasor source_impedance(const HbSettings& s, int k);
Phasor load_impedance(const HbSettings& s, int k);

// Peak EMF of the source for an available power in dBm.
double source_emf_peak(double pav_dbm, Phasor zs1);

// The solved state: node voltages as peak phasors, v(node, k), k = 0..K
// (k = 0: the DC value, real).
struct HbState {
    Eigen::MatrixXcd v;         // kNodeCount x (K+1)
    double pav_dbm = 0.0;
    double ig_dc = 0.0;         // DC terminal currents, A (set when solved)
    double id_dc = 0.0;
    // The solver's own unknowns (two-sided coefficients; nodes 18 to 20 as
    // their difference to nodes 5, 5 and 6), kept for continuation.
    Eigen::MatrixXcd unknowns;
    // The unknowns' derivative by the source amplitude (the square root of
    // the available power in mW) at the solution, for the sweep's
    // predictor; empty where it is not known (the DC state).
    Eigen::MatrixXcd tangent;
    // Peak currents into the gate (row 0) and drain (row 1) terminals at
    // each harmonic (column k), set with the point's figures.
    Eigen::MatrixXcd terminal_current;
};

// Figures of one input power.
struct HbPoint {
    double pav_dbm = 0.0;                 // available input power
    bool converged = false;
    int iterations = 0;                   // Newton iterations (all attempts)
    double residual = 0.0;                // largest KCL residual at the end, A
    std::string message;                  // why it failed
    double pin_w = 0.0;                   // power delivered to the gate at the fundamental
    std::vector<double> pout_w;           // power into the load at harmonic k (index k-1)
    std::vector<double> pin_harmonic_w;   // net power into the gate at harmonic k (index k-1);
                                          // below 0 where the device sends power to the source
    double gain_db = 0.0;                 // transducer gain Pout_1 / Pav
    Phasor gamma_in;                      // input reflection at the fundamental, in Zs_1
    Phasor s21_equivalent;                // load voltage wave over source wave at the fundamental
    double id_dc = 0.0;                   // DC current into the drain terminal, A
    double ig_dc = 0.0;                   // DC current into the gate terminal, A
    double pdc_w = 0.0;                   // Vg·Ig + Vd·Id
    double drain_efficiency = 0.0;        // Pout_1 / (Vd·Id); nan when Vd·Id <= 1 nW
    double pae = 0.0;                     // (Pout_1 - Pin) / (Vd·Id); nan when Vd·Id <= 1 nW
    double channel_temp_c = 0.0;          // mean of the thermal node
    double thermal_input_w = 0.0;         // mean power the model feeds its thermal node (> 0 heats)
    double dissipated_w = 0.0;            // mean electrical power absorbed inside the circuit
    double rf_in_w = 0.0;                 // net power into the gate over all harmonics
    double rf_out_w = 0.0;                // power into the load over all harmonics
    double energy_balance = 0.0;          // (DC + RF in - RF out - dissipated) / (DC + RF in)
    HbState state;
};

// Compression read from a sweep: the first input power where the gain has
// fallen 1 dB below the gain at the lowest power (linear interpolation).
struct CompressionPoint {
    bool found = false;
    double pin_dbm = 0.0;
    double pout_dbm = 0.0;
    double small_signal_gain_db = 0.0;
};
CompressionPoint find_p1db(const std::vector<HbPoint>& points);

// One time-domain view of a solved state: terminal and intrinsic waveforms
// on `points` samples of one period.
struct HbWaveforms {
    std::vector<double> t;        // s
    std::vector<double> vg, vd;   // terminal voltages, V
    std::vector<double> ig, id;   // terminal currents into the device, A
    std::vector<double> vgs_int, vds_int;  // V(5)-V(7), V(6)-V(7)
    std::vector<double> temp_c;   // thermal node
};

class HarmonicBalance {
public:
    HarmonicBalance(const Circuit& circuit, const HbSettings& settings);
    ~HarmonicBalance();
    HarmonicBalance(const HarmonicBalance&) = delete;
    HarmonicBalance& operator=(const HarmonicBalance&) = delete;

    struct Impl;  // working storage (FFT plans, spectra, Jacobian)

    // Prepares the linear network at every harmonic and the delay. False with
    // a message when the plugin refuses.
    bool prepare(std::string& error);

    // Solves one input power from `start` (the DC point or a neighbour).
    HbPoint solve(double pav_dbm, const HbState& start);

    // A sweep over input powers with continuation and step halving; failed
    // points are marked and the sweep goes on from the last good state.
    std::vector<HbPoint> sweep(const std::vector<double>& pav_dbm, const HbState& dc_state);

    // The DC operating point as a harmonic-balance state.
    HbState state_from_dc(const NodeVoltages& v) const;

    HbWaveforms waveforms(const HbState& state, int points) const;

    int samples() const { return samples_; }
    double delay_s() const { return tau_; }
    // Newton iterations and calls of the device's callback so far (for
    // benchmarks and tests).
    long iterations_done() const { return iterations_done_; }
    long device_calls() const;
    long evaluations_done() const;  // residual evaluations (each samples the period once)
    // The free block of the last Newton system, dense (benchmarks compare
    // factorizations on it).
    const Eigen::MatrixXd& free_jacobian();

private:
    const Circuit& circuit_;
    HbSettings settings_;
    int samples_ = 0;
    double tau_ = 0.0;
    long iterations_done_ = 0;
    Impl* impl_ = nullptr;

    bool newton(double pav_dbm, HbState& state, HbPoint& point);
    bool drive_tangent(Eigen::MatrixXcd& tangent);
    void figures(HbPoint& point);
};

}  // namespace sim::bench
