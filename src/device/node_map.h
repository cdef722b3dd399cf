// The node map of one VELKA instance: the five terminals the user wires and
// the sixteen internal nodes of its equivalent circuit, by name. The device
// evaluation, the stamping code and the hosts index node voltages and matrix
// entries through these names.
#pragma once

namespace velka {
// Nodes of one instance: 5 external and 16 internal.
inline constexpr int kNodes = 21;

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

}  // namespace velka
