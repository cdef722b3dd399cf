// The fixed equivalent circuit of one instance: its 21 nodes and the linear
// elements between them.
#pragma once

#include <complex>

#include "datafile/model_set.h"
#include "host/host_interface.h"

// Node map: 0..4 are the terminals the user wires, 5..20 internal nodes.
namespace node {
inline constexpr int kThermal = 0;         // temperature (deg C) of the channel
inline constexpr int kTemperatureRef = 1;  // ambient temperature (deg C)
inline constexpr int kGate = 2;
inline constexpr int kDrain = 3;
inline constexpr int kSource = 4;
inline constexpr int kIntrinsicGate = 5;
inline constexpr int kIntrinsicDrain = 6;
inline constexpr int kIntrinsicSource = 7;
inline constexpr int kGateInner = 8;    // between gate inductance and Rg
inline constexpr int kDrainInner = 9;   // between Rd and drain inductance
inline constexpr int kRiEnd = 10;       // charging resistance Ri, 10 to 7
inline constexpr int kSenseCgs = 11;    // charge-sense nodes
inline constexpr int kSenseCgd = 12;
inline constexpr int kSenseCds = 13;
inline constexpr int kDispersion = 14;  // G from 6, Cdis to 7
inline constexpr int kRgdEnd = 15;      // gate-drain resistance, 15 to 6
inline constexpr int kDelay = 16;       // Cif from 5, delay resistance to 7
inline constexpr int kSourceInner = 17; // between Rs and source inductance
inline constexpr int kCgsCurrent = 18;  // capacitance-current nodes
inline constexpr int kCgdCurrent = 19;
inline constexpr int kCdsCurrent = 20;
inline constexpr int kGround = -1;
}  // namespace node

// Fixed values of the linear network.
inline constexpr double kInductorSeriesResistance = 1e-6;  // ohm per unit factor
inline constexpr double kSenseLoad = 0.01;                 // S, sense node to ground
inline constexpr double kSenseLoadResistance = 100.0;      // ohm, the same in transient
inline constexpr double kAuxiliaryResistance = 0.001;      // ohm in series with 1 H
inline constexpr double kAuxiliaryDamping = 1e-6;          // keeps omega = 0 finite
inline constexpr double kTransientUnitElement = 1e-12;     // F or H

// The admittance (R - jX) / (R^2 + X^2) of an impedance R + jX.
std::complex<double> admittance_of_impedance(double r, double x);

// The auxiliary inductor, 1 H with 1 mohm in series, at omega.
std::complex<double> auxiliary_inductor_admittance(double omega);

// Stamps an admittance between nodes a and b as (a,a) += y, (b,b) += y,
// (a,b) -= y, (b,a) -= y, stopping at the first entry the host refuses.
// `add` is the host's linear or noise function. False after a refusal.
using LinearStampFn = int (*)(HostInstance*, int, int, double, double);
bool stamp_two_terminal(LinearStampFn add, HostInstance* inst, int a, int b,
                        std::complex<double> y);

// The capacitance of the delay branch between nodes 5 and 16: the set's Cif
// when the instance switches the branch on (Use_tauif exactly 1) and the set
// comes from a simulation file, else 0.
double delay_capacitance(const HostInstance* inst, const ModelSet& set);

// The linear network at omega through add_lin_y (linear and AC analyses).
// Reports "velka_lin(...) -> add_lin_y() failed" and gives 0 at the first
// refused entry, 1 otherwise.
int stamp_linear_network(HostInstance* inst, double omega);
