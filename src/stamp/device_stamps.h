// Stamps of the evaluated device: node currents and charges, derivative and
// admittance matrices, noise sources. Each stops at the first entry the host
// refuses and gives false.
#pragma once

#include "device/operating_point.h"
#include "stamp/stamp_functions.h"

namespace velka {
// The 21 node entries in the fixed stamping order; the terminals 2, 3 and 4
// get zeros (their currents arrive through the linear network).
bool stamp_node_currents(NodeEntryFn add, HostInstance* inst, const NodeCurrents& currents,
                         const NodeCharges& charges);

// All 441 entries, row by row, zeros included.
bool stamp_derivative_matrix(DerivativeEntryFn add, HostInstance* inst, const DerivativeMatrix& matrix);
bool stamp_admittance_matrix(MatrixEntryFn add, HostInstance* inst, const AdmittanceMatrix& y);

// Each source as (a,a) += s, (b,b) += s, (a,b) -= s, (b,a) -= s through add_lin_n.
bool stamp_noise_sources(MatrixEntryFn add, HostInstance* inst, const NoiseSources& sources);

}  // namespace velka
