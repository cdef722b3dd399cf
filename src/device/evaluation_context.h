// The shared per-call state of device evaluation and its result buffers.
#pragma once

#include <complex>

#include "datafile/model_set.h"
#include "device/node_map.h"
#include "host/host_interface.h"


using SplineSlot = double (*)(double x, double y, const Spline2D* s, double wx, double wy);
using FourierSlot = double (*)(double x, double y, const Fourier2D* r, double wx, double wy);

struct EvaluationContext {
    double V[kNodes] = {};  // node voltages (2, 18, 19, 20 not kept)
    // Voltage differences.
    double Vgs = 0, Vds = 0, Vgd = 0, V5_16 = 0, V6_14 = 0, V6_9 = 0, V15_6 = 0, V10_7 = 0,
           V16_7 = 0, V5_10 = 0, V5_15 = 0, V8_5 = 0, V7_17 = 0, V3_4 = 0;
    double Vc = 0;  // drain-current control voltage, stored by the caller
    double wx = 0, wy = 0;
    const Spline2D* spline[kNumTableQuantities] = {};
    const Fourier2D* fourier[kNumTableQuantities] = {};
    const Spline3D* idsT = nullptr;
    SplineSlot spline_value_slot = nullptr;
    SplineSlot spline_dx_slot = nullptr;
    SplineSlot spline_dy_slot = nullptr;
    FourierSlot fourier_value_slot = nullptr;
    FourierSlot fourier_dx_slot = nullptr;
    FourierSlot fourier_dy_slot = nullptr;
    double Tref = 0.0;
    double tcRg = 0.0, tcRd = 0.0, tcRs = 0.0, tcG = 0.0, tcRi = 0.0, tcRgd = 0.0;
    double mIds = 1.0, mDiode = 1.0, mCgs = 1.0, mCgd = 1.0, mCds = 1.0;
    // Multiplier of the charging resistance Ri with the gate-diode temperature
    // model: 1 + (T - 298.15 K) * temp_params[2] (0 becomes 1); 1.0 otherwise.
    double mRi = 1.0;
};

// The one evaluation context of the process.
EvaluationContext& evaluation_context();

// Result buffers shared by the stamping callbacks.
struct NodeCurrents {
    double I[kNodes];
};
struct NodeCharges {
    double Q[kNodes];
};
struct DerivativeEntry {
    double g;    // dI/dV, S
    double cap;  // dQ/dV, F
};
struct DerivativeMatrix {
    DerivativeEntry e[kNodes * kNodes];  // row-major, index 21*r + c
    DerivativeEntry& at(int r, int c) { return e[kNodes * r + c]; }
};
struct AdmittanceMatrix {
    std::complex<double> y[kNodes * kNodes];  // row-major
    std::complex<double>& at(int r, int c) { return y[kNodes * r + c]; }
};

struct StampingBuffers {
    NodeCurrents currents;
    NodeCharges charges;
    DerivativeMatrix jacobian;
    AdmittanceMatrix admittance;
};

// The stamping buffers of the process (cleared by the first set-up).
StampingBuffers& stamping_buffers();
void clear_stamping_buffers();

void prepare_evaluation(const double* node_voltages, const HostInstance* inst);
// Forgets everything the context holds about the released model sets: the
// selected interpolant records and the scale factors kept for the running
// callback. Called by the release of all model sets.
void reset_evaluation_state();
void update_temperature_state(const HostInstance* inst);
double log272(double x);

void evaluate_large_signal(NodeCurrents& currents, NodeCharges& charges, const HostInstance* inst);
void evaluate_jacobian(DerivativeMatrix& m, const HostInstance* inst);
void add_jacobian_charge_terms(DerivativeMatrix& m, const HostInstance* inst);
void evaluate_small_signal_real(AdmittanceMatrix& y, const HostInstance* inst, double omega);
void evaluate_small_signal_imag(AdmittanceMatrix& y, const HostInstance* inst, double omega);
int evaluate_noise(HostInstance* inst, const double* node_voltages, double omega);
