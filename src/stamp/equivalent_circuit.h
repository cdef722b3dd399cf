// The fixed equivalent circuit of one instance: its 21 nodes and the linear
// elements between them.
#pragma once

#include <complex>

#include "device/device_elements.h"
#include "device/node_map.h"
#include "stamp/stamp_functions.h"

namespace velka {
// Fixed values of the linear network.
inline constexpr double kInductorSeriesResistance = 1e-6;  // ohm per unit factor
inline constexpr double kSenseLoad = 0.01;                 // S, sense node to ground
inline constexpr double kSenseLoadResistance = 100.0;      // ohm, the same in transient
inline constexpr double kAuxiliaryResistance = 0.001;      // ohm in series with 1 H
inline constexpr double kAuxiliaryDamping = 1e-6;          // keeps omega = 0 finite
// The transient network's unit capacitors (5-18, 5-19, 6-20) and auxiliary
// inductors (18-10, 19-15, 20-7): resonance at 160 Hz (see
// transient_network.cpp).
inline constexpr double kTransientUnitCapacitance = 1e-12;    // F
inline constexpr double kTransientAuxiliaryInductance = 1e6;  // H

// The admittance (R - jX) / (R^2 + X^2) of an impedance R + jX.
std::complex<double> admittance_of_impedance(double r, double x);

// The auxiliary inductor, 1 H with 1 mohm in series, at omega.
std::complex<double> auxiliary_inductor_admittance(double omega);

// Stamps an admittance between nodes a and b as (a,a) += y, (b,b) += y,
// (a,b) -= y, (b,a) -= y, stopping at the first entry the host refuses.
// `add` is the host's linear or noise function. False after a refusal.
bool stamp_two_terminal(MatrixEntryFn add, HostInstance* inst, int a, int b, std::complex<double> y);

// The capacitance of the delay branch between nodes 5 and 16: the set's Cif
// when the instance switches the branch on and the set comes from a
// simulation file, else 0.
double delay_capacitance(const DeviceModel& model);

// The linear network at omega through add_lin_y (linear and AC analyses).
// False at the first refused entry.
bool stamp_linear_network(MatrixEntryFn add, HostInstance* inst, const DeviceModel& model, double omega);

// The linear network of the transient analysis as discrete elements: 3
// resistors, 6 inductors and 7 capacitors. False at the first refusal.
bool add_transient_network(const TransientElementFns& add, HostInstance* inst, const DeviceModel& model);

}  // namespace velka
